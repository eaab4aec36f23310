// The document's dedicated workers: `new Worker()` starts one on a thread of its own; what it
// sends (messages, errors, its close, its loads) is handed to the render thread and to the Worker
// object's relay in the world that made it; its sync reads (importScripts(), the document's blob
// URLs) are answered here while it waits.
#include "engine/renderer/page_workers.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/task/task_runner.h"
#include "engine/common/page_url.h"
#include "engine/renderer/page_blob_urls.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/page_transfer.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/worker.h"
#include "engine/renderer/worker_broadcast.h"
#include "net/base/net_errors.h"

namespace engine {

PageWorker::PageWorker() = default;
PageWorker::~PageWorker() = default;

namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

// What a worker waits on: one answer of the render thread's, or the worker's termination.
struct SyncWaits {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
};
struct SyncAnswer {
  bool done = false;
  int32_t error = net::kErrAborted;
  std::string bytes;
  std::string type;
};

}  // namespace

struct PageWorkerNatives {
  static void OnWorkerSent(base::WeakReference<RenderFrame> weak, uint64_t id, std::string kind, std::string record,
                           std::vector<MessagePortEndpoint> endpoints) {
    RenderFrame* frame = weak.get();
    if (!frame) return;
    auto it = frame->workers_.find(id);
    if (it == frame->workers_.end()) return;
    // A broadcast of one of the worker's channels is the document's to send.
    if (kind == "broadcast") {
      std::string name, message;
      std::vector<uint64_t> path;
      if (ReadWorkerBroadcast(record, &name, &message, &path) && !path.empty() && path.size() < kMaxWorkerBroadcastDepth) {
        path.insert(path.begin(), id);
        frame->PostWorkerBroadcast(std::move(path), name, message);
      }
      return;
    }
    PageWorker* entry = it->second.get();
    v8::Isolate* isolate = frame->isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = frame->ScriptContextOf(entry->world_id);
    // The worker closed itself: its thread ends, and the loads the document ran for it (its
    // event sources' streams among them) with it; the Worker object stays, and hears nothing more.
    if (kind == "close") {
      if (!context.IsEmpty()) {
        v8::Context::Scope scope(context);
        std::ignore = RunFunctionInContext(context, entry->relay.Get(isolate),
                                           {PageText(isolate, kind), v8::Null(isolate), v8::False(isolate),
                                            v8::Array::New(isolate)});
      }
      if (RenderFrame* still = weak.get()) still->TerminateWorker(id);
      return;
    }
    if (context.IsEmpty()) return;
    v8::Context::Scope scope(context);
    // The message's ports first: the value may hold them.
    std::vector<v8::Local<v8::Object>> ports;
    std::vector<v8::Local<v8::Value>> items;
    for (MessagePortEndpoint& endpoint : endpoints) {
      v8::Local<v8::Object> port;
      if (!AttachMessagePort(context, std::move(endpoint)).ToLocal(&port)) continue;
      ports.push_back(port);
      items.push_back(port);
    }
    v8::Local<v8::Value> value;
    bool unreadable = false;
    {
      v8::TryCatch try_catch(isolate);
      if (!DeserializePageValue(context, record, &ports).ToLocal(&value)) {
        // A message that cannot be read here is the Worker's messageerror.
        if (kind != "message") return;
        unreadable = true;
        value = v8::Null(isolate);
      }
    }
    std::ignore = RunFunctionInContext(context, entry->relay.Get(isolate),
                                       {PageText(isolate, kind), value, v8::Boolean::New(isolate, unreadable),
                                        v8::Array::New(isolate, items.data(), items.size())});
  }

