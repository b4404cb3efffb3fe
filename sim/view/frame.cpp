/*
 * Draws a traced step's camera image again and turns it into a marked PNG. cameraFrame renders the
 * view that viewAt builds from a sample, and compares its hash with the traced one to choose
 * between this step and the one before. The chosen pixels are then packed, searched for spots,
 * marked and passed to encodePng.
 */
#include "frame.h"

#include <png.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "capture/frame.h"
#include "spot/spot_picture.h"
#include "world/render.h"
#include "world/trace.h"

namespace vuview {
namespace {

using jtuvra::capture::kFrameBytes;
using jtuvra::capture::kHeight;
using jtuvra::capture::kPixels;
using jtuvra::capture::kWidth;

}  // namespace

// Runs libpng twice: with a null buffer it only reports the size needed, then it writes into a
// string of that size. The row stride of 0 means rows without padding.
std::string encodePng(const unsigned char* rgb, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb, 0, nullptr)) return {};
    std::string png(size, '\0');
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb, 0, nullptr)) return {};
    png.resize(size);
    return png;
}

vuworld::View viewAt(const Sample& s) {
    vuworld::View view;
    view.robot = {s.x, s.y, s.heading};
    view.panDegrees = s.pan;
    view.tiltDegrees = s.tilt;
    // The view's array has a fixed size, so movables beyond kMaxMovables are left out of the
    // picture.
    view.movableCount =
        static_cast<int>(std::min<size_t>(s.movables.size(), vuworld::kMaxMovables));
    std::copy_n(s.movables.begin(), view.movableCount, view.movables.begin());
    return view;
}

CameraFrame cameraFrame(const vuworld::World& world, const Sample& sample, const Sample* before,
                        jtuvra::spot::Colour colour, jtuvra::spot::SpotFinder& finder) {
    std::vector<unsigned char> bgr(kFrameBytes);
    const auto draw = [&](const Sample& at) {
        vuworld::render(world, viewAt(at), bgr.data());
        // Sixteen hex digits, padded with zeros, and the closing null.
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016" PRIx64, vuworld::frameHash(bgr.data(), bgr.size()));
        return std::string(hash);
    };
    CameraFrame frame;
    frame.hash = draw(sample);
    if (before && !sample.frame.empty() && frame.hash != sample.frame) {
        if (std::string earlier = draw(*before); earlier == sample.frame) {
            frame.hash = std::move(earlier);
            frame.fromStepBefore = true;
        } else {
            // Neither view matched, and bgr now holds the earlier one; drawing the sample again
            // makes the pixels agree with frame.hash.
            draw(sample);
        }
    }
    std::vector<int32_t> pixels(kPixels);
    jtuvra::capture::packFrame(bgr.data(), pixels.data());
    const jtuvra::spot::SpotPicture picture = drawSpotPicture(pixels.data(), colour, finder);
    frame.png = encodePng(jtuvra::spot::rgbBytes(picture.pixels).data(), kWidth, kHeight);
    frame.spot = picture.spot;
    frame.spots = static_cast<int>(std::count_if(
        picture.blobs.begin(), picture.blobs.end(),
        [](const jtuvra::spot::Blob& b) { return b.size > jtuvra::spot::kMinimumSpotPixels; }));
    return frame;
}

}  // namespace vuview
