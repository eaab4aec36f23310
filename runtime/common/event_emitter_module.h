// The channel through which the framework's start-up script hands the runtime's event-emitter
// prototype to the native side: every emitting class of the browser process inherits from it.
//
//   process._linkedBinding('brontile_browser_event_emitter')
//       .registerEmitterPrototype(require('events').prototype)
//
// The function works once: a later call raises a TypeError; a first call without an object raises
// the argument error and uses the function up all the same.
#ifndef BRONTILE_RUNTIME_COMMON_EVENT_EMITTER_MODULE_H_
#define BRONTILE_RUNTIME_COMMON_EVENT_EMITTER_MODULE_H_

#include <v8.h>

namespace runtime {

inline constexpr char kEventEmitterModuleName[] = "brontile_browser_event_emitter";
void RegisterEventEmitterModule();
void InitEventEmitterModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                            v8::Local<v8::Context> context, void* priv);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_EVENT_EMITTER_MODULE_H_
