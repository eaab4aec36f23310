/*
 * Carries calls between a tracing client and the hub of the same process, which lives on a
 * dedicated thread. Requests are posted to that thread with their arguments copied; notices come
 * back through a forwarder, which posts them to the client's runner and drops them once a shared
 * flag says the client side has gone. Links are made with a blocking call, so they are ready when
 * their constructor returns, and go in a posted task queued behind their last requests. The
 * synchronous session uses no forwarder: the hub's thread fills its consumer under a mutex while
 * the caller waits.
 */
#include "tracing/client/in_process_backend.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <utility>

#include "tracing/proto/heap_buffered.h"
#include "tracing/proto/wire_format.h"

namespace tracing {
namespace {

// Whether the client side of a link still exists; notices posted to it check first.
using AliveFlag = std::shared_ptr<std::atomic<bool>>;

// Runs `notice(target)` on `runner` unless the client side has gone by then.
template <typename Target, typename F>
void PostNotice(TraceTaskRunner* runner, Target* target, const AliveFlag& alive, F notice) {
  runner->PostTask([target, alive, notice = std::move(notice)] {
    // The flag is read when the notice runs, not when it is posted, so notices still queued when
    // the client side goes are dropped without touching `target`. The check and the call are two
    // steps: they hold together when the client side goes on the runner's own thread.
    if (alive->load())
      notice(target);
  });
}

// The hub's view of a client producer: notices go to the client's runner.
class ProducerNoticeForwarder : public ProducerCallbacks {
 public:
  ProducerNoticeForwarder(ProducerCallbacks* producer, TraceTaskRunner* runner, AliveFlag alive)
      : producer_(producer), runner_(runner), alive_(std::move(alive)) {}

  void Connected() override { Post([](ProducerCallbacks* p) { p->Connected(); }); }
  void Disconnected() override { Post([](ProducerCallbacks* p) { p->Disconnected(); }); }
  void SetUpInstance(uint64_t id, const SourceConfig& config) override {
    // `config` is captured by value, since the caller's reference need not last until the notice
    // runs.
    Post([id, config](ProducerCallbacks* p) { p->SetUpInstance(id, config); });
  }
  void StartInstance(uint64_t id, const SourceConfig& config) override {
    Post([id, config](ProducerCallbacks* p) { p->StartInstance(id, config); });
  }
  void StopInstance(uint64_t id) override { Post([id](ProducerCallbacks* p) { p->StopInstance(id); }); }
  void FlushInstances(uint64_t flush_id, const uint64_t* ids, size_t count, uint64_t flags) override {
    // The ids are the caller's array and the notice runs later, so it carries a copy and hands out
    // pointers into that.
    std::vector<uint64_t> copy(ids, ids + count);
    Post([flush_id, copy, flags](ProducerCallbacks* p) { p->FlushInstances(flush_id, copy.data(), copy.size(), flags); });
  }
  void ResetIncrementalState(const uint64_t* ids, size_t count) override {
    std::vector<uint64_t> copy(ids, ids + count);
    Post([copy](ProducerCallbacks* p) { p->ResetIncrementalState(copy.data(), copy.size()); });
  }
  // The end of a source's set-ups is not passed on: this process's startup sessions come before
  // the recording that adopts them, not after it as a child's do.

