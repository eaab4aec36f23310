#include "runtime/api/page/frame_object.h"

#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/page_url.h"
#include "runtime/api/page/message_port_object.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/frame_converter.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/wrapped_object.h"
#include "runtime/renderer/serialized_value.h"

namespace runtime {
namespace {

const char kClassTemplateKey = 0;

// Frame-tree node id -> its object; UI thread only.
std::unordered_map<int32_t, FrameObject*>& Registry() {
  static auto* registry = [] {
    auto* map = new std::unordered_map<int32_t, FrameObject*>();
    map->max_load_factor(1.0f);
    return map;
  }();
  return *registry;
}

void ThrowError(v8::Isolate* isolate, std::string_view message) {
  isolate->ThrowException(v8::Exception::Error(StringToScript(isolate, message)));
}

// The host's frames in tree order, the host first.
void WalkFrames(engine::FrameHost* frame, std::vector<engine::FrameHost*>* out) {
  out->push_back(frame);
  for (const auto& child : frame->children()) WalkFrames(child.get(), out);
}

v8::Local<v8::Value> FramesToScript(v8::Isolate* isolate, const std::vector<engine::FrameHost*>& frames) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    FrameObjectHandle handle = GetOrCreateFrameObject(isolate, frames[i]);
    if (handle.wrapper.IsEmpty()) return v8::Undefined(isolate);
    if (!array->Set(context, static_cast<uint32_t>(i), handle.wrapper).FromMaybe(false)) return v8::Undefined(isolate);
  }
  return array;
}

// scheme://host[:port] of a URL; "file://" for files, "null" for anything without a host.
std::string OriginOf(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "null";
  const std::string scheme = url.substr(0, scheme_end);
  if (scheme == "file") return "file://";
  const size_t host_start = scheme_end + 3;
  const size_t host_end = url.find_first_of("/?#", host_start);
  return url.substr(0, host_end == std::string::npos ? url.size() : host_end);
}

using Getter = std::function<v8::Local<v8::Value>(FrameObject*, engine::FrameHost*)>;

}  // namespace

const WrapperTypeInfo FrameObject::kWrapperInfo = {kFrameClassName};

// The converters below the page layer (permission details, say) reach frame objects through this.
const bool kFrameConverterInstalled = (SetFrameToScriptConverter(&FrameObjectToScript), true);

FrameObject::FrameObject(v8::Isolate* isolate, engine::FrameHost* frame)
    : isolate_(isolate), frame_tree_node_id_(frame->frame_tree_node_id()), frame_host_(frame->GetWeakReference()) {
  Registry().emplace(frame_tree_node_id_, this);  // an entry already there stays
}

FrameObject::~FrameObject() {
  MarkFrameDisposed();
  if (auto it = Registry().find(frame_tree_node_id_); it != Registry().end() && it->second == this)
    Registry().erase(it);
  pinned_wrapper_.Reset();
  weak_factory_.InvalidateWeakReferences();
}

const char* FrameObject::GetTypeName() { return kWrapperInfo.type_name; }

engine::FrameHost* FrameObject::frame_host() {
  if (render_frame_disposed_) return nullptr;
  // The engine destroys frame hosts without telling each object: a host that went is a disposal.
  if (!frame_host_) MarkFrameDisposed();
  return frame_host_.get();
}

void FrameObject::MarkFrameDisposed() {
  frame_host_.reset();
  render_frame_disposed_ = true;
  renderer_.Bind(base::WeakReference<engine::FrameHost>());
}

void FrameObject::OnFrameHostSwapped(engine::FrameHost* frame) {
  render_frame_disposed_ = false;
  frame_host_ = frame->GetWeakReference();
  renderer_.Bind(base::WeakReference<engine::FrameHost>());
  EnsureRendererConnection();
}

void FrameObject::OnFrameNodeDeleted() {
  MarkFrameDisposed();
  if (auto it = Registry().find(frame_tree_node_id_); it != Registry().end() && it->second == this)
    Registry().erase(it);
  pinned_wrapper_.Reset();
}

bool FrameObject::EmitFrameEvent(const char* name) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return false;
  v8::Context::Scope scope(wrapper->GetCreationContextChecked());
  return EmitWithEvent(isolate_, wrapper, name, {});
}

void FrameObject::EnsureRendererConnection() {
  engine::FrameHost* frame = frame_host();
  if (!frame) {
    LOG(INFO) << "frame " << frame_tree_node_id_ << " is already disposed: no renderer connection";
    return;
  }
  if (!renderer_.is_bound() || !renderer_.proxy() || !renderer_.proxy()->is_connected())
    renderer_.Bind(frame->GetWeakReference());
}

