// The calls the virtual webcam finds by name in a simulated board: each
// board exports every one its kind must give, under the header's names.
#include "board_camera.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "processes.h"

namespace {

#define NAME_OF(name) #name,
const std::vector<std::string> kEveryBoard{VUROBOT_SIM_EVERY_BOARD(NAME_OF)};
const std::vector<std::string> kWorldBoard{VUROBOT_SIM_WORLD_BOARD(NAME_OF)};

// The functions the library's dynamic symbol table defines.
std::set<std::string> exportedFunctions(const std::string& library) {
    const std::string command = std::string(NM) + " -D --defined-only " + library;
    int status = -1;
    std::istringstream symbols(commandOutput(command, &status, StandardError::kApart));
    EXPECT_EQ(status, 0) << command;
    std::set<std::string> names;
    for (std::string line; std::getline(symbols, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name && (type == "T" || type == "W")) names.insert(name);
    }
    return names;
}

struct Board {
    const char* library;
    std::vector<std::string> gives;
};

TEST(BoardCamera, EachBoardExportsEveryCallOfItsKind) {
    std::vector<std::string> simulated = kEveryBoard;
    simulated.insert(simulated.end(), kWorldBoard.begin(), kWorldBoard.end());
    const Board boards[] = {{SIMULATED_BOARD, simulated}, {REPLAY_BOARD, kEveryBoard}};
    for (const Board& board : boards) {
        const std::set<std::string> exported = exportedFunctions(board.library);
        for (const std::string& name : board.gives) {
            EXPECT_EQ(exported.count(name), 1U) << board.library << " lacks " << name;
        }
    }
}

// The webcam's lookup, through the header's types: without a world the
// simulated board has no frame and no simulated time, and the head rests at
// count 0.
TEST(BoardCamera, TheSimulatedBoardAnswersWithoutAWorld) {
    void* board = ::dlopen(SIMULATED_BOARD, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(board, nullptr) << "the test links the simulated board";
#define LOOK_UP(name) reinterpret_cast<decltype(&name)>(::dlsym(board, #name))
    const auto render = LOOK_UP(vurobot_sim_render_frame);
    const auto renderStream = LOOK_UP(vurobot_sim_render_stream_frame);
    const auto headCounts = LOOK_UP(vurobot_sim_head_counts);
    const auto micros = LOOK_UP(vurobot_sim_deterministic_micros);
    const auto wait = LOOK_UP(vurobot_sim_wait_for_stream_frame);
#undef LOOK_UP
    ASSERT_TRUE(render && renderStream && headCounts && micros && wait);
    std::vector<unsigned char> frame(352 * 288 * 3);
    EXPECT_EQ(render(frame.data(), frame.size()), -1);
    EXPECT_EQ(renderStream(frame.data(), frame.size()), -1);
    int pan = 1;
    int tilt = 1;
    EXPECT_EQ(headCounts(&pan, &tilt), 0);
    EXPECT_EQ(pan, 0);
    EXPECT_EQ(tilt, 0);
    EXPECT_EQ(micros(), -1);
    EXPECT_EQ(wait(0, 33333, -1), -1);
    ::dlclose(board);
}

}  // namespace
