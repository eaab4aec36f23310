// The standard statistics collector of a connection. A request (GetSnapshot) is answered with one
// snapshot: the signaling thread adds the peer-connection, media-source and playout records, the
// network thread the data-channel, certificate, transport, candidate, pair, RTP-stream and codec
// records, from the media figures the worker thread read for both. At most one collection runs;
// every request that arrives meanwhile gets its answer. The result is kept for the cache lifetime
// and handed out again, always from a posted task.
//
//   collector->GetSnapshot(StatsRequest::ForAll([](std::shared_ptr<const StatsSnapshot> s) { ... }));
//
// It also runs the transports' statistics request of the connection's own operations.
#ifndef BRONTILE_RTC_STATS_STATS_COLLECTOR_H_
#define BRONTILE_RTC_STATS_STATS_COLLECTOR_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/stats/stats_inputs.h"
#include "rtc/stats/stats_records.h"
#include "rtc/transport/transport_stats.h"

namespace rtc {

class RtcPeerConnection;

inline constexpr int64_t kDefaultStatsCacheLifetimeUs = 50'000;
// The trace category of the snapshot event; off unless asked for by name.
inline constexpr char kStatsTraceCategory[] = "rtc.stats";

using StatsCallback = std::function<void(std::shared_ptr<const StatsSnapshot>)>;

struct StatsRequest {
  enum class View { kAll, kSender, kReceiver };
  static StatsRequest ForAll(StatsCallback done) { return {View::kAll, std::move(done), {}, {}}; }
  // The records of the sender of that kind and attachment number, and those they link to.
  static StatsRequest ForSender(StatsMediaKind kind, uint32_t attachment, StatsCallback done) {
    return {View::kSender, std::move(done), std::make_shared<SenderSelector>(SenderSelector{kind, attachment}), {}};
  }
  // The records of the receiver of that track, and those they link to.
  static StatsRequest ForReceiver(std::string track_id, StatsCallback done) {
    return {View::kReceiver, std::move(done), {}, std::make_shared<std::string>(std::move(track_id))};
  }

  struct SenderSelector {
    StatsMediaKind kind;
    uint32_t attachment;
  };
  View view = View::kAll;
  StatsCallback done;
  std::shared_ptr<const SenderSelector> sender;
  std::shared_ptr<const std::string> receiver;
};

// The cache clock and the statistics clock, both in microseconds. Unset ones read the signaling
// queue's clock (cache) and the wall clock (statistics).
struct StatsClocks {
  std::function<int64_t()> cache_us;
  std::function<int64_t()> stats_us;
};

class StatsCollector : public std::enable_shared_from_this<StatsCollector> {
 public:
  using TransportStatsCallback = std::function<void(std::map<std::string, TransportStats>)>;

  // A connection's collector: the connection is its source and gives its threads.
  StatsCollector(RtcPeerConnection* connection, int64_t cache_lifetime_us);
  // Over any source, on the given threads (one queue may stand for several).
  StatsCollector(StatsSource* source, RtcTaskQueue* signaling, RtcTaskQueue* network, RtcTaskQueue* worker,
                 int64_t cache_lifetime_us, StatsClocks clocks);
  ~StatsCollector();
  StatsCollector(const StatsCollector&) = delete;
  StatsCollector& operator=(const StatsCollector&) = delete;

  // Signaling thread. The answer always arrives through the request's callback from a task.
  void GetSnapshot(StatsRequest request);
  // Signaling thread: the cached snapshot and the certificates go (the connection's close, a
  // description or candidate applied).
  void ClearCache();

  int64_t cache_lifetime_us() const { return cache_lifetime_us_; }
  uint64_t cache_clears() const { return cache_clears_; }
  RtcPeerConnection* connection() const { return connection_; }
  // Parts of the running collection still out: 0 idle, 2 just started.
  int32_t outstanding_parts() const { return outstanding_parts_; }
  bool has_cached_snapshot() const { return cached_snapshot_ != nullptr; }

  // Signaling thread. The statistics of every transport the connection's sections use; `done`
  // runs on the signaling thread once the network side answered. A request made while one is
  // pending joins it.
  void RequestTransportStats(TransportStatsCallback done);
  bool has_pending_request() const { return !callbacks_.empty() || outstanding_parts_ != 0; }
  // Signaling thread. Returns once no request is pending: a running collection and a transport
  // request finish here, since the network side needs nothing of this thread; the tasks they
  // posted then find nothing to do.
  void WaitForPendingRequest();

  // The collection's steps; public for the tests that drive them one at a time.
  void PrepareTransceiverInfos();
  void ProduceNetworkPart(int64_t timestamp_us, std::optional<std::string> sctp_transport_name);
  void MergeNetworkPart();
  // Network thread, under the certificate-cache lock: the certificates of each transport.
  CertificatesByName CollectCertificates(const StatsTransportsByName& transports);

  // What the producers read during a collection.
  StatsSource* source() const { return source_; }
  const std::vector<TransceiverStatsInfo>& transceiver_infos() const { return infos_; }
  const CallStatsInput& call_stats() const { return call_stats_; }
  const std::optional<AudioDeviceStats>& audio_device_stats() const { return audio_device_stats_; }

 private:
  RtcTaskQueue* signaling() const;
  RtcTaskQueue* network() const;
  RtcTaskQueue* worker() const;
  int64_t CacheNow() const;
  int64_t StatsNow() const;
  void ProduceSignalingPart(int64_t timestamp_us);
  void DeliverTransportStatsIfReady();

  RtcPeerConnection* const connection_;
  std::unique_ptr<StatsSource> owned_source_;
  StatsSource* const source_;
  RtcTaskQueue* const signaling_;
  RtcTaskQueue* const network_;
  RtcTaskQueue* const worker_;
  StatsClocks clocks_;

  int32_t outstanding_parts_ = 0;
  int64_t partial_time_us_ = 0;
  std::shared_ptr<StatsSnapshot> partial_snapshot_;
  std::vector<StatsRequest> pending_;
  std::shared_ptr<StatsSnapshot> network_snapshot_;  // under network_lock_
  std::mutex network_lock_;
  std::condition_variable network_ready_changed_;
  bool network_ready_ = false;  // under network_lock_
  std::vector<TransceiverStatsInfo> infos_;
  CallStatsInput call_stats_;
  std::optional<AudioDeviceStats> audio_device_stats_;
  std::mutex certificate_lock_;
  CertificatesByName certificate_cache_;  // under certificate_lock_
  int64_t cache_time_us_ = 0;
  const int64_t cache_lifetime_us_;
  std::shared_ptr<StatsSnapshot> cached_snapshot_;
  uint64_t cache_clears_ = 0;

  // The transports' statistics request.
  std::vector<TransportStatsCallback> callbacks_;  // signaling thread
  std::mutex lock_;
  std::condition_variable arrived_;
  std::optional<std::map<std::string, TransportStats>> result_;  // under lock_
};

// The records of `snapshot` that a request's view selects (all of them for kAll): the sender's
// outbound streams or the receiver's inbound streams, and every record reached from those
// through link members.
std::shared_ptr<const StatsSnapshot> FilterSnapshotForRequest(const std::shared_ptr<const StatsSnapshot>& snapshot,
                                                              const StatsRequest& request);

}  // namespace rtc

#endif  // BRONTILE_RTC_STATS_STATS_COLLECTOR_H_
