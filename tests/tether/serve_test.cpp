// jtuvra-serve driven through its standard input and output, with the
// simulated board standing in for the robot's: each call forwarded as asked,
// hostile frames refused or ending the session, and the body stopped however
// the session ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link.h"
#include "scoped_variable.h"
#include "text_file.h"

namespace {

using jtuvra::tether::Message;
using jtuvra::tether::request;
using jtuvra::tether::Refusal;
using jtuvra::tether::Type;
using std::chrono::milliseconds;
using vurobot_tether::Link;

// Far beyond any need on a loaded machine.
constexpr milliseconds kPatience(60000);

// A frame as it stands: header fields and payload of our choosing.
std::string rawFrame(uint32_t length, uint16_t type, uint16_t flags, uint32_t id,
                     const std::string& payload) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(length >> (8 * i)));
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(type >> (8 * i)));
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(flags >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(id >> (8 * i)));
    return out + payload;
}

// The payload of these integers and bytes.
std::string payloadOf(const std::vector<int64_t>& integers, const std::string& bytes = {}) {
    Message m;
    m.integers = integers;
    m.bytes = bytes;
    return jtuvra::tether::encode(m).substr(jtuvra::tether::kHeaderBytes);
}

std::string frameOf(Type type, const std::vector<int64_t>& integers, const std::string& bytes = {},
                    uint32_t id = 77) {
    const std::string payload = payloadOf(integers, bytes);
    return rawFrame(static_cast<uint32_t>(payload.size()), static_cast<uint16_t>(type), 0, id,
                    payload);
}

// The server's command: this build's jtuvra-serve, or TUVRA_TEST_SERVE's
// words (the board's under its emulator), then args.
std::vector<std::string> serverCommand(std::vector<std::string> args = {}) {
    std::vector<std::string> argv;
    const char* custom = std::getenv("TUVRA_TEST_SERVE");
    std::istringstream words(custom != nullptr ? custom : "");
    for (std::string w; words >> w;) argv.push_back(w);
    if (argv.empty()) argv.push_back(JTUVRA_SERVE);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

class Serve : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = testing::TempDir() + "serve-board.log";
        std::remove(log_.c_str());
        env_.set("VUROBOT_SIM_LOG", log_);
        env_.unset("TUVRA_WORLD");
        env_.set("TUVRA_DIAGNOSTICS", "off");
        server_ = std::make_unique<Link>(serverCommand());
    }

    Message call(Type type, std::vector<int64_t> integers, std::string bytes = {}) {
        std::optional<Message> reply =
            server_->call(request(type, std::move(integers), bytes), kPatience);
        EXPECT_TRUE(reply) << server_->why();
        return reply.value_or(Message{});
    }
    int64_t result(Type type, std::vector<int64_t> integers, std::string bytes = {}) {
        const Message m = call(type, std::move(integers), std::move(bytes));
        EXPECT_EQ(m.type, static_cast<uint16_t>(Type::kReply)) << m.bytes;
        return m.integers.empty() ? -999 : m.integers[0];
    }
    // Opens the robot and the head's controllers: handles 1, 2 and 3.
    void openBody() {
        ASSERT_EQ(result(Type::kHello, {jtuvra::tether::kVersion}), jtuvra::tether::kVersion);
        ASSERT_EQ(result(Type::kInit, {0, 0}), 0);
        ASSERT_EQ(result(Type::kOpen, {-1, 0, 0}, "Tuvra:Robot"), 1);
        ASSERT_EQ(result(Type::kOpen, {-1, 0, 0}, "VuroMotorLE:PriMotor1"), 2);
        ASSERT_EQ(result(Type::kOpen, {-1, 0, 0}, "VuroMotorLE:PriMotor2"), 3);
    }
    // The board's log, a line for each call (a line sent keeps its own
    // line feed: the empty lines go).
    std::vector<std::string> boardCalls() const {
        std::vector<std::string> calls;
        for (const std::string& line : readLines(log_)) {
            if (!line.empty()) calls.push_back(line);
        }
        return calls;
    }
    // The body is left stopped: the last line the wheels were sent is the
    // stop, and each of the head's motors was last set to speed 0 (by the
    // server, or the program's own last call) with no search of its limits
    // after it.
    void expectStopped() const {
        std::string wheels, pan, tilt;
        for (const std::string& c : boardCalls()) {
            if (c.rfind("vnet_printf Tuvra:Robot ", 0) == 0) wheels = c;
            for (auto [motor, last] : {std::pair{"PriMotor1", &pan}, std::pair{"PriMotor2", &tilt}}) {
                if (c.find(motor) == std::string::npos) continue;
                if (c.rfind("vmot_SetPoint", 0) == 0 || c.rfind("vmot_SearchLimits", 0) == 0) {
                    *last = c;
                }
            }
        }
        EXPECT_EQ(wheels, "vnet_printf Tuvra:Robot D,0,0\r");
        for (const std::string* last : {&pan, &tilt}) {
            if (!last->empty()) EXPECT_EQ(last->substr(last->size() - 4), " 3 0") << *last;
        }
    }

    ScopedEnvironment env_;
    std::string log_;
    std::unique_ptr<Link> server_;
};

