// The PC's end of a tethered board: the server (ssh HOST jtuvra-serve, or
// any command that speaks the protocol on its standard input and output) as
// a child process, and one request at a time to it, each with a deadline.
// Once a deadline passes or the pipe breaks the link is dead: every later
// call fails at once, as calls of a board that is gone would.
#ifndef VUROBOT_TETHER_LINK_H
#define VUROBOT_TETHER_LINK_H

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tether/protocol.h"

namespace vurobot_tether {

class Link {
public:
    // Starts argv with pipes on its standard input and output; its standard
    // error stays this process's. The link is dead when it cannot start.
    explicit Link(const std::vector<std::string>& argv);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Sends the request (its id is set here) and waits up to timeout for the
    // reply of its id; a reply of an earlier request that gave up is passed
    // over. Null when the link is or becomes dead.
    std::optional<jtuvra::tether::Message> call(jtuvra::tether::Message request,
                                                std::chrono::milliseconds timeout);
    // Bytes as they stand, for the tests of hostile frames: false when the
    // link is dead or they could not all be written in time.
    bool sendRaw(const std::string& bytes, std::chrono::milliseconds timeout);
    // The next frame, whatever its id.
    std::optional<jtuvra::tether::Message> receive(std::chrono::milliseconds timeout);
    // Closes the link, as a PC that goes does, and waits up to
    // timeout for it to end: its exit status, or null.
    std::optional<int> finish(std::chrono::milliseconds timeout);

    bool dead() const { return dead_; }
    // The server's process (or ssh's), until it has ended.
    pid_t pid() const { return pid_; }
    // Why it died, once.
    const std::string& why() const { return why_; }

private:
    void die(std::string why);
    std::optional<jtuvra::tether::Message> receiveLocked(
        std::chrono::steady_clock::time_point deadline);
    bool writeLocked(const std::string& bytes, std::chrono::steady_clock::time_point deadline);

    std::mutex mutex_;
    pid_t pid_ = -1;
    int fd_ = -1;  // the server's standard input and output
    bool dead_ = false;
    std::string why_;
    uint32_t lastId_ = 0;
    jtuvra::tether::FrameReader reader_{jtuvra::tether::kMaxReplyPayload};
    std::vector<char> chunk_ = std::vector<char>(65536);  // what one read takes
};

}  // namespace vurobot_tether

#endif
