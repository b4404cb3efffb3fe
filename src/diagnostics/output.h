// Standard output of the capture's processes. A reader of it that stopped
// reading must never stop a capture, and a forked child must not print the
// lines its parent had not flushed yet.
#ifndef JTUVRA_DIAGNOSTICS_OUTPUT_H
#define JTUVRA_DIAGNOSTICS_OUTPUT_H

namespace jtuvra::diagnostics {

// How long a capture child waits for a full standard output to take its
// lines before it drops them.
inline constexpr int kChildFlushWaitMs = 50;

// Flushes standard output unless it is a pipe or socket with no room for
// waitMs.
void flushUnlessFull(int waitMs);

// In a child just forked: drops the lines the parent had not flushed (they
// are the parent's to print), and sends the child's standard output and
// error nowhere when the diagnostics are off.
void takeOverOutputInChild();

}  // namespace jtuvra::diagnostics

#endif
