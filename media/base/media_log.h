// The media event log: per-player diagnostic records (messages, property changes, events).
//
// One log per player is the receiving log: a subclass that takes the records. Components that live
// apart from the player get clones that share its target, so their records reach the same receiver
// and are dropped silently once the receiver is gone. The receiver is only touched under the
// target's lock, so logs may be used from any thread.
#ifndef BRONTILE_MEDIA_BASE_MEDIA_LOG_H_
#define BRONTILE_MEDIA_BASE_MEDIA_LOG_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "media/base/media_value.h"

namespace media {

enum class MediaEventKind : int32_t { kMessage = 0, kPropertyChange = 1, kEvent = 2 };

struct MediaEventRecord {
  int32_t id = 0;
  MediaEventKind kind = MediaEventKind::kMessage;
  MediaValue::Dict params;
  std::chrono::steady_clock::time_point time;
};

// Message levels; the level's name is the key of a message record.
enum class MediaLogLevel : int32_t { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

enum class MediaLogProperty : int32_t {
  kResolution,
  kTotalBytes,
  kBitrate,
  kMaxDuration,
  kStartTime,
  kIsVideoEncrypted,
  kIsStreaming,
  kFrameUrl,
  kFrameTitle,
  kIsSingleOrigin,
  kIsRangeHeaderSupported,
  kRendererName,
  kVideoDecoderName,
  kIsPlatformVideoDecoder,
  kVideoDecryptingStreamActive,
  kAudioDecoderName,
  kIsPlatformAudioDecoder,
  kAudioDecryptingStreamActive,
  kAudioTracks,
  kTextTracks,
  kVideoTracks,
  kFramerate,
  kPlaybackRoughness,
  kPlaybackFreezing,
  kEncryptionSchemeName,
};
inline constexpr int kMediaLogPropertyCount = 25;

// The key under which an event record keeps its name, and the player-destroyed event's name.
inline constexpr char kMediaEventKey[] = "event";
inline constexpr char kPlayerDestroyedEventName[] = "kMediaPlayerWasDestroyed";
// Stands in for a message text that is not valid UTF-8.
inline constexpr char kInvalidUtf8Notice[] = "[message dropped: its text is not valid UTF-8]";
inline constexpr char kLogTextEllipsis[] = "...";
inline constexpr size_t kMaxLogTextLength = 1000;

class MediaEventLog;

// Shared by a receiving log and all its clones.
struct MediaEventLogTarget {
  std::mutex lock;
  MediaEventLog* receiver = nullptr;  // guarded by lock
};

class MediaEventLog {
 public:
  // A log that is its own receiver, with a fresh target.
  MediaEventLog();
  MediaEventLog(const MediaEventLog&) = delete;
  MediaEventLog& operator=(const MediaEventLog&) = delete;
  // Stops receiving (when this log is the receiver) and drops its reference to the target.
  virtual ~MediaEventLog();

  // A plain log sharing this log's target: what it adds goes to the target's receiver.
  std::unique_ptr<MediaEventLog> Clone();

  // Hands the record to the receiver, or destroys it when there is none.
  void AddRecord(std::unique_ptr<MediaEventRecord> record);
  // A message under the level's name; an invalid UTF-8 text is replaced by a fixed notice.
  void AddMessage(MediaLogLevel level, std::string text);
  // One property change.
  void SetProperty(MediaLogProperty property, MediaValue value);
  // An event record with `name` under the event key and `params` beside it.
  void AddEvent(std::string_view name, MediaValue::Dict params = {});
  // The player-destroyed event, then (when a receiver is still set) PlayerDestroyedLocked.
  void AddPlayerDestroyedEvent();

 protected:
  // Stops this log from receiving (when it is the receiver), keeping its reference. Receiving
  // subclasses call it before their own members go away.
  void Detach();

  // Called with the target lock held; they must not add records or detach. The base versions drop
  // the record and do nothing.
  virtual void AcceptRecordLocked(std::unique_ptr<MediaEventRecord> record);
  virtual void PlayerDestroyedLocked();

 private:
  explicit MediaEventLog(std::shared_ptr<MediaEventLogTarget> target);

  std::shared_ptr<MediaEventLogTarget> target_;
};

std::unique_ptr<MediaEventRecord> CreateMediaEventRecord(MediaEventKind kind);
std::unique_ptr<MediaEventRecord> CreatePlayerDestroyedRecord();

// "error", "warning", "info", "debug"; any other level ends the process.
std::string_view MediaLogLevelName(MediaLogLevel level);
std::string_view MediaLogPropertyName(MediaLogProperty property);

// Texts over 1000 characters become their first 997 followed by "...".
std::string TruncateLogText(std::string text);

bool IsValidUtf8(std::string_view text);

// Collects one message's text and adds it to the log when it ends.
class MediaLogMessageStream {
 public:
  MediaLogMessageStream(MediaLogLevel level, MediaEventLog* log, const char* file = nullptr,
                        int line = 0);
  MediaLogMessageStream(MediaLogLevel level, const std::unique_ptr<MediaEventLog>& log,
                        const char* file = nullptr, int line = 0)
      : MediaLogMessageStream(level, log.get(), file, line) {}
  MediaLogMessageStream(const MediaLogMessageStream&) = delete;
  MediaLogMessageStream& operator=(const MediaLogMessageStream&) = delete;
  ~MediaLogMessageStream();

  std::ostream& stream() { return text_; }
  // Where the message was written; not part of the record.
  const char* file() const { return file_; }
  int line() const { return line_; }

 private:
  const char* file_;
  int line_;
  MediaLogLevel level_;
  MediaEventLog* log_;
  std::ostringstream text_;
};

namespace internal {
struct MediaLogVoidify {
  void operator&(std::ostream&) {}
};
}  // namespace internal

}  // namespace media

// MEDIA_LOG(kInfo, log) << "text";  formats nothing when `log` is null.
#define MEDIA_LOG(level, log)                                    \
  !(log) ? (void)0                                               \
         : ::media::internal::MediaLogVoidify() &                \
               ::media::MediaLogMessageStream(::media::MediaLogLevel::level, (log)).stream()

#endif  // BRONTILE_MEDIA_BASE_MEDIA_LOG_H_
