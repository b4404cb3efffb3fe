// A program that records as a robot program does from its start, for the
// tests of the recording's file: it starts recording to FILE, says so with a
// byte on standard output, records COUNT exchanges once its standard input
// closes, and ends with status 0, or 1 when it recorded nothing.
//
//   recording_writer FILE COUNT
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "record/record.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE COUNT\n", argv[0]);
        return 2;
    }
    const bool started = jtuvra::record::start(argv[1]);
    if (::write(STDOUT_FILENO, "r", 1) != 1) return 2;
    char c;
    for (ssize_t n; (n = ::read(STDIN_FILENO, &c, 1)) != 0;) {
        if (n < 0 && errno != EINTR) break;
    }
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) jtuvra::record::exchange("D,%d,%d\r\n", 2, i, -i, "d\r\n", 3);
    jtuvra::record::finish();
    return started ? 0 : 1;
}
