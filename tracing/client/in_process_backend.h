// The in-process tracing backend: this process's own tracing hub on a runner of its own
// ("TracingHub"). Producers and consumers of the tracing client reach it through links that post
// every call to the hub's thread and every notice back to the client's runner.
#ifndef BRONTILE_TRACING_CLIENT_IN_PROCESS_BACKEND_H_
#define BRONTILE_TRACING_CLIENT_IN_PROCESS_BACKEND_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tracing/base/status.h"
#include "tracing/base/task_runner.h"
#include "tracing/client/tracing_muxer.h"
#include "tracing/hub/tracing_hub.h"

namespace tracing {

class InProcessTracingBackend : public TracingBackend {
 public:
  explicit InProcessTracingBackend(TracingHubOptions options = TracingHubOptions());
  ~InProcessTracingBackend() override;

  std::unique_ptr<ProducerLink> ConnectProducer(const ProducerConnectArgs& args) override;
  std::unique_ptr<ConsumerEndpoint> ConnectConsumer(ConsumerCallbacks* consumer, TraceTaskRunner* runner) override;

  // Runs `task` on the hub's thread and waits for it (never from that thread).
  void RunOnHubThreadAndWait(const std::function<void(TracingHub*)>& task);
  TraceTaskRunner* hub_runner() { return &runner_; }
  TracingHub* hub() { return hub_.get(); }

 private:
  DedicatedThreadTaskRunner runner_{"TracingHub"};
  std::unique_ptr<TracingHub> hub_;
};

// The process's in-process backend, made on first use with `options` (later calls ignore them).
InProcessTracingBackend* GetInProcessTracingBackend(const TracingHubOptions& options = TracingHubOptions());

// A recording session on the in-process hub, driven synchronously from one thread (not the hub's).
class InProcessTracingSession {
 public:
  explicit InProcessTracingSession(InProcessTracingBackend* backend);
  ~InProcessTracingSession();

  // Creates and starts the session; `file` (-1 none) is taken over by the hub.
  OperationStatus Start(const RecordingConfig& config, int file = -1);
  // Flushes the producers (up to `timeout_ms`), stops the session and waits for it to end.
  void Stop(uint32_t timeout_ms = 2000);
  // Whether every source instance of the session records: those of producers that tell of their
  // starts once they have told. False without a session.
  bool AllSourcesStarted();
  // Every packet the session holds, read out in batches.
  std::vector<std::vector<uint8_t>> ReadAll();
  // The session's packets as one trace stream (field 1 per packet).
  std::vector<uint8_t> ReadTrace() { return ToTraceStream(ReadAll()); }
  // How full the session's buffers are: the fullest one's share in use (0 to 1), and the chunks
  // they took; zeros without a session.
  void GetBufferUsage(float* fullness, uint64_t* chunks);
  static std::vector<uint8_t> ToTraceStream(const std::vector<std::vector<uint8_t>>& packets);

 private:
  class Consumer;
  // Runs `request` on the hub's thread when there is a session, then waits for `answered`.
  void RequestAndWait(void (ConsumerLink::*request)(), bool* answered);
  InProcessTracingBackend* backend_;
  std::unique_ptr<Consumer> consumer_;
  std::unique_ptr<ConsumerLink> link_;
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_CLIENT_IN_PROCESS_BACKEND_H_
