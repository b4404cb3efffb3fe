// What the virtual webcam's frames show: the world's camera, a scene seen
// through the head, a picture, or the test pattern.
#ifndef VWEBCAM_CONTENT_H
#define VWEBCAM_CONTENT_H

#include <cstdint>

#include "settings.h"

namespace vwebcam {

// Decodes the settings' picture or scene ahead, in the parent before a fork:
// a grab's child then finds it ready, and allocates less in a copy of a
// threaded process, where an allocator lock may have been held at the fork.
// With the camera mutex held, which guards the decoded pictures too.
void decodeAhead(const Settings& s);

// Writes the sensor's frame number frame into the buffer at offset in the
// capture memory fd of size bytes: dark while the sensor starts, else what
// the camera sees now (paced: a paced stream's frame). 0, or -1 with errno.
// With the camera mutex held.
int fillBuffer(int fd, const Settings& s, int size, int offset, long long frame, bool paced);

}  // namespace vwebcam

#endif
