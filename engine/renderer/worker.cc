#include "engine/renderer/worker.h"

#include <node.h>

#include <atomic>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "absl/strings/ascii.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "engine/common/frame_messages.h"
#include "engine/common/page_url.h"
#include "engine/common/pipe_watcher.h"
#include "engine/common/serialized_value_message.h"
#include "engine/main/engine_client.h"
#include "engine/renderer/console_text.h"
#include "engine/renderer/event_stream.h"
#include "engine/renderer/page_blob_urls.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/page_transfer.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/script_engine.h"
#include "engine/renderer/worker_broadcast.h"
#include "net/base/net_errors.h"

namespace engine {

// A message port of the worker's: its end of the pipe, watched on the worker's thread once the
// port is started, and its object in the scope.
struct WorkerPort {
  MessagePortEndpoint endpoint;
  std::unique_ptr<PipeWatcher> watcher;
  v8::Global<v8::Object> wrapper;
  bool started = false;
};

struct WorkerThreadState {
  std::string url;
  std::string service_worker_scope;
  DedicatedWorker::ContextReadyHook on_context_ready;
  WorkerGlobalScope::ConsoleSink console;
  // A dedicated worker's document: its environment and owner (none for a service worker).
  WorkerStart start;
  std::unique_ptr<RendererIsolate> isolate;
  std::unique_ptr<WorkerGlobalScope> scope;
  // The isolate from the worker's script on until the teardown: Terminate() stops whatever script
  // of the worker's runs (the script, or a listener of its events), one that does not end too. Not
  // the hooks' set-up before it (a script runtime's start does not take a termination).
  std::atomic<v8::Isolate*> running{nullptr};
  // Set by Terminate() before it looks at `running`: a script that starts after it looked stops too.
  std::atomic<bool> terminating{false};
  // The worker's thread alone from here on.
  std::shared_ptr<base::TaskRunner> runner;
  // self.close() was called: the task that called it ends, no other runs.
  bool closing = false;
  bool close_told = false;
  // An error event at the scope is being raised: what its listeners throw goes to the owner.
  bool raising_error = false;
  int32_t next_load_id = 1;
  // The worker's own blob URLs.
  std::map<std::string, std::shared_ptr<const BlobData>, std::less<>> blob_urls;
  // The worker's message ports by id (a closed or transferred one is gone from here).
  std::map<uint64_t, std::unique_ptr<WorkerPort>> ports;
  uint64_t next_port_id = 1;
  v8::Global<v8::ObjectTemplate> port_template;
  v8::Global<v8::ObjectTemplate> cloneable_template;
  // A module worker's modules by URL, each read once.
  std::map<std::string, v8::Global<v8::Module>> modules;
  // The workers this worker started, by id, with the relay of their Worker objects.
  struct Nested {
    std::unique_ptr<DedicatedWorker> worker;
    v8::Global<v8::Function> relay;
  };
  std::map<uint64_t, Nested> nested;
  uint64_t next_nested_id = 1;
  // The loads of this worker's workers it runs as its own (through its owner), by its own load id:
  // the worker's id and that worker's id of the load.
  std::map<int32_t, std::pair<uint64_t, int32_t>> relayed_loads;
  // The ids of the scope's broadcast channels, and the readers of its event sources' streams.
  int32_t next_broadcast_channel_id = 1;
  std::map<int32_t, EventStreamReader> event_streams;
  int32_t next_event_stream_id = 1;
};

namespace {

// Embedder data of a worker's context: its global scope.
constexpr int kWorkerScopeSlot = 6;

RendererClient* GetRendererClient() {
  EngineClientBase* client = GetEngineClient();
  return client ? client->renderer : nullptr;
}

std::string ToUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

void WorkerConsoleMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = WorkerGlobalScope::FromContext(isolate->GetCurrentContext());
  if (!scope) return;
  std::string message = ConsoleMessageText(info);
  const int32_t level = info.Data()->Int32Value(isolate->GetCurrentContext()).FromMaybe(1);
  scope->AddConsoleMessage(static_cast<ConsoleLevel>(level), std::move(message));
}

using Info = v8::FunctionCallbackInfo<v8::Value>;

WorkerGlobalScope* ScopeOf(const Info& info) { return WorkerGlobalScope::FromContext(info.GetIsolate()->GetCurrentContext()); }

// An exception nothing in the worker caught: the error event at the scope, then (unless a
// listener handled it) the owner's error event, or the console of a worker with no owner.
void ReportUncaught(WorkerGlobalScope* scope, v8::Local<v8::Value> exception, v8::Local<v8::Message> message) {
  v8::Isolate* isolate = scope->isolate();
  v8::Local<v8::Context> context = scope->context();
  WorkerThreadState* state = scope->thread();
  const std::string text = "Uncaught " + ToUtf8(isolate, exception);
  std::string filename = state ? state->url : scope->url();
  int line = 0, column = 0;
  if (!message.IsEmpty()) {
    if (std::string name = ToUtf8(isolate, message->GetScriptResourceName()); !name.empty() && name != "undefined")
      filename = std::move(name);
    line = message->GetLineNumber(context).FromMaybe(0);
    column = message->GetStartColumn(context).FromMaybe(-1) + 1;
  }
  bool handled = false;
  if (state && !state->raising_error) {
    state->raising_error = true;
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Value> argv[] = {PageText(isolate, text), PageText(isolate, filename), v8::Integer::New(isolate, line),
                                   v8::Integer::New(isolate, column), exception};
    v8::Local<v8::Value> answer;
    handled = scope->CallHook("error", 5, argv).ToLocal(&answer) && answer->IsTrue();
    state->raising_error = false;
    if (try_catch.HasTerminated()) return;
  }
  if (handled) return;
  if (state && state->start.owner) {
    v8::Local<v8::Value> fields[] = {PageText(isolate, text), PageText(isolate, filename), v8::Integer::New(isolate, line),
                                     v8::Integer::New(isolate, column)};
    std::string record;
    v8::TryCatch try_catch(isolate);
    if (SerializeWorkerValue(scope, v8::Array::New(isolate, fields, 4), &record))
      state->start.owner->Send("error", std::move(record));
    return;
  }
  scope->AddConsoleMessage(ConsoleLevel::kError, text);
}

// What a listener, a timer or a microtask of the worker's throws.
void ReportListenerException(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  if (!scope || info.Length() < 1) return;
  ReportUncaught(scope, info[0], v8::Exception::CreateMessage(info.GetIsolate(), info[0]));
}

void InstallWorkerBindings(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> global = context->Global();
  auto text = [isolate](const char* value) { return v8::String::NewFromUtf8(isolate, value).ToLocalChecked(); };
  global->Set(context, text("self"), global).Check();
  v8::Local<v8::Object> console = v8::Object::New(isolate);
  for (const auto& [name, level] : kConsoleMethodLevels) {
    v8::Local<v8::Function> method =
        v8::Function::New(context, WorkerConsoleMethod, v8::Integer::New(isolate, static_cast<int>(level)))
            .ToLocalChecked();
    console->Set(context, text(name), method).Check();
  }
  global->Set(context, text("console"), console).Check();
}

// A worker is a secure context when its script's URL is of a secure origin (a blob URL's by the
// origin in it).
void WorkerSecureContext(const v8::FunctionCallbackInfo<v8::Value>& info) {
  WorkerGlobalScope* scope = WorkerGlobalScope::FromContext(info.GetIsolate()->GetCurrentContext());
  std::string_view url = scope ? std::string_view(scope->url()) : std::string_view();
  if (url.size() > 5 && (url.substr(0, 5) == "blob:" || url.substr(0, 5) == "BLOB:")) url.remove_prefix(5);
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  info.GetReturnValue().Set(parsed && IsTrustworthyPageUrl(*parsed));
}

v8::Local<v8::ArrayBuffer> Buffer(v8::Isolate* isolate, std::string_view bytes) {
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, bytes.size());
  if (!bytes.empty()) memcpy(buffer->GetBackingStore()->Data(), bytes.data(), bytes.size());
  return buffer;
}

bool BytesOf(v8::Local<v8::Value> value, std::string* out) {
  if (value->IsArrayBuffer()) {
    std::shared_ptr<v8::BackingStore> store = value.As<v8::ArrayBuffer>()->GetBackingStore();
    out->assign(static_cast<const char*>(store->Data()), store->ByteLength());
    return true;
  }
  if (value->IsArrayBufferView()) {
    v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
    out->resize(view->ByteLength());
    view->CopyContents(out->data(), out->size());
    return true;
  }
  return false;
}

// The worker's ports: host objects of the scope's MessagePort class, named by a private id (0 once
// the port is closed or transferred).
v8::Local<v8::Private> PortKey(v8::Isolate* isolate) {
  return v8::Private::ForApi(isolate, v8::String::NewFromUtf8Literal(isolate, "brontile:worker-port"));
}
alignas(8) const char kWorkerPortTag = 'p';

