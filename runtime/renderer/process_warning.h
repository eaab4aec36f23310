// Warnings from native code reported the way the runtime reports its own:
// process.emitWarning(message, type, "").
#ifndef BRONTILE_RUNTIME_RENDERER_PROCESS_WARNING_H_
#define BRONTILE_RUNTIME_RENDERER_PROCESS_WARNING_H_

#include <string>

namespace runtime {

class RuntimeEnvironment;

// Nothing when the process object has no function under "emitWarning".
void EmitProcessWarning(RuntimeEnvironment* environment, const std::string& message, const std::string& type);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_PROCESS_WARNING_H_
