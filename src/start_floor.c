/* What a program for the board (jtuvra-check, jtuvra-serve) takes in place
 * of what the start files and the C++ runtime of a newer C library ask of a
 * board's C library of 2006 (glibc 2.4). */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#if defined(__arm__)
/* The start files of glibc 2.34 and later call its new __libc_start_main and
 * leave the program's constructors to it; the linker's --wrap sends the call
 * here, to the old one, with the constructors' runner that the old start
 * files gave it. */
typedef void Init(int argc, char** argv, char** environment);
typedef int Main(int argc, char** argv, char** environment);
int jtuvra_libc_start_main_2_4(Main* program, int argc, char** argv, Init* init, void (*fini)(void),
                               void (*rtldFini)(void), void* stackEnd);
__asm__(".symver jtuvra_libc_start_main_2_4, __libc_start_main@GLIBC_2.4");

extern Init* __preinit_array_start[];
extern Init* __preinit_array_end[];
extern Init* __init_array_start[];
extern Init* __init_array_end[];

static void runConstructors(int argc, char** argv, char** environment) {
    for (Init** f = __preinit_array_start; f < __preinit_array_end; ++f)
        (*f)(argc, argv, environment);
    for (Init** f = __init_array_start; f < __init_array_end; ++f) (*f)(argc, argv, environment);
}

int __wrap___libc_start_main(Main* program, int argc, char** argv, Init* init, void (*fini)(void),
                             void (*rtldFini)(void), void* stackEnd) {
    return jtuvra_libc_start_main_2_4(program, argc, argv, init != NULL ? init : runConstructors,
                                      fini, rtldFini, stackEnd);
}

/* The C++ runtime's random_device, which comes in with its exceptions but
 * which the programs never use, refers to these of glibc 2.25 and 2.36. */
__attribute__((visibility("hidden"))) int getentropy(void* buffer, size_t length) {
    (void)buffer;
    (void)length;
    errno = ENOSYS;
    return -1;
}
__attribute__((visibility("hidden"))) uint32_t arc4random(void) { abort(); }
#endif
