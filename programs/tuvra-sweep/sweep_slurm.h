// tuvra-sweep's part on a Slurm cluster: a sweep's seeds dealt into the
// shards of one array job, its submission through sbatch, and a task's
// place in the array.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sweep_slurm {

// The runs (by index) cut into at most maxTasks shards of consecutive runs,
// the shards' sizes differing by one at most.
std::vector<std::vector<long>> shards(const std::vector<long>& runs, long maxTasks);

struct Submission {
    std::filesystem::path out;        // the sweep's folder, on a shared filesystem
    std::filesystem::path directory;  // the tasks' working folder
    std::string name;                 // this submission's, unique in out/slurm/
    std::string taskCommand;          // a shell command line, its words quoted
    std::string collectCommand;
    long tasks = 0;
    int cpusPerTask = 1;
    std::string partition;  // empty: the cluster's default
};

struct Submitted {
    std::string arrayJob, collectJob;  // the job ids sbatch gave
};

// Writes the job scripts to out/slurm/ and submits the array, and after it
// a job that collects and reports, each task's output in
// out/slurm/NAME-TASK.out. Throws std::runtime_error saying what failed.
Submitted submit(const Submission& s);

// The CPUs of the partition (empty: the cluster's default one), by sinfo;
// none when it does not say.
std::optional<long> partitionCpus(const std::string& partition);

// This task's shard: SLURM_ARRAY_TASK_ID, when Slurm set one.
std::optional<long> taskIndex();

}  // namespace sweep_slurm
