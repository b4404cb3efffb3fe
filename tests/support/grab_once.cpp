// Another program that grabs one frame through the hand-over: prints why
// it got none, and exits 0 with a frame, 1 without.
#include <cstdio>

#include "capture/handover.h"

int main() {
    const jtuvra::capture::FetchedFrame frame = jtuvra::capture::fetchFrame();
    std::fprintf(stderr, "%s\n", frame ? "frame" : jtuvra::capture::lastFailure());
    return frame ? 0 : 1;
}
