#include "rtc/stats/legacy_media_reports.h"

#include <cmath>

#include "base/logging.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/stats/legacy_report_collector.h"
#include "rtc/transport/media_section_channel.h"

namespace rtc {

namespace lv = legacy_value;

namespace {

constexpr const char kAudioKindText[] = "audio";
constexpr const char kVideoKindText[] = "video";
constexpr const char kNoImplementation[] = "unknown";
// The content type of a video stream; ours is always real-time video.
constexpr const char kRealtimeContent[] = "realtime";
constexpr int32_t kContentType = 55;

uint32_t FirstSsrc(const MediaStreamInfo& record) { return record.local_ssrcs.empty() ? 0 : record.local_ssrcs[0]; }

int64_t PacketsLost(const MediaStreamInfo& record) {
  return record.remote_stats.empty() ? 0 : record.remote_stats.back().packets_lost;
}

// The channel's send and receive statistics in one record; the receive side's request includes the
// unsignalled stream.
bool CollectChannelInfo(MediaSectionChannel& channel, MediaEngineInfo& info) {
  MediaEngineInfo sent;
  MediaEngineInfo received;
  if (!channel.sender().GetStats(&sent) || !channel.receiver().GetStats(&received, true)) return false;
  info = MediaEngineInfo();
  info.senders = std::move(sent.senders);
  info.send_codecs = std::move(sent.send_codecs);
  info.receivers = std::move(received.receivers);
  info.receive_codecs = std::move(received.receive_codecs);
  info.underrun_count = received.underrun_count;
  return true;
}

class AudioGatherer final : public ChannelStatsGatherer {
 public:
  bool CollectOnWorker() override { return CollectChannelInfo(*channel, info); }
  void WriteReports(LegacyReportCollector& collector) const override {
    WriteStreamReports(collector, true);
    if (info.underrun_count == -2 || info.underrun_count > 0) {
      LegacyReport* session =
          collector.store().FindOrAdd(LegacyReportId::Typed(LegacyReportKind::kSession, collector.session_id()));
      session->AddInt(lv::kAudioUnderruns, info.underrun_count);
    }
  }
  bool HasRemoteAudio() const override { return !info.receivers.empty(); }
};

class VideoGatherer final : public ChannelStatsGatherer {
 public:
  bool CollectOnWorker() override { return CollectChannelInfo(*channel, info); }
  void WriteReports(LegacyReportCollector& collector) const override { WriteStreamReports(collector, false); }
  bool HasRemoteAudio() const override { return false; }
};

}  // namespace

std::unique_ptr<ChannelStatsGatherer> CreateChannelStatsGatherer(MediaType kind) {
  if (kind == MediaType::kAudio) return std::make_unique<AudioGatherer>();
  return std::make_unique<VideoGatherer>();
}

void ChannelStatsGatherer::WriteStreamReports(LegacyReportCollector& collector, bool audio) const {
  const LegacyReportId transport_id = LegacyReportId::Component(transport_name, 1);
  const char* kind_text = audio ? kAudioKindText : kVideoKindText;
  auto write = [&](const MediaStreamInfo& record, bool receiver) {
    const uint32_t ssrc = FirstSsrc(record);
    const std::map<uint32_t, std::string>& tracks = receiver ? receiver_track_ids : sender_track_ids;
    auto track = tracks.find(ssrc);
    const std::string track_id = track == tracks.end() ? std::string() : track->second;
    const LegacyDirection direction = receiver ? LegacyDirection::kReceive : LegacyDirection::kSend;
    LegacyReport* report = collector.PrepareSsrcReport(true, ssrc, track_id, transport_id, direction);
    if (!record.codec_name.empty()) report->AddString(lv::kCodecName, record.codec_name);
    const uint64_t bytes = record.payload_bytes + (collector.standard_bytes() ? 0 : record.header_bytes);
    report->AddInt64(lv::kBytesSent, static_cast<int64_t>(bytes));
    report->AddInt(lv::kPacketsLost, static_cast<int32_t>(PacketsLost(record)));
    if (receiver) {
      report->AddInt(lv::kPacketsReceived, static_cast<int32_t>(record.packets));
      report->AddInt64(lv::kFramesDecoded, static_cast<int64_t>(record.frames));
      report->AddInt(lv::kJitterReceived, static_cast<int32_t>(std::lround(record.jitter_seconds * 1000)));
      if (audio) {
        report->AddFloat(lv::kAudioOutputLevel, static_cast<float>(record.audio_level));
      } else {
        report->AddString(lv::kCodecImplementation, kNoImplementation);
        report->AddInt64(lv::kLastPacketReceived, record.last_packet_received_ms);
      }
    } else {
      report->AddInt(lv::kPacketsSent, static_cast<int32_t>(record.packets));
      if (audio) {
        report->AddInt(lv::kAudioInputLevel, static_cast<int32_t>(std::lround(record.audio_level * 32767)));
      } else {
        report->AddString(lv::kCodecImplementation, kNoImplementation);
      }
    }
    if (audio) {
      report->AddFloat(lv::kTotalAudioEnergy, static_cast<float>(record.total_audio_energy));
      report->AddFloat(lv::kTotalSamplesDuration, static_cast<float>(record.total_samples_duration));
    }
    report->AddFixedText(lv::kMediaType, kind_text);
    if (!audio) report->AddFixedText(kContentType, kRealtimeContent);
    if (!record.remote_stats.empty()) {
      LegacyReport* remote = collector.PrepareSsrcReport(false, ssrc, track_id, transport_id, direction);
      remote->set_timestamp(static_cast<double>(record.remote_stats.front().timestamp_ms));
    }
  };
  for (const MediaStreamInfo& record : info.receivers) write(record, true);
  for (const MediaStreamInfo& record : info.senders) write(record, false);
}

void LegacyReportCollector::ExtractMediaReports(const std::map<std::string, std::string>& transport_names_by_mid) {
  if (!connection_ || !connection_->IsConfiguredForMedia() || !connection_->transceivers()) return;
  struct Pending {
    std::shared_ptr<TransceiverProxy> transceiver;
    std::vector<std::string> sender_tracks;
    std::vector<std::string> receiver_tracks;
  };
  std::vector<Pending> pending;
  std::vector<std::unique_ptr<ChannelStatsGatherer>> gatherers;
  for (const std::shared_ptr<TransceiverProxy>& transceiver : connection_->transceivers()->transceivers()) {
    RtpTransceiver* inner = transceiver->internal();
    MediaSectionChannel* channel = inner->channel();
    if (!channel) continue;
    std::unique_ptr<ChannelStatsGatherer> gatherer = CreateChannelStatsGatherer(channel->media_type());
    gatherer->channel = channel;
    gatherer->section_id = channel->mid();
    auto name = transport_names_by_mid.find(channel->mid());
    gatherer->transport_name = name == transport_names_by_mid.end() ? channel->mid() : name->second;
    // Track ids are read here; the SSRCs they go with are the channel's, read on the worker.
    Pending entry{transceiver, {}, {}};
    for (const std::shared_ptr<SenderProxy>& sender : inner->senders()) {
      const std::shared_ptr<MediaTrack> track = sender->track();
      entry.sender_tracks.push_back(track ? track->id() : std::string());
    }
    for (const std::shared_ptr<ReceiverProxy>& receiver : inner->receivers()) {
      const std::shared_ptr<MediaTrack> track = receiver->track();
      entry.receiver_tracks.push_back(track ? track->id() : std::string());
    }
    pending.push_back(std::move(entry));
    gatherers.push_back(std::move(gatherer));
  }
  if (gatherers.empty()) return;
  BlockingCall(*connection_->worker_thread(), [&] {
    for (size_t i = 0; i < gatherers.size(); ++i) {
      ChannelStatsGatherer& gatherer = *gatherers[i];
      // A sender's SSRC is that of the local source carrying its track (the first one, when the
      // sender has no track); a receiver's that of the remote source in its place, 0 when none.
      const std::vector<MediaSourceDescription>& local = gatherer.channel->local_sources();
      for (size_t s = 0; s < pending[i].sender_tracks.size(); ++s) {
        const std::string& track = pending[i].sender_tracks[s];
        for (const MediaSourceDescription& source : local) {
          if (source.ssrcs.empty() || (!track.empty() && source.id != track)) continue;
          gatherer.sender_track_ids.emplace(source.ssrcs.front(), track);
          break;
        }
      }
      const std::vector<MediaSourceDescription>& remote = gatherer.channel->remote_sources();
      for (size_t r = 0; r < pending[i].receiver_tracks.size(); ++r) {
        const uint32_t ssrc = r < remote.size() && !remote[r].ssrcs.empty() ? remote[r].ssrcs.front() : 0;
        gatherer.receiver_track_ids.emplace(ssrc, pending[i].receiver_tracks[r]);
      }
    }
    for (auto it = gatherers.begin(); it != gatherers.end();) {
      if ((*it)->CollectOnWorker()) {
        ++it;
        continue;
      }
      LOG(ERROR) << "No media channel statistics for section id " << (*it)->section_id;
      it = gatherers.erase(it);
    }
  });
  bool has_remote_audio = false;
  for (const std::unique_ptr<ChannelStatsGatherer>& gatherer : gatherers) {
    gatherer->WriteReports(*this);
    has_remote_audio |= gatherer->HasRemoteAudio();
  }
  RefreshLocalAudioTrackReports(has_remote_audio);
}

}  // namespace rtc
