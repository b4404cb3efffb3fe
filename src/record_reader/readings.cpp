/*
 * Turns recorded messages into robot states, each begun as a copy of the state before it, with
 * what its message tells written over that. An update takes messages in order from where the last
 * one stopped: read() chooses by the message's kind, call() takes apart the JSON of an exchange,
 * head or clock call, and reckon() then moves the pose. Both work from the state before the
 * message, so last_ is replaced after them. read() changes no member, so one message can be read
 * again over a given state.
 */
#include "readings.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "robot/commands.h"
#include "robot/reply.h"

namespace jtuvra::recording {
namespace {

using nlohmann::json;
namespace format = record::format;

// Strips a whole run of CR and LF from the end: "D,10,10\r\n" becomes "D,10,10", and a string of
// nothing else comes back empty.
std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// The reply's fields when it is the command's whole value reply.
template <size_t N>
std::optional<std::array<int, N>> fields(const std::string& reply, char letter) {
    const robot::Command* command = robot::findCommand(letter);
    // N has to agree with the command table: fields<2> fits 'E', while an unknown letter or
    // another N gives nullopt before the reply is looked at.
    if (command == nullptr || command->fieldCount != static_cast<int>(N)) return std::nullopt;
    std::array<int, N> values{};
    if (robot::matchReply(reply.c_str(), robot::replyLetter(*command), static_cast<int>(N),
                          values.data()) != static_cast<int>(N)) {
        return std::nullopt;
    }
    return values;
}

// The request's arguments: the decimal fields after its letter.
std::vector<int> arguments(const std::string& sent) {
    std::vector<int> args;
    // atoi starts just past each comma and stops at the next: "D,10,-5" gives {10, -5}, "E" gives
    // none, and an empty field counts as 0.
    for (size_t comma = sent.find(','); comma != std::string::npos;
         comma = sent.find(',', comma + 1)) {
        args.push_back(std::atoi(sent.c_str() + comma + 1));
    }
    return args;
}

std::string joined(const json& values) {
    std::string out;
    if (!values.is_array()) return out;
    // dump() writes each value as JSON, so [3, 1] becomes "3 1" and a string keeps its quotes.
    for (const json& v : values) out += (out.empty() ? "" : " ") + v.dump();
    return out;
}

}  // namespace

void Readings::update(const Recording& r) {
    update(r, [this](const State& s) { states_.push_back(s); });
}

void Readings::update(const Recording& r, const std::function<void(const State&)>& take) {
    // size_ is both the count taken and the index of the next message, so a later call on a grown
    // recording goes on from there.
    for (; size_ < r.messages().size(); ++size_) {
        State s = read(r, size_, last_);
        // The counts passed come from the last H reply that matched, however many calls ago, since
        // each state carries the position on.
        reckon(s, (s.updated & kPosition) != 0 ? last_.position : std::nullopt);
        last_ = s;
        take(s);
    }
}

State Readings::read(const Recording& r, size_t index, const State& before) const {
    const Message& m = r.messages()[index];
    // Older readings stay in the state, but with updated cleared they do not pass for new ones.
    // The handler below needs the same start a second time.
    const auto fresh = [&] {
        State s = before;
        s.t = secondsOf(r, m);
        s.message = index;
        s.updated = 0;
        s.failed = false;
        return s;
    };
    State s = fresh();
    if (m.kind == Kind::kOther) {
        // Another writer's topic: kept in the timeline, read for nothing.
        const auto channel = r.channels().find(m.channel);
        s.call = channel != r.channels().end()
                     ? "a message on " + channel->second.topic
                     : "a message on channel " + std::to_string(m.channel) +
                           ", which the file does not define";
    } else if (m.kind == Kind::kFrame) {
        const FrameHeader h = frameHeader(m);
        s.call = !h.valid
                     ? "an unreadable frame"
                     : std::string(h.source == format::kStream ? "stream frame " : "grab ") +
                           (h.source == format::kStream ? std::to_string(h.sequence) + " " : "") +
                           std::to_string(h.width) + "x" + std::to_string(h.height) +
                           (h.pixelBytes == 0 ? ", pixels not kept" : "");
        // A frame without pixels leaves s.frame at the latest one that has them.
        if (h.valid && h.pixelBytes > 0) {
            s.frame = static_cast<long>(index);
            s.updated |= kFrame;
        }
    } else {
        // value() throws when a key holds another type, perhaps after call() has stored part of
        // the state; the handler drops that part by starting afresh.
        try {
            call(m, s);
        } catch (const json::exception&) {
            // A field of another kind than the recorder writes.
            s = fresh();
            s.call = "an unreadable call";
        }
    }
    return s;
}

// What one exchange or head call tells, into s.
void Readings::call(const Message& m, State& s) const {
    const json c = callOf(m);
    if (!c.is_object()) {
        s.call = "an unreadable call";
    } else if (m.kind == Kind::kExchange) {
        const std::string command = c.value(format::kCommand, "");
        const int status = c.value(format::kStatus, 0);
        const std::string sent = withoutLineEnd(bytesOf(c.value(format::kSent, "")));
        // A reply that is absent or not a string becomes empty here instead of throwing, so the
        // call still gets its line.
        const std::string reply =
            c.contains(format::kReply) && c[format::kReply].is_string()
                ? withoutLineEnd(bytesOf(c[format::kReply].get<std::string>()))
                : "";
        // An open fails also when its ok field is missing, whatever the status.
        s.failed = status < 0 || (command == format::kOpen && !c.value(format::kOk, false));
        if (command == format::kOpen) {
            s.call = "open " + c.value(format::kDevice, "") + (s.failed ? ": failed" : "");
        } else if (command == format::kVersion) {
            s.call = "version " + joined(c.value(format::kValues, json::array()));
        } else {
            s.call =
                sent + (s.failed ? " failed (" + std::to_string(status) + ")" : " -> " + reply);
        }
        // A longer command name gives '\0', which matches none of the letters below.
        const char letter = command.size() == 1 ? command[0] : '\0';
        const std::vector<int> args = arguments(sent);
        // A reply that does not match keeps what was read before.
        const auto take = [&s](auto& into, const auto& read, Quantity q) {
            if (!read) return;
            into = read;
            s.updated |= q;
        };
        if (s.failed) {
            // A failed exchange reads nothing.
        } else if (letter == 'D' && args.size() == 2) {
            // The speeds come from the request, as the reply to D carries no fields.
            s.commanded = std::array<int, 2>{args[0], args[1]};
            s.updated |= kCommanded;
        } else if (letter == 'E') {
            take(s.measured, fields<2>(reply, 'E'), kMeasured);
        } else if (letter == 'H') {
            take(s.position, fields<2>(reply, 'H'), kPosition);
        } else if (letter == 'N') {
            take(s.proximity, fields<16>(reply, 'N'), kProximity);
        } else if (letter == 'O') {
            take(s.ambient, fields<16>(reply, 'O'), kAmbient);
        } else if (letter == 'V') {
            take(s.longRange, fields<4>(reply, 'V'), kLongRange);
        } else if (letter == 'S') {
            if (const auto charge = fields<1>(reply, 'S')) {
                s.charge = (*charge)[0];
                s.updated |= kCharge;
            }
        } else if (letter == 'M' && args.size() == 1 && args[0] >= 0 && args[0] < 6) {
            if (const auto value = fields<1>(reply, 'M')) {
                // The check on args[0] above keeps the index within the six slots.
                s.management[static_cast<size_t>(args[0])] = (*value)[0];
                s.updated |= kManagement;
            }
        } else if (letter == 'K') {
            if (const auto k = fields<6>(reply, 'K')) {
                // Of six fields 0 0 3 0 0 7, this keeps {3, 7}.
                s.motorErrors = std::array<int, 2>{(*k)[2], (*k)[5]};
                s.updated |= kMotorErrors;
            }
        }
        // The rest (C, L, I, Y, Q) set or read what the views do not show.
    } else if (m.kind == Kind::kClock) {
        const std::string nanos = std::to_string(c.value(format::kNanos, 0LL));
        s.call = c.value(format::kClock, "") == format::kSleep
                     ? "Clock.sleep(" + std::to_string(c.value(format::kMillis, 0LL)) +
                           ") woke at " + nanos
                     : "Clock.nanoTime() = " + nanos;
    } else if (m.kind == Kind::kHead) {
        const std::string controller = c.value(format::kController, c.value(format::kDevice, ""));
        const std::string function = c.value(format::kFunction, "");
        const json args = c.value(format::kArgs, json::array());
        const int result = c.value(format::kResult, 0);
        s.call = controller + " " + function + (args.empty() ? "" : " " + joined(args)) +
                 (function == format::kOpen ? (c.value(format::kOk, false) ? "" : ": failed")
                                            : " = " + std::to_string(result));
        std::optional<int> counts;
        if (function == "vmot_SetPoint" && args.size() == 2 && args[0] == 1 &&
            args[1].is_number_integer()) {
            // A set point is taken from the request's second argument, a measure from the call's
            // result; both need code 1 as the first argument.
            counts = args[1].get<int>();
        } else if (function == "vmot_GetMeasure" && args.size() == 1 && args[0] == 1) {
            counts = result;
        }
        if (counts && (controller == format::kPan || controller == format::kTilt)) {
            (controller == format::kPan ? s.panCounts : s.tiltCounts) = counts;
            s.updated |= kHead;
        }
    }
}

// Moves the pose by what the wheels travelled: from the counts before
// (counts, when this call read new ones), or, while no counts were read, at
// the speeds that held since the call before.
void Readings::reckon(State& s, const std::optional<std::array<int, 2>>& counts) {
    if (!wheels_) return;
    double left = 0, right = 0;
    // Once counts have been read, the pose moves on new counts alone; a call without them leaves
    // both distances at 0.
    if ((s.updated & kPosition) != 0) {
        countsRead_ = true;
        // One set of counts gives no distance, so a pose already reckoned from speeds stays as it
        // is.
        if (!counts) return;  // the first: where the path starts
        // In doubles: counts of a corrupt recording may lie far apart.
        left = (static_cast<double>((*s.position)[0]) - (*counts)[0]) / wheels_->countsPerMetre;
        right = (static_cast<double>((*s.position)[1]) - (*counts)[1]) / wheels_->countsPerMetre;
    } else if (!countsRead_ && size_ > 0) {
        // Uses last_, not s: the speeds that held during the interval, not those this call
        // brought. A measured speed, once read, is preferred to later commanded ones.
        const auto& speeds = last_.measured ? last_.measured : last_.commanded;
        const double seconds = s.t - last_.t;
        if (!speeds || seconds <= 0) return;
        left = (*speeds)[0] * wheels_->metresPerSecondPerUnit * seconds;
        right = (*speeds)[1] * wheels_->metresPerSecondPerUnit * seconds;
    }
    if (left == 0 && right == 0) return;
    // Takes the step along the heading halfway through the turn. With left 0.1, right 0.2 and a
    // wheel base of 0.5, the turn is 0.2 rad and the pose moves 0.15 m at heading + 0.1.
    const double turn = (right - left) / wheels_->wheelBase;
    const double mid = s.heading + turn / 2;
    s.x += (left + right) / 2 * std::cos(mid);
    s.y += (left + right) / 2 * std::sin(mid);
    s.heading += turn;
    s.updated |= kPath;
}

}  // namespace jtuvra::recording