// What the port object holds: its id, 0 for one closed or transferred, -1 for no port at all.
int64_t WorkerPortIdOf(v8::Local<v8::Value> value) {
  if (value.IsEmpty() || !value->IsObject()) return -1;
  v8::Local<v8::Object> object = value.As<v8::Object>();
  v8::Isolate* isolate = object->GetIsolate();
  v8::Local<v8::Value> held;
  if (!object->GetPrivate(isolate->GetCurrentContext(), PortKey(isolate)).ToLocal(&held) || !held->IsNumber()) return -1;
  return static_cast<int64_t>(held.As<v8::Number>()->Value());
}

WorkerPort* FindWorkerPort(WorkerThreadState* state, v8::Local<v8::Value> value) {
  const int64_t id = state ? WorkerPortIdOf(value) : 0;
  if (id <= 0) return nullptr;
  auto it = state->ports.find(static_cast<uint64_t>(id));
  return it == state->ports.end() ? nullptr : it->second.get();
}

WorkerThreadState* CurrentThreadState(v8::Isolate* isolate) {
  WorkerGlobalScope* scope = WorkerGlobalScope::FromContext(isolate->GetCurrentContext());
  return scope ? scope->thread() : nullptr;
}

void OnWorkerPortReadable(WorkerThreadState* state, uint64_t id);

// A port of the scope over `endpoint`; its messages wait in the pipe until it is started.
v8::Local<v8::Object> MakeWorkerPort(WorkerThreadState* state, WorkerGlobalScope* scope, MessagePortEndpoint endpoint) {
  v8::Isolate* isolate = scope->isolate();
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Context> context = scope->context();
  if (state->port_template.IsEmpty()) {
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate);
    tmpl->SetInternalFieldCount(2);
    state->port_template.Reset(isolate, tmpl);
  }
  v8::Local<v8::Object> wrapper = state->port_template.Get(isolate)->NewInstance(context).ToLocalChecked();
  v8::Local<v8::Value> argv[] = {wrapper};
  std::ignore = scope->CallHook("adoptPort", 1, argv);
  // The fields make it a host object to the serialiser.
  wrapper->SetAlignedPointerInInternalField(0, const_cast<char*>(&kWorkerPortTag));
  wrapper->SetAlignedPointerInInternalField(1, nullptr);
  const uint64_t id = state->next_port_id++;
  wrapper->SetPrivate(context, PortKey(isolate), v8::Number::New(isolate, static_cast<double>(id))).Check();
  auto port = std::make_unique<WorkerPort>();
  port->endpoint = std::move(endpoint);
  port->wrapper.Reset(isolate, wrapper);
  if (port->endpoint.is_valid())
    port->watcher = std::make_unique<PipeWatcher>(port->endpoint.handle(), base::GetCurrentSequencedTaskRunner(),
                                                  base::BindRepeating(&OnWorkerPortReadable, state, id));
  state->ports[id] = std::move(port);
  return handles.Escape(wrapper);
}

// Takes the port's end out of the scope: the object is done with.
MessagePortEndpoint DetachWorkerPort(WorkerThreadState* state, v8::Local<v8::Value> value) {
  const int64_t id = WorkerPortIdOf(value);
  if (id <= 0) return MessagePortEndpoint();
  auto it = state->ports.find(static_cast<uint64_t>(id));
  if (it == state->ports.end()) return MessagePortEndpoint();
  std::unique_ptr<WorkerPort> port = std::move(it->second);
  state->ports.erase(it);
  port->watcher.reset();
  v8::Isolate* isolate = value.As<v8::Object>()->GetIsolate();
  std::ignore = value.As<v8::Object>()->SetPrivate(isolate->GetCurrentContext(), PortKey(isolate), v8::Number::New(isolate, 0));
  return std::move(port->endpoint);
}

}  // namespace

v8::MaybeLocal<v8::Object> MakeWorkerCloneable(WorkerGlobalScope* scope) {
  WorkerThreadState* state = scope->thread();
  v8::Isolate* isolate = scope->isolate();
  if (!state) return v8::MaybeLocal<v8::Object>();
  v8::EscapableHandleScope handles(isolate);
  if (state->cloneable_template.IsEmpty()) {
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate);
    tmpl->SetInternalFieldCount(2);
    state->cloneable_template.Reset(isolate, tmpl);
  }
  v8::Local<v8::Object> object;
  if (!state->cloneable_template.Get(isolate)->NewInstance(scope->context()).ToLocal(&object))
    return v8::MaybeLocal<v8::Object>();
  object->SetAlignedPointerInInternalField(0, nullptr);
  object->SetAlignedPointerInInternalField(1, nullptr);
  return handles.Escape(object);
}

namespace {

constexpr TransferPorts kWorkerTransferPorts = {&IsWorkerPort, &IsLiveWorkerPort};

// The transfer list of a post: checked whole (what cannot go throws, and nothing is sent), then
// the value written with the listed ports, the listed buffers detached and the ports' ends taken.
// A port message's value goes into `message` (its ports with it), a message for the owner into
// `record` (its ports' ends into `endpoints`).
bool WriteWorkerTransfer(WorkerGlobalScope* scope, v8::Local<v8::Value> value, v8::Local<v8::Value> list,
                         std::string_view what, v8::Local<v8::Value> source_port, std::string* record,
                         TransferableValueMessage* message, std::vector<MessagePortEndpoint>* endpoints) {
  v8::Isolate* isolate = scope->isolate();
  v8::Local<v8::Context> context = scope->context();
  WorkerThreadState* state = scope->thread();
  if (list->IsArray() && list.As<v8::Array>()->Length() > kMaxMessagePorts) {
    isolate->ThrowException(v8::Exception::RangeError(PageText(isolate, TooManyPortsText(list.As<v8::Array>()->Length()))));
    return false;
  }
  PageTransfer transfer;
  if (!ReadPageTransfer(context, list, what, source_port, "", &transfer, &kWorkerTransferPorts)) return false;
  std::vector<v8::Local<v8::Object>> ports;
  for (const v8::Global<v8::Object>& port : transfer.ports) ports.push_back(port.Get(isolate));
  if (message ? !SerializeWorkerPortValue(scope, value, ports, &message->message)
              : !SerializeWorkerValue(scope, value, record, &ports))
    return false;
  DetachPageTransfer(isolate, transfer);
  for (v8::Local<v8::Object> port : ports) {
    MessagePortEndpoint endpoint = DetachWorkerPort(state, port);
    if (!endpoint.is_valid()) continue;
    if (message)
      AddPortEndpoint(message, std::move(endpoint));
    else
      endpoints->push_back(std::move(endpoint));
  }
  return true;
}

// post(value, transfer): a message for the owner; throws what the list's check or the value's
// serialisation threw.
void PostNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state) return;
  std::string record;
  std::vector<MessagePortEndpoint> endpoints;
  v8::Local<v8::Value> none = v8::Undefined(info.GetIsolate());
  if (!WriteWorkerTransfer(scope, info.Length() > 0 ? info[0] : none, info.Length() > 1 ? info[1] : none,
                           "'postMessage' on 'DedicatedWorkerGlobalScope'", v8::Local<v8::Value>(), &record, nullptr,
                           &endpoints))
    return;
  // What the worker posts before it ends (after close() too, in the same task) reaches the owner.
  if (state->start.owner) state->start.owner->Send("message", std::move(record), std::move(endpoints));
}

// cloneableObject() -> an object clones carry as the scope's own (an ImageData's).
void CloneableObjectNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  v8::Local<v8::Object> object;
  if (scope && MakeWorkerCloneable(scope).ToLocal(&object)) info.GetReturnValue().Set(object);
}

// makeChannel() -> [port1, port2]: two entangled ports of the scope.
void MakeChannelNative(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state) return;
  auto [first, second] = MessagePortEndpoint::CreatePair();
  if (!first.is_valid()) {
    isolate->ThrowException(v8::Exception::Error(PageText(isolate, "cannot make a message channel")));
    return;
  }
  v8::Local<v8::Value> ports[] = {MakeWorkerPort(state, scope, std::move(first)), MakeWorkerPort(state, scope, std::move(second))};
  info.GetReturnValue().Set(v8::Array::New(isolate, ports, 2));
}

// portPost(port, value, transfer): the value (with the listed ports) to the port's other end.
void PortPostNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state || info.Length() < 1 || WorkerPortIdOf(info[0]) < 0) return;
  v8::Local<v8::Value> port = info[0];
  TransferableValueMessage message;
  InitTransferableValueMessage(&message);
  v8::Local<v8::Value> none = v8::Undefined(info.GetIsolate());
  if (!WriteWorkerTransfer(scope, info.Length() > 1 ? info[1] : none, info.Length() > 2 ? info[2] : none,
                           "'postMessage' on 'MessagePort'", port, nullptr, &message, nullptr))
    return;
  // A closed port posts nothing (the ports listed are gone all the same).
  if (WorkerPort* own = FindWorkerPort(state, port); own && own->endpoint.is_valid())
    WritePortMessage(own->endpoint.handle(), &message);
}

// portStart(port): its messages are delivered from now on.
void PortStartNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerPort* port = info.Length() > 0 ? FindWorkerPort(scope ? scope->thread() : nullptr, info[0]) : nullptr;
  if (!port || port->started || !port->watcher) return;
  port->started = true;
  port->watcher->Arm();
}

