/*
 * Turns a run of states into sorted columns, then reads them back in two ways: the whole state as
 * of one call, or a time range thinned for plotting. The table of column kinds drives all of it:
 * add copies out what a call updated, fill puts the last known values back, and series converts
 * them for show and writes them as JSON. Times and call numbers only ever grow as calls are added,
 * and each lookup is a binary search that relies on this.
 */
#include "recording_index.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "pantilt/head_axes.h"

namespace vuview {
namespace {

using namespace jtuvra::recording;

// A component no call has given yet (a management channel, a head axis).
constexpr int32_t kNone = std::numeric_limits<int32_t>::min();
// Sizes the stack buffers in add and series, so it must be no less than the widest entry of
// kColumns (16, for proximity and ambient).
constexpr size_t kMaxWidth = 16;

// Reads the optional without testing it, so from must hold a value; add calls it only when the
// state's updated bit for that quantity is set.
template <size_t N>
void takeArray(const std::optional<std::array<int, N>>& from, int32_t* out) {
    for (size_t c = 0; c < N; ++c) out[c] = (*from)[c];
}
template <size_t N>
void putArray(std::optional<std::array<int, N>>& to, const int32_t* in) {
    // Gives the optional a value first, since s may come in without one; the loop then overwrites
    // each element.
    to.emplace();
    for (size_t c = 0; c < N; ++c) (*to)[c] = in[c];
}
int32_t orNone(const std::optional<int>& v) { return v ? *v : kNone; }
std::optional<int> unlessNone(int32_t v) {
    return v == kNone ? std::nullopt : std::optional<int>(v);
}

// Each quantity's components as the index keeps them (whole numbers, but
// the path's pose) and as the series shows them.
struct ColumnKind {
    const char* name;
    Quantity quantity;
    bool path;  // a pose in doubles, thinned to first and last: no spikes to keep
    // Also the stride of the column: reading j starts at element j * width of ints or reals.
    size_t width;
    // These three are null for the path, so add, fill and series each test path before they call
    // one.
    void (*take)(const State&, int32_t*);
    void (*put)(State&, const int32_t*);
    double (*shown)(size_t component, int32_t v);
};

double asIs(size_t, int32_t v) { return v; }
// The head's counts in degrees, on the axes the natives convert with.
double headDegrees(size_t axis, int32_t counts) {
    using namespace jtuvra::pantilt;
    // Axis 0 is pan and 1 is tilt, the order in which the head entry of kColumns stores its
    // counts.
    return axis == 0 ? counts / kPanCountsPerDegree + kPanZeroDegrees
                     : counts / kTiltCountsPerDegree + kTiltZeroDegrees;
}

// A place in this table is also the place in columns_, and its order is the order of the
// quantities in the series' JSON.
const ColumnKind kColumns[] = {
    {"commanded", kCommanded, false, 2,
     [](const State& s, int32_t* o) { takeArray(s.commanded, o); },
     [](State& s, const int32_t* i) { putArray(s.commanded, i); }, asIs},
    {"measured", kMeasured, false, 2, [](const State& s, int32_t* o) { takeArray(s.measured, o); },
     [](State& s, const int32_t* i) { putArray(s.measured, i); }, asIs},
    {"position", kPosition, false, 2, [](const State& s, int32_t* o) { takeArray(s.position, o); },
     [](State& s, const int32_t* i) { putArray(s.position, i); }, asIs},
    {"path", kPath, true, 3, nullptr, nullptr, nullptr},
    {"proximity", kProximity, false, 16,
     [](const State& s, int32_t* o) { takeArray(s.proximity, o); },
     [](State& s, const int32_t* i) { putArray(s.proximity, i); }, asIs},
    {"ambient", kAmbient, false, 16, [](const State& s, int32_t* o) { takeArray(s.ambient, o); },
     [](State& s, const int32_t* i) { putArray(s.ambient, i); }, asIs},
    {"longRange", kLongRange, false, 4,
     [](const State& s, int32_t* o) { takeArray(s.longRange, o); },
     [](State& s, const int32_t* i) { putArray(s.longRange, i); }, asIs},
    {"charge", kCharge, false, 1, [](const State& s, int32_t* o) { *o = *s.charge; },
     [](State& s, const int32_t* i) { s.charge = *i; }, asIs},
    {"management", kManagement, false, 6,
     [](const State& s, int32_t* o) {
         // Each channel is optional on its own, so one not yet given is stored as kNone; fill
         // turns that back into an empty optional and series into null.
         for (size_t c = 0; c < 6; ++c) o[c] = orNone(s.management[c]);
     },
     [](State& s, const int32_t* i) {
         for (size_t c = 0; c < 6; ++c) s.management[c] = unlessNone(i[c]);
     },
     asIs},
    {"motorErrors", kMotorErrors, false, 2,
     [](const State& s, int32_t* o) { takeArray(s.motorErrors, o); },
     [](State& s, const int32_t* i) { putArray(s.motorErrors, i); }, asIs},
    {"head", kHead, false, 2,
     [](const State& s, int32_t* o) { o[0] = orNone(s.panCounts), o[1] = orNone(s.tiltCounts); },
     [](State& s, const int32_t* i) {
         s.panCounts = unlessNone(i[0]);
         s.tiltCounts = unlessNone(i[1]);
     },
     headDegrees},
};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// JSON written straight into one string, which the caller sends: no tree of
// the whole response, and its size bounded by the points asked.
class Writer {
public:
    std::string out;
    void raw(const char* s) { out += s; }
    void number(double v) {
        // JSON has no NaN or infinity; components still at kNone reach here as NaN.
        if (!std::isfinite(v)) {
            out += "null";
            return;
        }
        char buffer[32];
        // Gives the shortest text that reads back as the same double, whatever the locale. That
        // takes at most 24 characters, so the buffer suffices; the text has no terminating zero,
        // hence the append up to r.ptr.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        out.append(buffer, r.ptr);
    }
    // The name is written unescaped, so it must hold no quotes, backslashes or control characters.
    void key(const char* name) {
        out += '"';
        out += name;
        out += "\":";
    }
};

}  // namespace

uint32_t RecordingIndex::quantity(const std::string& name) {
    for (const ColumnKind& k : kColumns)
        if (name == k.name) return k.quantity;
    return 0;
}

void RecordingIndex::add(const State& s) {
    // Until the first call there are no columns, so fill and series loop over none.
    if (columns_.empty()) columns_.resize(kColumnCount);
    // Calls are counted in 32 bits: four thousand million of them would
    // take a file of hundreds of gigabytes, and a reader's memory first.
    if (times_.size() >= std::numeric_limits<uint32_t>::max()) return;
    const auto call = static_cast<uint32_t>(times_.size());
    // A time earlier than the one before is raised to it: 5.0 then 4.9 is kept as 5.0, 5.0. The
    // searches by time need this order.
    times_.push_back(times_.empty() ? s.t : std::max(s.t, times_.back()));
    for (size_t k = 0; k < kColumnCount; ++k) {
        const ColumnKind& kind = kColumns[k];
        if ((s.updated & kind.quantity) == 0) continue;
        Column& c = columns_[k];
        // Each call adds one entry here and exactly width values below, which keeps calls and
        // values in step; the call numbers strictly increase.
        c.calls.push_back(call);
        if (kind.path) {
            c.reals.insert(c.reals.end(), {s.x, s.y, s.heading});
        } else {
            int32_t v[kMaxWidth];
            kind.take(s, v);
            c.ints.insert(c.ints.end(), v, v + kind.width);
        }
    }
    // Frames have no column: only the number of the call is kept.
    if ((s.updated & kFrame) != 0) frames_.push_back(call);
}

long RecordingIndex::callAt(double t) const {
    // The small margin lets a t that rounding left just under a call's time still find that call.
    // Of several calls at one time the last is found; with times 0, 1, 2, a t of 1 gives 2 - 1 =
    // 1, and a t of -1 gives 0 - 1 = -1.
    return static_cast<long>(std::upper_bound(times_.begin(), times_.end(), t + 1e-9) -
                             times_.begin()) -
           1;
}

void RecordingIndex::fill(size_t i, State& s) const {
    if (i >= times_.size()) return;
    // The last of each that call i or one before it gave.
    const auto last = [i](const std::vector<uint32_t>& calls) -> long {
        // With calls 0, 3, 7 and i = 5, the first greater entry is at place 2, so the answer is
        // place 1, call 3.
        return static_cast<long>(std::upper_bound(calls.begin(), calls.end(), i) - calls.begin()) -
               1;
    };
    for (size_t k = 0; k < columns_.size(); ++k) {
        const ColumnKind& kind = kColumns[k];
        const Column& c = columns_[k];
        const long at = last(c.calls);
        // Nothing given so far: s keeps whatever it came with.
        if (at < 0) continue;
        const auto from = static_cast<size_t>(at) * kind.width;
        if (kind.path) {
            s.x = c.reals[from], s.y = c.reals[from + 1], s.heading = c.reals[from + 2];
        } else {
            kind.put(s, &c.ints[from]);
        }
    }
    const long frame = last(frames_);
    // The number of the call that gave the latest frame, not a count of frames; -1 when there is
    // none yet.
    s.frame = frame < 0 ? -1 : static_cast<long>(frames_[static_cast<size_t>(frame)]);
}

std::string RecordingIndex::series(const SeriesRequest& asked) const {
    // No end named: to the last call.
    SeriesRequest request = asked;
    // An infinite end would make the spans infinitely long and be written as null. When from lies
    // past the last call, to becomes from, and the range is empty.
    if (std::isinf(request.to))
        request.to = std::max(request.from, times_.empty() ? 0 : times_.back());
    // The range is half open, firstCall to endCall - 1, yet a call exactly at from or at to is in
    // it, because the end is found with upper_bound.
    const size_t firstCall =
        std::lower_bound(times_.begin(), times_.end(), request.from) - times_.begin();
    const size_t endCall =
        request.from <= request.to
            ? std::max<size_t>(
                  firstCall,
                  std::upper_bound(times_.begin(), times_.end(), request.to) - times_.begin())
            : firstCall;
    // At least 4, so that there is at least one span below; with none, spans - 1 would wrap round.
    const size_t points = std::clamp<size_t>(request.points, 4, kMaxSeriesPoints);
    Writer w;
    w.raw("{");
    w.key("from");
    w.number(request.from);
    w.raw(",");
    w.key("to");
    w.number(request.to);
    w.raw(",");
    w.key("points");
    w.number(static_cast<double>(points));
    w.raw(",");
    w.key("calls");
    w.number(static_cast<double>(endCall - firstCall));

    // What one quantity gives, before it is written: bounded by points.
    std::vector<double> times, values;
    for (size_t k = 0; k < columns_.size(); ++k) {
        const ColumnKind& kind = kColumns[k];
        if ((request.quantities & kind.quantity) == 0) continue;
        const Column& c = columns_[k];
        // From call numbers to places in this column: with calls 0, 3, 7 and the range 2 to 8,
        // first is 1 and end is 3.
        const size_t first =
            std::lower_bound(c.calls.begin(), c.calls.end(), firstCall) - c.calls.begin();
        const size_t end =
            std::lower_bound(c.calls.begin(), c.calls.end(), endCall) - c.calls.begin();
        const size_t width = kind.width;
        const auto value = [&](size_t j, size_t component) {
            if (kind.path) return c.reals[j * width + component];
            const int32_t v = c.ints[j * width + component];
            return v == kNone ? std::numeric_limits<double>::quiet_NaN() : kind.shown(component, v);
        };
        // One time and width values together, so that values[j * width + m] belongs to times[j]
        // when written.
        const auto emit = [&](size_t j) {
            times.push_back(times_[c.calls[j]]);
            for (size_t m = 0; m < width; ++m) values.push_back(value(j, m));
        };
        times.clear();
        values.clear();
        const size_t each = kind.path ? 2 : 4;  // values a span gives at most
        if (end - first <= points) {
            for (size_t j = first; j < end; ++j) emit(j);
        } else {
            // Rounded down, so spans times each never exceeds points: 4096 points give 1024 spans,
            // or 2048 for the path.
            const size_t spans = points / each;
            const double span = (request.to - request.from) / static_cast<double>(spans);
            const auto spanOf = [&](size_t j) -> size_t {
                // A range of no length has spans of 0 seconds; everything then falls in the first,
                // without a division by zero.
                const double at = span > 0 ? (times_[c.calls[j]] - request.from) / span : 0;
                // A reading exactly at to would land one past the end: from 0 to 10 in 5 spans,
                // time 10 gives 5, which is held to 4.
                return at >= static_cast<double>(spans - 1) ? spans - 1 : static_cast<size_t>(at);
            };
            for (size_t j = first; j < end;) {
                const size_t s = spanOf(j);
                size_t next = j + 1;
                while (next < end && spanOf(next) == s) ++next;
                // So few readings fit the span's share as they are, which also avoids repeating
                // any of them.
                if (next - j <= each) {
                    for (size_t m = j; m < next; ++m) emit(m);
                } else if (kind.path) {
                    emit(j);
                    emit(next - 1);
                } else {
                    // The least at the span's first time, the greatest at
                    // its last: drawn as steps, the span covers both.
                    emit(j);
                    std::array<double, kMaxWidth> low, high;
                    low.fill(std::numeric_limits<double>::quiet_NaN());
                    high = low;
                    for (size_t m = j; m < next; ++m) {
                        for (size_t q = 0; q < width; ++q) {
                            const double v = value(m, q);
                            if (std::isnan(v)) continue;
                            // Negated so that the comparison with the initial NaN holds and the
                            // first real value is taken. A component with no value in the whole
                            // span stays NaN, and is written as null.
                            if (!(v >= low[q])) low[q] = v;
                            if (!(v <= high[q])) high[q] = v;
                        }
                    }
                    // Readings 5, 9, 1, 7, 3 at times 1 to 5 come out as 5 and 1 at time 1, then 9
                    // and 3 at time 5.
                    times.push_back(times_[c.calls[j]]);
                    values.insert(values.end(), low.begin(), low.begin() + width);
                    times.push_back(times_[c.calls[next - 1]]);
                    values.insert(values.end(), high.begin(), high.begin() + width);
                    emit(next - 1);
                }
                j = next;
            }
        }
        w.raw(",");
        w.key(kind.name);
        w.raw("{");
        w.key("readings");
        // Counted before thinning, so it can exceed the length of t.
        w.number(static_cast<double>(end - first));
        w.raw(",");
        w.key("t");
        w.raw("[");
        for (size_t j = 0; j < times.size(); ++j) {
            if (j > 0) w.raw(",");
            w.number(times[j]);
        }
        w.raw("],");
        w.key("v");
        w.raw("[");
        for (size_t j = 0; j < times.size(); ++j) {
            if (j > 0) w.raw(",");
            // Quantities of one component give plain numbers; wider ones give an array for each
            // time.
            if (width > 1) w.raw("[");
            for (size_t m = 0; m < width; ++m) {
                if (m > 0) w.raw(",");
                w.number(values[j * width + m]);
            }
            if (width > 1) w.raw("]");
        }
        w.raw("]}");
    }
    w.raw("}");
    // A member of a local object is not moved on return by itself; without the move the whole text
    // would be copied.
    return std::move(w.out);
}

}  // namespace vuview
