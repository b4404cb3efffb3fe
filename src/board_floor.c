/* What libjtuvra.so, with its own C++ runtime, takes in place of what a
 * board's C library of 2006 (glibc 2.4, Linux 2.6.16) lacks. The linker's
 * --wrap sends the calls here, the runtime's as well as ours. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define HIDDEN __attribute__((visibility("hidden")))

/* The C++ runtime of glibc 2.32 and later reads this to skip atomic
 * reference counts in a process of one thread; 0, "maybe more", is always
 * right. */
HIDDEN char __libc_single_threaded = 0;

/* Functions that glibc 2.34 moved from libpthread.so.0 into libc.so.6, where
 * their old version stays: bound to that (libjtuvra.so needs
 * libpthread.so.0, where an older board has them). */
#define AT_2_4(name, result, parameters, arguments)               \
    __asm__(".symver jtuvra_" #name "_2_4, " #name "@GLIBC_2.4"); \
    result jtuvra_##name##_2_4 parameters;                        \
    HIDDEN result __wrap_##name parameters { return jtuvra_##name##_2_4 arguments; }

AT_2_4(pthread_condattr_setclock, int, (pthread_condattr_t * attributes, clockid_t clock),
       (attributes, clock))
AT_2_4(pthread_key_create, int, (pthread_key_t * key, void (*destructor)(void*)), (key, destructor))
AT_2_4(pthread_key_delete, int, (pthread_key_t key), (key))
AT_2_4(pthread_getspecific, void*, (pthread_key_t key), (key))
AT_2_4(pthread_setspecific, int, (pthread_key_t key, const void* value), (key, value))
AT_2_4(pthread_create, int,
       (pthread_t * thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument),
       (thread, attributes, run, argument))
AT_2_4(pthread_join, int, (pthread_t thread, void** result), (thread, result))
AT_2_4(pthread_once, int, (pthread_once_t * once, void (*run)(void)), (once, run))

/* The fcntl of before glibc 2.28, which differs from the newer one only for
 * locks given a struct flock. */
__asm__(".symver jtuvra_fcntl_2_4, fcntl@GLIBC_2.4");
int jtuvra_fcntl_2_4(int fd, int command, ...);

HIDDEN int __wrap_fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    /* An argument is read only where the command takes one, and as its type. */
    int result;
    switch (command) {
        case F_GETFD:
        case F_GETFL:
        case F_GETOWN:
        case F_GETSIG:
        case F_GETLEASE:
        case F_GETPIPE_SZ: result = jtuvra_fcntl_2_4(fd, command); break;
        case F_GETLK:
        case F_SETLK:
        case F_SETLKW:
        case F_GETOWN_EX:
        case F_SETOWN_EX:
        case F_OFD_GETLK:
        case F_OFD_SETLK:
        case F_OFD_SETLKW: result = jtuvra_fcntl_2_4(fd, command, va_arg(arguments, void*)); break;
        default: result = jtuvra_fcntl_2_4(fd, command, va_arg(arguments, int)); break;
    }
    va_end(arguments);
    return result;
}

/* glibc 2.33 made lstat a function; before, the header made it a call of
 * __lxstat with the version of struct stat it fills, 3 on ARM. */
__asm__(".symver jtuvra_lxstat_2_4, __lxstat@GLIBC_2.4");
int jtuvra_lxstat_2_4(int version, const char* path, struct stat* status);

HIDDEN int __wrap_lstat(const char* path, struct stat* status) {
    return jtuvra_lxstat_2_4(3, path, status);
}

/* clock_gettime came into libc.so.6 with glibc 2.17 (before, it was
 * librt's): the system call itself, which takes a 32-bit time_t. */
_Static_assert(sizeof(time_t) == sizeof(long), "the system call's timespec");

HIDDEN int __wrap_clock_gettime(clockid_t clock, struct timespec* now) {
    return (int)syscall(SYS_clock_gettime, clock, now);
}
