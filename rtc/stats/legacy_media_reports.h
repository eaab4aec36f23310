// The per-stream reports of the older statistics: one gatherer per media channel, prepared on the
// signaling thread, filled from the channel's media engine sender and receiver on the worker
// thread, then written into the collector's store on the signaling thread.
#ifndef BRONTILE_RTC_STATS_LEGACY_MEDIA_REPORTS_H_
#define BRONTILE_RTC_STATS_LEGACY_MEDIA_REPORTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtc/transport/media_engine.h"

namespace rtc {

class LegacyReportCollector;
class MediaSectionChannel;

class ChannelStatsGatherer {
 public:
  virtual ~ChannelStatsGatherer() = default;

  // Worker thread: replaces the media information when both sides answer.
  virtual bool CollectOnWorker() = 0;
  // Signaling thread.
  virtual void WriteReports(LegacyReportCollector& collector) const = 0;
  virtual bool HasRemoteAudio() const = 0;

  std::string section_id;
  std::string transport_name;
  std::map<uint32_t, std::string> sender_track_ids;    // SSRC → track id
  std::map<uint32_t, std::string> receiver_track_ids;  // SSRC (0: none yet) → track id
  MediaSectionChannel* channel = nullptr;
  MediaEngineInfo info;

 protected:
  void WriteStreamReports(LegacyReportCollector& collector, bool audio) const;
};

// An audio or video gatherer (video for any kind but audio).
std::unique_ptr<ChannelStatsGatherer> CreateChannelStatsGatherer(MediaType kind);

}  // namespace rtc

#endif  // BRONTILE_RTC_STATS_LEGACY_MEDIA_REPORTS_H_
