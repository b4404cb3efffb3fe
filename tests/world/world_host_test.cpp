// The host of a world of several robots (tuvra-world) under hostile input
// on its socket: frames no board would send get a reason and the connection
// closes; the host serves on and never crashes. No JVM: the robots here are
// the test's own connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "processes.h"
#include "text_file.h"
#include "world/world_wire.h"

namespace {

using nlohmann::json;
namespace wire = vuworld::wire;

// The process id in the name keeps test processes running at the same time from sharing a socket,
// a log or a world file.
std::string scratch(const std::string& name) {
    return testing::TempDir() + "host-" + std::to_string(::getpid()) + "-" + name;
}

// The host alone, its robots to join from outside, and connections that say
// what no board would.
class HostileInput : public testing::Test {
protected:
    // Writes a world of two robots, "one" and "two", starts the host on it as a child process and
    // returns once the host's log says that it serves. Without that wait the first connect could
    // come before the socket is there.
    void SetUp() override {
        socket_ = scratch("hostile.sock");
        const std::string file = scratch("hostile.json");
        json world = json::parse(readFile(LEADER_FOLLOWER));
        world["robots"] = json::array({{{"name", "one"}, {"start", {{"x", 0}, {"y", 0}}}},
                                       {{"name", "two"}, {"start", {{"x", -0.8}, {"y", 0}}}}});
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the host is started to read it.
        std::ofstream(file) << world.dump();
        log_ = scratch("hostile.log");
        host_ = ::fork();
        // The child turns its stderr into the log and becomes the host. If execl fails, _exit
        // leaves at once, so the copied test process runs no exit handlers and no further tests.
        if (host_ == 0) {
            const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            ::execl(TUVRA_WORLD_PROGRAM, TUVRA_WORLD_PROGRAM, "--world", file.c_str(), "--socket",
                    socket_.c_str(), "--clock", "deterministic", nullptr);
            ::_exit(127);
        }
        // At most 500 looks 20 ms apart, so about ten seconds for the host to start.
        for (int i = 0; i < 500 && readFile(log_).find("serving") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A failure here skips the test body, but gtest still calls TearDown, which ends the host.
        ASSERT_NE(readFile(log_).find("serving"), std::string::npos) << readFile(log_);
    }
    void TearDown() override {
        ::kill(host_, SIGTERM);
        int status = 0;
        EXPECT_TRUE(waitForEnd(host_, std::chrono::seconds(30), &status)) << readFile(log_);
        if (!WIFEXITED(status)) ::kill(host_, SIGKILL);
    }

    // The caller owns the descriptor and closes it. A failed connect marks the test as failed but
    // still returns the descriptor.
    int connectToHost() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // sun_path is a short fixed array. Copying at most one byte less than its size into a
        // zeroed struct keeps the terminator.
        std::strncpy(a.sun_path, socket_.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
    // Sends the bytes as they are, so that a test can send half a frame or a head that lies about
    // its length.
    static void sendBytes(int fd, const std::string& bytes) {
        EXPECT_TRUE(wire::sendAll(fd, bytes.data(), bytes.size(), 5000));
    }
    // A frame whose head agrees with its payload; what a test spoils here is the payload alone.
    static std::string frame(wire::Kind kind, const std::string& payload) {
        return wire::frameHead(kind, payload.size()) + payload;
    }
    // The host's answer: its kind and payload; kind 0 when the connection ended.
    static std::pair<int, std::string> answer(int fd) {
        // The head starts with the payload's length in four bytes, and the fifth byte is the kind.
        // memcpy reads the length without needing the buffer to be aligned for it.
        unsigned char head[wire::kFrameHeadBytes];
        if (!wire::receiveAll(fd, head, sizeof head, 20000)) return {0, ""};
        uint32_t length = 0;
        std::memcpy(&length, head, sizeof length);
        std::string payload(length, '\0');
        if (!wire::receiveAll(fd, payload.data(), length, 20000)) return {0, ""};
        return {head[4], payload};
    }
    // The payload of a call is the bytes of the CallHead struct followed directly by the text
    // line. Only pan and line vary; the time spent is 10 ms.
    static std::string call(double pan, const std::string& line) {
        wire::CallHead c{};
        c.spendMicros = 10000;
        c.panDegrees = pan;
        c.tiltDegrees = -30;
        return std::string(reinterpret_cast<const char*>(&c), sizeof c) + line;
    }

    std::string socket_, log_;
    pid_t host_ = -1;
};

// Starts from a head that passes and spoils one thing a case, so a refusal can only come from that
// one thing. The first check matters: if the good head were refused too, the cases would prove
// nothing.
TEST(WireCheck, RefusesWhatNoBoardSends) {
    wire::CallHead ok{};
    ok.spendMicros = 10000;
    ok.panDegrees = 90;
    ok.tiltDegrees = -30;
    EXPECT_EQ(wire::checkCall(ok, 10), "");
    struct Case {
        const char* what;
        void (*spoil)(wire::CallHead&);
        // The length of the line handed to checkCall. It is 0 except in the last case, which
        // leaves the head good and goes one byte over the limit.
        size_t line;
    };
    const Case cases[] = {
        {"negative time", [](wire::CallHead& c) { c.spendMicros = -1; }, 0},
        {"a year of time", [](wire::CallHead& c) { c.spendMicros = INT64_MAX; }, 0},
        {"frames", [](wire::CallHead& c) { c.grabs = UINT32_MAX; }, 0},
        {"pan", [](wire::CallHead& c) { c.panDegrees = 1e300; }, 0},
        {"tilt",
         [](wire::CallHead& c) { c.tiltDegrees = -std::numeric_limits<double>::infinity(); }, 0},
        {"line", [](wire::CallHead&) {}, wire::kMaxLine + 1},
    };
    for (const Case& c : cases) {
        // A fresh copy each time, so that no case inherits what an earlier one spoiled.
        wire::CallHead bad = ok;
        c.spoil(bad);
        EXPECT_NE(wire::checkCall(bad, c.line), "") << c.what;
    }
}

TEST_F(HostileInput, EachBadFrameIsRefusedWithAReasonAndTheHostServesOn) {
    // Only the head is sent, announcing 1 << 30 = 1073741824 bytes that never come. The host has
    // to refuse on the length alone, not wait for the payload.
    const std::string hugeHead = wire::frameHead(wire::kHello, 1u << 30);
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    // The explicit sizes keep the zero bytes that a plain C string would end at. The garbage is a
    // well-formed frame: length 3, kind 0x63, payload "xyz", 8 bytes in all. The odd name shows
    // that unprintable bytes come back as question marks.
    const Case cases[] = {
        {"garbage", std::string("\x03\x00\x00\x00\x63xyz", 8), "expected a robot's hello first"},
        {"oversized", hugeHead, "a frame of 1073741824 bytes, more than 4096"},
        {"unknown robot", frame(wire::kHello, "three"), "no robot named \"three\""},
        {"odd name", frame(wire::kHello, std::string("\x01\xff", 2)), "no robot named \"??\""},
    };
    for (const Case& c : cases) {
        const int fd = connectToHost();
        sendBytes(fd, c.bytes);
        const auto [kind, text] = answer(fd);
        EXPECT_EQ(kind, wire::kRefused) << c.what;
        EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
        ::close(fd);
    }
    // A frame cut short by the connection's end.
    {
        // Six bytes are the five of the head and the "o" of "one". Nobody waits for an answer
        // here; the log is checked for it at the end.
        const int fd = connectToHost();
        sendBytes(fd, frame(wire::kHello, "one").substr(0, 6));
        ::close(fd);
    }
    // A bad call of a robot that joined ends its connection, and the robot
    // with it (it stays where it is).
    {
        // Robot two is given up for this, so that robot one is still free to join below.
        const int fd = connectToHost();
        sendBytes(fd, frame(wire::kHello, "two"));
        EXPECT_EQ(answer(fd).first, wire::kWelcome);
        // Five bytes cannot hold a CallHead, whose time field alone takes eight.
        sendBytes(fd, frame(wire::kCall, "short"));
        const auto [kind, text] = answer(fd);
        EXPECT_EQ(kind, wire::kRefused);
        EXPECT_NE(text.find("shorter than its head"), std::string::npos) << text;
        ::close(fd);
    }
    // The host still serves: robot one joins, and its calls are answered.
    const int fd = connectToHost();
    sendBytes(fd, frame(wire::kHello, "one"));
    const auto [kind, welcome] = answer(fd);
    ASSERT_EQ(kind, wire::kWelcome) << readFile(log_);
    EXPECT_NE(welcome.find("\"robots\""), std::string::npos);
    sendBytes(fd, frame(wire::kCall, call(90, "N\r\n")));
    const auto [k2, reply] = answer(fd);
    ASSERT_EQ(k2, wire::kAnswer) << readFile(log_);
    // The text of the reply comes after the bytes of the AnswerHead.
    EXPECT_EQ(reply.substr(sizeof(wire::AnswerHead), 2), "n,");
    // A second hello for the same robot is refused.
    const int again = connectToHost();
    // The first connection is still open, so the name is still taken.
    sendBytes(again, frame(wire::kHello, "one"));
    const auto [k3, text] = answer(again);
    EXPECT_EQ(k3, wire::kRefused);
    EXPECT_NE(text.find("has joined the world already"), std::string::npos) << text;
    ::close(again);
    // A head out of range, on this robot.
    sendBytes(fd, frame(wire::kCall, call(std::nan(""), "")));
    // NaN compares false with every bound, so a check that only looked for values below or above
    // the range would let it through.
    const auto [k4, text4] = answer(fd);
    EXPECT_EQ(k4, wire::kRefused);
    EXPECT_NE(text4.find("the head out of range"), std::string::npos) << text4;
    ::close(fd);
    const std::string log = readFile(log_);
    EXPECT_NE(log.find("the connection ended inside a frame"), std::string::npos) << log;
}

}  // namespace
