// The usage events of one connection, kept as a bit set, and the one report of them.
#ifndef BRONTILE_RTC_PEER_CONNECTION_USAGE_EVENT_RECORDER_H_
#define BRONTILE_RTC_PEER_CONNECTION_USAGE_EVENT_RECORDER_H_

#include <cstdint>
#include <functional>

namespace rtc {

enum UsageEvent : uint32_t {
  kUsageRelayServerAdded = 1,
  kUsageStunServerAdded = 2,
  kUsageDataChannelAdded = 4,
  kUsageSetLocalDescription = 32,
  kUsageIceConnected = 512,
  kUsageCloseCalled = 1024,
};

class UsageEventRecorder {
 public:
  void NoteUsageEvent(uint32_t event) { events_ |= event; }
  uint32_t events() const { return events_; }
  bool reported() const { return reported_; }
  // The first call records the set in a sparse histogram and hands it to `tell`; later calls do
  // nothing.
  void ReportUsagePattern(const std::function<void(uint32_t)>& tell);

 private:
  uint32_t events_ = 0;
  bool reported_ = false;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_USAGE_EVENT_RECORDER_H_
