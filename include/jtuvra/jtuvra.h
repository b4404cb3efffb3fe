// The plain functions and globals that jtuvra exports for native callers in
// the same process as the Java virtual machine.
#ifndef JTUVRA_JTUVRA_H
#define JTUVRA_JTUVRA_H

#if defined(__GNUC__)
#define JTUVRA_EXPORT __attribute__((visibility("default")))
#else
#define JTUVRA_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// 16 readings in reply order, or null when the robot did not answer. The
// block comes from vb_alloc and belongs to the caller.
JTUVRA_EXPORT int* readProximitySensors(void);
JTUVRA_EXPORT int* readAmbientSensors(void);

// One 352 x 288 frame from /dev/video0, 3 bytes a pixel in blue, green, red
// order, from malloc (release it with free); null when the grab failed.
JTUVRA_EXPORT unsigned char* getImage(void);

// Channels of a packed pixel 0x00RRGGBB; the top byte is ignored.
JTUVRA_EXPORT int redPart(int pixel);
JTUVRA_EXPORT int greenPart(int pixel);
JTUVRA_EXPORT int bluePart(int pixel);

// The frame last handed to Java (304128 bytes), or null.
JTUVRA_EXPORT extern unsigned char* lastImage;

// Device handles of the robot and the camera head's motor controllers.
JTUVRA_EXPORT extern void* tuvra;
JTUVRA_EXPORT extern void* panMotor;
JTUVRA_EXPORT extern void* tiltMotor;

#ifdef __cplusplus
}
#endif

#endif
