#include "render_common/notification_record.h"

#include <cstring>

#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"
#include "render_common/epoch_time.h"

namespace render_common {
namespace {

using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

// A URL struct when its pointer is set; null leaves the text empty.
bool ReadUrl(const PayloadReader& r, uint64_t field, std::string* out) {
  uint64_t target = 0;
  if (!r.Target(field, &target)) return false;
  out->clear();
  if (target == 0) return true;
  return ipc::bindings::ReadTextStruct(r, field, out);
}

bool ReadOptionalText16(const PayloadReader& r, uint64_t field, std::optional<std::u16string>* out) {
  uint64_t target = 0;
  if (!r.Target(field, &target)) return false;
  if (target == 0) {
    out->reset();
    return true;
  }
  out->emplace();
  return r.String16(field, &**out);
}

bool ReadAction(const PayloadReader& r, uint64_t at, NotificationAction* action) {
  if (!r.Struct(at, kNotificationActionStructSize)) return false;
  action->type = r.Get<uint32_t>(at + 8);
  return r.String(at + 16, &action->action) && r.String16(at + 24, &action->title) &&
         ReadUrl(r, at + 32, &action->icon_url) && ReadOptionalText16(r, at + 40, &action->placeholder);
}

bool ReadActions(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<NotificationAction>>* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Target(field, &array)) return false;
  out->clear();
  if (array == 0) return true;
  if (!r.Array(array, 8, &count)) return false;
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{8} * i, &element)) return false;
    if (element == 0) continue;
    (*out)[i] = std::make_unique<NotificationAction>();
    if (!ReadAction(r, element, (*out)[i].get())) return false;
  }
  return true;
}

template <typename T>
void Put(Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

void LinkString(Message* m, uint32_t field, const std::string& text) {
  PayloadFragment f{m};
  ipc::bindings::SerializeStringAsByteArray(text, &f);
  ipc::bindings::LinkPointer(m, field, f);
}
void LinkText16(Message* m, uint32_t field, const std::u16string& text) {
  PayloadFragment f{m};
  ipc::bindings::SerializeString16(text, &f);
  ipc::bindings::LinkPointer(m, field, f);
}
void LinkUrl(Message* m, uint32_t field, const std::string& url) {
  PayloadFragment f{m};
  ipc::bindings::SerializeTextStruct(url, &f);
  ipc::bindings::LinkPointer(m, field, f);
}

}  // namespace

NotificationRecord::NotificationRecord(const NotificationRecord& other) { *this = other; }

NotificationRecord& NotificationRecord::operator=(const NotificationRecord& other) {
  if (this == &other) return *this;
  title = other.title;
  direction = other.direction;
  language = other.language;
  body = other.body;
  tag = other.tag;
  image_url = other.image_url;
  icon_url = other.icon_url;
  badge_url = other.badge_url;
  vibration_pattern = other.vibration_pattern;
  timestamp = other.timestamp;
  flag0 = other.flag0;
  flag1 = other.flag1;
  flag2 = other.flag2;
  data = other.data;
  CloneNotificationActions(&actions, other.actions);
  optional_time = other.optional_time;
  trailing_code = other.trailing_code;
  return *this;
}

bool NotificationRecord::operator==(const NotificationRecord& o) const {
  if (actions.size() != o.actions.size()) return false;
  for (size_t i = 0; i < actions.size(); ++i) {
    if (!actions[i] || !o.actions[i]) {
      if (actions[i] || o.actions[i]) return false;
    } else if (!(*actions[i] == *o.actions[i])) {
      return false;
    }
  }
  return title == o.title && direction == o.direction && language == o.language && body == o.body &&
         tag == o.tag && image_url == o.image_url && icon_url == o.icon_url && badge_url == o.badge_url &&
         vibration_pattern == o.vibration_pattern && timestamp == o.timestamp && flag0 == o.flag0 &&
         flag1 == o.flag1 && flag2 == o.flag2 && data == o.data && optional_time == o.optional_time &&
         trailing_code == o.trailing_code;
}

std::unique_ptr<NotificationAction> CloneNotificationAction(const NotificationAction& action) {
  return std::make_unique<NotificationAction>(action);
}

void CloneNotificationActions(std::vector<std::unique_ptr<NotificationAction>>* out,
                              const std::vector<std::unique_ptr<NotificationAction>>& source) {
  std::vector<std::unique_ptr<NotificationAction>> copy(source.size());
  for (size_t i = 0; i < source.size(); ++i)
    if (source[i]) copy[i] = CloneNotificationAction(*source[i]);
  *out = std::move(copy);
}

