// The summary section of an MCAP file: what an indexed reader needs to open
// it and seek in it (chunk and message indexes, statistics, summary offsets),
// made from the file's own data section. The recorder appends it when its
// program ends; tuvra-record repairs a cut recording with it and indexes the
// files it writes.
#ifndef JTUVRA_RECORD_MCAP_INDEX_H
#define JTUVRA_RECORD_MCAP_INDEX_H

#include <cstdint>
#include <string>

namespace jtuvra::record::mcap {

struct Indexed {
    bool ok = false;
    std::string why;  // when not ok
    uint64_t chunks = 0;
    uint64_t messages = 0;
};

// Appends to the MCAP file open for writing in fd, whose data section (the
// header and every record after it) ends at dataEnd, its message indexes,
// the data end, the summary section and the footer. Reads the data section
// back with pread, two passes over the records' headers, holding no more in
// memory than one chunk's index.
Indexed appendIndex(int fd, uint64_t dataEnd);

// Where the data section of the MCAP file in fd (of size bytes) ends: at
// its data end record, at the footer of a file without one, or before a
// record cut short. Every record before it is checked to be whole, and each
// chunk's CRC when checkCrcs. indexed: the file already ends with a summary.
struct DataSection {
    bool ok = false;
    std::string why;  // when not ok: what is wrong, and at which offset
    uint64_t end = 0;
    bool cut = false;      // a record was cut short at end
    bool indexed = false;  // its footer names a summary section
};
DataSection findDataEnd(int fd, uint64_t size, bool checkCrcs);

}  // namespace jtuvra::record::mcap

#endif
