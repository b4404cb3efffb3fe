// The recordings' tests share: a recording written by the fixture writer,
// and a PNG's pixels read back by libpng.
#ifndef TUVRA_TESTS_VIEW_RECORDINGS_H
#define TUVRA_TESTS_VIEW_RECORDINGS_H

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "process.h"

namespace testview {

// dir/name, written by view_record_fixture with the options given.
inline std::string writeRecording(const TempDir& dir, const std::string& name,
                                  const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {RECORD_FIXTURE, dir / name};
    argv.insert(argv.end(), options.begin(), options.end());
    Process writer(argv);
    EXPECT_EQ(writer.wait(), 0) << writer.rest();
    return dir / name;
}

struct Picture {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;
    int pixel(unsigned x, unsigned y) const {
        const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return p[0] << 16 | p[1] << 8 | p[2];
    }
};

// A PNG file's bytes (or, with fromFile, its path) as RGB; none on failure.
inline Picture readPng(const std::string& png, bool fromFile = false) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!(fromFile ? png_image_begin_read_from_file(&image, png.c_str())
                   : png_image_begin_read_from_memory(&image, png.data(), png.size()))) {
        return p;
    }
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) return Picture{};
    p.width = image.width;
    p.height = image.height;
    return p;
}

}  // namespace testview

#endif
