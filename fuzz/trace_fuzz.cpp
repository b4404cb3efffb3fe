// The trace reader on any bytes, as the viewer reads a trace: in small
// looks, as a file that grows (cut at a point the input chooses) and as one
// written whole, each step read again by its offset through the step index.
// Both readings must agree, and every step read again must be the one read.
// Each line, read as a step, must give what the JSON parser gives.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "steps.h"
#include "trace.h"

namespace {

struct Reading {
    std::vector<double> times;
    std::string error;
};

bool writeAll(int fd, const uint8_t* data, size_t size) {
    return size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
}

// Reads all there is, in looks of budget bytes, into the index.
void readAll(vuview::TraceReader& reader, uint64_t budget, vuview::StepIndex& index,
             Reading& reading) {
    for (int looks = 0; looks < 100000; ++looks) {
        vuview::TraceUpdate u = reader.poll(budget);
        if (u.restarted) __builtin_trap();  // the file only grew
        // The world goes to the world's parser as text, as the viewer gives it.
        if (u.header)
            (void)u.header->world.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (reading.error.empty()) reading.error = u.error;
        for (size_t k = 0; k < u.samples.size(); ++k) {
            reading.times.push_back(u.samples[k].t);
            index.add(u.samples[k], u.offsets[k]);
        }
        if (!u.more) return;
    }
    __builtin_trap();  // a look that reads nothing yet says there is more
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint64_t budget = 1 + data[0] % 97;
    const size_t cut = data[1] % (size - 1);
    data += 2, size -= 2;

    Reading whole, grown;
    const int a = memfd_create("whole", MFD_CLOEXEC), b = memfd_create("grown", MFD_CLOEXEC);
    if (a < 0 || b < 0 || !writeAll(a, data, size) || !writeAll(b, data, cut)) __builtin_trap();
    vuview::TraceReader wholeReader("/proc/self/fd/" + std::to_string(a));
    vuview::TraceReader grownReader("/proc/self/fd/" + std::to_string(b));
    vuview::StepIndex index(4), grownIndex(4);
    readAll(wholeReader, budget, index, whole);
    readAll(grownReader, budget, grownIndex, grown);
    if (!writeAll(b, data + cut, size - cut)) __builtin_trap();
    readAll(grownReader, budget, grownIndex, grown);

    if (whole.times != grown.times) __builtin_trap();
    // The same fault, but for the file's name.
    const std::string wholeError =
        whole.error.substr(std::min(whole.error.size(), wholeReader.path().size()));
    const std::string grownError =
        grown.error.substr(std::min(grown.error.size(), grownReader.path().size()));
    if (wholeError != grownError) __builtin_trap();

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (size_t from = 0; from <= text.size();) {
        const size_t end = std::min(text.find('\n', from), text.size());
        const std::string_view line = text.substr(from, end - from);
        std::string plainError, jsonError;
        const auto plain = vuview::parseSample(line, plainError);
        const auto tree = vuview::parseSampleAsJson(line, jsonError);
        if (plain.has_value() != tree.has_value() || plainError != jsonError ||
            (plain && !vuview::identical(*plain, *tree)))
            __builtin_trap();
        from = end + 1;
    }

    for (uint64_t i = 0; i < index.steps(); ++i) {
        const vuview::StepIndex::Place place = index.place(i);
        std::string error;
        const auto again = wholeReader.readSteps(place.offset, place.skip + 1, error);
        if (again.size() != place.skip + 1 || again.back().t != whole.times[i]) __builtin_trap();
    }
    close(a);
    close(b);
    return 0;
}
