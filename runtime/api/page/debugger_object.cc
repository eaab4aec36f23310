#include "runtime/api/page/debugger_object.h"

#include <functional>
#include <utility>
#include <vector>

#include "runtime/api/page/page_object.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {
namespace {

constexpr int kDebuggerWrapperFieldCount = 2;

const InvokerOptions& DebuggerOptions() {
  static const InvokerOptions options{true, Debugger::kWrapperInfo.type_name};
  return options;
}

template <typename R, typename... Args>
v8::Local<v8::FunctionTemplate> Method(v8::Isolate* isolate, R (Debugger::*method)(Args...)) {
  return CreateMethodTemplate(isolate, std::function<R(Debugger*, Args...)>([method](Debugger* self, Args... args) -> R {
                                return (self->*method)(std::forward<Args>(args)...);
                              }),
                              DebuggerOptions());
}

v8::Local<v8::FunctionTemplate> GetDebuggerTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&Debugger::kWrapperInfo);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate);
  tmpl->SetClassName(StringToScriptSymbol(isolate, Debugger::kWrapperInfo.type_name));
  if (HasEventEmitterPrototype(isolate)) tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  tmpl->InstanceTemplate()->SetInternalFieldCount(kDebuggerWrapperFieldCount);
  v8::Local<v8::ObjectTemplate> prototype = tmpl->PrototypeTemplate();
  prototype->Set(StringToScriptSymbol(isolate, "attach"), Method(isolate, &Debugger::Attach));
  prototype->Set(StringToScriptSymbol(isolate, "isAttached"), Method(isolate, &Debugger::IsAttached));
  prototype->Set(StringToScriptSymbol(isolate, "detach"), Method(isolate, &Debugger::Detach));
  prototype->Set(StringToScriptSymbol(isolate, "sendCommand"), Method(isolate, &Debugger::SendCommand));
  data->SetFunctionTemplate(&Debugger::kWrapperInfo, tmpl);
  data->SetObjectTemplate(&Debugger::kWrapperInfo, tmpl->InstanceTemplate());
  return tmpl;
}

bool HasOwnKeys(v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
  v8::Local<v8::Array> names;
  return object->GetOwnPropertyNames(context).ToLocal(&names) && names->Length() > 0;
}

v8::Local<v8::Value> Field(v8::Local<v8::Context> context, v8::Local<v8::Object> object, const char* key) {
  v8::Local<v8::Value> value;
  if (!object->Get(context, StringToScript(context->GetIsolate(), key)).ToLocal(&value)) return v8::Undefined(context->GetIsolate());
  return value;
}

}  // namespace

const WrapperTypeInfo Debugger::kWrapperInfo = {"Debugger"};

Debugger::Debugger(v8::Isolate* isolate, engine::PageContents* page) : isolate_(isolate), page_(page) {
  if (page_) page_->AddObserver(this);
}

Debugger::~Debugger() {
  // Pending promises go unsettled.
  pending_.clear();
  if (engine::AgentHost* host = agent_host_.get()) host->DetachClient(this);
  agent_host_ = nullptr;
  if (page_) page_->RemoveObserver(this);
}

const char* Debugger::GetTypeName() { return kWrapperInfo.type_name; }

void Debugger::Attach(ScriptArguments* args) {
  std::string version;
  args->GetNext(&version);
  ScriptErrorThrower thrower(args->isolate());
  if (agent_host_) return thrower.ThrowTypeError(kDebuggerAttachedMessage);
  if (!version.empty() && !engine::AgentHost::IsSupportedProtocolVersion(version))
    return thrower.ThrowTypeError(kDebuggerVersionMessage);
  agent_host_ = engine::AgentHost::GetOrCreateForPage(page_);
  if (!agent_host_) return thrower.ThrowTypeError(kDebuggerNoTargetMessage);
  agent_host_->AttachClient(this);
}

bool Debugger::IsAttached() { return agent_host_ && agent_host_->IsAttached(); }

void Debugger::Detach() {
  if (!agent_host_) return;
  base::RefPtr<engine::AgentHost> host = agent_host_;
  host->DetachClient(this);
  OnAgentHostClosed(host.get());
}

