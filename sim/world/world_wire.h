// The stream between a world of several robots (its host, tuvra-world) and
// each robot's simulated board, over a unix-domain socket: one header for
// both sides. A frame is a 4-byte length, a kind byte and the payload, in
// the byte order of the machine (both ends run on it). The host trusts
// nothing that comes in: every length, kind, number and name is checked,
// and a bad frame is refused with a message and the connection closed.
#ifndef VUWORLD_WORLD_WIRE_H
#define VUWORLD_WORLD_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "world.h"

namespace vuworld::wire {

enum Kind : uint8_t {
    kHello = 1,    // robot: its name
    kWelcome = 2,  // host: WelcomeHead, then the world as drawn, as a world file
    kCall = 3,     // robot: CallHead, then the command line to the robot (may be empty)
    kAnswer = 4,   // host: AnswerHead, then the robot's reply (may be empty)
    kRefused = 5,  // host: why, as text; the connection closes after it
};

// The most a robot may send in one frame, and the longest command line: a
// frame beyond them is refused before it is read.
inline constexpr uint32_t kMaxRobotFrame = 4096;
inline constexpr uint32_t kMaxLine = 512;
// The most the host sends: its welcome holds a whole world.
inline constexpr uint32_t kMaxHostFrame = 64u << 20;
inline constexpr size_t kFrameHeadBytes = 5;

struct WelcomeHead {
    int32_t robot;  // the robot's index in the world's robots
    uint8_t deterministic;
    uint8_t unused[3];
    uint64_t seed;
};

struct CallHead {
    int64_t spendMicros;  // deterministic time the call spends, frames not counted
    uint32_t grabs;       // single grabs rendered since the last call (each spends a frame's time)
    uint32_t streamed;    // stream frames rendered since the last call
    uint64_t lastFrameHash;  // of the newest of them, when there is one
    double panDegrees;       // the head, where it is now
    double tiltDegrees;
};

struct AnswerHead {
    int64_t nowMicros;  // the robot's simulated time, after the call
    View view;          // the world as the robot's camera sees it
};

// A frame's head, ready to send.
std::string frameHead(Kind kind, size_t payloadBytes);

// What is wrong with a robot's call; "" when nothing is.
std::string checkCall(const CallHead& call, size_t lineBytes);

// Blocking helpers for the robot's side: every byte, within the deadline
// (milliseconds from now); false on an error, an end or the deadline.
bool sendAll(int fd, const void* bytes, size_t size, int deadlineMs);
bool receiveAll(int fd, void* bytes, size_t size, int deadlineMs);

}  // namespace vuworld::wire

#endif
