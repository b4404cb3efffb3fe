// The unmodified program in this JVM, its board calls and frames tethered to
// a "robot" that is a jtuvra-serve started here (tuvra-run --board exec:),
// with the simulated board in the arena behind it: the same run as a local
// one, recorded and replayed as any other, and a link that dies failing the
// program's calls, never hanging or crashing the JVM.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "java_program.h"
#include "reader.h"
#include "record/format.h"

namespace {

using namespace program;
using jtuvra::recording::Recording;
namespace format = jtuvra::record::format;

// The robot's stand-in: jtuvra-serve on the simulated board in deterministic
// time, its world's trace in trace (none when empty). The server inherits
// the program's environment, as a local command does, less what makes it
// the PC.
std::string server(const std::string& name, const std::string& trace) {
    const std::string path = std::filesystem::absolute(name + ".sh");
    std::ofstream script(path);
    script << "#!/bin/sh\n"
           << "unset TUVRA_TETHER TUVRA_RECORD\n"
           << "export LD_LIBRARY_PATH=" << SIM_BOARD_DIR << " LD_PRELOAD=" << PRELOAD
           << " TUVRA_WORLD=" << ARENA << " TUVRA_CLOCK=deterministic VWEBCAM_DARK_FRAMES=0\n"
           << (trace.empty() ? "unset TUVRA_TRACE\n" : "export TUVRA_TRACE=" + trace + "\n")
           << "exec " << JTUVRA_SERVE << "\n";
    script.close();
    chmod(path.c_str(), 0755);
    return path;
}

Outcome launched(const std::string& mode, const std::vector<std::string>& options,
                 std::vector<std::string> env = {}) {
    std::vector<std::string> launcher = {TUVRA_RUN};
    launcher.insert(launcher.end(), options.begin(), options.end());
    env.push_back("TUVRA_DIAGNOSTICS=off");
    return runProgram(mode, env, 0, RLIM_INFINITY, launcher);
}

bool exitedWith(const Outcome& o, int status) {
    return WIFEXITED(o.status) && WEXITSTATUS(o.status) == status;
}

// The same program and seed, local and tethered in deterministic time: the
// same trace, byte for byte (the program's end stopped the body, so the
// server's own stop at the link's end has nothing to do).
TEST(TetheredRun, WritesTheLocalRunsTrace) {
    const std::string local = std::filesystem::absolute("local.jsonl");
    const std::string tethered = std::filesystem::absolute("tethered.jsonl");
    const Outcome here = launched(
        "return", {"--world", ARENA, "--clock", "deterministic", "--seed", "7", "--trace", local});
    ASSERT_TRUE(exitedWith(here, 0)) << here.err;
    const Outcome there =
        launched("return", {"--board", "exec:" + server("serve", tethered)}, {"TUVRA_SEED=7"});
    ASSERT_TRUE(exitedWith(there, 0)) << there.err;
    expectCleanJvm(there);
    EXPECT_EQ(here.out, there.out);
    ASSERT_GT(readLines(local).size(), 20u);
    EXPECT_EQ(readFile(local), readFile(tethered));
    // The board's calls were the server's, made of the program's.
    EXPECT_FALSE(there.boardCalls.empty());
}

TEST(TetheredRun, IsRecordedAndReplayedAsAnyOther) {
    const std::string file = std::filesystem::absolute("tethered.mcap");
    std::filesystem::remove(file);
    const Outcome recorded =
        launched("record", {"--board", "exec:" + server("serve-record", ""), "--record", file});
    ASSERT_TRUE(exitedWith(recorded, 0)) << recorded.err;
    expectCleanJvm(recorded);
    ASSERT_NE(recorded.out.find("done\n"), std::string::npos) << recorded.out;
    const Recording r(file);
    size_t exchanges = 0;
    size_t frames = 0;
    for (const auto& m : r.messages()) {
        exchanges += m.channel == format::kExchangeChannel ? 1 : 0;
        frames += m.channel == format::kFrameChannel ? 1 : 0;
    }
    EXPECT_GT(exchanges, 40u);
    EXPECT_EQ(frames, 5u);  // two grabs and three of a stream
    // The robot's frames, replayed: the program computes what it did.
    const Outcome replayed = launched("record", {"--replay", file, "--replay-speed", "max"});
    EXPECT_TRUE(exitedWith(replayed, 0)) << replayed.err;
    EXPECT_EQ(replayed.out, recorded.out);
}

// --board ssh:HOST starts ssh (a stand-in here, first on PATH, or the one
// TUVRA_TETHER_SSH names) with the host and the server's command, and
// speaks to what it runs.
TEST(TetheredRun, ReachesTheRobotThroughSsh) {
    const std::string folder = std::filesystem::absolute("fake-ssh");
    std::filesystem::create_directories(folder);
    const std::string serve = server("serve-ssh", "");
    const std::string ssh = folder + "/ssh";
    {
        std::ofstream script(ssh);
        script << "#!/bin/sh\necho \"$@\" >" << folder << "/args\nexec " << serve << "\n";
    }
    chmod(ssh.c_str(), 0755);
    struct Case {
        std::vector<std::string> env;
        std::string args;
    };
    const std::vector<Case> cases = {
        {{"PATH=" + folder + ":" + std::getenv("PATH")}, "-T -o BatchMode=yes robot jtuvra-serve"},
        {{"TUVRA_TETHER_SSH=" + ssh + " -p 2222  -i key",
          "TUVRA_TETHER_SERVE=/opt/bin/jtuvra-serve"},
         "-p 2222 -i key robot /opt/bin/jtuvra-serve"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::filesystem::remove(folder + "/args");
        const Outcome o = launched("return", {"--board", "ssh:robot"}, c.env);
        EXPECT_TRUE(exitedWith(o, 0)) << o.err;
        EXPECT_EQ(o.out, "driving\n");
        EXPECT_EQ(readFile(folder + "/args"), c.args + "\n");
    }
    // A "host" that would be an option of ssh is refused before ssh runs.
    std::filesystem::remove(folder + "/args");
    const std::string touched = folder + "/touched";
    const Outcome o = launched("return", {"--board", "ssh:-oProxyCommand=touch " + touched},
                               {"PATH=" + folder + ":" + std::getenv("PATH")});
    EXPECT_TRUE(exitedWith(o, 1)) << o.err;
    EXPECT_NE(o.err.find("takes a host, not an option of ssh"), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(folder + "/args"));
    EXPECT_FALSE(std::filesystem::exists(touched));
}

// A server that is gone from the start, or one that never answers: each
// call fails as on a dead board, within the deadline, and the JVM ends of
// itself.
TEST(TetheredRun, ADeadLinkFailsTheCallsAndTheJvmEnds) {
    struct Case {
        const char* name;
        std::string command;
    };
    // The silent one reads its input and says nothing.
    const std::string silent = std::filesystem::absolute("silent.sh");
    {
        std::ofstream script(silent);
        script << "#!/bin/sh\nexec cat >/dev/null\n";
    }
    chmod(silent.c_str(), 0755);
    const std::vector<Case> cases = {{"gone", "exec:/bin/true"}, {"silent", "exec:" + silent}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o =
            launched("grab", {"--board", c.command}, {"TUVRA_TETHER_TIMEOUT_MS=1000"});
        // The grab fails with the camera's exception: not 0, not a crash.
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) != 0) << o.err;
        expectCleanJvm(o);
        EXPECT_NE(o.err.find("tether: "), std::string::npos) << o.err;
    }
}

}  // namespace