bool FrameObject::CheckFrameAlive() {
  if (frame_host()) return true;
  v8::HandleScope handles(isolate_);
  ThrowError(isolate_, kFrameDisposedError);
  return false;
}

void FrameObject::SendToFrame(ScriptArguments* args) {
  bool internal = false;
  std::string channel;
  v8::Local<v8::Value> value;
  if (!args->GetNext(&internal) || !args->GetNext(&channel) || !args->GetNext(&value))
    return args->ThrowArgumentsConversionError();
  engine::SerializedValueMessage message;
  {
    v8::TryCatch try_catch(isolate_);
    if (!SerializeScriptValue(isolate_, value, &message)) {
      try_catch.Reset();
      return ThrowError(isolate_, kFrameSerializeError);
    }
  }
  if (!CheckMessageFits(isolate_, message.encoded_message.length + channel.size())) return;
  if (!CheckFrameAlive()) return;
  EnsureRendererConnection();
  if (FrameworkRendererProxy* proxy = renderer_.proxy()) proxy->DeliverMessage(internal, channel, std::move(message));
}

void FrameObject::PostMessageToFrame(ScriptArguments* args) {
  std::string channel;
  v8::Local<v8::Value> value;
  if (!args->GetNext(&channel) || !args->GetNext(&value)) return args->ThrowArgumentsConversionError();
  engine::TransferableValueMessage message;
  engine::InitTransferableValueMessage(&message);
  if (!SerializeScriptValue(isolate_, value, &message.message)) return;  // the serializer has thrown
  PortList ports;
  if (args->Length() > args->next() && !args->At(args->next())->IsUndefined() &&
      !ScriptArrayToPortList(isolate_, args->At(args->next()), &ports))
    return ThrowError(isolate_, kFrameBadTransferError);
  // A gone frame, or a message too large, is refused before any port is detached: its ports stay
  // with the main script.
  if (!CheckMessageFits(isolate_, message.message.encoded_message.length + channel.size())) return;
  if (!CheckFrameAlive()) return;
  bool threw = false;
  std::vector<std::shared_ptr<engine::MessagePortEndpoint>> endpoints = DetachPortsForTransfer(isolate_, ports, &threw);
  if (threw) return;
  for (auto& holder : endpoints) engine::AddPortEndpoint(&message, std::move(*holder));
  EnsureRendererConnection();
  if (FrameworkRendererProxy* proxy = renderer_.proxy()) proxy->DeliverPostMessage(channel, std::move(message));
}

void FrameObject::ExecuteScriptInFrame(ScriptArguments* args) {
  std::string code;
  if (!args->GetNext(&code)) return args->ThrowArgumentsConversionError();
  ScriptPromise promise(isolate_);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  bool user_gesture = false;
  if (args->Length() > args->next() && !args->At(args->next())->IsUndefined()) {
    v8::Local<v8::Value> flag = args->At(args->next());
    if (!flag->IsBoolean()) return args->ThrowTypeError(kFrameUserGestureError);
    user_gesture = flag->IsTrue();
  }
  args->Return(handle);
  engine::FrameHost* frame = frame_host();
  if (!frame) {
    RejectScriptPromiseWithError(promise, kFrameDisposedError);
    return;
  }
  // The promise stays with this object: an answer that comes after it went is dropped.
  const uint64_t id = next_script_id_++;
  pending_scripts_.emplace(id, std::move(promise));
  frame->ExecuteScript(code, user_gesture, /*wait_for_promise=*/true, /*world_id=*/0,
                       base::BindOnce(&FrameObject::OnScriptResult, weak_factory_.GetWeakReference(), id));
}

void FrameObject::OnScriptResult(uint64_t id, bool had_error, base::VariantValue value) {
  auto found = pending_scripts_.find(id);
  if (found == pending_scripts_.end()) return;
  ScriptPromise promise = std::move(found->second);
  pending_scripts_.erase(found);
  EngineLockScope lock(isolate_);
  v8::HandleScope handles(isolate_);
  v8::Context::Scope scope(promise.GetContext());
  if (had_error) {
    RejectScriptPromiseWithError(promise, value.is_string() ? value.GetString() : std::string("The script failed"));
    return;
  }
  ResolveScriptPromiseWithHandle(promise, VariantValueViewToScript(isolate_, value));
}

bool FrameObject::Reload() {
  engine::FrameHost* frame = frame_host();
  if (!frame) return false;
  frame->Navigate(frame->last_committed_url());
  return true;
}

void ReleaseFrameObjectsOfTree(engine::FrameHost* frame) {
  if (!frame) return;
  for (const auto& child : frame->children()) ReleaseFrameObjectsOfTree(child.get());
  if (FrameObject* object = FindFrameObjectForHost(frame)) object->OnFrameNodeDeleted();
}

