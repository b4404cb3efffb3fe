// A run of tuvra-sweep under a shepherd: a small process of its own between
// the sweep and the run, a child subreaper, so that whatever the run starts
// (a child that double-forks, one under setsid) comes back to it when its
// parent ends, and it can end all of it: when the run's program ends, when
// the run passes its wall limit, when the sweep is stopped and when the
// sweep dies. Needs no privileges.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace sweep_shepherd {

// The signals the sweep waits for, blocked while it runs: a run's end and
// the three that stop a sweep.
sigset_t waitedSignals();

struct Launch {
    std::vector<std::string> argv;  // the run's program and its arguments
    std::string stdoutFile, stderrFile;
    std::vector<std::pair<std::string, std::string>> set;  // variables for the run
    std::vector<std::string> unset;
    double wallLimitSeconds = 600;
    sigset_t runMask;  // the signal mask the run's program starts with
};

// Starts the shepherd and, under it, the run; the shepherd's pid, or -1 with
// errno. The shepherd ends as the run's program ended (its exit status, or
// the signal that ended it), or by SIGKILL when the wall limit ended the
// run, and only when nothing the run started is left. SIGTERM (or SIGINT,
// SIGHUP) to the shepherd ends the run and all it started at once, and the
// shepherd by SIGKILL; so does the sweep's end.
pid_t start(const Launch& launch);

}  // namespace sweep_shepherd
