// The grab against whatever a driver reports about its capture memory: its
// size, the number of frames and their offsets. Runs with the virtual webcam
// preloaded; its guard page turns any read past the memory into a crash.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jtuvra/jtuvra.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The grab's fourteen lines a run would drown the fuzzer's own.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    // Every input opens the camera anew: no start-up delay, no dark frames.
    setenv("VWEBCAM_START_MS", "0", 1);
    setenv("VWEBCAM_DARK_FRAMES", "0", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t values[5] = {};
    std::memcpy(values, data, std::min(size, sizeof values));
    const int frames = 1 + static_cast<uint8_t>(size > 20 ? data[20] : 0) % 4;
    // Sizes up to 4 MiB, offsets anywhere in a range around them.
    const int memory = static_cast<int>(static_cast<uint32_t>(values[0]) % (4u << 20));
    std::string offsets;
    for (int i = 0; i < frames; ++i) {
        const long offset = static_cast<long>(values[1 + i] % (5 << 20)) - (1 << 20);
        offsets += (i ? "," : "") + std::to_string(offset);
    }
    setenv("VWEBCAM_MEMORY_SIZE", std::to_string(memory).c_str(), 1);
    setenv("VWEBCAM_OFFSETS", offsets.c_str(), 1);
    unsigned char* frame = getImage();
    if (frame != nullptr) {
        // A frame came: the whole frame had to lie inside the memory.
        const long first = std::strtol(offsets.c_str(), nullptr, 10);
        if (first < 0 || first + 304128 > memory) __builtin_trap();
        std::free(frame);
    }
    return 0;
}
