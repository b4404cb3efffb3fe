// The camera's pixel loops: one row's run of a face, a ball or the floor, a
// group of pixels at a time. Each lane computes what a pixel drawn alone
// computed, the same operations in the same order, so the bytes do not
// depend on the width of the group (traces carry the frames' hashes).
#ifndef VUWORLD_RENDER_ROWS_H
#define VUWORLD_RENDER_ROWS_H

#include "render.h"

namespace vuworld::rows {

// A surface's colour as the shading multiplies it.
struct Shade {
    float r, g, b;
};

// The widest group a loop reads past a run's last column: buffers a loop
// reads are this much longer than a frame's row or pixels.
inline constexpr int kMaxLanes = 8;

// Columns first to last of a face: one over the depth is linear along the
// row, at + column * perColumn.
struct FaceRun {
    float* nearness;  // the row's, as every run's pointers
    const float* inverseLength;
    unsigned char* bgr;
    int first, last;
    double at, perColumn;
    // Or, when not null, that nearness by column already.
    const float* nearnessByColumn;
    float distance;  // of the face's plane from the camera
    Shade colour;
};

// Columns first to last of a ball.
struct BallRun {
    float* nearness;
    const float* inverseLength;
    unsigned char* bgr;
    int first, last;
    // By column, the ray's origin + column * perColumn; then the row's
    // perRow * row added to it.
    const double *x, *y, *z;
    Vec3 rowPart;
    Vec3 toCentre;   // from the camera
    double outside;  // the centre's distance squared less the radius squared
    float inverseRadius;
    Shade colour;
};

// A whole row of floor: the ray's height is the same all along it.
struct FloorRow {
    const float* inverseLength;
    unsigned char* bgr;
    float down;
    Shade colour;
};

// The loops for a width of group. The bytes are the same whichever draws.
struct Loops {
    void (*face)(const FaceRun&);
    // A face's nearness by column, for first to last and on to a whole
    // group: static_cast<float>(at + column * perColumn).
    void (*faceNearness)(double at, double perColumn, int first, int last, float* out);
    void (*ball)(const BallRun&);
    void (*floor)(const FloorRow&);
};

// The widest groups this processor takes.
const Loops& widest();
// Groups of four, as every processor of the kind takes them.
const Loops& four();

}  // namespace vuworld::rows

#endif