 private:
  template <typename F>
  void Post(F notice) {
    PostNotice(runner_, producer_, alive_, std::move(notice));
  }
  // Not owned, and used only behind the check of `alive_`.
  ProducerCallbacks* producer_;
  TraceTaskRunner* runner_;
  AliveFlag alive_;
};

// The hub's description as bytes: version, session counts, producers and data sources by name.
std::vector<uint8_t> SerializeServiceDescription(const ServiceDescription& description) {
  // Field numbers are the format here: 1 to 3 are single values, 4 repeats once per producer and 5
  // once per data source. Each nested entry is filled before the next one begins.
  proto::HeapBufferedMessage message;
  message->AppendStringField(1, description.version);
  message->AppendVarIntField(2, description.session_count);
  message->AppendVarIntField(3, description.started_session_count);
  for (const ServiceDescription::Producer& producer : description.producers) {
    proto::ProtoMessageWriter* entry = message->BeginNestedMessage(4);
    entry->AppendVarIntField(1, producer.id);
    entry->AppendStringField(2, producer.name);
    entry->AppendVarIntField(3, producer.uid);
    // The cast keeps the value to 32 bits: a pid of -1 is written as 4294967295 rather than as a
    // sign-extended 64-bit number.
    entry->AppendVarIntField(4, static_cast<uint32_t>(producer.pid));
  }
  for (const ServiceDescription::Source& source : description.sources) {
    proto::ProtoMessageWriter* entry = message->BeginNestedMessage(5);
    entry->AppendVarIntField(1, source.producer_id);
    entry->AppendStringField(2, source.descriptor.name);
  }
  return message.SerializeAsArray();
}

// The client's link: every request runs on the hub's thread, in order.
class InProcessProducerLink : public ProducerLink {
 public:
  InProcessProducerLink(InProcessTracingBackend* backend, const ProducerConnectArgs& args)
      : backend_(backend), alive_(std::make_shared<std::atomic<bool>>(true)) {
    // The forwarder comes first because the hub is given its address while attaching.
    forwarder_ = std::make_unique<ProducerNoticeForwarder>(args.producer, args.task_runner, alive_);
    // Waiting lets the task use `args` and `this` by reference, and sets `hub_link_` before
    // another method can read it.
    backend_->RunOnHubThreadAndWait([&](TracingHub* hub) {
      hub_link_ = hub->AttachInProcessProducer(forwarder_.get(), args.producer_name, args.shared_memory_size,
                                               args.shared_memory_page_size, nullptr, /*same_process=*/true);
    });
  }
  ~InProcessProducerLink() override {
    // Cleared before anything is torn down, so that notices already on the client's runner find it
    // false. The destructor does not wait for the hub: the two objects are released into the task,
    // which owns them from then on.
    alive_->store(false);
    // The hub's link and the forwarder it calls go on the hub's thread.
    backend_->hub_runner()->PostTask(
        [link = hub_link_.release(), forwarder = forwarder_.release()] {
          // The link goes first, as it may still call the forwarder while it is being deleted.
          delete link;
          delete forwarder;
        });
  }

  void RequestDisconnect() override { Post([](HubProducerLink* link) { link->RequestDisconnect(); }); }
  void RegisterWriter(uint16_t writer_id, uint32_t target_buffer) override {
    Post([=](HubProducerLink* link) { link->RegisterWriter(writer_id, target_buffer); });
  }
  void UnregisterWriter(uint16_t writer_id) override {
    Post([=](HubProducerLink* link) { link->UnregisterWriter(writer_id); });
  }
  void CommitChunks(const CommitRequest& request, Callable callback) override {
    // Both the request and its callback are copied into the task; the caller may drop its own as
    // soon as this returns.
    Post([request, callback = std::move(callback)](HubProducerLink* link) { link->CommitChunks(request, callback); });
  }
  // The hub made this process's region: none came from here.
  SharedMemoryRegion* GetRegion() override { return nullptr; }
  TraceSharedBufferManager* GetSameProcessManager() override {
    // Read on the caller's thread without a trip to the hub, which works because `hub_link_` does
    // not change between constructor and destructor. Null when the hub gave no link.
    return hub_link_ ? hub_link_->GetSameProcessManager() : nullptr;
  }
  bool IsMemoryFromProducer() override { return false; }
  void ReportInstanceStopped(uint64_t id) override {
    Post([id](HubProducerLink* link) { link->ReportInstanceStopped(id); });
  }
  void ReportTriggers(const std::vector<std::string>& triggers) override {
    Post([triggers](HubProducerLink* link) { link->ReportTriggers(triggers); });
  }
  void RegisterSource(const SourceDescriptor& descriptor) override {
    Post([descriptor](HubProducerLink* link) { link->RegisterSource(descriptor); });
  }
  void ReportInstanceStarted(uint64_t id) override {
    Post([id](HubProducerLink* link) { link->ReportInstanceStarted(id); });
  }
  // Needs no hub link, so unlike the requests it is posted even when the hub gave none.
  void PostCallback(Callable callback) override { backend_->hub_runner()->PostTask(std::move(callback)); }

