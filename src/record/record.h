// Recording: with TUVRA_RECORD=FILE in the environment when the library
// loads, every robot exchange, head-controller call, delivered frame and
// reading of the program's clock is appended to FILE as an MCAP recording
// (see the README). FILE is made new: a regular file of that name is kept
// and the recording goes beside it (run.mcap, then run.1.mcap), anything else
// is refused; it stays locked (flock) while it is written. Each call below
// does nothing without a recording, is safe from any thread, and never fails
// its caller: a file that cannot be made or written says so once on standard
// error and the recording stops.
#ifndef JTUVRA_RECORD_RECORD_H
#define JTUVRA_RECORD_RECORD_H

#include <cstdint>
#include <initializer_list>

#include "format.h"

namespace jtuvra::record {

// Starts recording to path, keeping every framesEvery-th frame's pixels,
// unless a recording was started already (TUVRA_RECORD starts one as the
// library loads). False when none was started.
bool start(const char* path, int framesEvery = 1);
bool active();

// A device of the board opened (or not): the robot's link (format's
// kRobotDevice), or a head controller.
void opened(const char* device, bool ok);

// The board's version reply, as the robot's link opened, for the
// recording's header: the robot module asks for it while recording.
void board(int status, const unsigned char (&values)[4]);

// One robot exchange: the request (a vnet_printf format and its arguments),
// the reply when status is not negative, the status.
void exchange(const char* format, int argumentCount, int arg0, int arg1, const char* reply,
              int status);

// The board's version query: its status and its four values.
void version(int status, const unsigned char (&values)[4]);

// A head-controller call: its controller's name (format's kPan, kTilt or
// kOtherController), the function, its arguments after the handle, what it
// returned and what it wrote through its pointers.
void head(const char* controller, const char* function, std::initializer_list<int> arguments,
          int result, std::initializer_list<int> written = {});

// A frame handed to the program: packed 0x00RRGGBB pixels, 352 x 288. A
// grab's has no sequence or capture time (0).
using format::Source;
void frame(Source source, const int32_t* pixels, uint64_t sequence = 0, int64_t captureNanos = 0);

// The program's clock (tuvra.Clock): a reading, and a sleep's wake-up,
// each in nanoseconds on the clock the program was given.
void clockNow(int64_t nanos);
void clockWoke(int64_t millis, int64_t nanos);

// Ends the recording as at the program's end: the file's closing records.
// Later calls record nothing.
void finish();

}  // namespace jtuvra::record

#endif
