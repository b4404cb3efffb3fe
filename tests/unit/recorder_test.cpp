// The recorder's records read back by the recordings' reader: every byte of
// a line and a reply, whatever the byte; each request as the board library
// formats it; head calls; a frame's header and pixels.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reader.h"
#include "record/mcap.h"
#include "record/record.h"

namespace {

using namespace jtuvra;
namespace mcap = record::mcap;
using nlohmann::json;

struct Exchange {
    const char* format;
    int argumentCount;
    int arg0, arg1;
    std::string reply;
    int status;
};

// Every byte but NUL, which ends a reply.
std::string everyByte() {
    std::string s;
    for (int c = 1; c < 256; ++c) s.push_back(static_cast<char>(c));
    return s;
}

// The line as the board library's printf-like call sends it.
std::string sentBy(const Exchange& e) {
    char line[64];
    switch (e.argumentCount) {
        case 0: std::snprintf(line, sizeof line, "%s", e.format); break;
        case 1: std::snprintf(line, sizeof line, e.format, e.arg0); break;
        default: std::snprintf(line, sizeof line, e.format, e.arg0, e.arg1); break;
    }
    return line;
}

json callOf(const recording::Message& m) { return json::parse(m.data.begin(), m.data.end()); }

TEST(Recorder, WritesEachCallAsItsReaderReadsIt) {
    const std::string file = testing::TempDir() + "recorder.mcap";
    ASSERT_TRUE(record::start(file.c_str(), 1));
    const std::string longFormat = std::string(70, 'x') + ",%d\r\n";
    const std::vector<Exchange> exchanges = {
        {"D,%d,%d\r\n", 2, 10, -10, "d\r\n", 3},
        {"D,%d,%d\r\n", 2, INT_MIN, INT_MAX, "d\r\n", 3},
        {"B\r\n", 0, 0, 0, "b,5,2,1,0\r\n", 11},
        {"M,%d\r\n", 1, 7, 0, everyByte(), 255},
        {"N,%d\r\n", 1, 1, 0, "", -2},  // failed: no reply
        {"Q,%d%%,%d\r\n", 2, 50, 3, "q\r\n", 3},
        {longFormat.c_str(), 1, 123456789, 0, "x\r\n", 3},  // a line cut as printf cuts it
    };
    for (const Exchange& e : exchanges) {
        record::exchange(e.format, e.argumentCount, e.arg0, e.arg1, e.reply.c_str(), e.status);
    }
    record::head(nullptr, "vmot_SetPoint", {1, -61}, 0);
    record::head(nullptr, "vmot_GetStatus", {}, -4, {INT_MIN, 77});
    record::clockNow(INT64_MAX);
    record::clockWoke(30, 1250000000);
    std::vector<int32_t> pixels(size_t{352} * 288);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<int32_t>(i * 2654435761u & 0xffffff);
    }
    record::frame(record::Source::kStream, pixels.data(), 9, 123456789012);
    record::finish();

    const recording::Recording r(file);
    EXPECT_TRUE(r.complete());
    ASSERT_TRUE(r.problems().empty()) << r.problems().front().what;
    ASSERT_EQ(r.messages().size(), exchanges.size() + 5);
    // No world in deterministic time: every time is the monotonic clock's.
    EXPECT_EQ(r.meta(mcap::kClockMetadata, mcap::kPublishTimeKey), mcap::kMonotonicTime);
    for (const recording::Message& m : r.messages()) EXPECT_EQ(m.publishTime, m.logTime);
    uint64_t call = 0;
    for (size_t i = 0; i < exchanges.size(); ++i) {
        const Exchange& e = exchanges[i];
        SCOPED_TRACE(sentBy(e));
        const recording::Message& m = r.messages()[i];
        EXPECT_EQ(m.channel, mcap::kExchangeChannel);
        const json c = callOf(m);
        EXPECT_EQ(c["call"], ++call);
        EXPECT_EQ(c["command"], std::string(1, e.format[0]));
        EXPECT_EQ(recording::bytesOf(c["sent"]), sentBy(e));
        if (e.status >= 0) {
            EXPECT_EQ(recording::bytesOf(c["reply"]), e.reply);
        } else {
            EXPECT_TRUE(c["reply"].is_null()) << m.data;
        }
        EXPECT_EQ(c["status"], e.status);
    }
    const json setPoint = callOf(r.messages()[exchanges.size()]);
    EXPECT_EQ(setPoint["function"], "vmot_SetPoint");
    EXPECT_EQ(setPoint["args"], json({1, -61}));
    EXPECT_EQ(setPoint["result"], 0);
    EXPECT_FALSE(setPoint.contains("written"));
    const json status = callOf(r.messages()[exchanges.size() + 1]);
    EXPECT_EQ(status["args"], json::array());
    EXPECT_EQ(status["result"], -4);
    EXPECT_EQ(status["written"], json({INT_MIN, 77}));
    EXPECT_EQ(status["call"], call + 2);
    const json now = callOf(r.messages()[exchanges.size() + 2]);
    EXPECT_EQ(r.messages()[exchanges.size() + 2].channel, mcap::kClockChannel);
    EXPECT_EQ(now, json({{"thread", status["thread"]},
                         {"call", call + 3},
                         {"clock", "now"},
                         {"nanos", INT64_MAX}}));
    const json woke = callOf(r.messages()[exchanges.size() + 3]);
    EXPECT_EQ(woke, json({{"thread", status["thread"]},
                          {"call", call + 4},
                          {"clock", "sleep"},
                          {"millis", 30},
                          {"nanos", 1250000000}}));

    const recording::Message& frame = r.messages().back();
    EXPECT_EQ(frame.channel, mcap::kFrameChannel);
    ASSERT_EQ(frame.data.size(), mcap::kFrameHeaderBytes + pixels.size() * 3);
    const auto* h = reinterpret_cast<const unsigned char*>(frame.data.data());
    const auto le = [h](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | h[at + i];
        return v;
    };
    EXPECT_EQ(le(0, 8), call + 5);
    EXPECT_EQ(le(12, 2), 352u);
    EXPECT_EQ(le(14, 2), 288u);
    EXPECT_EQ(le(16, 8), 9u);
    EXPECT_EQ(le(24, 8), 123456789012u);
    EXPECT_EQ(h[32], mcap::kStream);
    EXPECT_EQ(le(36, 4), pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint64_t rgb = le(mcap::kFrameHeaderBytes + 3 * i, 3);
        // Little-endian read of red, green, blue gives 0xBBGGRR.
        const auto p = static_cast<uint32_t>(pixels[i]);
        ASSERT_EQ(rgb, (p & 0xff) << 16 | (p & 0xff00) | p >> 16) << "pixel " << i;
    }
}

}  // namespace
