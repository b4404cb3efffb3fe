/*
 * Ends a call as a fault: blocked for good, or failed through errno.
 */
#include "faults.h"

#include <unistd.h>

#include <cerrno>

namespace vwebcam {

void hangForever() {
    // pause returns once a signal handler has run, hence the loop.
    for (;;) ::pause();
}

int fail(int error) {
    errno = error;
    return -1;
}

}  // namespace vwebcam
