/*
 * Decides what a frame shows and writes it into the capture memory. fillBuffer checks the range
 * and the sensor's start-up, then asks currentPicture, which tries the world's rendering, the
 * scene through the head, the picture file and the test pattern in that order. Files come through
 * decoded, whose cache has no lock of its own, so callers hold the camera mutex; decodeAhead fills
 * that cache with the same fit flags.
 */
#include "content.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_link.h"
#include "faults.h"
#include "frame_tag.h"
#include "picture.h"
#include "timing.h"

namespace vwebcam {
namespace {

// Counts tagged frames only; the increment comes before use, so the first tag carries 1.
std::atomic<uint32_t> captures{0};

// Decoding a PNG takes milliseconds: each file is decoded once, and again
// only when it changes. Fitted is applied once too, for pictures.
std::shared_ptr<const Picture> decoded(const std::string& path, bool fit) {
    struct Entry {
        timespec modified;
        off_t size;
        bool fit;
        std::shared_ptr<const Picture> picture;
    };
    static std::map<std::string, Entry> cache;
    struct stat status {};
    // Taken before the file is read: if the file changes in between, the stored time is the older
    // one and the next call decodes again.
    if (::stat(path.c_str(), &status) != 0) return nullptr;
    auto it = cache.find(path);
    if (it != cache.end() && it->second.fit == fit && it->second.size == status.st_size &&
        it->second.modified.tv_sec == status.st_mtim.tv_sec &&
        it->second.modified.tv_nsec == status.st_mtim.tv_nsec) {
        return it->second.picture;
    }
    Picture picture;
    if (!readPng(path, picture)) return nullptr;
    auto shared = std::make_shared<const Picture>(fit ? fitted(picture) : std::move(picture));
    cache[path] = {status.st_mtim, status.st_size, fit, shared};
    return shared;
}

// The picture the camera shows now: the world's when there is one.
std::optional<Picture> currentPicture(const Settings& s, bool streamed) {
    if (std::optional<Picture> rendered = boardFrame(streamed, capturing())) return rendered;
    // A tethered camera without a rendered frame fails, with EIO from fillBuffer, and does not
    // fall back to the files.
    if (tethered()) return std::nullopt;
    if (!s.scene.empty()) {
        const std::shared_ptr<const Picture> scene = decoded(s.scene, false);
        if (!scene) return std::nullopt;
        // Pan counts grow to the left, tilt counts fall upward; one count
        // moves the view by about a pixel.
        int pan = 0;
        int tilt = 0;
        headCounts(pan, tilt);
        // In a 1000 x 600 scene, pan 100 and tilt 50 centre the view on (400, 350).
        return window(*scene, scene->width / 2 - pan, scene->height / 2 + tilt);
    }
    if (s.picture.empty()) {
        static const Picture pattern = testPattern();
        return pattern;
    }
    const std::shared_ptr<const Picture> picture = decoded(s.picture, true);
    if (!picture) return std::nullopt;
    // A copy, since fillBuffer writes tags into what it gets and the cached picture must stay
    // clean.
    return *picture;
}

}  // namespace

void decodeAhead(const Settings& s) {
    if (!s.scene.empty()) {
        decoded(s.scene, false);
    } else if (!s.picture.empty()) {
        decoded(s.picture, true);
    }
}

int fillBuffer(int fd, const Settings& s, int size, int offset, long long frame, bool paced) {
    // The sum is made in long long, as it could overflow an int. A frame that does not fit is
    // skipped and still counts as success.
    if (offset < 0 || static_cast<long long>(offset) + static_cast<long long>(kFrameBytes) > size) {
        return 0;
    }
    if (frame < s.darkFrames) {
        static const std::vector<unsigned char> dark(kFrameBytes, 0);
        return ::pwrite(fd, dark.data(), kFrameBytes, offset) < 0 ? -1 : 0;
    }
    std::optional<Picture> picture = currentPicture(s, paced);
    if (!picture) return fail(EIO);
    if (s.tag) {
        const FrameTag tag{*s.tag, static_cast<uint32_t>(::getpid()),
                           static_cast<uint32_t>(::getppid()), ++captures};
        writeTags(picture->bgr.data(), tag);
    }
    return ::pwrite(fd, picture->bgr.data(), kFrameBytes, offset) < 0 ? -1 : 0;
}

}  // namespace vwebcam
