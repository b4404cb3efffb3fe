// Each surface is drawn where it covers pixel centres, with a depth buffer
// that keeps the nearest. Every quantity a pixel needs is linear in its
// column and row along the ray d = origin + column * perColumn + row *
// perRow (forward part 1): the sides of a face seen from the camera, one over
// the depth of a plane, the height of the ray. So a face costs a few
// operations per pixel it covers, and only balls need a square root.
//
// Here each face and ball is cut into runs of a row, which render_rows draws
// a group of pixels at a time. The floor and the sky depend only on the
// camera's pitch and field of view: their picture is kept from frame to
// frame, and copied only where no face or ball may be.
#include "render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "render_rows.h"

namespace vuworld {
namespace {

Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

constexpr double kRadiansPerDegree = M_PI / 180;
constexpr Colour kSky{60, 64, 80};
constexpr int kWidth = kFrameWidth;
constexpr int kHeight = kFrameHeight;
constexpr double kCentreColumn = kWidth / 2.0;
constexpr double kCentreRow = kHeight / 2.0;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

double focalLength(double fieldOfView) { return kCentreColumn / std::tan(fieldOfView / 2); }

struct Basis {
    Vec3 forward, left, up;
};

Basis basis(const CameraPose& camera) {
    const double cy = std::cos(camera.yaw), sy = std::sin(camera.yaw);
    const double cp = std::cos(camera.pitch), sp = std::sin(camera.pitch);
    return {{cp * cy, cp * sy, sp}, {-sy, cy, 0}, {-sp * cy, -sp * sy, cp}};
}

// A value linear over the frame: at + column * perColumn + row * perRow.
struct Linear {
    double at = 0, perColumn = 0, perRow = 0;
    double operator()(double column, double row) const {
        return at + column * perColumn + row * perRow;
    }
};

struct Rays {
    Vec3 origin, perColumn, perRow;  // through the centre of pixel (0, 0), and its steps
    Linear along(const Vec3& v) const {
        return {dot(v, origin), dot(v, perColumn), dot(v, perRow)};
    }
};

using rows::Shade;

Shade shade(const Colour& c) {
    return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
}

// The buffers a loop reads run on by a group past their rows.
constexpr size_t kPadding = rows::kMaxLanes;

// Rows and columns a shape may cover, inclusive; empty when first > last.
struct Bounds {
    int firstColumn = 0, lastColumn = kWidth - 1;
    int firstRow = 0, lastRow = kHeight - 1;
};

struct Projection {
    Vec3 eye;
    Basis basis;
    double focal;
    std::optional<ImagePoint> operator()(const Vec3& point) const {
        const Vec3 v = point - eye;
        const double depth = dot(v, basis.forward);
        if (depth <= 1e-9) return std::nullopt;
        const double scale = focal / depth;
        return ImagePoint{kCentreColumn - scale * dot(v, basis.left),
                          kCentreRow - scale * dot(v, basis.up)};
    }
};

// The pixels around the projections of points; all of them when some lie
// behind the camera, none when all do.
template <size_t N>
Bounds boundsOf(const Projection& project, const std::array<Vec3, N>& points) {
    constexpr double kFar = std::numeric_limits<double>::infinity();
    double left = kFar, right = -kFar, top = kFar, bottom = -kFar;
    size_t behind = 0;
    for (const Vec3& p : points) {
        const std::optional<ImagePoint> at = project(p);
        if (!at || !std::isfinite(at->column) || !std::isfinite(at->row)) {
            ++behind;
            continue;
        }
        left = std::min(left, at->column), right = std::max(right, at->column);
        top = std::min(top, at->row), bottom = std::max(bottom, at->row);
    }
    if (behind == N) return {0, -1, 0, -1};
    if (behind > 0) return {};
    const auto clamp = [](double v, int last) {
        return static_cast<int>(std::clamp(std::floor(v), -1.0, static_cast<double>(last + 1)));
    };
    return {clamp(left, kWidth - 1), clamp(right, kWidth - 1), clamp(top, kHeight - 1),
            clamp(bottom, kHeight - 1)};
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A face as the frame sees it: the rows it may cover, and what gives each
// row's columns within its edges.
struct SeenFace {
    int firstRow, lastRow;
    int firstColumn, lastColumn;  // of its bounds, before its edges
    // A ray meets the face when it lies on the inner side of each plane
    // through the eye and one edge: at + column * perColumn >= 0.
    std::array<Linear, 4> sides;
    // Beyond this -at, a side leaves no column of a row within the bounds
    // (with half a column to spare for rounding); infinity when it cannot
    // tell.
    std::array<double, 4> noneBeyond;
    // One over the depth at which each ray meets the plane.
    Linear toward;
    float distance;
    Shade colour;
};

struct SeenBall {
    int firstRow, lastRow;
    int firstColumn, lastColumn;
    Vec3 toCentre;
    double outside;
    float inverseRadius;
    Shade colour;
};

// Rows are drawn a band at a time, every face and ball over each band in
// turn: a band's nearness stays in the processor's nearest cache.
constexpr int kBandRows = 16;

struct Frame {
    const rows::Loops& loops;
    Projection project;
    Vec3 eye;
    Rays rays;
    // By row, one half of the frame mirroring the other.
    const float* inverseLength;
    // The band's.
    float* nearness;
    int bandFirstRow = 0;
    unsigned char* bgr;
    // The floor and the sky alone, and each row's nearness in it.
    const unsigned char* floor;
    const float* rowNearness;
    // Per row, the columns whose nearness and colour the frame holds: one
    // run, empty when first > last.
    int* firstReached;
    int* lastReached;
    // By column, origin + column * perColumn, for the balls; made by the
    // first ball seen.
    double* rayColumns;
    bool rayColumnsMade = false;
    // What this frame draws, in order.
    std::vector<SeenFace>& faces;
    std::vector<SeenBall>& balls;
    // One face's nearness by column for rows whose nearness is at there.
    float* keptNearness;
    const SeenFace* keptFace = nullptr;
    double keptAt = 0;

    const float* inverseRow(int row) const {
        return inverseLength + static_cast<size_t>(std::min(row, kHeight - 1 - row)) * kWidth;
    }

    float* nearnessRow(int row) const {
        return nearness + static_cast<size_t>(row - bandFirstRow) * kWidth;
    }

    unsigned char* bgrRow(int row) const { return bgr + static_cast<size_t>(row) * kWidth * 3; }

    void copyFloor(int row, int first, int last) {
        const auto count = static_cast<size_t>(last - first + 1);
        float* near = nearnessRow(row) + first;
        std::fill(near, near + count, rowNearness[row]);
        const size_t start = (static_cast<size_t>(row) * kWidth + static_cast<size_t>(first)) * 3;
        std::memcpy(bgr + start, floor + start, 3 * count);
    }

    // Columns first to last of a row (first <= last), before a surface is
    // drawn over them, and any between them and the columns reached so far.
    void reach(int row, int first, int last) {
        int& reachedFirst = firstReached[row];
        int& reachedLast = lastReached[row];
        if (reachedFirst > reachedLast) {
            copyFloor(row, first, last);
            reachedFirst = first, reachedLast = last;
            return;
        }
        if (first < reachedFirst) copyFloor(row, first, reachedFirst - 1), reachedFirst = first;
        if (last > reachedLast) copyFloor(row, reachedLast + 1, last), reachedLast = last;
    }

    // The floor and the sky wherever no surface reached.
    void finish() {
        for (int row = 0; row < kHeight; ++row) {
            const size_t start = static_cast<size_t>(row) * kWidth * 3;
            if (firstReached[row] > lastReached[row]) {
                std::memcpy(bgr + start, floor + start, 3 * kWidth);
                continue;
            }
            const auto before = static_cast<size_t>(firstReached[row]) * 3;
            const auto after = static_cast<size_t>(lastReached[row] + 1) * 3;
            std::memcpy(bgr + start, floor + start, before);
            std::memcpy(bgr + start + after, floor + start + after, 3 * kWidth - after);
        }
    }

    // x, y and z, each kWidth and a group long.
    const double* rayColumn(int axis) {
        constexpr size_t kLength = kWidth + kPadding;
        if (!rayColumnsMade) {
            for (int c = 0; c < kWidth; ++c) {
                const Vec3 d = rays.origin + rays.perColumn * c;
                rayColumns[c] = d.x, rayColumns[kLength + c] = d.y,
                rayColumns[2 * kLength + c] = d.z;
            }
            rayColumnsMade = true;
        }
        return rayColumns + static_cast<size_t>(axis) * kLength;
    }
};

// The floor and the sky alone, with nothing on the floor.
void drawFloorAndSky(const Frame& f, const Colour& floor, unsigned char* bgr) {
    const Shade floorShade = shade(floor);
    // The ray's height changes along a row only with the camera's roll,
    // which it has none of.
    const Linear rise = f.rays.along({0, 0, 1});
    for (int row = 0; row < kHeight; ++row) {
        const double dz = rise(0, row);
        unsigned char* out = bgr + static_cast<size_t>(row) * kWidth * 3;
        if (dz >= 0) {
            for (size_t c = 0; c < kWidth; ++c) {
                out[3 * c] = kSky.b, out[3 * c + 1] = kSky.g, out[3 * c + 2] = kSky.r;
            }
            continue;
        }
        f.loops.floor({f.inverseRow(row), out, static_cast<float>(-dz), floorShade});
    }
}

// Each row's nearness in the floor's and the sky's picture.
void floorNearness(const Rays& rays, double eyeHeight, float* rowNearness) {
    // Nothing may look up at the floor from below it.
    const double height = std::max(eyeHeight, 1e-6);
    const Linear rise = rays.along({0, 0, 1});
    for (int row = 0; row < kHeight; ++row) {
        const double dz = rise(0, row);
        rowNearness[row] = dz >= 0 ? 0.0f : static_cast<float>(-dz / height);
    }
}

// A flat convex face with corners in order around it and its outward normal.
void addFace(Frame& f, const std::array<Vec3, 4>& corners, const Vec3& normal, Shade colour) {
    const double distance = dot(normal, f.eye - corners[0]);
    if (!(distance > 1e-9)) return;  // seen from behind or edge on
    const Bounds bounds = boundsOf(f.project, corners);
    SeenFace face;
    face.firstRow = std::max(bounds.firstRow, 0);
    face.lastRow = std::min(bounds.lastRow, kHeight - 1);
    face.firstColumn = std::max(bounds.firstColumn, 0);
    face.lastColumn = std::min(bounds.lastColumn, kWidth - 1);
    if (face.firstRow > face.lastRow || face.firstColumn > face.lastColumn) return;
    const Vec3 centre = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25 - f.eye;
    for (size_t i = 0; i < 4; ++i) {
        Vec3 m = cross(corners[i] - f.eye, corners[(i + 1) % 4] - f.eye);
        if (dot(m, centre) < 0) m = m * -1;
        const Linear side = f.rays.along(m);
        face.sides[i] = side;
        // A side that bounds the first column from below leaves none when
        // -at / perColumn > lastColumn, one from above when -at /
        // perColumn < firstColumn; multiplied out, which is safe while
        // perColumn is a normal number.
        const bool normal = std::isnormal(side.perColumn);
        face.noneBeyond[i] = !normal              ? std::numeric_limits<double>::infinity()
                             : side.perColumn > 0 ? (face.lastColumn + 0.5) * side.perColumn
                                                  : (face.firstColumn - 0.5) * side.perColumn;
    }
    face.toward = f.rays.along(normal * (-1 / distance));
    face.distance = static_cast<float>(distance);
    face.colour = colour;
    f.faces.push_back(face);
}

// The columns of a row within a face's edges; false when there are none.
bool columnsOf(const SeenFace& face, int row, int& firstColumn, int& lastColumn) {
    std::array<double, 4> at;
    for (size_t i = 0; i < 4; ++i) {
        at[i] = face.sides[i].at + row * face.sides[i].perRow;
        if (-at[i] > face.noneBeyond[i]) return false;
    }
    double first = face.firstColumn;
    double last = face.lastColumn;
    for (size_t i = 0; i < 4; ++i) {
        const double perColumn = face.sides[i].perColumn;
        if (perColumn > 0) {
            first = std::max(first, -at[i] / perColumn);
        } else if (perColumn < 0) {
            last = std::min(last, -at[i] / perColumn);
        } else if (at[i] < 0) {
            last = -1;
        }
    }
    if (!(first <= last)) return false;
    firstColumn = static_cast<int>(std::ceil(first));
    lastColumn = static_cast<int>(last);
    return firstColumn <= lastColumn;
}

void drawFace(Frame& f, const SeenFace& face, int firstRow, int lastRow) {
    std::optional<double> previous;
    for (int row = firstRow; row <= lastRow; ++row) {
        int first = 0, last = 0;
        if (!columnsOf(face, row, first, last)) continue;
        f.reach(row, first, last);
        const double at = face.toward.at + row * face.toward.perRow;
        // A camera held level sees an upright face's nearness alike down
        // each column: once two rows agree, the face's columns are kept.
        const bool kept = f.keptFace == &face && sameBits(at, f.keptAt);
        if (!kept && previous && sameBits(at, *previous)) {
            f.loops.faceNearness(at, face.toward.perColumn, face.firstColumn, face.lastColumn,
                                 f.keptNearness);
            f.keptFace = &face, f.keptAt = at;
        }
        previous = at;
        f.loops.face({f.nearnessRow(row), f.inverseRow(row), f.bgrRow(row), first, last, at,
                      face.toward.perColumn,
                      f.keptFace == &face && sameBits(at, f.keptAt) ? f.keptNearness : nullptr,
                      face.distance, face.colour});
    }
}

// An upright box: its footprint's corners anticlockwise seen from above;
// from the floor unless it stands on something base high.
void addPrism(Frame& f, const std::array<Vec2, 4>& footprint, double height, const Colour& colour,
              double base = 0) {
    const Shade s = shade(colour);
    for (size_t i = 0; i < 4; ++i) {
        const Vec2 a = footprint[i];
        const Vec2 b = footprint[(i + 1) % 4];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (length <= 0) continue;
        const Vec3 outward{(b.y - a.y) / length, (a.x - b.x) / length, 0};
        addFace(f, {{{a.x, a.y, base}, {b.x, b.y, base}, {b.x, b.y, height}, {a.x, a.y, height}}},
                outward, s);
    }
    std::array<Vec3, 4> top;
    for (size_t i = 0; i < 4; ++i) top[i] = {footprint[i].x, footprint[i].y, height};
    addFace(f, top, {0, 0, 1}, s);
}

std::array<Vec2, 4> rectangle(Vec2 centre, double length, double width, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double hl = length / 2, hw = width / 2;
    std::array<Vec2, 4> corners;
    constexpr std::array<std::array<double, 2>, 4> kSigns{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    for (size_t i = 0; i < 4; ++i) {
        const double x = kSigns[i][0] * hl, y = kSigns[i][1] * hw;
        corners[i] = {centre.x + c * x - s * y, centre.y + s * x + c * y};
    }
    return corners;
}

void addBall(Frame& f, Vec2 at, double radius, const Colour& colour) {
    if (!(radius > 0)) return;
    const Vec3 centre{at.x, at.y, radius};
    const Vec3 m = centre - f.eye;
    const double outside = dot(m, m) - radius * radius;
    if (!(outside > 0)) return;  // the camera is inside it
    std::array<Vec3, 8> cube;
    for (size_t i = 0; i < 8; ++i) {
        cube[i] = centre + Vec3{i & 1 ? radius : -radius, i & 2 ? radius : -radius,
                                i & 4 ? radius : -radius};
    }
    const Bounds bounds = boundsOf(f.project, cube);
    const SeenBall ball{std::max(bounds.firstRow, 0),
                        std::min(bounds.lastRow, kHeight - 1),
                        std::max(bounds.firstColumn, 0),
                        std::min(bounds.lastColumn, kWidth - 1),
                        m,
                        outside,
                        static_cast<float>(1 / radius),
                        shade(colour)};
    if (ball.firstRow > ball.lastRow || ball.firstColumn > ball.lastColumn) return;
    f.balls.push_back(ball);
}

void drawBall(Frame& f, const SeenBall& ball, int firstRow, int lastRow) {
    for (int row = firstRow; row <= lastRow; ++row) {
        f.reach(row, ball.firstColumn, ball.lastColumn);
        f.loops.ball({f.nearnessRow(row), f.inverseRow(row), f.bgrRow(row), ball.firstColumn,
                      ball.lastColumn, f.rayColumn(0), f.rayColumn(1), f.rayColumn(2),
                      f.rays.perRow * row, ball.toCentre, ball.outside, ball.inverseRadius,
                      ball.colour});
    }
}

}  // namespace

CameraPose cameraPose(const World& world, const View& view) {
    const RobotGeometry& r = world.robot;
    const double c = std::cos(view.robot.heading), s = std::sin(view.robot.heading);
    CameraPose camera;
    camera.position = {view.robot.x + c * r.cameraOffset.x - s * r.cameraOffset.y,
                       view.robot.y + s * r.cameraOffset.x + c * r.cameraOffset.y, r.cameraHeight};
    camera.yaw = view.robot.heading + (view.panDegrees - 90) * kRadiansPerDegree;
    camera.pitch = (view.tiltDegrees + 30) * kRadiansPerDegree;
    camera.fieldOfView = r.cameraFieldOfView;
    return camera;
}

std::optional<ImagePoint> project(const CameraPose& camera, const Vec3& point) {
    return Projection{camera.position, basis(camera), focalLength(camera.fieldOfView)}(point);
}

struct Renderer::Buffers {
    // One over each pixel's distance along its ray per unit of depth; depends
    // only on the field of view. The top half's rows: the bottom half
    // mirrors them.
    std::unique_ptr<float[]> inverseLength{new float[kPixels / 2 + kPadding]()};
    double fieldOfView = 0;
    // One over the depth of the nearest surface so far, a band's rows; 0 for
    // the sky.
    std::unique_ptr<float[]> nearness{new float[kBandRows * kWidth + kPadding]()};
    // The floor and the sky alone, and the heights of the rays and the
    // colour they were drawn for.
    std::unique_ptr<unsigned char[]> floor{new unsigned char[kFrameBytes]};
    bool floorDrawn = false;
    std::array<double, kHeight> floorRises{};
    Colour floorColour;
    std::array<float, kHeight> rowNearness{};
    std::array<int, kHeight> firstReached{}, lastReached{};
    std::unique_ptr<double[]> rayColumns{new double[3 * (kWidth + kPadding)]()};
    std::vector<SeenFace> faces;
    std::vector<SeenBall> balls;
    std::unique_ptr<float[]> keptNearness{new float[kWidth + kPadding]()};
};

Renderer::Renderer(PixelGroups groups) : groups_(groups) {}
Renderer::~Renderer() = default;

void Renderer::render(const World& world, const View& view, unsigned char* bgr) {
    const CameraPose camera = cameraPose(world, view);
    const double focal = focalLength(camera.fieldOfView);
    const bool first = !buffers_;
    if (first) buffers_ = std::make_unique<Buffers>();
    Buffers& buffers = *buffers_;
    // The same bits give the same table, a NaN's too.
    const bool newTable = first || !sameBits(camera.fieldOfView, buffers.fieldOfView);
    if (newTable) {
        // Across and up only change sign from one half of the frame to the
        // other.
        const auto perPixel = static_cast<float>(1 / focal);
        for (int row = 0; row < kHeight / 2; ++row) {
            const float up =
                (static_cast<float>(kCentreRow) - 0.5f - static_cast<float>(row)) * perPixel;
            float* out = buffers.inverseLength.get() + static_cast<size_t>(row) * kWidth;
            for (int c = 0; c < kWidth / 2; ++c) {
                const float across =
                    (static_cast<float>(kCentreColumn) - 0.5f - static_cast<float>(c)) * perPixel;
                out[c] = 1 / std::sqrt(1 + across * across + up * up);
            }
            for (int c = kWidth / 2; c < kWidth; ++c) out[c] = out[kWidth - 1 - c];
        }
        buffers.fieldOfView = camera.fieldOfView;
    }
    const Basis b = basis(camera);
    const Rays rays{
        b.forward + b.left * ((kCentreColumn - 0.5) / focal) + b.up * ((kCentreRow - 0.5) / focal),
        b.left * (-1 / focal), b.up * (-1 / focal)};
    floorNearness(rays, camera.position.z, buffers.rowNearness.data());
    buffers.firstReached.fill(kWidth);
    buffers.lastReached.fill(-1);
    buffers.faces.clear();
    buffers.balls.clear();
    Frame f{groups_ == PixelGroups::kWidest ? rows::widest() : rows::four(),
            {camera.position, b, focal},
            camera.position,
            rays,
            buffers.inverseLength.get(),
            buffers.nearness.get(),
            0,
            bgr,
            buffers.floor.get(),
            buffers.rowNearness.data(),
            buffers.firstReached.data(),
            buffers.lastReached.data(),
            buffers.rayColumns.get(),
            false,
            buffers.faces,
            buffers.balls,
            buffers.keptNearness.get()};

    std::array<double, kHeight> rises;
    const Linear rise = rays.along({0, 0, 1});
    for (int row = 0; row < kHeight; ++row) rises[row] = rise(0, row);
    const Colour& floor = world.floor;
    if (newTable || !buffers.floorDrawn ||
        std::memcmp(rises.data(), buffers.floorRises.data(), sizeof rises) != 0 ||
        floor.r != buffers.floorColour.r || floor.g != buffers.floorColour.g ||
        floor.b != buffers.floorColour.b) {
        drawFloorAndSky(f, floor, buffers.floor.get());
        buffers.floorDrawn = true;
        buffers.floorRises = rises;
        buffers.floorColour = floor;
    }

    for (const Wall& w : world.walls) {
        const Vec2 centre{(w.a.x + w.b.x) / 2, (w.a.y + w.b.y) / 2};
        // Lengthened by half its thickness at each end, as the physics has
        // it: walls that meet close their corner.
        const double length = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y) + w.thickness;
        const double angle = std::atan2(w.b.y - w.a.y, w.b.x - w.a.x);
        addPrism(f, rectangle(centre, length, w.thickness, angle), w.height, w.material.colour);
    }
    // What can be pushed is where the view says, in the order of balls then
    // movable boxes; the rest stays where the world put it.
    const auto moved = [&](size_t index) -> const Pose* {
        return index < static_cast<size_t>(std::clamp(view.movableCount, 0, kMaxMovables))
                   ? &view.movables[index]
                   : nullptr;
    };
    size_t index = world.balls.size();
    for (const Box& box : world.boxes) {
        Vec2 centre = box.centre;
        double angle = box.angle;
        if (box.movable) {
            if (const Pose* p = moved(index++)) centre = {p->x, p->y}, angle = p->heading;
        }
        addPrism(f, rectangle(centre, box.width, box.depth, angle), box.height,
                 box.material.colour);
    }
    // The other robots of a world of several: a body about as wide as the
    // round one, and the marker on top, turned as the robot is.
    const int robots = std::min(
        {view.robotCount, static_cast<int>(kMaxRobots), static_cast<int>(world.robots.size())});
    for (int i = 0; i < robots; ++i) {
        if (i == view.self) continue;
        const RobotEntry& r = world.robots[static_cast<size_t>(i)];
        const Pose& p = view.robots[static_cast<size_t>(i)];
        const double side = 1.7 * world.robot.bodyRadius;
        addPrism(f, rectangle({p.x, p.y}, side, side, p.heading), kRobotBodyHeight, r.body.colour);
        if (r.hasMarker) {
            const double marker = world.robot.bodyRadius;
            addPrism(f, rectangle({p.x, p.y}, marker, marker, p.heading),
                     kRobotBodyHeight + kMarkerHeight, r.marker, kRobotBodyHeight);
        }
    }
    for (size_t i = 0; i < world.balls.size(); ++i) {
        const Ball& ball = world.balls[i];
        const Pose* p = moved(i);
        addBall(f, p ? Vec2{p->x, p->y} : ball.centre, ball.radius, ball.material.colour);
    }

    // Each pixel sees the faces, then the balls, in the order added.
    for (int band = 0; band < kHeight; band += kBandRows) {
        const int last = std::min(band + kBandRows, kHeight) - 1;
        f.bandFirstRow = band;
        for (const SeenFace& face : buffers.faces) {
            drawFace(f, face, std::max(face.firstRow, band), std::min(face.lastRow, last));
        }
        for (const SeenBall& ball : buffers.balls) {
            drawBall(f, ball, std::max(ball.firstRow, band), std::min(ball.lastRow, last));
        }
    }
    f.finish();
}

void render(const World& world, const View& view, unsigned char* bgr) {
    static thread_local Renderer renderer;
    renderer.render(world, view, bgr);
}

}  // namespace vuworld
