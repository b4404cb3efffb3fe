// The natives of tuvra.Tuvra: each picks its command and forwards.
#include <jni.h>

#include <array>
#include <string>

#include "jni/jni_util.h"
#include "robot.h"

namespace {

using namespace jtuvra::robot;

constexpr jint kFailed = -1;
// The K reply's third field is the left motor's error flag, its sixth the right's.
constexpr int kLeftErrorField = 2;
constexpr int kRightErrorField = 5;

// The result alone does not tell an empty value from a reading of -1; the natives that raise
// TuvraException do.
jint valueOrFailed(std::optional<int> value) { return value.value_or(kFailed); }

// Where each field of an array reply goes: side 0 is leftSensors, side 1
// rightSensors.
struct Element {
    int side;
    int index;
};

// Fields 1 to 8 go to the left side, 9 to 16 to the right, in order.
constexpr std::array<Element, kMaxFields> sideBySide() {
    std::array<Element, kMaxFields> map{};
    // Field k = 9, the tenth, gives side 9 / 8 = 1 and index 9 % 8 = 1, which is rightSensors[1].
    for (int k = 0; k < kMaxFields; ++k) map[static_cast<size_t>(k)] = {k / 8, k % 8};
    return map;
}
constexpr std::array<Element, kMaxFields> kSideBySide = sideBySide();
static_assert(kSideBySide[9].side == 1 && kSideBySide[9].index == 1);
// The long-range pairs arrive crosswise within each side.
constexpr std::array<Element, 4> kLongRange{{{0, 1}, {0, 0}, {1, 1}, {1, 0}}};

template <size_t N>
jobject sensorReading(JNIEnv* env, char letter, const std::array<Element, N>& map) {
    // Left uninitialised: the loop below reads only the first matched entries.
    int fields[kMaxFields];
    const int matched = readArray(letter, kArrayNativeReplyBytes, fields);
    // A reply without a single field tells nothing: report it as a failure
    // rather than as a reading of the constructor's values.
    if (matched <= 0) return nullptr;

    jclass cls = env->FindClass("tuvra/TuvraSensorReading");
    // A failed JNI lookup leaves its exception pending, and few JNI calls are allowed until it is
    // handled, so each step returns at once.
    if (cls == nullptr) return nullptr;
    jmethodID constructor = env->GetMethodID(cls, "<init>", "()V");
    if (constructor == nullptr) return nullptr;
    // The constructor runs so that the object brings its own two arrays; elements the reply does
    // not reach keep the values it gave them.
    jobject reading = env->NewObject(cls, constructor);
    if (reading == nullptr) return nullptr;

    jintArray sides[2];
    const char* names[2] = {"leftSensors", "rightSensors"};
    for (int s = 0; s < 2; ++s) {
        jfieldID field = env->GetFieldID(cls, names[s], "[I");
        if (field == nullptr) return nullptr;
        sides[s] = static_cast<jintArray>(env->GetObjectField(reading, field));
        // An array the constructor left null raises nothing, so Java gets a plain null here.
        if (sides[s] == nullptr) return nullptr;
    }
    const jsize lengths[2] = {env->GetArrayLength(sides[0]), env->GetArrayLength(sides[1])};
    jtuvra::jni::IntArrayElements left(env, sides[0]);
    if (!left) return nullptr;
    jtuvra::jni::IntArrayElements right(env, sides[1]);
    if (!right) return nullptr;
    jint* elements[2] = {left.get(), right.get()};
    // A partial reply fills what it can: three long-range values set left[1], left[0] and
    // right[1], and right[0] stays as constructed. The bound N keeps k inside the map.
    for (int k = 0; k < matched && k < static_cast<int>(N); ++k) {
        const Element& e = map[static_cast<size_t>(k)];
        // The arrays' lengths are set by the Java class, not here, so a value without an element
        // to go to is dropped.
        if (e.index < lengths[e.side]) elements[e.side][e.index] = fields[k];
    }
    return reading;
}

// The natives of the Java API raise tuvra.TuvraException where a reading
// or a command failed, with the reason the robot module gives.

void throwIllegalArgument(JNIEnv* env, const char* message) {
    jtuvra::jni::throwNew(env, "java/lang/IllegalArgumentException", message);
}

// The command of this letter and reply kind; null, with an exception
// raised, for any other letter.
const Command* commandOf(JNIEnv* env, jchar letter, ReplyKind kind) {
    for (const Command& c : kCommands) {
        // The table's letter is widened rather than the Java char narrowed: cut to eight bits,
        // 0x0144 would pass for 'D', 0x44. The kind must match too, so 'E' is refused where an
        // acknowledged command is wanted.
        if (static_cast<jchar>(c.letter) == letter && c.kind == kind) return &c;
    }
    throwIllegalArgument(env, "no robot command of that letter and reply kind");
    return nullptr;
}

// Callers pass the read that fills why and why itself in one call. The order of those arguments is
// unspecified, so why has to stay a reference: a copy could be taken before the reason is written.
// The T{} returned with an exception pending is only a filler, as Java sees the exception instead.
template <typename T>
T valueOrThrow(JNIEnv* env, const std::optional<T>& value, const std::string& why) {
    if (!value) jtuvra::jni::throwTuvra(env, why.c_str());
    return value.value_or(T{});
}

// An array reply's values in the order of the sides' elements: the left
// side's, then the right side's.
template <size_t N>
jintArray sensorValues(JNIEnv* env, char letter, const std::array<Element, N>& map) {
    int fields[kMaxFields];
    std::string why;
    // Unlike sensorReading, a partial reply is a failure here. N must equal the command's field
    // count, since readArray gives a reason only when the exchange failed or fields are missing.
    if (readArray(letter, kArrayNativeReplyBytes, fields, &why) < static_cast<int>(N)) {
        jtuvra::jni::throwTuvra(env, why.c_str());
        return nullptr;
    }
    jint values[N];
    for (size_t k = 0; k < N; ++k) {
        // N / 2 is the length of one side. For the long-range map, field 0 goes to 0 * 2 + 1 = 1
        // and field 3 to 1 * 2 + 0 = 2, so a, b, c, d come out as b, a, d, c. Both maps reach each
        // slot once, so values is filled completely.
        values[map[k].side * (N / 2) + static_cast<size_t>(map[k].index)] = fields[k];
    }
    jintArray result = env->NewIntArray(static_cast<jsize>(N));
    // A null array means that an exception is already pending, and null is passed on with it.
    if (result != nullptr) env->SetIntArrayRegion(result, 0, static_cast<jsize>(N), values);
    return result;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_initialiseTuvra(JNIEnv*, jclass) { return initialise(); }

JNIEXPORT void JNICALL Java_tuvra_Tuvra_printFPN(JNIEnv*, jclass, jdouble value) {
    printFixed(value);
}

// The natives that send a setting hand acknowledge's result through unchanged: 1 when
// acknowledged, 0 for another reply, negative when the exchange failed.
JNIEXPORT jint JNICALL Java_tuvra_Tuvra_setSpeedN(JNIEnv*, jclass, jint left, jint right) {
    return acknowledge('D', left, right);
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_setMotorPositionN(JNIEnv*, jclass, jint left, jint right) {
    return acknowledge('C', left, right);
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_setLEDStateN(JNIEnv*, jclass, jint led, jint state) {
    return acknowledge('L', led, state);
}

// For led 2 this sends "L,2,1", the same line as setLEDStateN with state 1.
JNIEXPORT jint JNICALL Java_tuvra_Tuvra_turnLEDOnN(JNIEnv*, jclass, jint led) {
    return acknowledge('L', led, 1);
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_turnLEDOffN(JNIEnv*, jclass, jint led) {
    return acknowledge('L', led, 0);
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_setDigitalOutputN(JNIEnv*, jclass, jint output,
                                                          jint state) {
    return acknowledge('Q', output, state);
}

// The reply holds both speeds, but each getter makes its own exchange, so a left and a right value
// come from two replies, not from one moment.
JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getLeftMotorSpeedN(JNIEnv*, jclass) {
    return valueOrFailed(readValue('E', 0));
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getRightMotorSpeedN(JNIEnv*, jclass) {
    return valueOrFailed(readValue('E', 1));
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getLeftMotorPositionN(JNIEnv*, jclass) {
    return valueOrFailed(readValue('H', 0));
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getRightMotorPositionN(JNIEnv*, jclass) {
    return valueOrFailed(readValue('H', 1));
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_readAnalogueInputN(JNIEnv*, jclass, jint input) {
    return valueOrFailed(readValue('I', 0, input));
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_readDigitalInputN(JNIEnv*, jclass, jint input) {
    return valueOrFailed(readValue('Y', 0, input));
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getBatteryChargeN(JNIEnv*, jclass) {
    return valueOrFailed(readValue('S', 0));
}

// The raw value of the channel, before any scale; the getters below return the scaled ones.
JNIEXPORT jint JNICALL Java_tuvra_Tuvra_readManagementSensorN(JNIEnv*, jclass, jint channel) {
    return valueOrFailed(readValue('M', 0, channel));
}

// A raw 390 becomes 390 * 20 = 7800 mV.
JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getBatteryVoltageN(JNIEnv*, jclass) {
    return valueOrFailed(scaledManagement(kBatteryVoltage));
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getConsumptionCurrentN(JNIEnv*, jclass) {
    return valueOrFailed(scaledManagement(kConsumptionCurrent));
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getTemperatureN(JNIEnv*, jclass) {
    return valueOrFailed(scaledManagement(kTemperature));
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getLeftMotorCurrentN(JNIEnv*, jclass) {
    return valueOrFailed(scaledManagement(kLeftMotorCurrent));
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getRightMotorCurrentN(JNIEnv*, jclass) {
    return valueOrFailed(scaledManagement(kRightMotorCurrent));
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getBatteryTemperatureN(JNIEnv*, jclass) {
    return valueOrFailed(scaledManagement(kBatteryTemperature));
}

// Also -1 when the consumption current reads 0, since no time can be worked out then.
JNIEXPORT jint JNICALL Java_tuvra_Tuvra_getBatteryTimeLeftN(JNIEnv*, jclass) {
    return valueOrFailed(batteryTimeLeft());
}

// 0 stands for a clear flag and for a failed read alike; readMotorError raises an exception for
// the second.
JNIEXPORT jint JNICALL Java_tuvra_Tuvra_leftMotorErrorN(JNIEnv*, jclass) {
    return motorError(kLeftErrorField);
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_rightMotorErrorN(JNIEnv*, jclass) {
    return motorError(kRightErrorField);
}

// Null with no open link. The query's status is not asked for here, whereas readVersion turns a
// negative one into an exception.
JNIEXPORT jstring JNICALL Java_tuvra_Tuvra_getSoftwareVersionN(JNIEnv* env, jclass) {
    const std::optional<std::string> version = softwareVersion();
    return version ? env->NewStringUTF(version->c_str()) : nullptr;
}

JNIEXPORT jobject JNICALL Java_tuvra_Tuvra_readProximitySensorsN(JNIEnv* env, jclass) {
    return sensorReading(env, 'N', kSideBySide);
}

JNIEXPORT jobject JNICALL Java_tuvra_Tuvra_readAmbientSensorsN(JNIEnv* env, jclass) {
    return sensorReading(env, 'O', kSideBySide);
}

// Four values fill elements 0 and 1 of each side; further elements keep what the constructor gave
// them.
JNIEXPORT jobject JNICALL Java_tuvra_Tuvra_readLongRangeSensorsN(JNIEnv* env, jclass) {
    return sensorReading(env, 'V', kLongRange);
}

}  // extern "C"

// The natives of the Java API.
extern "C" {

JNIEXPORT void JNICALL Java_tuvra_Tuvra_sendCommand(JNIEnv* env, jclass, jchar letter, jint arg0,
                                                    jint arg1) {
    // Lets through D, C, L and Q, the commands answered by a bare acknowledgement.
    const Command* c = commandOf(env, letter, ReplyKind::kAcknowledgement);
    if (c == nullptr) return;
    std::string why;
    // Both a wrong reply, 0, and a failed exchange, negative, end here, and acknowledge has set
    // why in either case.
    if (acknowledge(c->letter, arg0, arg1, &why) != 1) jtuvra::jni::throwTuvra(env, why.c_str());
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_readField(JNIEnv* env, jclass, jchar letter, jint field,
                                                  jint arg) {
    const Command* c = commandOf(env, letter, ReplyKind::kValue);
    if (c == nullptr) return 0;
    // Needed before readValue, which tests only that more than field values matched: -1 would pass
    // that test and index before its array. Nothing is sent for a refused field.
    if (field < 0 || field >= c->fieldCount) {
        throwIllegalArgument(env, "no such field in the reply");
        return 0;
    }
    std::string why;
    // For a command without arguments, such as E, arg is not sent.
    return valueOrThrow(env, readValue(c->letter, field, arg, &why), why);
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_readScaled(JNIEnv* env, jclass, jint channel) {
    if (channel < 0 || channel >= static_cast<jint>(kManagementScales.size())) {
        throwIllegalArgument(env, "no scaled management channel of that number");
        return 0;
    }
    std::string why;
    // The channel number serves as the index, which holds because the table is ordered by channel;
    // a new scale has to keep that order.
    const Scale& scale = kManagementScales[static_cast<size_t>(channel)];
    return valueOrThrow(env, scaledManagement(scale, &why), why);
}

JNIEXPORT jint JNICALL Java_tuvra_Tuvra_readTimeLeft(JNIEnv* env, jclass) {
    std::string why;
    // The reason names the reading that failed, the first if both did, or says that the current is
    // 0.
    return valueOrThrow(env, batteryTimeLeft(&why), why);
}

JNIEXPORT jboolean JNICALL Java_tuvra_Tuvra_readMotorError(JNIEnv* env, jclass, jboolean right) {
    std::string why;
    // Any nonzero jboolean selects the right motor.
    const int field = right != JNI_FALSE ? kRightErrorField : kLeftErrorField;
    return valueOrThrow(env, motorErrorFlag(field, &why), why) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_tuvra_Tuvra_readVersion(JNIEnv* env, jclass) {
    int status = 0;
    const std::optional<std::string> version = softwareVersion(&status);
    // Both tests are needed: without a link status keeps its 0, and a failed query still yields a
    // text.
    if (!version || status < 0) {
        const std::string why =
            version ? "the version query failed (status " + std::to_string(status) + ")"
                    : "the version query failed: no link to the robot";
        jtuvra::jni::throwTuvra(env, why.c_str());
        return nullptr;
    }
    return env->NewStringUTF(version->c_str());
}

JNIEXPORT jintArray JNICALL Java_tuvra_Tuvra_readSensors(JNIEnv* env, jclass, jchar letter) {
    // The maps differ in size, so each letter is paired with its own here; a letter outside the
    // three is refused before anything is sent.
    switch (letter) {
        case 'N': return sensorValues(env, 'N', kSideBySide);
        case 'O': return sensorValues(env, 'O', kSideBySide);
        case 'V': return sensorValues(env, 'V', kLongRange);
        default: throwIllegalArgument(env, "no sensor array of that letter"); return nullptr;
    }
}

}  // extern "C"
