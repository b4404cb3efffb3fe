// What a recording's calls tell of the robot: the state after each call,
// from the replies it got (wheel speeds and positions, sensor arrays,
// battery and currents, motor errors), the head controllers' counts and the
// frames, with a path dead-reckoned from the wheels' positions, or from
// their speeds (measured, else commanded) while no position was read.
#ifndef JTUVRA_TOOLS_RECORD_READINGS_H
#define JTUVRA_TOOLS_RECORD_READINGS_H

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "reader.h"
#include "record/format.h"
#include "recording_time.h"

namespace jtuvra::recording {

// The frame message's header, as the library writes it.
using FrameHeader = record::format::FrameHeader;
inline FrameHeader frameHeader(const Message& m) {
    return record::format::decodeFrameHeader(m.data.data(), m.data.size());
}
// The pixels that follow the header: red, green, blue a pixel.
inline const char* framePixels(const Message& m) {
    return m.data.data() + record::format::kFrameHeaderBytes;
}

// The call a message of the exchange or the head channel holds, or a
// discarded value when it holds none (format's decodeCall).
inline nlohmann::json callOf(const Message& m) {
    return record::format::decodeCall<nlohmann::json>(m.data);
}

// What the path is reckoned with: the robot's wheels.
struct Wheels {
    double countsPerMetre;
    double wheelBase;               // metres between the wheels
    double metresPerSecondPerUnit;  // of a speed, commanded or measured
};

// The quantities, each a bit of State::updated.
enum Quantity : uint32_t {
    kCommanded = 1 << 0,    // D: the speeds commanded
    kMeasured = 1 << 1,     // E
    kPosition = 1 << 2,     // H: wheel counts, and the path
    kProximity = 1 << 3,    // N
    kAmbient = 1 << 4,      // O
    kLongRange = 1 << 5,    // V
    kCharge = 1 << 6,       // S
    kManagement = 1 << 7,   // M: battery voltage, currents, temperatures
    kMotorErrors = 1 << 8,  // K
    kHead = 1 << 9,         // a head controller's set point or measure
    kFrame = 1 << 10,
    kPath = 1 << 11,  // the dead-reckoned pose moved
};

struct State {
    double t = 0;          // seconds from the start
    size_t message = 0;    // the recording's message this state follows
    uint32_t updated = 0;  // the quantities this call gave
    std::string call;      // the call in a line: "D,10,10 -> d", "pan vmot_GetMeasure 1 = 61"
    bool failed = false;
    std::optional<std::array<int, 2>> commanded, measured, position, motorErrors;
    std::optional<std::array<int, 16>> proximity, ambient;
    std::optional<std::array<int, 4>> longRange;
    std::optional<int> charge;
    std::array<std::optional<int>, 6> management{};  // raw, channel by channel
    // The head controllers' latest counts: set point (code 1) or measure.
    std::optional<int> panCounts, tiltCounts;
    long frame = -1;                   // the message of the latest frame with pixels
    double x = 0, y = 0, heading = 0;  // dead reckoned from the start's pose
};

// Reads a recording's messages as they come, one state each.
class Readings {
public:
    // Without wheels, no path is reckoned.
    explicit Readings(std::optional<Wheels> wheels = std::nullopt) : wheels_(wheels) {}
    // The messages from the last one taken on.
    void update(const Recording& r);
    // The same, each state handed to take rather than kept: a reader of a
    // long recording keeps what it needs of each (a state is some 400 bytes).
    void update(const Recording& r, const std::function<void(const State&)>& take);
    const std::vector<State>& states() const { return states_; }
    // The states read, kept or handed on.
    size_t size() const { return size_; }
    // What message index alone says (its call, whether it failed, what it
    // read) over the state before it, the path not moved.
    State read(const Recording& r, size_t index, const State& before) const;

private:
    void call(const Message& m, State& s) const;
    void reckon(State& s, const std::optional<std::array<int, 2>>& counts);
    std::optional<Wheels> wheels_;
    bool countsRead_ = false;
    std::vector<State> states_;
    size_t size_ = 0;
    State last_;
};

}  // namespace jtuvra::recording

#endif
