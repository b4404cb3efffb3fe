// The virtual webcam: an spca5xx V4L1 camera at /dev/video0, served to the
// process it is preloaded into.
#ifndef VWEBCAM_CAMERA_H
#define VWEBCAM_CAMERA_H

#include <sys/types.h>

#include <cstddef>

namespace vwebcam {

// The calls the shims pass on to libc.
struct RealCalls {
    int (*open)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*close)(int);
    int (*ioctl)(int, unsigned long, ...);
    void* (*mmap)(void*, size_t, int, int, int, off_t);
    int (*munmap)(void*, size_t);
};
const RealCalls& real();

bool isCameraPath(const char* path);
// Opens the camera: an fd, or -1 with errno set.
int openCamera(int flags);
bool isCamera(int fd);
int cameraIoctl(int fd, unsigned long request, void* argument);
void cameraClosed(int fd);

// The capture memory, with an inaccessible page after it so that a read past
// its end faults.
void* mapCamera(int fd, size_t length, int protection, int flags, off_t offset);
bool hasMappings();
// Unmaps and returns true when addr is a camera mapping.
bool unmapCamera(void* addr, size_t length);

}  // namespace vwebcam

#endif
