#include "robot_replies.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "robot/commands.h"
#include "world/simulation.h"
#include "world_link.h"

namespace vurobot_board {
namespace {

using jtuvra::robot::Command;
using jtuvra::robot::kCommands;
using Arguments = std::vector<long>;
using Fields = std::vector<int>;

const char kUnknown[] = "z,unknown\r\n";

void advance(Robot& r) {
    const double seconds = secondsSince(r.lastMove);
    r.leftPosition += r.leftSpeed * seconds;
    r.rightPosition += r.rightSpeed * seconds;
}

int clampToInt(double value) {
    return static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// Parses "X,1,-2\r\n" into the letter and its decimal arguments.
bool parseCommand(const std::string& line, char& letter, Arguments& args) {
    if (line.empty()) return false;
    letter = line[0];
    const char* p = line.c_str() + 1;
    while (*p == ',') {
        char* end = nullptr;
        args.push_back(std::strtol(p + 1, &end, 10));
        if (end == p + 1) return false;
        p = end;
    }
    return std::strcmp(p, "\r\n") == 0;
}

int arg(const Arguments& args, size_t i) { return i < args.size() ? static_cast<int>(args[i]) : 0; }

// The robot's state from the world, for the command about to be answered;
// each sensor row is measured only when asked for.
void fromWorld(Robot& r, vuworld::Simulation& s, char letter) {
    const vuworld::Readings x = s.readings();
    r.leftSpeed = x.speed[0];
    r.rightSpeed = x.speed[1];
    r.leftPosition = x.position[0];
    r.rightPosition = x.position[1];
    r.batteryCharge = x.charge;
    r.management = x.management;
    r.motorStatus = x.motorStatus;
    if (const auto kind = vuworld::sensorForCommand(letter)) r.sensors[*kind] = s.sensor(*kind);
}

template <typename Values>
Fields all(const Values& values) {
    return Fields(values.begin(), values.end());
}

// One entry of a command's row: an element of the robot's eight (or six),
// 0 out of range.
template <size_t N>
int element(const std::array<int, N>& values, int index) {
    return index >= 0 && static_cast<size_t>(index) < N ? values[static_cast<size_t>(index)] : 0;
}

template <size_t N>
void setElement(std::array<int, N>& values, int index, int value) {
    if (index >= 0 && static_cast<size_t>(index) < N) values[static_cast<size_t>(index)] = value;
}

// What the robot does on each command of the table, and the fields of its
// reply (none for an acknowledgement); world is null for the robot alone.
using Action = Fields (*)(Robot&, vuworld::Simulation* world, const Arguments&);

struct Behaviour {
    char letter;
    Action action;
};

constexpr Behaviour kBehaviours[] = {
    {'D',
     [](Robot& r, vuworld::Simulation* world, const Arguments& a) {
         if (world != nullptr) world->setSpeed(arg(a, 0), arg(a, 1));
         r.leftSpeed = arg(a, 0);
         r.rightSpeed = arg(a, 1);
         if (world == nullptr) {
             r.management[3] = std::abs(r.leftSpeed) / 4 + 10;
             r.management[4] = std::abs(r.rightSpeed) / 4 + 10;
         }
         return Fields{};
     }},
    {'E',
     [](Robot& r, vuworld::Simulation*, const Arguments&) {
         return Fields{r.leftSpeed, r.rightSpeed};
     }},
    {'C',
     [](Robot& r, vuworld::Simulation* world, const Arguments& a) {
         if (world != nullptr) world->setPositions(arg(a, 0), arg(a, 1));
         r.leftPosition = arg(a, 0);
         r.rightPosition = arg(a, 1);
         return Fields{};
     }},
    {'H',
     [](Robot& r, vuworld::Simulation*, const Arguments&) {
         return Fields{clampToInt(r.leftPosition), clampToInt(r.rightPosition)};
     }},
    {'L',
     [](Robot& r, vuworld::Simulation*, const Arguments& a) {
         setElement(r.leds, arg(a, 0), arg(a, 1));
         return Fields{};
     }},
    {'I',
     [](Robot&, vuworld::Simulation*, const Arguments& a) {
         const int index = arg(a, 0);
         return Fields{index >= 0 && index < 8 ? 100 + 37 * index : 0};
     }},
    // Digital inputs loop back from the outputs of the same number.
    {'Y', [](Robot& r, vuworld::Simulation*,
             const Arguments& a) { return Fields{element(r.digitalOutputs, arg(a, 0))}; }},
    {'Q',
     [](Robot& r, vuworld::Simulation*, const Arguments& a) {
         setElement(r.digitalOutputs, arg(a, 0), arg(a, 1));
         return Fields{};
     }},
    {'S', [](Robot& r, vuworld::Simulation*, const Arguments&) { return Fields{r.batteryCharge}; }},
    {'M', [](Robot& r, vuworld::Simulation*,
             const Arguments& a) { return Fields{element(r.management, arg(a, 0))}; }},
    {'K', [](Robot& r, vuworld::Simulation*, const Arguments&) { return all(r.motorStatus); }},
    // The sensor rows answer from the registry.
};

const Behaviour* behaviourOf(char letter) {
    for (const Behaviour& b : kBehaviours) {
        if (b.letter == letter) return &b;
    }
    return nullptr;
}

// Every command of the table has its behaviour here or a sensor row of the
// registry, and nothing else has.
constexpr bool eachCommandOnce() {
    for (const Command& c : kCommands) {
        int found = vuworld::sensorForCommand(c.letter) ? 1 : 0;
        for (const Behaviour& b : kBehaviours) found += b.letter == c.letter ? 1 : 0;
        if (found != 1) return false;
    }
    return std::size(kBehaviours) + vuworld::kSensorKindCount == std::size(kCommands);
}
static_assert(eachCommandOnce(), "a robot command without its simulated reply, or one too many");

// The protocol's table and the world's sensors agree on each row's size.
constexpr bool sensorRowsFitTheirCommands() {
    for (const vuworld::SensorKind& kind : vuworld::kSensorKinds) {
        const Command* c = jtuvra::robot::findCommand(kind.command);
        if (c == nullptr || static_cast<size_t>(c->fieldCount) != kind.count) return false;
    }
    return true;
}
static_assert(sensorRowsFitTheirCommands(), "a sensor row of another size than its reply");

std::string reply(char letter, const Fields& fields) {
    std::string line(1, letter);
    for (int v : fields) line += "," + std::to_string(v);
    return line + "\r\n";
}

}  // namespace

Robot robotAtRest() {
    Robot r;
    r.lastMove = boardNow();
    for (size_t k = 0; k < vuworld::kSensorKindCount; ++k) {
        r.sensors[k] = vuworld::kSensorKinds[k].standIn();
    }
    return r;
}

std::string robotReply(Robot& r, vuworld::Simulation* world, const std::string& line) {
    char letter = 0;
    Arguments args;
    if (!parseCommand(line, letter, args)) return kUnknown;
    if (world != nullptr) {
        fromWorld(r, *world, letter);
    } else {
        advance(r);
    }
    const Command* command = jtuvra::robot::findCommand(letter);
    if (command == nullptr) return kUnknown;
    const auto kind = vuworld::sensorForCommand(letter);
    const Fields fields = kind ? r.sensors[*kind] : behaviourOf(letter)->action(r, world, args);
    // A reply of another size than the table's would be a fault of this model.
    if (fields.size() != static_cast<size_t>(command->fieldCount)) return kUnknown;
    return reply(jtuvra::robot::replyLetter(*command), fields);
}

}  // namespace vurobot_board
