/*
 * Carries out a tethered program's requests, one frame at a time, on the board's library and the
 * camera. answer decodes the frame, picks the handler by the call's place in kCalls and returns a
 * reply or a refusal under the request's id. The PC names a device by a number, which handleOf
 * turns back into the handle that open stored. The server also remembers which devices were left
 * standing and whether a reply line of the robot is still unread, so that halt can stop the rest
 * without losing the program's reply. stopBody ends the session.
 */
#include "server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/sim_clock.h"
#include "board/board_camera.h"
#include "capture/failure.h"
#include "robot/commands.h"

// A robot's board has none of the simulated board's calls: referred to
// weakly, they stay null there, and the server says that they are absent.
#pragma weak vurobot_sim_clock_micros
#pragma weak vurobot_sim_clock_sleep
#pragma weak vurobot_sim_deterministic_micros
#pragma weak vurobot_sim_wait_for_stream_frame
#pragma weak vurobot_sim_head_counts

namespace jtuvra::serve {
namespace {

using tether::Message;
using tether::Refusal;
using tether::Request;
using tether::Type;

// The motor controllers' code for a speed, at which 0 stops the motor.
constexpr int kSpeedCode = 3;
constexpr const char* kRobotDevice = "Tuvra:Robot";
constexpr const char* kMotorDevices = "VuroMotorLE:";
// A session opens the robot and the head's two controllers, once each; a
// few more are allowed, never without bound.
constexpr size_t kMaxDevices = 16;

Message reply(const Request& r, std::vector<int64_t> integers, std::string bytes = {}) {
    Message m;
    m.type = static_cast<uint16_t>(Type::kReply);
    m.id = r.message.id;
    m.integers = std::move(integers);
    m.bytes = std::move(bytes);
    return m;
}

// Needs a decoded request, since the call's name opens the text; answer refuses the others itself.
Message refuse(const Request& r, Refusal refusal, const std::string& why) {
    return tether::refusalOf(r.message.id, refusal, std::string(r.call->name) + ": " + why);
}

int arg(const Request& r, size_t i) { return static_cast<int>(r.message.integers[i]); }

using Handler = Message (*)(Server&, const Request&);

template <typename... Ints, size_t... I>
int callWith(int (*function)(VnetHandle, Ints...), VnetHandle h, const Request& r,
             std::index_sequence<I...>) {
    // Integer 0 is the handle's number, so the function's own arguments start at integer 1: two of
    // them become arg(r, 1) and arg(r, 2).
    return function(h, arg(r, I + 1)...);
}

// What a motor controller's call may do to it.
enum class Effect { kMayMove, kReadsOnly, kSetPoint };

// The calls of a motor controller whose result is their only answer.
template <typename... Ints>
Message motor(Server& s, const Request& r, int (*function)(VnetHandle, Ints...),
              Effect effect = Effect::kMayMove) {
    const VnetHandle h = s.handleOf(r);
    if (h == nullptr) return refuse(r, Refusal::kBadHandle, "no such handle");
    if (effect == Effect::kMayMove) s.standing(h, false);
    // Code 3 with a point of 0 marks the motor as standing; code 3 with 50, or another code with
    // 0, marks it as one that halt must stop.
    if (effect == Effect::kSetPoint) s.standing(h, arg(r, 1) == kSpeedCode && arg(r, 2) == 0);
    return reply(r, {callWith(function, h, r, std::index_sequence_for<Ints...>{})});
}

Message absent(const Request& r) {
    return refuse(r, Refusal::kAbsent, "this board has no such call");
}

// In the order of kCalls.
constexpr Handler kHandlers[] = {
    [](Server&, const Request& r) {
        if (r.message.integers[0] != tether::kVersion) {
            return refuse(r, Refusal::kVersion,
                          "this server speaks version " + std::to_string(tether::kVersion) +
                              ", not " + std::to_string(r.message.integers[0]));
        }
        return reply(r, {tether::kVersion});
    },
    [](Server&, const Request& r) { return reply(r, {vb_init(arg(r, 0), arg(r, 1))}); },
    [](Server& s, const Request& r) { return s.open(r); },
    [](Server& s, const Request& r) { return s.send(r); },
    [](Server& s, const Request& r) { return s.read(r); },
    [](Server& s, const Request& r) {
        const VnetHandle h = s.handleOf(r);
        if (h == nullptr) return refuse(r, Refusal::kBadHandle, "no such handle");
        unsigned char v[4] = {};
        const int result = tuv_getOSVersion(h, &v[0], &v[1], &v[2], &v[3]);
        return reply(r, {result, v[0], v[1], v[2], v[3]});
    },
    [](Server& s, const Request& r) { return motor(s, r, vmot_SetMode); },
    [](Server& s, const Request& r) { return motor(s, r, vmot_SetSampleTime); },
    [](Server& s, const Request& r) { return motor(s, r, vmot_SetMargin); },
    [](Server& s, const Request& r) { return motor(s, r, vmot_SetBlockedTime); },
    [](Server& s, const Request& r) { return motor(s, r, vmot_SetOptions); },
    [](Server& s, const Request& r) { return motor(s, r, vmot_SetSpeedProfile); },
    [](Server& s, const Request& r) { return motor(s, r, vmot_ResetError); },
    [](Server& s, const Request& r) { return motor(s, r, vmot_ConfigurePID); },
    [](Server& s, const Request& r) { return motor(s, r, vmot_SetLimits); },
    [](Server& s, const Request& r) { return motor(s, r, vmot_SetPoint, Effect::kSetPoint); },
    [](Server& s, const Request& r) { return motor(s, r, vmot_GetMeasure, Effect::kReadsOnly); },
    [](Server& s, const Request& r) {
        const VnetHandle h = s.handleOf(r);
        if (h == nullptr) return refuse(r, Refusal::kBadHandle, "no such handle");
        // The search counts as a movement, so halt has to stop the motor again. motor() has no
        // place for the two values written through pointers, hence its steps are repeated here.
        s.standing(h, false);
        int first = 0;
        int second = 0;
        const int result = vmot_SearchLimits(h, arg(r, 1), arg(r, 2), &first, &second, arg(r, 3));
        return reply(r, {result, first, second});
    },
    [](Server& s, const Request& r) {
        const VnetHandle h = s.handleOf(r);
        if (h == nullptr) return refuse(r, Refusal::kBadHandle, "no such handle");
        unsigned char first = 0;
        unsigned char second = 0;
        const int result = vmot_GetStatus(h, &first, &second);
        return reply(r, {result, first, second});
    },
    [](Server&, const Request& r) {
        if (vurobot_sim_clock_micros == nullptr) return absent(r);
        return reply(r, {vurobot_sim_clock_micros()});
    },
    [](Server&, const Request& r) {
        if (vurobot_sim_clock_sleep == nullptr) return absent(r);
        return reply(r, {vurobot_sim_clock_sleep(r.message.integers[0])});
    },
    [](Server&, const Request& r) {
        if (vurobot_sim_deterministic_micros == nullptr) return absent(r);
        return reply(r, {vurobot_sim_deterministic_micros()});
    },
    [](Server&, const Request& r) {
        if (vurobot_sim_wait_for_stream_frame == nullptr) return absent(r);
        const auto& v = r.message.integers;
        return reply(r, {vurobot_sim_wait_for_stream_frame(v[0], v[1], v[2])});
    },
    [](Server&, const Request& r) {
        if (vurobot_sim_head_counts == nullptr) return absent(r);
        int pan = 0;
        int tilt = 0;
        const int result = vurobot_sim_head_counts(&pan, &tilt);
        return reply(r, {result, pan, tilt});
    },
    [](Server& s, const Request& r) { return s.grab(r); },
    [](Server& s, const Request& r) { return s.streamFrame(r); },
};
// A handler is found by its position alone. This compares the counts and not the order, so a call
// inserted into kCalls needs its handler at the same place here.
static_assert(std::size(kHandlers) == tether::kCalls.size());

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

// Why the camera gave no frame, as its stage said.
Message noFrame(const Request& r) {
    const char* why = capture::lastFailure();
    return refuse(r, Refusal::kFailed, *why != '\0' ? why : "the camera gave no frame");
}

}  // namespace

Message Server::answer(const tether::Header& header, std::string_view payload) {
    const Request r = tether::decodeRequest(header, payload);
    if (r.call == nullptr) return tether::refusalOf(header.id, r.refusal, r.why);
    const auto index = static_cast<size_t>(r.call - tether::kCalls.data());
    return kHandlers[index](*this, r);
}

// Numbers count from 1, since open answers 0 for a failed open: with two devices, 1 and 2 are
// found, 0 and 3 give null.
VnetHandle Server::handleOf(const Request& r) const {
    const int64_t number = r.message.integers[0];
    if (number < 1 || static_cast<size_t>(number) > devices_.size()) return nullptr;
    return devices_[static_cast<size_t>(number) - 1].handle;
}

Message Server::send(const Request& r) {
    const VnetHandle h = handleOf(r);
    if (h == nullptr) return refuse(r, Refusal::kBadHandle, "no such handle");
    // Sent through "%s", so that a percent sign in the program's line is not taken for a
    // conversion.
    const int result = vnet_printf(h, "%s", r.message.bytes.c_str());
    // A line written to the robot brings a reply line; until read or halt takes it, halt must keep
    // it apart from the reply to its own stop.
    if (result >= 0 && h == robot()) owed_ = true;
    // A stop that failed to go out, or any other line, even a query, leaves the robot for halt to
    // stop.
    if (h == robot()) standing(h, result >= 0 && r.message.bytes == stopLine());
    return reply(r, {result});
}

// One line of at most maxLength characters, as vnet_read_string gives it.
Server::Line Server::readLine(VnetHandle h, int maxLength, int terminator) {
    // One byte more than is asked for, so that strlen meets a zero even after a full read.
    std::string line(static_cast<size_t>(maxLength) + 1, '\0');
    const int result = vnet_read_string(h, line.data(), maxLength, terminator);
    // Keeps the shorter of the reported length and the text before its first zero byte; a failed
    // read gives empty text. A result of 5 on "n,1" keeps 3 characters.
    line.resize(result >= 0 ? std::min(static_cast<size_t>(result), std::strlen(line.c_str())) : 0);
    return {result, std::move(line)};
}

Message Server::read(const Request& r) {
    const VnetHandle h = handleOf(r);
    if (h == nullptr) return refuse(r, Refusal::kBadHandle, "no such handle");
    const int maxLength = arg(r, 1);
    // Checked before readLine, which allocates this many bytes and one more: a negative length
    // would become a huge size.
    if (maxLength < 0 || maxLength > tether::kMaxReadLength) {
        return refuse(r, Refusal::kBadArgument, "a maximum length of " + std::to_string(maxLength));
    }
    if (h == robot()) owed_ = false;
    if (h == robot() && kept_) {
        Line line = std::move(*kept_);
        // A moved-from optional still holds a value, so without the reset the next read would get
        // an emptied line.
        kept_.reset();
        // halt read this line with the largest length allowed, so it may exceed what the program
        // asks for now: 20 characters kept and a maximum of 8 give the first 8 and a result of 8.
        if (line.result >= 0 && line.text.size() > static_cast<size_t>(maxLength)) {
            line.text.resize(static_cast<size_t>(maxLength));
            line.result = maxLength;
        }
        return reply(r, {line.result}, std::move(line.text));
    }
    Line line = readLine(h, maxLength, arg(r, 2));
    return reply(r, {line.result}, std::move(line.text));
}

// Null until the robot is opened; send and read compare it with a handle already found non-null,
// so null matches nothing.
VnetHandle Server::robot() const {
    for (const Device& d : devices_) {
        if (d.name == kRobotDevice) return d.handle;
    }
    return nullptr;
}

Message Server::open(const Request& r) {
    if (devices_.size() >= kMaxDevices) {
        return refuse(r, Refusal::kBadArgument,
                      "more than " + std::to_string(kMaxDevices) + " devices opened");
    }
    const VnetHandle h = vnet_open(r.message.bytes.c_str(), arg(r, 0), arg(r, 1), arg(r, 2));
    if (h == nullptr) return reply(r, {0});
    devices_.push_back({r.message.bytes, h});
    return reply(r, {static_cast<int64_t>(devices_.size())});
}

Message Server::grab(const Request& r) {
    // A single grab opens the camera itself: a stream's gives it up first.
    streaming_.reset();
    std::unique_ptr<unsigned char, FreeDeleter> frame(capture::grabOneFrame());
    if (!frame) return noFrame(r);
    return reply(r, {0}, std::string(reinterpret_cast<const char*>(frame.get()), kFrameBytes));
}

Message Server::streamFrame(const Request& r) {
    // The camera stays open between requests; after a failure it is dropped, and the next request
    // opens it anew.
    if (!streaming_) streaming_ = capture::Camera::open();
    if (!streaming_ || !streaming_->capture(0) || !streaming_->sync(0)) {
        streaming_.reset();
        return noFrame(r);
    }
    return reply(r, {0},
                 std::string(reinterpret_cast<const char*>(streaming_->frame(0)), kFrameBytes));
}

// Stops first, because halt finds the devices through the list that is cleared next. A second call
// has nothing to stop.
void Server::stopBody() {
    halt();
    devices_.clear();
    streaming_.reset();
}

// The robot's stop, as the natives send it.
const std::string& Server::stopLine() {
    // Built once, from the same format that halt prints, as send compares whole lines: one
    // differing byte would count as a movement.
    static const std::string line = [] {
        char text[robot::kReplyBytes];
        std::snprintf(text, sizeof text, robot::command('D').request, 0, 0);
        return std::string(text);
    }();
    return line;
}

// Marks each entry with this handle, as a device opened twice may have given the same one.
void Server::standing(VnetHandle h, bool still) {
    for (Device& d : devices_) {
        if (d.handle == h) d.standing = still;
    }
}

// A device that the program's own last call left standing (a program's end
// stops its wheels and head) is not stopped again, so that a tethered run
// calls the board as a local one does.
void Server::halt() {
    const robot::Command& drive = robot::command('D');
    for (Device& d : devices_) {
        if (d.standing) continue;
        // Marked before the stop, so that the halt in stopBody does not repeat one made when the
        // requests fell idle, unless a later call cleared the mark.
        d.standing = true;
        if (d.name == kRobotDevice) {
            // A reply the program is owed comes first: it is kept for the
            // program's read, and the stop's own is taken here.
            if (owed_ && !kept_) kept_ = readLine(d.handle, tether::kMaxReadLength, 10);
            owed_ = false;
            // Written here and not through send, which would mark a reply as owed. When the write
            // fails, no reply is awaited.
            if (vnet_printf(d.handle, drive.request, 0, 0) >= 0) {
                // Its acknowledgement, so that no line is left owed.
                char line[robot::kReplyBytes];
                vnet_read_string(d.handle, line, sizeof line - 1, 10);
            }
        } else if (d.name.rfind(kMotorDevices, 0) == 0) {
            vmot_SetPoint(d.handle, kSpeedCode, 0);
        }
    }
}

}  // namespace jtuvra::serve
