// Writes test pictures as PNG files for the virtual webcam.
#ifndef JTUVRA_TESTS_PNG_FILE_H
#define JTUVRA_TESTS_PNG_FILE_H

#include <png.h>

#include <string>
#include <vector>

namespace testpng {

// A 352 x 288 picture in blue, green, red byte order.
struct Frame {
    // Rows from the top without padding, 3 bytes a pixel, all zero at first: a new picture is
    // black.
    std::vector<unsigned char> bgr = std::vector<unsigned char>(352 * 288 * 3);
    void set(int x, int y, unsigned char red, unsigned char green, unsigned char blue) {
        // x must be in 0 to 351 and y in 0 to 287; pixel (1, 1) starts at byte (352 + 1) * 3 =
        // 1059.
        unsigned char* p = &bgr[(static_cast<size_t>(y) * 352 + static_cast<size_t>(x)) * 3];
        p[0] = blue, p[1] = green, p[2] = red;
    }
    void fill(unsigned char red, unsigned char green, unsigned char blue) {
        for (int y = 0; y < 288; ++y)
            for (int x = 0; x < 352; ++x) set(x, y, red, green, blue);
    }
    // Goes over the picture's own pixels, so a disc past the edge is cut off there. The rim
    // counts: r 1 sets 5 pixels.
    void disc(int cx, int cy, int r, unsigned char red, unsigned char green, unsigned char blue) {
        for (int y = 0; y < 288; ++y)
            for (int x = 0; x < 352; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) set(x, y, red, green, blue);
    }
};

inline bool write(const std::string& path, const Frame& frame) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 352;
    image.height = 288;
    image.format = PNG_FORMAT_BGR;
    // The stride of 0 lets libpng take the row length from width and format; its result is zero on
    // failure.
    return png_image_write_to_file(&image, path.c_str(), 0, frame.bgr.data(), 0, nullptr) != 0;
}

}  // namespace testpng

#endif
