/*
 * Turns messages, property changes and events into timestamped records and hands them to one
 * receiving log. A log and its clones share a target object, whose lock guards the pointer to the
 * receiver; the log that created the target is that receiver until it detaches. Records added
 * later through a surviving clone are dropped. The message stream collects text and adds it to a
 * log when it is destroyed.
 */
#include "media/base/media_log.h"

#include "base/logging.h"

namespace media {

namespace {

// Indexed by the numeric value of the property, so the order here must follow the enum; the size
// assertion below can't notice two swapped names.
constexpr std::string_view kPropertyNames[] = {
    "kResolution",
    "kTotalBytes",
    "kBitrate",
    "kMaxDuration",
    "kStartTime",
    "kIsVideoEncrypted",
    "kIsStreaming",
    "kFrameUrl",
    "kFrameTitle",
    "kIsSingleOrigin",
    "kIsRangeHeaderSupported",
    "kRendererName",
    "kVideoDecoderName",
    "kIsPlatformVideoDecoder",
    "kVideoDecryptingStreamActive",
    "kAudioDecoderName",
    "kIsPlatformAudioDecoder",
    "kAudioDecryptingStreamActive",
    "kAudioTracks",
    "kTextTracks",
    "kVideoTracks",
    "kFramerate",
    "kPlaybackRoughness",
    "kPlaybackFreezing",
    "kEncryptionSchemeName",
};
static_assert(std::size(kPropertyNames) == kMediaLogPropertyCount);
static_assert(sizeof(kMediaEventKey) - 1 == 5);
static_assert(sizeof(kPlayerDestroyedEventName) - 1 == 24);
static_assert(sizeof(kInvalidUtf8Notice) - 1 == 46);
static_assert(sizeof(kLogTextEllipsis) - 1 == 3);

}  // namespace

MediaEventLog::MediaEventLog() : target_(std::make_shared<MediaEventLogTarget>()) {
  // No lock is needed yet, because no other log can hold this new target.
  target_->receiver = this;
}

// Used for clones: it shares the target but leaves the receiver alone, so a clone's records go to
// the original log.
MediaEventLog::MediaEventLog(std::shared_ptr<MediaEventLogTarget> target)
    : target_(std::move(target)) {}

MediaEventLog::~MediaEventLog() { Detach(); }

// Taking the lock waits for a delivery in progress on another thread; after the return no further
// record reaches this log through the target. The comparison keeps a clone's destruction from
// cutting off the original.
void MediaEventLog::Detach() {
  std::lock_guard<std::mutex> hold(target_->lock);
  if (target_->receiver == this) target_->receiver = nullptr;
}

std::unique_ptr<MediaEventLog> MediaEventLog::Clone() {
  return std::unique_ptr<MediaEventLog>(new MediaEventLog(target_));
}

// Drops the record. This runs with the target's lock held, and that mutex is not recursive, so an
// implementation must not add records to the same target or call Detach.
void MediaEventLog::AcceptRecordLocked(std::unique_ptr<MediaEventRecord> record) {}

void MediaEventLog::PlayerDestroyedLocked() {}

void MediaEventLog::AddRecord(std::unique_ptr<MediaEventRecord> record) {
  {
    std::lock_guard<std::mutex> hold(target_->lock);
    if (target_->receiver) {
      target_->receiver->AcceptRecordLocked(std::move(record));
      return;
    }
  }
  // No receiver: the record is destroyed here, after the lock is released.
  record.reset();
}

void MediaEventLog::AddMessage(MediaLogLevel level, std::string text) {
  auto record = CreateMediaEventRecord(MediaEventKind::kMessage);
  // The whole text is replaced, not just the bad bytes, so the record holds either the full
  // message or the notice.
  if (!IsValidUtf8(text)) text = kInvalidUtf8Notice;
  record->params[std::string(MediaLogLevelName(level))] = MediaValue(std::move(text));
  AddRecord(std::move(record));
}

void MediaEventLog::SetProperty(MediaLogProperty property, MediaValue value) {
  auto record = CreateMediaEventRecord(MediaEventKind::kPropertyChange);
  record->params[std::string(MediaLogPropertyName(property))] = std::move(value);
  AddRecord(std::move(record));
}

void MediaEventLog::AddEvent(std::string_view name, MediaValue::Dict params) {
  auto record = CreateMediaEventRecord(MediaEventKind::kEvent);
  record->params = std::move(params);
  // Written after the caller's parameters are moved in, so an entry they hold under the same key
  // is overwritten by the event name.
  record->params[kMediaEventKey] = MediaValue(std::string(name));
  AddRecord(std::move(record));
}

// The receiver gets the record first and the notification second. AddRecord has released the lock
// by the time it is taken again here; holding it across both steps would deadlock. A receiver that
// detaches in between misses the notification.
void MediaEventLog::AddPlayerDestroyedEvent() {
  AddRecord(CreatePlayerDestroyedRecord());
  std::lock_guard<std::mutex> hold(target_->lock);
  if (target_->receiver) target_->receiver->PlayerDestroyedLocked();
}

std::unique_ptr<MediaEventRecord> CreateMediaEventRecord(MediaEventKind kind) {
  auto record = std::make_unique<MediaEventRecord>();
  record->kind = kind;
  // The steady clock doesn't jump when the system time is changed, so times can be compared within
  // a run but are not calendar times.
  record->time = std::chrono::steady_clock::now();
  return record;
}

std::unique_ptr<MediaEventRecord> CreatePlayerDestroyedRecord() {
  auto record = CreateMediaEventRecord(MediaEventKind::kEvent);
  record->params[kMediaEventKey] = MediaValue(kPlayerDestroyedEventName);
  return record;
}

std::string_view MediaLogLevelName(MediaLogLevel level) {
  switch (level) {
    case MediaLogLevel::kError:
      return "error";
    case MediaLogLevel::kWarning:
      return "warning";
    case MediaLogLevel::kInfo:
      return "info";
    case MediaLogLevel::kDebug:
      return "debug";
  }
  CHECK(false) << "media log level out of range: " << static_cast<int>(level);
  return {};
}

std::string_view MediaLogPropertyName(MediaLogProperty property) {
  // Converting to an unsigned type makes a negative value huge, so the single upper-bound check
  // covers both ends.
  auto index = static_cast<size_t>(property);
  CHECK_LT(index, std::size(kPropertyNames));
  return kPropertyNames[index];
}

std::string TruncateLogText(std::string text) {
  if (text.size() <= kMaxLogTextLength) return text;
  // The 3 is the length of the ellipsis, which an assertion above pins, so shortened text comes
  // out at exactly the maximum length, counted in bytes.
  text.resize(kMaxLogTextLength - 3);
  text += kLogTextEllipsis;
  return text;
}

// Reads a lead byte, then folds six bits from each continuation byte into the code point. E2 82 AC
// starts with 2, becomes 0x82 and ends as 0x20AC, which is accepted. Empty text is valid.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    uint32_t code;
    // C0 and C1 are left out because they could only start overlong forms, which is why the range
    // test below has no case for two-byte sequences.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The remaining count includes the lead byte, so it must exceed `extra`: a three-byte lead
    // with only two bytes left fails here, before the loop could read past the end.
    if (n - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// Keeps a plain pointer to the log, which must outlive the stream because the destructor uses it.
MediaLogMessageStream::MediaLogMessageStream(MediaLogLevel level, MediaEventLog* log,
                                             const char* file, int line)
    : file_(file), line_(line), level_(level), log_(log) {
  CHECK(log_);
}

// Used as a temporary, the stream is destroyed at the end of the full expression, so everything
// streamed into it arrives as one message.
MediaLogMessageStream::~MediaLogMessageStream() { log_->AddMessage(level_, text_.str()); }

}  // namespace media