 private:
  template <typename F>
  void Post(F request) {
    // The raw pointer is taken now, on the client's thread: by the time the task runs, the
    // destructor may have emptied `hub_link_` or this object may be gone.
    HubProducerLink* link = hub_link_.get();
    if (!link)
      return;
    // The hub's link outlives every request: its deletion is posted after them.
    backend_->hub_runner()->PostTask([link, request = std::move(request)] { request(link); });
  }
  InProcessTracingBackend* backend_;
  AliveFlag alive_;
  std::unique_ptr<ProducerNoticeForwarder> forwarder_;
  // Owned here, but its requests run and its deletion happens on the hub's thread.
  std::unique_ptr<HubProducerLink> hub_link_;
};

// The hub's view of a client consumer. It works like the producer's forwarder, except that packets
// need a deep copy before they can leave the hub's thread.
class ConsumerNoticeForwarder : public ConsumerCallbacks {
 public:
  ConsumerNoticeForwarder(ConsumerCallbacks* consumer, TraceTaskRunner* runner, AliveFlag alive)
      : consumer_(consumer), runner_(runner), alive_(std::move(alive)) {}
  void Connected() override { Post([](ConsumerCallbacks* c) { c->Connected(); }); }
  void Disconnected() override { Post([](ConsumerCallbacks* c) { c->Disconnected(); }); }
  void SessionStopped(const std::string& error) override {
    Post([error](ConsumerCallbacks* c) { c->SessionStopped(error); });
  }
  void PacketsReady(std::vector<OutgoingPacket> packets, bool more) override {
    // The slices point into the hub's buffers: the copies travel.
    auto joined = std::make_shared<std::vector<std::vector<uint8_t>>>();
    // Join makes one contiguous block of a packet's slices, here on the hub's thread while the
    // slices are still valid.
    for (const OutgoingPacket& packet : packets)
      joined->push_back(packet.Join());
    // The blocks are held by a shared pointer, so copying the task does not copy the packets.
    Post([joined, more](ConsumerCallbacks* c) {
      // Each packet is rebuilt with a single slice that owns its bytes: one that left the hub as
      // slices of 100 and 20 bytes arrives as one slice of 120.
      std::vector<OutgoingPacket> copies;
      for (const std::vector<uint8_t>& bytes : *joined) {
        OutgoingPacket packet;
        auto data = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), data.get());
        packet.AddSlice(std::move(data), bytes.size());
        copies.push_back(std::move(packet));
      }
      c->PacketsReady(std::move(copies), more);
    });
  }
  void StatsReady(bool success, const SessionStats& stats) override {
    Post([success, stats](ConsumerCallbacks* c) { c->StatsReady(success, stats); });
  }
  void EventsObserved(const ObservedEvents& events) override {
    Post([events](ConsumerCallbacks* c) { c->EventsObserved(events); });
  }

 private:
  template <typename F>
  void Post(F notice) {
    PostNotice(runner_, consumer_, alive_, std::move(notice));
  }
  ConsumerCallbacks* consumer_;
  TraceTaskRunner* runner_;
  AliveFlag alive_;
};

// The consumer's counterpart of the producer link, with the same lifetime rules: blocking set-up,
// posted requests, and a posted teardown that deletes the link before the forwarder it calls.
class InProcessConsumerEndpoint : public ConsumerEndpoint {
 public:
  InProcessConsumerEndpoint(InProcessTracingBackend* backend, ConsumerCallbacks* consumer, TraceTaskRunner* runner)
      : backend_(backend), alive_(std::make_shared<std::atomic<bool>>(true)) {
    forwarder_ = std::make_unique<ConsumerNoticeForwarder>(consumer, runner, alive_);
    backend_->RunOnHubThreadAndWait([&](TracingHub* hub) {
      // The consumer is this very process, so its user is the one the hub is told.
      link_ = hub->AcceptConsumer(forwarder_.get(), static_cast<uint32_t>(::getuid()));
    });
  }
  ~InProcessConsumerEndpoint() override {
    alive_->store(false);
    backend_->hub_runner()->PostTask([link = link_.release(), forwarder = forwarder_.release()] {
      delete link;
      delete forwarder;
    });
  }
  void SubmitConfig(const RecordingConfig& config, int file) override {
    // The task owns the descriptor until SubmitConfig has run. It is mutable because the call gets
    // the address of `file` and can change it.
    Post([config, file](ConsumerLink* link) mutable {
      link->SubmitConfig(config, &file);
      // A value of -1 means there is nothing left to close; any other descriptor is still this
      // task's and ends here.
      if (file != -1)
        ::close(file);
    });
  }
  void StartSession() override { Post([](ConsumerLink* link) { link->StartSession(); }); }
  void StopSession() override { Post([](ConsumerLink* link) { link->StopSession(); }); }
  // The answer comes on the hub's thread.
  void Flush(uint32_t timeout_ms, std::function<void(bool)> callback, uint64_t flags) override {
    Post([timeout_ms, callback = std::move(callback), flags](ConsumerLink* link) {
      link->FlushSession(timeout_ms, callback, flags);
    });
  }
  void ReadSession() override { Post([](ConsumerLink* link) { link->ReadSession(); }); }
  void QueryStats() override { Post([](ConsumerLink* link) { link->QueryStats(); }); }
  void SetObservedEvents(uint32_t mask) override { Post([mask](ConsumerLink* link) { link->SetObservedEvents(mask); }); }
  void QueryServiceDescription(SerializedAnswerCallback callback) override {
    // The backend is copied to a local so that the task does not capture `this`, which may be
    // destroyed before the task runs.
    InProcessTracingBackend* backend = backend_;
    Post([backend, callback = std::move(callback)](ConsumerLink* link) {
      // The inner lambda holds `callback` by reference and so relies on DescribeService answering
      // before it returns. The answer is serialised and delivered on the hub's thread, not on the
      // client's runner.
      backend->hub()->DescribeService(link, [&](bool success, const ServiceDescription& description) {
        callback(success, SerializeServiceDescription(description));
      });
    });
  }

