// The hub's record of one connected consumer: it drives at most one recording session and gets the
// results and notices back through its ConsumerCallbacks.
#ifndef BRONTILE_TRACING_HUB_CONSUMER_LINK_H_
#define BRONTILE_TRACING_HUB_CONSUMER_LINK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "tracing/base/task_runner.h"
#include "tracing/base/uuid.h"
#include "tracing/hub/central_trace_buffer.h"
#include "tracing/hub/recording_config.h"
#include "tracing/hub/recording_session.h"

namespace tracing {

class TracingHub;

// Event kinds of `SetObservedEvents`.
inline constexpr uint32_t kObserveInstanceStates = 1;
inline constexpr uint32_t kObserveAllSourcesStarted = 2;
inline constexpr uint32_t kObserveSnapshotTrigger = 4;

struct ObservedEvents {
  struct InstanceStateChange {
    std::string producer_name;
    std::string source_name;
    int32_t state = 0;  // 2 started, 1 stopped
  };
  std::vector<InstanceStateChange> instance_state_changes;
  bool all_sources_started = false;
  // Sessions a snapshot trigger asks the consumer to take a snapshot of (its own session id).
  std::vector<uint64_t> snapshot_triggers;
};

// A session's statistics, as the read-out's statistics packet (field 35) carries them.
struct SessionStats {
  std::vector<BufferStats> buffers;
  uint32_t producers_connected = 0;
  uint64_t producers_seen = 0;
  uint32_t data_sources_registered = 0;
  uint64_t data_sources_seen = 0;
  uint32_t sessions = 0;
  uint32_t total_buffers = 0;
  uint64_t chunks_discarded = 0;
  uint64_t patches_discarded = 0;
  uint64_t filter_input_packets = 0;
  uint64_t filter_input_bytes = 0;
  uint64_t filter_output_bytes = 0;
  uint64_t filter_errors = 0;
  uint64_t filter_time_ns = 0;
  uint64_t flushes_requested = 0;
  uint64_t flushes_succeeded = 0;
  uint64_t flushes_failed = 0;
};

// One packet of a read-out: its slices in order.
using OutgoingPacket = PacketSlices;

class ConsumerCallbacks {
 public:
  virtual ~ConsumerCallbacks() = default;
  virtual void Connected() {}
  virtual void Disconnected() {}
  virtual void SessionStopped(const std::string& error) {}
  virtual void PacketsReady(std::vector<OutgoingPacket> packets, bool more_to_come) {}
  virtual void Detached(bool success) {}
  virtual void Attached(bool success, const RecordingConfig& config) {}
  virtual void StatsReady(bool success, const SessionStats& stats) {}
  virtual void EventsObserved(const ObservedEvents& events) {}
  virtual void SessionCopied(bool ok, const std::string& error, const Uuid& identity) {}
};

class ConsumerLink : public SessionConsumer {
 public:
  ConsumerLink(TraceTaskRunner* task_runner, TracingHub* hub, ConsumerCallbacks* consumer, uint32_t uid);
  ConsumerLink(const ConsumerLink&) = delete;
  ConsumerLink& operator=(const ConsumerLink&) = delete;
  ~ConsumerLink() override;

  // The consumer's requests.
  void SubmitConfig(const RecordingConfig& config, int* file);
  void SubmitConfig(const RecordingConfig& config) {
    int none = -1;
    SubmitConfig(config, &none);
  }
  void StartSession();
  void StopSession();
  void ReadSession();
  void FreeSession();
  // Without a session the callback runs at once with false.
  void FlushSession(uint32_t timeout_ms, std::function<void(bool)> callback, uint64_t flags = 0);
  void QueryStats();
  void SetObservedEvents(uint32_t mask);
  void RefusedRequest(const std::function<void(bool, const std::string&)>& callback);
  // Leaves the session running under `key` without a consumer; posts Detached.
  void Detach(const std::string& key);
  // Takes over the detached session of this uid under `key`; posts Attached.
  void Reattach(const std::string& key);

  // SessionConsumer (the hub's side):
  uint32_t uid() const override { return uid_; }
  uint64_t session_id() const override { return session_id_; }
  void set_session_id(uint64_t id) override { session_id_ = id; }
  void NotifySessionStopped(const std::string& error) override;

  // The batch of observed events being collected; the first call posts its delivery.
  ObservedEvents* PendingEvents();
  uint32_t event_mask() const { return event_mask_; }
  void set_event_mask(uint32_t mask) { event_mask_ = mask; }
  ConsumerCallbacks* consumer() const { return consumer_; }
  base::WeakReference<ConsumerLink> GetWeakReference() { return weak_factory_.GetWeakReference(); }
  void PostConnected();

  // The text RefusedRequest answers with.
  static const char kRefusalText[];

 private:
  TraceTaskRunner* task_runner_;
  TracingHub* hub_;
  ConsumerCallbacks* consumer_;
  uint32_t uid_;
  uint64_t session_id_ = 0;
  uint32_t event_mask_ = 0;
  std::unique_ptr<ObservedEvents> pending_events_;
  base::WeakReferenceFactory<ConsumerLink> weak_factory_{this};
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_HUB_CONSUMER_LINK_H_
