/*
 * Drives one source buffer: the caller hands in bytes or ready-made chunks, and the parser calls
 * back into this object during that same call. OnConfig matches an initialization segment against
 * the codecs given to Start or ChangeType and creates, re-maps or reconfigures the streams;
 * OnNewBuffers passes parsed frames on to the frame processor. The append window and timestamp
 * offset are stored in members for the length of one append, because the callbacks receive
 * neither. Start has to come before appends, since it installs the callbacks and the expected
 * codecs. Buffered ranges, eviction and seek state are answered by combining the results of the
 * separate streams.
 */
#include "media/source/source_buffer_parser_state.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>
#include <utility>

#include "base/command_line.h"
#include "base/logging.h"
#include "media/base/mime_registry.h"
#include "media/playback/config_log_values.h"
#include "media/source/media_source_stream.h"

namespace media {
namespace {

// Shared by audio and video tracks and counted over the life of the source buffer, so a long
// stream with a silent track cannot flood the log.
constexpr int32_t kMaxSegmentDataMessages = 10;
constexpr char kSuppressedNotice[] =
    "(further messages of this kind are suppressed for this source buffer) ";

// Accepts a null log, so callers need no test of their own.
void Message(MediaEventLog* log, MediaLogLevel level, const std::string& text) {
  if (log) log->AddMessage(level, text);
}

std::string Seconds(MediaTime time) {
  std::ostringstream out;
  out << time.InSecondsF();
  return out.str();
}

}  // namespace

// A prefix matches only as the whole string or when a dot follows it: "avc1" and "avc1.64001f"
// both give H.264, while "avc10" falls through to the name loop below.
VideoCodec VideoCodecFromString(std::string_view codec) {
  auto head = [&](std::string_view prefix) {
    return codec == prefix || codec.starts_with(std::string(prefix) + ".");
  };
  if (head("avc1") || head("avc3")) return VideoCodec::kH264;
  if (head("hev1") || head("hvc1")) return VideoCodec::kHevc;
  if (head("dvh1") || head("dvhe") || head("dva1") || head("dvav") || head("dav1")) {
    return VideoCodec::kDolbyVision;
  }
  if (codec == "vp8" || head("vp08")) return VideoCodec::kVp8;
  if (codec == "vp9" || head("vp09")) return VideoCodec::kVp9;
  if (head("av01")) return VideoCodec::kAv1;
  if (codec == "theora") return VideoCodec::kTheora;
  // The codec's own name, as configuration-based sources give it.
  for (int32_t i = 1; i <= kMaxVideoCodec; ++i) {
    if (codec == VideoCodecName(static_cast<VideoCodec>(i))) return static_cast<VideoCodec>(i);
  }
  return VideoCodec::kUnknown;
}

// Codec strings are tried first; the loop then accepts the codec's plain name, starting at 1 as in
// the video version.
AudioCodec AudioCodecFromString(std::string_view codec) {
  if (AudioCodec known = StringToAudioCodec(codec); known != AudioCodec::kUnknown) return known;
  for (int32_t i = 1; i <= kMaxAudioCodec; ++i) {
    if (codec == AudioCodecName(static_cast<AudioCodec>(i))) return static_cast<AudioCodec>(i);
  }
  return AudioCodec::kUnknown;
}

// Zero can stand for "no limit given" because an accepted value is at least 1 MiB. As an example,
// "64" gives 64 * 1048576 = 67108864 bytes.
uint64_t ReadMemoryLimitSwitch(std::string_view name, MediaEventLog* log) {
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  if (!command_line->HasSwitch(name)) return 0;
  const std::string value = command_line->GetSwitchValue(name);
  int64_t mib = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mib);
  // The number has to fill the whole value, so "64MB" is refused because parsing stops at the "M".
  // An empty value or one too large for 64 bits is refused by the error code.
  if (error != std::errc() || end != value.data() + value.size()) return 0;
  // A negative or huge value would wrap into a meaningless limit: keep the default instead.
  if (mib < 1 || mib > kMaxMemoryLimitSwitchMib) {
    Message(log, MediaLogLevel::kWarning,
            "Ignoring --" + std::string(name) + "=" + value + ": the memory limit must be 1 to " +
                std::to_string(kMaxMemoryLimitSwitchMib) + " MiB");
    return 0;
  }
  return static_cast<uint64_t>(mib) * 1048576u;
}