// portClose(port): the port is done with; its other end hears that it is gone.
void PortCloseNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (state && info.Length() > 0) std::ignore = DetachWorkerPort(state, info[0]);
}

// clone(value): structuredClone within the worker.
void CloneNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  if (!scope) return;
  std::string record;
  v8::Local<v8::Value> copy;
  if (SerializeWorkerValue(scope, info.Length() > 0 ? info[0] : v8::Undefined(info.GetIsolate()).As<v8::Value>(), &record) &&
      DeserializeWorkerValue(scope, record).ToLocal(&copy))
    info.GetReturnValue().Set(copy);
}

void OnNestedSent(WorkerThreadState* parent, uint64_t id, std::string kind, std::string record,
                  std::vector<MessagePortEndpoint> ports);

// The owner of a worker another worker started: what it sends goes to its Worker object on the
// parent's thread; its sync reads are the document's (through the parent's own owner).
class NestedWorkerOwner : public WorkerOwner {
 public:
  NestedWorkerOwner(WorkerThreadState* parent, uint64_t id) : parent_(parent), id_(id) {}
  void Send(std::string kind, std::string record, std::vector<MessagePortEndpoint> ports) override {
    parent_->runner->PostTask(base::SourceLocation::Current(), base::BindOnce(&OnNestedSent, parent_, id_, std::move(kind),
                                                                              std::move(record), std::move(ports)));
  }
  int32_t FetchSync(const std::string& url, std::string* body) override {
    return parent_->start.owner ? parent_->start.owner->FetchSync(url, body) : net::kErrFailed;
  }
  bool ResolveBlobUrl(const std::string& url, std::string* bytes, std::string* type) override {
    return parent_->start.owner && parent_->start.owner->ResolveBlobUrl(url, bytes, type);
  }
  // A wait on the document ends when the document's worker is terminated (its owner cancels them all).
  void Cancel() override {}

 private:
  // The parent outlives it: its teardown ends its workers first.
  WorkerThreadState* const parent_;
  const uint64_t id_;
};

int32_t ReadForWorker(WorkerThreadState* state, const std::string& url, std::string* body);

// startWorker(url, relay, environment) -> the new worker's id; 0 when its script could not be had.
void StartNestedWorkerNative(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state || info.Length() < 3 || !info[1]->IsFunction()) return;
  const std::string url = ToUtf8(isolate, info[0]);
  std::string source;
  if (const int32_t error = ReadForWorker(state, url, &source); error != 0) {
    scope->AddConsoleMessage(ConsoleLevel::kError,
                             "Failed to load worker script \"" + url + "\" (error " + std::to_string(error) + ")");
    return info.GetReturnValue().Set(0);
  }
  WorkerStart start;
  if (!SerializeWorkerValue(scope, info[2], &start.environment)) return;
  v8::Local<v8::Value> type;
  start.module = info[2]->IsObject() &&
                 info[2].As<v8::Object>()->Get(scope->context(), PageText(isolate, "type")).ToLocal(&type) &&
                 ToUtf8(isolate, type) == "module";
  start.origin = state->start.origin;
  start.secure_context = state->start.secure_context;
  const uint64_t id = state->next_nested_id++;
  start.owner = std::make_unique<NestedWorkerOwner>(state, id);
  WorkerThreadState::Nested& entry = state->nested[id];
  entry.relay.Reset(isolate, info[1].As<v8::Function>());
  entry.worker = std::make_unique<DedicatedWorker>(url, std::move(source), state->console, std::move(start));
  info.GetReturnValue().Set(static_cast<double>(id));
}

// workerPost(id, kind, value, transfer): to a worker this one started.
void NestedWorkerPostNative(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state || info.Length() < 3) return;
  const uint64_t id = static_cast<uint64_t>(info[0]->NumberValue(scope->context()).FromMaybe(0));
  std::string record;
  std::vector<MessagePortEndpoint> endpoints;
  if (!WriteWorkerTransfer(scope, info[2], info.Length() > 3 ? info[3] : v8::Undefined(isolate).As<v8::Value>(),
                           "'postMessage' on 'Worker'", v8::Local<v8::Value>(), &record, nullptr, &endpoints))
    return;
  if (auto it = state->nested.find(id); it != state->nested.end())
    it->second.worker->Deliver(ToUtf8(isolate, info[1]), std::move(record), std::move(endpoints));
}

// The loads a worker this one started had under way go with it: each is cancelled at the owner.
void ForgetNestedLoads(WorkerThreadState* state, WorkerGlobalScope* scope, uint64_t nested_id) {
  for (auto it = state->relayed_loads.begin(); it != state->relayed_loads.end();) {
    if (it->second.first != nested_id) {
      ++it;
      continue;
    }
    std::string record;
    v8::Local<v8::Value> fields[] = {v8::Integer::New(scope->isolate(), it->first)};
    if (state->start.owner && SerializeWorkerValue(scope, v8::Array::New(scope->isolate(), fields, 1), &record))
      state->start.owner->Send("cancel", std::move(record));
    it = state->relayed_loads.erase(it);
  }
}

void TerminateNestedWorkerNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state || info.Length() < 1) return;
  const uint64_t id = static_cast<uint64_t>(info[0]->NumberValue(scope->context()).FromMaybe(0));
  state->nested.erase(id);
  ForgetNestedLoads(state, scope, id);
}

// workerConsole(message): a nested worker's error nothing handled, on this worker's console.
void NestedWorkerConsoleNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  if (scope && info.Length() > 0) scope->AddConsoleMessage(ConsoleLevel::kError, ToUtf8(info.GetIsolate(), info[0]));
}

void RunTimer(WorkerThreadState* state, int32_t id);
void DeliverToScope(WorkerThreadState* state, std::string kind, std::string record,
                    std::vector<MessagePortEndpoint> endpoints);
bool PassRelayedLoad(WorkerThreadState* state, WorkerGlobalScope* scope, v8::Local<v8::Context> context,
                     v8::Local<v8::Value> value);

// setTimer(id, milliseconds): the scope's `timer` hook runs with the id once that has passed.
void SetTimerNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  if (!state || !state->runner || info.Length() < 2) return;
  const int32_t id = info[0]->Int32Value(context).FromMaybe(0);
  const double delay = std::clamp(info[1]->NumberValue(context).FromMaybe(0), 0.0, 2147483647.0);
  state->runner->PostDelayedTask(base::SourceLocation::Current(), base::BindOnce(&RunTimer, state, id),
                                 base::TimeDelta::FromMilliseconds(static_cast<int64_t>(delay)));
}

void CloseNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  if (WorkerThreadState* state = scope ? scope->thread() : nullptr) state->closing = true;
}

// The bytes and type a blob URL names for the worker: one of its own, else one of its document's.
bool ResolveWorkerBlobUrl(WorkerThreadState* state, const std::string& url, std::string* bytes, std::string* type) {
  std::string key(url);
  if (const size_t hash = key.find('#'); hash != std::string::npos) key.resize(hash);
  for (size_t i = 0; i < key.size() && i < 5; ++i) key[i] = static_cast<char>(absl::ascii_tolower(static_cast<unsigned char>(key[i])));
  if (auto it = state->blob_urls.find(key); it != state->blob_urls.end()) {
    *bytes = it->second->bytes;
    *type = it->second->type;
    return true;
  }
  return state->start.owner && state->start.owner->ResolveBlobUrl(key, bytes, type);
}

// blobUrlData(url) -> [bytes, type], or null when the URL names nothing the worker may read.
void BlobUrlDataNative(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  std::string bytes, type;
  if (!state || info.Length() < 1 || !ResolveWorkerBlobUrl(state, ToUtf8(isolate, info[0]), &bytes, &type))
    return info.GetReturnValue().SetNull();
  v8::Local<v8::Value> items[] = {Buffer(isolate, bytes), PageText(isolate, type)};
  info.GetReturnValue().Set(v8::Array::New(isolate, items, 2));
}

// createObjectURL(blob): a URL of the worker's, of its document's origin, until revoked or the
// worker ends.
void CreateObjectUrlNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  std::shared_ptr<const BlobData> data = info.Length() > 0 ? WorkerGlobalScope::BlobOf(info[0]) : nullptr;
  if (!state || !data) return;
  std::string origin = state->start.origin;
  if (origin.empty()) {
    std::optional<PageUrl> url = PageUrl::Parse(state->url);
    origin = url ? url->Origin() : std::string();
  }
  const std::string url = "blob:" + (origin.empty() ? std::string("null") : origin) + "/" + base::RandomUuid();
  state->blob_urls[url] = std::move(data);
  info.GetReturnValue().Set(PageText(info.GetIsolate(), url));
}

void RevokeObjectUrlNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state || info.Length() < 1) return;
  std::string key = ToUtf8(info.GetIsolate(), info[0]);
  if (const size_t hash = key.find('#'); hash != std::string::npos) key.resize(hash);
  state->blob_urls.erase(key);
}

