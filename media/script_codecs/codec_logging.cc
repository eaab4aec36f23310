/*
 * Builds the trace names of a codec class once, as the class name plus a fixed suffix per slot,
 * and keeps a codec's media log with the code of its first failure.
 */
#include "media/script_codecs/codec_logging.h"

#include <map>
#include <mutex>

namespace media {

std::string_view CodecTraceSuffix(int slot) {
  static constexpr std::string_view kSuffixes[CodecTraceNames::kSlotCount] = {
      "::Configure",  "::Flush",   "::Decode",        "::Reset",
      "::Close",      "::Output",  "::Reclaim",       "::EncoderReset",
      "::Encode",     "::Queues",  "::Shutdown"};
  // Slots count from 1, so slot 3 reads index 2, "::Decode"; slot 0 or 12 gives an empty suffix.
  return slot >= 1 && slot <= CodecTraceNames::kSlotCount ? kSuffixes[slot - 1]
                                                           : std::string_view();
}

std::unique_ptr<CodecTraceNames> CreateCodecTraceNames() {
  return std::make_unique<CodecTraceNames>();
}

void BuildCodecTraceNames(CodecTraceNames* names, std::string_view class_name) {
  for (int slot = 1; slot <= CodecTraceNames::kSlotCount; ++slot) {
    names->names[slot - 1] = std::string(class_name) + std::string(CodecTraceSuffix(slot));
  }
}

// The map is never destroyed and nothing is erased from it, so a returned reference stays valid
// for the process and may be read without the lock.
const CodecTraceNames& CodecTraceNamesFor(std::string_view class_name) {
  static std::mutex lock;
  static auto* records = new std::map<std::string, std::unique_ptr<CodecTraceNames>, std::less<>>();
  std::lock_guard<std::mutex> hold(lock);
  auto it = records->find(class_name);
  if (it == records->end()) {
    auto names = CreateCodecTraceNames();
    BuildCodecTraceNames(names.get(), class_name);
    it = records->emplace(std::string(class_name), std::move(names)).first;
  }
  return *it->second;
}

CodecLogger::CodecLogger(std::unique_ptr<MediaEventLog> log)
    : log_(log ? std::move(log) : std::make_unique<MediaEventLog>()) {}

CodecLogger::~CodecLogger() = default;

void CodecLogger::LogFailure(std::string_view message, const MediaStatus& status) {
  MEDIA_LOG(kError, log_) << message << " " << MediaStatusToString(status);
  // Kept apart from the log, so the code survives DestroyLog.
  if (!first_error_code_) first_error_code_ = status.code();
}

}  // namespace media
