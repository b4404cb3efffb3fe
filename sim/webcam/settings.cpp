/*
 * Turns the VWEBCAM_ environment variables into a Settings and appends lines to the log file they
 * name. readSettings parses afresh at each call and keeps nothing between calls; an unset variable
 * and an empty one both leave the default. log opens and closes the file for each line through
 * real(), which bypasses the shims.
 */
#include "settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "camera.h"
#include "picture.h"

namespace vwebcam {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

Settings readSettings() {
    Settings s;
    // Two buffers, one directly after the other, unless VWEBCAM_OFFSETS replaces them.
    s.offsets = {0, static_cast<int>(kFrameBytes)};
    s.picture = env("VWEBCAM_PICTURE");
    s.scene = env("VWEBCAM_SCENE");
    s.failing = env("VWEBCAM_FAIL");
    s.log = env("VWEBCAM_LOG");
    if (const std::string offsets = env("VWEBCAM_OFFSETS"); !offsets.empty()) {
        s.offsets.clear();
        const char* p = offsets.c_str();
        while (*p != '\0' && s.offsets.size() < 32) {
            char* end = nullptr;
            // "0,400000" gives two offsets. Text that is no number ends the list: "5x" gives 5,
            // and "abc" gives a single 0.
            s.offsets.push_back(static_cast<int>(std::strtol(p, &end, 10)));
            p = *end == ',' ? end + 1 : end;
            if (end == p && *p != '\0') break;
        }
    }
    if (const std::string size = env("VWEBCAM_MEMORY_SIZE"); !size.empty()) {
        s.memorySize = std::atoi(size.c_str());
    }
    if (const std::string result = env("VWEBCAM_CAPTURE_RESULT"); !result.empty()) {
        s.captureResult = std::atoi(result.c_str());
    }
    if (const std::string fps = env("VWEBCAM_FPS"); !fps.empty()) {
        // A negative rate becomes 0, which means no pace.
        s.fps = std::max(0.0, std::strtod(fps.c_str(), nullptr));
    }
    if (const std::string start = env("VWEBCAM_START_MS"); !start.empty()) {
        s.startMs = std::max(0, std::atoi(start.c_str()));
    }
    if (const std::string dark = env("VWEBCAM_DARK_FRAMES"); !dark.empty()) {
        s.darkFrames = std::max(0, std::atoi(dark.c_str()));
    }
    if (const std::string tag = env("VWEBCAM_TAG"); !tag.empty()) {
        s.tag = static_cast<uint32_t>(std::strtoul(tag.c_str(), nullptr, 10));
    }
    s.hanging = env("VWEBCAM_HANG");
    return s;
}

void log(const Settings& s, const char* format, ...) {
    if (s.log.empty()) return;
    char line[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the untruncated length. A text of 300 characters is cut to 254 and, with
    // the newline, written as 255 bytes.
    length = std::min<int>(length, sizeof line - 2);
    line[length++] = '\n';
    // O_APPEND puts each write at the file's current end, so processes sharing the log do not
    // overwrite each other. When the file cannot be opened the line is dropped.
    const int fd = real().open(s.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, line, static_cast<size_t>(length));
    (void)written;
    real().close(fd);
}

}  // namespace vwebcam
