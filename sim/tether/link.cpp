/*
 * Starts a server command as a child process and exchanges framed messages with it over a socket
 * pair that serves as the child's standard input and output. A call sends one encoded request and
 * reads frames until the reply with its id comes. The public methods after construction take the
 * same mutex, so one exchange runs at a time. A failed write or read ends the link for good: the
 * descriptor is closed, the first reason is kept, and later calls fail at once. Closing and
 * reaping the child are separate steps, so a dead link may still have a child to wait for.
 */
#include "link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vurobot_tether {
namespace {

using Clock = std::chrono::steady_clock;
using jtuvra::tether::Message;

// Never negative, since poll would take that as waiting without end; a deadline that has passed
// gives 0, a look without waiting. The cap keeps a long wait within an int.
int millisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

void closeOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

Link::Link(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        die("no command to reach the robot with");
        return;
    }
    // A socket pair rather than two pipes: a write to a server that is gone
    // fails with EPIPE and raises no SIGPIPE in the program (MSG_NOSIGNAL).
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        die(std::string("socketpair: ") + std::strerror(errno));
        return;
    }
    // The child must not hold the program's end too, or it would see no end of input when the
    // program closes the link.
    closeOnExec(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    // A group of its own: the terminal's interrupt reaches the program,
    // whose shutdown stops the body through the link, not the link first.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Without TUVRA_TETHER: a server started here on the tethered board by
    // mistake fails, rather than starting a server of its own in turn.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // The 13 characters include the equals sign, so a longer name that starts the same way is
        // kept.
        if (std::strncmp(*e, "TUVRA_TETHER=", 13) != 0) env.push_back(*e);
    }
    env.push_back(nullptr);
    // The error comes back as the result, not through errno.
    const int error = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    // Set before the error is looked at, so that die closes it when the start failed.
    fd_ = ends[0];
    if (error != 0) {
        pid_ = -1;
        die("cannot start " + argv[0] + ": " + std::strerror(error));
    }
}

Link::~Link() {
    finish(std::chrono::seconds(5));
    // Still set only when the child was not reaped in time; the kill keeps the last wait from
    // blocking for long.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void Link::die(std::string why) {
    if (!dead_) why_ = std::move(why);
    dead_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The caller holds the mutex. Giving up midway must end the link, as the server would read the
// next request as the rest of this one.
bool Link::writeLocked(const std::string& bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, millisLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            die("the robot took no more requests for too long");
            return false;
        }
        // Poll promises room for some bytes, not for all: a blocking send could outlast the
        // deadline.
        const ssize_t n =
            ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            die(std::string("the link to the robot broke: ") + std::strerror(errno));
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<Message> Link::receiveLocked(Clock::time_point deadline) {
    jtuvra::tether::Header header;
    std::string payload;
    for (;;) {
        // Frames already buffered go first, as one read may bring several and poll would not
        // report those again.
        const auto state = reader_.next(header, payload);
        if (state == jtuvra::tether::FrameReader::State::kTooLong) {
            die("the robot sent a frame longer than any reply");
            return std::nullopt;
        }
        if (state == jtuvra::tether::FrameReader::State::kFrame) {
            std::optional<Message> m = jtuvra::tether::decodePayload(header, payload);
            if (!m) {
                die("the robot sent a malformed frame");
                return std::nullopt;
            }
            return m;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            die("the robot did not answer in time");
            return std::nullopt;
        }
        const ssize_t n = ::read(fd_, chunk_.data(), chunk_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            die(n == 0 ? "the robot's server ended"
                       : std::string("reading from the robot: ") + std::strerror(errno));
            return std::nullopt;
        }
        reader_.push(chunk_.data(), static_cast<size_t>(n));
    }
}

std::optional<Message> Link::call(Message request, std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    if (dead_) return std::nullopt;
    // One deadline covers the write and all reads, counted from when the mutex is held.
    const Clock::time_point deadline = Clock::now() + timeout;
    request.id = ++lastId_;
    if (!writeLocked(jtuvra::tether::encode(request), deadline)) return std::nullopt;
    for (;;) {
        std::optional<Message> reply = receiveLocked(deadline);
        // Frames with another id are dropped.
        if (!reply || reply->id == request.id) return reply;
    }
}

bool Link::sendRaw(const std::string& bytes, std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    return !dead_ && writeLocked(bytes, Clock::now() + timeout);
}

std::optional<Message> Link::receive(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    if (dead_) return std::nullopt;
    return receiveLocked(Clock::now() + timeout);
}

std::optional<int> Link::finish(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    die("the link was closed");
    if (pid_ <= 0) return std::nullopt;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // A child killed by signal 9 gives 137, as in a shell.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // On a timeout pid_ stays set, which leaves the child to a later finish or the destructor.
        if (done < 0 || Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace vurobot_tether