bool ReadNotificationRecord(const PayloadReader& r, uint64_t at, NotificationRecord* out) {
  if (!r.Struct(at, kNotificationStructSize)) return false;
  if (!r.String16(at + 8, &out->title)) return false;
  out->direction = r.Get<int32_t>(at + 16);
  std::optional<std::string> language;
  if (!r.OptionalString(at + 24, &language)) return false;
  if (!r.String16(at + 32, &out->body)) return false;
  std::optional<std::string> tag;
  if (!r.OptionalString(at + 40, &tag)) return false;
  out->tag = tag.value_or(std::string());
  if (!ReadUrl(r, at + 48, &out->image_url) || !ReadUrl(r, at + 56, &out->icon_url) ||
      !ReadUrl(r, at + 64, &out->badge_url))
    return false;
  if (!ipc::bindings::Read32BitArrayToVector2(r, at + 72, &out->vibration_pattern)) return false;
  if (!ReadActions(r, at + 96, &out->actions)) return false;
  std::vector<uint8_t> data;
  if (!ipc::bindings::DeserializeByteArrayOrClear(r, at + 88, &data)) return false;
  uint64_t time = 0;
  if (!r.Target(at + 104, &time)) return false;
  if (time != 0) {
    out->optional_time = 0;
    if (!ipc::bindings::ReadTimeStruct(r, at + 104, &*out->optional_time)) return false;
  } else {
    out->optional_time.reset();
  }
  out->trailing_code = r.Get<int32_t>(at + 112);
  out->language = language.value_or(std::string());
  out->data = std::move(data);
  out->timestamp = UnixScaledToTime(r.Get<double>(at + 80), kNotificationTimestampScale);
  const uint8_t flags = r.Get<uint8_t>(at + 20);
  out->flag0 = flags & 1;
  out->flag1 = flags & 2;
  out->flag2 = flags & 4;

  if (out->vibration_pattern.size() > kMaxVibrationEntries) return false;
  for (int32_t duration : out->vibration_pattern)
    if (static_cast<uint32_t>(duration) > kMaxVibrationDuration) return false;
  if (out->actions.size() > kMaxNotificationActions) return false;
  if (out->data.size() > kMaxNotificationDataBytes) return false;
  return true;
}

void SerializeNotificationRecord(const NotificationRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = ipc::bindings::AllocateBlock(m, kNotificationStructSize);
  fragment->offset = at;
  Put(m, at + 16, record.direction);
  Put<uint8_t>(m, at + 20, (record.flag0 ? 1 : 0) | (record.flag1 ? 2 : 0) | (record.flag2 ? 4 : 0));
  double stamp = 0;
  if (record.timestamp != 0)
    stamp = static_cast<double>(record.timestamp - kMicrosecondsFrom1601To1970) / kNotificationTimestampScale;
  Put(m, at + 80, stamp);
  Put(m, at + 112, record.trailing_code);
  LinkText16(m, at + 8, record.title);
  LinkString(m, at + 24, record.language);
  LinkText16(m, at + 32, record.body);
  LinkString(m, at + 40, record.tag);
  LinkUrl(m, at + 48, record.image_url);
  LinkUrl(m, at + 56, record.icon_url);
  LinkUrl(m, at + 64, record.badge_url);
  const uint32_t pattern = ipc::bindings::AllocateElementArray(m, record.vibration_pattern.size(), 4);
  if (!record.vibration_pattern.empty())
    std::memcpy(m->data() + pattern + 8, record.vibration_pattern.data(), record.vibration_pattern.size() * 4);
  ipc::bindings::LinkPointer(m, at + 72, PayloadFragment{m, pattern});
  PayloadFragment data{m};
  ipc::bindings::SerializeByteArray(record.data, &data);
  ipc::bindings::LinkPointer(m, at + 88, data);
  const uint32_t actions = ipc::bindings::AllocateElementArray(m, record.actions.size(), 8);
  ipc::bindings::LinkPointer(m, at + 96, PayloadFragment{m, actions});
  for (size_t i = 0; i < record.actions.size(); ++i) {
    const NotificationAction* action = record.actions[i].get();
    if (!action) continue;
    const uint32_t a = ipc::bindings::AllocateBlock(m, kNotificationActionStructSize);
    ipc::bindings::LinkPointer(m, actions + 8 + 8 * static_cast<uint32_t>(i), PayloadFragment{m, a});
    Put(m, a + 8, action->type);
    LinkString(m, a + 16, action->action);
    LinkText16(m, a + 24, action->title);
    LinkUrl(m, a + 32, action->icon_url);
    if (action->placeholder) LinkText16(m, a + 40, *action->placeholder);
  }
  if (record.optional_time) {
    PayloadFragment time{m};
    ipc::bindings::SerializeTimeStruct(*record.optional_time, &time);
    ipc::bindings::LinkPointer(m, at + 104, time);
  }
}

}  // namespace render_common
