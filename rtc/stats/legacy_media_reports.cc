/*
 * Writes the legacy statistics reports for the audio and video streams of a connection.
 * `ExtractMediaReports` makes one gatherer per transceiver that has a channel, noting track ids on
 * the calling thread. One blocking call to the worker thread then matches SSRCs to those tracks
 * and reads the engine's figures into each gatherer. Back on the calling thread, the gatherers
 * write a report per stream through the collector, using the value lists for audio or video and
 * for sending or receiving. The local audio track reports are refreshed last, as they depend on
 * what all gatherers found.
 */
#include "rtc/stats/legacy_media_reports.h"

#include <algorithm>
#include <climits>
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
// Reported as the codec implementation of every video stream, whether sent or received.
constexpr const char kNoImplementation[] = "unknown";
// The content type of a video stream; ours is always real-time video.
constexpr const char kRealtimeContent[] = "realtime";
constexpr int32_t kContentType = 55;

// A stream without SSRCs counts as 0, the same key that a receiver without a remote source gets in
// `receiver_track_ids`, so the two can still be matched.
uint32_t FirstSsrc(const MediaStreamInfo& record) { return record.local_ssrcs.empty() ? 0 : record.local_ssrcs[0]; }

// Takes the last of the remote reports, and 0 when the other end has not reported.
int64_t PacketsLost(const MediaStreamInfo& record) {
  return record.remote_stats.empty() ? 0 : record.remote_stats.back().packets_lost;
}

// The channel's send and receive statistics in one record; the receive side's request includes the
// unsignalled stream.
bool CollectChannelInfo(MediaSectionChannel& channel, MediaEngineInfo& info) {
  MediaEngineInfo sent;
  MediaEngineInfo received;
  // Both sides must answer: if either fails, `info` is left as it was and the caller drops the
  // whole channel.
  if (!channel.sender().GetStats(&sent) || !channel.receiver().GetStats(&received, true)) return false;
  // Starting from an empty record keeps figures of an earlier collection from surviving in fields
  // that are not copied below.
  info = MediaEngineInfo();
  info.senders = std::move(sent.senders);
  info.send_codecs = std::move(sent.send_codecs);
  info.receivers = std::move(received.receivers);
  info.receive_codecs = std::move(received.receive_codecs);
  info.underrun_count = received.underrun_count;
  return true;
}

// Besides its streams, an audio channel may add an underrun count to the session's report, and its
// receivers decide whether remote audio is present.
class AudioGatherer final : public ChannelStatsGatherer {
 public:
  bool CollectOnWorker() override { return CollectChannelInfo(*channel, info); }
  void WriteReports(LegacyReportCollector& collector) const override {
    WriteStreamReports(collector, true);
    // Positive counts and the special value -2 are written. Zero and the other negative values
    // leave the session report alone.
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

// Any kind other than audio gets the video gatherer.
std::unique_ptr<ChannelStatsGatherer> CreateChannelStatsGatherer(MediaType kind) {
  if (kind == MediaType::kAudio) return std::make_unique<AudioGatherer>();
  return std::make_unique<VideoGatherer>();
}

namespace {

// Legacy integer values have 32 bits, so larger counters stop at the maximum instead of wrapping
// to a negative number: 3000000000 becomes 2147483647. The unsigned overload needs no lower bound.
int32_t Clamp32(uint64_t value) { return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX)); }
// The signed overload keeps negative values, so a loss count of -5 stays -5.
int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}
// Rounds to the nearest millisecond, so 0.0126 seconds becomes 13 and not 12.
int32_t Milliseconds(double seconds) { return static_cast<int32_t>(std::lround(seconds * 1000)); }