TEST_F(Serve, ForwardsEachCallToTheBoardAndItsAnswerBack) {
    openBody();
    EXPECT_EQ(result(Type::kPrintf, {1}, "D,10,-10\r\n"), 10);
    Message line = call(Type::kReadString, {1, 31, 10});
    ASSERT_EQ(line.integers.size(), 1u);
    EXPECT_EQ(line.bytes, "d\r\n");
    EXPECT_EQ(line.integers[0], 3);
    const Message version = call(Type::kOsVersion, {1});
    EXPECT_EQ(version.integers.size(), 5u);
    EXPECT_EQ(result(Type::kSetPoint, {2, 1, 120}), 0);
    const Message limits = call(Type::kSearchLimits, {2, 5, 3, 100000});
    ASSERT_EQ(limits.integers.size(), 3u);
    EXPECT_NE(limits.integers[1], limits.integers[2]);
    const Message status = call(Type::kGetStatus, {3});
    EXPECT_EQ(status.integers.size(), 3u);
    // A device the board does not know opens as null: handle 0.
    EXPECT_EQ(result(Type::kOpen, {-1, 0, 0}, "Nothing:Here"), 0);
    const std::vector<std::string> calls = boardCalls();
    const auto has = [&](const std::string& text) {
        for (const std::string& c : calls) {
            if (c == text) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("vb_init null 0 0"));
    EXPECT_TRUE(has("vnet_printf Tuvra:Robot D,10,-10\r"));
    EXPECT_TRUE(has("vmot_SetPoint VuroMotorLE:PriMotor1 1 120"));
    EXPECT_TRUE(has("vmot_SearchLimits VuroMotorLE:PriMotor1 5 3 100000"));
    // Without a world the board has no clock, and says so.
    const Message clock = call(Type::kClockMicros, {});
    EXPECT_EQ(clock.type, static_cast<uint16_t>(Type::kReply));
    EXPECT_EQ(clock.integers.at(0), -1);
    EXPECT_EQ(server_->finish(kPatience), 0);
    expectStopped();
}

// A hostile frame: what the server must answer, or that it ends.
struct Hostile {
    const char* name;
    std::string bytes;
    std::optional<Refusal> refusal;  // null: the session ends with no answer
    bool ends;                       // the session ends after the answer
};

std::vector<Hostile> hostileFrames() {
    const std::string hello = frameOf(Type::kHello, {jtuvra::tether::kVersion});
    const std::string printf = frameOf(Type::kPrintf, {1}, "D,5,5\r\n");
    return {
        {"a header cut short", hello.substr(0, 5), std::nullopt, true},
        {"a payload cut short", hello.substr(0, hello.size() - 3), std::nullopt, true},
        {"a length beyond any request", rawFrame(0xffffffffu, 2, 0, 77, ""), Refusal::kTooLong,
         true},
        {"a length just beyond", rawFrame(jtuvra::tether::kMaxRequestPayload + 1, 2, 0, 77, ""),
         Refusal::kTooLong, true},
        {"an unknown type", rawFrame(12, 0x7777, 0, 77, payloadOf({1})), Refusal::kUnknownCall,
         false},
        {"a reply sent to the server", frameOf(Type::kReply, {0}), Refusal::kUnknownCall, false},
        {"type 0", rawFrame(4, 0, 0, 77, payloadOf({})), Refusal::kUnknownCall, false},
        {"flags set", rawFrame(12, 1, 1, 77, payloadOf({1})), Refusal::kMalformed, false},
        {"an empty payload", rawFrame(0, 2, 0, 77, ""), Refusal::kMalformed, false},
        {"a count beyond its integers", rawFrame(4, 2, 0, 77, payloadOf({}).replace(0, 1, "\x02")),
         Refusal::kMalformed, false},
        {"a huge count", rawFrame(4, 2, 0, 77, std::string("\xff\xff\xff\xff", 4)),
         Refusal::kMalformed, false},
        {"too few integers", frameOf(Type::kInit, {0}), Refusal::kMalformed, false},
        {"too many integers", frameOf(Type::kSetMode, {1, 2, 3}), Refusal::kMalformed, false},
        {"bytes where none belong", frameOf(Type::kInit, {0, 0}, "x"), Refusal::kMalformed, false},
        {"a line too long", frameOf(Type::kPrintf, {1}, std::string(2000, 'D')),
         Refusal::kMalformed, false},
        {"a huge payload of garbage",
         rawFrame(4000, 4, 0, 77, payloadOf({1}, std::string(3988, 'x'))), Refusal::kMalformed,
         false},
        {"handle 0", frameOf(Type::kPrintf, {0}, "D,5,5\r\n"), Refusal::kBadHandle, false},
        {"a handle never opened", frameOf(Type::kSetPoint, {9, 3, 100}), Refusal::kBadHandle,
         false},
        {"a negative handle", frameOf(Type::kGetStatus, {-1}), Refusal::kBadHandle, false},
        {"a handle beyond an int", frameOf(Type::kGetMeasure, {int64_t{1} << 40, 1}),
         Refusal::kBadArgument, false},
        {"an argument beyond an int", frameOf(Type::kInit, {int64_t{1} << 33, 0}),
         Refusal::kBadArgument, false},
        {"a read longer than a line", frameOf(Type::kReadString, {1, 1 << 20, 10}),
         Refusal::kBadArgument, false},
        {"a negative read", frameOf(Type::kReadString, {1, -5, 10}), Refusal::kBadArgument, false},
        {"a zero byte in a name", frameOf(Type::kOpen, {-1, 0, 0}, std::string("Tuvra\0X", 7)),
         Refusal::kBadArgument, false},
        {"another version", frameOf(Type::kHello, {99}), Refusal::kVersion, false},
        {"a zero byte in a line", frameOf(Type::kPrintf, {1}, std::string("D,5\0,5", 6)),
         Refusal::kBadArgument, false},
    };
}

class HostileFrame : public Serve, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileFrame, IsRefusedOrEndsTheSessionAndTheBodyStops) {
    const Hostile& h = GetParam();
    openBody();
    // The robot was told to drive: the end must stop it.
    ASSERT_EQ(result(Type::kPrintf, {1}, "D,40,-40\r\n"), 10);
    call(Type::kReadString, {1, 31, 10});
    ASSERT_TRUE(server_->sendRaw(h.bytes, kPatience));
    if (h.refusal) {
        const std::optional<Message> answer = server_->receive(kPatience);
        ASSERT_TRUE(answer) << server_->why();
        EXPECT_EQ(answer->type, static_cast<uint16_t>(Type::kError));
        ASSERT_EQ(answer->integers.size(), 1u);
        EXPECT_EQ(answer->integers[0], static_cast<int64_t>(*h.refusal)) << answer->bytes;
        EXPECT_FALSE(answer->bytes.empty());
    }
    if (h.ends && h.refusal) {
        // Nothing more comes: the server has ended.
        EXPECT_FALSE(server_->receive(kPatience));
    } else if (!h.ends) {
        // It goes on serving.
        EXPECT_EQ(result(Type::kHello, {jtuvra::tether::kVersion}), jtuvra::tether::kVersion);
    }
    const std::optional<int> status = server_->finish(kPatience);
    ASSERT_TRUE(status);
    // An exit, never a signal's death.
    EXPECT_LE(*status, 1);
    expectStopped();
}

