// Warnings from native code reported the way the runtime reports its own:
// process.emitWarning(message, type, "").
#ifndef BRONTILE_RUNTIME_RENDERER_PROCESS_WARNING_H_
#define BRONTILE_RUNTIME_RENDERER_PROCESS_WARNING_H_

#include <v8.h>

#include <string>

namespace runtime {

class RuntimeEnvironment;

// Nothing when the process object has no function under "emitWarning".
void EmitProcessWarning(RuntimeEnvironment* environment, const std::string& message, const std::string& type);
// The same in the isolate's current context (nothing without one); an exception is swallowed.
void EmitProcessWarning(v8::Isolate* isolate, const std::string& message, const char* type);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_PROCESS_WARNING_H_