void AddAudioReceiverValues(const MediaStreamInfo& record, uint64_t bytes, LegacyReport& report) {
  report.AddString(lv::kCodecName, record.codec_name);
  report.AddFloat(lv::kAudioOutputLevel, static_cast<float>(record.audio_level));
  // The average level is the root of energy per second: an energy of 0.5 over 2 seconds gives 0.5.
  // Before any samples have been counted it is 0, which avoids a division by zero.
  const double average_level =
      record.total_samples_duration > 0 ? std::sqrt(record.total_audio_energy / record.total_samples_duration) : 0;
  report.AddFloat(lv::kAudioLevelAverage, static_cast<float>(average_level));
  report.AddFloat(lv::kAudioFrameRate, static_cast<float>(record.frame_rate));
  // One operand is cast to double before dividing, since an integer division would give 0 for
  // nearly every loss. Losing 5 of 200 expected packets gives 0.025.
  const double loss = record.packets_expected > 0
                          ? static_cast<double>(record.packets_lost_by_sequence) / record.packets_expected
                          : 0;
  report.AddFloat(lv::kAudioPacketLossFraction, static_cast<float>(loss));
  report.AddFloat(lv::kAudioTotalAssemblyDelay, static_cast<float>(record.total_assembly_delay_seconds));
  report.AddFloat(lv::kAudioMaxInterFrameDelay, static_cast<float>(record.max_inter_frame_delay_seconds));
  report.AddFloat(lv::kTotalAudioEnergy, static_cast<float>(record.total_audio_energy));
  report.AddFloat(lv::kTotalSamplesDuration, static_cast<float>(record.total_samples_duration));
  report.AddInt(lv::kJitterReceived, Milliseconds(record.jitter_seconds));
  report.AddInt(lv::kAudioFramesReceived, Clamp32(record.frames));
  report.AddInt(lv::kAudioFramesPlayedOut, Clamp32(record.frames_delivered));
  report.AddInt(lv::kAudioPacketsLost, Clamp32(record.packets_lost_by_sequence));
  report.AddInt(lv::kAudioPacketsDuplicated, Clamp32(record.packets_duplicated));
  report.AddInt(lv::kAudioPacketsReordered, Clamp32(record.packets_reordered));
  report.AddInt(lv::kAudioPacketsRetransmitted, Clamp32(record.packets_retransmitted));
  report.AddInt(lv::kAudioFramesIncomplete, Clamp32(record.frames_incomplete));
  // The size is limited while still unsigned, so the cast to a signed value cannot turn it
  // negative.
  report.AddInt(lv::kLastFrameBytes, static_cast<int32_t>(std::min<uint32_t>(record.last_frame_bytes, INT32_MAX)));
  report.AddInt(lv::kMaxFrameBytes, static_cast<int32_t>(std::min<uint32_t>(record.max_frame_bytes, INT32_MAX)));
  report.AddInt(lv::kPacketsLost, static_cast<int32_t>(PacketsLost(record)));
  report.AddInt(lv::kPacketsReceived, Clamp32(record.packets));
  report.AddInt(lv::kAudioMaxPacketsPerFrame, static_cast<int32_t>(record.max_packets_per_frame));
  // A negative delay means that there is none to report, and the value is then left out. The video
  // report writes 0 in that case.
  if (record.last_assembly_delay_seconds >= 0) {
    report.AddInt(lv::kAudioCurrentDelayMs, Milliseconds(record.last_assembly_delay_seconds));
  }
  // Left out when zero, so a reader has to take a missing value as no dropped packets.
  if (record.packets_dropped != 0) report.AddInt(lv::kPacketsDropped, Clamp32(record.packets_dropped));
  report.AddInt64(lv::kBytesSent, static_cast<int64_t>(bytes));
  report.AddInt64(lv::kFramesDecoded, static_cast<int64_t>(std::min<uint64_t>(record.frames, INT64_MAX)));
  report.AddFixedText(lv::kMediaType, kAudioKindText);
}

// The values every sender report starts with.
void AddCommonSenderValues(const MediaStreamInfo& record, uint64_t bytes, LegacyReport& report) {
  // Senders leave the codec name out when it is empty, whereas the receiver reports write it in
  // any case.
  if (!record.codec_name.empty()) report.AddString(lv::kCodecName, record.codec_name);
  report.AddInt64(lv::kBytesSent, static_cast<int64_t>(bytes));
}