INSTANTIATE_TEST_SUITE_P(Frames, HostileFrame, ::testing::ValuesIn(hostileFrames()),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// Seeded garbage after an opened body: whatever it makes of it, the server
// answers or ends, exits, and stops the body.
TEST_F(Serve, GarbageNeverCrashesIt) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        server_ = std::make_unique<Link>(serverCommand());
        std::remove(log_.c_str());
        openBody();
        // Frames of small random lengths, types, flags and counts, so that
        // most of it is read as requests; then bytes of any value.
        std::mt19937 random(seed);
        std::string bytes;
        for (int i = 0; i < 200; ++i) {
            std::string payload(random() % 120, '\0');
            for (char& c : payload) c = static_cast<char>(random());
            if (payload.size() >= 4)
                payload.replace(0, 4, std::string{char(random() % 10), 0, 0, 0});
            bytes += rawFrame(static_cast<uint32_t>(payload.size()),
                              static_cast<uint16_t>(random() % 32),
                              static_cast<uint16_t>(random() % 8 == 0), random(), payload);
        }
        for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(random()));
        server_->sendRaw(bytes, kPatience);
        while (server_->receive(milliseconds(2000))) {
        }
        const std::optional<int> status = server_->finish(kPatience);
        ASSERT_TRUE(status);
        EXPECT_LE(*status, 1);
        expectStopped();
    }
}

