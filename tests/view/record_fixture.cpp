// Writes a recording with the library's own recorder, as a robot program
// would have it written, without a board: the calls and their replies are
// made up here, a step every few milliseconds.
//
//   view_record_fixture FILE [STEPS] [--unfinished] [--mirrored] [--long] [--no-pixels]
//
// Step i (from 0): D,20+i,30+i; E replies e,i,2i; H replies both wheels'
// counts at 100i (left) and 120i (right); N gives 100+i+k for sensor k, O
// 200+k, V 300+k; S gives 90-i; M,c gives 10c+i; K gives the left motor's
// error on step 3; the pan set point is 61i counts and its measure 61i
// too; a frame every fourth step, red square at (60+2i, 80), green at
// (250, 200), 30 x 30. Step 2's N fails. --mirrored swaps the wheels'
// commands, so that two recordings differ. --unfinished ends without the
// closing records, as a program that was killed. --long writes as fast as
// it can, a frame every 1000th step only: a long recording for the
// benchmarks. --no-pixels keeps the frames' headers alone (a small file: the
// fuzzer's seeds).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "record/record.h"

namespace {

namespace record = jtuvra::record;
using jtuvra::capture::kHeight;
using jtuvra::capture::kPixels;
using jtuvra::capture::kWidth;

void square(std::vector<int32_t>& pixels, int left, int top, int32_t colour) {
    for (int y = top; y < top + 30 && y < kHeight; ++y)
        for (int x = left; x < left + 30 && x < kWidth; ++x) pixels[y * kWidth + x] = colour;
}

std::string reply(char letter, const std::vector<int>& fields) {
    std::string line(1, letter);
    for (const int f : fields) line += "," + std::to_string(f);
    return line + "\r\n";
}

void exchange(const char* format, int count, int a, int b, const std::string& line) {
    record::exchange(format, count, a, b, line.c_str(), static_cast<int>(line.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [STEPS] [--unfinished] [--mirrored] [--long]\n",
                     argv[0]);
        return 2;
    }
    int steps = 12;
    bool unfinished = false, mirrored = false, quick = false, keepPixels = true;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unfinished") == 0) {
            unfinished = true;
        } else if (std::strcmp(argv[i], "--mirrored") == 0) {
            mirrored = true;
        } else if (std::strcmp(argv[i], "--long") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--no-pixels") == 0) {
            keepPixels = false;
        } else {
            steps = std::atoi(argv[i]);
        }
    }
    if (!record::start(argv[1], keepPixels ? 1 : 0)) return 1;
    record::opened("Tuvra:Robot", true);
    const unsigned char version[4] = {5, 2, 1, 0};
    record::board(0, version);
    record::version(0, version);
    record::opened("VuroMotorLE:PriMotor1", true);
    record::opened("VuroMotorLE:PriMotor2", true);
    std::vector<int32_t> pixels(kPixels);
    for (int i = 0; i < steps; ++i) {
        const int left = mirrored ? 30 + i : 20 + i, right = mirrored ? 20 + i : 30 + i;
        exchange("D,%d,%d\r\n", 2, left, right, "d\r\n");
        exchange("E\r\n", 0, 0, 0, reply('e', {i, 2 * i}));
        exchange("H\r\n", 0, 0, 0, reply('h', {100 * i, 120 * i}));
        if (i == 2) {
            record::exchange("N\r\n", 0, 0, 0, nullptr, -1);
        } else {
            std::vector<int> n, o;
            for (int k = 0; k < 16; ++k) n.push_back(100 + i + k), o.push_back(200 + k);
            exchange("N\r\n", 0, 0, 0, reply('n', n));
            exchange("O\r\n", 0, 0, 0, reply('o', o));
        }
        exchange("V\r\n", 0, 0, 0, reply('v', {300, 301, 302, 303}));
        exchange("S\r\n", 0, 0, 0, reply('s', {90 - i}));
        for (int c = 0; c < 6; ++c) exchange("M,%d\r\n", 1, c, 0, reply('m', {10 * c + i}));
        exchange("K\r\n", 0, 0, 0, reply('k', {0, 0, i == 3 ? 1 : 0, 0, 0, 0}));
        record::head("pan", "vmot_SetPoint", {1, 61 * i}, 0);
        record::head("pan", "vmot_GetMeasure", {1}, 61 * i);
        if (i % (quick ? 1000 : 4) == 0) {
            std::fill(pixels.begin(), pixels.end(), 0x404040);
            square(pixels, 60 + 2 * i, 80, 0xe01010);
            square(pixels, 250, 200, 0x10e010);
            record::frame(record::Source::kGrab, pixels.data());
        }
        if (!quick) usleep(5000);
    }
    if (unfinished) {
        std::fflush(nullptr);
        _exit(0);  // without the closing records
    }
    record::finish();
    return 0;
}
