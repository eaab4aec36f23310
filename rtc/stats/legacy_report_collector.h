// The older report-style statistics of a connection. So far it keeps the tracks it was told of,
// which is what the connection's track operations and statistics requests ask of it.
#ifndef BRONTILE_RTC_STATS_LEGACY_REPORT_COLLECTOR_H_
#define BRONTILE_RTC_STATS_LEGACY_REPORT_COLLECTOR_H_

#include <set>
#include <string>

namespace rtc {

class MediaTrack;
class RtcPeerConnection;

class LegacyReportCollector {
 public:
  explicit LegacyReportCollector(RtcPeerConnection* connection) : connection_(connection) {}

  // A local or remote track whose reports are to be gathered (audio and video told apart by kind).
  void NoteTrack(const MediaTrack& track);
  bool KnowsTrack(const std::string& id) const { return track_ids_.count(id) != 0; }
  RtcPeerConnection* connection() const { return connection_; }

 private:
  RtcPeerConnection* const connection_;
  std::set<std::string> track_ids_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_STATS_LEGACY_REPORT_COLLECTOR_H_