// --idle-stop: a program that sends nothing for that long (held at a
// breakpoint) finds the body stopped, and the session goes on.
TEST_F(Serve, AnIdleSessionStopsTheBodyAndGoesOn) {
    server_ = std::make_unique<Link>(serverCommand({"--idle-stop", "1"}));
    openBody();
    ASSERT_EQ(result(Type::kPrintf, {1}, "D,40,-40\r\n"), 10);
    call(Type::kReadString, {1, 31, 10});
    // A command whose reply is still owed when the stop comes: the program
    // reads its own reply after it, not the stop's.
    ASSERT_EQ(result(Type::kPrintf, {1}, "N\r\n"), 3);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (boardCalls().back() != "vmot_SetPoint VuroMotorLE:PriMotor2 3 0" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    expectStopped();
    const Message owed = call(Type::kReadString, {1, 255, 10});
    EXPECT_EQ(owed.bytes.substr(0, 2), "n,") << owed.bytes;
    const size_t stopped = boardCalls().size();
    EXPECT_EQ(result(Type::kPrintf, {1}, "D,20,20\r\n"), 9);
    ASSERT_GT(boardCalls().size(), stopped);
    EXPECT_EQ(boardCalls()[stopped], "vnet_printf Tuvra:Robot D,20,20\r");
    EXPECT_EQ(server_->finish(kPatience), 0);
    expectStopped();
}

// A program that stopped the body itself, as its end does, gets no second
// stop: a tethered run calls the board as a local one would.
TEST_F(Serve, ABodyLeftStandingIsNotStoppedAgain) {
    openBody();
    ASSERT_EQ(result(Type::kPrintf, {1}, "D,40,-40\r\n"), 10);
    call(Type::kReadString, {1, 31, 10});
    ASSERT_EQ(result(Type::kSetPoint, {2, 3, 50}), 0);
    ASSERT_EQ(result(Type::kPrintf, {1}, "D,0,0\r\n"), 7);
    call(Type::kReadString, {1, 31, 10});
    ASSERT_EQ(result(Type::kSetPoint, {2, 3, 0}), 0);
    ASSERT_EQ(result(Type::kSetPoint, {3, 3, 0}), 0);
    const size_t before = boardCalls().size();
    EXPECT_EQ(server_->finish(kPatience), 0);
    EXPECT_EQ(boardCalls().size(), before);
    expectStopped();
}

TEST_F(Serve, AnEndingSignalStopsTheBody) {
    openBody();
    ASSERT_EQ(result(Type::kPrintf, {1}, "D,40,-40\r\n"), 10);
    call(Type::kReadString, {1, 31, 10});
    ASSERT_EQ(result(Type::kSetPoint, {2, 3, 50}), 0);
    ASSERT_EQ(kill(server_->pid(), SIGTERM), 0);
    EXPECT_FALSE(server_->receive(kPatience));
    EXPECT_EQ(server_->finish(kPatience), 0);
    expectStopped();
}

}  // namespace