 private:
  template <typename F>
  void Post(F request) {
    // The hub's link outlives every request: its deletion is posted after them.
    backend_->hub_runner()->PostTask([link = link_.get(), request = std::move(request)]() mutable { request(link); });
  }
  InProcessTracingBackend* backend_;
  AliveFlag alive_;
  std::unique_ptr<ConsumerNoticeForwarder> forwarder_;
  std::unique_ptr<ConsumerLink> link_;
};

}  // namespace

// The hub is made on the thread that will use it. The task ignores its argument, which is null
// here because `hub_` is not set yet.
InProcessTracingBackend::InProcessTracingBackend(TracingHubOptions options) {
  RunOnHubThreadAndWait([&](TracingHub*) { hub_ = std::make_unique<TracingHub>(&runner_, std::move(options)); });
}

// The hub also goes on its own thread, while `runner_` is still running. Links and sessions hold a
// plain pointer to the backend and post to it from their destructors, so they must be gone before
// this.
InProcessTracingBackend::~InProcessTracingBackend() {
  RunOnHubThreadAndWait([this](TracingHub*) { hub_.reset(); });
}

void InProcessTracingBackend::RunOnHubThreadAndWait(const std::function<void(TracingHub*)>& task) {
  std::promise<void> done;
  // Capturing by reference is sound because this frame stays until the task has finished. Called
  // from the hub's thread it would block for ever, since the task could not start before the wait
  // ended.
  runner_.PostTask([&] {
    task(hub_.get());
    done.set_value();
  });
  done.get_future().wait();
}

std::unique_ptr<ProducerLink> InProcessTracingBackend::ConnectProducer(const ProducerConnectArgs& args) {
  return std::make_unique<InProcessProducerLink>(this, args);
}

std::unique_ptr<ConsumerEndpoint> InProcessTracingBackend::ConnectConsumer(ConsumerCallbacks* consumer,
                                                                           TraceTaskRunner* runner) {
  return std::make_unique<InProcessConsumerEndpoint>(this, consumer, runner);
}

// C++ initialises a local static once even when threads race to it, so the options that count are
// those of the call that gets there first.
InProcessTracingBackend* GetInProcessTracingBackend(const TracingHubOptions& options) {
  // Never destroyed: trace writers of threads that end late may still return chunks to it.
  static InProcessTracingBackend* backend = new InProcessTracingBackend(options);
  return backend;
}

// ---- the synchronous session ----

class InProcessTracingSession::Consumer : public ConsumerCallbacks {
 public:
  void SessionStopped(const std::string& error) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The error text is not kept; the waiting thread learns only that the session ended.
    stopped = true;
    changed.notify_all();
  }
  void PacketsReady(std::vector<OutgoingPacket> batch, bool more) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Runs on the hub's thread, so the packets are joined into blocks of their own before the
    // hub's slices go.
    for (const OutgoingPacket& packet : batch)
      packets.push_back(packet.Join());
    // Batches pile up in `packets`, and the waiting reader is woken only by the last one.
    if (!more) {
      read_done = true;
      changed.notify_all();
    }
  }
  void Wait(bool* flag) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before the first sleep, so an answer that came before this call is
    // not missed. `flag` must be a member that `mutex` guards.
    changed.wait(lock, [&] { return *flag; });
  }

  // Guards all the fields below, which the hub's thread writes and the session's thread reads.
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  bool read_done = false;
  std::vector<std::vector<uint8_t>> packets;
};

InProcessTracingSession::InProcessTracingSession(InProcessTracingBackend* backend)
    : backend_(backend), consumer_(std::make_unique<Consumer>()) {
  // The hub calls the consumer directly on its own thread, which is why Consumer locks.
  backend_->RunOnHubThreadAndWait(
      [&](TracingHub* hub) { link_ = hub->AcceptConsumer(consumer_.get(), static_cast<uint32_t>(::getuid())); });
}