// Adds the audio figures after the common ones. The energy and duration are written as running
// totals, without the average level that the receiver report derives from them.
void AddAudioSenderValues(const MediaStreamInfo& record, uint64_t bytes, LegacyReport& report) {
  AddCommonSenderValues(record, bytes, report);
  report.AddFloat(lv::kTotalAudioEnergy, static_cast<float>(record.total_audio_energy));
  report.AddFloat(lv::kTotalSamplesDuration, static_cast<float>(record.total_samples_duration));
  // Scales a level whose full scale is 1.0 to the 16-bit sample range: 0.5 gives 16383.5, which
  // rounds to 16384.
  report.AddInt(lv::kAudioInputLevel, static_cast<int32_t>(std::lround(record.audio_level * 32767)));
  report.AddInt(lv::kMaxFrameBytes, static_cast<int32_t>(std::min<uint32_t>(record.max_frame_bytes, INT32_MAX)));
  report.AddInt(lv::kPacketsLost, static_cast<int32_t>(PacketsLost(record)));
  report.AddInt(lv::kPacketsSent, Clamp32(record.packets));
  report.AddFixedText(lv::kMediaType, kAudioKindText);
}

void AddVideoReceiverValues(const MediaStreamInfo& record, uint64_t bytes, LegacyReport& report) {
  report.AddString(lv::kCodecName, record.codec_name);
  report.AddString(lv::kCodecImplementation, kNoImplementation);
  report.AddInt64(lv::kBytesSent, static_cast<int64_t>(bytes));
  // The counter is unsigned, so it is capped at the signed 64-bit maximum before the cast.
  report.AddInt64(lv::kFramesDecoded, static_cast<int64_t>(std::min<uint64_t>(record.frames, INT64_MAX)));
  report.AddInt64(lv::kTotalFrameBytesReceived, static_cast<int64_t>(std::min<uint64_t>(record.frame_bytes, INT64_MAX)));
  report.AddInt(lv::kJitterReceived, Milliseconds(record.jitter_seconds));
  // The frame rate is a whole number in video reports, so 29.97 is written as 30, while the audio
  // report keeps it as a float.
  report.AddInt(lv::kVideoFrameRateReceived, static_cast<int32_t>(std::lround(record.frame_rate)));
  report.AddInt(lv::kVideoFramesDelivered, Clamp32(record.frames_delivered));
  report.AddInt(lv::kVideoFramesIncomplete, Clamp32(record.frames_incomplete));
  report.AddInt(lv::kVideoPacketsLost, Clamp32(record.packets_lost_by_sequence));
  report.AddInt(lv::kVideoPacketsDuplicated, Clamp32(record.packets_duplicated));
  report.AddInt(lv::kVideoPacketsReordered, Clamp32(record.packets_reordered));
  report.AddInt(lv::kVideoPacketsRetransmitted, Clamp32(record.packets_retransmitted));
  report.AddInt(lv::kLastFrameBytes, static_cast<int32_t>(std::min<uint32_t>(record.last_frame_bytes, INT32_MAX)));
  report.AddInt(lv::kVideoMaxFrameBytes, static_cast<int32_t>(std::min<uint32_t>(record.max_frame_bytes, INT32_MAX)));
  report.AddInt(lv::kVideoMaxPacketsPerFrame, static_cast<int32_t>(record.max_packets_per_frame));
  report.AddInt(lv::kPacketsLost, static_cast<int32_t>(PacketsLost(record)));
  report.AddInt(lv::kPacketsReceived, Clamp32(record.packets));
  report.AddInt(lv::kVideoMaxInterFrameDelayMs, Milliseconds(record.max_inter_frame_delay_seconds));
  report.AddInt(lv::kVideoMaxAssemblyDelayMs, Milliseconds(record.max_assembly_delay_seconds));
  // A negative delay, meaning none yet, is raised to 0, so this value is present in every video
  // receiver report.
  report.AddInt(lv::kVideoCurrentDelayMs, Milliseconds(std::max(0.0, record.last_assembly_delay_seconds)));
  report.AddInt(lv::kVideoFramesReceived, Clamp32(record.frames));
  report.AddFixedText(lv::kMediaType, kVideoKindText);
  report.AddInt64(lv::kLastPacketReceived, record.last_packet_received_ms);
  report.AddFixedText(kContentType, kRealtimeContent);
}

