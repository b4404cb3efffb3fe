// What tests make the simulated board do besides its model: injected
// failures, scripted replies, and the log of every call.
#ifndef VUROBOT_SIM_FAULTS_H
#define VUROBOT_SIM_FAULTS_H

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#pragma GCC visibility push(hidden)
namespace vurobot_board {

// The last kLoggedCalls calls, oldest first once the ring is full. Lines are
// overwritten in place, so a long run neither grows nor reallocates.
class CallLog {
public:
    void add(std::string line);
    std::vector<std::string> inOrder() const;
    void clear();

private:
    std::vector<std::string> lines_;
    size_t next_ = 0;
};

struct Faults {
    struct Failure {
        int value;
        int skip;
    };
    // The countdown to a failure of whichever call comes: -1 when none is due.
    int callsBeforeFailure = -1;
    int failureValue = 0;
    std::map<std::string, Failure> failures;
    std::vector<std::string> failingOpens;
    std::deque<std::string> scripted;
    std::optional<int> lateRead;  // the next read fails with this and loses nothing
    bool lineBased = false;

    // An injected failure for this call, if one is due.
    std::optional<int> injected(const std::string& op);
    bool failsToOpen(const std::string& device) const;
};

// VUROBOT_SIM_LOG names a file that gets every logged call as well, for a
// test that watches the board of another process.
void appendToLogFile(const std::string& line);

}  // namespace vurobot_board
#pragma GCC visibility pop

#endif