// Works on plain integer ends. With streams buffered to 100 and 95, the result ends at 95 while
// the source is open and at 100 once it has ended, so a slightly shorter track does not cut off
// the tail.
TimeRangeList IntersectSourceRanges(const std::vector<TimeRangeList>& lists, bool ended) {
  TimeRangeList result;
  if (lists.empty()) return result;
  int64_t highest_end = 0;
  for (const TimeRangeList& list : lists) {
    if (!list.empty()) highest_end = std::max(highest_end, list.end(list.size() - 1));
  }
  // Intersecting needs a starting set that contains everything of interest, hence one range from 0
  // to the highest end. If no stream holds data the result stays empty.
  if (highest_end > 0) AddTimeRange(result, 0, highest_end);
  for (const TimeRangeList& list : lists) {
    TimeRangeList copy = list;
    // Only the last range is stretched, from its own start; earlier gaps remain gaps. A stream
    // with no ranges is left empty and therefore empties the whole intersection.
    if (ended && !copy.empty()) AddTimeRange(copy, copy.start(copy.size() - 1), highest_end);
    result = IntersectTimeRanges(result, copy);
  }
  return result;
}

SourceBufferParserState::SourceBufferParserState(std::unique_ptr<StreamParser> parser,
                                                 std::unique_ptr<CodedFrameProcessor> processor,
                                                 CreateStreamCallback create_stream,
                                                 MediaEventLog* log)
    : parser_(std::move(parser)),
      processor_(std::move(processor)),
      create_stream_(std::move(create_stream)),
      media_log_(log) {
  // Both pointers are used without null tests in the rest of the class.
  CHECK(parser_);
  CHECK(processor_);
}

SourceBufferParserState::~SourceBufferParserState() = default;

void SourceBufferParserState::Start(InitCallback init, std::string_view expected_codecs,
                                    EncryptedInitDataCallback encrypted_init_data) {
  // Both callbacks are stored before the parser is initialized, because InitializeParser looks at
  // encrypted_init_data_ to decide what to bind and the parser may report back from then on.
  init_ = std::move(init);
  encrypted_init_data_ = std::move(encrypted_init_data);
  phase_ = ParserStatePhase::kWaitingForInitSegment;
  InitializeParser(expected_codecs);
}

// Streams, processor and the first-segment flag are kept, so the next initialization segment is
// matched to the existing streams instead of creating new ones. The phase set here is what lets
// OnConfig permit a codec change.
void SourceBufferParserState::ChangeType(std::unique_ptr<StreamParser> parser,
                                         std::string_view expected_codecs) {
  CHECK(parser);
  // The parser calls into this object while an append runs; replacing it then would destroy an
  // object whose method is still on the stack.
  CHECK(!append_in_progress_);
  parser_ = std::move(parser);
  phase_ = ParserStatePhase::kWaitingForInitSegmentAfterParserChange;
  InitializeParser(expected_codecs);
}

void SourceBufferParserState::Remove(MediaTime start, MediaTime end, MediaTime duration) {
  for (MediaSourceStream* stream : streams()) stream->Remove(start, end, duration);
}

