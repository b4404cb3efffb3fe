/*
 * Builds frame heads, checks a robot's call and moves exact byte counts over a socket. sendAll and
 * receiveAll turn their timeout into one fixed deadline, then alternate between ready, which polls
 * the socket, and a send or recv that may move only part of the data. A false return doesn't say
 * how many bytes went through.
 */
#include "world_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vuworld::wire {

static_assert(sizeof(uint32_t) + 1 == kFrameHeadBytes);

std::string frameHead(Kind kind, size_t payloadBytes) {
    std::string head(kFrameHeadBytes, '\0');
    const auto length = static_cast<uint32_t>(payloadBytes);
    std::memcpy(head.data(), &length, sizeof length);
    head[4] = static_cast<char>(kind);
    return head;
}

std::string checkCall(const CallHead& c, size_t lineBytes) {
    // A day of simulated time in one call is beyond anything a board spends.
    if (c.spendMicros < 0 || c.spendMicros > int64_t{86400} * 1000000) {
        return "a call that spends " + std::to_string(c.spendMicros) + " µs";
    }
    if (c.grabs > 1000000 || c.streamed > 1000000) return "a call with too many frames";
    // NaN compares false with everything, so the range test alone would let it through; isfinite
    // catches it.
    if (!std::isfinite(c.panDegrees) || !std::isfinite(c.tiltDegrees) ||
        std::abs(c.panDegrees) > 3600 || std::abs(c.tiltDegrees) > 3600) {
        return "a call with the head out of range";
    }
    if (lineBytes > kMaxLine) return "a command line of " + std::to_string(lineBytes) + " bytes";
    return "";
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the socket to be ready within the deadline.
bool ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Recomputed on each pass, so a signal that interrupts poll doesn't extend the wait. The
        // cast drops fractions: with 0.4 ms left, poll gets 0 and only checks the socket's state.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        // A hang-up or socket error counts as ready too; the send or recv that follows reports it.
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

bool sendAll(int fd, const void* bytes, size_t size, int deadlineMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        if (!ready(fd, POLLOUT, deadline)) return false;
        // No SIGPIPE: a host that died fails the call, not the program.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool receiveAll(int fd, void* bytes, size_t size, int deadlineMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    char* p = static_cast<char*>(bytes);
    while (size > 0) {
        if (!ready(fd, POLLIN, deadline)) return false;
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // recv gives 0 when the peer has closed the stream, so data cut short is a failure, though
        // its first bytes are already in the buffer.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace vuworld::wire
