// The moving state, shared with the processes that fork from this one (each
// frame's grab, a long-lived capture process): a MAP_SHARED mapping made when
// the library loads, before any fork, written under a sequence lock so that
// readers take no lock.
#ifndef VUWORLD_SHARED_VIEW_H
#define VUWORLD_SHARED_VIEW_H

#include <cstdint>

#include "world.h"

namespace vuworld::shared {

// Whether a world is loaded, as every process sees it.
void setLoaded(bool loaded);
bool loaded();

// One writer at a time (the board's calls are serialised).
void publish(const View& view);
// A consistent copy of the last view published.
View read();

// Frames rendered in any process, and the hash of the last: a single
// grab's, each of which spends deterministic time, and a stream's, whose
// time the program's wait for it spent.
void frameRendered(uint64_t hash, bool streamed = false);
uint64_t frames();
uint64_t streamedFrames();
uint64_t lastFrameHash();

}  // namespace vuworld::shared

#endif
