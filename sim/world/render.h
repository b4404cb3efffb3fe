// The robot's camera: one webcam frame of the world as the head sees it.
#ifndef VUWORLD_RENDER_H
#define VUWORLD_RENDER_H

#include <cstddef>
#include <memory>
#include <optional>

#include "base/frame_size.h"
#include "world.h"

namespace vuworld {

using jtuvra::kFrameBytes;
using jtuvra::kFrameHeight;
using jtuvra::kFrameWidth;

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// Where the camera is and where it looks: yaw anticlockwise from the x axis,
// pitch up from level.
struct CameraPose {
    Vec3 position;
    double yaw = 0;
    double pitch = 0;
    double fieldOfView = 1.05;  // horizontal
};

CameraPose cameraPose(const World& world, const View& view);

// Where a point appears in the frame, in pixels from the frame's top left
// corner (the centre of column c is c + 0.5); nothing when it lies behind the
// camera.
struct ImagePoint {
    double column = 0, row = 0;
};
std::optional<ImagePoint> project(const CameraPose& camera, const Vec3& point);

// Floor, walls, boxes and balls in perspective, each surface lit by a light
// at the camera: brightest where it faces the camera, never darker than
// kAmbient of its colour, so a ball keeps its hue to the edge. Above the
// walls lies a dark sky. The same world and view give the same bytes.
inline constexpr double kAmbient = 0.6;

// How many pixels a loop takes at once: the most this processor takes, or
// four, as every processor of its kind takes them. The bytes are the same.
enum class PixelGroups { kWidest, kFour };

// Keeps its buffers from frame to frame, and the floor's picture while the
// camera's pitch and field of view stay: one per thread.
class Renderer {
public:
    explicit Renderer(PixelGroups groups = PixelGroups::kWidest);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Writes kFrameBytes to bgr.
    void render(const World& world, const View& view, unsigned char* bgr);

private:
    struct Buffers;
    PixelGroups groups_;
    // Made by the first frame: a capture child renders one frame with a
    // renderer of its own.
    std::unique_ptr<Buffers> buffers_;
};

// Through a renderer of the calling thread's own.
void render(const World& world, const View& view, unsigned char* bgr);

}  // namespace vuworld

#endif
