// render-picture: what the robot's camera sees from the start of the sample
// room, and what the spot tracker makes of it.
//
//   render-picture FRAME.png [SPOTS.png]
//
// Writes the rendered frame, prints the red and the green spot, and with
// SPOTS.png also writes the red spot picture (marked pixels tinted, the spot
// outlined and crossed).
#include <cstdio>
#include <memory>
#include <vector>

#include "capture/frame.h"
#include "png_file.h"
#include "sample_room.h"
#include "spot/spot_picture.h"
#include "world/render.h"

int main(int argc, char** argv) {
    using namespace jtuvra::spot;
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FRAME.png [SPOTS.png]\n", argv[0]);
        return 2;
    }
    const vuworld::World world = sampleroom::world();
    testpng::Frame frame;
    vuworld::render(world, sampleroom::startView(world), frame.bgr.data());
    if (!testpng::write(argv[1], frame)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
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
        if (colour != Colour::kRed || argc != 3) continue;
        testpng::Frame spots;
        for (size_t i = 0; i < picture.pixels.size(); ++i) {
            const int32_t p = picture.pixels[i];
            spots.set(static_cast<int>(i % kWidth), static_cast<int>(i / kWidth),
                      static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                      static_cast<unsigned char>(p));
        }
        if (!testpng::write(argv[2], spots)) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
    }
    return 0;
}
