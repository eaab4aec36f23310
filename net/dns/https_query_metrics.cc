/*
 * Gathers the timings and outcome of one lookup's queries and turns them into histogram samples.
 * The two save methods only store values; RecordMetrics then decides whether the lookup qualifies
 * and emits everything, so it has to be called after them. Disqualification is sticky: one failed
 * address query silences the whole lookup.
 */
#include "net/dns/https_query_metrics.h"

#include <algorithm>
#include <limits>

#include "base/logging.h"
#include "base/metrics/histogram.h"

namespace net::dns {

HttpsResponseCode HttpsResponseCodeFromRcode(uint8_t rcode) {
  // The known codes 0 to 5 map to 3 to 8, because lower values are taken by outcomes that have no
  // rcode. Codes from 6 up share the unrecognised value.
  switch (rcode) {
    case 0: return kHttpsResponseNoError;
    case 1: return kHttpsResponseFormatError;
    case 2: return kHttpsResponseServerFailure;
    case 3: return kHttpsResponseNameError;
    case 4: return kHttpsResponseNotImplemented;
    case 5: return kHttpsResponseRefused;
    default: return kHttpsResponseUnrecognised;
  }
}

HttpsQueryMetrics::~HttpsQueryMetrics() = default;

std::string HttpsQueryMetrics::HistogramName(const char* leaf) const {
  return std::string("Brontile.DnsTask.RecordHttps.") + (secure_ ? "Secure" : "Insecure") + ".ExpectUnknown." + leaf;
}

void HttpsQueryMetrics::SaveForAddressQuery(base::TimeDelta time, HttpsResponseCode code) {
  address_times_.push_back(time);
  if (code != kHttpsResponseNoError) disqualified_ = true;
}

void HttpsQueryMetrics::SaveForHttps(base::TimeDelta time, HttpsResponseCode code, size_t records,
                                     std::optional<bool> parsable) {
  https_time_ = time;
  response_code_ = code;
  record_count_ = records;
  parsable_ = parsable;
}

void HttpsQueryMetrics::RecordMetrics() {
  // Set before the checks, so a disqualified lookup counts as recorded too.
  already_recorded_ = true;
  if (!https_time_ || address_times_.empty()) disqualified_ = true;
  if (disqualified_) return;
  base::RecordHistogramTimes(HistogramName(kQueryTimeLeaf), *https_time_);
  for (base::TimeDelta time : address_times_) base::RecordHistogramTimes(HistogramName(kAddressTimeLeaf), time);
  const base::TimeDelta slowest = *std::max_element(address_times_.begin(), address_times_.end());
  // A zero time cannot be divided by. The times above are already recorded, but the ratio and the
  // answer histograms are skipped.
  if (slowest.InMicroseconds() == 0) return;
  const double ratio = static_cast<double>(https_time_->InMicroseconds()) /
                       static_cast<double>(slowest.InMicroseconds()) * 100.0;
  // Converting a double outside the int64_t range is undefined, so extreme ratios saturate just
  // short of the limits.
  const int64_t percent = ratio >= 9.2e18 ? std::numeric_limits<int64_t>::max()
                          : ratio <= -9.2e18 ? std::numeric_limits<int64_t>::min()
                                             : static_cast<int64_t>(ratio);
  // Steps of ten percent: 30 ms against 20 ms is 150 percent, giving 15. From 200 percent up,
  // everything lands in 20.
  const int64_t tenth = percent / 10;
  base::RecordHistogramEnumeration(HistogramName(kTimeRatioLeaf),
                                   static_cast<int>(std::clamp<int64_t>(tenth, 0, 20)), 20);
  // SaveForHttps sets the time and the code together, and the time was checked above.
  CHECK(response_code_) << "the HTTPS time comes with its response code";
  // Parsability is counted only for records in an error-free answer, an unset value counting as
  // not parsable. Records that arrive with an error are counted separately.
  if (record_count_ > 0) {
    if (*response_code_ == kHttpsResponseNoError) {
      base::RecordHistogramBoolean(HistogramName(kParsableLeaf), parsable_.value_or(false));
    } else {
      base::RecordHistogramBoolean(HistogramName(kRecordWithErrorLeaf), true);
    }
  }
  base::RecordHistogramEnumeration(HistogramName(kResponseCodeLeaf), *response_code_, kHttpsResponseCodeCount);
}

}  // namespace net::dns
