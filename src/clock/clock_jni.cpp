// The natives of tuvra.Clock.
#include <jni.h>

#include "clock.h"

extern "C" {

JNIEXPORT jlong JNICALL Java_tuvra_Clock_worldMicros(JNIEnv*, jclass) {
    // -1 cannot be mistaken for a time, since worldMicros() gives no negative one.
    return jtuvra::clock::worldMicros().value_or(-1);
}

JNIEXPORT jboolean JNICALL Java_tuvra_Clock_worldSleep(JNIEnv*, jclass, jlong micros) {
    // A negative duration never reaches the world's clock.
    return micros >= 0 && jtuvra::clock::worldSleep(micros) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
