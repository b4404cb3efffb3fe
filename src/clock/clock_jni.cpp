// The natives of tuvra.Clock.
#include <jni.h>

#include "clock.h"

extern "C" {

JNIEXPORT jlong JNICALL Java_tuvra_Clock_now(JNIEnv*, jclass) { return jtuvra::clock::nanoTime(); }

JNIEXPORT jboolean JNICALL Java_tuvra_Clock_worldSleep(JNIEnv*, jclass, jlong micros) {
    // A negative duration gives false without asking the world's clock.
    return micros >= 0 && jtuvra::clock::worldSleep(micros) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_tuvra_Clock_woke(JNIEnv*, jclass, jlong millis) {
    // Called for its effect, the recorded wake-up; the reading it returns is dropped.
    jtuvra::clock::woke(millis);
}

}  // extern "C"