void IsBlobNative(const Info& info) {
  info.GetReturnValue().Set(info.Length() > 0 && WorkerGlobalScope::BlobOf(info[0]) != nullptr);
}
// The blob the first argument is; throws "Illegal invocation" and gives null for anything else.
std::shared_ptr<const BlobData> BlobArgument(const Info& info) {
  std::shared_ptr<const BlobData> data = info.Length() > 0 ? WorkerGlobalScope::BlobOf(info[0]) : nullptr;
  if (!data)
    info.GetIsolate()->ThrowException(v8::Exception::TypeError(PageText(info.GetIsolate(), "Illegal invocation")));
  return data;
}
void BlobBytesNative(const Info& info) {
  if (std::shared_ptr<const BlobData> data = BlobArgument(info))
    info.GetReturnValue().Set(Buffer(info.GetIsolate(), data->bytes));
}
void BlobTypeNative(const Info& info) {
  if (std::shared_ptr<const BlobData> data = BlobArgument(info)) info.GetReturnValue().Set(PageText(info.GetIsolate(), data->type));
}
// makeBlob(bytes, type): a blob of the bytes (an ArrayBuffer or a view).
void MakeBlobNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  auto data = std::make_shared<BlobData>();
  if (!scope || info.Length() < 1 || !BytesOf(info[0], &data->bytes)) return;
  data->type = NormalizeBlobType(info.Length() > 1 ? ToUtf8(info.GetIsolate(), info[1]) : std::string());
  info.GetReturnValue().Set(scope->MakeBlob(std::move(data)));
}

// startFetch(method, url, headers, body, mode, credentials, redirect, referrerPolicy) -> id: the
// document runs the load; its answers come back as the `load` records of receive().
void StartFetchNative(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state) return;
  const int32_t id = state->next_load_id++;
  std::vector<v8::Local<v8::Value>> fields = {v8::Integer::New(isolate, id)};
  for (int i = 0; i < info.Length() && i < 8; ++i) fields.push_back(info[i]);
  std::string record;
  if (!SerializeWorkerValue(scope, v8::Array::New(isolate, fields.data(), fields.size()), &record)) return;
  if (state->start.owner) {
    state->start.owner->Send("fetch", std::move(record));
  } else {
    // A worker of no document loads nothing: the load fails in a task.
    std::string failed;
    v8::Local<v8::Value> end[] = {PageText(isolate, "end"), v8::Integer::New(isolate, id), v8::Integer::New(isolate, -2)};
    if (SerializeWorkerValue(scope, v8::Array::New(isolate, end, 3), &failed))
      state->runner->PostTask(base::SourceLocation::Current(),
                              base::BindOnce(&DeliverToScope, state, std::string("load"), std::move(failed),
                                             std::vector<MessagePortEndpoint>()));
  }
  info.GetReturnValue().Set(id);
}
void CancelFetchNative(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state || !state->start.owner || info.Length() < 1) return;
  std::string record;
  v8::Local<v8::Value> fields[] = {info[0]};
  if (SerializeWorkerValue(scope, v8::Array::New(isolate, fields, 1), &record))
    state->start.owner->Send("cancel", std::move(record));
}

// The body of `url` as the worker may read it: a blob URL's bytes, or what the document's loader read.
int32_t ReadForWorker(WorkerThreadState* state, const std::string& url, std::string* body) {
  if (IsBlobUrl(url)) {
    std::string type;
    return ResolveWorkerBlobUrl(state, url, body, &type) ? 0 : net::kErrFileNotFound;
  }
  if (!state->start.owner) return net::kErrFailed;
  return state->start.owner->FetchSync(url, body);
}

// fetchSync(url) -> [error, bytes]: a synchronous request's body.
void FetchSyncNative(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state || info.Length() < 1) return;
  std::string body;
  const int32_t error = ReadForWorker(state, ToUtf8(isolate, info[0]), &body);
  v8::Local<v8::Value> items[] = {v8::Integer::New(isolate, error), Buffer(isolate, body)};
  info.GetReturnValue().Set(v8::Array::New(isolate, items, 2));
}

// importScript(url): reads the script and runs it in the scope; false when it could not be read
// (what the script throws goes on to the caller).
void ImportScriptNative(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state || info.Length() < 1) return;
  const std::string url = ToUtf8(isolate, info[0]);
  std::string source;
  if (ReadForWorker(state, url, &source) != 0 || source.size() > static_cast<size_t>(v8::String::kMaxLength))
    return info.GetReturnValue().Set(false);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::ScriptOrigin origin(isolate, PageText(isolate, url));
  v8::Local<v8::String> text;
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> result;
  if (!v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal, static_cast<int>(source.size()))
           .ToLocal(&text) ||
      !v8::Script::Compile(context, text, &origin).ToLocal(&script) || !script->Run(context).ToLocal(&result))
    return;
  info.GetReturnValue().Set(true);
}

void UrlNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  if (scope) info.GetReturnValue().Set(PageText(info.GetIsolate(), scope->url()));
}
void EnvironmentNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  v8::Local<v8::Value> environment;
  if (state && !state->start.environment.empty() &&
      DeserializeWorkerValue(scope, state->start.environment).ToLocal(&environment))
    info.GetReturnValue().Set(environment);
}
void DedicatedNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  info.GetReturnValue().Set(scope && scope->service_worker_scope().empty());
}
void BodyReadNative(const Info&) {}

// broadcastChannelId() -> an id of the scope's, for a new channel.
void BroadcastChannelIdNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  if (WorkerThreadState* state = scope ? scope->thread() : nullptr) info.GetReturnValue().Set(state->next_broadcast_channel_id++);
}
// postBroadcast(name, channel id, value): goes up through the owners to the document, whose
// browser hands it on as its own document's; throws what the value's serialisation threw (the
// script makes it a DataCloneError).
void PostBroadcastNative(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state || info.Length() < 3 || !info[0]->IsString() || !info[1]->IsInt32()) return;
  std::string message;
  if (!SerializeWorkerValue(scope, info[2], &message)) return;
  if (message.size() > kMaxWindowMessageSize) {
    isolate->ThrowException(v8::Exception::RangeError(PageText(isolate, "The message is too large.")));
    return;
  }
  const std::string name = ToUtf8(isolate, info[0]);
  // A name no channel may have past the bound reaches nobody anyway.
  if (name.size() > kMaxWindowNameLength || !state->start.owner) return;
  const auto channel = static_cast<uint64_t>(info[1].As<v8::Int32>()->Value());
  state->start.owner->Send("broadcast", WriteWorkerBroadcast(name, message, {channel}));
}
// readBroadcast(bytes) -> the message's value (throws for bytes that are none).
void ReadBroadcastNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  if (!scope || info.Length() < 1 || !info[0]->IsArrayBuffer()) return;
  v8::Local<v8::ArrayBuffer> buffer = info[0].As<v8::ArrayBuffer>();
  const std::string bytes(static_cast<const char*>(buffer->Data()), buffer->ByteLength());
  v8::Local<v8::Value> value;
  if (DeserializeWorkerValue(scope, bytes).ToLocal(&value)) info.GetReturnValue().Set(value);
}

// The event sources' stream readers, as the page's (page_event_source.cc): the connection's bytes
// come through the worker's loads, which the document runs.
EventStreamReader* EventStreamOf(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state || info.Length() < 1 || !info[0]->IsInt32()) return nullptr;
  auto found = state->event_streams.find(info[0].As<v8::Int32>()->Value());
  return found == state->event_streams.end() ? nullptr : &found->second;
}
void EventStreamOpenNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state) return;
  const int32_t id = state->next_event_stream_id++;
  state->event_streams.try_emplace(id);
  info.GetReturnValue().Set(id);
}
// eventStreamRead(id, bytes) -> [last event id, item...] as the page's; null once too much is unfinished.
void EventStreamReadNative(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  EventStreamReader* reader = EventStreamOf(info);
  std::string bytes;
  if (!reader || info.Length() < 2 || !BytesOf(info[1], &bytes)) return;
  std::vector<EventStreamItem> items;
  if (!reader->Read(bytes, &items)) return info.GetReturnValue().SetNull();
  v8::Local<v8::Array> out;
  if (EventStreamItemsToScript(isolate, *reader, items).ToLocal(&out)) info.GetReturnValue().Set(out);
}
void EventStreamRestartNative(const Info& info) {
  EventStreamReader* reader = EventStreamOf(info);
  if (!reader) return;
  reader->Restart();
  info.GetReturnValue().Set(PageText(info.GetIsolate(), reader->last_event_id()));
}
void EventStreamCloseNative(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (state && info.Length() > 0 && info[0]->IsInt32()) state->event_streams.erase(info[0].As<v8::Int32>()->Value());
}

