// The script codecs' diagnostics: the trace names each codec class builds once from its name, and
// the logger that keeps a codec's media log and the code of its first failure.
#ifndef BRONTILE_MEDIA_SCRIPT_CODECS_CODEC_LOGGING_H_
#define BRONTILE_MEDIA_SCRIPT_CODECS_CODEC_LOGGING_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/base/media_log.h"
#include "media/base/media_status.h"

namespace media {

// Eleven trace names, the class name followed by each slot's suffix. Slots are numbered from 1.
struct CodecTraceNames {
  static constexpr int kSlotCount = 11;
  enum Slot : int {
    kConfigure = 1,
    kFlush = 2,
    kDecode = 3,
    kResetRequest = 4,
    kEncoderClose = 5,
    kOutputEnd = 6,
    kReclaim = 7,
    kEncoderReset = 8,
    kEncode = 9,
    kQueueCounters = 10,
    kShutdown = 11,
  };
  const std::string& name(int slot) const { return names[slot - 1]; }
  std::array<std::string, kSlotCount> names;
};

// The suffix of each slot, in slot order.
std::string_view CodecTraceSuffix(int slot);
std::unique_ptr<CodecTraceNames> CreateCodecTraceNames();
void BuildCodecTraceNames(CodecTraceNames* names, std::string_view class_name);
// The record of one class, built on its first use and kept for the process.
const CodecTraceNames& CodecTraceNamesFor(std::string_view class_name);

// The prefix of the destruction histogram; the codec's class name follows it.
inline constexpr char kCodecDestructionHistogramPrefix[] = "Media.ScriptCodecs.FirstError.";
// The property a codec records in its log when made: the text its execution context supplies.
inline constexpr char kCodecCreatedEvent[] = "scriptCodecCreated";
inline constexpr char kCodecContextKey[] = "context";

class CodecLogger {
 public:
  // `log` receives the records (a clone of the page's log); a log of its own when null.
  explicit CodecLogger(std::unique_ptr<MediaEventLog> log);
  CodecLogger(const CodecLogger&) = delete;
  CodecLogger& operator=(const CodecLogger&) = delete;
  ~CodecLogger();

  // Null once the holder went (after shutdown).
  MediaEventLog* log() const { return log_.get(); }
  // Logs the failure as an error message and keeps its code when it is the first (0 for a
  // success, which still counts as the first).
  void LogFailure(std::string_view message, const MediaStatus& status);
  std::optional<uint16_t> first_error_code() const { return first_error_code_; }
  // The destruction sample: the first failure's code, 0 without one.
  uint16_t DestructionSample() const { return first_error_code_.value_or(0); }
  void DestroyLog() { log_.reset(); }

 private:
  std::optional<uint16_t> first_error_code_;
  std::unique_ptr<MediaEventLog> log_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_SCRIPT_CODECS_CODEC_LOGGING_H_