  // startWorker(url, relay, environment) -> the worker's id; 0 when its script could not be had.
  static void StartWorker(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    RenderFrame* frame = RenderFrame::ForContext(context);
    if (!frame || info.Length() < 3 || !info[1]->IsFunction()) return;
    info.GetReturnValue().Set(static_cast<double>(
        frame->StartWorker(context, PageUtf8(isolate, info[0]), info[1].As<v8::Function>(), info[2])));
  }
  // workerPost(id, kind, value, transfer): throws what the list's check or the value's
  // serialisation threw (the caller makes the latter a DataCloneError). The listed buffers are
  // detached here and the listed ports go to the worker.
  static void Post(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    RenderFrame* frame = RenderFrame::ForContext(context);
    if (!frame || info.Length() < 3) return;
    const uint64_t id = static_cast<uint64_t>(info[0]->NumberValue(context).FromMaybe(0));
    v8::Local<v8::Value> list = info.Length() > 3 ? info[3] : v8::Undefined(isolate).As<v8::Value>();
    if (list->IsArray() && list.As<v8::Array>()->Length() > kMaxMessagePorts) {
      isolate->ThrowException(v8::Exception::RangeError(PageText(isolate, TooManyPortsText(list.As<v8::Array>()->Length()))));
      return;
    }
    PageTransfer transfer;
    if (!ReadPageTransfer(context, list, "'postMessage' on 'Worker'", v8::Local<v8::Value>(), "", &transfer)) return;
    std::string record;
    if (!SerializePageValue(context, info[2], &record, &transfer.ports)) return;
    DetachPageTransfer(isolate, transfer);
    std::vector<MessagePortEndpoint> endpoints;
    for (const v8::Global<v8::Object>& port : transfer.ports) {
      MessagePortEndpoint endpoint = DetachMessagePort(isolate, port.Get(isolate));
      if (endpoint.is_valid()) endpoints.push_back(std::move(endpoint));
    }
    auto it = frame->workers_.find(id);
    if (it != frame->workers_.end())
      it->second->worker->Deliver(PageUtf8(isolate, info[1]), std::move(record), std::move(endpoints));
  }
  static void Terminate(const Info& info) {
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    RenderFrame* frame = RenderFrame::ForContext(context);
    if (frame && info.Length() > 0) frame->TerminateWorker(static_cast<uint64_t>(info[0]->NumberValue(context).FromMaybe(0)));
  }
  // workerConsole(message, filename, line): a worker's error nothing handled, on the page's console.
  static void Console(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    RenderFrame* frame = RenderFrame::ForContext(context);
    if (!frame || info.Length() < 3) return;
    frame->AddConsoleMessage(ConsoleLevel::kError, PageUtf8(isolate, info[0]),
                             static_cast<uint32_t>(info[2]->Uint32Value(context).FromMaybe(0)), PageUtf8(isolate, info[1]));
  }
};

namespace {

// A worker's owner: hands what the worker sends to the render thread, and waits there for its
// sync reads.
class FrameWorkerOwner : public WorkerOwner {
 public:
  FrameWorkerOwner(std::shared_ptr<base::SequencedTaskRunner> runner, base::WeakReference<RenderFrame> frame, uint64_t id)
      : runner_(std::move(runner)), frame_(std::move(frame)), id_(id), waits_(std::make_shared<SyncWaits>()) {}

  void Send(std::string kind, std::string record, std::vector<MessagePortEndpoint> ports) override {
    runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&PageWorkerNatives::OnWorkerSent, frame_, id_,
                                                                      std::move(kind), std::move(record), std::move(ports)));
  }

  int32_t FetchSync(const std::string& url, std::string* body) override {
    std::shared_ptr<SyncAnswer> answer = Ask(
        url, [](RenderFrame* frame, const std::string& target, SyncAnswer* out) { out->error = frame->FetchResource(target, &out->bytes); });
    if (!answer) return net::kErrAborted;
    *body = std::move(answer->bytes);
    return answer->error;
  }

  bool ResolveBlobUrl(const std::string& url, std::string* bytes, std::string* type) override {
    std::shared_ptr<SyncAnswer> answer = Ask(url, [](RenderFrame* frame, const std::string& target, SyncAnswer* out) {
      std::shared_ptr<const BlobData> data = BlobUrlStore::Resolve(frame, target);
      if (!data) return;
      out->error = 0;
      out->bytes = data->bytes;
      out->type = data->type;
    });
    if (!answer || answer->error != 0) return false;
    *bytes = std::move(answer->bytes);
    *type = std::move(answer->type);
    return true;
  }

  void Cancel() override {
    std::lock_guard lock(waits_->mutex);
    waits_->cancelled = true;
    waits_->changed.notify_all();
  }

 private:
  using Read = void (*)(RenderFrame* frame, const std::string& url, SyncAnswer* out);
  // Runs `read` on the render thread and waits for it; null when the worker was terminated first.
  std::shared_ptr<SyncAnswer> Ask(const std::string& url, Read read) {
    auto answer = std::make_shared<SyncAnswer>();
    runner_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce(
                          [](base::WeakReference<RenderFrame> weak, std::shared_ptr<SyncWaits> waits,
                             std::shared_ptr<SyncAnswer> out, std::string target, Read run) {
                            SyncAnswer made;
                            {
                              std::lock_guard lock(waits->mutex);
                              if (waits->cancelled) return;
                            }
                            if (RenderFrame* frame = weak.get()) run(frame, target, &made);
                            std::lock_guard lock(waits->mutex);
                            made.done = true;
                            *out = std::move(made);
                            waits->changed.notify_all();
                          },
                          frame_, waits_, answer, url, read));
    std::unique_lock lock(waits_->mutex);
    waits_->changed.wait(lock, [&] { return answer->done || waits_->cancelled; });
    if (!answer->done) return nullptr;
    return answer;
  }

  std::shared_ptr<base::SequencedTaskRunner> runner_;
  base::WeakReference<RenderFrame> frame_;
  const uint64_t id_;
  std::shared_ptr<SyncWaits> waits_;
};

}  // namespace