// Rebuilds the expected codecs from nothing, so codecs from before a type change do not linger. A
// codec listed twice is stored twice, which makes OnConfig expect two tracks of it.
void SourceBufferParserState::InitializeParser(std::string_view expected_codecs) {
  expected_audio_codecs_.clear();
  expected_video_codecs_.clear();
  std::vector<std::string> codecs;
  SplitCodecList(expected_codecs, &codecs);
  for (const std::string& codec : codecs) {
    // Audio is tried first, so a string known to both lookups would count as audio.
    if (AudioCodec audio = AudioCodecFromString(codec); audio != AudioCodec::kUnknown) {
      expected_audio_codecs_.push_back(audio);
    } else if (VideoCodec video = VideoCodecFromString(codec); video != VideoCodec::kUnknown) {
      expected_video_codecs_.push_back(video);
    } else {
      Message(media_log_, MediaLogLevel::kInfo, "Unrecognized media codec: " + codec);
    }
  }
  StreamParserCallbacks callbacks = BindConsumer(this);
  // With no receiver, the parser gets an empty callback instead of one that would lead to
  // OnEncryptedInitData and be dropped there.
  if (!encrypted_init_data_) callbacks.encrypted_init_data = decltype(callbacks.encrypted_init_data)();
  parser_->Init(std::move(callbacks), media_log_);
}

void SourceBufferParserState::SetSequenceMode(bool sequence_mode) {
  processor_->SetSequenceMode(sequence_mode);
}

void SourceBufferParserState::SetParseWarningCallback(
    CodedFrameProcessor::ParseWarningCallback callback) {
  processor_->SetParseWarningCallback(std::move(callback));
}

void SourceBufferParserState::SetTracksWatcher(TracksWatcher watcher) {
  tracks_watcher_ = std::move(watcher);
}

// Sets up neither append window nor timestamp offset; those exist only inside RunSegmentParser and
// ProcessChunks, and the checks in OnConfig and OnNewBuffers depend on them.
bool SourceBufferParserState::AppendToParseBuffer(const uint8_t* data, size_t size) {
  return parser_->AppendToParseBuffer(data, size);
}

// One call hands the parser a limit of kMaxPendingBytesPerParse and returns its status unchanged.
// The offset stays owned by the caller and is updated in place by OnNewBuffers, so it must remain
// valid until this returns.
ParseStatus SourceBufferParserState::RunSegmentParser(MediaTime append_window_start,
                                                      MediaTime append_window_end,
                                                      MediaTime* timestamp_offset) {
  append_in_progress_ = true;
  append_window_start_ = append_window_start;
  append_window_end_ = append_window_end;
  timestamp_offset_ = timestamp_offset;
  ParseStatus status = parser_->Parse(kMaxPendingBytesPerParse);
  if (status == ParseStatus::kFailed) {
    Message(media_log_, MediaLogLevel::kError,
            "Failed to parse the appended data with the append window [" +
                Seconds(append_window_start) + ", " + Seconds(append_window_end) + ")");
  }
  // The pointer is borrowed for this call only. Clearing it makes frames delivered outside an
  // append stop at the CHECK in OnNewBuffers instead of writing through a stale address.
  timestamp_offset_ = nullptr;
  append_in_progress_ = false;
  return status;
}

// Sets up and clears the same append state as RunSegmentParser, since chunks also come back
// through the consumer callbacks.
bool SourceBufferParserState::ProcessChunks(std::unique_ptr<ParsedBufferQueue> chunks,
                                            MediaTime append_window_start,
                                            MediaTime append_window_end,
                                            MediaTime* timestamp_offset) {
  append_in_progress_ = true;
  append_window_start_ = append_window_start;
  append_window_end_ = append_window_end;
  timestamp_offset_ = timestamp_offset;
  const bool ok = parser_->ProcessChunks(std::move(chunks));
  timestamp_offset_ = nullptr;
  append_in_progress_ = false;
  return ok;
}

