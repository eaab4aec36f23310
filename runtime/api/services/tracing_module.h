// The tracing module (`require('brontile').tracing`): the main script records a trace of the
// application with the engine's tracing controller (engine/main/tracing_controller.h): it lists
// the categories, begins a recording, ends it into a trace file and asks how full the buffer is.
// Every function answers with a promise, settled on the browser's main thread.
#ifndef BRONTILE_RUNTIME_API_SERVICES_TRACING_MODULE_H_
#define BRONTILE_RUNTIME_API_SERVICES_TRACING_MODULE_H_

#include <v8.h>

#include <string_view>

namespace runtime {

inline constexpr char kTracingModuleName[] = "brontile_browser_tracing";

inline constexpr std::string_view kTracingNotRecordingMessage = "endRecording: no recording is running to stop";
inline constexpr std::string_view kTracingNoTraceFileMessage = "endRecording: could not make a temporary file.";
inline constexpr std::string_view kTracingStopRefusedMessage = "Failed to stop tracing";
// The prefix of the temporary trace files' names.
inline constexpr char kTemporaryTracePrefix[] = "brontile-trace-";

void InitTracingModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                       void* priv);
void RegisterTracingModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SERVICES_TRACING_MODULE_H_
