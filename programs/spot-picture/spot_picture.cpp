// jtuvra-spot-picture: shows what spot tracking sees in a picture.
//
//   jtuvra-spot-picture INPUT.png|--webcam red|green OUTPUT.png
//
// Writes OUTPUT.png with the pixels of the colour tinted magenta, each spot (a
// blob of more than 300 pixels) outlined in cyan, boxed in yellow and its
// centre crossed in white, and prints the spots, largest first, and the spot.
#include "spot/spot_picture.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "capture/grab.h"

namespace {

using namespace jtuvra::spot;

// Reads in two stages: the header first, so that a picture of the wrong size is refused before any
// pixel memory is set aside, then the pixels. The caller's vector is touched only once the whole
// picture has been read.
bool readFrame(const char* path, std::vector<int32_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, image.message);
        return false;
    }
    // packFrame is handed bare pointers and no dimensions, so the size has to be settled here.
    if (image.width != kWidth || image.height != kHeight) {
        std::fprintf(stderr, "%s is %u x %u; a frame is %d x %d\n", path, image.width, image.height,
                     kWidth, kHeight);
        // After a successful begin, libpng holds read state that finish_read would release;
        // leaving before that call means freeing it here.
        png_image_free(&image);
        return false;
    }
    // Must be set before PNG_IMAGE_SIZE, which works from it: 352 x 288 x 3 = 304128 bytes. libpng
    // then converts grey, palette or 16-bit pictures to this layout.
    image.format = PNG_FORMAT_BGR;  // the frame buffer's byte order
    std::vector<unsigned char> frame(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, frame.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, image.message);
        return false;
    }
    pixels.resize(kPixels);
    jtuvra::capture::packFrame(frame.data(), pixels.data());
    return true;
}

bool grabFrame(std::vector<int32_t>& pixels) {
    // The frame is released with free on both ways out, whether or not the grab gave one.
    std::unique_ptr<unsigned char, decltype(&std::free)> frame(jtuvra::capture::grabOneFrame(),
                                                               &std::free);
    if (!frame) return false;
    pixels.resize(kPixels);
    jtuvra::capture::packFrame(frame.get(), pixels.data());
    return true;
}

bool writeFrame(const char* path, const std::vector<int32_t>& pixels) {
    const std::vector<unsigned char> rgb = rgbBytes(pixels);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    // The first 0 keeps the samples as they are, the second says the rows follow each other
    // without padding, and the null means there is no colour map.
    if (!png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path, image.message);
        return false;
    }
    return true;
}

}  // namespace

// Exits 0 when the picture was written, even if no spot was found, 1 when the input could not be
// had or the output not written, and 2 on wrong arguments.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf(
            "usage: %s INPUT.png|--webcam red|green OUTPUT.png\n"
            "Runs the spot tracker's colour test and blob labelling on a 352 x 288 PNG, or\n"
            "with --webcam on a frame grabbed from /dev/video0, writes OUTPUT.png with the\n"
            "colour's pixels tinted magenta, each blob of more than 300 pixels outlined in\n"
            "cyan and the spot's centre crossed in white, and prints the blobs and the spot.\n\n"
            "  --webcam    grab the frame from the camera instead of reading INPUT.png\n"
            "  --help      print this and exit\n",
            argv[0]);
        return 0;
    }
    // The colour word is settled here, which is why anything other than "red" can be taken as
    // green further down.
    if (argc != 4 || (std::strcmp(argv[2], "red") != 0 && std::strcmp(argv[2], "green") != 0)) {
        std::fprintf(stderr, "usage: %s INPUT.png|--webcam red|green OUTPUT.png\n", argv[0]);
        return 2;
    }
    std::vector<int32_t> pixels;
    const bool webcam = std::strcmp(argv[1], "--webcam") == 0;
    if (!(webcam ? grabFrame(pixels) : readFrame(argv[1], pixels))) return 1;

    const Colour colour = std::strcmp(argv[2], "red") == 0 ? Colour::kRed : Colour::kGreen;
    auto finder = std::make_unique<SpotFinder>();
    const SpotPicture picture = drawSpotPicture(pixels.data(), colour, *finder);
    // The picture is written before anything is printed, so a failed write leaves standard output
    // empty.
    if (!writeFrame(argv[3], picture.pixels)) return 1;

    for (size_t i = 0; i < picture.spots.size(); ++i) {
        const Blob& b = picture.spots[i];
        const Point c = b.centroid();
        std::printf("spot %zu: %d pixels, centre (%d, %d), box (%d, %d) to (%d, %d)\n", i + 1,
                    b.size, c.x, c.y, b.box.left, b.box.top, b.box.right, b.box.bottom);
    }
    // Each spot is also among the blobs, so the difference is what fell short: 5 blobs with 2
    // spots leave 3. A blob of exactly kMinimumSpotPixels counts as small.
    const size_t small = picture.blobs.size() - picture.spots.size();
    std::printf("%zu smaller blob%s of %d pixels or fewer\n", small, small == 1 ? "" : "s",
                kMinimumSpotPixels);
    if (picture.spot) {
        std::printf("%s spot: (%d, %d)\n", argv[2], picture.spot->x, picture.spot->y);
    } else {
        std::printf("%s spot: none\n", argv[2]);
    }
    return 0;
}
