/*
 * Keeps logged calls in a fixed-size ring and decides whether a call fails, by a countdown across
 * calls or by an entry for its operation. Nothing here locks the ring or the failure state.
 */
#include "faults.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim_control.h"

namespace vurobot_board {

void CallLog::add(std::string line) {
    if (lines_.size() < vurobot_sim::kLoggedCalls) {
        lines_.push_back(std::move(line));
    } else {
        lines_[next_] = std::move(line);
    }
    next_ = (next_ + 1) % vurobot_sim::kLoggedCalls;
}

std::vector<std::string> CallLog::inOrder() const {
    if (lines_.size() < vurobot_sim::kLoggedCalls) return lines_;
    // Once the ring is full, next_ is the oldest line's slot, so the tail comes first.
    std::vector<std::string> ordered(lines_.begin() + static_cast<std::ptrdiff_t>(next_),
                                     lines_.end());
    ordered.insert(ordered.end(), lines_.begin(),
                   lines_.begin() + static_cast<std::ptrdiff_t>(next_));
    return ordered;
}

void CallLog::clear() {
    lines_.clear();
    next_ = 0;
}

std::optional<int> Faults::injected(const std::string& op) {
    // Set to 2, two calls pass and the third fails, leaving -1, which disarms the countdown; a
    // named failure stays queued.
    if (callsBeforeFailure >= 0 && callsBeforeFailure-- == 0) return failureValue;
    auto it = failures.find(op);
    if (it == failures.end()) return std::nullopt;
    if (it->second.skip > 0) {
        --it->second.skip;
        return std::nullopt;
    }
    const int value = it->second.value;
    failures.erase(it);
    return value;
}

bool Faults::failsToOpen(const std::string& device) const {
    return std::find(failingOpens.begin(), failingOpens.end(), device) != failingOpens.end();
}

void appendToLogFile(const std::string& line) {
    // The variable is read only on the first call.
    static std::FILE* file = [] {
        const char* path = std::getenv("VUROBOT_SIM_LOG");
        return path != nullptr ? std::fopen(path, "a") : nullptr;
    }();
    if (file == nullptr) return;
    std::fprintf(file, "%s\n", line.c_str());
    // Flushed per line so another process can follow along.
    std::fflush(file);
}

}  // namespace vurobot_board
