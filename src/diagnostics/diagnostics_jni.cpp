// The natives of tuvra.Diagnostics.
#include <jni.h>

#include "diagnostics.h"

extern "C" {

JNIEXPORT jboolean JNICALL Java_tuvra_Diagnostics_enabledN(JNIEnv*, jclass) {
    return jtuvra::diagnostics::enabled() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_tuvra_Diagnostics_setEnabledN(JNIEnv*, jclass, jboolean on) {
    // Compared with JNI_FALSE rather than JNI_TRUE, so that a nonzero jboolean other than 1 also
    // turns the lines on.
    jtuvra::diagnostics::setEnabled(on != JNI_FALSE);
}

}  // extern "C"
