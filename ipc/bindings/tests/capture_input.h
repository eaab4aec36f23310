// One arbitrary input for the capture bindings: the first byte picks the target (low four bits,
// modulo the count) and, for the stubs, whether the message goes through an endpoint's validation
// first (bit 7); the second byte picks a stub's method; the rest is the payload. Shared by the
// fuzzer and the corpus test.
//
// Targets: 0 to 11 the stubs of the endpoint host, the entry and options sinks, the receiver
// registrar, the bitmap sink, the two metadata sinks, the command sink and host, the player state
// listener, the token notice sink and the keyed text request host; then a top struct validated
// and, when valid (or with bit 7 set, unvalidated), read: 12 an entry record, 13 a bitmap payload,
// 14 an image source record (the
// maps reach their reader through the image metadata sink's stub).
#ifndef BRONTILE_IPC_BINDINGS_TESTS_CAPTURE_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_CAPTURE_INPUT_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "capture/ipc/bitmap_payload.h"
#include "capture/ipc/capture_metadata_records.h"
#include "capture/ipc/capture_records.h"
#include "fuzz/ipc/stub_feed.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings::testing {

// The struct at the payload's start checked by `validator` (unless `unvalidated`), then read.
template <typename Read>
void FeedCaptureRecord(bool (*validator)(const void*, ValidationContext*), bool unvalidated, const uint8_t* data,
                       size_t size, Read read) {
  Message message(0, 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(message.data() + at, data, size);
  if (!unvalidated) {
    ValidationContext context(message.data(), message.size());
    context.claimed_end = at;
    if (!validator(message.data() + at, &context)) return;
  }
  read(PayloadReader(&message), at);
}

inline void FeedCaptureInput(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const uint8_t pick = data[0];
  const uint8_t method = data[1];
  const bool flag = (pick & 0x80) != 0;
  data += 2;
  size -= 2;
  using fuzzing::FeedStub;
  switch ((pick & 0x0f) % 15) {
    case 0: return FeedStub<CaptureEndpointHostStub, CaptureEndpointHostDefaults>(CaptureEndpointHostInfo(), method, flag, data, size);
    case 1: return FeedStub<EntryRecordSinkStub, EntryRecordSinkDefaults>(EntryRecordSinkInfo(), method, flag, data, size);
    case 2: return FeedStub<OptionsRecordSinkStub, OptionsRecordSinkDefaults>(OptionsRecordSinkInfo(), method, flag, data, size);
    case 3: return FeedStub<ReceiverRegistrarStub, ReceiverRegistrarDefaults>(ReceiverRegistrarInfo(), method, flag, data, size);
    case 4: return FeedStub<BitmapSinkStub, BitmapSinkDefaults>(BitmapSinkInfo(), method, flag, data, size);
    case 5: return FeedStub<MetadataSinkStub, MetadataSinkDefaults>(MetadataSinkInfo(), method, flag, data, size);
    case 6: return FeedStub<ImageMetadataSinkStub, ImageMetadataSinkDefaults>(ImageMetadataSinkInfo(), method, flag, data, size);
    case 7: return FeedStub<CommandSinkStub, CommandSinkDefaults>(CommandSinkInfo(), method, flag, data, size);
    case 8: return FeedStub<CommandHostStub, CommandHostDefaults>(CommandHostInfo(), method, flag, data, size);
    case 9: return FeedStub<PlayerStateListenerStub, PlayerStateListenerDefaults>(PlayerStateListenerInfo(), method, flag, data, size);
    case 10: return FeedStub<TokenNoticeSinkStub, TokenNoticeSinkDefaults>(TokenNoticeSinkInfo(), method, flag, data, size);
    case 11: return FeedStub<TextKeyedRequestHostStub, TextKeyedRequestHostDefaults>(TextKeyedRequestHostInfo(), method, flag, data, size);
    case 12:
      return FeedCaptureRecord(ValidateCaptureEntryRecord, flag, data, size, [](const PayloadReader& r, uint64_t at) {
        std::unique_ptr<capture::CaptureEntryRecord> entry;
        capture::ReadCaptureEntry(r, at, &entry);
      });
    case 13:
      return FeedCaptureRecord(ValidateBitmapPayload, flag, data, size, [](const PayloadReader& r, uint64_t at) {
        graphics::Bitmap bitmap;
        capture::ReadBitmapPayload(r, at, &bitmap);
      });
    default:
      return FeedCaptureRecord(ValidateImageSourceRecord, flag, data, size, [](const PayloadReader& r, uint64_t at) {
        capture::ImageSourceRecord record;
        capture::ReadImageSource(r, at, &record);
      });
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_CAPTURE_INPUT_H_
