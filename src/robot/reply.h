#ifndef JTUVRA_ROBOT_REPLY_H
#define JTUVRA_ROBOT_REPLY_H

namespace jtuvra::robot {

// Matches line against "<letter>,%d,%d,..." with fieldCount fields, as
// sscanf would: letter and commas exact, each field skips white space and
// reads an optionally signed decimal int. Stops at the first mismatch and
// returns how many fields it stored; later fields are left untouched. A
// number outside int's range is a mismatch.
int matchReply(const char* line, char letter, int fieldCount, int* fields);

}  // namespace jtuvra::robot

#endif
