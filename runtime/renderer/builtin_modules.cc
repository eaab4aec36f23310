/*
 * Registers the linked-in modules that suit the current process type, and implements the support
 * module that gives start-up scripts hidden values and basic file access. RegisterBuiltinModules
 * adds the common modules and the support module in every process, then those behind the
 * process-type tests. InitRuntimeSupportModule fills the support module's exports with the
 * callbacks above it. On unsuitable arguments those callbacks throw nothing themselves: they
 * return undefined, or false from IsDirectory.
 */
#include "runtime/renderer/builtin_modules.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <string>

#include "runtime/common/archive/app_archive.h"
#include "runtime/common/engine_util_module.h"
#include "runtime/common/event_emitter_module.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/process_kind.h"
#include "runtime/renderer/crash_key_module.h"
#include "runtime/renderer/page_messenger.h"
#include "runtime/renderer/web_frame_object.h"
#include "runtime/renderer/world_bridge_module.h"
#include "runtime/common/script_converter.h"

namespace runtime {
namespace {

// The engine-utility module's reader and writer, for the framework's start-up scripts.
void GetHiddenValueCall(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (info.Length() < 2 || !info[0]->IsObject() || !info[1]->IsString()) return;
  v8::Local<v8::Value> value = GetHiddenValue(info.GetIsolate(), info[0].As<v8::Object>(), info[1].As<v8::String>());
  // An empty result leaves the return value at undefined, so a script sees no difference between a
  // failed lookup and a stored undefined.
  if (!value.IsEmpty()) info.GetReturnValue().Set(value);
}

void SetHiddenValueCall(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (info.Length() < 3 || !info[0]->IsObject() || !info[1]->IsString()) return;
  SetHiddenValue(info.GetIsolate(), info[0].As<v8::Object>(), info[1].As<v8::String>(), info[2]);
}

// Accepts only real strings, so no object's toString is run. `*text` is null when the conversion
// to UTF-8 failed. `out` is written only on success.
bool PathArgument(const v8::FunctionCallbackInfo<v8::Value>& info, std::string* out) {
  if (info.Length() < 1 || !info[0]->IsString()) return false;
  v8::String::Utf8Value text(info.GetIsolate(), info[0]);
  if (!*text) return false;
  out->assign(*text, text.length());
  return true;
}

// readFile(path[, maxBytes]): the whole file as text, undefined when it cannot be read (or holds
// more than `maxBytes`).
void ReadFile(const v8::FunctionCallbackInfo<v8::Value>& info) {
  std::string path, contents;
  size_t max_size = std::numeric_limits<size_t>::max();
  // NaN and negative numbers fail the `>= 0` test and leave the read unlimited, as a missing
  // argument does. Larger values, Infinity included, are capped before the cast, because
  // converting a double outside size_t's range is undefined. Fractions are cut: 1.9 allows 1 byte.
  if (info.Length() >= 2 && info[1]->IsNumber() && info[1].As<v8::Number>()->Value() >= 0)
    max_size = static_cast<size_t>(std::min(info[1].As<v8::Number>()->Value(), 9007199254740991.0));
  if (!PathArgument(info, &path) || !ReadFileWithArchiveSupport(path, &contents, max_size)) return;
  info.GetReturnValue().Set(StringToScript(info.GetIsolate(), contents));
}

void IsDirectory(const v8::FunctionCallbackInfo<v8::Value>& info) {
  std::string path;
  struct stat status {};
  // stat asks the file system directly, not the archive-aware reader that ReadFile uses, and
  // follows symbolic links, so a link to a directory answers true.
  info.GetReturnValue().Set(PathArgument(info, &path) && stat(path.c_str(), &status) == 0 &&
                            S_ISDIR(status.st_mode));
}

void SetMethod(v8::Local<v8::Context> context, v8::Local<v8::Object> exports, const char* name,
               v8::FunctionCallback callback) {
  v8::Isolate* isolate = context->GetIsolate();
  // ToLocalChecked here and Check below end the process on failure, so a module is never left with
  // some of its functions missing.
  v8::Local<v8::Function> function = v8::Function::New(context, callback).ToLocalChecked();
  exports->Set(context, StringToScript(isolate, name), function).Check();
}

void InitRuntimeSupportModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                              void*) {
  SetMethod(context, exports, "getHiddenValue", &GetHiddenValueCall);
  SetMethod(context, exports, "setHiddenValue", &SetHiddenValueCall);
  SetMethod(context, exports, "readFile", &ReadFile);
  SetMethod(context, exports, "isDirectory", &IsDirectory);
  v8::Isolate* isolate = context->GetIsolate();
  // Exports the native manifest limit as a number, so scripts need no copy of it that could drift.
  exports
      ->Set(context, StringToScript(isolate, "maxManifestSize"),
            v8::Number::New(isolate, static_cast<double>(kMaxAppManifestSize)))
      .Check();
}

}  // namespace

BRONTILE_LINKED_MODULE(RegisterRuntimeSupportModule, kRuntimeSupportModuleName, InitRuntimeSupportModule)

void RegisterBuiltinModules() {
  // The browser's, renderer's and utility process's own modules register here as they come; the
  // process-type tests are exclusive.
  RegisterCommonModules();
  RegisterRuntimeSupportModule();
  // The browser's and the utility process's set-up scripts hand over the emitter prototype before
  // any other module loads.
  if (IsBrowserProcess() || IsUtilityProcess()) RegisterEventEmitterModule();
  // The renderer's modules.
  if (IsRendererProcess()) {
    RegisterWorldBridgeModule();
    RegisterCrashKeyModule();
    RegisterPageMessagingModule();
    RegisterWebFrameModule();
  }
}

}  // namespace runtime
