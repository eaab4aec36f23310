// What one lookup's HTTPS record query took and answered beside its address queries, recorded as
// histograms once: the times, the HTTPS time against the slowest address query, and the answer.
// A lookup whose address queries failed, or that lacks either kind of time, records nothing.
#ifndef BRONTILE_NET_DNS_HTTPS_QUERY_METRICS_H_
#define BRONTILE_NET_DNS_HTTPS_QUERY_METRICS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time/time.h"

namespace net::dns {

// The HTTPS query's response codes as the histograms count them.
enum HttpsResponseCode : int32_t {
  kHttpsResponseUnrecognised = 0,
  kHttpsResponseTimedOut = 1,
  kHttpsResponseMalformed = 2,
  kHttpsResponseNoError = 3,
  kHttpsResponseFormatError = 4,
  kHttpsResponseServerFailure = 5,
  kHttpsResponseNameError = 6,
  kHttpsResponseNotImplemented = 7,
  kHttpsResponseRefused = 8,
};
inline constexpr int32_t kHttpsResponseCodeCount = 9;
// A DNS response's rcode (0 to 5 known) in that enumeration.
HttpsResponseCode HttpsResponseCodeFromRcode(uint8_t rcode);

class HttpsQueryMetrics {
 public:
  explicit HttpsQueryMetrics(bool secure) : secure_(secure) {}
  ~HttpsQueryMetrics();

  // An address query's time; any answer but no error disqualifies the lookup.
  void SaveForAddressQuery(base::TimeDelta time, HttpsResponseCode code);
  void SaveForHttps(base::TimeDelta time, HttpsResponseCode code, size_t records, std::optional<bool> parsable);
  void RecordMetrics();
  bool already_recorded() const { return already_recorded_; }

  // The histogram with `leaf` for this object's mode.
  std::string HistogramName(const char* leaf) const;

  static constexpr char kQueryTimeLeaf[] = "HttpsQueryTimeElapsedMs";
  static constexpr char kAddressTimeLeaf[] = "AddressQueryTimeMs";
  static constexpr char kTimeRatioLeaf[] = "HttpsTimeRatioPc";
  static constexpr char kParsableLeaf[] = "Parsable";
  static constexpr char kRecordWithErrorLeaf[] = "RecordWithError";
  static constexpr char kResponseCodeLeaf[] = "RespCode";

 private:
  const bool secure_;
  bool disqualified_ = false;
  bool already_recorded_ = false;
  std::optional<HttpsResponseCode> response_code_;
  size_t record_count_ = 0;
  std::optional<bool> parsable_;
  std::optional<base::TimeDelta> https_time_;
  std::vector<base::TimeDelta> address_times_;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_HTTPS_QUERY_METRICS_H_