std::string_view FrameVisibilityToString(int32_t state) {
  switch (state) {
    case 0:
      return "visible";
    case 1:
    case 2:
      return "hidden";
    default:
      return "";
  }
}

FrameObject* FindFrameObjectById(int32_t frame_tree_node_id) {
  auto it = Registry().find(frame_tree_node_id);
  return it == Registry().end() ? nullptr : it->second;
}

FrameObject* FindFrameObjectForHost(engine::FrameHost* frame) {
  return frame ? FindFrameObjectById(frame->frame_tree_node_id()) : nullptr;
}

FrameObjectHandle GetOrCreateFrameObject(v8::Isolate* isolate, engine::FrameHost* frame) {
  if (!frame) return {};
  EnsureFrameClassTemplate(isolate);
  if (FrameObject* found = FindFrameObjectForHost(frame)) {
    v8::Local<v8::Object> wrapper;
    if (!found->GetWrapper(isolate).ToLocal(&wrapper)) return {};
    return {wrapper, found};
  }
  auto* object = new FrameObject(isolate, frame);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return {};
  object->Pin(wrapper);
  return {wrapper, object};
}

v8::Local<v8::Value> FrameObjectToScript(v8::Isolate* isolate, engine::FrameHost* frame) {
  FrameObjectHandle handle = GetOrCreateFrameObject(isolate, frame);
  if (handle.wrapper.IsEmpty()) return v8::Null(isolate);
  return handle.wrapper;
}

bool ScriptToFrame(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::FrameHost** out) {
  if (value.IsEmpty() || !value->IsObject() || IsScriptWrapperDestroyed(value.As<v8::Object>())) return false;
  FrameObject* object = UnwrapScriptObjectAs<FrameObject>(isolate, value);
  engine::FrameHost* frame = object ? object->frame_host() : nullptr;
  if (!frame) return false;
  *out = frame;
  return true;
}

v8::Local<v8::FunctionTemplate> EnsureFrameClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kClassTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  // Constructing one from script gives a bare object: there is no frame behind it.
  tmpl = v8::FunctionTemplate::New(isolate);
  tmpl->SetClassName(StringToScript(isolate, kFrameClassName));
  if (HasEventEmitterPrototype(isolate)) tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  tmpl->InstanceTemplate()->SetInternalFieldCount(2);
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kFrameClassName;
  auto method = [&](auto callback) { return CreateMethodTemplate(isolate, std::function(callback), options); };
  // A getter that answers `fallback` (with the disposed-frame Error) for a gone frame.
  auto getter = [&](Getter read, auto fallback) {
    return CreateMethodTemplate(
        isolate, std::function([read, fallback](FrameObject* self, ScriptArguments* args) {
          v8::Isolate* isolate = args->isolate();
          if (!self->CheckFrameAlive()) return args->Return(fallback(isolate));
          args->Return(read(self, self->frame_host()));
        }),
        options);
  };
  auto none = [](v8::Isolate* isolate) -> v8::Local<v8::Value> { return v8::Null(isolate); };
  auto empty = [](v8::Isolate* isolate) -> v8::Local<v8::Value> { return StringToScript(isolate, ""); };
  auto minus_one = [](v8::Isolate* isolate) -> v8::Local<v8::Value> { return v8::Integer::New(isolate, -1); };
  auto no_frames = [](v8::Isolate* isolate) -> v8::Local<v8::Value> { return v8::Array::New(isolate); };
  auto hidden = [](v8::Isolate* isolate) -> v8::Local<v8::Value> {
    return StringToScript(isolate, FrameVisibilityToString(1));
  };
  WrappableTemplateBuilder(isolate, kFrameClassName, tmpl->PrototypeTemplate())
      .SetMethod("executeJavaScript",
                 method([](FrameObject* self, ScriptArguments* args) { self->ExecuteScriptInFrame(args); }))
      .SetMethod("reload", method([](FrameObject* self, ScriptArguments* args) {
                   if (!self->CheckFrameAlive()) return;
                   args->Return(self->Reload());
                 }))
      .SetMethod("_send", method([](FrameObject* self, ScriptArguments* args) { self->SendToFrame(args); }))
      .SetMethod("postMessage",
                 method([](FrameObject* self, ScriptArguments* args) { self->PostMessageToFrame(args); }))
      .SetProperty("frameTreeNodeId", method([](FrameObject* self, ScriptArguments* args) {
                     args->Return(self->frame_tree_node_id());
                   }))
      .SetProperty("isMainFrame", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     return v8::Boolean::New(v8::Isolate::GetCurrent(), frame->is_main_frame());
                   }, [](v8::Isolate* isolate) -> v8::Local<v8::Value> { return v8::False(isolate); }))
      .SetProperty("name", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     return StringToScript(v8::Isolate::GetCurrent(), "");  // the engine keeps no frame names
                   }, empty))
      .SetProperty("osProcessId", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     engine::RendererHost* renderer = frame->renderer();
                     return v8::Integer::New(v8::Isolate::GetCurrent(),
                                             renderer && renderer->pid() ? static_cast<int32_t>(renderer->pid()) : -1);
                   }, minus_one))
      .SetProperty("processId", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     engine::RendererHost* renderer = frame->renderer();
                     return v8::Integer::New(v8::Isolate::GetCurrent(), renderer ? renderer->id() : -1);
                   }, minus_one))
      .SetProperty("routingId", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     return v8::Integer::New(v8::Isolate::GetCurrent(), static_cast<int32_t>(frame->routing_id()));
                   }, minus_one))
      .SetProperty("url", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     return StringToScript(v8::Isolate::GetCurrent(), frame->last_committed_url());
                   }, empty))
      .SetProperty("origin", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     return StringToScript(v8::Isolate::GetCurrent(), OriginOf(frame->last_committed_url()));
                   }, empty))
      .SetProperty("visibilityState", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     const bool shown = frame->page() && !frame->page()->is_hidden();
                     return StringToScript(v8::Isolate::GetCurrent(), FrameVisibilityToString(shown ? 0 : 1));
                   }, hidden))
      .SetProperty("top", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     while (frame->parent()) frame = frame->parent();
                     return FrameObjectToScript(v8::Isolate::GetCurrent(), frame);
                   }, none))
      .SetProperty("parent", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     return FrameObjectToScript(v8::Isolate::GetCurrent(), frame->parent());
                   }, none))
      .SetProperty("frames", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     std::vector<engine::FrameHost*> children;
                     for (const auto& child : frame->children()) children.push_back(child.get());
                     return FramesToScript(v8::Isolate::GetCurrent(), children);
                   }, no_frames))
      .SetProperty("framesInSubtree", getter([](FrameObject*, engine::FrameHost* frame) -> v8::Local<v8::Value> {
                     std::vector<engine::FrameHost*> all;
                     WalkFrames(frame, &all);
                     return FramesToScript(v8::Isolate::GetCurrent(), all);
                   }, no_frames));
  data->SetObjectTemplate(&FrameObject::kWrapperInfo, tmpl->InstanceTemplate());
  data->SetFunctionTemplate(&kClassTemplateKey, tmpl);
  return tmpl;
}

