// Control interface of the simulated board, for tests and the demo: scripted
// replies, injected failures, exact motor readings and a log of every call.
#ifndef VUROBOT_SIM_CONTROL_H
#define VUROBOT_SIM_CONTROL_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vurobot_sim {

// Back to the state after loading: empty log, no scripts, default robot.
void reset();

// The robot answers its next command with exactly these bytes instead of the
// reply its state gives. Queued replies are used in order, one per command;
// one may hold two lines, or a line without its end. What a read does not
// take waits for the next read, as on a byte stream.
void queueReply(const std::string& bytes);

// The next vnet_read_string fails with value, but the reply stays and comes
// with the next read: a reply that arrived late.
void replyLate(int value);

// With on, a read that stops at its maximum length drops the rest of that
// line, as a line-based library does, instead of keeping it for the next.
void setLineBased(bool on);

// The next call of the named operation ("vb_init", "vnet_printf", ...) does
// nothing and returns value. With skip > 0, that many calls pass first.
void failNext(const std::string& operation, int value, int skip = 0);

// After this many calls of any operation, the next one fails as above.
void failCall(int calls, int value);

// vnet_open of this device name returns null until reset.
void failOpen(const std::string& device);

// Motor controllers, by device name.
void setMeasure(const std::string& device, int counts);
void setSearchResult(const std::string& device, int first, int second);
void setSearchWritesNothing(const std::string& device);
void setStatus(const std::string& device, unsigned char first, unsigned char second);

// The robot's version values.
void setVersion(int osMajor, int osMinor, int protocolMajor, int protocolMinor);

// The calls since the last reset, one line each: operation, device, then
// the arguments; vnet_printf logs the formatted line itself. Only the last
// kLoggedCalls are kept, so that a long run does not grow.
inline constexpr std::size_t kLoggedCalls = 10000;
std::vector<std::string> calls();
void clearCalls();

// Brings a world in real time up to the wall clock, the head where it has
// turned to: the tick between board calls.
void tickWorld();

// Runs f while holding the board's lock, as every board call does: for
// controls that change the simulated world between calls.
void locked(const std::function<void()>& f);

}  // namespace vurobot_sim

#endif
