/*
 * Exports the session class and two lookups to scripts. Each lookup converts its first argument,
 * then tests readiness, then reads the options and asks for the session, answering null when there
 * is none to hand out. Registration also installs the handler that emits new sessions on the
 * application object, so those events do not depend on a script having loaded the module.
 */
#include "runtime/api/session_module.h"

#include <string>
#include <utility>

#include "base/logging.h"
#include "runtime/api/app_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/session_names.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// On false the script error is already raised, so the caller must return without doing more.
bool AppIsReady(ScriptArguments* args) {
  AppLifetime* lifetime = GetAppLifetime();
  if (lifetime && lifetime->is_ready()) return true;
  args->ThrowError(kSessionNotReadyMessage);
  return false;
}

// The next argument as options; anything but an object reads as none.
base::VariantValue ReadOptions(ScriptArguments* args) {
  VariantValue::Dict options;
  v8::Local<v8::Value> value;
  if (args->GetNext(&value) && !value->IsNullOrUndefined()) ScriptToVariantDict(args->isolate(), value, &options);
  return base::VariantValue(std::move(options));
}

v8::Local<v8::Value> ScriptSessionForPartition(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  std::string partition;
  if (!args->GetNext(&partition)) {
    args->ThrowArgumentsConversionError();
    return v8::Null(isolate);
  }
  // Tested after the conversion: a bad partition raises the conversion error even before the
  // application is ready.
  if (!AppIsReady(args)) return v8::Null(isolate);
  SessionHandle handle = SessionFromPartition(isolate, partition, ReadOptions(args));
  if (handle.wrapper.IsEmpty()) return v8::Null(isolate);
  return handle.wrapper;
}

v8::Local<v8::Value> ScriptSessionForPath(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Value> value;
  base::FilePath path;
  // A missing argument and a value that is not a path end in the same conversion error.
  if (!args->GetNext(&value) || !ConvertValueToFilePath(isolate, value, &path)) {
    args->ThrowArgumentsConversionError();
    return v8::Null(isolate);
  }
  if (!AppIsReady(args)) return v8::Null(isolate);
  std::optional<SessionHandle> handle = SessionFromPath(isolate, path, ReadOptions(args));
  // No session for the path and a session without a wrapper both read as null in the script.
  if (!handle || handle->wrapper.IsEmpty()) return v8::Null(isolate);
  return handle->wrapper;
}

// `session-opened` on the application object, with the session as its one value.
void EmitSessionOpened(v8::Isolate* isolate, v8::Local<v8::Object> session) {
  v8::Local<v8::Object> app;
  // Without a wrapper for the application object there is nothing to emit on, and the event is
  // dropped.
  if (!GetAppObject().GetWrapper(isolate).ToLocal(&app)) return;
  CallScriptMethodWithArgs(isolate, app, "emit", {StringToScript(isolate, kSessionOpenedEvent), session});
}

}  // namespace

void InitSessionModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  ScriptDictionary dictionary(isolate, exports);
  // An export that fails ends the process here, so scripts do not meet a half-filled module.
  CHECK(dictionary.SetValue("Session", GetSessionConstructor(context))) << "cannot export the session class";
  CHECK(SetDictionaryMethod<&ScriptSessionForPartition>(dictionary, "sessionForPartition"))
      << "cannot export sessionForPartition";
  CHECK(SetDictionaryMethod<&ScriptSessionForPath>(dictionary, "sessionForPath")) << "cannot export sessionForPath";
}

namespace {
BRONTILE_LINKED_MODULE(RegisterSessionModuleRecord, kSessionModuleName, InitSessionModule)
}  // namespace

void RegisterSessionModule() {
  SetSessionOpenedHandler(&EmitSessionOpened);
  RegisterSessionModuleRecord();
}

}  // namespace runtime
