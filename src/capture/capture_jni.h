#ifndef JTUVRA_CAPTURE_CAPTURE_JNI_H
#define JTUVRA_CAPTURE_CAPTURE_JNI_H

#include <jni.h>

namespace jtuvra::capture {

// A fresh frame as a new Java int array of packed pixels; null when no frame
// came or the JVM could not make the array (its exception left pending).
jintArray frameArray(JNIEnv* env);

}  // namespace jtuvra::capture

#endif
