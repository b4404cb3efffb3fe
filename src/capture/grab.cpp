// One frame from /dev/video0 through V4L1's memory-mapped capture.
#include "grab.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "failure.h"
#include "frame.h"
#include "v4l1.h"

namespace jtuvra::capture {
namespace {

using namespace jtuvra::v4l1;

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

// Counts only -1 as failure, so a positive answer passes here; capture() is stricter and calls
// ioctl itself.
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

// Whether kFrameBytes from offset lie inside capture memory of this size.
bool holdsFrame(int32_t offset, int32_t size) {
    // The sum is made in 64 bits: an offset near the top of int32_t cannot wrap to a small value
    // and pass. A negative size fails, as the sum is positive.
    return offset >= 0 &&
           static_cast<long long>(offset) + static_cast<long long>(kFrameBytes) <= size;
}

// Prints the stage's message and records it, without its line feed.
std::nullopt_t giveUp(const char* message) {
    std::printf("%s", message);
    // The message must end in a line feed, which the length less one drops: "cvsync error" with
    // its line feed has 13 characters and is recorded as 12.
    recordFailure(FetchFailure::kGrabFailed, "%.*s", static_cast<int>(std::strlen(message) - 1),
                  message);
    return std::nullopt;
}

}  // namespace

// Runs the stages in a fixed order and leaves at the first that fails, so a Camera exists only
// when each request succeeded and the memory is mapped.
std::optional<Camera> Camera::open() {
    clearFailure();
    std::printf("Using /dev/video0\n");
    UniqueFd fd(::open("/dev/video0", O_RDWR));
    if (fd.get() < 0) {
        // Saved at once, since the prints below may change errno before the text is recorded.
        const int error = errno;
        std::printf("ERROR opening V4L interface \n");
        std::perror("Boo ");
        recordFailure(FetchFailure::kGrabFailed, "ERROR opening V4L interface: %s",
                      std::strerror(error));
        return std::nullopt;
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
    // The query filled the whole structure, so the channel is named again; the other fields go
    // back as the driver gave them, with only the norm changed.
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
    // The time frame comes as two bytes, low one first: 44 and 1 give 44 + 256 = 300.
    std::printf("quality %d autoexpo %d Timeframe %d \n", params.quality, params.autoexpo,
                params.timeframe[0] | params.timeframe[1] << 8);

    video_picture picture{};
    if (!request(fd, VIDIOCGPICT, &picture)) {
        return giveUp("Couldnt get videopict params with VIDIOCGPICT\n");
    }
    std::printf("VIDIOCGPICT\n");
    printPicture(picture);
    std::printf("depth=%d palette=%d\n", picture.depth, picture.palette);

    // Brightness, hue, colour and whiteness keep the values just read; these three alone change.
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
    // Copying a frame reads kFrameBytes from its offset: the mapping must hold them.
    if (!holdsFrame(buffers.offsets[0], buffers.size)) {
        return giveUp("capture memory holds no full frame\n");
    }

    // The check above proves the size positive, so the cast cannot turn a negative one into a huge
    // length.
    Mapping memory(static_cast<size_t>(buffers.size), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get());
    if (!memory.ok()) {
        return giveUp("cannot map the capture memory\n");
    }
    // Frame 1 serves only when the driver fills it apart from frame 0.
    const bool second = buffers.frames >= 2 && holdsFrame(buffers.offsets[1], buffers.size) &&
                        std::abs(static_cast<long long>(buffers.offsets[1]) - buffers.offsets[0]) >=
                            static_cast<long long>(kFrameBytes);
    // The second offset is kept even when frame 1 is unusable; offset() and frame() do not check,
    // so callers must stay below usableFrames().
    const int32_t offsets[2] = {buffers.offsets[0], buffers.offsets[1]};
    return Camera(std::move(fd), std::move(memory), offsets, second ? 2 : 1);
}

// Only starts the filling of a frame; sync() on the same number waits for it. Height, width and
// format must match kFrameBytes, which is what a reader copies.
bool Camera::capture(int frame) const {
    video_mmap capture{};
    capture.frame = static_cast<uint32_t>(frame);
    capture.height = kHeight;
    capture.width = kWidth;
    capture.format = kPaletteRgb24;
    // Some drivers answer a positive value for a capture they did not start.
    if (::ioctl(fd_.get(), VIDIOCMCAPTURE, &capture) != 0) {
        giveUp("cmcapture fault\n");
        return false;
    }
    return true;
}

// After true the frame's bytes are complete, and they stay so until capture() hands the same frame
// to the driver again.
bool Camera::sync(int frame) const {
    int32_t frameNumber = frame;
    if (!request(fd_, VIDIOCSYNC, &frameNumber)) {
        giveUp("cvsync error\n");
        return false;
    }
    return true;
}

unsigned char* grabOneFrame() {
    std::optional<Camera> camera = Camera::open();
    if (!camera || !camera->capture(0)) return nullptr;

    std::unique_ptr<unsigned char, FreeDeleter> frame(
        static_cast<unsigned char*>(std::malloc(kFrameBytes)));
    if (!frame) {
        giveUp("no memory for a frame\n");
        return nullptr;
    }

    std::printf("Waiting for frame %d\n", 0);
    if (!camera->sync(0)) return nullptr;
    std::printf("memcpy frame %d at offset %d\n", 0, camera->offset(0));
    // The copy is needed because the mapping goes with camera when this function returns.
    std::memcpy(frame.get(), camera->frame(0), kFrameBytes);
    // Until here the guard frees the block on a failed sync; now the caller owns it and must
    // release it with free.
    return frame.release();
}

}  // namespace jtuvra::capture
