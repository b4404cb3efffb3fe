#include "board_link.h"

#include <dlfcn.h>

#include "board/board_camera.h"
#include "settings.h"

namespace vwebcam {
namespace {

// The board library as loaded; never loads it.
class LoadedBoard {
public:
    LoadedBoard() : handle_(dlopen("libvurobot.so", RTLD_NOW | RTLD_NOLOAD)) {}
    ~LoadedBoard() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    LoadedBoard(const LoadedBoard&) = delete;
    LoadedBoard& operator=(const LoadedBoard&) = delete;

    void* find(const char* name) const {
        return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
    }

private:
    void* handle_;
};

// The board's function of that name with the header's type, or null.
#define BOARD_FUNCTION(board, name) reinterpret_cast<decltype(&name)>((board).find(#name))

// Only when a world or a replay was asked for: the lookup takes the dynamic
// loader's lock, which another thread of the parent may have held when it
// forked the process that grabs.
// A robot of a world of several has its world in the host's process.
bool worldAskedFor() { return !env("TUVRA_WORLD").empty() || !env("TUVRA_ROBOT").empty(); }
// A tethered board gives the robot's frames as the replay board gives its
// recorded ones.
bool replaying() { return !env("TUVRA_REPLAY").empty() || tethered(); }

}  // namespace

bool tethered() { return !env("TUVRA_TETHER").empty(); }

bool headCounts(int& pan, int& tilt) {
    const LoadedBoard board;
    const auto query = BOARD_FUNCTION(board, vurobot_sim_head_counts);
    return query != nullptr && query(&pan, &tilt) == 0;
}

std::optional<Picture> boardFrame(bool streamed, bool capturing) {
    const bool replay = replaying();
    if (!worldAskedFor() && !replay) return std::nullopt;
    const LoadedBoard board;
    const auto render = streamed || (replay && capturing)
                            ? BOARD_FUNCTION(board, vurobot_sim_render_stream_frame)
                            : BOARD_FUNCTION(board, vurobot_sim_render_frame);
    if (render == nullptr) return std::nullopt;
    Picture picture{kWidth, kHeight, std::vector<unsigned char>(kFrameBytes)};
    if (render(picture.bgr.data(), picture.bgr.size()) != 0) return std::nullopt;
    return picture;
}

int64_t deterministicMicros() {
    if (!worldAskedFor()) return -1;
    const LoadedBoard board;
    const auto micros = BOARD_FUNCTION(board, vurobot_sim_deterministic_micros);
    return micros != nullptr ? micros() : -1;
}

int64_t waitForStreamFrame(int64_t origin, int64_t period, int64_t last) {
    static const auto wait = BOARD_FUNCTION(LoadedBoard(), vurobot_sim_wait_for_stream_frame);
    return wait != nullptr ? wait(origin, period, last) : -1;
}

}  // namespace vwebcam
