// One frame from /dev/video0 through V4L1's memory-mapped capture.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame.h"
#include "handover.h"
#include "jtuvra/jtuvra.h"
#include "v4l1.h"

namespace {

using namespace jtuvra::v4l1;
using jtuvra::capture::kFrameBytes;

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class Mapping {
public:
    Mapping(int fd, size_t length)
        : length_(length),
          address_(::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) {}
    ~Mapping() {
        if (address_ != MAP_FAILED) ::munmap(address_, length_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    bool ok() const { return address_ != MAP_FAILED; }
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(address_); }

private:
    size_t length_;
    void* address_;
};

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

template <typename T>
bool request(const UniqueFd& fd, uint32_t number, T* argument) {
    return ::ioctl(fd.get(), number, argument) != -1;
}

void printPicture(const video_picture& p) {
    std::printf("brightness=%d hue=%d color=%d contrast=%d whiteness=%d \n", p.brightness, p.hue,
                p.colour, p.contrast, p.whiteness);
}

// The driver need not terminate the 32-character names.
constexpr int kNameLength = 32;

thread_local char failure[128];

// Prints the stage's message and keeps it, without its line feed, for the
// hand-over to pass on.
std::nullptr_t giveUp(const char* message) {
    std::printf("%s", message);
    std::snprintf(failure, sizeof failure, "%.*s", static_cast<int>(std::strlen(message) - 1),
                  message);
    return nullptr;
}

}  // namespace

const char* jtuvra::capture::lastGrabFailure() { return failure; }

unsigned char* getImage() {
    failure[0] = '\0';
    std::printf("Using /dev/video0\n");
    UniqueFd fd(::open("/dev/video0", O_RDWR));
    if (fd.get() < 0) {
        const int error = errno;
        std::printf("ERROR opening V4L interface \n");
        std::perror("Boo ");
        std::snprintf(failure, sizeof failure, "ERROR opening V4L interface: %s",
                      std::strerror(error));
        return nullptr;
    }

    video_capability capability{};
    if (!request(fd, VIDIOCGCAP, &capability)) {
        return giveUp("wrong device\n");
    }
    std::printf("Camera found: %.*s \n", kNameLength, capability.name);

    video_channel channel{};
    channel.channel = 0;
    if (!request(fd, VIDIOCGCHAN, &channel)) {
        return giveUp("Does not support Video_channel\n");
    }
    channel.channel = 0;
    channel.norm = kModePal;
    if (!request(fd, VIDIOCSCHAN, &channel)) {
        return giveUp("ERROR setting channel and norme \n");
    }
    if (!request(fd, VIDIOCGCHAN, &channel)) {
        return giveUp("wrong device\n");
    }
    std::printf("Bridge found: %.*s \n", kNameLength, channel.name);

    // Only an spca5xx driver answers this request.
    spca5xx_params params{};
    if (!request(fd, SPCAGVIDIOPARAM, &params)) {
        return giveUp("wrong spca5xx device\n");
    }
    std::printf("quality %d autoexpo %d Timeframe %d \n", params.quality, params.autoexpo,
                params.timeframe[0] | params.timeframe[1] << 8);

    video_picture picture{};
    if (!request(fd, VIDIOCGPICT, &picture)) {
        return giveUp("Couldnt get videopict params with VIDIOCGPICT\n");
    }
    std::printf("VIDIOCGPICT\n");
    printPicture(picture);
    std::printf("depth=%d palette=%d\n", picture.depth, picture.palette);

    picture.depth = 24;
    picture.palette = kPaletteRgb24;
    picture.contrast = 0x0B00;
    if (!request(fd, VIDIOCSPICT, &picture)) {
        return giveUp("Couldnt set videopict params with VIDIOCSPICT\n");
    }
    std::printf("VIDIOCSPICT\n");
    printPicture(picture);
    std::printf("depth=%d palette=%d \n", picture.depth, picture.palette);

    std::printf("Grabbing\n");
    video_mbuf buffers;
    std::memset(&buffers, 0, sizeof buffers);
    if (!request(fd, VIDIOCGMBUF, &buffers)) {
        return giveUp(" init VIDIOCGMBUF FAILED\n");
    }
    std::printf("VIDIOCGMBUF size %d  frames %d  offets[0]=%d offsets[1]=%d\n", buffers.size,
                buffers.frames, buffers.offsets[0], buffers.offsets[1]);
    // Copying frame 0 reads kFrameBytes from its offset: the mapping must hold them.
    const long long frameEnd =
        static_cast<long long>(buffers.offsets[0]) + static_cast<long long>(kFrameBytes);
    if (buffers.offsets[0] < 0 || frameEnd > buffers.size) {
        return giveUp("capture memory holds no full frame\n");
    }

    Mapping memory(fd.get(), static_cast<size_t>(buffers.size));
    if (!memory.ok()) {
        return giveUp("cannot map the capture memory\n");
    }

    video_mmap capture{};
    capture.frame = 0;
    capture.height = jtuvra::capture::kHeight;
    capture.width = jtuvra::capture::kWidth;
    capture.format = kPaletteRgb24;
    // Some drivers answer a positive value for a capture they did not start.
    if (::ioctl(fd.get(), VIDIOCMCAPTURE, &capture) != 0) {
        return giveUp("cmcapture fault\n");
    }

    std::unique_ptr<unsigned char, FreeDeleter> frame(
        static_cast<unsigned char*>(std::malloc(kFrameBytes)));
    if (!frame) {
        return giveUp("no memory for a frame\n");
    }

    int32_t frameNumber = 0;
    std::printf("Waiting for frame %d\n", frameNumber);
    if (!request(fd, VIDIOCSYNC, &frameNumber)) {
        return giveUp("cvsync error\n");
    }
    std::printf("memcpy frame %d at offset %d\n", 0, buffers.offsets[0]);
    std::memcpy(frame.get(), memory.bytes() + buffers.offsets[0], kFrameBytes);
    return frame.release();
}
