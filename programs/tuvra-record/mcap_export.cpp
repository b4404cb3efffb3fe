/*
 * Turns a recording into a second MCAP file in one pass over the decoded states. Schemas, channels
 * and the recording's metadata go out first. Then a call yields its raw payload and the readings
 * it refreshed, and a frame with pixels yields an image and the spots found in it. ChunkedFile
 * gathers the messages in one buffer and wraps them into a chunk when the buffer is large enough;
 * a write error is kept there until close() returns it. The Topic ids tie schema, channel and
 * message together, so a message may only use an id that has a row in the channel table.
 */
#include "mcap_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "pantilt/head_axes.h"
#include "readings.h"
#include "record/format.h"
#include "record/mcap.h"
#include "record/mcap_index.h"
#include "record/mcap_writer.h"
#include "robot/management.h"
#include "spot/spot.h"

namespace jtuvra::recording {
namespace {

namespace mcap = record::mcap;
namespace format = record::format;
using nlohmann::json;

// The schemas of the decoded readings: every field a number, so that a plot
// takes it by its path (/robot/proximity.values[3]).
constexpr const char* kPairSchema =
    R"({"type":"object","properties":{"time_s":{"type":"number"},"left":{"type":"integer"},)"
    R"("right":{"type":"integer"}},"required":["time_s","left","right"]})";
// Sets no length for "values", so proximity, ambient and long range can share it although their
// arrays differ in size.
constexpr const char* kArraySchema =
    R"({"type":"object","properties":{"time_s":{"type":"number"},"values":{"type":"array",)"
    R"("items":{"type":"integer"}}},"required":["time_s","values"]})";
constexpr const char* kChargeSchema =
    R"({"type":"object","properties":{"time_s":{"type":"number"},"charge":{"type":"integer"}},)"
    R"("required":["time_s","charge"]})";
// Only time_s is required: the exporter leaves out a quantity that the state does not hold.
constexpr const char* kManagementSchema =
    R"({"type":"object","properties":{"time_s":{"type":"number"},)"
    R"("battery_mV":{"type":"number"},"consumption_mA":{"type":"number"},)"
    R"("temperature_C":{"type":"number"},"left_motor_mA":{"type":"number"},)"
    R"("right_motor_mA":{"type":"number"},"battery_temperature_C":{"type":"number"}},)"
    R"("required":["time_s"]})";
// Pan and tilt are optional for the same reason: a message may know one axis and not the other.
constexpr const char* kHeadAnglesSchema =
    R"({"type":"object","properties":{"time_s":{"type":"number"},)"
    R"("pan_degrees":{"type":"number"},"tilt_degrees":{"type":"number"}},"required":["time_s"]})";
// Foxglove's image and annotation messages in their JSON form (bytes as
// base64), with the fields their panels need made required.
constexpr const char* kTimeSchema =
    R"({"type":"object","properties":{"sec":{"type":"integer","minimum":0},)"
    R"("nsec":{"type":"integer","minimum":0,"maximum":999999999}},"required":["sec","nsec"]})";
constexpr const char* kColourSchema =
    R"({"type":"object","properties":{"r":{"type":"number"},"g":{"type":"number"},)"
    R"("b":{"type":"number"},"a":{"type":"number"}},"required":["r","g","b","a"]})";
constexpr const char* kPoint2Schema =
    R"({"type":"object","properties":{"x":{"type":"number"},"y":{"type":"number"}},)"
    R"("required":["x","y"]})";

// Splices the schema constants in as JSON text, so a stray comma or brace here gives a schema that
// viewers cannot parse. The first piece is made a std::string because two character pointers
// cannot be added.
std::string rawImageSchema() {
    return std::string(
               R"({"title":"foxglove.RawImage","type":"object","properties":{"timestamp":)") +
           kTimeSchema +
           R"(,"frame_id":{"type":"string"},"width":{"type":"integer","minimum":0},)"
           R"("height":{"type":"integer","minimum":0},"encoding":{"type":"string"},)"
           R"("step":{"type":"integer","minimum":0},"data":{"type":"string",)"
           R"("contentEncoding":"base64"}},"required":["timestamp","frame_id","width","height",)"
           R"("encoding","step","data"]})";
}

// Builds the schemas of one circle, one outline and one label, then nests each as the item type of
// an array. All three arrays are required, which is why the exporter writes "labels" even though
// it has none.
std::string annotationsSchema() {
    const std::string circle = std::string(R"({"type":"object","properties":{"timestamp":)") +
                               kTimeSchema + R"(,"position":)" + kPoint2Schema +
                               R"(,"diameter":{"type":"number"},"thickness":{"type":"number"},)"
                               R"("fill_color":)" +
                               kColourSchema + R"(,"outline_color":)" + kColourSchema + "}}";
    // "type" is the way the points are joined, 0 to 4; the exporter writes 2. Nothing in this
    // object is required, so fields such as "outline_colors" can stay away.
    const std::string points =
        std::string(R"({"type":"object","properties":{"timestamp":)") + kTimeSchema +
        R"(,"type":{"type":"integer","minimum":0,"maximum":4},"points":{"type":"array","items":)" +
        kPoint2Schema + R"(},"outline_color":)" + kColourSchema +
        R"(,"outline_colors":{"type":"array","items":)" + kColourSchema + R"(},"fill_color":)" +
        kColourSchema + R"(,"thickness":{"type":"number"}}})";
    const std::string label = std::string(R"({"type":"object","properties":{"timestamp":)") +
                              kTimeSchema + R"(,"position":)" + kPoint2Schema +
                              R"(,"text":{"type":"string"},"font_size":{"type":"number"},)"
                              R"("text_color":)" +
                              kColourSchema + R"(,"background_color":)" + kColourSchema + "}}";
    return R"({"title":"foxglove.ImageAnnotations","type":"object","properties":{"circles":)"
           R"({"type":"array","items":)" +
           circle + R"(},"points":{"type":"array","items":)" + points +
           R"(},"labels":{"type":"array","items":)" + label +
           R"(}},"required":["circles","points","labels"]})";
}

// The file's channels, one schema each (the same id).
enum Topic : uint16_t {
    // Starts at 1 because MCAP keeps schema id 0 for "no schema", and the same numbers serve as
    // schema ids.
    kToExchanges = 1,
    kToHeadCalls,
    kToCommanded,
    kToMeasured,
    kToPosition,
    kToProximity,
    kToAmbient,
    kToLongRange,
    kToCharge,
    kToManagement,
    kToMotorErrors,
    kToHeadAngles,
    kToImage,
    kToSpots,
    kToClock,
};
// The schema is held as a std::string because two of them are put together at run time.
struct ChannelRow {
    Topic id;
    const char* topic;
    const char* schemaName;
    std::string schema;
};
// Built at the first call and kept for the life of the program. A new Topic needs a row here too,
// or its messages would name a channel that the file does not declare.
const std::vector<ChannelRow>& channelRows() {
    static const std::vector<ChannelRow> rows = {
        {kToExchanges, format::kExchangeTopic, format::kExchangeSchemaName,
         format::kExchangeSchema},
        {kToHeadCalls, format::kHeadTopic, format::kHeadSchemaName, format::kHeadSchema},
        {kToCommanded, "/robot/wheels/commanded", "jtuvra.WheelSpeeds", kPairSchema},
        {kToMeasured, "/robot/wheels/measured", "jtuvra.WheelSpeeds", kPairSchema},
        {kToPosition, "/robot/wheels/position", "jtuvra.WheelCounts", kPairSchema},
        {kToProximity, "/robot/proximity", "jtuvra.SensorArray", kArraySchema},
        {kToAmbient, "/robot/ambient", "jtuvra.SensorArray", kArraySchema},
        {kToLongRange, "/robot/long_range", "jtuvra.SensorArray", kArraySchema},
        {kToCharge, "/robot/charge", "jtuvra.Charge", kChargeSchema},
        {kToManagement, "/robot/management", "jtuvra.Management", kManagementSchema},
        {kToMotorErrors, "/robot/motor_errors", "jtuvra.MotorErrors", kPairSchema},
        {kToHeadAngles, "/head/angles", "jtuvra.HeadAngles", kHeadAnglesSchema},
        {kToImage, "/camera/image", "foxglove.RawImage", rawImageSchema()},
        {kToSpots, "/camera/spots", "foxglove.ImageAnnotations", annotationsSchema()},
        {kToClock, format::kClockTopic, format::kClockSchemaName, format::kClockSchema},
    };
    return rows;
}

// Standard base64 with padding and no line breaks. The reserve is exact: 4 bytes give (4 + 2) / 3
// * 4 = 8 characters.
std::string base64(const char* data, size_t n) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form a 24-bit number, first byte highest, which is cut into four 6-bit
        // digits from the top. "Man" is 0x4D616E, digits 19, 22, 5 and 46, so "TWFu".
        const uint32_t v = uint32_t{p[i]} << 16 | uint32_t{p[i + 1]} << 8 | p[i + 2];
        for (int k = 18; k >= 0; k -= 6) out.push_back(kDigits[(v >> k) & 63]);
    }
    // One or two bytes are left over. One gives two digits and "==", two give three digits and
    // "=": "M" becomes "TQ==".
    if (i < n) {
        const uint32_t v = uint32_t{p[i]} << 16 | (i + 1 < n ? uint32_t{p[i + 1]} << 8 : 0);
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(i + 1 < n ? kDigits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// An MCAP file written in chunks of about a megabyte, indexed when it closes.
class ChunkedFile {
public:
    // Only fills the buffer; nothing reaches the descriptor before the first chunk or close(). The
    // descriptor stays the caller's to close, and must be open for reading too.
    explicit ChunkedFile(int fd) : fd_(fd) {
        out_.magic();
        out_.header("", "jtuvra " JTUVRA_VERSION " export");
    }
    // Goes straight to out_, outside any chunk. Call it before channel() for the same id, and both
    // before the first message on that channel.
    void schema(uint16_t id, const std::string& name, const std::string& text) {
        out_.schema(id, name, format::kCallSchemaEncoding, text);
    }
    void channel(uint16_t id, const std::string& topic) {
        out_.channel(id, id, topic, format::kCallEncoding);  // its schema has its id
    }
    void metadata(const std::string& name, const std::map<std::string, std::string>& values) {
        out_.metadata(name, values);
    }
    void message(uint16_t channel, uint64_t logTime, const std::string& data) {
        // Sequence numbers run per channel from 1, since the map starts a new channel at 0 and the
        // increment comes first. The one time given serves as both of the record's times.
        chunk_.message(channel, ++sequences_[channel], logTime, logTime,
                       [&] { chunk_.append(data.data(), data.size()); });
        start_ = std::min(start_, logTime);
        end_ = std::max(end_, logTime);
        ++messages_;
        // Checked after the append, so a message is never split and a chunk may pass the limit by
        // its last message: 1,000,000 bytes plus a 200,000-byte image go out as one chunk.
        if (chunk_.size() >= kChunkBytes) flushChunk();
    }
    uint64_t messages() const { return messages_; }
    // Writes what is left, then the index; the reason when it failed.
    std::string close() {
        // flushChunk() returns early when no message is waiting, and then the header, schemas and
        // metadata may still sit in out_. The second write() sends them; with nothing left it just
        // reports an earlier error.
        flushChunk();
        if (!write()) return error_;
        // offset_ is the count of bytes written so far, which is where the data ends and the index
        // begins.
        const mcap::Indexed indexed = mcap::appendIndex(fd_, offset_);
        return indexed.ok ? "" : indexed.why;
    }

private:
    static constexpr size_t kChunkBytes = 1 << 20;
    void flushChunk() {
        // Without this an empty chunk would be written with a start of UINT64_MAX and an end of 0.
        if (chunk_.size() == 0) return;
        const size_t chunk = out_.beginChunk(start_, end_);
        out_.append(chunk_.data(), chunk_.size());
        out_.endChunk(chunk);
        chunk_.clear();
        // Back to the opposite extremes, so that the next message sets both through min and max.
        // sequences_ is not reset: the numbering runs on across chunks.
        start_ = UINT64_MAX;
        end_ = 0;
        // The result can be ignored here because error_ keeps the failure for close().
        write();
    }
    // Loops because write() may take only part of the buffer. An interrupted call is repeated, and
    // a return of 0 counts as an error, as it would otherwise loop for ever. Once error_ is set
    // nothing more is written, but the buffer is still emptied, so later chunks do not pile up in
    // memory.
    bool write() {
        for (size_t done = 0; error_.empty() && done < out_.size();) {
            const ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) error_ = n < 0 ? std::strerror(errno) : "nothing was written";
            if (n > 0) done += static_cast<size_t>(n);
        }
        // Advances after an error as well; that does no harm, since close() uses the offset only
        // when there was none.
        offset_ += out_.size();
        out_.clear();
        return error_.empty();
    }

    int fd_;
    // chunk_ collects the message records of the chunk being filled; out_ holds the bytes that go
    // to the file next.
    mcap::RecordBuffer out_, chunk_;
    uint64_t offset_ = 0;
    uint64_t start_ = UINT64_MAX, end_ = 0, messages_ = 0;
    std::map<uint16_t, uint32_t> sequences_;
    std::string error_;
};

// Nanoseconds since 1970 from the recording's start ("2027-01-04T09:48:21.788Z").
std::optional<uint64_t> wallNanos(const std::string& iso) {
    tm parts{};
    int millis = 0;
    // All seven numbers must be there. The fraction is read as a plain integer, so it has to be
    // written with three digits: ".788" gives 788 ms.
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7 ||
        millis < 0 || millis > 999) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm() takes the fields as UTC; mktime() would shift them by the machine's time zone.
    const time_t seconds = timegm(&parts);
    // Covers dates before 1970 and timegm()'s own -1 for failure, either of which would become a
    // huge unsigned number below.
    if (seconds < 0) return std::nullopt;
    return static_cast<uint64_t>(seconds) * 1000000000 + static_cast<uint64_t>(millis) * 1000000;
}

// Splits nanoseconds as the time schema wants them: 1,500,000,000 gives sec 1 and nsec
// 500,000,000.
json timestamp(uint64_t nanos) {
    return {{"sec", nanos / 1000000000}, {"nsec", nanos % 1000000000}};
}

// Channels run from 0 to 1. Whatever is not red is drawn green, which fits the two colours the
// exporter searches for.
json colour(spot::Colour c) {
    return c == spot::Colour::kRed ? json{{"r", 1.0}, {"g", 0.1}, {"b", 0.1}, {"a", 1.0}}
                                   : json{{"r", 0.1}, {"g", 0.9}, {"b", 0.1}, {"a", 1.0}};
}

}  // namespace