// Within each kind the order is by ascending track id, as the maps are sorted. The list is empty
// until an initialization segment has created streams, so methods that loop over it then do
// nothing.
std::vector<MediaSourceStream*> SourceBufferParserState::streams() const {
  std::vector<MediaSourceStream*> out;
  for (const auto& [id, stream] : audio_streams_) out.push_back(stream);
  for (const auto& [id, stream] : video_streams_) out.push_back(stream);
  return out;
}

// For streams holding 30 and 10 bytes and an append of 8, the total is 40 and the shares are 30 *
// 8 / 40 = 6 and 10 * 8 / 40 = 2. Division rounds down, so the shares may add up to slightly less
// than the append.
std::vector<uint64_t> SplitEvictionRequest(const std::vector<uint64_t>& buffered,
                                           uint64_t incoming_bytes) {
  uint64_t total = 0;
  for (uint64_t size : buffered) total += size;
  std::vector<uint64_t> shares(buffered.size(), 0);
  // Avoids dividing by zero when nothing is buffered.
  if (total == 0) return shares;
  for (size_t i = 0; i < buffered.size(); ++i) {
    // 128-bit so that a large buffer times a large append cannot wrap.
    shares[i] = static_cast<uint64_t>(static_cast<unsigned __int128>(buffered[i]) *
                                      incoming_bytes / total);
  }
  return shares;
}

// The stream list is taken once so that index i means the same stream in the sizes, the shares and
// the eviction loop.
bool SourceBufferParserState::EvictFrames(MediaTime media_time, uint64_t incoming_bytes) {
  const std::vector<MediaSourceStream*> all = streams();
  std::vector<uint64_t> buffered;
  for (MediaSourceStream* stream : all) buffered.push_back(stream->GetBufferedBytes());
  const std::vector<uint64_t> shares = SplitEvictionRequest(buffered, incoming_bytes);
  bool ok = true;
  for (size_t i = 0; i < all.size(); ++i) {
    // Empty streams are skipped, having nothing to free. A failure is remembered without leaving
    // the loop, so the remaining streams still free their share.
    if (buffered[i] != 0 && !all[i]->EvictFrames(media_time, shares[i])) ok = false;
  }
  return ok;
}

TimeRangeList SourceBufferParserState::GetBufferedRanges(MediaTime duration, bool ended) const {
  std::vector<TimeRangeList> lists;
  for (MediaSourceStream* stream : streams()) lists.push_back(stream->GetBufferedRanges(duration));
  return IntersectSourceRanges(lists, ended);
}

MediaTime SourceBufferParserState::GetHighestPresentationTimestamp() const {
  // Starting from zero gives zero for a source without streams.
  MediaTime highest = MediaTime::Zero();
  for (MediaSourceStream* stream : streams()) {
    highest = std::max(highest, stream->GetHighestPresentationTimestamp());
  }
  return highest;
}

void SourceBufferParserState::StartReturningData() {
  for (MediaSourceStream* stream : streams()) stream->StartReturningData();
}

void SourceBufferParserState::Seek(MediaTime time) {
  for (MediaSourceStream* stream : streams()) stream->Seek(time);
}

void SourceBufferParserState::OnSetDuration(MediaTime duration) {
  for (MediaSourceStream* stream : streams()) stream->OnSetDuration(duration);
}

// One waiting stream is enough to hold up the seek for the whole source.
bool SourceBufferParserState::IsSeekWaitingForData() const {
  for (MediaSourceStream* stream : streams()) {
    if (stream->IsSeekWaitingForData()) return true;
  }
  return false;
}

void SourceBufferParserState::OnNewSegment() {
  parsing_media_segment_ = true;
  segment_data_.clear();
}

