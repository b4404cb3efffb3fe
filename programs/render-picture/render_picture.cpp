// render-picture: what the robot's camera sees in a world, and what the spot
// tracker makes of it.
//
//   render-picture [--pose X,Y,HEADING] [--head PAN,TILT] WORLD.json FRAME.png [SPOTS.png]
//
// Renders the view from the world's start (or from the pose given, metres
// and degrees) with the head straight ahead and level (or at the angles
// given, in degrees), writes it, and prints the red and the green spot. With
// SPOTS.png it also writes the red spot picture: marked pixels tinted, the
// spot outlined and crossed.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "png_file.h"
#include "spot/spot_picture.h"
#include "world/render.h"
#include "world/world_json.h"

namespace {

using namespace jtuvra::spot;

bool numbers(const char* text, double* out, int count) {
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        out[i] = std::strtod(text, &end);
        if (end == text || *end != (i + 1 < count ? ',' : '\0')) return false;
        text = end + 1;
    }
    return true;
}

bool writeSpots(const char* path, const SpotPicture& picture) {
    testpng::Frame spots;
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const int32_t p = picture.pixels[i];
        spots.set(static_cast<int>(i % kWidth), static_cast<int>(i / kWidth),
                  static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                  static_cast<unsigned char>(p));
    }
    return testpng::write(path, spots);
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--pose X,Y,HEADING] [--head PAN,TILT] WORLD.json FRAME.png "
                 "[SPOTS.png]\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<vuworld::Pose> pose;
    double head[2] = {90, -30};
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pose") == 0 && i + 1 < argc) {
            double p[3];
            if (!numbers(argv[++i], p, 3)) return usage(argv[0]);
            pose = vuworld::Pose{p[0], p[1], p[2] * M_PI / 180};
        } else if (std::strcmp(argv[i], "--head") == 0 && i + 1 < argc) {
            if (!numbers(argv[++i], head, 2)) return usage(argv[0]);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2 && files.size() != 3) return usage(argv[0]);

    vuworld::World world;
    std::string error;
    if (!vuworld::loadWorldFile(files[0], world, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    vuworld::View view;
    view.robot = pose.value_or(world.start);
    view.panDegrees = head[0];
    view.tiltDegrees = head[1];
    testpng::Frame frame;
    vuworld::render(world, view, frame.bgr.data());
    if (!testpng::write(files[1], frame)) {
        std::fprintf(stderr, "cannot write %s\n", files[1]);
        return 1;
    }

    std::vector<int32_t> pixels(kPixels);
    jtuvra::capture::packFrame(frame.bgr.data(), pixels.data());
    auto finder = std::make_unique<SpotFinder>();
    for (const Colour colour : {Colour::kRed, Colour::kGreen}) {
        const SpotPicture picture = drawSpotPicture(pixels.data(), colour, *finder);
        const char* name = colour == Colour::kRed ? "red" : "green";
        if (picture.spot) {
            int size = 0;
            for (const Blob& b : picture.blobs) size = std::max(size, b.size);
            std::printf("%s spot: (%d, %d), %d pixels\n", name, picture.spot->x, picture.spot->y,
                        size);
        } else {
            std::printf("%s spot: none\n", name);
        }
        if (colour == Colour::kRed && files.size() == 3 && !writeSpots(files[2], picture)) {
            std::fprintf(stderr, "cannot write %s\n", files[2]);
            return 1;
        }
    }
    return 0;
}
