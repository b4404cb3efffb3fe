/*
 * Thins the steps as they arrive, keeping three parallel vectors in which entry k stands for step
 * k * stride_.
 */
#include "steps.h"

namespace vuview {

void StepIndex::add(Sample sample, uint64_t offset) {
    const uint64_t step = steps_++;
    lastT_ = sample.t;
    // Noted before the stride test, so a frame on a dropped step still counts for later entries.
    if (!sample.frame.empty()) lastFrame_ = static_cast<long>(step);
    if (step % stride_ != 0) return;
    if (kept_.empty()) {
        // At once: growing by copies would need half as much again.
        kept_.reserve(capacity_), offsets_.reserve(capacity_), frames_.reserve(capacity_);
    } else if (kept_.size() == capacity_) {
        // With capacity 3 and stride 1, steps 0, 1, 2 shrink to 0 and 2; the stride becomes 2, and
        // arriving step 3 is dropped by the second test below.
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
    sample.movables = {};
    sample.frame = {};
    kept_.push_back(std::move(sample));
    offsets_.push_back(offset);
    frames_.push_back(lastFrame_);
}

StepIndex::Place StepIndex::place(uint64_t i) const {
    // With stride 4, step 10 starts at entry 2, which is step 8, and skips 2.
    const size_t k = static_cast<size_t>(i / stride_);
    return {offsets_[k], i - k * stride_, frames_[k]};
}

}  // namespace vuview