// Compares the tracks known from the initialization segment with the ids OnNewBuffers recorded
// since OnNewSegment. A track without frames is only logged; the append goes on.
void SourceBufferParserState::OnEndOfSegment() {
  parsing_media_segment_ = false;
  auto check = [&](const std::map<int32_t, MediaSourceStream*>& streams) {
    for (const auto& [id, stream] : streams) {
      auto it = segment_data_.find(id);
      if (it != segment_data_.end() && it->second) continue;
      if (segment_data_messages_ >= kMaxSegmentDataMessages) continue;
      ++segment_data_messages_;
      std::string text = "Media segment did not contain any coded frames for track " +
                         std::to_string(id) + ", mismatching initialization segment";
      // The tenth message is the last one and carries the notice itself.
      if (segment_data_messages_ == kMaxSegmentDataMessages) text = kSuppressedNotice + text;
      Message(media_log_, MediaLogLevel::kDebug, text);
    }
  };
  check(audio_streams_);
  check(video_streams_);
}

// For parsers that generate timestamps, this also moves the caller's offset forward so that the
// next append continues where this one ended.
bool SourceBufferParserState::OnNewBuffers(const BufferQueueMap& buffers) {
  CHECK(timestamp_offset_);
  for (const auto& [id, queue] : buffers) segment_data_[id] = true;

  const MediaTime before = *timestamp_offset_;
  MediaTime new_offset = before;
  const bool generates = parser_->GeneratesTimestamps();
  if (generates && !buffers.empty()) {
    MediaTime end = MediaTime::NoTime();
    for (const auto& [id, queue] : buffers) {
      if (queue.empty()) continue;
      const ParsedBufferRef& last = queue.back();
      MediaTime last_end = last->timestamp() + last->duration();
      // The earliest end among the tracks wins. With an offset of 10 s and tracks ending at 2.0 s
      // and 2.1 s, the new offset is 12.0 s.
      if (end.is_no_time() || last_end < end) end = last_end;
    }
    if (!end.is_no_time()) new_offset = before + end;
  }
  const bool result = processor_->ProcessParsedFrames(buffers, append_window_start_,
                                                      append_window_end_, timestamp_offset_);
  // Applied only when the frames were accepted and the processor left the offset alone; an offset
  // changed by the processor takes precedence.
  if (result && generates && *timestamp_offset_ == before) *timestamp_offset_ = new_offset;
  return result;
}

