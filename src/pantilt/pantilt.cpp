/*
 * Drives the two motor controllers through the vmot_ calls, turning degrees into counts on the way
 * out and counts into degrees on the way back. initialise has to succeed before a move has any
 * effect: it fills the two global handles and runs one configuration table on both controllers.
 * The operations take headMutex before they look at the handles, and their controller calls go
 * into the recording with their results. The private helpers take no lock themselves, so they must
 * be called with it held.
 */
#include "pantilt.h"

#include <array>
#include <climits>
#include <cmath>
#include <mutex>

#include "base/board.h"
#include "diagnostics/diagnostics.h"
#include "head_axes.h"
#include "jtuvra/jtuvra.h"
#include "record/record.h"

// Null means not open; the operations test this under headMutex before they call a controller.
void* panMotor = nullptr;
void* tiltMotor = nullptr;

namespace jtuvra::pantilt {

// An axis keeps the address of its handle variable, not the value: the handle is still null when
// these constants are set up, and a copy would stay null after initialise.
const Axis kPan{&panMotor, kPanZeroDegrees, kPanCountsPerDegree};
const Axis kTilt{&tiltMotor, kTiltZeroDegrees, kTiltCountsPerDegree};

namespace {

// One head operation at a time: a move is six calls on both controllers,
// and another thread's calls between them would mix two moves.
std::mutex headMutex;

// These codes go out as the first argument of both the set point and the PID calls, so the table
// below and the moves must agree on them.
constexpr int kPositionCode = 1;
constexpr int kSpeedCode = 3;

enum class Op {
    kSetMode,
    kSetSampleTime,
    kSetMargin,
    kSetOptions,
    kResetError,
    kConfigurePID,
    kSetSpeedProfile,
    kSetBlockedTime,
    kSetLimits
};

// Arguments an entry leaves out are zero, and apply passes on only as many as its function takes.
// A forgotten value is therefore sent as 0 instead of failing to compile.
struct Step {
    Op op;
    std::array<int, 4> args;
};

// Every controller gets this sequence after opening; results are not
// examined, as the controllers report nothing useful for a failed step.
constexpr std::array<Step, 11> kConfiguration{{
    {Op::kSetMode, {0}},
    {Op::kSetSampleTime, {1550}},
    {Op::kSetMargin, {20}},
    {Op::kSetOptions, {0, 0x22}},
    {Op::kResetError, {}},
    {Op::kConfigurePID, {kSpeedCode, 1500, 0, 300}},
    {Op::kConfigurePID, {kPositionCode, 100, 30, 3}},
    {Op::kSetSpeedProfile, {30, 10}},
    {Op::kSetBlockedTime, {5}},
    {Op::kSetLimits, {5, 0, 50}},
    {Op::kSetLimits, {kPositionCode, -10000, 10000}},
}};

// The controller's name in a recording.
const char* recordedName(VnetHandle h) {
    if (h == panMotor) return record::format::kPan;
    if (h == tiltMotor) return record::format::kTilt;
    return record::format::kOtherController;
}

// A controller call, recorded with its arguments and result.
template <typename... Args>
int call(const char* name, int (*function)(VnetHandle, Args...), VnetHandle h, Args... args) {
    // The call comes first because the recording needs its result. Args is deduced from the
    // function and from the arguments, so their types must match exactly.
    const int result = function(h, args...);
    record::head(recordedName(h), name, {args...}, result);
    return result;
}

void apply(VnetHandle h, const Step& s) {
    const auto& a = s.args;
    switch (s.op) {
        case Op::kSetMode: call("vmot_SetMode", vmot_SetMode, h, a[0]); break;
        case Op::kSetSampleTime: call("vmot_SetSampleTime", vmot_SetSampleTime, h, a[0]); break;
        case Op::kSetMargin: call("vmot_SetMargin", vmot_SetMargin, h, a[0]); break;
        case Op::kSetOptions: call("vmot_SetOptions", vmot_SetOptions, h, a[0], a[1]); break;
        case Op::kResetError: call("vmot_ResetError", vmot_ResetError, h); break;
        case Op::kConfigurePID:
            call("vmot_ConfigurePID", vmot_ConfigurePID, h, a[0], a[1], a[2], a[3]);
            break;
        case Op::kSetSpeedProfile:
            call("vmot_SetSpeedProfile", vmot_SetSpeedProfile, h, a[0], a[1]);
            break;
        case Op::kSetBlockedTime: call("vmot_SetBlockedTime", vmot_SetBlockedTime, h, a[0]); break;
        case Op::kSetLimits: call("vmot_SetLimits", vmot_SetLimits, h, a[0], a[1], a[2]); break;
    }
}

bool bothOpen() { return panMotor != nullptr && tiltMotor != nullptr; }

// Every move first puts both controllers into mode 0 and clears their errors.
void prepareMove() {
    call("vmot_SetMode", vmot_SetMode, panMotor, 0);
    call("vmot_SetMode", vmot_SetMode, tiltMotor, 0);
    call("vmot_ResetError", vmot_ResetError, panMotor);
    call("vmot_ResetError", vmot_ResetError, tiltMotor);
}

}  // namespace

// Floors towards minus infinity: pan 0 is (0 - 90) × 6.11 = -549.9, which becomes -550 and not
// -549.
int degreesToCounts(const Axis& axis, int degrees) {
    // Widened so that no angle overflows; far-off angles clamp to int's range.
    const double offset = static_cast<double>(static_cast<long long>(degrees) - axis.zeroDegrees);
    const double counts = std::floor(offset * axis.countsPerDegree);
    // Clamped before the cast, since converting a double outside int's range is undefined.
    if (counts <= INT_MIN) return INT_MIN;
    if (counts >= INT_MAX) return INT_MAX;
    return static_cast<int>(counts);
}

// Floors as well, so a round trip can land a degree lower: pan 100 goes out as 61 counts, and 61 /
// 6.11 = 9.98 comes back as 9 + 90 = 99.
int countsToDegrees(const Axis& axis, int counts) {
    return static_cast<int>(std::floor(counts / axis.countsPerDegree) + axis.zeroDegrees);
}

int initialise() {
    std::lock_guard lock(headMutex);
    if (vb_init(0, 0) < 0) return 1;
    panMotor = vnet_open(record::format::kPanDevice, -1, 0, 0);
    tiltMotor = vnet_open(record::format::kTiltDevice, -1, 0, 0);
    // Both opens are tried and recorded before either is judged, so the recording shows which one
    // failed.
    record::opened(record::format::kPanDevice, panMotor != nullptr);
    record::opened(record::format::kTiltDevice, tiltMotor != nullptr);
    if (!bothOpen()) {
        diagnostics::print("VNET open failed\r\n");
        return 1;
    }
    for (VnetHandle h : {panMotor, tiltMotor}) {
        for (const Step& s : kConfiguration) apply(h, s);
    }
    return 0;
}

void setSpeed(int pan, int tilt) {
    std::lock_guard lock(headMutex);
    if (!bothOpen()) return;
    prepareMove();
    call("vmot_SetPoint", vmot_SetPoint, panMotor, kSpeedCode, pan);
    call("vmot_SetPoint", vmot_SetPoint, tiltMotor, kSpeedCode, tilt);
}

void setPosition(int panDegrees, int tiltDegrees) {
    std::lock_guard lock(headMutex);
    if (!bothOpen()) return;
    const int panTarget = degreesToCounts(kPan, panDegrees);
    const int tiltTarget = degreesToCounts(kTilt, tiltDegrees);
    prepareMove();
    call("vmot_SetPoint", vmot_SetPoint, panMotor, kPositionCode, panTarget);
    call("vmot_SetPoint", vmot_SetPoint, tiltMotor, kPositionCode, tiltTarget);
}

int position(const Axis& axis) {
    std::lock_guard lock(headMutex);
    if (*axis.handle == nullptr) return 0;
    return countsToDegrees(axis,
                           call("vmot_GetMeasure", vmot_GetMeasure, *axis.handle, kPositionCode));
}

// Goes to the library directly, not through call, because the values written through the pointers
// are recorded too. The mutex is held for the whole search, so other head operations wait for it.
std::optional<Limits> searchLimits(const Axis& axis) {
    std::lock_guard lock(headMutex);
    if (*axis.handle == nullptr) return std::nullopt;
    // A search that writes nothing reports 0 and 0.
    int first = 0;
    int second = 0;
    const int result = vmot_SearchLimits(*axis.handle, 5, 3, &first, &second, 100000);
    record::head(recordedName(*axis.handle), "vmot_SearchLimits", {5, 3, 100000}, result,
                 {first, second});
    // Ordered by counts, not by angle: tilt counts fall as the angle rises, so tilt's min is its
    // highest angle.
    if (second < first) return Limits{second, first};
    return Limits{first, second};
}

bool blocked(const Axis& axis) {
    std::lock_guard lock(headMutex);
    if (*axis.handle == nullptr) return false;
    // Zeroed first, so a status call that writes nothing reads as not blocked.
    unsigned char status = 0;
    unsigned char flags = 0;
    const int result = vmot_GetStatus(*axis.handle, &status, &flags);
    record::head(recordedName(*axis.handle), "vmot_GetStatus", {}, result, {status, flags});
    return (flags & 0x10) != 0;
}

}  // namespace jtuvra::pantilt
