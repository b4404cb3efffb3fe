/* Preloaded into a test: fork fails as when the system is out of processes,
 * while JTUVRA_TEST_FAIL_FORK is set. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

pid_t fork(void) {
    if (getenv("JTUVRA_TEST_FAIL_FORK") != NULL) {
        errno = EAGAIN;
        return -1;
    }
    pid_t (*real)(void) = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    return real();
}
