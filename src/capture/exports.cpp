// The camera's plain functions and globals, exported for native callers in
// the same process as the Java virtual machine.
#include "grab.h"
#include "jtuvra/jtuvra.h"

// Written by the hand-over, in the camera's turn.
unsigned char* lastImage = nullptr;

unsigned char* getImage() { return jtuvra::capture::grabOneFrame(); }

int redPart(int pixel) { return (pixel & 0xff0000) >> 16; }
int greenPart(int pixel) { return (pixel & 0xff00) >> 8; }
int bluePart(int pixel) { return pixel & 0xff; }