namespace {

// (process id, routing id): the frame's object, made when `create`; undefined without one.
void LookUpFrame(const v8::FunctionCallbackInfo<v8::Value>& info, bool create) {
  v8::Isolate* isolate = info.GetIsolate();
  if (!IsApplicationReady()) return ThrowError(isolate, kFrameNotReadyError);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  int32_t process_id = 0, routing_id = 0;
  if (info.Length() < 2 || !info[0]->Int32Value(context).To(&process_id) ||
      !info[1]->Int32Value(context).To(&routing_id))
    return;
  engine::FrameHost* frame = engine::FrameHost::FromId(process_id, static_cast<uint32_t>(routing_id));
  if (!frame) return;
  if (create) {
    FrameObjectHandle handle = GetOrCreateFrameObject(isolate, frame);
    if (!handle.wrapper.IsEmpty()) info.GetReturnValue().Set(handle.wrapper);
    return;
  }
  FrameObject* found = FindFrameObjectForHost(frame);
  v8::Local<v8::Object> wrapper;
  if (found && found->GetWrapper(isolate).ToLocal(&wrapper)) info.GetReturnValue().Set(wrapper);
}

void InitFrameModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  auto set = [&](const char* name, v8::Local<v8::Value> value) {
    CHECK(exports->Set(context, StringToScript(isolate, name), value).FromMaybe(false)) << "cannot export " << name;
  };
  set(kFrameClassName, EnsureFrameClassTemplate(isolate)->GetFunction(context).ToLocalChecked());
  set("getFrameFromId",
      v8::Function::New(context, [](const v8::FunctionCallbackInfo<v8::Value>& info) { LookUpFrame(info, true); })
          .ToLocalChecked());
  set("findFrameFromId",
      v8::Function::New(context, [](const v8::FunctionCallbackInfo<v8::Value>& info) { LookUpFrame(info, false); })
          .ToLocalChecked());
}

}  // namespace

BRONTILE_LINKED_MODULE(RegisterFrameModule, kFrameModuleName, InitFrameModule)

}  // namespace runtime
