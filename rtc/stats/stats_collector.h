// The standard statistics collector of a connection. So far it keeps the cache lifetime and the
// cache state that the connection's operations clear, and runs one kind of request: the
// transports' statistics, gathered on the network thread and answered on the signaling thread.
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

#include "rtc/transport/transport_stats.h"

namespace rtc {

class RtcPeerConnection;

class StatsCollector : public std::enable_shared_from_this<StatsCollector> {
 public:
  using TransportStatsCallback = std::function<void(std::map<std::string, TransportStats>)>;

  StatsCollector(RtcPeerConnection* connection, int64_t cache_lifetime_us)
      : connection_(connection), cache_lifetime_us_(cache_lifetime_us) {}

  int64_t cache_lifetime_us() const { return cache_lifetime_us_; }
  void ClearCache() { ++cache_clears_; }
  uint64_t cache_clears() const { return cache_clears_; }
  RtcPeerConnection* connection() const { return connection_; }

  // Signaling thread. The statistics of every transport the connection's sections use; `done`
  // runs on the signaling thread once the network side answered. A request made while one is
  // pending joins it.
  void RequestTransportStats(TransportStatsCallback done);
  bool has_pending_request() const { return !callbacks_.empty(); }
  // Signaling thread. Returns once no request is pending. The answer of a pending request
  // arrives as a task posted to this very thread, which is blocked here: the wait takes the
  // network side's result itself and delivers it, and the posted task then finds nothing to do.
  void WaitForPendingRequest();

 private:
  // Delivers the network side's result when it has arrived.
  void DeliverIfReady();

  RtcPeerConnection* const connection_;
  const int64_t cache_lifetime_us_;
  uint64_t cache_clears_ = 0;
  std::vector<TransportStatsCallback> callbacks_;  // signaling thread
  std::mutex lock_;
  std::condition_variable arrived_;
  std::optional<std::map<std::string, TransportStats>> result_;  // under lock_
};

}  // namespace rtc

#endif  // BRONTILE_RTC_STATS_STATS_COLLECTOR_H_