constexpr PageNative kWorkerNatives[] = {
    {"post", PostNative},
    {"clone", CloneNative},
    {"setTimer", SetTimerNative},
    {"close", CloseNative},
    {"blobUrlData", BlobUrlDataNative},
    {"createObjectURL", CreateObjectUrlNative},
    {"revokeObjectURL", RevokeObjectUrlNative},
    {"isBlob", IsBlobNative},
    {"blobBytes", BlobBytesNative},
    {"blobType", BlobTypeNative},
    {"makeBlob", MakeBlobNative},
    {"startFetch", StartFetchNative},
    {"cancelFetch", CancelFetchNative},
    {"bodyRead", BodyReadNative},
    {"fetchSync", FetchSyncNative},
    {"importScript", ImportScriptNative},
    {"url", UrlNative},
    {"environment", EnvironmentNative},
    {"dedicated", DedicatedNative},
    {"makeChannel", MakeChannelNative},
    {"portPost", PortPostNative},
    {"portStart", PortStartNative},
    {"portClose", PortCloseNative},
    {"startWorker", StartNestedWorkerNative},
    {"workerPost", NestedWorkerPostNative},
    {"terminateWorker", TerminateNestedWorkerNative},
    {"workerConsole", NestedWorkerConsoleNative},
    {"cloneableObject", CloneableObjectNative},
    {"broadcastChannelId", BroadcastChannelIdNative},
    {"postBroadcast", PostBroadcastNative},
    {"readBroadcast", ReadBroadcastNative},
    {"eventStreamOpen", EventStreamOpenNative},
    {"eventStreamRead", EventStreamReadNative},
    {"eventStreamRestart", EventStreamRestartNative},
    {"eventStreamClose", EventStreamCloseNative},
};

// The scope's event script, run in its context: what it answers (its `fire`), or nothing when
// it could not run.
v8::MaybeLocal<v8::Object> InstallWorkerEvents(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::String> source;
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> function, events;
  v8::Local<v8::Function> report;
  v8::Local<v8::Object> natives = v8::Object::New(isolate);
  if (!v8::String::NewFromUtf8(isolate, kWorkerScopeScript).ToLocal(&source) ||
      !v8::Script::Compile(context, source).ToLocal(&script) || !script->Run(context).ToLocal(&function) ||
      !function->IsFunction() || !v8::Function::New(context, ReportListenerException).ToLocal(&report) ||
      natives->Set(context, v8::String::NewFromUtf8Literal(isolate, "report"), report).IsNothing())
    return v8::MaybeLocal<v8::Object>();
  // crypto and crypto.subtle over the page's natives, which need no frame; the scope's own
  // secure-context check.
  AddPageScopeNatives(context, natives);
  AddPageCryptoNatives(context, natives);
  AddCanvasDrawingNatives(context, natives);
  AddPageGpuNatives(context, natives);
  if (!AddPageNatives(context, natives, kWorkerNatives)) return v8::MaybeLocal<v8::Object>();
  v8::Local<v8::Function> random, secure;
  if (!v8::Function::New(context, PageRandomNative).ToLocal(&random) ||
      natives->Set(context, v8::String::NewFromUtf8Literal(isolate, "random"), random).IsNothing() ||
      !v8::Function::New(context, WorkerSecureContext).ToLocal(&secure) ||
      natives->Set(context, v8::String::NewFromUtf8Literal(isolate, "secureContext"), secure).IsNothing())
    return v8::MaybeLocal<v8::Object>();
  v8::Local<v8::Value> argv[] = {natives, context->Global()};
  if (!function.As<v8::Function>()->Call(context, v8::Undefined(isolate), 2, argv).ToLocal(&events) ||
      !events->IsObject()) {
    if (try_catch.HasCaught() && !try_catch.Message().IsEmpty())
      LOG(ERROR) << "a worker's scope script threw " << ToUtf8(isolate, try_catch.Exception()) << " at line "
                 << try_catch.Message()->GetLineNumber(context).FromMaybe(0);
    return v8::MaybeLocal<v8::Object>();
  }
  return handles.Escape(events.As<v8::Object>());
}


// ---- Module scripts ----
// A module worker's script and what it imports (statically, or with import()) are read as
// importScripts() reads (the document's loader, the blob URLs the worker may read), each URL once.

std::string ModuleUrlOf(WorkerThreadState* state, v8::Local<v8::Module> module) {
  for (const auto& [url, held] : state->modules) {
    if (held == module) return url;
  }
  return state->url;
}

// The URL a specifier names from `base`: a URL of its own, or one relative to the base that
// starts with "/", "./" or "../" (a bare name names nothing here).
std::optional<std::string> ResolveModuleSpecifier(const std::string& base, const std::string& specifier) {
  const bool relative = specifier.starts_with("/") || specifier.starts_with("./") || specifier.starts_with("../");
  if (relative) {
    std::optional<PageUrl> from = PageUrl::Parse(base);
    std::optional<PageUrl> url = from ? from->Resolve(specifier) : std::nullopt;
    if (url) return url->spec();
    return std::nullopt;
  }
  std::optional<PageUrl> url = PageUrl::Parse(specifier);
  if (url) return url->spec();
  return std::nullopt;
}

// Compiles `source` as the module of `url` (a SyntaxError thrown when it is none).
v8::MaybeLocal<v8::Module> CompileWorkerModule(WorkerThreadState* state, v8::Isolate* isolate, const std::string& url,
                                               const std::string& source) {
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::String> text;
  if (source.size() > static_cast<size_t>(v8::String::kMaxLength) ||
      !v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal, static_cast<int>(source.size()))
           .ToLocal(&text)) {
    isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "The module at '" + url + "' is too large.")));
    return v8::MaybeLocal<v8::Module>();
  }
  v8::ScriptOrigin origin(isolate, PageText(isolate, url), 0, 0, false, -1, v8::Local<v8::Value>(), false, false, true);
  v8::ScriptCompiler::Source compiled(text, origin);
  v8::Local<v8::Module> module;
  if (!v8::ScriptCompiler::CompileModule(isolate, &compiled).ToLocal(&module)) return v8::MaybeLocal<v8::Module>();
  state->modules[url].Reset(isolate, module);
  return handles.Escape(module);
}

v8::MaybeLocal<v8::Module> FetchWorkerModule(WorkerThreadState* state, v8::Isolate* isolate, const std::string& url) {
  if (auto it = state->modules.find(url); it != state->modules.end()) return it->second.Get(isolate);
  std::string source;
  if (ReadForWorker(state, url, &source) != 0) {
    isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "Failed to fetch the module '" + url + "'.")));
    return v8::MaybeLocal<v8::Module>();
  }
  return CompileWorkerModule(state, isolate, url, source);
}

v8::MaybeLocal<v8::Module> ResolveWorkerModule(v8::Local<v8::Context> context, v8::Local<v8::String> specifier,
                                               v8::Local<v8::FixedArray>, v8::Local<v8::Module> referrer) {
  v8::Isolate* isolate = context->GetIsolate();
  WorkerGlobalScope* scope = WorkerGlobalScope::FromContext(context);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  if (!state) return v8::MaybeLocal<v8::Module>();
  const std::string name = ToUtf8(isolate, specifier);
  std::optional<std::string> url = ResolveModuleSpecifier(ModuleUrlOf(state, referrer), name);
  if (!url) {
    isolate->ThrowException(v8::Exception::TypeError(
        PageText(isolate, "Failed to resolve module specifier \"" + name +
                          "\". Relative references must start with either \"/\", \"./\", or \"../\".")));
    return v8::MaybeLocal<v8::Module>();
  }
  // What stopped the read or the compile is thrown again from here, as the linker takes it.
  v8::Local<v8::Value> failure;
  {
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Module> module;
    if (FetchWorkerModule(state, isolate, *url).ToLocal(&module)) return module;
    if (!try_catch.HasCaught() || !try_catch.CanContinue()) return v8::MaybeLocal<v8::Module>();
    failure = try_catch.Exception();
  }
  isolate->ThrowException(failure);
  return v8::MaybeLocal<v8::Module>();
}

// import.meta.url: the module's URL.
void InitializeImportMeta(v8::Local<v8::Context> context, v8::Local<v8::Module> module, v8::Local<v8::Object> meta) {
  WorkerGlobalScope* scope = WorkerGlobalScope::FromContext(context);
  if (!scope || !scope->thread()) return;
  v8::Isolate* isolate = context->GetIsolate();
  std::ignore = meta->CreateDataProperty(context, PageText(isolate, "url"), PageText(isolate, ModuleUrlOf(scope->thread(), module)));
}

// Reads, links and runs the module: what it evaluates to (a promise); empty, an exception thrown,
// when it could not be read or linked.
v8::MaybeLocal<v8::Value> RunWorkerModule(v8::Local<v8::Context> context, v8::Local<v8::Module> module) {
  if (!module->InstantiateModule(context, ResolveWorkerModule).FromMaybe(false)) return v8::MaybeLocal<v8::Value>();
  return module->Evaluate(context);
}

// What settles import()'s promise: [resolver, namespace].
void ImportSettled(const Info& info, bool fulfilled) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> data = info.Data().As<v8::Array>();
  v8::Local<v8::Value> resolver, name_space;
  if (!data->Get(context, 0).ToLocal(&resolver) || !data->Get(context, 1).ToLocal(&name_space)) return;
  if (fulfilled)
    std::ignore = resolver.As<v8::Promise::Resolver>()->Resolve(context, name_space);
  else
    std::ignore = resolver.As<v8::Promise::Resolver>()->Reject(context, info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<v8::Value>());
}

