// The session module of the browser process's scripts:
//
//   const { Session, sessionForPartition, sessionForPath } = process._linkedBinding('brontile_browser_session');
//   sessionForPartition('persist:work')   the persistent session "work" (the same object every time)
//   sessionForPartition('scratch', opts)  an in-memory session; options count only when it is made
//   sessionForPath('/abs/folder')         the session that keeps its data in that folder, or null
//
// `Session` is the class of session objects; calling or constructing it throws. The functions
// throw before the application is ready. Registering the module also has the application object
// emit `session-opened` with every new session.
#ifndef BRONTILE_RUNTIME_API_SESSION_MODULE_H_
#define BRONTILE_RUNTIME_API_SESSION_MODULE_H_

#include <v8.h>

namespace runtime {

inline constexpr char kSessionModuleName[] = "brontile_browser_session";
void RegisterSessionModule();
void InitSessionModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                       void* priv);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SESSION_MODULE_H_
