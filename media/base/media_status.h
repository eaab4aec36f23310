// Media status: success, or an owned failure record with a group, a code, a message, the source
// locations it passed through and an optional cause. Success is a null pointer and costs nothing.
#ifndef BRONTILE_MEDIA_BASE_MEDIA_STATUS_H_
#define BRONTILE_MEDIA_BASE_MEDIA_STATUS_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>

#include "media/base/media_value.h"

namespace media {

// The failure record. Each status owns its own; records are never shared.
struct MediaStatusData {
  // Copies the group text, takes the message over (the caller's string is left empty) and starts
  // with no locations, no cause and an empty data dictionary.
  MediaStatusData(std::string_view group, uint16_t code, std::string&& message, uint64_t extra);
  MediaStatusData(const MediaStatusData&) = delete;
  MediaStatusData& operator=(const MediaStatusData&) = delete;
  // Frees the whole cause chain, one record after the other (a long chain does not recurse).
  ~MediaStatusData();

  std::string group;
  uint16_t code = 0;
  std::string message;
  MediaValue::List locations;
  std::unique_ptr<MediaStatusData> cause;
  MediaValue::Dict data;
  uint64_t extra = 0;
};

// Keys of a location dictionary and the text stored when a location has no file name.
inline constexpr char kStatusFileKey[] = "file";
inline constexpr char kStatusLineKey[] = "line";
inline constexpr char kStatusUnknownFile[] = "(unknown file)";

// Group texts of the makers of the media stack.
inline constexpr std::string_view kEncoderStatusGroup = "EncoderStatus";
inline constexpr std::string_view kDecoderStatusGroup = "DecoderStatus";
inline constexpr std::string_view kPipelineStatusGroup = "PipelineStatus";
inline constexpr std::string_view kMp4FormatStatusGroup = "Mp4Status";

// A deep copy: message, group, code, extra word, locations, the whole cause chain and the data.
std::unique_ptr<MediaStatusData> CloneMediaStatusData(const MediaStatusData& source);
// {file: name or the default text, line: number}.
MediaValue::Dict SourceLocationToDictionary(const std::source_location& location);
void AddMediaStatusLocation(MediaStatusData& data, const std::source_location& location);

class MediaStatus {
 public:
  MediaStatus() = default;  // success
  explicit MediaStatus(std::unique_ptr<MediaStatusData> data) : data_(std::move(data)) {}
  MediaStatus(const MediaStatus& other)
      : data_(other.data_ ? CloneMediaStatusData(*other.data_) : nullptr) {}
  MediaStatus(MediaStatus&&) noexcept = default;
  MediaStatus& operator=(const MediaStatus& other) {
    if (this != &other) data_ = other.data_ ? CloneMediaStatusData(*other.data_) : nullptr;
    return *this;
  }
  MediaStatus& operator=(MediaStatus&&) noexcept = default;

  bool is_ok() const { return data_ == nullptr; }
  explicit operator bool() const { return is_ok(); }
  // 0 for success.
  uint16_t code() const { return data_ ? data_->code : 0; }
  std::string_view group() const { return data_ ? std::string_view(data_->group) : std::string_view(); }
  std::string_view message() const {
    return data_ ? std::string_view(data_->message) : std::string_view();
  }
  const MediaStatusData* data() const { return data_.get(); }
  MediaStatusData* data() { return data_.get(); }

  // Records where the status passed; nothing for success.
  MediaStatus& AddLocation(const std::source_location& location = std::source_location::current());
  // Makes `cause` the cause of this failure (replacing any earlier cause). No effect on success.
  MediaStatus& AddCause(MediaStatus cause);

  std::unique_ptr<MediaStatusData> release() { return std::move(data_); }

 private:
  std::unique_ptr<MediaStatusData> data_;
};

// Builds a status of `group`: code 0 gives success whatever the message; any other code a record
// with the group, code, message and extra word 0, with `location` recorded.
MediaStatus MakeGroupStatus(std::string_view group, uint16_t code, std::string message,
                            const std::source_location& location);

// The encoder group's maker.
MediaStatus MakeEncoderStatus(uint16_t code, std::string message = {},
                              const std::source_location& location = std::source_location::current());

// Makes `destination` a deep copy of `source` (success when `source` holds none), dropping what
// `destination` held.
inline void DeepCopyMediaStatus(MediaStatus& destination, const MediaStatus& source) {
  destination = source;
}

// "ok", or "group:code message" followed by " <- " and each cause in turn.
std::string MediaStatusToString(const MediaStatus& status);
std::ostream& operator<<(std::ostream& out, const MediaStatus& status);

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_MEDIA_STATUS_H_
