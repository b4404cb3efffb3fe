// What a replay's board gives libjtuvra that its recording holds beside the
// program's calls: asked of the board, each would be a call the recording
// does not hold. The library refers to them weakly: a board's own library,
// and the simulated board's, define none of them.
#ifndef JTUVRA_REPLAY_HOOKS_H
#define JTUVRA_REPLAY_HOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

// The board's version reply that the recording's header holds, for the
// header of a recording of the replay: 0 with its status and four values,
// else 1 (the recording has none).
int vurobot_replay_board_version(int* status, unsigned char* values);

#ifdef __cplusplus
}
#endif

#endif
