#include "board_state.h"

#include <pthread.h>

namespace vurobot_board {

Board& board() {
    static Board* instance = [] {
        // A process that forks while another thread is inside the board (a
        // frame grab beside a robot thread) must not leave the child a held
        // lock: the child asks the board for the head's position.
        pthread_atfork([] { board().mutex.lock(); }, [] { board().mutex.unlock(); },
                       [] { board().mutex.unlock(); });
        return new Board;
    }();
    return *instance;
}

Device* deviceOf(VnetHandle h) {
    for (Device& d : board().devices) {
        if (&d == h) return &d;
    }
    return nullptr;
}

Motor* motorOf(VnetHandle h) {
    Device* d = deviceOf(h);
    if (d == nullptr || d->kind == Kind::kRobot) return nullptr;
    return d->kind == Kind::kPan ? &board().pan : &board().tilt;
}

Motor* motorNamed(const std::string& device) {
    if (device == "VuroMotorLE:PriMotor1") return &board().pan;
    if (device == "VuroMotorLE:PriMotor2") return &board().tilt;
    return nullptr;
}

std::string nameOf(VnetHandle h) {
    const Device* d = deviceOf(h);
    return d != nullptr ? d->name : (h == nullptr ? "null" : "unknown");
}

}  // namespace vurobot_board