// import(specifier) in a worker's script: resolved against the importing script's URL; the promise
// has the module's namespace once it ran, or what stopped it.
v8::MaybeLocal<v8::Promise> ImportWorkerModule(v8::Local<v8::Context> context, v8::Local<v8::Data>,
                                               v8::Local<v8::Value> resource_name, v8::Local<v8::String> specifier,
                                               v8::Local<v8::FixedArray>) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return v8::MaybeLocal<v8::Promise>();
  WorkerGlobalScope* scope = WorkerGlobalScope::FromContext(context);
  WorkerThreadState* state = scope ? scope->thread() : nullptr;
  v8::TryCatch try_catch(isolate);
  const std::string name = ToUtf8(isolate, specifier);
  std::string base = resource_name->IsString() ? ToUtf8(isolate, resource_name) : std::string();
  if (state && base.empty()) base = state->url;
  std::optional<std::string> url = state ? ResolveModuleSpecifier(base, name) : std::nullopt;
  v8::Local<v8::Module> module;
  v8::Local<v8::Value> evaluated;
  if (!url) {
    isolate->ThrowException(v8::Exception::TypeError(
        PageText(isolate, "Failed to resolve module specifier \"" + name +
                          "\". Relative references must start with either \"/\", \"./\", or \"../\".")));
  } else if (FetchWorkerModule(state, isolate, *url).ToLocal(&module) &&
             RunWorkerModule(context, module).ToLocal(&evaluated)) {
    v8::Local<v8::Value> items[] = {resolver, module->GetModuleNamespace()};
    v8::Local<v8::Array> data = v8::Array::New(isolate, items, 2);
    v8::Local<v8::Function> fulfilled, rejected;
    if (evaluated->IsPromise() &&
        v8::Function::New(context, [](const Info& info) { ImportSettled(info, true); }, data).ToLocal(&fulfilled) &&
        v8::Function::New(context, [](const Info& info) { ImportSettled(info, false); }, data).ToLocal(&rejected))
      std::ignore = evaluated.As<v8::Promise>()->Then(context, fulfilled, rejected);
    else
      std::ignore = resolver->Resolve(context, module->GetModuleNamespace());
  }
  if (try_catch.HasCaught()) {
    if (!try_catch.CanContinue()) return v8::MaybeLocal<v8::Promise>();
    std::ignore = resolver->Reject(context, try_catch.Exception());
  }
  return handles.Escape(resolver->GetPromise());
}

// What stops a module worker's script after it started (a rejection of its evaluation): an
// uncaught exception of the worker's.
void ReportModuleFailure(const Info& info) {
  WorkerGlobalScope* scope = ScopeOf(info);
  if (!scope || info.Length() < 1) return;
  ReportUncaught(scope, info[0], v8::Exception::CreateMessage(info.GetIsolate(), info[0]));
}

// One task of the worker's: `run` in its context, what it threw reported, then its microtasks.
// Nothing runs once the worker closed or is being terminated.
template <typename Run>
void RunWorkerTask(WorkerThreadState* state, Run run) {
  if (!state->scope || state->closing || state->terminating.load()) return;
  v8::Isolate* isolate = state->isolate->isolate();
  v8::HandleScope handles(isolate);
  WorkerGlobalScope* scope = state->scope.get();
  v8::Local<v8::Context> context = scope->context();
  v8::Context::Scope context_scope(context);
  {
    v8::TryCatch try_catch(isolate);
    run(scope, context);
    if (try_catch.HasCaught() && !try_catch.HasTerminated())
      ReportUncaught(scope, try_catch.Exception(), try_catch.Message());
  }
  if (state->terminating.load()) return;
  isolate->PerformMicrotaskCheckpoint();
  RunPlatformTasks(isolate);
  // A worker that closed itself tells its document once its task is done: the document lets it go.
  if (state->closing && !state->close_told && state->start.owner) {
    state->close_told = true;
    state->start.owner->Send("close", std::string());
  }
}

void RunTimer(WorkerThreadState* state, int32_t id) {
  RunWorkerTask(state, [id](WorkerGlobalScope* scope, v8::Local<v8::Context>) {
    v8::Local<v8::Value> argv[] = {v8::Integer::New(scope->isolate(), id)};
    std::ignore = scope->CallHook("timer", 1, argv);
  });
}

// The message's ports as ports of the scope, in their order, and as the event's list.
std::vector<v8::Local<v8::Object>> AdoptPorts(WorkerThreadState* state, WorkerGlobalScope* scope,
                                              std::vector<MessagePortEndpoint> endpoints, v8::Local<v8::Array>* list) {
  std::vector<v8::Local<v8::Object>> ports;
  std::vector<v8::Local<v8::Value>> items;
  for (MessagePortEndpoint& endpoint : endpoints) {
    ports.push_back(MakeWorkerPort(state, scope, std::move(endpoint)));
    items.push_back(ports.back());
  }
  *list = v8::Array::New(scope->isolate(), items.data(), items.size());
  return ports;
}

// A broadcast message from the document: this scope's channels of its name hear it (the one
// that posted it, when that is here, left out), and so do the workers this one started, each
// knowing which of its own channels posted it.
void DeliverBroadcastToScope(WorkerThreadState* state, const std::string& record) {
  std::string name, message;
  std::vector<uint64_t> path;
  if (!ReadWorkerBroadcast(record, &name, &message, &path)) return;
  for (auto& [id, nested] : state->nested) {
    std::vector<uint64_t> below;
    if (path.size() > 1 && path[0] == id) below.assign(path.begin() + 1, path.end());
    nested.worker->Deliver("broadcast", WriteWorkerBroadcast(name, message, below));
  }
  RunWorkerTask(state, [&](WorkerGlobalScope* scope, v8::Local<v8::Context>) {
    v8::Isolate* isolate = scope->isolate();
    v8::Local<v8::ArrayBuffer> bytes = v8::ArrayBuffer::New(isolate, message.size());
    if (!message.empty()) memcpy(bytes->Data(), message.data(), message.size());
    const int32_t excluded = path.size() == 1 ? static_cast<int32_t>(path[0]) : 0;
    v8::Local<v8::Value> argv[] = {PageText(isolate, name), v8::Integer::New(isolate, excluded), bytes};
    std::ignore = scope->CallHook("broadcastMessage", 3, argv);
  });
}

void DeliverToScope(WorkerThreadState* state, std::string kind, std::string record,
                    std::vector<MessagePortEndpoint> endpoints) {
  if (kind == "broadcast") return DeliverBroadcastToScope(state, record);
  RunWorkerTask(state, [&](WorkerGlobalScope* scope, v8::Local<v8::Context> context) {
    v8::Isolate* isolate = scope->isolate();
    v8::Local<v8::Array> list;
    std::vector<v8::Local<v8::Object>> ports = AdoptPorts(state, scope, std::move(endpoints), &list);
    v8::Local<v8::Value> value;
    {
      // A message that cannot be read here is a messageerror; a load's record always reads.
      v8::TryCatch try_catch(isolate);
      if (!DeserializeWorkerValue(scope, record, &ports).ToLocal(&value)) {
        if (try_catch.HasTerminated()) return;
        if (kind != "message") return;
        value = v8::Null(isolate);
      }
    }
    if (kind == "load" && PassRelayedLoad(state, scope, context, value)) return;
    v8::Local<v8::Value> argv[] = {PageText(isolate, kind), value, list};
    std::ignore = scope->CallHook("receive", 3, argv);
  });
}

// The port's messages, each a task of the worker's: a `message` event at the port with the
// message's ports.
void OnWorkerPortReadable(WorkerThreadState* state, uint64_t id) {
  for (;;) {
    auto it = state->ports.find(id);
    if (it == state->ports.end() || !it->second->endpoint.is_valid() || !state->scope) return;
    TransferableValueMessage message;
    const PortMessageRead read = ReadPortMessage(it->second->endpoint.handle(), &message);
    if (read == PortMessageRead::kEmpty) break;
    if (read == PortMessageRead::kClosed) {
      // The other end is gone: nothing more comes, and the port hears it once (a close event).
      RunWorkerTask(state, [&](WorkerGlobalScope* scope, v8::Local<v8::Context>) {
        auto port = state->ports.find(id);
        if (port == state->ports.end()) return;
        v8::Local<v8::Value> argv[] = {port->second->wrapper.Get(scope->isolate())};
        std::ignore = scope->CallHook("portClosed", 1, argv);
      });
      return;
    }
    if (read == PortMessageRead::kMalformed) continue;
    RunWorkerTask(state, [&](WorkerGlobalScope* scope, v8::Local<v8::Context>) {
      auto port = state->ports.find(id);
      if (port == state->ports.end()) return;
      v8::Local<v8::Array> list;
      std::vector<v8::Local<v8::Object>> ports = AdoptPorts(state, scope, TakePortEndpoints(&message), &list);
      v8::Local<v8::Value> argv[] = {port->second->wrapper.Get(scope->isolate()),
                                     DeserializeWorkerPortValue(scope, message.message, ports), list};
      std::ignore = scope->CallHook("portMessage", 3, argv);
    });
    if (state->closing || state->terminating.load()) return;
  }
  if (auto it = state->ports.find(id); it != state->ports.end() && it->second->watcher) it->second->watcher->Arm();
}

