/*
 * Reports the usage bits gathered for one connection a single time, to a histogram and an optional
 * callback.
 */
#include "rtc/peer_connection/usage_event_recorder.h"

#include "rtc/peer_connection/rtc_histograms.h"

namespace rtc {

void UsageEventRecorder::ReportUsagePattern(const std::function<void(uint32_t)>& tell) {
  if (reported_) return;
  // Set before `tell` runs, so a nested call from the callback returns at once.
  reported_ = true;
  AddHistogramSample(GetSparseHistogram("Rtc.PeerConnection.UsagePattern"), static_cast<int32_t>(events_));
  if (tell) tell(events_);
}

}  // namespace rtc
