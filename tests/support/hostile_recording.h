// Recordings made hostile from a good one: a call nested without end, a
// recording's calls without its closing records, a file written again by an
// independent MCAP writer (tests/mcap/renumber.js) that numbers its channels
// otherwise or says they are other than they are.
#ifndef JTUVRA_TESTS_HOSTILE_RECORDING_H
#define JTUVRA_TESTS_HOSTILE_RECORDING_H

#include <cstdint>
#include <cstdlib>
#include <string>

#include "record/mcap.h"

namespace hostile {

namespace mcap = jtuvra::record::mcap;

// A message record outside any chunk, as a reader takes one.
inline std::string messageRecord(uint16_t channel, uint64_t logTime, const std::string& data) {
    std::string r(1, static_cast<char>(mcap::kMessage));
    const auto put = [&r](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) r.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(mcap::kMessageFields + data.size(), 8);
    put(channel, 2);
    put(0, 4);
    put(logTime, 8);
    put(logTime, 8);
    return r + data;
}

// A call whose arguments nest depth arrays deep.
inline std::string deepCall(size_t depth) {
    return R"({"thread":1,"call":999,"controller":"pan","function":"vmot_SetPoint","args":)" +
           std::string(depth, '[') + std::string(depth, ']') + R"(,"result":0,"command":"D"})";
}

// A complete recording's bytes up to its data end (without the summary,
// the footer and the closing magic that follow it): as its program was
// killed after its last call.
inline std::string withoutClosing(const std::string& complete) {
    constexpr size_t kFooterAndMagic = mcap::kRecordPrefix + 20 + mcap::kMagicBytes;
    constexpr size_t kDataEnd = mcap::kRecordPrefix + 4;
    // The footer names where the summary begins, just after the data end;
    // 0 when there is none, and the data end comes just before the footer.
    uint64_t summary = 0;
    for (int i = 7; i >= 0; --i) {
        summary = summary << 8 |
                  static_cast<unsigned char>(
                      complete[complete.size() - kFooterAndMagic + mcap::kRecordPrefix + i]);
    }
    return complete.substr(
        0, summary != 0 ? summary - kDataEnd : complete.size() - kFooterAndMagic - kDataEnd);
}

// The recording in written again by @mcap/core, the fault renumber.js
// names (none: only numbered otherwise); false when node could not.
inline bool renumbered(const std::string& mcapCheck, const std::string& in, const std::string& out,
                       const std::string& fault = "") {
    const std::string command =
        "node '" + mcapCheck + "/renumber.js' '" + in + "' '" + out + "' " + fault;
    return std::system(command.c_str()) == 0;
}

}  // namespace hostile

#endif
