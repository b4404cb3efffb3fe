/*
 * Parses one reply line: matchReply checks the letter, then steps over each comma and has readInt
 * take the number behind it, counting the fields it stored.
 */
#include "reply.h"

#include <climits>

namespace jtuvra::robot {
namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one "%d" at p; advances p past it on success.
bool readInt(const char*& p, int& value) {
    const char* q = p;
    while (isSpace(*q)) ++q;
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    if (!isDigit(*q)) return false;
    // Accumulate the magnitude as unsigned so that INT_MIN fits.
    const unsigned long long limit = negative ? 2147483648ULL : 2147483647ULL;
    unsigned long long magnitude = 0;
    for (; isDigit(*q); ++q) {
        magnitude = magnitude * 10 + static_cast<unsigned>(*q - '0');
        // Tested after each digit, so the magnitude stays far below what 64 bits hold, however
        // long the run of digits.
        if (magnitude > limit) return false;
    }
    value = negative ? static_cast<int>(-static_cast<long long>(magnitude))
                     : static_cast<int>(magnitude);
    p = q;
    return true;
}

}  // namespace

int matchReply(const char* line, char letter, int fieldCount, int* fields) {
    if (line == nullptr || *line != letter) return 0;
    const char* p = line + 1;
    int matched = 0;
    while (matched < fieldCount && *p == ',') {
        ++p;
        // With two fields wanted, "e,5,x" stores 5, fails here on the x and returns 1.
        if (!readInt(p, fields[matched])) break;
        ++matched;
    }
    return matched;
}

}  // namespace jtuvra::robot
