// A page's notification as it travels from the rendering engine to the browser process, with the
// limits the reader enforces: at most 99 vibration durations of 0 to 10000 ms, at most 2 actions
// and at most 1 MiB of developer data.
//
// Wire form (120 bytes, version 0): +8 title (16-bit text), +16 direction, +20 bits 0-2 the three
// flags, +24 language (byte array, nullable), +32 body (16-bit text), +40 tag (byte array,
// nullable), +48 image, +56 icon, +64 badge (URL structs {16, 0; +8 text}), +72 vibration pattern
// (i32 array, nullable), +80 time stamp (f64 milliseconds since 1970), +88 data (byte array,
// nullable), +96 actions (array of pointers to action structs, nullable elements), +104 optional
// time ({16, 0; +8 i64 microseconds}, nullable), +112 trailing code.
// Action (48 bytes, version 0): +8 type (u32), +16 action id (byte array), +24 title (16-bit
// text), +32 icon (URL struct), +40 placeholder (16-bit text, nullable).
#ifndef BRONTILE_RENDER_COMMON_NOTIFICATION_RECORD_H_
#define BRONTILE_RENDER_COMMON_NOTIFICATION_RECORD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace render_common {

inline constexpr size_t kMaxVibrationEntries = 99;
inline constexpr uint32_t kMaxVibrationDuration = 10000;
inline constexpr size_t kMaxNotificationActions = 2;
inline constexpr size_t kMaxNotificationDataBytes = 1048576;
inline constexpr uint32_t kNotificationStructSize = 120;
inline constexpr uint32_t kNotificationActionStructSize = 48;
// The wire time stamp is in milliseconds.
inline constexpr double kNotificationTimestampScale = 1000.0;

struct NotificationAction {
  uint32_t type = 0;
  std::string action;
  std::u16string title;
  std::string icon_url;
  std::optional<std::u16string> placeholder;
  bool operator==(const NotificationAction&) const = default;
};

struct NotificationRecord {
  NotificationRecord() = default;
  NotificationRecord(const NotificationRecord& other);
  NotificationRecord& operator=(const NotificationRecord& other);
  NotificationRecord(NotificationRecord&&) = default;
  NotificationRecord& operator=(NotificationRecord&&) = default;
  // Member by member; actions by content (a null action equals only a null action).
  bool operator==(const NotificationRecord& other) const;

  std::u16string title;
  int32_t direction = 0;
  std::string language;
  std::u16string body;
  std::string tag;
  std::string image_url;
  std::string icon_url;
  std::string badge_url;
  std::vector<int32_t> vibration_pattern;
  // Microseconds since 1601-01-01 UTC; 0 is the null time.
  int64_t timestamp = 0;
  bool flag0 = false, flag1 = false, flag2 = false;
  std::vector<uint8_t> data;
  std::vector<std::unique_ptr<NotificationAction>> actions;
  std::optional<int64_t> optional_time;
  int32_t trailing_code = 0;
};

std::unique_ptr<NotificationAction> CloneNotificationAction(const NotificationAction& action);
// Null elements stay null.
void CloneNotificationActions(std::vector<std::unique_ptr<NotificationAction>>* out,
                              const std::vector<std::unique_ptr<NotificationAction>>& source);

// Reads the struct at `at` and then checks the limits; false at the first failing field or broken
// limit (the partly filled record stays valid).
bool ReadNotificationRecord(const ipc::bindings::PayloadReader& reader, uint64_t at, NotificationRecord* out);
// Writes the record (the time stamp as milliseconds since 1970); the fragment names its struct.
void SerializeNotificationRecord(const NotificationRecord& record, ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_NOTIFICATION_RECORD_H_
