// What tests and users choose for the virtual webcam, read from the
// environment at each open, and the request log they read.
#ifndef VWEBCAM_SETTINGS_H
#define VWEBCAM_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vwebcam {

struct Settings {
    std::string picture;  // a PNG file; empty for the test pattern
    std::string scene;    // a PNG larger than a frame, seen through the head
    std::vector<int> offsets;
    std::optional<int> memorySize;
    std::string log;
    std::optional<uint32_t> tag;  // written into each frame
    // The sensor's pace: frames a second (0: no pace), the delay from the
    // start of capture to the first frame, and how many first frames are dark.
    double fps = 30;
    int startMs = 150;
    int darkFrames = 2;
    // Injected faults (faults.h).
    std::string failing;  // the stage that fails
    std::string hanging;  // the call that never returns: open or sync
    int captureResult = 0;
};

std::string env(const char* name);
Settings readSettings();

// One line to the request log, which tests read from another process.
__attribute__((format(printf, 2, 3))) void log(const Settings& s, const char* format, ...);

}  // namespace vwebcam

#endif
