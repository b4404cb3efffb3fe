// The JVM of one test binary: its class path and its own options, from the
// test's compile definitions, so that the harness is compiled once.
namespace jvm {
extern const char* const kClassPath;
extern const char* const kOptions;
const char* const kClassPath = JVM_CLASS_PATH;
const char* const kOptions = JVM_OPTIONS;
}  // namespace jvm