// Returning false rejects the initialization segment. Tracks are handled one by one, so streams
// for earlier tracks may already have been updated when a later track fails.
bool SourceBufferParserState::OnConfig(std::unique_ptr<MediaTrackList> tracks) {
  CHECK(tracks);
  {
    // Ids have to be unique over audio and video together, because frames arrive in a single map
    // keyed by track id.
    std::set<int32_t> ids;
    bool duplicate = false;
    for (const auto& track : tracks->tracks()) {
      if (!ids.insert(track->track_number).second) duplicate = true;
    }
    if (duplicate) {
      Message(media_log_, MediaLogLevel::kError, "Duplicate track ids in the initialization segment");
      for (const auto& track : tracks->tracks()) {
        Message(media_log_, MediaLogLevel::kDebug,
                std::string(track->type == MediaTrack::Type::kAudio ? "audio" : "video") +
                    " track with id " + std::to_string(track->track_number));
      }
      return false;
    }
  }
  CHECK(append_in_progress_);

  // Working copies: each track crosses off one entry, and whatever is left at the end is a missing
  // track. The members stay complete for the next initialization segment.
  std::vector<AudioCodec> audio_left = expected_audio_codecs_;
  std::vector<VideoCodec> video_left = expected_video_codecs_;
  std::map<int32_t, int32_t> id_changes;
  bool success = true;
  const bool codec_change_allowed =
      phase_ == ParserStatePhase::kWaitingForInitSegmentAfterParserChange;

  for (const auto& track : tracks->tracks()) {
    const int32_t id = track->track_number;
    const bool audio = track->type == MediaTrack::Type::kAudio;
    if (track->type != MediaTrack::Type::kAudio && track->type != MediaTrack::Type::kVideo) {
      Message(media_log_, MediaLogLevel::kError,
              "Unsupported track type " + std::to_string(static_cast<int32_t>(track->type)));
      return false;
    }
    if (audio) {
      const AudioStreamConfig& config = tracks->GetAudioConfig(id);
      auto it = std::find(audio_left.begin(), audio_left.end(), config.codec());
      // Entries are used up, so with H.264 expected once, a second H.264 track finds nothing left
      // and is refused. The audio branch works the same way.
      if (it == audio_left.end()) {
        Message(media_log_, MediaLogLevel::kError,
                "Audio stream codec " + std::string(AudioCodecName(config.codec())) +
                    " doesn't match SourceBuffer codecs.");
        return false;
      }
      audio_left.erase(it);
    } else {
      const VideoStreamConfig& config = tracks->GetVideoConfig(id);
      // Needs the first feature for any Dolby Vision, and the second one as well when the stream
      // is not encrypted.
      if (config.codec() == VideoCodec::kDolbyVision &&
          (!base::FeatureList::IsEnabled(kMediaSourceDolbyVision) ||
           (!base::FeatureList::IsEnabled(kMediaSourceClearDolbyVision) &&
            !config.is_encrypted()))) {
        Message(media_log_, MediaLogLevel::kError,
                "Dolby Vision video in a media source is not supported here");
        return false;
      }
      auto it = std::find(video_left.begin(), video_left.end(), config.codec());
      if (it == video_left.end()) {
        Message(media_log_, MediaLogLevel::kError,
                "Video stream codec " + std::string(VideoCodecName(config.codec())) +
                    " doesn't match SourceBuffer codecs.");
        return false;
      }
      video_left.erase(it);
    }

    std::map<int32_t, MediaSourceStream*>& kind_streams = audio ? audio_streams_ : video_streams_;
    MediaSourceStream* stream = nullptr;
    // Streams are created only until one initialization segment has got through the track checks;
    // later segments have to fit the streams that exist.
    if (!first_init_segment_received_) {
      stream = create_stream_ ? create_stream_(audio ? StreamType::kAudio : StreamType::kVideo)
                              : nullptr;
      if (!stream || !processor_->AddTrack(id, stream)) {
        Message(media_log_, MediaLogLevel::kError,
                "Failed to create a stream for track " + std::to_string(id));
        return false;
      }
      kind_streams[id] = stream;
      if (media_log_) {
        std::unique_ptr<MediaEventRecord> record;
        if (audio) {
          DescribeAudioConfigsProperty(&record, {tracks->GetAudioConfig(id)});
        } else {
          DescribeVideoConfigsProperty(&record, {tracks->GetVideoConfig(id)});
        }
        if (record) media_log_->AddRecord(std::move(record));
      }
    } else if (kind_streams.size() > 1) {
      auto it = kind_streams.find(id);
      if (it != kind_streams.end()) stream = it->second;
    } else if (kind_streams.size() == 1) {
      // A single stream of its kind is unambiguous, so its track may return under another id. If
      // id 1 becomes 3, the map entry moves to 3 and 1 -> 3 is noted for the processor. The stream
      // pointer is read before erase, which invalidates the iterator.
      auto it = kind_streams.begin();
      stream = it->second;
      if (it->first != id) {
        id_changes[it->first] = id;
        kind_streams.erase(it);
        kind_streams[id] = stream;
      }
    }
    if (!stream) {
      Message(media_log_, MediaLogLevel::kError,
              "Got unexpected track id " + std::to_string(id) + " in the initialization segment");
      return false;
    }
    // Gives the track the stream's own id, so the tracks watcher sees the same id across
    // initialization segments even if the byte-stream id changes.
    track->id = stream->media_track_id();
    if (audio) {
      const AudioStreamConfig& config = tracks->GetAudioConfig(id);
      processor_->UpdateAudioConfig(config);
      // The update stands to the left of && so that it runs even after an earlier failure; the
      // combined result is judged after the loop.
      success = stream->UpdateAudioConfig(config, codec_change_allowed, media_log_) && success;
    } else {
      success = stream->UpdateVideoConfig(tracks->GetVideoConfig(id), codec_change_allowed,
                                          media_log_) &&
                success;
    }
  }

  if (!audio_left.empty() || !video_left.empty()) {
    for (AudioCodec codec : audio_left) {
      Message(media_log_, MediaLogLevel::kError,
              "Initialization segment misses expected " + std::string(AudioCodecName(codec)) +
                  " track.");
    }
    for (VideoCodec codec : video_left) {
      Message(media_log_, MediaLogLevel::kError,
              "Initialization segment misses expected " + std::string(VideoCodecName(codec)) +
                  " track.");
    }
    return false;
  }
  if (audio_streams_.empty() && video_streams_.empty()) {
    Message(media_log_, MediaLogLevel::kError, "No audio or video tracks in the source");
    return false;
  }
  // The processor still knows its tracks by their old ids; without this, frames arriving under a
  // new id would not match the re-keyed stream maps.
  if (!processor_->UpdateTrackIds(id_changes)) return false;

  processor_->RequireRandomAccessPointAllTracks();
  if (!first_init_segment_received_) {
    first_init_segment_received_ = true;
    // Done once, at the first point where the streams to be limited exist.
    ApplyStreamMemoryLimits();
  }
  if (!success) {
    Message(media_log_, MediaLogLevel::kError, "The initialization segment's configuration cannot replace the current one");
    return false;
  }
  // The two waiting phases are kept apart so that OnInit can tell a first start from a parser
  // change. A further initialization segment in the initialized phase leaves the phase as it is.
  if (phase_ == ParserStatePhase::kWaitingForInitSegment) {
    phase_ = ParserStatePhase::kWaitingForInitDone;
  } else if (phase_ == ParserStatePhase::kWaitingForInitSegmentAfterParserChange) {
    phase_ = ParserStatePhase::kWaitingForInitDoneAfterParserChange;
  }
  // Gives the track list away, so nothing after this may use it.
  if (tracks_watcher_) tracks_watcher_(std::move(tracks));
  return true;
}

