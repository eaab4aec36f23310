// The script runtime's once-per-process initialisation: built-in module registration, the
// filtered runtime options variable, the runtime argument list and the process flags.
#ifndef BRONTILE_RUNTIME_RENDERER_RUNTIME_INITIALIZATION_H_
#define BRONTILE_RUNTIME_RENDERER_RUNTIME_INITIALIZATION_H_

#include <v8.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/common/build_switches.h"
#include "runtime/renderer/runtime_bindings.h"

namespace runtime {

inline constexpr char kRuntimeArgumentName[] = "brontile";
inline constexpr char kRuntimeOptionsVariable[] = "NODE_OPTIONS";
inline constexpr char kKeepErrorDialogVariable[] = "APP_KEEP_ERROR_DIALOG";
inline constexpr char kNoExperimentalFetchOption[] = "--no-experimental-fetch";
// The browser's mode for unhandled promise rejections: a warning, and exit code 1 at the end,
// while the application keeps running. The runtime's environments take it from its per-process
// options.
inline constexpr char kBrowserUnhandledRejectionsOption[] = "--unhandled-rejections=warn-with-error-code";
// A renderer's environments share the browser's mode, and refuse native addons that cannot live
// in several environments of one process.
inline constexpr char kContextAwareAddonsOption[] = "--force-context-aware";

// Sorted by byte order (binary search).
inline constexpr std::string_view kDebuggerOptions[] = {
    "--debug",        "--debug-brk",  "--debug-port",          "--inspect",
    "--inspect-brk",  "--inspect-brk-node", "--inspect-port", "--inspect-publish-uid"};
inline constexpr std::string_view kGeneralOptions[] = {
    "--max-http-header-size", "--no-deprecation", "--throw-deprecation", "--trace-deprecation",
    "--trace-warnings",       "--unhandled-rejections"};
inline constexpr std::string_view kDeniedOptions[] = {
    "--enable-fips", "--force-fips", "--openssl-config", "--secure-heap", "--use-bundled-ca",
    "--use-openssl-ca"};
inline constexpr std::string_view kPackagedAppOptions[] = {"--http-parser", "--max-http-header-size"};

// Whether the running application counts as packaged: its resources directory holds it.
bool IsPackagedApplication();

// The option name of an argument: the text before its first "=".
std::string_view GetOptionName(std::string_view argument);

// "brontile" followed by the arguments of `command_line` (program first, skipped) that are listed
// runtime options or "--"; debugger options only when allowed; renderer and worker kinds add the
// option that turns the runtime's own fetch off.
std::vector<std::string> BuildRuntimeArgumentsFrom(RuntimeKind kind, const std::vector<std::string>& command_line,
                                                   bool debugger_options_allowed);
// The same over the current process's command line and build switch.
std::vector<std::string> BuildRuntimeArguments(const RuntimeBindings& bindings);

// The options variable's value with refused parts removed; their names go to `refused`.
struct FilteredRuntimeOptions {
  std::string value;
  std::vector<std::string> refused;
};
FilteredRuntimeOptions FilterRuntimeOptions(std::string_view value, bool packaged);

// Once per process, before any environment: registers the built-in modules, filters the options
// variable, initialises the runtime with the argument list (its errors go to standard error; a
// non-zero exit code ends the process with it), makes the event constructor of `context`'s isolate
// and marks the runtime initialised. The engine is initialised before (V8 and its platform are the
// isolate environment's).
void InitializeScriptRuntime(RuntimeBindings* bindings, v8::Local<v8::Context> context);
bool IsScriptRuntimeInitialized();

// The runtime's process-wide trace controller: installed with the engine's platform; made and
// installed here when the process has none yet.
void EnsureScriptRuntimeAgent();

// The constructor of the event objects handed to listeners, made once per isolate.
v8::Local<v8::Function> GetEventConstructor(v8::Local<v8::Context> context);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_RUNTIME_INITIALIZATION_H_
