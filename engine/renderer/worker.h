// Dedicated workers: `new Worker(url)` in a frame's context fetches the script like a classic
// script of the document and runs it on a thread of its own, with an isolate and a context of its
// own (`self`, `console`). The worker's console reaches its frame's browser end. `self` is an
// event target: a rejected promise nothing handles once the microtasks have run raises
// `unhandledrejection` there (then the console's "Uncaught (in promise) ..." unless a listener
// prevented it), and a handler added to it later `rejectionhandled`, as a page's window does. The renderer's
// client hears, on the worker's thread, when the worker's context is ready to evaluate the script
// and when it is about to go. `worker.terminate()`, a new document of the frame or the frame's end
// stop it (the thread is joined). The same thread and context serve a service worker that the
// embedder starts for a scope (an extension's background): its scope says so, and it gets no
// runtime of the embedder's.
//
// A worker a document started talks with it through its `WorkerOwner`: `postMessage()` both ways
// (values in the page's serialised form, blobs and files with their bytes), the errors nothing in
// the worker handled, `self.close()`, the worker's loads (run by the document's own fetch, so the
// session's hooks, cookies and CORS apply) and the sync reads of importScripts(). Every task of
// the worker's (a message, a timer, a load's answer) runs in the worker's context with its
// microtasks after it; once the worker closed or is terminated, what is still queued is dropped.
#ifndef BRONTILE_ENGINE_RENDERER_WORKER_H_
#define BRONTILE_ENGINE_RENDERER_WORKER_H_

#include <v8.h>

#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/threading/thread.h"
#include "engine/common/frame_messages.h"
#include "engine/common/serialized_value_message.h"
#include "engine/renderer/promise_rejections.h"

namespace engine {

class RendererIsolate;
struct BlobData;
struct WorkerThreadState;

// The built-in script of a worker scope's events (worker_scope.js).
extern const char kWorkerScopeScript[];

// The global scope of a worker's context; lives on the worker's thread.
class WorkerGlobalScope : private PromiseRejections::Global {
 public:
  using ConsoleSink = base::RepeatingCallback<void(ConsoleLevel level, std::string message)>;

  WorkerGlobalScope(v8::Isolate* isolate, std::string url, ConsoleSink console, WorkerThreadState* thread = nullptr);
  WorkerGlobalScope(const WorkerGlobalScope&) = delete;
  WorkerGlobalScope& operator=(const WorkerGlobalScope&) = delete;
  virtual ~WorkerGlobalScope();

  // The scope of a worker's context; null for any other context.
  static WorkerGlobalScope* FromContext(v8::Local<v8::Context> context);

  v8::Isolate* isolate() const { return isolate_; }
  v8::Local<v8::Context> context() const { return context_.Get(isolate_); }
  const std::string& url() const { return url_; }
  // The URL a service worker was registered for; empty for a dedicated worker.
  const std::string& service_worker_scope() const { return service_worker_scope_; }
  void set_service_worker_scope(std::string scope) { service_worker_scope_ = std::move(scope); }
  // Whether the embedder must leave this scope without its own script runtime: a service
  // worker's scope, never a dedicated worker's.
  virtual bool ExcludesEmbedderRuntime() const { return !service_worker_scope_.empty(); }

  void AddConsoleMessage(ConsoleLevel level, std::string message) { console_.Run(level, std::move(message)); }

  // The thread the scope runs on, with what it holds (its timers, loads and blob URLs).
  WorkerThreadState* thread() const { return thread_; }

  // A blob of this context over `data`, of the scope's Blob class; the data of one (null for
  // anything else).
  v8::Local<v8::Object> MakeBlob(std::shared_ptr<const BlobData> data);
  static std::shared_ptr<const BlobData> BlobOf(v8::Local<v8::Value> value);
  // Calls the hook `name` of the scope's script; empty when it threw or there is none.
  v8::MaybeLocal<v8::Value> CallHook(const char* name, int argc, v8::Local<v8::Value> argv[]);

  // The isolate's promise-rejection callback while a worker runs on it: contexts of the script
  // runtime keep its own handling, a worker's context gets the events above.
  static void OnPromiseRejected(v8::PromiseRejectMessage message);

 private:
  PromiseRejections::Outcome RaiseRejectionEvent(v8::Local<v8::Context> context, const char* type,
                                                 v8::Local<v8::Promise> promise, v8::Local<v8::Value> reason,
                                                 bool cancelable) override;
  void ReportUnhandledRejection(v8::Local<v8::Context> context, v8::Local<v8::Value> reason) override;
  void RejectionNoticesRaised() override;

