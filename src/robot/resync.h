// Keeps the robot's reply lines in step with the commands. A read that failed
// may still have its line on the way, and a line longer than the buffer may
// leave its rest for the next read. Only on such evidence is a reply that is
// plainly not the command's read past; otherwise every exchange reads exactly
// one line, whatever it holds. Evidence expires: a late line comes at once or
// not at all, so it is looked for in the next exchange only (and in one more
// when that one took a line of the late reply's own letter, which may have
// been the late line), and the rest of a cut line in the next read only.
#ifndef JTUVRA_ROBOT_RESYNC_H
#define JTUVRA_ROBOT_RESYNC_H

#include <array>

namespace jtuvra::robot {

class Resync {
public:
    // Reads the reply of a command whose replies begin with `letter` into
    // buffer, bufferBytes - 1 characters at most, with readLine(buffer,
    // maxLength), which returns a negative value when the read failed.
    // Returns that value, or 0 with the reply in buffer, zero-terminated.
    template <typename ReadLine>
    int readReply(char letter, char* buffer, int bufferBytes, ReadLine&& readLine);

    // A new link: nothing is on its way on it.
    void forget() { *this = Resync(); }

    // Lines read past at most in one exchange, so that a robot that sends
    // nothing but stray lines cannot hold a caller for ever.
    static constexpr int kMaxDiscards = 8;

private:
    bool owing() const;
    bool plainlyNotOurs(const char* line, char letter, bool restExpected) const;
    void readFailed(char letter);
    void discarded(const char* line);
    void settle(const char* line, char letter);
    static bool filledWithoutLineEnd(const char* line, int maxLength);

    // Per reply letter, reads that failed while their line may still come.
    std::array<unsigned char, 26> late_{};
    // The debts were already carried past one exchange of their own letter.
    bool carried_ = false;
    // The last line read filled its buffer before a line feed.
    bool cut_ = false;
};

template <typename ReadLine>
int Resync::readReply(char letter, char* buffer, int bufferBytes, ReadLine&& readLine) {
    const int maxLength = bufferBytes - 1;
    for (int discards = 0;; ++discards) {
        const bool evidence = owing();
        const bool restExpected = cut_;
        // A board library that returns without writing must not leave the
        // buffer's old bytes to be matched.
        buffer[0] = '\0';
        const int status = readLine(buffer, maxLength);
        if (status < 0) {
            cut_ = false;
            readFailed(letter);
            return status;
        }
        buffer[maxLength] = '\0';
        cut_ = filledWithoutLineEnd(buffer, maxLength);
        if (!evidence || discards == kMaxDiscards ||
            !plainlyNotOurs(buffer, letter, restExpected)) {
            settle(buffer, letter);
            return 0;
        }
        discarded(buffer);
    }
}

}  // namespace jtuvra::robot

#endif