// A load a worker this one started asks for (`record` [id, method, url, ...]) runs as this
// worker's own, under an id of this worker's, through its owner (so, in the end, as the
// document's, with the page's policy and hooks); a cancel cancels it there. Without an owner the
// load fails as a network error.
void RelayNestedLoad(WorkerThreadState* parent, WorkerGlobalScope* scope, v8::Local<v8::Context> context,
                     uint64_t nested_id, const std::string& kind, v8::Local<v8::Value> value) {
  v8::Isolate* isolate = scope->isolate();
  v8::Local<v8::Value> load_id;
  if (!value->IsArray() || !value.As<v8::Array>()->Get(context, 0).ToLocal(&load_id) || !load_id->IsInt32()) return;
  const int32_t child = load_id.As<v8::Int32>()->Value();
  auto nested = parent->nested.find(nested_id);
  if (nested == parent->nested.end()) return;
  if (kind == "cancel") {
    for (auto it = parent->relayed_loads.begin(); it != parent->relayed_loads.end(); ++it) {
      if (it->second != std::make_pair(nested_id, child)) continue;
      std::string record;
      v8::Local<v8::Value> fields[] = {v8::Integer::New(isolate, it->first)};
      if (parent->start.owner && SerializeWorkerValue(scope, v8::Array::New(isolate, fields, 1), &record))
        parent->start.owner->Send("cancel", std::move(record));
      parent->relayed_loads.erase(it);
      break;
    }
    return;
  }
  const int32_t own = parent->next_load_id++;
  std::string record;
  if (parent->start.owner && value.As<v8::Array>()->Set(context, 0, v8::Integer::New(isolate, own)).FromMaybe(false) &&
      SerializeWorkerValue(scope, value, &record)) {
    parent->relayed_loads[own] = {nested_id, child};
    parent->start.owner->Send("fetch", std::move(record));
    return;
  }
  std::string failed;
  v8::Local<v8::Value> end[] = {PageText(isolate, "end"), v8::Integer::New(isolate, child), v8::Integer::New(isolate, net::kErrFailed)};
  if (SerializeWorkerValue(scope, v8::Array::New(isolate, end, 3), &failed))
    nested->second.worker->Deliver("load", std::move(failed));
}

// A load's answer (`record` [kind, id, ...]) for a load this worker runs for one of its workers
// goes on to that worker under its own id; false for one of the worker's own loads.
bool PassRelayedLoad(WorkerThreadState* state, WorkerGlobalScope* scope, v8::Local<v8::Context> context,
                     v8::Local<v8::Value> value) {
  v8::Local<v8::Value> kind, load_id;
  if (state->relayed_loads.empty() || !value->IsArray() || !value.As<v8::Array>()->Get(context, 1).ToLocal(&load_id) ||
      !load_id->IsInt32() || !value.As<v8::Array>()->Get(context, 0).ToLocal(&kind))
    return false;
  auto relayed = state->relayed_loads.find(load_id.As<v8::Int32>()->Value());
  if (relayed == state->relayed_loads.end()) return false;
  const auto [nested_id, child] = relayed->second;
  if (ToUtf8(scope->isolate(), kind) == "end") state->relayed_loads.erase(relayed);
  auto nested = state->nested.find(nested_id);
  std::string record;
  if (nested != state->nested.end() &&
      value.As<v8::Array>()->Set(context, 1, v8::Integer::New(scope->isolate(), child)).FromMaybe(false) &&
      SerializeWorkerValue(scope, value, &record))
    nested->second.worker->Deliver("load", std::move(record));
  return true;
}

// What a worker this one started sent: its Worker object's events here. It closed itself: it
// ends. Its loads run as this worker's (RelayNestedLoad).
void OnNestedSent(WorkerThreadState* parent, uint64_t id, std::string kind, std::string record,
                  std::vector<MessagePortEndpoint> endpoints) {
  RunWorkerTask(parent, [&](WorkerGlobalScope* scope, v8::Local<v8::Context> context) {
    auto it = parent->nested.find(id);
    if (it == parent->nested.end()) return;
    if (kind == "close") {
      parent->nested.erase(it);
      ForgetNestedLoads(parent, scope, id);
      return;
    }
    // A broadcast of one of its channels goes on up, the path naming the worker it came from.
    if (kind == "broadcast") {
      std::string name, message;
      std::vector<uint64_t> path;
      if (!parent->start.owner || !ReadWorkerBroadcast(record, &name, &message, &path) ||
          path.size() >= kMaxWorkerBroadcastDepth)
        return;
      path.insert(path.begin(), id);
      parent->start.owner->Send("broadcast", WriteWorkerBroadcast(name, message, path));
      return;
    }
    v8::Isolate* isolate = scope->isolate();
    v8::Local<v8::Array> list;
    std::vector<v8::Local<v8::Object>> ports = AdoptPorts(parent, scope, std::move(endpoints), &list);
    v8::Local<v8::Value> value;
    bool unreadable = false;
    {
      v8::TryCatch try_catch(isolate);
      if (!DeserializeWorkerValue(scope, record, &ports).ToLocal(&value)) {
        if (try_catch.HasTerminated() || kind != "message") return;
        unreadable = true;
        value = v8::Null(isolate);
      }
    }
    if (kind == "fetch" || kind == "cancel") return RelayNestedLoad(parent, scope, context, id, kind, value);
    v8::Local<v8::Value> argv[] = {PageText(isolate, kind), value, v8::Boolean::New(isolate, unreadable), list};
    std::ignore = it->second.relay.Get(isolate)->Call(context, v8::Undefined(isolate), 4, argv);
  });
}

}  // namespace

WorkerGlobalScope::WorkerGlobalScope(v8::Isolate* isolate, std::string url, ConsoleSink console,
                                     WorkerThreadState* thread)
    : isolate_(isolate), url_(std::move(url)), console_(std::move(console)), thread_(thread) {
  // The scope's script reads what its thread holds (a service worker's scope among it).
  if (thread_) service_worker_scope_ = thread_->service_worker_scope;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = v8::Context::New(isolate_);
  context->SetEmbedderData(kWorkerScopeSlot, v8::External::New(isolate_, this));
  context_.Reset(isolate_, context);
  v8::Context::Scope scope(context);
  InstallWorkerBindings(context);
  v8::Local<v8::Object> events;
  if (InstallWorkerEvents(context).ToLocal(&events))
    events_.Reset(isolate_, events);
  else
    LOG(ERROR) << "a worker's scope got no events";
}

WorkerGlobalScope::~WorkerGlobalScope() {
  v8::HandleScope handles(isolate_);
  ReleasePageGpuDevices(context_.Get(isolate_));
  context_.Get(isolate_)->SetEmbedderData(kWorkerScopeSlot, v8::Undefined(isolate_));
  context_.Reset();
}

void WorkerGlobalScope::OnPromiseRejected(v8::PromiseRejectMessage message) {
  v8::Local<v8::Promise> promise = message.GetPromise();
  v8::HandleScope handles(promise->GetIsolate());
  v8::Local<v8::Context> context;
  WorkerGlobalScope* scope = nullptr;
  if (promise->GetCreationContext().ToLocal(&context) && !node::GetCurrentEnvironment(context))
    scope = FromContext(context);
  if (!scope) return node::PromiseRejectCallback(message);
  scope->rejections_.OnRejected(message, context);
}

PromiseRejections::Outcome WorkerGlobalScope::RaiseRejectionEvent(v8::Local<v8::Context> context, const char* type,
                                                                  v8::Local<v8::Promise> promise,
                                                                  v8::Local<v8::Value> reason, bool cancelable) {
  if (events_.IsEmpty()) return PromiseRejections::Outcome::kNotPrevented;
  v8::TryCatch try_catch(isolate_);
  v8::Local<v8::Object> events = events_.Get(isolate_);
  v8::Local<v8::Value> fire, answer;
  v8::Local<v8::Value> argv[] = {v8::String::NewFromUtf8(isolate_, type).ToLocalChecked(), promise, reason,
                                 v8::Boolean::New(isolate_, cancelable)};
  const bool prevented = events->Get(context, v8::String::NewFromUtf8Literal(isolate_, "fire")).ToLocal(&fire) &&
                         fire->IsFunction() &&
                         fire.As<v8::Function>()->Call(context, events, 4, argv).ToLocal(&answer) && answer->IsTrue();
  // A worker being terminated runs no more of its script.
  if (try_catch.HasTerminated()) return PromiseRejections::Outcome::kStopped;
  return prevented ? PromiseRejections::Outcome::kPrevented : PromiseRejections::Outcome::kNotPrevented;
}

void WorkerGlobalScope::ReportUnhandledRejection(v8::Local<v8::Context>, v8::Local<v8::Value> reason) {
  AddConsoleMessage(ConsoleLevel::kError, "Uncaught (in promise) " + ToUtf8(isolate_, reason));
}

// What the listeners queued runs now, as after any task of the worker's.
void WorkerGlobalScope::RejectionNoticesRaised() { isolate_->PerformMicrotaskCheckpoint(); }

WorkerGlobalScope* WorkerGlobalScope::FromContext(v8::Local<v8::Context> context) {
  if (context.IsEmpty() || context->GetNumberOfEmbedderDataFields() <= kWorkerScopeSlot) return nullptr;
  v8::Local<v8::Value> scope = context->GetEmbedderData(kWorkerScopeSlot);
  return scope->IsExternal() ? static_cast<WorkerGlobalScope*>(scope.As<v8::External>()->Value()) : nullptr;
}