Exported exportMcap(const Recording& r, const std::string& out) {
    Exported result;
    // Read too: the index is made from what the file holds.
    const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Returns without an unlink: with O_EXCL the path may belong to a file that was there before.
    if (fd < 0) {
        result.why = "cannot write " + out + ": " + std::strerror(errno);
        return result;
    }
    // The wall clock: the recorded start plus the monotonic time since.
    const auto startWall = wallNanos(r.meta(format::kLibraryMetadata, format::kStartKey));
    const format::TimeOrigin origin = timeOriginOf(r);
    // With a start of 1000 s on the wall and an origin of 50 s, a log time of 52 s becomes 1002 s.
    // A log time before the origin still comes out right, because the unsigned wrap of the
    // subtraction is undone by the addition. If the start or the origin is unknown, log times pass
    // through unchanged.
    const auto wall = [&](uint64_t logTime) {
        return startWall && origin.monotonicKnown ? *startWall + (logTime - origin.monotonicNanos)
                                                  : logTime;
    };

    ChunkedFile file(fd);
    // Every schema goes ahead of the channels, since a channel refers to its schema by id.
    for (const ChannelRow& row : channelRows()) file.schema(row.id, row.schemaName, row.schema);
    for (const ChannelRow& row : channelRows()) file.channel(row.id, row.topic);
    for (const auto& [name, values] : r.metadata()) file.metadata(name, values);

    Readings readings;
    readings.update(r);
    auto finder = std::make_unique<spot::SpotFinder>();
    std::vector<int32_t> packed(static_cast<size_t>(spot::kPixels));
    std::vector<spot::Blob> spots;
    // Gives compact JSON with the keys in alphabetical order: time 1.5 with 3 and 4 becomes
    // {"left":3,"right":4,"time_s":1.5}.
    const auto pair = [](double t, const std::array<int, 2>& v) {
        return json{{"time_s", t}, {"left", v[0]}, {"right", v[1]}}.dump();
    };
    const auto array = [](double t, const auto& v) {
        return json{{"time_s", t}, {"values", v}}.dump();
    };
    for (const State& s : readings.states()) {
        // A state holds the index of its message, so the readings must come from this same
        // recording.
        const Message& m = r.messages()[s.message];
        const uint64_t at = wall(m.logTime);
        // The payload is copied as it is; only the log time differs from the recording's.
        if (m.kind == Kind::kExchange || m.kind == Kind::kHead || m.kind == Kind::kClock) {
            file.message(m.kind == Kind::kExchange ? kToExchanges
                         : m.kind == Kind::kHead   ? kToHeadCalls
                                                   : kToClock,
                         at, std::string(m.data));
        }
        // "updated" is a set of bits, so one call can feed several channels. A state also carries
        // older values, which would look like new samples if they were written without this test.
        // Each bit promises that its optional is filled.
        if (s.updated & kCommanded) file.message(kToCommanded, at, pair(s.t, *s.commanded));
        if (s.updated & kMeasured) file.message(kToMeasured, at, pair(s.t, *s.measured));
        if (s.updated & kPosition) file.message(kToPosition, at, pair(s.t, *s.position));
        if (s.updated & kMotorErrors) file.message(kToMotorErrors, at, pair(s.t, *s.motorErrors));
        if (s.updated & kProximity) file.message(kToProximity, at, array(s.t, *s.proximity));
        if (s.updated & kAmbient) file.message(kToAmbient, at, array(s.t, *s.ambient));
        if (s.updated & kLongRange) file.message(kToLongRange, at, array(s.t, *s.longRange));
        if (s.updated & kCharge) {
            file.message(kToCharge, at, json{{"time_s", s.t}, {"charge", *s.charge}}.dump());
        }
        if (s.updated & kManagement) {
            // The order must match robot::kManagementScales and State::management, as one index
            // reads all three.
            static constexpr const char* kNames[6] = {"battery_mV",     "consumption_mA",
                                                      "temperature_C",  "left_motor_mA",
                                                      "right_motor_mA", "battery_temperature_C"};
            json j{{"time_s", s.t}};
            for (size_t c = 0; c < 6; ++c) {
                if (!s.management[c]) continue;
                // The conversion to double comes first, so the division keeps its fraction: a raw
                // 7 with multiplier 1 and divisor 2 gives 3.5.
                const robot::Scale& scale = robot::kManagementScales[c];
                j[kNames[c]] =
                    static_cast<double>(*s.management[c]) * scale.multiplier / scale.divisor;
            }
            file.message(kToManagement, at, j.dump());
        }
        if (s.updated & kHead) {
            json j{{"time_s", s.t}};
            // Each axis is linear in its counts, and count 0 stands for the axis's zero angle in
            // degrees.
            if (s.panCounts) {
                j["pan_degrees"] =
                    *s.panCounts / pantilt::kPanCountsPerDegree + pantilt::kPanZeroDegrees;
            }
            if (s.tiltCounts) {
                j["tilt_degrees"] =
                    *s.tiltCounts / pantilt::kTiltCountsPerDegree + pantilt::kTiltZeroDegrees;
            }
            file.message(kToHeadAngles, at, j.dump());
        }
        // What follows is for frames with pixels only. A frame recorded without them gives neither
        // an image nor spots and is not counted.
        if (!(s.updated & kFrame)) continue;
        const FrameHeader h = frameHeader(m);
        if (!h.valid || h.pixelBytes == 0) continue;
        const char* rgb = framePixels(m);
        // "step" is the length of a row in bytes, three per pixel without padding.
        file.message(kToImage, at,
                     json{{"timestamp", timestamp(at)},
                          {"frame_id", "camera"},
                          {"width", h.width},
                          {"height", h.height},
                          {"encoding", "rgb8"},
                          {"step", 3 * h.width},
                          {"data", base64(rgb, h.pixelBytes)}}
                         .dump());
        ++result.frames;
        // The spot finder works on the camera's own frame size only.
        json circles = json::array(), points = json::array();
        // A frame of another size still gets a spots message, with empty arrays, so each exported
        // image has annotations of the same time.
        if (h.width == spot::kWidth && h.height == spot::kHeight) {
            for (size_t i = 0; i < packed.size(); ++i) {
                const auto* p = reinterpret_cast<const unsigned char*>(rgb + 3 * i);
                // Red goes in the high byte: (255, 128, 0) becomes 0xFF8000. The bytes are read as
                // unsigned, or values from 128 up would spill ones into the higher channels.
                packed[i] = static_cast<int32_t>(p[0] << 16 | p[1] << 8 | p[2]);
            }
            for (const spot::Colour c : {spot::Colour::kRed, spot::Colour::kGreen}) {
                // The same vector serves both colours, so this relies on spots() replacing its
                // contents; red spots left in it would be drawn again as green.
                finder->spots(packed.data(), c, spots);
                for (const spot::Blob& b : spots) {
                    const spot::Point centre = b.centroid();
                    // The centroid counts in pixel indexes, while a pixel covers the range from
                    // its index to the next. Half a pixel more puts the mark in the middle: index
                    // 10 becomes 10.5.
                    circles.push_back({{"timestamp", timestamp(at)},
                                       {"position", {{"x", centre.x + 0.5}, {"y", centre.y + 0.5}}},
                                       {"diameter", 6.0},
                                       {"thickness", 2.0},
                                       {"fill_color", colour(c)},
                                       {"outline_color", colour(c)}});
                    // right and bottom are the last pixels inside the box, so the outline runs one
                    // further: a spot of the single column 10 goes from 10 to 11.
                    const double l = b.box.left, t = b.box.top, rt = b.box.right + 1.0,
                                 bt = b.box.bottom + 1.0;
                    // The corners go round the box from the top left. In another order the closed
                    // line would cross itself.
                    points.push_back({{"timestamp", timestamp(at)},
                                      {"type", 2},  // a closed line around the spot
                                      {"points",
                                       {{{"x", l}, {"y", t}},
                                        {{"x", rt}, {"y", t}},
                                        {{"x", rt}, {"y", bt}},
                                        {{"x", l}, {"y", bt}}}},
                                      {"outline_color", colour(c)},
                                      {"thickness", 2.0}});
                }
            }
        }
        file.message(
            kToSpots, at,
            json{{"circles", circles}, {"points", points}, {"labels", json::array()}}.dump());
    }
    result.messages = file.messages();
    // Must come before ::close(fd), since close() still writes and the index is made by reading
    // the file back.
    const std::string why = file.close();
    ::close(fd);
    if (!why.empty()) {
        // The file was created by the open above, so a partial one is removed and a new try can
        // use the same name.
        result.why = "cannot write " + out + ": " + why;
        ::unlink(out.c_str());
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace jtuvra::recording
