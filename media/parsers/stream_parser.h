// The contract between the container parsers of media-source playback and the frame processing
// that consumes them: bytes go in; stream descriptions, parsed frames grouped per track and
// media-segment boundaries come out through the consumer's callbacks.
#ifndef BRONTILE_MEDIA_PARSERS_STREAM_PARSER_H_
#define BRONTILE_MEDIA_PARSERS_STREAM_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "media/base/media_log.h"
#include "media/base/parsed_buffer.h"
#include "media/base/track_list.h"

namespace media {

enum class ParseStatus : int32_t { kFailed = 0, kSuccess = 1, kSuccessHasMoreData = 2 };

// The track ids of the audio and the video track of parsers that carry one of each.
inline constexpr int32_t kAudioTrackId = 1;
inline constexpr int32_t kVideoTrackId = 2;
// The kind given to the first track of each type.
inline constexpr char kMainTrackKind[] = "main";

// The kind of encrypted-media initialisation data passed with the sixth callback.
enum class EncryptedInitDataKind : int32_t { kUnknown = 0, kCenc = 1, kWebM = 2, kKeyIds = 3 };

// The receiver of a parser's output: the media-source frame processing.
class StreamParserConsumer {
 public:
  virtual ~StreamParserConsumer() = default;
  // False rejects the stream description, and the parser fails.
  virtual bool OnConfig(std::unique_ptr<MediaTrackList> tracks) = 0;
  // False rejects the frames, and the parser fails.
  virtual bool OnNewBuffers(const BufferQueueMap& buffers) = 0;
  virtual void OnNewSegment() = 0;
  virtual void OnEndOfSegment() = 0;
  // Once, after the first accepted configuration.
  virtual void OnInit(const ParsedStreamInfo& info) = 0;
  // Containers that can carry encrypted media only.
  virtual void OnEncryptedInitData(EncryptedInitDataKind kind, const std::vector<uint8_t>& data) {}
};

// The callbacks a parser keeps; a consumer's methods bound into them by `BindConsumer`.
struct StreamParserCallbacks {
  base::BoundCallback<void(const ParsedStreamInfo&)> init;
  base::RepeatingCallback<bool(std::unique_ptr<MediaTrackList>)> config;
  base::RepeatingCallback<bool(const BufferQueueMap&)> new_buffers;
  base::RepeatingCallback<void()> new_segment;
  base::RepeatingCallback<void()> end_of_segment;
  // Empty for parsers of containers without encryption.
  base::RepeatingCallback<void(EncryptedInitDataKind, const std::vector<uint8_t>&)>
      encrypted_init_data;
};

// Callbacks that call `consumer`, which must outlive the parser.
StreamParserCallbacks BindConsumer(StreamParserConsumer* consumer);

class StreamParser {
 public:
  virtual ~StreamParser() = default;

  // Stores the callbacks and the log (which must outlive the parser) and waits for the first
  // bytes. Every callback but `encrypted_init_data` must be set.
  virtual void Init(StreamParserCallbacks callbacks, MediaEventLog* log) = 0;
  // Drops partly parsed data, as at the start of a new media segment.
  virtual void Flush() = 0;
  // Queues bytes for `Parse`; false when they cannot be kept.
  virtual bool AppendToParseBuffer(const uint8_t* data, size_t size) = 0;
  // Parses up to `max_pending_bytes` of the queued bytes.
  virtual ParseStatus Parse(int max_pending_bytes) = 0;
  // Parsers of ready-made frames take them here; byte-stream parsers refuse.
  virtual bool ProcessChunks(std::unique_ptr<ParsedBufferQueue> chunks) { return false; }
  // True for byte streams without timestamps of their own, whose frames the parser times from
  // zero in every batch it emits.
  virtual bool GeneratesTimestamps() const { return false; }
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PARSERS_STREAM_PARSER_H_