void AddVideoSenderValues(const MediaStreamInfo& record, uint64_t bytes, LegacyReport& report) {
  AddCommonSenderValues(record, bytes, report);
  report.AddString(lv::kCodecImplementation, kNoImplementation);
  // Retransmission and sending are single bits of `state_flags`. Comparing the masked value with 0
  // gives a true boolean whatever the position of the bit.
  report.AddBoolean(lv::kRetransmissionEnabled, (record.state_flags & MediaStreamInfo::kRetransmissionFlag) != 0);
  report.AddBoolean(lv::kSending, (record.state_flags & MediaStreamInfo::kSendingFlag) != 0);
  // One layer is not simulcast, so this turns true from two layers on.
  report.AddBoolean(lv::kSimulcast, record.layer_count > 1);
  report.AddInt(lv::kLayerCount, static_cast<int32_t>(record.layer_count));
  report.AddInt(lv::kPacketsRetransmittedSent, Clamp32(record.packets_retransmitted));
  report.AddInt(lv::kBytesRetransmittedSent, Clamp32(record.bytes_retransmitted));
  report.AddInt(lv::kRetransmissionRequests, Clamp32(record.retransmission_requests));
  report.AddInt(lv::kFrameRateSent, static_cast<int32_t>(std::lround(record.frame_rate)));
  // The average is capped before rounding, so the result fits both the `long` that `lround`
  // returns and the 32-bit value.
  report.AddInt(lv::kAverageFrameBytesSent, static_cast<int32_t>(std::lround(std::min<double>(record.average_frame_bytes, INT32_MAX))));
  report.AddInt(lv::kMaxFrameBytesSent, static_cast<int32_t>(std::min<uint32_t>(record.max_frame_bytes, INT32_MAX)));
  report.AddInt(lv::kLastFrameBytesSent, static_cast<int32_t>(std::min<uint32_t>(record.last_frame_bytes, INT32_MAX)));
  report.AddInt(lv::kMaxPacketsPerFrameSent, static_cast<int32_t>(record.max_packets_per_frame));
  report.AddInt(lv::kPacketsLost, static_cast<int32_t>(PacketsLost(record)));
  report.AddInt(lv::kPacketsSent, Clamp32(record.packets));
  report.AddInt(lv::kRetransmissionMisses, Clamp32(record.retransmission_misses));
  report.AddInt(lv::kFramesSent, Clamp32(record.frames));
  report.AddInt(lv::kPacketsHeldForRetransmission, static_cast<int32_t>(std::min<uint32_t>(record.packets_held, INT32_MAX)));
  report.AddFixedText(lv::kMediaType, kVideoKindText);
  report.AddFixedText(kContentType, kRealtimeContent);
}

}  // namespace

void ChannelStatsGatherer::WriteStreamReports(LegacyReportCollector& collector, bool audio) const {
  // All streams of the channel refer to component 1 of its transport, so the id is made once.
  const LegacyReportId transport_id = LegacyReportId::Component(transport_name, 1);
  // Writes the reports of one stream. The direction selects the track map, the report's direction
  // and the value list, so a stream passed with the wrong flag would be looked up among the other
  // side's tracks.
  auto write = [&](const MediaStreamInfo& record, bool receiver) {
    const uint32_t ssrc = FirstSsrc(record);
    const std::map<uint32_t, std::string>& tracks = receiver ? receiver_track_ids : sender_track_ids;
    auto track = tracks.find(ssrc);
    // A stream whose SSRC matches no track is still reported, with an empty track id.
    const std::string track_id = track == tracks.end() ? std::string() : track->second;
    const LegacyDirection direction = receiver ? LegacyDirection::kReceive : LegacyDirection::kSend;
    LegacyReport* report = collector.PrepareSsrcReport(true, ssrc, track_id, transport_id, direction);
    // Headers count only in the legacy way of counting: with 1000 payload and 120 header bytes the
    // report says 1120, or 1000 when the collector asks for standard bytes.
    const uint64_t bytes = record.payload_bytes + (collector.standard_bytes() ? 0 : record.header_bytes);
    if (audio) {
      (receiver ? AddAudioReceiverValues : AddAudioSenderValues)(record, bytes, *report);
    } else {
      (receiver ? AddVideoReceiverValues : AddVideoSenderValues)(record, bytes, *report);
    }
    // The other end's view gets a report of its own, and only if it has reported something. It
    // carries the time of that remote report, so a reader can see how old the figures are.
    if (!record.remote_stats.empty()) {
      LegacyReport* remote = collector.PrepareSsrcReport(false, ssrc, track_id, transport_id, direction);
      remote->set_timestamp(static_cast<double>(record.remote_stats.front().timestamp_ms));
    }
  };
  for (const MediaStreamInfo& record : info.receivers) write(record, true);
  for (const MediaStreamInfo& record : info.senders) write(record, false);
}

