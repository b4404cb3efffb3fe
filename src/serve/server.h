// jtuvra-serve's answers: each request of the tethered board's protocol,
// validated, made of the board's own library and camera, and answered; and
// the body stopped when the session ends.
#ifndef JTUVRA_SERVE_SERVER_H
#define JTUVRA_SERVE_SERVER_H

#include <optional>
#include <string>
#include <vector>

#include "base/board.h"
#include "capture/grab.h"
#include "tether/protocol.h"

namespace jtuvra::serve {

class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() { stopBody(); }

    // The reply to one frame (a kReply or a kError of its id).
    tether::Message answer(const tether::Header& header, std::string_view payload);

    // The wheels stopped (D,0,0) and the head's motors at speed 0, on every
    // device the session opened; then closes the stream's camera.
    void stopBody();
    // The same stop while the session goes on, its devices still open.
    void halt();

    // What the handlers of the calls use.
    struct Device {
        std::string name;
        VnetHandle handle;
        bool standing = false;  // the last call to it left it still: nothing to stop
    };
    // Whether device h's last call left it standing still.
    void standing(VnetHandle h, bool still);
    // The handle of the request's first integer, or null when none of that
    // number was opened.
    VnetHandle handleOf(const tether::Request& r) const;
    tether::Message grab(const tether::Request& r);
    tether::Message streamFrame(const tether::Request& r);
    tether::Message open(const tether::Request& r);
    tether::Message send(const tether::Request& r);
    tether::Message read(const tether::Request& r);

private:
    struct Line {
        int result;
        std::string text;
    };
    static Line readLine(VnetHandle h, int maxLength, int terminator);
    static const std::string& stopLine();
    VnetHandle robot() const;

    std::vector<Device> devices_;
    std::optional<capture::Camera> streaming_;
    // A line sent to the robot whose reply the program has not read yet, and
    // that reply when a stop between the two took it first.
    bool owed_ = false;
    std::optional<Line> kept_;
};

}  // namespace jtuvra::serve

#endif
