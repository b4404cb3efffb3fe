// The recordings' reader over any bytes, as the viewer reads a file that
// grows, shrinks and is written anew: the first part read, the whole
// followed, then a cut followed; each time every message read as the
// viewer and tuvra-record read it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "reader.h"
#include "readings.h"

namespace {

using jtuvra::recording::Readings;
using jtuvra::recording::Recording;

// An in-memory file the reader opens by its name, as it opens the copy of
// standard input.
int file() {
    static const int fd = memfd_create("recording", 0);
    return fd;
}

void holdOnly(const uint8_t* data, size_t size) {
    if (ftruncate(file(), 0) != 0) return;
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(file(), data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void readAll(const Recording& r, Readings& readings) {
    readings.update(r);
    for (const auto& m : r.messages()) {
        if (m.kind == jtuvra::recording::Kind::kFrame) {
            jtuvra::recording::frameHeader(m);
        } else {
            const nlohmann::json call = jtuvra::recording::callOf(m);
            if (call.is_object()) call.dump();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (file() < 0) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(file());
    // The first byte says where the file is first cut, and where later.
    const size_t first = size > 0 ? size * data[0] / 256 : 0;
    try {
        holdOnly(data, first);
        Recording r(path);
        Readings readings;
        readAll(r, readings);
        holdOnly(data, size);
        if (r.follow() == Recording::Change::kReplaced) readings = Readings();
        readAll(r, readings);
        holdOnly(data, size - first / 2);
        if (r.follow() == Recording::Change::kReplaced) readings = Readings();
        readAll(r, readings);
    } catch (const jtuvra::recording::Unreadable&) {
        // Refused, as a file that is none.
    } catch (const nlohmann::json::exception&) {
        // The readings take a field of another kind as an unreadable call;
        // nothing else may throw.
        __builtin_trap();
    }
    return 0;
}
