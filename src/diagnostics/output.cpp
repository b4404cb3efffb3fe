#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>

#include "diagnostics.h"

namespace jtuvra::diagnostics {
namespace {

void silence() {
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere < 0) return;
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
}

}  // namespace

// At most a buffer of a pipe's size is pending, which a pipe that polls
// writable takes without blocking.
void flushUnlessFull(int waitMs) {
    if (__fpending(stdout) == 0) return;
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, waitMs) == 1 && (out.revents & POLLOUT) != 0) std::fflush(stdout);
}

void takeOverOutputInChild() {
    __fpurge(stdout);
    if (!enabled()) silence();
}

}  // namespace jtuvra::diagnostics
