/*
 * Turns appended WebM bytes into track announcements and media buffers, delivered through the
 * callbacks given to Init(). Bytes wait in one queue while Parse() loops over them, choosing by
 * state_ between top-level elements and the inside of a Cluster. Each step returns the bytes it
 * used, possibly 0, or a negative value on error. Info followed by Tracks creates the cluster
 * parser, without which a Cluster is refused. An error is permanent: even Flush() leaves kError in
 * place.
 */
#include "media/parsers/webm/webm_stream_parser.h"

#include <limits>
#include <utility>

#include "base/logging.h"
#include "media/parsers/webm/webm_tracks_parser.h"

namespace media {

WebmStreamParser::WebmStreamParser() = default;
WebmStreamParser::~WebmStreamParser() = default;

void WebmStreamParser::Init(StreamParserCallbacks callbacks, MediaEventLog* log) {
  CHECK_EQ(state_, kWaitingForInit);
  CHECK(callbacks.init && callbacks.config && callbacks.new_buffers && callbacks.new_segment &&
        callbacks.end_of_segment);
  callbacks_ = std::move(callbacks);
  log_ = log;
  state_ = kParsingHeaders;
}

// Drops queued bytes but keeps cluster_parser_, so the next append may begin at a Cluster without
// repeating Info and Tracks.
void WebmStreamParser::Flush() {
  CHECK_NE(state_, kWaitingForInit);
  queue_.Reset();
  pending_bytes_ = 0;
  if (cluster_parser_) cluster_parser_->Reset();
  if (state_ == kParsingClusters) state_ = kParsingHeaders;
}

// After an error the bytes are dropped and true is returned; Parse() reports the failure. The
// previous append must have been parsed in full, since pending_bytes_ counts a single one.
bool WebmStreamParser::AppendToParseBuffer(const uint8_t* data, size_t size) {
  if (state_ == kError) return true;
  CHECK_EQ(pending_bytes_, 0);
  CHECK_LE(size, static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  if (!queue_.Push(data, size)) return false;
  pending_bytes_ = static_cast<int32_t>(size);
  return true;
}

ParseStatus WebmStreamParser::Parse(int max_pending_bytes) {
  if (state_ == kError) return ParseStatus::kFailed;
  CHECK_NE(state_, kWaitingForInit);
  const uint8_t* data = nullptr;
  int available = 0;
  queue_.Peek(&data, &available);
  // Bytes examined before but left unused are offered again, outside the limit. With 100
  // available, 60 pending and a limit of 25, inspected is 40, now is 25, working is 65 and 35 stay
  // pending.
  const int inspected = available - pending_bytes_;
  const int now = std::min(std::max(max_pending_bytes, 0), pending_bytes_);
  pending_bytes_ -= now;
  const int working = inspected + now;

  int consumed = 0;
  while (working - consumed > 0) {
    const State before = state_;
    int result = 0;
    if (state_ == kParsingHeaders) {
      result = ParseHeaders(data + consumed, working - consumed);
    } else {
      result = ParseCluster(data + consumed, working - consumed);
    }
    if (result < 0) {
      state_ = kError;
      return ParseStatus::kFailed;
    }
    // A zero result ends the loop only if the state stood still: on a Cluster, ParseHeaders() uses
    // nothing but switches state, and the same bytes then go to ParseCluster().
    if (result == 0 && state_ == before) break;
    consumed += result;
  }
  queue_.Pop(consumed);
  return pending_bytes_ > 0 ? ParseStatus::kSuccessHasMoreData : ParseStatus::kSuccess;
}

int WebmStreamParser::ParseHeaders(const uint8_t* data, int size) {
  int32_t id = 0;
  int64_t element_size = 0;
  const int header = ParseWebmElementHeader(data, size, &id, &element_size);
  if (header <= 0) return header;
  switch (id) {
    case webm::kVoid:
    case webm::kCrc32:
    case webm::kChapters:
    case webm::kSeekHead:
    case webm::kTags:
    case webm::kAttachments:
    case webm::kEbmlHeader:
    case webm::kCues:
      if (element_size == kWebmUnknownSize) {
        MEDIA_LOG(kError, log_) << "Unknown size of a skipped element " << std::hex << id;
        return -1;
      }
      // A skipped element is consumed in one piece, so it stays queued until its last byte
      // arrives.
      if (element_size > size - header) return 0;
      return header + static_cast<int>(element_size);
    case webm::kSegment:
      if (element_size == kWebmUnknownSize) unknown_segment_size_ = true;
      // Using up only the header lets the Segment's children be read as top-level elements.
      return header;
    case webm::kInfo:
      return ParseInfoAndTracks(data, size);
    case webm::kCluster:
      if (!cluster_parser_) {
        MEDIA_LOG(kError, log_) << "Found Cluster element before Info.";
        return -1;
      }
      state_ = kParsingClusters;
      callbacks_.new_segment.Run();
      return 0;
    default:
      MEDIA_LOG(kError, log_) << "Unexpected element ID 0x" << std::hex << id;
      return -1;
  }
}

// If either list is incomplete this returns 0 with nothing stored, and the next call parses Info
// again from its start.
int WebmStreamParser::ParseInfoAndTracks(const uint8_t* data, int size) {
  WebmInfoParser info;
  const int info_size = info.Parse(data, size);
  if (info_size <= 0) return info_size;
  WebmTracksParser tracks(log_);
  const int tracks_size = tracks.Parse(data + info_size, size - info_size);
  if (tracks_size <= 0) return tracks_size;

  ParsedStreamInfo stream_info(MediaTime::Infinite());
  if (info.duration() > 0) {
    // A scale of 1000000 ns and a duration of 2500.5 give 2500500 microseconds. The bound sits
    // just under the int64_t maximum, beyond which the cast is undefined.
    const double us = static_cast<double>(info.timecode_scale()) / 1000.0 * info.duration();
    stream_info.duration = us >= 9.2e18 ? MediaTime::Infinite()
                                        : MediaTime::Microseconds(static_cast<int64_t>(us));
  }
  stream_info.timeline_offset = info.date();
  if (info.duration() <= 0 && unknown_segment_size_ && info.date() != 0) {
    stream_info.liveness = StreamLiveness::kLive;
  } else if (info.duration() >= 0) {
    stream_info.liveness = StreamLiveness::kRecorded;
  } else {
    stream_info.liveness = StreamLiveness::kUnknown;
  }

  if (callbacks_.encrypted_init_data) {
    for (const std::string* key_id :
         {&tracks.audio_encryption_key_id(), &tracks.video_encryption_key_id()}) {
      if (key_id->empty()) continue;
      callbacks_.encrypted_init_data.Run(EncryptedInitDataKind::kWebM,
                                         std::vector<uint8_t>(key_id->begin(), key_id->end()));
    }
  }
  if (!callbacks_.config.Run(tracks.TakeTrackList())) return -1;

  cluster_parser_ = std::make_unique<WebmClusterParser>(
      info.timecode_scale(), static_cast<int32_t>(tracks.audio_track_number()),
      tracks.AudioDefaultDuration(info.timecode_scale()),
      static_cast<int32_t>(tracks.video_track_number()),
      tracks.VideoDefaultDuration(info.timecode_scale()), tracks.ignored_tracks(),
      tracks.audio_encryption_key_id(), tracks.video_encryption_key_id(),
      tracks.audio_config().codec(), log_);

  // Runs for the first Info and Tracks pair only; later pairs still run config and replace the
  // cluster parser.
  if (callbacks_.init) {
    stream_info.detected_audio_track_count = tracks.detected_audio_track_count();
    stream_info.detected_video_track_count = tracks.detected_video_track_count();
    std::move(callbacks_.init).Run(stream_info);
    callbacks_.init = {};
  }
  return info_size + tracks_size;
}

int WebmStreamParser::ParseCluster(const uint8_t* data, int size) {
  if (!cluster_parser_) return -1;
  const int result = cluster_parser_->Parse(data, size);
  if (result < 0) return result;
  // Buffers are handed over on each call, even in mid-Cluster, and before end_of_segment runs.
  BufferQueueMap buffers;
  cluster_parser_->GetBuffers(&buffers);
  if (!buffers.empty() && !callbacks_.new_buffers.Run(buffers)) return -1;
  if (cluster_parser_->ClusterEnded()) {
    state_ = kParsingHeaders;
    callbacks_.end_of_segment.Run();
  }
  return result;
}

}  // namespace media