InProcessTracingSession::~InProcessTracingSession() {
  // Waiting here keeps `consumer_` alive until the hub has let go of the link that points to it.
  backend_->RunOnHubThreadAndWait([&](TracingHub*) {
    link_->FreeSession();
    link_.reset();
  });
}

OperationStatus InProcessTracingSession::Start(const RecordingConfig& config, int file) {
  OperationStatus status;
  backend_->RunOnHubThreadAndWait([&](TracingHub* hub) {
    status = hub->CreateSession(link_.get(), config, file);
    // With `deferred_start` creating the session does not start it, so a second step does; a
    // failed creation skips it and its status is returned.
    if (status && config.deferred_start)
      status = hub->BeginSession(link_->session_id());
  });
  return status;
}

void InProcessTracingSession::Stop(uint32_t timeout_ms) {
  std::promise<void> flushed;
  // The callback refers to `flushed` on this stack, which the wait below keeps in place. Its
  // result is ignored: the session is stopped even when the flush did not succeed.
  backend_->hub_runner()->PostTask([&] { link_->FlushSession(timeout_ms, [&](bool) { flushed.set_value(); }); });
  flushed.get_future().wait();
  RequestAndWait(&ConsumerLink::StopSession, &consumer_->stopped);
}

void InProcessTracingSession::RequestAndWait(void (ConsumerLink::*request)(), bool* answered) {
  bool had_session = false;
  backend_->RunOnHubThreadAndWait([&](TracingHub*) {
    // An id of 0 means no session. The request is then not made and nothing is waited for, as no
    // answer would come to set the flag.
    had_session = link_->session_id() != 0;
    if (had_session)
      (link_.get()->*request)();
  });
  if (had_session)
    consumer_->Wait(answered);
}

std::vector<std::vector<uint8_t>> InProcessTracingSession::ReadAll() {
  {
    // Cleared before the request is posted: a `read_done` left from an earlier read would end the
    // wait at once, and old packets would mix with new ones.
    std::lock_guard<std::mutex> lock(consumer_->mutex);
    consumer_->read_done = false;
    consumer_->packets.clear();
  }
  RequestAndWait(&ConsumerLink::ReadSession, &consumer_->read_done);
  std::lock_guard<std::mutex> lock(consumer_->mutex);
  // Without a session this is the empty list cleared above.
  return std::move(consumer_->packets);
}

bool InProcessTracingSession::AllSourcesStarted() {
  bool all = false;
  backend_->RunOnHubThreadAndWait([&](TracingHub* hub) {
    RecordingSession* session = link_->session_id() ? hub->GetSession(link_->session_id()) : nullptr;
    if (!session)
      return;
    // Starts as true and is lowered by any instance in another state, so a session with no
    // instances counts as started.
    all = true;
    for (const auto& [producer, instance] : session->instances)
      all = all && instance.state == kInstanceStarted;
  });
  return all;
}

void InProcessTracingSession::GetBufferUsage(float* fullness, uint64_t* chunks) {
  *fullness = 0;
  *chunks = 0;
  backend_->RunOnHubThreadAndWait([&](TracingHub* hub) {
    RecordingSession* session = link_->session_id() ? hub->GetSession(link_->session_id()) : nullptr;
    if (!session)
      return;
    for (uint16_t id : session->buffer_ids) {
      CentralTraceBuffer* buffer = hub->GetBuffer(id);
      // An empty buffer would make the share below a division by zero. With buffers holding 256 of
      // 1024 and 3072 of 4096 bytes, the shares are 0.25 and 0.75 and the result is 0.75, while
      // the chunks of both are added up.
      if (!buffer || buffer->size() == 0)
        continue;
      *fullness = std::max(*fullness, static_cast<float>(buffer->used_size()) / static_cast<float>(buffer->size()));
      *chunks += buffer->stats().chunks_written.value;
    }
  });
}

std::vector<uint8_t> InProcessTracingSession::ToTraceStream(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint8_t> trace;
  for (const std::vector<uint8_t>& packet : packets) {
    // Room for the tag's one byte and at most ten bytes of a 64-bit varint. A packet of 300 bytes
    // gets the head 0A AC 02: field 1 length-delimited, then 300 in groups of seven bits, lowest
    // first.
    uint8_t head[16];
    uint8_t* end = head;
    *end++ = static_cast<uint8_t>(proto::MakeTag(1, proto::WireType::kLengthDelimited));
    end = proto::WriteVarInt(packet.size(), end);
    trace.insert(trace.end(), head, end);
    trace.insert(trace.end(), packet.begin(), packet.end());
  }
  return trace;
}

}  // namespace tracing
