/*
 * Turns the bytes of WebM clusters into per-track queues of timestamped buffers. `Parse` feeds an
 * element parser that calls back into this class, and each block passes through `ParseBlock` and
 * `OnBlock` into its `Track`. A track holds back a buffer of unknown duration until its next
 * block, or the end of the cluster, settles it. `GetBuffers` then releases only what precedes the
 * earliest held buffer of either track. It belongs after each `Parse`, because the next `Parse`
 * clears the released buffers. Cluster and block group state lives in members, so a cluster may be
 * spread over several calls.
 */
#include "media/parsers/webm/webm_cluster_parser.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

#include "base/logging.h"
#include "media/parsers/webm/webm_content_encodings.h"

namespace media {

namespace {

constexpr int32_t kTimecode = 0xE7;
constexpr int32_t kSimpleBlock = 0xA3;
constexpr int32_t kBlockGroup = 0xA0;
constexpr int32_t kBlock = 0xA1;
constexpr int32_t kBlockDuration = 0x9B;
constexpr int32_t kReferenceBlock = 0xFB;
constexpr int32_t kDiscardPadding = 0x75A2;
constexpr int32_t kBlockAdditions = 0x75A1;
constexpr int32_t kBlockAddId = 0xEE;
constexpr int32_t kBlockAdditional = 0xA5;

constexpr int kMaxDurationMessages = 10;
constexpr int kMaxEstimateMessages = 10;
constexpr char kSuppressedNotice[] =
    " (further messages of this kind are suppressed for this parser)";
// Used for the last block of a cluster when its track has not yet seen any positive duration.
constexpr int64_t kDefaultAudioDurationUs = 23000;
constexpr int64_t kDefaultVideoDurationUs = 63000;
constexpr int64_t kMaxOpusDurationUs = 120000;

// Frame durations of the Opus TOC configurations (RFC 6716, section 3.1), in microseconds.
constexpr int64_t kOpusFrameDurationsUs[32] = {
    10000, 20000, 40000, 60000, 10000, 20000, 40000, 60000, 10000, 20000, 40000,
    60000, 10000, 20000, 10000, 20000, 2500,  5000,  10000, 20000, 2500,  5000,
    10000, 20000, 2500,  5000,  10000, 20000, 2500,  5000,  10000, 20000};

// Scales ticks to microseconds, truncating towards zero. A timecode scale of 1000000 ns makes the
// multiplier 1000, so 40 ticks become 40000. Values near the 64-bit limits are clamped first,
// because casting an out-of-range double to an integer is undefined.
MediaTime TicksToTime(int64_t ticks, double multiplier) {
  const double us = static_cast<double>(ticks) * multiplier;
  if (us >= 9.2e18) return MediaTime::Microseconds(std::numeric_limits<int64_t>::max());
  if (us <= -9.2e18) return MediaTime::Microseconds(std::numeric_limits<int64_t>::min());
  return MediaTime::Microseconds(static_cast<int64_t>(us));
}

}  // namespace

WebmClusterParser::Track::Track(int32_t track_number, StreamType type,
                                std::optional<MediaTime> default_duration, MediaEventLog* log)
    : track_number_(track_number), type_(type), default_duration_(default_duration), log_(log) {}

// The duration estimate and the message count are kept, so what was learned about the track still
// serves after a reset.
void WebmClusterParser::Track::Reset() {
  queued_.clear();
  waiting_.reset();
  ready_.clear();
}

std::optional<MediaTime> WebmClusterParser::Track::waiting_decode_timestamp() const {
  if (!waiting_) return std::nullopt;
  return waiting_->decode_timestamp();
}

// The arrival of a buffer settles the duration of the one held before it: held at 100 ms, next at
// 133 ms, gives 33 ms. The held buffer is queued first, which keeps arrival order. A new buffer
// without a duration then takes its place.
bool WebmClusterParser::Track::AddBuffer(ParsedBufferRef buffer) {
  if (waiting_) {
    waiting_->set_duration(MediaTime::Microseconds(SaturatedSub(
        buffer->decode_timestamp().InMicroseconds(), waiting_->decode_timestamp().InMicroseconds())));
    if (!QueueBuffer(std::move(waiting_))) return false;
    waiting_.reset();
  }
  if (buffer->duration() == MediaTime::NoTime()) {
    waiting_ = std::move(buffer);
    return true;
  }
  return QueueBuffer(std::move(buffer));
}

bool WebmClusterParser::Track::QueueBuffer(ParsedBufferRef buffer) {
  const MediaTime duration = buffer->duration();
  if (duration == MediaTime::NoTime() || duration.is_negative()) {
    MEDIA_LOG(kError, log_) << "Invalid buffer duration: " << duration.InSecondsF();
    return false;
  }
  // The estimate is the longest duration seen so far: after 20, 0 and 23 ms it is 23 ms. Zero
  // durations are queued but never become the estimate.
  if (duration.InMicroseconds() > 0 &&
      (!estimated_next_duration_ || duration > *estimated_next_duration_)) {
    estimated_next_duration_ = duration;
  }
  queued_.push_back(std::move(buffer));
  return true;
}

void WebmClusterParser::Track::ApplyDurationEstimateIfNeeded() {
  if (!waiting_) return;
  const MediaTime estimate =
      estimated_next_duration_.value_or(MediaTime::Microseconds(
          type_ == StreamType::kAudio ? kDefaultAudioDurationUs : kDefaultVideoDurationUs));
  waiting_->set_duration(estimate);
  waiting_->set_flag(true);  // the duration is an estimate
  if (messages_ < kMaxEstimateMessages) {
    ++messages_;
    MEDIA_LOG(kInfo, log_) << "Estimating WebM block duration=" << estimate.InMicroseconds() / 1000
                           << "ms for the last (Simple)Block in the Cluster for this Track "
                           << "(PTS=" << waiting_->timestamp().InMicroseconds() / 1000
                           << "ms). If this is incorrect, consider muxing with a block duration "
                           << "set for this Track."
                           << (messages_ == kMaxEstimateMessages ? kSuppressedNotice : "");
  }
  // This bypasses `QueueBuffer`, so an estimated duration does not feed back into
  // `estimated_next_duration_`.
  queued_.push_back(std::move(waiting_));
  waiting_.reset();
}

void WebmClusterParser::Track::ExtractReady(MediaTime bound) {
  if (queued_.empty()) return;
  // If even the last buffer lies before the bound, the whole queue moves at once. Otherwise
  // buffers leave from the front; one exactly at the bound stays.
  if (queued_.back()->decode_timestamp() < bound) {
    ready_.insert(ready_.end(), queued_.begin(), queued_.end());
    queued_.clear();
    return;
  }
  while (!queued_.empty() && queued_.front()->decode_timestamp() < bound) {
    ready_.push_back(std::move(queued_.front()));
    queued_.pop_front();
  }
}

WebmClusterParser::WebmClusterParser(int64_t timecode_scale_ns, int32_t audio_track_number,
                                     std::optional<MediaTime> audio_default_duration,
                                     int32_t video_track_number,
                                     std::optional<MediaTime> video_default_duration,
                                     std::set<int64_t> ignored_tracks, std::string audio_key_id,
                                     std::string video_key_id, AudioCodec audio_codec,
                                     MediaEventLog* log)
    : multiplier_(static_cast<double>(timecode_scale_ns) / 1000.0),
      ignored_tracks_(std::move(ignored_tracks)),
      audio_key_id_(std::move(audio_key_id)),
      video_key_id_(std::move(video_key_id)),
      audio_codec_(audio_codec),
      parser_(webm::kCluster, this),
      audio_(audio_track_number, StreamType::kAudio, audio_default_duration, log),
      video_(video_track_number, StreamType::kVideo, video_default_duration, log),
      log_(log) {}

WebmClusterParser::~WebmClusterParser() = default;

// Message counts and the tracks' duration estimates are not reset, so the message limits hold for
// the parser's whole life.
void WebmClusterParser::Reset() {
  last_block_timecode_.reset();
  cluster_timecode_ = -1;
  cluster_start_time_.reset();
  cluster_ended_ = false;
  parser_.Reset();
  audio_.Reset();
  video_.Reset();
  ready_bound_.reset();
  ClearBlockGroup();
}

void WebmClusterParser::LimitedMessage(const std::string& text) {
  // The tenth message carries the suppression notice; later ones are dropped.
  if (duration_messages_ >= kMaxDurationMessages) return;
  ++duration_messages_;
  MEDIA_LOG(kDebug, log_) << text
                          << (duration_messages_ == kMaxDurationMessages ? kSuppressedNotice : "");
}

int WebmClusterParser::Parse(const uint8_t* data, int size) {
  // Buffers released by the previous round are discarded here, while queued and held ones remain.
  // Clearing the bound makes the next `GetBuffers` extract afresh.
  audio_.ready().clear();
  video_.ready().clear();
  ready_bound_.reset();
  const int result = parser_.Parse(data, size);
  if (result < 0) {
    cluster_ended_ = false;
    return result;
  }
  cluster_ended_ = parser_.IsParsingComplete();
  if (cluster_ended_) {
    // A cluster in which no block set the start time takes it from its own timecode. If that is
    // missing too, the cluster is an error.
    if (!cluster_start_time_) {
      if (cluster_timecode_ < 0) return -1;
      cluster_start_time_ = TicksToTime(cluster_timecode_, multiplier_);
    }
    // Prepares for the next cluster, whose block timecodes are relative to a new base and may
    // start lower. `cluster_start_time_` is left in place until the next cluster begins.
    parser_.Reset();
    last_block_timecode_.reset();
    cluster_timecode_ = -1;
  }
  return result;
}

// Extraction happens once per `Parse`; further calls append the same released buffers again. At
// the end of a cluster, held buffers get estimated durations and everything is released. Otherwise
// the earlier held buffer sets the bound: with audio held at 40 ms and video at 33 ms, audio
// queued at 0 and 20 ms goes out. With nothing held, the bound is infinite.
void WebmClusterParser::GetBuffers(BufferQueueMap* buffers) {
  if (!ready_bound_) {
    if (cluster_ended_) {
      audio_.ApplyDurationEstimateIfNeeded();
      video_.ApplyDurationEstimateIfNeeded();
      ready_bound_ = MediaTime::Infinite();
    } else {
      const MediaTime audio_bound = audio_.waiting_decode_timestamp().value_or(MediaTime::Infinite());
      const MediaTime video_bound = video_.waiting_decode_timestamp().value_or(MediaTime::Infinite());
      ready_bound_ = std::min(audio_bound, video_bound);
    }
    audio_.ExtractReady(*ready_bound_);
    video_.ExtractReady(*ready_bound_);
  }
  for (Track* track : {&audio_, &video_}) {
    if (track->ready().empty()) continue;
    ParsedBufferQueue& queue = (*buffers)[track->track_number()];
    queue.insert(queue.end(), track->ready().begin(), track->ready().end());
  }
}

// Returning `this` keeps the same object as the client for nested lists. Each list start clears
// the values that belong to it, so nothing carries over from an earlier cluster or group.
WebmParserClient* WebmClusterParser::OnListStart(int32_t id) {
  if (id == webm::kCluster) {
    cluster_timecode_ = -1;
    cluster_start_time_.reset();
  } else if (id == kBlockGroup) {
    ClearBlockGroup();
  } else if (id == kBlockAdditions) {
    block_add_id_ = -1;
    block_additional_.clear();
    has_block_additional_ = false;
  }
  return this;
}

bool WebmClusterParser::OnListEnd(int32_t id) {
  // The block of a group is parsed only here, because its duration, padding, references and
  // additions are separate elements that may come after it. A group without any ReferenceBlock is
  // treated as a key frame.
  if (id != kBlockGroup) return true;
  if (!has_block_) {
    MEDIA_LOG(kError, log_) << "Block missing from BlockGroup.";
    return false;
  }
  const bool ok = ParseBlock(false, block_data_.data(), static_cast<int>(block_data_.size()),
                             has_block_additional_ ? block_additional_.data() : nullptr,
                             static_cast<int>(block_additional_.size()), block_duration_,
                             discard_padding_.value_or(0), !reference_block_);
  ClearBlockGroup();
  return ok;
}

void WebmClusterParser::ClearBlockGroup() {
  block_data_.clear();
  has_block_ = false;
  block_duration_ = -1;
  block_add_id_ = -1;
  block_additional_.clear();
  has_block_additional_ = false;
  discard_padding_.reset();
  reference_block_ = false;
}

// The fields use -1 for "not set", so a second value for the same element within its list is
// refused. Unknown ids are ignored.
bool WebmClusterParser::OnUInt(int32_t id, uint64_t value) {
  int64_t* field = id == kTimecode        ? &cluster_timecode_
                   : id == kBlockDuration ? &block_duration_
                   : id == kBlockAddId    ? &block_add_id_
                                          : nullptr;
  if (!field) return true;
  if (*field != -1) return false;
  *field = static_cast<int64_t>(value);
  return true;
}

bool WebmClusterParser::OnBinary(int32_t id, const uint8_t* data, int size) {
  switch (id) {
    case kSimpleBlock:
      // A SimpleBlock has no group around it, so it is parsed at once, without a duration (-1),
      // padding or additional data.
      return ParseBlock(true, data, size, nullptr, 0, -1, 0, false);
    case kBlock:
      if (has_block_) {
        MEDIA_LOG(kError, log_) << "More than 1 Block in a BlockGroup is not supported.";
        return false;
      }
      // The bytes are copied because they are needed again at the end of the group, after this
      // callback has returned.
      block_data_.assign(data, data + size);
      has_block_ = true;
      return true;
    case kDiscardPadding: {
      if (discard_padding_ || size < 1 || size > 8) return false;
      // The value is a signed big-endian integer of 1 to 8 bytes. The first byte is sign-extended,
      // so FF 38 becomes -200. Each shift is done unsigned, since left-shifting a negative value
      // may be undefined.
      int64_t value = static_cast<int8_t>(data[0]);
      for (int i = 1; i < size; ++i) value = static_cast<int64_t>(static_cast<uint64_t>(value) << 8 | data[i]);
      discard_padding_ = value;
      return true;
    }
    case kReferenceBlock:
      reference_block_ = true;
      return true;
    case kBlockAdditional: {
      if (has_block_additional_) {
        MEDIA_LOG(kError, log_) << "More than 1 BlockAdditional in a BlockGroup is not supported.";
        return false;
      }
      // The additional data is prefixed with its id as eight big-endian bytes: id 1 gives seven
      // zero bytes and 01. Without an id, all eight bytes are FF. The id has to be read before the
      // data for it to be used.
      const uint64_t add_id = block_add_id_ == -1 ? ~uint64_t{0} : static_cast<uint64_t>(block_add_id_);
      block_additional_.clear();
      for (int i = 7; i >= 0; --i) block_additional_.push_back(static_cast<uint8_t>(add_id >> (8 * i)));
      block_additional_.insert(block_additional_.end(), data, data + size);
      has_block_additional_ = true;
      return true;
    }
    default:
      return true;
  }
}

bool WebmClusterParser::ParseBlock(bool simple, const uint8_t* data, int size,
                                   const uint8_t* additional, int additional_size,
                                   int64_t duration, int64_t discard_padding, bool key_hint) {
  // The block header is one byte of track number with its marker bit, two bytes of timecode and
  // one of flags. For a SimpleBlock, 81 00 21 80 means track 1, timecode 33, no lacing, key frame.
  if (size < 4) return false;
  if (!(data[0] & 0x80)) {
    MEDIA_LOG(kError, log_) << "TrackNumber over 127 not supported";
    return false;
  }
  const uint8_t flags = data[3];
  const int lacing = (flags >> 1) & 3;
  if (lacing) {
    MEDIA_LOG(kError, log_) << "Lacing " << lacing << " is not supported yet.";
    return false;
  }
  const int32_t track_number = data[0] & 0x7F;
  // The timecode is signed and relative to the cluster: FF F6 is -10, a block ten ticks before the
  // cluster's timecode.
  const int16_t timecode = static_cast<int16_t>((data[1] << 8) | data[2]);
  const bool key_frame = simple ? (flags & 0x80) != 0 : key_hint;
  return OnBlock(simple, track_number, timecode, duration, data + 4, size - 4, additional,
                 additional_size, discard_padding, key_frame);
}

bool WebmClusterParser::OnBlock(bool simple, int32_t track_number, int16_t timecode,
                                int64_t duration, const uint8_t* data, int size,
                                const uint8_t* additional, int additional_size,
                                int64_t discard_padding, bool key_frame) {
  if (cluster_timecode_ == -1) {
    MEDIA_LOG(kError, log_) << "Got a block before cluster timecode.";
    return false;
  }
  // The order is checked across both tracks together, and equal timecodes are allowed. Blocks of
  // ignored tracks are checked as well but do not move the mark, as they return before it is
  // updated.
  if (last_block_timecode_ && timecode < *last_block_timecode_) {
    MEDIA_LOG(kError, log_) << "Got a block with a timecode before the previous block.";
    return false;
  }
  Track* track = nullptr;
  const std::string* key_id = nullptr;
  StreamType type = StreamType::kUnknown;
  std::optional<MediaTime> encoded_duration;
  if (track_number == audio_.track_number()) {
    track = &audio_;
    key_id = &audio_key_id_;
    type = StreamType::kAudio;
    // The Opus duration is read from the payload itself, which is possible only when the track has
    // no key id, as encrypted bytes would not show the packet header.
    if (audio_key_id_.empty() && audio_codec_ == AudioCodec::kOpus)
      encoded_duration = ReadOpusDuration(data, size);
  } else if (track_number == video_.track_number()) {
    track = &video_;
    key_id = &video_key_id_;
    type = StreamType::kVideo;
  } else if (ignored_tracks_.count(track_number)) {
    return true;
  } else {
    MEDIA_LOG(kError, log_) << "Unexpected track number " << track_number;
    return false;
  }
  last_block_timecode_ = timecode;

  // The sum of two values below 2^63 overflows only past the 64-bit range: such a block is
  // refused instead of being placed at 0.
  int64_t ticks = 0;
  if (__builtin_add_overflow(cluster_timecode_, static_cast<int64_t>(timecode), &ticks)) {
    MEDIA_LOG(kError, log_) << "Block timecode overflows the cluster timecode.";
    return false;
  }
  const double us = static_cast<double>(ticks) * multiplier_;
  // The range is tested as a double before the cast, which would be undefined outside it. The two
  // extreme integers are refused next, as they stand for infinite times and not for positions.
  if (!std::isfinite(us) || us >= 9.223372036854775807e18 || us < -9.223372036854775808e18) {
    MEDIA_LOG(kError, log_) << "Block timestamp is out of range.";
    return false;
  }
  const int64_t timestamp_us = static_cast<int64_t>(us);
  if (timestamp_us == std::numeric_limits<int64_t>::max() ||
      timestamp_us == std::numeric_limits<int64_t>::min()) {
    MEDIA_LOG(kError, log_) << "Block timestamp is infinite.";
    return false;
  }
  const MediaTime timestamp = MediaTime::Microseconds(timestamp_us);

  std::unique_ptr<SampleDecryptConfig> decrypt_config;
  int offset = 0;
  // For a track with a key id, the decrypt configuration is read from the start of the block, and
  // `offset` tells where the payload begins.
  if (!key_id->empty()) {
    if (!CreateWebmDecryptConfig(data, size, reinterpret_cast<const uint8_t*>(key_id->data()),
                                 static_cast<int>(key_id->size()), &decrypt_config, &offset)) {
      MEDIA_LOG(kError, log_) << "Failed to extract decrypt config.";
      return false;
    }
  }
  ParsedBufferRef buffer = ParsedMediaBuffer::Create(
      data + offset, static_cast<size_t>(size - offset), key_frame, type, track->track_number());
  if (additional) {
    EncodedBufferSideData side;
    side.alpha_data.assign(additional, additional + additional_size);
    buffer->set_side_data(std::move(side));
  }
  if (decrypt_config) buffer->set_decrypt_config(std::move(decrypt_config));
  buffer->SetTimestamp(timestamp);
  buffer->SetDecodeTimestamp(timestamp);
  // The first accepted block of an audio or video track sets the cluster's start time, which may
  // differ from the cluster's timecode.
  if (!cluster_start_time_) cluster_start_time_ = timestamp;

  std::optional<MediaTime> block_duration;
  if (duration >= 0) block_duration = TicksToTime(duration, multiplier_);
  // Duration sources rank as follows: the Opus packet, then BlockDuration, then the track's
  // default. With none of them, the buffer goes on without one and `AddBuffer` may hold it. A
  // mismatch of more than two ticks is only logged: at 1000 us per tick, 22 ms against 20 ms
  // passes quietly, while 23 ms is reported.
  if (encoded_duration) {
    buffer->set_duration(*encoded_duration);
    if (block_duration &&
        std::abs(static_cast<double>(block_duration->InMicroseconds() -
                                     encoded_duration->InMicroseconds())) > 2 * multiplier_) {
      std::ostringstream text;
      text << "BlockDuration (" << block_duration->InMicroseconds() / 1000
           << "ms) differs significantly from encoded duration ("
           << encoded_duration->InMicroseconds() / 1000 << "ms).";
      LimitedMessage(text.str());
    }
  } else if (block_duration) {
    buffer->set_duration(*block_duration);
  } else if (track->default_duration()) {
    buffer->set_duration(*track->default_duration());
  }
  // The padding is in nanoseconds and applies to the end of the buffer, with nothing discarded at
  // the front. 6500000 becomes 6500 us.
  if (discard_padding != 0) {
    buffer->set_discard_padding(
        {MediaTime(), MediaTime::Microseconds(discard_padding / 1000)});
  }
  return track->AddBuffer(std::move(buffer));
}

// The top five bits of the first byte select the frame duration and the low two bits the way
// frames are counted. 0x78 is entry 15 with one frame, so 20 ms; 0x7B followed by 0x03 is three
// such frames, so 60 ms. An unreadable packet gives no duration, and the caller falls back to the
// container's values.
std::optional<MediaTime> WebmClusterParser::ReadOpusDuration(const uint8_t* data, int size) {
  if (size < 1) {
    LimitedMessage("Invalid zero-byte Opus packet; demuxed block duration may be imprecise.");
    return std::nullopt;
  }
  const uint8_t toc = data[0];
  int frames = 1;
  switch (toc & 0x03) {
    case 0:
      frames = 1;
      break;
    case 1:
    case 2:
      frames = 2;
      break;
    default:
      if (size < 2) {
        LimitedMessage("Second byte missing from 'Code 3' Opus packet; demuxed block duration may "
                       "be imprecise.");
        return std::nullopt;
      }
      frames = data[1] & 0x3F;
      if (frames == 0) {
        LimitedMessage("Illegal 'Code 3' Opus packet with frame count zero; demuxed block duration "
                       "may be imprecise.");
        return std::nullopt;
      }
  }
  const int64_t us = frames * kOpusFrameDurationsUs[toc >> 3];
  // A duration over 120 ms is reported but still returned and used. The count is at most 63 and a
  // frame at most 60 ms, so the product stays far from overflow.
  if (us > kMaxOpusDurationUs) {
    std::ostringstream text;
    text << "Warning, demuxed Opus packet with encoded duration: " << us / 1000
         << "ms. Should be no greater than " << kMaxOpusDurationUs / 1000 << "ms.";
    LimitedMessage(text.str());
  }
  return MediaTime::Microseconds(us);
}

}  // namespace media
