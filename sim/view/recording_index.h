// What the viewer keeps of a recording's calls: each call's time, and each
// quantity column by column where a call gave it (some 35 bytes a call
// where the readings' whole state after each is 400), and the series the
// page plots, cut to a time range and thinned to the plot's width.
#ifndef VUVIEW_RECORDING_INDEX_H
#define VUVIEW_RECORDING_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "readings.h"

namespace vuview {

// The most values of one quantity a series gives, whatever is asked: four
// a pixel of a plot 1024 pixels wide.
constexpr size_t kMaxSeriesPoints = 4096;

struct SeriesRequest {
    double from = 0, to = 0;  // seconds from the recording's start, from <= to
    // The most values of each quantity, from 4 to kMaxSeriesPoints.
    size_t points = kMaxSeriesPoints;
    uint32_t quantities = ~0u;  // Quantity bits
};

class RecordingIndex {
public:
    // The state after the next call, as the readings give them in turn.
    void add(const jtuvra::recording::State& s);
    size_t calls() const { return times_.size(); }
    // Seconds from the start, each at least the one before's: searches by
    // time hold over calls of threads whose clocks were read out of turn.
    double time(size_t i) const { return times_[i]; }
    // The last call at or before t; -1 before the first.
    long callAt(double t) const;
    // Into s (the call's own reading), everything known after call i.
    void fill(size_t i, jtuvra::recording::State& s) const;
    // Each quantity in the request's range as its times and values, a JSON
    // object: all of them when they are no more than the points asked;
    // else, for each of points/4 spans of time, the first value, each
    // component's least and greatest, and the last (so that a spike of one
    // call stays), and for the path points/2 spans' first and last pose.
    std::string series(const SeriesRequest& request) const;

    // A quantity's bit by the name the series gives it; 0 when none has it.
    static uint32_t quantity(const std::string& name);

private:
    struct Column {
        std::vector<uint32_t> calls;  // the calls that gave it, in turn
        // Its components, a call's after another's: whole numbers, but the
        // path's pose.
        std::vector<int32_t> ints;
        std::vector<double> reals;
    };
    std::vector<double> times_;
    std::vector<Column> columns_;   // as kColumns
    std::vector<uint32_t> frames_;  // the calls that gave a frame with pixels
};

}  // namespace vuview

#endif