// The init callback runs only for the parser given at construction; after ChangeType the phase is
// a different one and the callback is not called again.
void SourceBufferParserState::OnInit(const ParsedStreamInfo& info) {
  const ParserStatePhase was = phase_;
  phase_ = ParserStatePhase::kParserInitialized;
  if (was == ParserStatePhase::kWaitingForInitDone && init_) {
    // Moved out and cleared before the call, so it cannot run twice, even if the callback leads
    // back into this object.
    InitCallback init = std::move(init_);
    init_ = nullptr;
    init(info);
  }
}

void SourceBufferParserState::OnEncryptedInitData(EncryptedInitDataKind kind,
                                                  const std::vector<uint8_t>& data) {
  if (encrypted_init_data_) encrypted_init_data_(kind, data);
}

// A zero from the switch means the streams keep the limit they already have. The limit goes to
// each stream of the kind in full and is not divided among them.
void SourceBufferParserState::ApplyStreamMemoryLimits() {
  const uint64_t audio = ReadMemoryLimitSwitch(kMediaSourceAudioMemoryLimitSwitch, media_log_);
  const uint64_t video = ReadMemoryLimitSwitch(kMediaSourceVideoMemoryLimitSwitch, media_log_);
  if (audio != 0) {
    Message(media_log_, MediaLogLevel::kInfo,
            "Custom audio memory limit: " + std::to_string(audio) + " bytes");
    for (const auto& [id, stream] : audio_streams_) stream->SetMemoryLimit(audio);
  }
  if (video != 0) {
    Message(media_log_, MediaLogLevel::kInfo,
            "Custom video memory limit: " + std::to_string(video) + " bytes");
    for (const auto& [id, stream] : video_streams_) stream->SetMemoryLimit(video);
  }
}

}  // namespace media
