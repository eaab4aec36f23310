#include "engine/renderer/worker.h"

#include <node.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/main/engine_client.h"
#include "engine/renderer/console_text.h"
#include "engine/renderer/script_engine.h"

namespace engine {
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

// A worker scope's events: `self` is an event target (listeners and `on...` handlers of its own
// types), with the event classes its events are. Run as a function of (natives, global); answers
// the `fire` the engine raises rejections' events with.
constexpr char kWorkerEventsScript[] = R"worker_js((function (N, global) {
'use strict';
const defineValue = (object, name, value) =>
  Object.defineProperty(object, name, { value, writable: true, configurable: true, enumerable: false });
const origin = Date.now();

let eventState;
class Event {
  #s;
  constructor(type, init) {
    if (arguments.length < 1) throw new TypeError(`Failed to construct '${new.target.name}': 1 argument required, but only 0 present.`);
    init = init == null ? {} : init;
    this.#s = {
      type: String(type), bubbles: !!init.bubbles, cancelable: !!init.cancelable, composed: !!init.composed,
      target: null, currentTarget: null, phase: 0, canceled: false, stop: false, stopNow: false,
      trusted: false, time: Date.now() - origin, dispatching: false,
    };
  }
  static { eventState = (event) => event.#s; }
  get type() { return this.#s.type; }
  get target() { return this.#s.target; }
  get srcElement() { return this.#s.target; }
  get currentTarget() { return this.#s.currentTarget; }
  get eventPhase() { return this.#s.phase; }
  get bubbles() { return this.#s.bubbles; }
  get cancelable() { return this.#s.cancelable; }
  get composed() { return this.#s.composed; }
  get defaultPrevented() { return this.#s.canceled; }
  get isTrusted() { return this.#s.trusted; }
  get timeStamp() { return this.#s.time; }
  get returnValue() { return !this.#s.canceled; }
  set returnValue(value) { if (!value) this.preventDefault(); }
  get cancelBubble() { return this.#s.stop; }
  set cancelBubble(value) { if (value) this.#s.stop = true; }
  stopPropagation() { this.#s.stop = true; }
  stopImmediatePropagation() { this.#s.stop = true; this.#s.stopNow = true; }
  preventDefault() { if (this.#s.cancelable) this.#s.canceled = true; }
  composedPath() { return this.#s.dispatching ? [this.#s.currentTarget] : []; }
}
for (const [name, value] of [['NONE', 0], ['CAPTURING_PHASE', 1], ['AT_TARGET', 2], ['BUBBLING_PHASE', 3]]) {
  Object.defineProperty(Event, name, { value, enumerable: true });
  Object.defineProperty(Event.prototype, name, { value, enumerable: true });
}
class PromiseRejectionEvent extends Event {
  #promise; #reason;
  constructor(type, init) {
    if (arguments.length < 2) throw new TypeError(`Failed to construct 'PromiseRejectionEvent': 2 arguments required, but only ${arguments.length} present.`);
    if (init === null || typeof init !== 'object' || init.promise === undefined) {
      throw new TypeError("Failed to construct 'PromiseRejectionEvent': Failed to read the 'promise' property from 'PromiseRejectionEventInit': Required member is undefined.");
    }
    super(type, init);
    this.#promise = init.promise;
    this.#reason = init.reason;
  }
  get promise() { return this.#promise; }
  get reason() { return this.#reason; }
}

// target -> Map(type -> records in order); a handler's record stays in the place it was first given.
const listenerMap = new WeakMap();
const listenersOf = (target, type, make) => {
  let byType = listenerMap.get(target);
  if (!byType) {
    if (!make) return undefined;
    listenerMap.set(target, byType = new Map());
  }
  let list = byType.get(type);
  if (!list && make) byType.set(type, list = []);
  return list;
};
const dropRecord = (list, record) => {
  record.removed = true;
  list.splice(list.indexOf(record), 1);
};
const flattenOptions = (options) => {
  if (typeof options === 'boolean') return { capture: options };
  if (options == null || typeof options !== 'object') return { capture: false };
  return { capture: !!options.capture, once: !!options.once, signal: options.signal };
};
const sameListener = (callback, capture) => (record) => !record.handler && record.callback === callback && record.capture === capture;

function dispatch(target, event) {
  const s = eventState(event);
  Object.assign(s, { dispatching: true, target, currentTarget: target, phase: 2, stop: false, stopNow: false });
  const list = listenersOf(target, s.type, false);
  for (const record of list ? list.slice() : []) {
    if (s.stopNow) break;
    if (record.removed) continue;
    if (record.once) dropRecord(list, record);
    const callback = record.handler ? record.value : record.callback;
    try {
      if (typeof callback === 'function') callback.call(target, event);
      else if (callback && typeof callback.handleEvent === 'function') callback.handleEvent(event);
    } catch (error) {
      N.report(error);
    }
  }
  Object.assign(s, { dispatching: false, currentTarget: null, phase: 0 });
  return !s.canceled;
}

class EventTarget {
  constructor() {}
  addEventListener(type, callback, options) {
    const target = this == null ? global : this;
    if (arguments.length < 2) throw new TypeError(`Failed to execute 'addEventListener' on 'EventTarget': 2 arguments required, but only ${arguments.length} present.`);
    if (callback == null) return;
    if (typeof callback !== 'function' && typeof callback !== 'object') {
      throw new TypeError("Failed to execute 'addEventListener' on 'EventTarget': The callback provided as parameter 2 is not an object.");
    }
    const { capture, once = false, signal } = flattenOptions(options);
    if (signal && signal.aborted) return;
    const list = listenersOf(target, String(type), true);
    if (list.some(sameListener(callback, capture))) return;
    list.push({ callback, capture, once, removed: false });
    if (signal && typeof signal.addEventListener === 'function') {
      signal.addEventListener('abort', () => target.removeEventListener(type, callback, { capture }));
    }
  }
  removeEventListener(type, callback, options) {
    const target = this == null ? global : this;
    const list = listenersOf(target, String(type), false);
    const record = list && list.find(sameListener(callback, flattenOptions(options).capture));
    if (record) dropRecord(list, record);
  }
  dispatchEvent(event) {
    const target = this == null ? global : this;
    if (!(event instanceof Event)) throw new TypeError("Failed to execute 'dispatchEvent' on 'EventTarget': parameter 1 is not of type 'Event'.");
    const s = eventState(event);
    if (s.dispatching) {
      const error = new Error("Failed to execute 'dispatchEvent' on 'EventTarget': The event is already being dispatched.");
      error.name = 'InvalidStateError';
      throw error;
    }
    s.trusted = false;
    return dispatch(target, event);
  }
}

class WorkerGlobalScope extends EventTarget {
  constructor() { throw new TypeError('Illegal constructor'); }
}
for (const type of ['unhandledrejection', 'rejectionhandled']) {
  Object.defineProperty(WorkerGlobalScope.prototype, 'on' + type, {
    get() {
      const list = listenersOf(this == null ? global : this, type, false);
      const record = list && list.find((r) => r.handler);
      return record ? record.value : null;
    },
    set(value) {
      const target = this == null ? global : this;
      const list = listenersOf(target, type, true);
      const record = list.find((r) => r.handler);
      if (typeof value !== 'function') {
        if (record) dropRecord(list, record);
      } else if (record) {
        record.value = value;
      } else {
        list.push({ handler: true, value, capture: false, once: false, removed: false });
      }
    },
    configurable: true,
    enumerable: true,
  });
}

const globals = { Event, PromiseRejectionEvent, EventTarget, WorkerGlobalScope };
for (const [name, value] of Object.entries(globals)) {
  defineValue(global, name, value);
  Object.defineProperty(value.prototype, Symbol.toStringTag, { value: name, configurable: true });
}
Object.setPrototypeOf(global, WorkerGlobalScope.prototype);

return {
  // A rejection's event at the scope; answers whether a listener prevented its default.
  fire(type, promise, reason, cancelable) {
    const event = new PromiseRejectionEvent(type, { promise, reason, cancelable });
    eventState(event).trusted = true;
    dispatch(global, event);
    return event.defaultPrevented;
  },
};
}))worker_js";

// What a listener of the scope's events throws: on the console, as an uncaught exception.
void ReportListenerException(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  WorkerGlobalScope* scope = WorkerGlobalScope::FromContext(isolate->GetCurrentContext());
  if (scope && info.Length() > 0) scope->AddConsoleMessage(ConsoleLevel::kError, "Uncaught " + ToUtf8(isolate, info[0]));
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
  if (!v8::String::NewFromUtf8(isolate, kWorkerEventsScript).ToLocal(&source) ||
      !v8::Script::Compile(context, source).ToLocal(&script) || !script->Run(context).ToLocal(&function) ||
      !function->IsFunction() || !v8::Function::New(context, ReportListenerException).ToLocal(&report) ||
      natives->Set(context, v8::String::NewFromUtf8Literal(isolate, "report"), report).IsNothing())
    return v8::MaybeLocal<v8::Object>();
  v8::Local<v8::Value> argv[] = {natives, context->Global()};
  if (!function.As<v8::Function>()->Call(context, v8::Undefined(isolate), 2, argv).ToLocal(&events) ||
      !events->IsObject())
    return v8::MaybeLocal<v8::Object>();
  return handles.Escape(events.As<v8::Object>());
}

}  // namespace

WorkerGlobalScope::WorkerGlobalScope(v8::Isolate* isolate, std::string url, ConsoleSink console)
    : isolate_(isolate), url_(std::move(url)), console_(std::move(console)) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = v8::Context::New(isolate_);
  context->SetEmbedderData(kWorkerScopeSlot, v8::External::New(isolate_, this));
  v8::Context::Scope scope(context);
  InstallWorkerBindings(context);
  v8::Local<v8::Object> events;
  if (InstallWorkerEvents(context).ToLocal(&events))
    events_.Reset(isolate_, events);
  else
    LOG(ERROR) << "a worker's scope got no events";
  context_.Reset(isolate_, context);
}

WorkerGlobalScope::~WorkerGlobalScope() {
  v8::HandleScope handles(isolate_);
  context_.Get(isolate_)->SetEmbedderData(kWorkerScopeSlot, v8::Undefined(isolate_));
  context_.Reset();
}

void WorkerGlobalScope::OnPromiseRejected(v8::PromiseRejectMessage message) {
  v8::Local<v8::Promise> promise = message.GetPromise();
  v8::Isolate* isolate = promise->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context;
  WorkerGlobalScope* scope = nullptr;
  if (promise->GetCreationContext().ToLocal(&context) && !node::GetCurrentEnvironment(context))
    scope = FromContext(context);
  if (!scope) return node::PromiseRejectCallback(message);
  switch (message.GetEvent()) {
    case v8::kPromiseRejectWithNoHandler: {
      RejectedPromise rejected;
      rejected.promise.Reset(isolate, promise);
      rejected.reason.Reset(isolate, message.GetValue().IsEmpty() ? v8::Undefined(isolate).As<v8::Value>()
                                                                 : message.GetValue());
      scope->rejections_pending_.push_back(std::move(rejected));
      scope->QueueRejectionNotice();
      return;
    }
    case v8::kPromiseHandlerAddedAfterReject: {
      auto pending = std::find_if(scope->rejections_pending_.begin(), scope->rejections_pending_.end(),
                                  [&](const RejectedPromise& r) { return r.promise == promise; });
      if (pending != scope->rejections_pending_.end()) {
        scope->rejections_pending_.erase(pending);
        return;
      }
      auto reported = std::find_if(scope->rejections_reported_.begin(), scope->rejections_reported_.end(),
                                   [&](const v8::Global<v8::Promise>& p) { return p == promise; });
      if (reported == scope->rejections_reported_.end()) return;
      scope->rejections_reported_.erase(reported);
      RejectedPromise handled;
      handled.promise.Reset(isolate, promise);
      handled.reason.Reset(isolate, promise->Result());
      handled.handled = true;
      scope->rejections_pending_.push_back(std::move(handled));
      scope->QueueRejectionNotice();
      return;
    }
    default:
      return;
  }
}

void WorkerGlobalScope::QueueRejectionNotice() {
  if (rejection_notice_queued_) return;
  rejection_notice_queued_ = true;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(), base::BindOnce(
                                           [](base::WeakReference<WorkerGlobalScope> weak) {
                                             if (WorkerGlobalScope* scope = weak.get()) scope->NotifyRejectedPromises();
                                           },
                                           weak_factory_.GetWeakReference()));
}

void WorkerGlobalScope::NotifyRejectedPromises() {
  rejection_notice_queued_ = false;
  std::vector<RejectedPromise> pending = std::move(rejections_pending_);
  rejections_pending_.clear();
  // Promises the engine collected since they were reported are forgotten.
  std::erase_if(rejections_reported_, [](const v8::Global<v8::Promise>& p) { return p.IsEmpty(); });
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = context_.Get(isolate_);
  v8::Context::Scope context_scope(context);
  for (RejectedPromise& rejected : pending) {
    v8::HandleScope each(isolate_);
    v8::Local<v8::Promise> promise = rejected.promise.Get(isolate_);
    if (!rejected.handled && promise->HasHandler()) continue;
    v8::Local<v8::Value> reason = rejected.reason.Get(isolate_);
    bool prevented = false;
    if (!events_.IsEmpty()) {
      v8::TryCatch try_catch(isolate_);
      v8::Local<v8::Object> events = events_.Get(isolate_);
      v8::Local<v8::Value> fire, answer;
      v8::Local<v8::Value> argv[] = {
          v8::String::NewFromUtf8(isolate_, rejected.handled ? "rejectionhandled" : "unhandledrejection")
              .ToLocalChecked(),
          promise, reason, v8::Boolean::New(isolate_, !rejected.handled)};
      if (events->Get(context, v8::String::NewFromUtf8Literal(isolate_, "fire")).ToLocal(&fire) &&
          fire->IsFunction() && fire.As<v8::Function>()->Call(context, events, 4, argv).ToLocal(&answer))
        prevented = answer->IsTrue();
      // A worker being terminated runs no more of its script.
      if (try_catch.HasTerminated()) return;
    }
    if (rejected.handled) continue;
    if (!prevented) AddConsoleMessage(ConsoleLevel::kError, "Uncaught (in promise) " + ToUtf8(isolate_, reason));
    v8::Global<v8::Promise> reported(isolate_, promise);
    reported.SetWeak();
    rejections_reported_.push_back(std::move(reported));
  }
  // What the listeners queued runs now, as after any task of the worker's.
  isolate_->PerformMicrotaskCheckpoint();
}

WorkerGlobalScope* WorkerGlobalScope::FromContext(v8::Local<v8::Context> context) {
  if (context.IsEmpty() || context->GetNumberOfEmbedderDataFields() <= kWorkerScopeSlot) return nullptr;
  v8::Local<v8::Value> scope = context->GetEmbedderData(kWorkerScopeSlot);
  return scope->IsExternal() ? static_cast<WorkerGlobalScope*>(scope.As<v8::External>()->Value()) : nullptr;
}

struct DedicatedWorker::ThreadState {
  std::string url;
  std::string service_worker_scope;
  ContextReadyHook on_context_ready;
  WorkerGlobalScope::ConsoleSink console;
  std::unique_ptr<RendererIsolate> isolate;
  std::unique_ptr<WorkerGlobalScope> scope;
  // The isolate from the worker's script on until the teardown: Terminate() stops whatever script
  // of the worker's runs (the script, or a listener of its events), one that does not end too. Not
  // the hooks' set-up before it (a script runtime's start does not take a termination).
  std::atomic<v8::Isolate*> running{nullptr};
  // Set by Terminate() before it looks at `running`: a script that starts after it looked stops too.
  std::atomic<bool> terminating{false};
};

DedicatedWorker::DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console)
    : DedicatedWorker(std::move(url), std::move(source), std::move(console), std::string(), ContextReadyHook()) {}

DedicatedWorker::DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console,
                                 std::string service_worker_scope, ContextReadyHook on_context_ready)
    : thread_("worker"), state_(std::make_unique<ThreadState>()) {
  state_->url = std::move(url);
  state_->console = std::move(console);
  state_->service_worker_scope = std::move(service_worker_scope);
  state_->on_context_ready = std::move(on_context_ready);
  CHECK(thread_.Start()) << "cannot start a worker's thread";
  thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce(&DedicatedWorker::StartOnThread, state_.get(), std::move(source)));
}

DedicatedWorker::~DedicatedWorker() { Terminate(); }

void DedicatedWorker::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  state_->terminating.store(true);
  if (v8::Isolate* running = state_->running.load()) running->TerminateExecution();
  thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce(&DedicatedWorker::TearDownOnThread, state_.get()));
  thread_.Stop();
}

void DedicatedWorker::StartOnThread(ThreadState* state, std::string source) {
  state->isolate = std::make_unique<RendererIsolate>(nullptr);
  v8::Isolate* isolate = state->isolate->isolate();
  v8::HandleScope handles(isolate);
  state->scope = std::make_unique<WorkerGlobalScope>(isolate, state->url, state->console);
  state->scope->set_service_worker_scope(state->service_worker_scope);
  v8::Local<v8::Context> context = state->scope->context();
  v8::Context::Scope context_scope(context);
  if (RendererClient* client = GetRendererClient()) client->OnWorkerContextReady(state->scope.get());
  if (state->on_context_ready) state->on_context_ready.Run(state->scope.get());
  // After the hooks: a script runtime made for the context keeps its own handling of rejections.
  isolate->SetPromiseRejectCallback(&WorkerGlobalScope::OnPromiseRejected);
  state->running.store(isolate);
  if (state->terminating.load()) isolate->TerminateExecution();
  v8::TryCatch try_catch(isolate);
  v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8(isolate, state->url.c_str()).ToLocalChecked());
  v8::Local<v8::String> text;
  v8::Local<v8::Script> script;
  const bool ran =
      v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal, static_cast<int>(source.size()))
          .ToLocal(&text) &&
      v8::Script::Compile(context, text, &origin).ToLocal(&script) && !script->Run(context).IsEmpty();
  if (!ran && try_catch.HasCaught() && !try_catch.HasTerminated())
    state->scope->AddConsoleMessage(ConsoleLevel::kError, "Uncaught " + ToUtf8(isolate, try_catch.Exception()));
  isolate->PerformMicrotaskCheckpoint();
  RunPlatformTasks(isolate);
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
  state->scope.reset();
  state->running.store(nullptr);
  state->isolate.reset();
}

}  // namespace engine