  v8::Isolate* const isolate_;
  const std::string url_;
  std::string service_worker_scope_;
  ConsoleSink console_;
  v8::Global<v8::Context> context_;
  // What the scope's event script answers: its `fire`.
  v8::Global<v8::Object> events_;
  PromiseRejections rejections_{isolate_, this};
  WorkerThreadState* const thread_;
  v8::Global<v8::ObjectTemplate> blob_template_;
  struct Blob;
  std::vector<std::unique_ptr<Blob>> blobs_;
};

// A worker's values in the page's serialised form (page_values.cc reads and writes the same):
// its blobs and files with their bytes; false (an exception thrown) for a value that cannot be
// cloned, empty (an exception thrown) for bytes that are no value. The message ports a value
// holds must be among the transferred `ports` (written as their places there; with no list a port
// cannot be cloned) and are read back as the reader's `ports` of those places.
bool SerializeWorkerValue(WorkerGlobalScope* scope, v8::Local<v8::Value> value, std::string* out,
                          const std::vector<v8::Local<v8::Object>>* ports = nullptr);
v8::MaybeLocal<v8::Value> DeserializeWorkerValue(WorkerGlobalScope* scope, const std::string& bytes,
                                                 const std::vector<v8::Local<v8::Object>>* ports = nullptr);
// A message port's value in its envelope (cloned_values.h), the ports it holds among the message's.
bool SerializeWorkerPortValue(WorkerGlobalScope* scope, v8::Local<v8::Value> value,
                              const std::vector<v8::Local<v8::Object>>& ports, SerializedValueMessage* message);
v8::Local<v8::Value> DeserializeWorkerPortValue(WorkerGlobalScope* scope, const SerializedValueMessage& message,
                                                const std::vector<v8::Local<v8::Object>>& ports);

// An object of the scope that clones take as its own (an ImageData's), of no class yet.
v8::MaybeLocal<v8::Object> MakeWorkerCloneable(WorkerGlobalScope* scope);

// Whether `value` is a message port of the current worker scope; and one neither closed nor
// transferred.
bool IsWorkerPort(v8::Local<v8::Value> value);
bool IsLiveWorkerPort(v8::Local<v8::Value> value);

// What a dedicated worker asks of, and tells, the document that started it: called on the
// worker's thread, each hands over to the owner's thread (the sync ones wait for its answer, or
// until Cancel()).
class WorkerOwner {
 public:
  virtual ~WorkerOwner() = default;
  // `kind` ("message", "error", "close", "fetch", "cancel") with a record of page values and, for
  // a message, the ports transferred with it (the record holds them by their places).
  virtual void Send(std::string kind, std::string record, std::vector<MessagePortEndpoint> ports = {}) = 0;
  // The body of `url` for importScripts(): 0, or the net error that stopped the read.
  virtual int32_t FetchSync(const std::string& url, std::string* body) = 0;
  // The bytes and type a blob URL of the owner's document names; false for none.
  virtual bool ResolveBlobUrl(const std::string& url, std::string* bytes, std::string* type) = 0;
  // The worker is being terminated (any thread): a sync call that waits answers now, failed.
  virtual void Cancel() = 0;
};

// What a document gives the worker it starts.
struct WorkerStart {
  // The `name` option.
  std::string name;
  // The document's origin ("null" for an opaque one): the worker's own blob URLs are of it.
  std::string origin;
  // The document is a secure context, and so is the worker then.
  bool secure_context = false;
  // The script is a module (`type: 'module'`): it may import others.
  bool module = false;
  // What the worker's script reads of its document (a record of page values: an object with the
  // name, secure context, navigator fields and standard schemes).
  std::string environment;
  std::unique_ptr<WorkerOwner> owner;
};

class DedicatedWorker {
 public:
  // Runs on the worker's thread once its context is ready, after the renderer client heard of
  // it and before the script runs.
  using ContextReadyHook = base::RepeatingCallback<void(WorkerGlobalScope* scope)>;

  // Starts the worker's thread, which runs `source` (the script of `url`).
  DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console);
  // The same as a service worker registered for `service_worker_scope`, with `on_context_ready`.
  DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console,
                  std::string service_worker_scope, ContextReadyHook on_context_ready);
  // A worker a document started, which talks with it through `start.owner`.
  DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console, WorkerStart start);
  DedicatedWorker(const DedicatedWorker&) = delete;
  DedicatedWorker& operator=(const DedicatedWorker&) = delete;
  // Terminate().
  ~DedicatedWorker();

  // Stops the worker's script if it still runs, tears the worker's context down on its thread (the
  // client hears it first) and joins the thread; later calls do nothing.
  void Terminate();
  bool terminated() const { return terminated_; }

  // Queues `kind` ("message", "load") with its record (and a message's transferred ports) for the
  // worker's script; a message posted before the worker's script ran is delivered after it.
  void Deliver(std::string kind, std::string record, std::vector<MessagePortEndpoint> ports = {});

  using ThreadState = WorkerThreadState;

 private:
  DedicatedWorker(std::string url, std::string source, WorkerGlobalScope::ConsoleSink console,
                  std::string service_worker_scope, ContextReadyHook on_context_ready, WorkerStart start);
  static void StartOnThread(ThreadState* state, std::string source);
  static void TearDownOnThread(ThreadState* state);

  base::Thread thread_;
  std::unique_ptr<ThreadState> state_;
  bool terminated_ = false;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_WORKER_H_
