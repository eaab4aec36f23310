// Script-runtime mode: the executable as a plain command-line script runtime, with its own event
// loop and the framework's built-in modules registered, and no browser engine.
#ifndef BRONTILE_RUNTIME_STARTUP_SCRIPT_RUNTIME_MAIN_H_
#define BRONTILE_RUNTIME_STARTUP_SCRIPT_RUNTIME_MAIN_H_

#include <string_view>

namespace v8 {
class Isolate;
class Object;
template <class T>
class Local;
}  // namespace v8

namespace runtime {

// Runtime options refused in this mode (also when written "option=value"): the runtime's
// cryptography is configured by the framework.
inline constexpr std::string_view kDisallowedRuntimeOptions[] = {
    "--enable-fips", "--force-fips", "--openssl-config", "--use-bundled-ca", "--use-openssl-ca"};
bool IsDisallowedRuntimeOption(std::string_view argument);

// Removed from the environment unless build switch 2 is on.
inline constexpr char kRuntimeOptionsEnvVar[] = "NODE_OPTIONS";

// Keys of the framework's additions to the process object.
inline constexpr char kCrashFunctionName[] = "crash";
inline constexpr char kCrashReporterKey[] = "crashReporter";
inline constexpr char kGetParametersName[] = "getParameters";
inline constexpr char kAddParameterName[] = "addExtraParameter";
inline constexpr char kRemoveParameterName[] = "removeExtraParameter";

// The module that a start from the prepared heap takes the process object's additions from.
inline constexpr char kScriptRuntimeModuleName[] = "brontile_script_runtime";

// The crash keys that are set, as an object of strings.
v8::Local<v8::Object> GetCrashReporterParameters(v8::Isolate* isolate);

int RunScriptRuntimeMain(int argc, char** argv);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_SCRIPT_RUNTIME_MAIN_H_
