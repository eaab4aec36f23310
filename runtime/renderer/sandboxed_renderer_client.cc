#include "runtime/renderer/sandboxed_renderer_client.h"

#include <tuple>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "base/command_line.h"
#include "base/time/time.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/renderer/builtin_modules.h"
#include "runtime/renderer/frame_world_observer.h"
#include "runtime/renderer/process_bindings.h"
#include "runtime/renderer/runtime_environment.h"

namespace runtime {
namespace {

v8::Local<v8::Private> PrivateKey(v8::Isolate* isolate, const char* name) {
  return v8::Private::ForApi(isolate, StringToScript(isolate, name));
}

void GetBinding(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) {
    isolate->ThrowException(v8::Exception::TypeError(StringToScript(isolate, "The module name must be a string.")));
    return;
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> global = context->Global();
  v8::Local<v8::Private> cache_key = PrivateKey(isolate, kBindingCacheKey);
  v8::Local<v8::Value> cache_value;
  if (!global->GetPrivate(context, cache_key).ToLocal(&cache_value)) return;
  if (!cache_value->IsObject()) {
    cache_value = v8::Object::New(isolate);
    if (global->SetPrivate(context, cache_key, cache_value).IsNothing()) return;
  }
  v8::Local<v8::Object> cache = cache_value.As<v8::Object>();
  v8::Local<v8::String> name = info[0].As<v8::String>();
  v8::Local<v8::Value> cached;
  bool has = false;
  if (!cache->HasOwnProperty(context, name).To(&has)) return;
  if (has) {
    if (cache->Get(context, name).ToLocal(&cached)) info.GetReturnValue().Set(cached);
    return;
  }
  v8::String::Utf8Value text(isolate, name);
  const std::string module_name = *text ? std::string(*text, text.length()) : std::string();
  const LinkedModuleRecord* module = FindLinkedModule(module_name);
  if (!module || !module->nm_context_register_func) {
    // Bounded: a longer name is cut, nothing is written past the buffer.
    char message[kBindingErrorBufferSize];
    std::snprintf(message, sizeof(message), kNoSuchBindingFormat, module_name.c_str());
    isolate->ThrowException(v8::Exception::Error(StringToScript(isolate, message)));
    return;
  }
  v8::Local<v8::Object> exports = v8::Object::New(isolate);
  module->nm_context_register_func(exports, v8::Undefined(isolate), context, module->nm_priv);
  if (cache->Set(context, name, exports).IsNothing()) return;
  info.GetReturnValue().Set(exports);
}

void CompileScript(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) {
    isolate->ThrowException(v8::Exception::TypeError(StringToScript(isolate, "The source must be a string.")));
    return;
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // A page script sees the DOM of its world.
  if (engine::RenderFrame* frame = engine::RenderFrame::ForContext(context))
    frame->EnsureWorldPlatform(engine::RenderFrame::WorldIdOf(context));
  v8::Local<v8::Script> script;
  // A compile error stays pending: it reaches the caller. A second argument names the script in
  // stack traces.
  v8::ScriptOrigin origin(isolate, info.Length() >= 2 && info[1]->IsString() ? info[1] : v8::Local<v8::Value>(StringToScript(isolate, "")));
  if (!v8::Script::Compile(context, info[0].As<v8::String>(), &origin).ToLocal(&script)) return;
  v8::Local<v8::Value> result;
  if (script->Run(context).ToLocal(&result)) info.GetReturnValue().Set(result);
}

double UptimeSeconds() {
  std::optional<base::Time> created = platform::GetCurrentProcessCreationTime();
  if (!created || created->is_null()) return 0;
  const base::TimeDelta uptime = base::Time::Now() - *created;
  if (uptime.is_max()) return std::numeric_limits<double>::infinity();
  if (uptime.InMicroseconds() == std::numeric_limits<int64_t>::min()) return -std::numeric_limits<double>::infinity();
  return uptime.InSecondsF();
}

void DefineReadOnly(v8::Local<v8::Context> context, v8::Local<v8::Object> object, const char* key,
                    v8::Local<v8::Value> value) {
  std::ignore = object->DefineOwnProperty(context, StringToScript(context->GetIsolate(), key), value, v8::ReadOnly);
}

}  // namespace

SandboxedRendererClient::SandboxedRendererClient() {
  RegisterBuiltinModules();
  metrics_ = platform::ProcessMetrics::CreateCurrentProcessMetrics();
}

SandboxedRendererClient::~SandboxedRendererClient() {
  frames_.clear();
  metrics_.reset();
}

void SandboxedRendererClient::OnFrameCreated(engine::RenderFrame* frame) {
  new FrameWorldObserver(frame, this);
  RendererClientCommon::OnFrameCreated(frame);
}

void SandboxedRendererClient::SandboxedContextCreated(v8::Local<v8::Context> context, engine::RenderFrame* frame) {
  if (!ShouldSetUpFramework(context, frame)) return;
  frames_.insert(frame);
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(context);
  v8::Local<v8::Object> bindings = v8::Object::New(isolate);
  FillSandboxBindings(bindings, context, frame);
  (void)CompileAndCallBuiltinScript(context, kSandboxBundleId, {StringToScript(isolate, kSandboxBindingParameter)},
                                    {bindings});
  EmitSandboxedProcessEvent(context, kBundleLoadedEvent);
}

void SandboxedRendererClient::FillSandboxBindings(v8::Local<v8::Object> bindings, v8::Local<v8::Context> context,
                                                  engine::RenderFrame* frame) {
  v8::Isolate* isolate = context->GetIsolate();
  bindings->Set(context, StringToScript(isolate, "getBinding"), v8::Function::New(context, &GetBinding).ToLocalChecked())
      .Check();
  bindings
      ->Set(context, StringToScript(isolate, "compileScript"), v8::Function::New(context, &CompileScript).ToLocalChecked())
      .Check();
  v8::Local<v8::Object> process = v8::Object::New(isolate);
  bindings->Set(context, StringToScript(isolate, "processObject"), process).Check();
  ScriptDictionary dictionary(isolate, process);
  InstallProcessMethods(dictionary, metrics_.get());
  BindContextInfo(isolate, process, frame);
  SetDictionaryMethod<&UptimeSeconds>(dictionary, "uptimeSeconds");
  std::vector<std::string> argv;
  if (base::CommandLine::InitializedForCurrentProcess()) argv = base::CommandLine::ForCurrentProcess()->GetArgv();
  v8::Local<v8::Array> arguments = v8::Array::New(isolate, static_cast<int>(argv.size()));
  for (size_t i = 0; i < argv.size(); ++i)
    arguments->Set(context, static_cast<uint32_t>(i), StringToScript(isolate, argv[i])).Check();
  process->Set(context, StringToScript(isolate, "argumentList"), arguments).Check();
  DefineReadOnly(context, process, "processId", v8::Number::New(isolate, static_cast<double>(::getpid())));
  DefineReadOnly(context, process, "sandboxMode", v8::True(isolate));
  DefineReadOnly(context, process, "processType", StringToScript(isolate, GetProcessTypeName(RuntimeKind::kRenderer)));
}

void SandboxedRendererClient::SandboxedContextReleased(v8::Local<v8::Context> context, engine::RenderFrame* frame) {
  if (!frames_.erase(frame)) return;
  v8::Isolate* isolate = context->GetIsolate();
  MicrotaskCheckpointScope microtasks(isolate, context->GetMicrotaskQueue(), /*skip_browser_checkpoint=*/true,
                                      v8::MicrotasksScope::kRunMicrotasks);
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(context);
  EmitSandboxedProcessEvent(context, kExitEvent);
}

void SandboxedRendererClient::EmitSandboxedProcessEvent(v8::Local<v8::Context> context, const char* event) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Value> emit;
  if (!context->Global()->GetPrivate(context, PrivateKey(isolate, kSandboxEventEmitterKey)).ToLocal(&emit) ||
      !emit->IsFunction())
    return;
  v8::Local<v8::Value> args[] = {StringToScript(isolate, event)};
  // A listener of the page's scripts that throws is the frame's uncaught exception, on its
  // console; left to the engine, it would reach the runtime's handling, which has no environment
  // here and ends the renderer.
  v8::TryCatch try_catch(isolate);
  std::ignore = emit.As<v8::Function>()->Call(context, emit, 1, args);
  if (try_catch.HasTerminated()) {
    try_catch.ReThrow();
  } else if (try_catch.HasCaught()) {
    if (engine::RenderFrame* frame = engine::RenderFrame::ForContext(context))
      frame->ReportUncaughtException(context, try_catch);
  }
}

void SandboxedRendererClient::RunScriptsAtDocumentStart(engine::RenderFrame* frame) {
  RendererClientCommon::RunScriptsAtDocumentStart(frame);
  SandboxedDocumentEventHook(frame, kDocumentOpenedEvent);
}

void SandboxedRendererClient::RunScriptsAtDocumentEnd(engine::RenderFrame* frame) {
  RendererClientCommon::RunScriptsAtDocumentEnd(frame);
  SandboxedDocumentEventHook(frame, kDocumentCompletedEvent);
}

void SandboxedRendererClient::SandboxedDocumentEventHook(engine::RenderFrame* frame, const char* event) {
  if (!frames_.count(frame)) return;
  v8::Isolate* isolate = frame->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = GetFrameworkContext(frame, isolate);
  if (context.IsEmpty()) return;
  MicrotaskCheckpointScope microtasks(isolate, context->GetMicrotaskQueue(), /*skip_browser_checkpoint=*/true);
  v8::Context::Scope scope(context);
  EmitSandboxedProcessEvent(context, event);
}

}  // namespace runtime