bool IsWorkerPort(v8::Local<v8::Value> value) { return WorkerPortIdOf(value) >= 0; }
bool IsLiveWorkerPort(v8::Local<v8::Value> value) {
  WorkerPort* port = FindWorkerPort(CurrentThreadState(v8::Isolate::GetCurrent()), value);
  return port && port->endpoint.is_valid();
}

struct WorkerGlobalScope::Blob {
  std::shared_ptr<const BlobData> data;
};

namespace {
alignas(8) const char kWorkerBlobTag = 'b';
v8::Local<v8::Private> BlobKey(v8::Isolate* isolate) {
  return v8::Private::ForApi(isolate, v8::String::NewFromUtf8Literal(isolate, "brontile:worker-blob"));
}
}  // namespace

v8::Local<v8::Object> WorkerGlobalScope::MakeBlob(std::shared_ptr<const BlobData> data) {
  v8::EscapableHandleScope handles(isolate_);
  v8::Local<v8::Context> context = context_.Get(isolate_);
  if (blob_template_.IsEmpty()) {
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate_);
    tmpl->SetInternalFieldCount(2);
    blob_template_.Reset(isolate_, tmpl);
  }
  v8::Local<v8::Object> wrapper = blob_template_.Get(isolate_)->NewInstance(context).ToLocalChecked();
  v8::Local<v8::Value> prototype;
  if (!events_.IsEmpty() && events_.Get(isolate_)->Get(context, PageText(isolate_, "blobPrototype")).ToLocal(&prototype) &&
      prototype->IsObject())
    std::ignore = wrapper->SetPrototype(context, prototype);
  auto blob = std::make_unique<Blob>();
  blob->data = std::move(data);
  // The fields make it a host object to the serialiser; the private key names its blob (any object
  // may be asked for it, and only the scope's blobs have it).
  wrapper->SetAlignedPointerInInternalField(0, const_cast<char*>(&kWorkerBlobTag));
  wrapper->SetAlignedPointerInInternalField(1, blob.get());
  wrapper->SetPrivate(context, BlobKey(isolate_), v8::External::New(isolate_, blob.get())).Check();
  blobs_.push_back(std::move(blob));
  return handles.Escape(wrapper);
}

std::shared_ptr<const BlobData> WorkerGlobalScope::BlobOf(v8::Local<v8::Value> value) {
  if (value.IsEmpty() || !value->IsObject()) return nullptr;
  v8::Local<v8::Object> object = value.As<v8::Object>();
  v8::Isolate* isolate = object->GetIsolate();
  v8::Local<v8::Value> held;
  if (!object->GetPrivate(isolate->GetCurrentContext(), BlobKey(isolate)).ToLocal(&held) || !held->IsExternal())
    return nullptr;
  return static_cast<Blob*>(held.As<v8::External>()->Value())->data;
}

v8::MaybeLocal<v8::Value> WorkerGlobalScope::CallHook(const char* name, int argc, v8::Local<v8::Value> argv[]) {
  if (events_.IsEmpty()) return v8::MaybeLocal<v8::Value>();
  v8::EscapableHandleScope handles(isolate_);
  v8::Local<v8::Context> context = context_.Get(isolate_);
  v8::Local<v8::Object> events = events_.Get(isolate_);
  v8::Local<v8::Value> hook, answer;
  if (!events->Get(context, PageText(isolate_, name)).ToLocal(&hook) || !hook->IsFunction() ||
      !hook.As<v8::Function>()->Call(context, events, argc, argv).ToLocal(&answer))
    return v8::MaybeLocal<v8::Value>();
  return handles.Escape(answer);
}

DedicatedWorker::DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console)
    : DedicatedWorker(std::move(url), std::move(source), std::move(console), std::string(), ContextReadyHook()) {}

DedicatedWorker::DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console,
                                 std::string service_worker_scope, ContextReadyHook on_context_ready)
    : DedicatedWorker(std::move(url), std::move(source), std::move(console), std::move(service_worker_scope),
                      std::move(on_context_ready), WorkerStart()) {}

DedicatedWorker::DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console,
                                 WorkerStart start)
    : DedicatedWorker(std::move(url), std::move(source), std::move(console), std::string(), ContextReadyHook(),
                      std::move(start)) {}

DedicatedWorker::DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console,
                                 std::string service_worker_scope, ContextReadyHook on_context_ready, WorkerStart start)
    : thread_("worker"), state_(std::make_unique<ThreadState>()) {
  state_->start = std::move(start);
  state_->url = std::move(url);
  state_->console = std::move(console);
  state_->service_worker_scope = std::move(service_worker_scope);
  state_->on_context_ready = std::move(on_context_ready);
  CHECK(thread_.Start()) << "cannot start a worker's thread";
  state_->runner = thread_.task_runner();
  thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce(&DedicatedWorker::StartOnThread, state_.get(), std::move(source)));
}

DedicatedWorker::~DedicatedWorker() { Terminate(); }

void DedicatedWorker::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  state_->terminating.store(true);
  if (v8::Isolate* running = state_->running.load()) running->TerminateExecution();
  // A sync read the worker waits on ends, failed.
  if (state_->start.owner) state_->start.owner->Cancel();
  thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce(&DedicatedWorker::TearDownOnThread, state_.get()));
  thread_.Stop();
}

void DedicatedWorker::Deliver(std::string kind, std::string record, std::vector<MessagePortEndpoint> ports) {
  if (terminated_) return;
  thread_.task_runner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(&DeliverToScope, state_.get(), std::move(kind), std::move(record), std::move(ports)));
}

void DedicatedWorker::StartOnThread(ThreadState* state, std::string source) {
  state->isolate = std::make_unique<RendererIsolate>(nullptr);
  v8::Isolate* isolate = state->isolate->isolate();
  v8::HandleScope handles(isolate);
  state->scope = std::make_unique<WorkerGlobalScope>(isolate, state->url, state->console, state);
  v8::Local<v8::Context> context = state->scope->context();
  v8::Context::Scope context_scope(context);
  if (RendererClient* client = GetRendererClient()) client->OnWorkerContextReady(state->scope.get());
  if (state->on_context_ready) state->on_context_ready.Run(state->scope.get());
  // After the hooks: a script runtime made for the context keeps its own handling of rejections.
  isolate->SetPromiseRejectCallback(&WorkerGlobalScope::OnPromiseRejected);
  state->running.store(isolate);
  if (state->terminating.load()) isolate->TerminateExecution();
  // import() and import.meta, unless a script runtime made for the context answers them.
  if (!node::GetCurrentEnvironment(context)) {
    isolate->SetHostImportModuleDynamicallyCallback(&ImportWorkerModule);
    isolate->SetHostInitializeImportMetaObjectCallback(&InitializeImportMeta);
  }
  v8::TryCatch try_catch(isolate);
  bool ran = false;
  if (state->start.module) {
    // A module worker: its script, then what it imports, linked and run; a failure after the
    // start (its evaluation's rejection) is an uncaught exception of the worker's too.
    v8::Local<v8::Module> module;
    v8::Local<v8::Value> evaluated;
    v8::Local<v8::Function> report;
    ran = CompileWorkerModule(state, isolate, state->url, source).ToLocal(&module) &&
          RunWorkerModule(context, module).ToLocal(&evaluated);
    if (ran && evaluated->IsPromise() && v8::Function::New(context, ReportModuleFailure).ToLocal(&report))
      std::ignore = evaluated.As<v8::Promise>()->Catch(context, report);
  } else {
    v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8(isolate, state->url.c_str()).ToLocalChecked());
    v8::Local<v8::String> text;
    v8::Local<v8::Script> script;
    ran = v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal, static_cast<int>(source.size()))
              .ToLocal(&text) &&
          v8::Script::Compile(context, text, &origin).ToLocal(&script) && !script->Run(context).IsEmpty();
  }
  if (!ran && try_catch.HasCaught() && !try_catch.HasTerminated())
    ReportUncaught(state->scope.get(), try_catch.Exception(), try_catch.Message());
  if (state->terminating.load()) return;
  isolate->PerformMicrotaskCheckpoint();
  RunPlatformTasks(isolate);
  if (state->closing && !state->close_told && state->start.owner) {
    state->close_told = true;
    state->start.owner->Send("close", std::string());
  }
}

void DedicatedWorker::TearDownOnThread(ThreadState* state) {
  if (!state->scope) return;
  {
    v8::Isolate* isolate = state->isolate->isolate();
    // A termination asked for while the script ended must not stop the teardown's own calls.
    isolate->CancelTerminateExecution();
    v8::HandleScope handles(isolate);
    v8::Context::Scope context_scope(state->scope->context());
    if (RendererClient* client = GetRendererClient()) client->OnWorkerContextDestroyed(state->scope.get());
  }
  // The workers it started end first; then the ports' ends close: their other ends hear that
  // they are gone.
  state->nested.clear();
  state->ports.clear();
  state->modules.clear();
  state->port_template.Reset();
  state->cloneable_template.Reset();
  state->scope.reset();
  state->running.store(nullptr);
  state->isolate.reset();
}

}  // namespace engine
