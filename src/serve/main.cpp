// jtuvra-serve: the robot's side of a tethered run. Started through ssh by
// the PC's forwarding board library, it reads requests on its standard
// input, makes each call of the board's library or of the camera, and
// writes the replies on its standard output. When the PC goes (the end of
// its input, a write that fails, a hang-up or a signal to end) or sends what
// cannot be a frame, it stops the wheels and the head and exits. With
// --idle-stop SECONDS it also stops them, and goes on, when no request has
// come for that long: a program held at a debugger's breakpoint, say.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server.h"

namespace {

using jtuvra::tether::FrameReader;

volatile sig_atomic_t ending = 0;

void endSession(int) { ending = 1; }

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR && !ending) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Why the session ended, for the PC's terminal (ssh forwards standard error).
const char* serve(jtuvra::serve::Server& server, int in, int out, int idleMillis) {
    FrameReader reader(jtuvra::tether::kMaxRequestPayload);
    std::string payload;
    jtuvra::tether::Header header;
    static char chunk[16384];
    bool halted = false;
    while (!ending) {
        if (idleMillis > 0 && !halted) {
            pollfd p{in, POLLIN, 0};
            const int ready = ::poll(&p, 1, idleMillis);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                std::fprintf(stderr, "jtuvra-serve: no request for %d ms: the body is stopped\n",
                             idleMillis);
                server.halt();
                halted = true;
                continue;
            }
        }
        const ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "its input failed";
        if (n == 0) return reader.pending() > 0 ? "its input ended inside a frame" : nullptr;
        reader.push(chunk, static_cast<size_t>(n));
        halted = false;
        for (;;) {
            const FrameReader::State state = reader.next(header, payload);
            if (state == FrameReader::State::kNeedMore) break;
            if (state == FrameReader::State::kTooLong) {
                writeAll(out, encode(jtuvra::tether::refusalOf(
                                  0, jtuvra::tether::Refusal::kTooLong,
                                  "a frame longer than " +
                                      std::to_string(jtuvra::tether::kMaxRequestPayload) +
                                      " bytes: the session ends")));
                return "a frame was too long to be a request";
            }
            if (!writeAll(out, encode(server.answer(header, payload)))) {
                return "its output failed";
            }
        }
    }
    return "it was told to end";
}

}  // namespace

int main(int argc, char** argv) {
    int idleMillis = 0;
    const bool idle = argc == 3 && std::strcmp(argv[1], "--idle-stop") == 0;
    if (idle) {
        char* end = nullptr;
        const long seconds = std::strtol(argv[2], &end, 10);
        idleMillis =
            *end == '\0' && seconds >= 1 && seconds <= 3600 ? static_cast<int>(seconds) * 1000 : -1;
    }
    if ((argc > 1 && !idle) || idleMillis < 0) {
        const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
        std::fprintf(help ? stdout : stderr,
                     "Usage: jtuvra-serve [--idle-stop SECONDS]\n"
                     "The robot's side of a tethered run (tuvra-run --board ssh:HOST): speaks\n"
                     "the tethered board's protocol on its standard input and output, and\n"
                     "stops the wheels and the head when the session ends. --idle-stop (1 to\n"
                     "3600) stops them too when no request has come for that long.\n");
        return help ? 0 : 2;
    }
    // The replies own standard output: the camera's lines and anything the
    // board's library prints go to standard error instead.
    const int out = ::dup(1);
    if (out < 0 || ::dup2(2, 1) < 0) {
        std::perror("jtuvra-serve: standard output");
        return 1;
    }
    // No SA_RESTART: a read that a signal interrupts returns, and the body
    // is stopped. A closed pipe is a write that fails, not a death.
    struct sigaction end {};
    end.sa_handler = endSession;
    sigemptyset(&end.sa_mask);
    for (const int s : {SIGHUP, SIGINT, SIGTERM}) sigaction(s, &end, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int status = 0;
    {
        jtuvra::serve::Server server;
        const char* why = serve(server, 0, out, idleMillis);
        if (why != nullptr) {
            std::fprintf(stderr, "jtuvra-serve: the session ended: %s; the body is stopped\n", why);
            status = ending ? 0 : 1;
        }
        server.stopBody();
    }
    ::close(out);
    return status;
}
