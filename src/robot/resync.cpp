#include "resync.h"

#include <cstring>

namespace jtuvra::robot {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Slot of a lower-case reply letter, or -1.
int slot(char letter) { return letter >= 'a' && letter <= 'z' ? letter - 'a' : -1; }

// A robot that stays silent for a while fails many reads whose lines never
// come; a few per letter are enough to recognise those that do.
constexpr unsigned char kMaxLatePerLetter = 4;

}  // namespace

bool Resync::owing() const {
    if (cut_) return true;
    for (unsigned char n : late_) {
        if (n != 0) return true;
    }
    return false;
}

bool Resync::plainlyNotOurs(const char* line, char letter, bool restExpected) const {
    const char first = line[0];
    // The rest of a cut line: replies begin with their letter. Without a cut
    // just before, a blank or odd line is this command's own reply.
    if (!isLetter(first)) return restExpected;
    // The late reply of another command. One of our own letter cannot be
    // told from ours and is taken.
    const int s = slot(first);
    return first != letter && s >= 0 && late_[static_cast<size_t>(s)] != 0;
}

void Resync::settle(const char* line, char letter) {
    const int s = slot(line[0]);
    // A line of a late reply's own letter may have been the late line: then
    // this exchange's own reply is the one on its way, for one exchange more.
    if (!carried_ && line[0] == letter && s >= 0 && late_[static_cast<size_t>(s)] != 0) {
        carried_ = true;
        return;
    }
    late_.fill(0);
    carried_ = false;
}

void Resync::readFailed(char letter) {
    carried_ = false;
    const int s = slot(letter);
    if (s >= 0 && late_[static_cast<size_t>(s)] < kMaxLatePerLetter)
        ++late_[static_cast<size_t>(s)];
}

void Resync::discarded(const char* line) {
    const int s = slot(line[0]);
    if (s >= 0 && late_[static_cast<size_t>(s)] != 0) --late_[static_cast<size_t>(s)];
}

bool Resync::filledWithoutLineEnd(const char* line, int maxLength) {
    const size_t length = strnlen(line, static_cast<size_t>(maxLength));
    return length == static_cast<size_t>(maxLength) && std::memchr(line, '\n', length) == nullptr;
}

}  // namespace jtuvra::robot