uint64_t RenderFrame::StartWorker(v8::Local<v8::Context> context, const std::string& script_url,
                                  v8::Local<v8::Function> relay, v8::Local<v8::Value> environment) {
  std::optional<PageUrl> base = PageUrl::Parse(BaseUrl());
  std::optional<PageUrl> url = base ? base->Resolve(script_url) : PageUrl::Parse(script_url);
  std::string source;
  const int32_t error = url ? FetchScript(url->spec(), &source) : net::kErrFailed;
  if (error != 0) {
    // A worker whose script cannot be had never runs.
    AddConsoleMessage(ConsoleLevel::kError,
                      "Failed to load worker script \"" + (url ? url->spec() : script_url) + "\" (error " +
                          std::to_string(error) + ")",
                      0, document_url_);
    return 0;
  }
  WorkerStart start;
  if (!SerializePageValue(context, environment, &start.environment)) return 0;
  v8::Local<v8::Value> type;
  start.module = environment->IsObject() &&
                 environment.As<v8::Object>()->Get(context, PageText(isolate_, "type")).ToLocal(&type) &&
                 PageUtf8(isolate_, type) == "module";
  start.origin = document_origin().empty() ? std::string("null") : document_origin();
  const uint64_t id = next_worker_id_++;
  auto console = base::BindRepeating(
      [](std::shared_ptr<base::SequencedTaskRunner> runner, base::WeakReference<RenderFrame> frame,
         std::string source_url, ConsoleLevel level, std::string message) {
        runner->PostTask(base::SourceLocation::Current(),
                         base::BindOnce(
                             [](base::WeakReference<RenderFrame> target, ConsoleLevel lvl, std::string text,
                                std::string from) {
                               if (RenderFrame* f = target.get()) f->AddConsoleMessage(lvl, text, 0, from);
                             },
                             frame, level, std::move(message), source_url));
      },
      base::GetCurrentSequencedTaskRunner(), weak_factory_.GetWeakReference(), url->spec());
  start.owner =
      std::make_unique<FrameWorkerOwner>(base::GetCurrentSequencedTaskRunner(), weak_factory_.GetWeakReference(), id);
  auto entry = std::make_unique<PageWorker>();
  entry->world_id = WorldIdOf(context);
  entry->relay.Reset(isolate_, relay);
  entry->worker = std::make_unique<DedicatedWorker>(url->spec(), std::move(source), std::move(console), std::move(start));
  workers_[id] = std::move(entry);
  return id;
}

void RenderFrame::TerminateWorker(uint64_t worker_id) {
  workers_.erase(worker_id);
  // Its channels go with it.
  for (auto it = worker_broadcast_paths_.begin(); it != worker_broadcast_paths_.end();) {
    if (it->second.front() != worker_id) {
      ++it;
      continue;
    }
    worker_broadcast_ids_.erase(it->second);
    it = worker_broadcast_paths_.erase(it);
  }
}

void RenderFrame::PostWorkerBroadcast(std::vector<uint64_t> path, const std::string& name, const std::string& message) {
  if (name.size() > kMaxWindowNameLength || message.size() > kMaxWindowMessageSize || !workers_.contains(path.front()))
    return;
  // The worker's channel stands as a channel of the frame's in what the browser sees: the browser
  // takes the origin from its own record of this frame, and names that id back to it.
  int32_t& id = worker_broadcast_ids_[path];
  if (id == 0) {
    id = next_broadcast_channel_id_++;
    worker_broadcast_paths_[id] = path;
  }
  PayloadWriter payload;
  payload.String(name).I32(id).String(message);
  host_.Send(kPostBroadcastMessageMethod, std::move(payload));
}

void RenderFrame::DeliverBroadcastToWorkers(const std::string& name, int32_t excluded, const std::string& message) {
  const auto sender = worker_broadcast_paths_.find(excluded);
  for (const auto& [id, entry] : workers_) {
    std::vector<uint64_t> below;
    if (sender != worker_broadcast_paths_.end() && sender->second.front() == id)
      below.assign(sender->second.begin() + 1, sender->second.end());
    entry->worker->Deliver("broadcast", WriteWorkerBroadcast(name, message, below));
  }
}

void AddPageWorkerNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"startWorker", PageWorkerNatives::StartWorker},
      {"workerPost", PageWorkerNatives::Post},
      {"terminateWorker", PageWorkerNatives::Terminate},
      {"workerConsole", PageWorkerNatives::Console},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine
