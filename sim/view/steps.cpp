#include "steps.h"

namespace vuview {

void StepIndex::add(const Sample& sample, uint64_t offset) {
    const uint64_t step = steps_++;
    lastT_ = sample.t;
    if (!sample.frame.empty()) lastFrame_ = static_cast<long>(step);
    if (step % stride_ != 0) return;
    if (kept_.empty()) {
        // At once: growing by copies would need half as much again.
        kept_.reserve(capacity_), offsets_.reserve(capacity_), frames_.reserve(capacity_);
    } else if (kept_.size() == capacity_) {
        for (size_t i = 0; 2 * i < kept_.size(); ++i) {
            kept_[i] = std::move(kept_[2 * i]);
            offsets_[i] = offsets_[2 * i];
            frames_[i] = frames_[2 * i];
        }
        const size_t half = (kept_.size() + 1) / 2;
        kept_.resize(half), offsets_.resize(half), frames_.resize(half);
        stride_ *= 2;
        if (step % stride_ != 0) return;
    }
    // Every field but the movables and the frame hash: a copy of a kept
    // step only, as most are not kept.
    Sample& kept = kept_.emplace_back();
    kept.t = sample.t, kept.x = sample.x, kept.y = sample.y, kept.heading = sample.heading;
    kept.contact = sample.contact, kept.speed = sample.speed, kept.measured = sample.measured;
    kept.position = sample.position, kept.proximity = sample.proximity;
    kept.pan = sample.pan, kept.tilt = sample.tilt, kept.battery = sample.battery;
    offsets_.push_back(offset);
    frames_.push_back(lastFrame_);
}

StepIndex::Place StepIndex::place(uint64_t i) const {
    // With stride 4, step 10 starts at entry 2, which is step 8, and skips 2.
    const size_t k = static_cast<size_t>(i / stride_);
    return {offsets_[k], i - k * stride_, frames_[k]};
}

}  // namespace vuview
