#include "rtc/stats/legacy_report_collector.h"

#include "rtc/peer_connection/media_track.h"

namespace rtc {

void LegacyReportCollector::NoteTrack(const MediaTrack& track) { track_ids_.insert(track.id()); }

}  // namespace rtc
