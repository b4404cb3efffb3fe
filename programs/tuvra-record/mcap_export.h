// A recording as tools for robot logs open it: a second MCAP file with the
// readings decoded into numeric fields (a channel each), the frames as
// foxglove.RawImage and the spots found in them as foxglove.ImageAnnotations,
// the raw calls beside them, log times on the wall clock, chunked and
// indexed.
#ifndef JTUVRA_TOOLS_RECORD_MCAP_EXPORT_H
#define JTUVRA_TOOLS_RECORD_MCAP_EXPORT_H

#include <cstdint>
#include <string>

#include "reader.h"

namespace jtuvra::recording {

struct Exported {
    bool ok = false;
    std::string why;  // when not ok
    uint64_t messages = 0;
    uint64_t frames = 0;
};

// Writes the file `out`, which must not exist yet.
Exported exportMcap(const Recording& r, const std::string& out);

}  // namespace jtuvra::recording

#endif
