// The robot link and what the natives ask of it, free of JNI.
#ifndef JTUVRA_ROBOT_ROBOT_H
#define JTUVRA_ROBOT_ROBOT_H

#include <array>
#include <optional>
#include <string>

#include "commands.h"
#include "management.h"

namespace jtuvra::robot {

// Opens "Tuvra:Robot": 0 when open, 1 on failure.
int initialise();

// Writes the command line and reads the reply into buffer (bufferBytes - 1
// characters at most), as one step that no other thread's exchange enters.
// Returns a negative value when the exchange failed: the board library's
// own, or -1 with no open link. Every call of this module is safe from any
// thread.
int exchange(const Command& c, int arg0, int arg1, char* buffer, int bufferBytes);

// Where a function below gives no usable result, it puts the reason in
// words into *why when why is not null.

// 1 when the reply begins with the lower-case letter, 0 when not, the
// failed call's negative value when the exchange failed.
int acknowledge(char letter, int arg0 = 0, int arg1 = 0, std::string* why = nullptr);

// Field number `field` (from 0) of a value reply; empty when the exchange
// failed or the reply did not hold that field.
std::optional<int> readValue(char letter, int field, int arg0 = 0, std::string* why = nullptr);

// A management channel in its unit (management.h).
std::optional<int> scaledManagement(const Scale& scale, std::string* why = nullptr);

// Charge × 60 / current; empty when a reading failed or the current is 0.
std::optional<int> batteryTimeLeft(std::string* why = nullptr);

// Whether field `field` of the K reply is exactly 1; empty when the reply
// did not hold it.
std::optional<bool> motorErrorFlag(int field, std::string* why = nullptr);
// 1 when the flag is set, else 0 (a failed exchange included).
int motorError(int field);

// "OS revision a.b Protocol c.d", or empty with no open link. *status gets
// tuv_getOSVersion's result when status is not null.
std::optional<std::string> softwareVersion(int* status = nullptr);

// Reads an array reply into fields (kMaxFields ints). Returns the fields
// matched, 0 for a reply that matched none, or negative when the exchange
// failed. *why is set when the exchange failed or fewer than all fields
// matched.
int readArray(char letter, int bufferBytes, int* fields, std::string* why = nullptr);

// Prints value as "%f\n" does in the C locale, whatever the process's locale:
// a JVM adopts the environment's, which may use a decimal comma.
void printFixed(double value);

}  // namespace jtuvra::robot

#endif
