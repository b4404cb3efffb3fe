// The library's diagnostic lines on standard output, and the switch that
// silences them.
#ifndef JTUVRA_DIAGNOSTICS_DIAGNOSTICS_H
#define JTUVRA_DIAGNOSTICS_DIAGNOSTICS_H

namespace jtuvra::diagnostics {

// On unless the environment held TUVRA_DIAGNOSTICS=off when the library was
// loaded; setEnabled overrides it for the whole process.
bool enabled();
void setEnabled(bool on);

// Prints one diagnostic line when they are on, and flushes standard output
// so that the line keeps its place among the Java program's own.
void print(const char* line);

}  // namespace jtuvra::diagnostics

#endif