// Runs in three steps: collect channels and track ids here, read SSRCs and figures in a single
// worker call, then write the reports here. The single call spares a thread switch per channel.
// Nothing is written when the connection is gone or not set up for media.
void LegacyReportCollector::ExtractMediaReports(const std::map<std::string, std::string>& transport_names_by_mid) {
  if (!connection_ || !connection_->IsConfiguredForMedia() || !connection_->transceivers()) return;
  struct Pending {
    // Holding the proxy keeps the transceiver alive until the function returns, which spans the
    // worker call.
    std::shared_ptr<TransceiverProxy> transceiver;
    std::vector<std::string> sender_tracks;
    std::vector<std::string> receiver_tracks;
  };
  // `pending[i]` and `gatherers[i]` describe the same channel, so both must grow together.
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
    // A mid missing from the map stands in as its own transport name.
    gatherer->transport_name = name == transport_names_by_mid.end() ? channel->mid() : name->second;
    // Track ids are read here; the SSRCs they go with are the channel's, read on the worker.
    Pending entry{transceiver, {}, {}};
    for (const std::shared_ptr<SenderProxy>& sender : inner->senders()) {
      const std::shared_ptr<MediaTrack> track = sender->track();
      // A sender without a track still takes a place, as an empty string, and is later matched to
      // the first local source that has an SSRC.
      entry.sender_tracks.push_back(track ? track->id() : std::string());
    }
    for (const std::shared_ptr<ReceiverProxy>& receiver : inner->receivers()) {
      const std::shared_ptr<MediaTrack> track = receiver->track();
      // The empty string keeps the positions in line with the remote sources, which are matched by
      // index.
      entry.receiver_tracks.push_back(track ? track->id() : std::string());
    }
    pending.push_back(std::move(entry));
    gatherers.push_back(std::move(gatherer));
  }
  if (gatherers.empty()) return;
  // The lambda works on this function's locals by reference, and the reports below read what it
  // fills in, so the call has to finish before this thread goes on.
  BlockingCall(*connection_->worker_thread(), [&] {
    for (size_t i = 0; i < gatherers.size(); ++i) {
      ChannelStatsGatherer& gatherer = *gatherers[i];
      // A sender's SSRC is that of the local source carrying its track (the first one, when the
      // sender has no track); a receiver's that of the remote source in its place, 0 when none.
      const std::vector<MediaSourceDescription>& local = gatherer.channel->local_sources();
      for (size_t s = 0; s < pending[i].sender_tracks.size(); ++s) {
        const std::string& track = pending[i].sender_tracks[s];
        for (const MediaSourceDescription& source : local) {
          // With sources a (SSRC 11) and b (SSRC 22), a sender of track b passes over a and
          // records 22. A sender without a track takes 11. Sources without SSRCs are passed over,
          // and a sender that finds none gets no entry.
          if (source.ssrcs.empty() || (!track.empty() && source.id != track)) continue;
          gatherer.sender_track_ids.emplace(source.ssrcs.front(), track);
          break;
        }
      }
      const std::vector<MediaSourceDescription>& remote = gatherer.channel->remote_sources();
      for (size_t r = 0; r < pending[i].receiver_tracks.size(); ++r) {
        const uint32_t ssrc = r < remote.size() && !remote[r].ssrcs.empty() ? remote[r].ssrcs.front() : 0;
        // `emplace` keeps the first entry for a key, so when several receivers end up with SSRC 0,
        // the first one's track id stays.
        gatherer.receiver_track_ids.emplace(ssrc, pending[i].receiver_tracks[r]);
      }
    }
    // This has to come after the matching loop, because erasing a gatherer shifts the later ones
    // and breaks the shared index with `pending`. A channel that fails is logged and dropped
    // without affecting the others, and `erase` returns the next one to visit.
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
  // Waits until every gatherer has been asked, since a single audio channel with a receiver is
  // enough to make the flag true.
  RefreshLocalAudioTrackReports(has_remote_audio);
}

}  // namespace rtc
