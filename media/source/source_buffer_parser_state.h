// One source buffer of a media source: its byte-stream parser, its coded frame processor and its
// audio and video streams by byte-stream track id. Appended bytes go to the parser; initialisation
// segments configure (or re-map) the streams; parsed frames go through the frame processor into
// the streams. It also answers the buffered ranges, highest timestamp and seek state of the source.
#ifndef BRONTILE_MEDIA_SOURCE_SOURCE_BUFFER_PARSER_STATE_H_
#define BRONTILE_MEDIA_SOURCE_SOURCE_BUFFER_PARSER_STATE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "media/base/audio_stream_config.h"
#include "media/base/media_log.h"
#include "media/base/video_stream_config.h"
#include "media/parsers/stream_parser.h"
#include "media/playback/time_range_list.h"
#include "media/source/coded_frame_processor.h"

namespace media {

class MediaSourceStream;

inline constexpr int kMaxPendingBytesPerParse = 131072;

// Memory limits of a source's streams in MiB (1 to 4096).
inline constexpr char kMediaSourceAudioMemoryLimitSwitch[] = "mse-audio-buffer-size-mib";
inline constexpr char kMediaSourceVideoMemoryLimitSwitch[] = "mse-video-buffer-size-mib";
inline constexpr int64_t kMaxMemoryLimitSwitchMib = 4096;
// Dolby Vision in a media source: allowed at all, and allowed without encryption.
inline constexpr base::Feature kMediaSourceDolbyVision{"MediaSourceDolbyVision",
                                                       base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kMediaSourceClearDolbyVision{"MediaSourceClearDolbyVision",
                                                            base::FEATURE_DISABLED_BY_DEFAULT};

enum class ParserStatePhase : int32_t {
  kUninitialized = 0,
  kWaitingForInitSegment = 1,
  kWaitingForInitDone = 2,
  kParserInitialized = 3,
  kWaitingForInitSegmentAfterParserChange = 4,
  kWaitingForInitDoneAfterParserChange = 5,
};

// The codec a codec string (or the codec's own name) names; unknown for anything else.
VideoCodec VideoCodecFromString(std::string_view codec);
AudioCodec AudioCodecFromString(std::string_view codec);
// The bytes a memory-limit switch asks for, or 0 when it is absent, unparsable or outside
// 1 to 4096 MiB (the last two with a message).
uint64_t ReadMemoryLimitSwitch(std::string_view name, MediaEventLog* log);

class SourceBufferParserState : public StreamParserConsumer {
 public:
  // Returns the stream for a kind (audio or video), owned by the caller, or null.
  using CreateStreamCallback = std::function<MediaSourceStream*(StreamType)>;
  using InitCallback = std::function<void(const ParsedStreamInfo&)>;
  using EncryptedInitDataCallback =
      std::function<void(EncryptedInitDataKind, const std::vector<uint8_t>&)>;
  using TracksWatcher = std::function<void(std::unique_ptr<MediaTrackList>)>;

  SourceBufferParserState(std::unique_ptr<StreamParser> parser,
                          std::unique_ptr<CodedFrameProcessor> processor,
                          CreateStreamCallback create_stream, MediaEventLog* log);
  ~SourceBufferParserState() override;

  void Start(InitCallback init, std::string_view expected_codecs,
             EncryptedInitDataCallback encrypted_init_data);
  void SetSequenceMode(bool sequence_mode);
  void SetParseWarningCallback(CodedFrameProcessor::ParseWarningCallback callback);
  void SetTracksWatcher(TracksWatcher watcher);

  bool AppendToParseBuffer(const uint8_t* data, size_t size);
  ParseStatus RunSegmentParser(MediaTime append_window_start, MediaTime append_window_end,
                               MediaTime* timestamp_offset);
  // Ready-made frames for a parser of encoded chunks; false when they are refused.
  bool ProcessChunks(std::unique_ptr<ParsedBufferQueue> chunks, MediaTime append_window_start,
                     MediaTime append_window_end, MediaTime* timestamp_offset);
  bool EvictFrames(MediaTime media_time, uint64_t incoming_bytes);
  TimeRangeList GetBufferedRanges(MediaTime duration, bool ended) const;
  MediaTime GetHighestPresentationTimestamp() const;
  void StartReturningData();
  void Seek(MediaTime time);
  void OnSetDuration(MediaTime duration);
  void Remove(MediaTime start, MediaTime end, MediaTime duration);
  // A new parser for a new container type or codecs; codec changes are allowed in its next
  // initialisation segment.
  void ChangeType(std::unique_ptr<StreamParser> parser, std::string_view expected_codecs);
  bool GeneratesTimestamps() const { return parser_->GeneratesTimestamps(); }
  bool IsSeekWaitingForData() const;
  // Every stream, audio first.
  std::vector<MediaSourceStream*> streams() const;

  ParserStatePhase phase() const { return phase_; }
  CodedFrameProcessor* processor() { return processor_.get(); }
  bool parsing_media_segment() const { return parsing_media_segment_; }

  // StreamParserConsumer.
  bool OnConfig(std::unique_ptr<MediaTrackList> tracks) override;
  bool OnNewBuffers(const BufferQueueMap& buffers) override;
  void OnNewSegment() override;
  void OnEndOfSegment() override;
  void OnInit(const ParsedStreamInfo& info) override;
  void OnEncryptedInitData(EncryptedInitDataKind kind, const std::vector<uint8_t>& data) override;

 private:
  void ApplyStreamMemoryLimits();
  void InitializeParser(std::string_view expected_codecs);

  int32_t segment_data_messages_ = 0;
  MediaTime* timestamp_offset_ = nullptr;
  MediaTime append_window_start_ = MediaTime::Zero();
  MediaTime append_window_end_ = MediaTime::Zero();
  bool parsing_media_segment_ = false;
  std::map<int32_t, bool> segment_data_;
  std::unique_ptr<StreamParser> parser_;
  std::map<int32_t, MediaSourceStream*> audio_streams_;
  std::map<int32_t, MediaSourceStream*> video_streams_;
  std::unique_ptr<CodedFrameProcessor> processor_;
  CreateStreamCallback create_stream_;
  MediaEventLog* media_log_;
  InitCallback init_;
  EncryptedInitDataCallback encrypted_init_data_;
  ParserStatePhase phase_ = ParserStatePhase::kUninitialized;
  TracksWatcher tracks_watcher_;
  bool append_in_progress_ = false;
  bool first_init_segment_received_ = false;
  std::vector<AudioCodec> expected_audio_codecs_;
  std::vector<VideoCodec> expected_video_codecs_;
};

// The buffered ranges of a source from those of its streams: their intersection, with each
// stream's last range reaching the highest end once the source has ended.
TimeRangeList IntersectSourceRanges(const std::vector<TimeRangeList>& lists, bool ended);
// What each stream is asked to free for an append of `incoming_bytes`: a share in proportion to
// what it holds.
std::vector<uint64_t> SplitEvictionRequest(const std::vector<uint64_t>& buffered,
                                           uint64_t incoming_bytes);

}  // namespace media

#endif  // BRONTILE_MEDIA_SOURCE_SOURCE_BUFFER_PARSER_STATE_H_
