/*
 * Keeps one switch for the process, set from the environment at load, which print() checks for
 * each line.
 */
#include "diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jtuvra::diagnostics {
namespace {

bool fromEnvironment() {
    const char* setting = std::getenv("TUVRA_DIAGNOSTICS");
    // Only exactly "off" silences; unset, empty or "OFF" leaves the lines on.
    return setting == nullptr || std::strcmp(setting, "off") != 0;
}

std::atomic<bool> on{fromEnvironment()};

}  // namespace

bool enabled() { return on.load(std::memory_order_relaxed); }

void setEnabled(bool value) { on.store(value, std::memory_order_relaxed); }

void print(const char* line) {
    if (!enabled()) return;
    std::fputs(line, stdout);
    std::fflush(stdout);
}

}  // namespace jtuvra::diagnostics
