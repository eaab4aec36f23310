/*
 * Builds, copies and prints failure records, which form a singly linked chain through their
 * causes. MakeGroupStatus creates a record and stamps its first location; AddLocation and AddCause
 * then extend it, and both leave a success untouched because it has no record to change. The copy,
 * the destructor and the text output walk the chain in a loop, so a long chain costs no stack
 * depth.
 */
#include "media/base/media_status.h"

#include <sstream>

#include "base/logging.h"

namespace media {

MediaStatusData::MediaStatusData(std::string_view group, uint16_t code, std::string&& message,
                                 uint64_t extra)
    : group(group), code(code), message(std::move(message)), extra(extra) {
  CHECK(group.data() != nullptr || group.empty());
}

MediaStatusData::~MediaStatusData() {
  // Unlink the chain first so that each record is destroyed without a cause of its own.
  std::unique_ptr<MediaStatusData> next = std::move(cause);
  while (next) next = std::move(next->cause);
}

// Builds the copy front to back: `slot` points at the empty pointer that takes the next record,
// first `head`, then the `cause` of the record just added.
std::unique_ptr<MediaStatusData> CloneMediaStatusData(const MediaStatusData& source) {
  std::unique_ptr<MediaStatusData> head;
  std::unique_ptr<MediaStatusData>* slot = &head;
  for (const MediaStatusData* from = &source; from; from = from->cause.get()) {
    // The constructor takes the message by rvalue and empties it, so a local copy keeps the source
    // intact.
    std::string message = from->message;
    auto copy = std::make_unique<MediaStatusData>(from->group, from->code, std::move(message),
                                                  from->extra);
    copy->locations = from->locations;
    copy->data = from->data;
    *slot = std::move(copy);
    slot = &(*slot)->cause;
  }
  return head;
}

MediaValue::Dict SourceLocationToDictionary(const std::source_location& location) {
  MediaValue::Dict dict;
  const char* file = location.file_name();
  // Null must be ruled out because MediaValue builds a std::string from the pointer; an empty name
  // gets the default text as well.
  dict[kStatusFileKey] = (file && *file) ? MediaValue(file) : MediaValue(kStatusUnknownFile);
  dict[kStatusLineKey] = MediaValue(static_cast<int64_t>(location.line()));
  return dict;
}

void AddMediaStatusLocation(MediaStatusData& data, const std::source_location& location) {
  data.locations.emplace_back(SourceLocationToDictionary(location));
}

MediaStatus& MediaStatus::AddLocation(const std::source_location& location) {
  if (data_) AddMediaStatusLocation(*data_, location);
  return *this;
}

MediaStatus& MediaStatus::AddCause(MediaStatus cause) {
  // A success passed as the cause releases null, which clears any earlier cause.
  if (data_) data_->cause = cause.release();
  return *this;
}

MediaStatus MakeGroupStatus(std::string_view group, uint16_t code, std::string message,
                            const std::source_location& location) {
  if (code == 0) return MediaStatus();
  auto data = std::make_unique<MediaStatusData>(group, code, std::move(message), 0);
  AddMediaStatusLocation(*data, location);
  return MediaStatus(std::move(data));
}

MediaStatus MakeEncoderStatus(uint16_t code, std::string message,
                              const std::source_location& location) {
  return MakeGroupStatus(kEncoderStatusGroup, code, std::move(message), location);
}

// A failure with one cause that has no message reads, for example, "EncoderStatus:3 failed <-
// Mp4Status:7".
std::string MediaStatusToString(const MediaStatus& status) {
  if (status.is_ok()) return "ok";
  std::ostringstream out;
  const char* separator = "";
  for (const MediaStatusData* data = status.data(); data; data = data->cause.get()) {
    out << separator << data->group << ":" << data->code;
    if (!data->message.empty()) out << " " << data->message;
    separator = " <- ";
  }
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const MediaStatus& status) {
  return out << MediaStatusToString(status);
}

}  // namespace media
