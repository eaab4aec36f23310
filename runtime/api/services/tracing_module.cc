/*
 * Lets script list trace categories, start a recording, stop it into a file and read how full the
 * buffer is, each answered with a promise. Stopping is a chain that hops between threads: pick or
 * create a file, check on the thread pool that it can be written, stop the controller back on the
 * calling side, then write the trace on the pool and settle the promise. The promise and a hold on
 * the script's loop are moved along that chain, while results from the pool come back through
 * shared pointers.
 */
#include "runtime/api/services/tracing_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/task/thread_pool.h"
#include "engine/common/binding_tracing.h"
#include "engine/main/startup_tracing.h"
#include "engine/main/tracing_controller.h"
#include "runtime/renderer/runtime_bindings.h"
#include "tracing/client/trace_event.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_loop_hold.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// These checks tie the messages to their exact lengths, and the last one also to its final word,
// at compile time.
static_assert(kTracingNotRecordingMessage.size() == 45);
static_assert(kTracingNoTraceFileMessage.size() == 46);
static_assert(kTracingStopRefusedMessage.size() == 22 && kTracingStopRefusedMessage.ends_with(" tracing"));

// A failed conversion is not reported: the result is then whatever the text holds, which starts
// out empty.
std::string TextOf(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  std::string text;
  (void)ConvertFromScript(isolate, value, &text);
  return text;
}

// A new empty file in the temporary folder, or none.
std::optional<base::FilePath> CreateTemporaryTraceFile() {
  // mkstemp replaces the six X characters in place, so the pattern must be a writable string and
  // holds the real path afterwards.
  std::string pattern = base::GetTempDir().Append(std::string(kTemporaryTracePrefix) + "XXXXXX").value();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return base::FilePath(pattern);
}

// The names come from a std::set, so the array is sorted and has no duplicates. It is built inside
// the callback, which uses the context current at that moment.
v8::Local<v8::Promise> ListCategories(v8::Isolate* isolate) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  const std::set<std::string> categories = engine::TracingController::Get()->GetCategories();
  (void)internal::SettleScriptPromise(promise, true, [&](v8::Isolate* isolate) -> v8::Local<v8::Value> {
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Array> names = v8::Array::New(isolate, static_cast<int>(categories.size()));
    uint32_t index = 0;
    for (const std::string& name : categories) std::ignore = names->Set(context, index++, StringToScript(isolate, name));
    return names;
  });
  return handle;
}

// Accepts two shapes of options. When categoryList and traceFlags are both strings, they are used
// as they are, even if empty. With only one of them, as in { categoryList: "a" }, the whole object
// is read as a dictionary instead.
engine::TraceRecordingConfig TraceConfigFromScript(v8::Isolate* isolate, v8::Local<v8::Object> options) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  auto string_key = [&](const char* key) -> std::optional<std::string> {
    v8::Local<v8::Value> value;
    if (!options->Get(context, StringToScript(isolate, key)).ToLocal(&value) || !value->IsString()) return std::nullopt;
    return TextOf(isolate, value);
  };
  std::optional<std::string> categories = string_key("categoryList");
  std::optional<std::string> flags = string_key("traceFlags");
  if (categories && flags) return engine::TraceConfigFromTexts(*categories, *flags);
  // Any other object is a configuration dictionary.
  v8::TryCatch ignored(isolate);
  // The object travels through JSON text to become a Json::Value. If it cannot be stringified, for
  // example because it contains itself, the TryCatch above swallows the exception and the
  // dictionary stays null.
  v8::Local<v8::String> json;
  Json::Value dictionary;
  if (v8::JSON::Stringify(context, options).ToLocal(&json))
    (void)base::ParseJsonText(Json::CharReaderBuilder(), TextOf(isolate, json), &dictionary);
  return engine::TraceConfigFromDictionary(dictionary);
}

v8::Local<v8::Promise> BeginRecording(v8::Isolate* isolate, v8::Local<v8::Object> options) {
  // The options are read before the controller is touched, as reading them can run script getters.
  const engine::TraceRecordingConfig config = TraceConfigFromScript(isolate, options);
  ScriptPromise promise(isolate);
  // The handle is taken first because the promise object is moved away below and cannot be asked
  // for it later.
  v8::Local<v8::Promise> handle = promise.GetHandle();
  // The controller starts synchronously; a refused start answers with a resolved promise too.
  if (!engine::TracingController::Get()->StartTracing(config)) return CreateResolvedScriptPromise(isolate);
  ResolveScriptPromiseOnMainThread(std::move(promise));
  return handle;
}

// Without an error the path is dereferenced, so a caller may pass an empty path only together with
// an error.
void SettleEnd(ScriptPromise promise, const std::optional<base::FilePath>& path, std::optional<std::string> error) {
  if (error) {
    (void)RejectScriptPromiseWithError(promise, *error);
    return;
  }
  (void)ResolveScriptPromiseWith(promise, path->value());
}

