/*
 * Keeps one failure per thread and fills it from printf-style arguments. refuse and grabTimedOut
 * also print while the diagnostics are on, and flush; recordFailure stays silent. A later failure
 * overwrites the earlier one, so a caller must read or copy the text before its thread records or
 * clears again.
 */
#include "failure.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "diagnostics/output.h"

namespace jtuvra::capture {
namespace {

thread_local Failure lastOfThread;

}  // namespace

void Failure::set(FetchFailure kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vset(kind, format, args);
    va_end(args);
}

void Failure::vset(FetchFailure kind, const char* format, va_list args) {
    kind_ = kind;
    // Text beyond 255 characters is cut, and the terminator always fits.
    std::vsnprintf(text_, sizeof text_, format, args);
}

void Failure::append(char c) {
    const size_t length = std::strlen(text_);
    // The last byte stays for the terminator: at length 255, 256 >= 256 holds and the character is
    // dropped.
    if (length + 1 >= sizeof text_) return;
    text_[length] = c;
    text_[length + 1] = '\0';
}

FetchFailure lastFailureKind() { return lastOfThread.kind(); }
const char* lastFailure() { return lastOfThread.text(); }
void clearFailure() { lastOfThread = Failure(); }

void recordFailure(FetchFailure kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    lastOfThread.vset(kind, format, args);
    va_end(args);
}

void refuse(FetchFailure kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    lastOfThread.vset(kind, format, args);
    va_end(args);
    if (diagnostics::enabled()) std::printf("%s\n", lastOfThread.text());
    diagnostics::flushUnlessFull(0);
}

void grabTimedOut(std::chrono::milliseconds timeout, const char* waitingFor) {
    const auto ms = static_cast<long long>(timeout.count());
    if (diagnostics::enabled()) std::printf("grab timed out after %lld ms\n", ms);
    diagnostics::flushUnlessFull(0);
    recordFailure(FetchFailure::kTimedOut, "timed out after %lld ms waiting for %s", ms,
                  waitingFor);
}

}  // namespace jtuvra::capture
