/*
 * Produces pictures as rows of blue, green and red bytes without padding, so the pixel at (x, y)
 * starts at byte (y * width + x) * 3. readPng keeps the file's own size, while window and fitted
 * turn such a picture into one of frame size, the first by cropping and the second by scaling. The
 * functions share no state.
 */
#include "picture.h"

#include <png.h>

namespace vwebcam {

bool readPng(const std::string& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Set between the two libpng calls: it makes the second convert to three bytes a pixel, and
    // PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_BGR;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    // Assigned only after a full read, so a failure leaves the caller's picture as it was.
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.bgr = std::move(bytes);
    return true;
}

Picture testPattern() {
    Picture p{kWidth, kHeight, std::vector<unsigned char>(size_t{kWidth} * kHeight * 3)};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* px = &p.bgr[(size_t{static_cast<size_t>(y)} * kWidth + x) * 3];
            const auto inside = [&](int cx, int cy, int r) {
                // Compares squares, which needs no root; a point exactly r away is inside.
                return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
            };
            if (inside(120, 150, 30)) {
                px[0] = 40, px[1] = 35, px[2] = 210;
            } else if (inside(260, 90, 25)) {
                px[0] = 50, px[1] = 190, px[2] = 40;
            } else {
                px[0] = 120, px[1] = 118, px[2] = 112;
            }
        }
    }
    return p;
}

Picture window(const Picture& scene, int centreX, int centreY) {
    Picture p{kWidth, kHeight, std::vector<unsigned char>(size_t{kWidth} * kHeight * 3)};
    // For a frame 352 wide, centre 500 gives left 324, so columns 324 to 675 are shown.
    const int left = centreX - kWidth / 2;
    const int top = centreY - kHeight / 2;
    for (int y = 0; y < kHeight; ++y) {
        const int sy = top + y;
        // The vector starts zeroed, so pixels skipped here stay black.
        if (sy < 0 || sy >= scene.height) continue;
        for (int x = 0; x < kWidth; ++x) {
            const int sx = left + x;
            if (sx < 0 || sx >= scene.width) continue;
            const size_t from = (static_cast<size_t>(sy) * scene.width + sx) * 3;
            const size_t to = (static_cast<size_t>(y) * kWidth + x) * 3;
            for (int c = 0; c < 3; ++c) p.bgr[to + c] = scene.bgr[from + c];
        }
    }
    return p;
}

Picture fitted(const Picture& picture) {
    if (picture.width == kWidth && picture.height == kHeight) return picture;
    Picture p{kWidth, kHeight, std::vector<unsigned char>(size_t{kWidth} * kHeight * 3)};
    for (int y = 0; y < kHeight; ++y) {
        // Multiplies before dividing: row 100 of 288 in a picture 576 high takes row 200, where
        // dividing first would give 0. The result stays below the picture's height.
        const int sy = y * picture.height / kHeight;
        for (int x = 0; x < kWidth; ++x) {
            const int sx = x * picture.width / kWidth;
            const size_t from = (static_cast<size_t>(sy) * picture.width + sx) * 3;
            const size_t to = (static_cast<size_t>(y) * kWidth + x) * 3;
            for (int c = 0; c < 3; ++c) p.bgr[to + c] = picture.bgr[from + c];
        }
    }
    return p;
}

}  // namespace vwebcam