// Stops the recording and writes its trace into `path`, a file known to be writable.
void StopRecordingIntoFile(ScriptPromise promise, base::FilePath path, ScriptLoopHold hold) {
  engine::TracingController* controller = engine::TracingController::Get();
  // Another call may have stopped the recording while the file was being made.
  if (!controller->IsTracing()) return SettleEnd(std::move(promise), path, std::string(kTracingNotRecordingMessage));
  // From here the recording is over and its data exists only in this vector, which is why the file
  // was checked beforehand.
  std::optional<std::vector<uint8_t>> trace = controller->StopTracing();
  if (!trace) return SettleEnd(std::move(promise), path, std::string(kTracingStopRefusedMessage));
  // The pool task fills this shared slot and the reply reads it. The reply runs only after the
  // task has finished, so no lock is needed.
  auto error = std::make_shared<std::optional<std::string>>();
  // The path is copied into both callbacks, while the trace, which can be large, is moved into the
  // writer. The reply's unnamed hold parameter lives until that callback returns, so the loop is
  // kept until the promise has been settled.
  base::PostTaskAndReplyToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::FilePath file, std::vector<uint8_t> trace, std::shared_ptr<std::optional<std::string>> error) {
            std::string text;
            if (!engine::WriteTraceFile(file, trace, &text)) *error = text;
          },
          path, std::move(*trace), error),
      base::BindOnce(
          [](ScriptPromise promise, base::FilePath file, std::shared_ptr<std::optional<std::string>> error,
             ScriptLoopHold) { SettleEnd(std::move(promise), file, *error); },
          std::move(promise), path, error, std::move(hold)));
}

// `hold` keeps the script's loop until the promise settles (made where a context is entered). The
// file is made before the recording stops: a path that cannot be written is refused with the
// recording still running, and a later call with another path gets everything recorded.
void StopRecordingWithPath(ScriptPromise promise, std::optional<base::FilePath> path, ScriptLoopHold hold) {
  engine::TracingController* controller = engine::TracingController::Get();
  // This comes before the path test, so a call with neither a recording nor a file is told that
  // nothing is being recorded.
  if (!controller->IsTracing()) return SettleEnd(std::move(promise), path, std::string(kTracingNotRecordingMessage));
  if (!path) return SettleEnd(std::move(promise), path, std::string(kTracingNoTraceFileMessage));
  auto error = std::make_shared<std::optional<std::string>>();
  base::PostTaskAndReplyToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::FilePath file, std::shared_ptr<std::optional<std::string>> error) {
            std::string text;
            if (!engine::CanWriteTraceFile(file, &text)) *error = text;
          },
          *path, error),
      base::BindOnce(
          [](ScriptPromise promise, base::FilePath file, std::shared_ptr<std::optional<std::string>> error,
             ScriptLoopHold hold) {
            // A failed check ends here without touching the controller. Otherwise the next step
            // asks again whether a recording is running, because script may have run during the
            // wait.
            if (*error) return SettleEnd(std::move(promise), file, *error);
            StopRecordingIntoFile(std::move(promise), file, std::move(hold));
          },
          std::move(promise), *path, error, std::move(hold)));
}

v8::Local<v8::Promise> EndRecording(v8::Isolate* isolate, ScriptArguments* args) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  base::FilePath path;
  v8::Local<v8::Value> given;
  // A failed conversion may leave something in the path, so it is cleared. A missing argument, one
  // that does not convert and an empty path therefore all lead to a temporary file.
  if (args->GetNext(&given) && !ConvertValueToFilePath(isolate, given, &path)) path = base::FilePath();
  if (!path.empty()) {
    // The hold is created here, during the script's call, and then handed from step to step.
    StopRecordingWithPath(std::move(promise), path, ScriptLoopHold(isolate));
    return handle;
  }
  // Creating the temporary file touches the disk, so it runs on the pool. If that fails the slot
  // stays empty, and the next step rejects the promise with the message about a missing trace
  // file, provided a recording is running.
  auto made = std::make_shared<std::optional<base::FilePath>>();
  base::PostTaskAndReplyToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce([](std::shared_ptr<std::optional<base::FilePath>> made) { *made = CreateTemporaryTraceFile(); },
                     made),
      base::BindOnce([](ScriptPromise promise, std::shared_ptr<std::optional<base::FilePath>> made,
                        ScriptLoopHold hold) { StopRecordingWithPath(std::move(promise), *made, std::move(hold)); },
                     std::move(promise), made, ScriptLoopHold(isolate)));
  return handle;
}

v8::Local<v8::Promise> GetBufferUsage(v8::Isolate* isolate) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  // The usage is read once, before the promise is settled, so both fields of the result describe
  // the same moment.
  const engine::TraceBufferUsage usage = engine::TracingController::Get()->GetBufferUsage();
  (void)internal::SettleScriptPromise(promise, true, [&](v8::Isolate* isolate) -> v8::Local<v8::Value> {
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> result = v8::Object::New(isolate);
    std::ignore = result->Set(context, StringToScript(isolate, "fullness"), v8::Number::New(isolate, usage.fullness));
    // The chunk count becomes a double because script numbers are doubles, which hold whole
    // numbers exactly up to 2^53.
    std::ignore = result->Set(context, StringToScript(isolate, "value"),
                              v8::Number::New(isolate, static_cast<double>(usage.chunks)));
    return result;
  });
  return handle;
}

}  // namespace

void InitTracingModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  // The categories this process records into are listed before their first event.
  for (const char* name : {kFrameworkTraceCategory, kRuntimeTraceCategory, engine::kStartupTraceCategory,
                           engine::kBindingsTraceCategory})
    tracing::GetTraceCategory(name);
  // The names given here are the ones script calls, and a method that cannot be installed fails
  // its CHECK during loading rather than at a later call.
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  CHECK(SetDictionaryMethod<&ListCategories>(dictionary, "listCategories"));
  CHECK(SetDictionaryMethod<&BeginRecording>(dictionary, "beginRecording"));
  CHECK(SetDictionaryMethod<&EndRecording>(dictionary, "endRecording"));
  CHECK(SetDictionaryMethod<&GetBufferUsage>(dictionary, "getBufferUsage"));
}

BRONTILE_LINKED_MODULE(RegisterTracingModule, kTracingModuleName, InitTracingModule)

}  // namespace runtime
