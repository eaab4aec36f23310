/*
 * Calls the script function emitWarning from native code, for a given environment or for whatever
 * context is current. Both overloads look the function up at each call, so a replacement installed
 * by script is honoured, and both return quietly if it is missing. They differ in where the
 * process object comes from and in what becomes of an exception.
 */
#include "runtime/renderer/process_warning.h"

#include <string_view>

#include "runtime/common/engine_scopes.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/shared_script_function.h"
#include "runtime/renderer/runtime_environment.h"

namespace runtime {

void EmitProcessWarning(RuntimeEnvironment* environment, const std::string& message, const std::string& type) {
  v8::Isolate* isolate = environment->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = environment->context();
  v8::Context::Scope context_scope(context);
  v8::Local<v8::Object> process = environment->process_object();
  v8::Local<v8::Value> value;
  // The empty check must come first: calling Get on an empty handle would crash.
  if (process.IsEmpty() ||
      !process->Get(context, StringToScript(isolate, "emitWarning")).ToLocal(&value) || !value->IsFunction())
    return;
  v8::Local<v8::Function> function = value.As<v8::Function>();
  // The function may belong to another context than the environment's, so the call is made in the
  // one it was created in, and the microtask scope gets that context's queue.
  v8::Local<v8::Context> creation = function->GetCreationContextChecked();
  v8::Context::Scope creation_scope(creation);
  MicrotaskCheckpointScope microtasks(isolate, creation->GetMicrotaskQueue(), /*skip_browser_checkpoint=*/true);
  v8::Local<v8::Value> args[] = {StringToScript(isolate, message), StringToScript(isolate, type),
                                 StringToScript(isolate, "")};
  // The result is ignored; an exception is left to the engine.
  v8::MaybeLocal<v8::Value> ignored = function->Call(creation, function, 3, args);
  (void)ignored;
}

// Finds process through the current context's global, so a page that hides or replaces it gets no
// warning. The type must not be null, because its length is measured.
void EmitProcessWarning(v8::Isolate* isolate, const std::string& message, const char* type) {
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (context.IsEmpty()) return;
  auto text = [isolate](std::string_view value) {
    return v8::String::NewFromUtf8(isolate, value.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(value.size()))
        .ToLocalChecked();
  };
  v8::Local<v8::Value> process, emit_warning;
  if (!context->Global()->Get(context, text("process")).ToLocal(&process) || !process->IsObject()) return;
  if (!process.As<v8::Object>()->Get(context, text("emitWarning")).ToLocal(&emit_warning) ||
      !emit_warning->IsFunction())
    return;
  v8::Local<v8::Value> args[] = {text(message), text(type), text("")};
  // Keeps an exception thrown by the call from reaching the script that led here.
  v8::TryCatch try_catch(isolate);
  v8::MaybeLocal<v8::Value> ignored = emit_warning.As<v8::Function>()->Call(context, process, 3, args);
  (void)ignored;
}

}  // namespace runtime
