// The libc calls the virtual webcam takes over. Everything that is not the
// camera goes straight to libc: every open and mmap of the host process
// passes through here.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <cstdarg>

#include "camera.h"

namespace {

// The mode argument exists only when a file may be created, and reading an absent one is
// undefined. O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared; otherwise
// opening a directory would match.
mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

// The flags reach the camera only to be logged, and the mode is dropped.
int openPath(const char* path, int flags, mode_t mode) {
    if (vwebcam::isCameraPath(path)) return vwebcam::openCamera(flags);
    return vwebcam::real().open(path, flags, mode);
}

int openAtPath(int dirfd, const char* path, int flags, mode_t mode) {
    // The camera's path is absolute, so dirfd has no say in it.
    if (vwebcam::isCameraPath(path)) return vwebcam::openCamera(flags);
    return vwebcam::real().openat(dirfd, path, flags, mode);
}

}  // namespace

extern "C" {

// Default visibility exports the name, which lets the preloaded library's version be found before
// libc's.
__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openPath(path, flags, mode);
}

// O_LARGEFILE is what sets open64 apart from open, so with it added the plain open can serve both.
__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openPath(path, flags | O_LARGEFILE, mode);
}

// The entry glibc's fortified headers use for an open without a mode; unless it is taken over as
// well, programs built that way would miss the camera.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    return openPath(path, flags, 0);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    return openPath(path, flags | O_LARGEFILE, 0);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAtPath(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAtPath(dirfd, path, flags | O_LARGEFILE, mode);
}

// The fortified form of openat, likewise without a mode.
__attribute__((visibility("default"))) int __openat_2(int dirfd, const char* path, int flags) {
    return openAtPath(dirfd, path, flags, 0);
}

__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char* path, int flags) {
    return openAtPath(dirfd, path, flags | O_LARGEFILE, 0);
}

__attribute__((visibility("default"))) int close(int fd) {
    // Forgotten before the real close: afterwards the kernel may hand the same number to another
    // thread's open, which would then be taken for the camera.
    if (vwebcam::isCamera(fd)) vwebcam::cameraClosed(fd);
    return vwebcam::real().close(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    // Taken as a pointer whatever the request, and handed on unread when the descriptor is not the
    // camera.
    void* argument = va_arg(args, void*);
    va_end(args);
    if (vwebcam::isCamera(fd)) return vwebcam::cameraIoctl(fd, request, argument);
    return vwebcam::real().ioctl(fd, request, argument);
}

__attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection,
                                                  int flags, int fd, off_t offset) {
    // The address hint is dropped for the camera, as mapCamera has to place the memory and its
    // guard page together.
    if (vwebcam::isCamera(fd)) return vwebcam::mapCamera(fd, length, protection, flags, offset);
    return vwebcam::real().mmap(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* address, size_t length, int protection,
                                                    int flags, int fd, off64_t offset) {
    // Goes to the same mapCamera as mmap, so munmap finds the mapping whichever of the two made
    // it.
    if (vwebcam::isCamera(fd)) {
        return vwebcam::mapCamera(fd, length, protection, flags, static_cast<off_t>(offset));
    }
    return vwebcam::real().mmap(address, length, protection, flags, fd, static_cast<off_t>(offset));
}

__attribute__((visibility("default"))) int munmap(void* address, size_t length) {
    // While no camera memory is mapped this costs one atomic read and no lock. An address that is
    // not a camera mapping falls through to libc.
    if (vwebcam::hasMappings() && vwebcam::unmapCamera(address, length)) return 0;
    return vwebcam::real().munmap(address, length);
}

}  // extern "C"
