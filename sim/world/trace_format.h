// The trace's format, for its writer (trace.cpp) and its readers (the
// viewer): a header line, then one line per traced step, each a JSON object.
// A key's text is the format: a change here is a new kVersion.
#ifndef VUWORLD_TRACE_FORMAT_H
#define VUWORLD_TRACE_FORMAT_H

#include <cstddef>

#include "sensors/registry.h"

namespace vuworld::trace {

inline constexpr int kVersion = 1;

// The header line.
inline constexpr char kVersionKey[] = "trace";  // kVersion
inline constexpr char kWorld[] = "world";       // the world file, every default filled in
inline constexpr char kClock[] = "clock";       // kRealtime or kDeterministic
inline constexpr char kRealtime[] = "realtime";
inline constexpr char kDeterministic[] = "deterministic";
inline constexpr char kSeed[] = "seed";  // a whole number
inline constexpr char kStep[] = "step";  // simulated seconds a step
// In a world of several robots: the header's list of their names; a step's
// list of their states, each an object of the keys below from kBattery to kY
// but kMovables and kTime, with kName.
inline constexpr char kRobots[] = "robots";
inline constexpr char kName[] = "name";

// A step's line.
inline constexpr char kTime[] = "t";  // simulated seconds, never falling
inline constexpr char kX[] = "x";     // the robot's true pose: metres
inline constexpr char kY[] = "y";
inline constexpr char kHeading[] = "heading";    // radians, from -pi to pi
inline constexpr char kContact[] = "contact";    // the body touches something
inline constexpr char kFixed[] = "fixed";        // ... something that does not move
inline constexpr char kSpeed[] = "speed";        // [left, right] as commanded
inline constexpr char kMeasured[] = "measured";  // [left, right] as the wheels turned
inline constexpr char kPosition[] = "position";  // [left, right] encoder counts
inline constexpr char kPan[] = "pan";            // the head, degrees
inline constexpr char kTilt[] = "tilt";
inline constexpr char kBattery[] = "battery";    // mAh left
inline constexpr char kFrame[] = "frame";        // 16 hex digits: a frame's hash; only with one
inline constexpr char kMovables[] = "movables";  // [[x, y, heading], ...]: balls, movable boxes
// Each sensor row the registry marks as traced, under its key: its raw values.
inline constexpr const char* kProximity = kSensorKinds[kProximitySensor].key;
inline constexpr size_t kProximityCount = kSensorKinds[kProximitySensor].count;
static_assert(kSensorKinds[kProximitySensor].traced);

}  // namespace vuworld::trace

#endif