v8::Local<v8::Value> Debugger::SendCommand(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  if (!agent_host_) {
    RejectScriptPromiseWithError(promise, kDebuggerNoTargetMessage);
    return handle;
  }
  v8::Local<v8::Value> method;
  if (!args->GetNext(&method) || !method->IsString()) {
    RejectScriptPromiseWithError(promise, kDebuggerMethodMessage);
    return handle;
  }
  v8::Local<v8::Object> params;
  v8::Local<v8::Value> value;
  if (args->GetNext(&value) && value->IsObject() && !value->IsArray() && !value->IsFunction())
    params = value.As<v8::Object>();
  v8::Local<v8::Value> session_id;
  if (args->GetNext(&session_id) && session_id->IsString()) {
    if (session_id.As<v8::String>()->Length() == 0) {
      RejectScriptPromiseWithError(promise, kDebuggerSessionIdMessage);
      return handle;
    }
  } else {
    session_id.Clear();
  }
  const int32_t id = ++previous_id_;
  pending_.emplace(id, std::move(promise));
  v8::Local<v8::Object> command = v8::Object::New(isolate);
  command->Set(context, StringToScript(isolate, "id"), v8::Integer::New(isolate, id)).Check();
  command->Set(context, StringToScript(isolate, "method"), method).Check();
  if (!params.IsEmpty() && HasOwnKeys(context, params))
    command->Set(context, StringToScript(isolate, "params"), params).Check();
  if (!session_id.IsEmpty()) command->Set(context, StringToScript(isolate, "sessionId"), session_id).Check();
  std::string text;
  {
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::String> json;
    if (v8::JSON::Stringify(context, command).ToLocal(&json)) text = *v8::String::Utf8Value(isolate, json);
  }
  agent_host_->DispatchProtocolMessage(this, text);
  return handle;
}

void Debugger::OnProtocolMessage(engine::AgentHost*, std::string_view message) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  v8::Local<v8::Context> context;
  if (wrapper.IsEmpty() || !wrapper->GetCreationContext().ToLocal(&context)) {
    if (pending_.empty()) return;
    return;
  }
  v8::Context::Scope scope(context);
  v8::Local<v8::Value> parsed;
  {
    v8::TryCatch try_catch(isolate_);
    v8::Local<v8::String> text;
    // Invalid sequences are replaced, not refused.
    if (!v8::String::NewFromUtf8(isolate_, message.data(), v8::NewStringType::kNormal, static_cast<int>(message.size()))
             .ToLocal(&text) ||
        !v8::JSON::Parse(context, text).ToLocal(&parsed) || !parsed->IsObject() || parsed->IsArray())
      return;
  }
  v8::Local<v8::Object> object = parsed.As<v8::Object>();
  v8::Local<v8::Value> id = Field(context, object, "id");
  if (id->IsInt32()) {
    auto found = pending_.find(id.As<v8::Int32>()->Value());
    if (found == pending_.end()) return;
    ScriptPromise promise = std::move(found->second);
    pending_.erase(found);
    v8::Local<v8::Value> error = Field(context, object, "error");
    if (error->IsObject()) {
      v8::Local<v8::Value> text = Field(context, error.As<v8::Object>(), "message");
      std::string reason = text->IsString() ? *v8::String::Utf8Value(isolate_, text) : "";
      RejectScriptPromiseWithError(promise, reason);
      return;
    }
    v8::Local<v8::Value> result = Field(context, object, "result");
    if (!result->IsObject() || result->IsArray()) result = v8::Object::New(isolate_);
    ResolveScriptPromiseWithHandle(promise, result);
    return;
  }
  v8::Local<v8::Value> method = Field(context, object, "method");
  if (!method->IsString()) return;
  v8::Local<v8::Value> session = Field(context, object, "sessionId");
  if (!session->IsString()) session = StringToScript(isolate_, "");
  v8::Local<v8::Value> params = Field(context, object, "params");
  if (!params->IsObject() || params->IsArray()) params = v8::Object::New(isolate_);
  Emit("message", {method, params, session});
}

void Debugger::OnAgentHostClosed(engine::AgentHost*) {
  agent_host_ = nullptr;
  std::map<int32_t, ScriptPromise> pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, promise] : pending) RejectScriptPromiseWithError(promise, kDebuggerAbandonedMessage);
  v8::HandleScope handles(isolate_);
  Emit("detach", {StringToScript(isolate_, kDebuggerDetachReason)});
}

void Debugger::OnPageDestroyed(engine::PageContents* page) {
  if (page != page_) return;
  page_->RemoveObserver(this);
  page_ = nullptr;
}

void Debugger::Emit(std::string_view name, std::vector<v8::Local<v8::Value>> values) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  v8::Local<v8::Context> context;
  if (wrapper.IsEmpty() || !wrapper->GetCreationContext().ToLocal(&context)) return;
  v8::Context::Scope scope(context);
  CreatedEvent event = CreateEmittedEvent(isolate_);
  if (event.wrapper.IsEmpty()) return;
  std::vector<v8::Local<v8::Value>> args{StringToScript(isolate_, name), event.wrapper};
  for (v8::Local<v8::Value> value : values) args.push_back(value);
  CallScriptMethodWithArgs(isolate_, wrapper, "emit", args);
}

DebuggerHandle CreateDebugger(v8::Isolate* isolate, engine::PageContents* page) {
  GetDebuggerTemplate(isolate);
  auto* object = new Debugger(isolate, page);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return {};
  return {wrapper, object};
}

v8::Local<v8::Value> PageObject::GetDebugger() {
  if (debugger_wrapper_.IsEmpty()) {
    DebuggerHandle handle = CreateDebugger(isolate_, page_);
    if (handle.wrapper.IsEmpty()) return v8::Null(isolate_);
    debugger_wrapper_.Reset(isolate_, handle.wrapper);
  }
  return debugger_wrapper_.Get(isolate_);
}

}  // namespace runtime
