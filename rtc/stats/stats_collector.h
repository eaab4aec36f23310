// The standard statistics collector of a connection. So far it keeps the cache lifetime and the
// cache state that the connection's operations clear.
#ifndef BRONTILE_RTC_STATS_STATS_COLLECTOR_H_
#define BRONTILE_RTC_STATS_STATS_COLLECTOR_H_

#include <cstdint>
#include <memory>

namespace rtc {

class RtcPeerConnection;

class StatsCollector {
 public:
  StatsCollector(RtcPeerConnection* connection, int64_t cache_lifetime_us)
      : connection_(connection), cache_lifetime_us_(cache_lifetime_us) {}

  int64_t cache_lifetime_us() const { return cache_lifetime_us_; }
  void ClearCache() { ++cache_clears_; }
  uint64_t cache_clears() const { return cache_clears_; }
  // Returns once no request is pending (none is ever pending yet).
  void WaitForPendingRequest() {}
  RtcPeerConnection* connection() const { return connection_; }

 private:
  RtcPeerConnection* const connection_;
  const int64_t cache_lifetime_us_;
  uint64_t cache_clears_ = 0;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_STATS_STATS_COLLECTOR_H_
