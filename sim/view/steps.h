// What the viewer keeps of a trace, however long: every k-th step, with
// where its line begins in the file, so that any step is read again from
// the file on demand, and those steps' values for the page's plots. When
// the store is full, every other entry goes and k doubles.
#ifndef VUVIEW_STEPS_H
#define VUVIEW_STEPS_H

#include <cstdint>
#include <vector>

#include "trace.h"

namespace vuview {

class StepIndex {
public:
    static constexpr size_t kCapacity = 1 << 16;

    explicit StepIndex(size_t capacity = kCapacity) : capacity_(capacity) {}

    void clear() { *this = StepIndex(capacity_); }
    // The next step, and where its line begins.
    void add(const Sample& sample, uint64_t offset);

    uint64_t steps() const { return steps_; }
    // Every stride-th step is kept: step i * stride is entry i.
    uint64_t stride() const { return stride_; }
    // The kept steps, with the fields a look gives (TraceUpdate::samples)
    // but for the frame hash.
    const std::vector<Sample>& kept() const { return kept_; }
    double lastT() const { return lastT_; }

    // Where reading step i (< steps()) begins: the kept step at or before
    // it, the steps from there to it, and the latest step with a frame at
    // or before the kept one (-1 when none).
    struct Place {
        uint64_t offset;
        uint64_t skip;
        long frame;
    };
    Place place(uint64_t i) const;

private:
    size_t capacity_;
    uint64_t steps_ = 0, stride_ = 1;
    long lastFrame_ = -1;
    double lastT_ = 0;
    std::vector<Sample> kept_;
    std::vector<uint64_t> offsets_;
    std::vector<long> frames_;
};

}  // namespace vuview

#endif
