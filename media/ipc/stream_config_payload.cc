/*
 * Carries video stream configurations, media buffers and video frame references through message
 * payloads. A writer allocates the parent block, then serializes each nested part into its own
 * block and links it from the parent's pointer field. Readers go the other way: they resolve a
 * pointer, check the struct, and read nested parts through helpers that report offset 0 for an
 * absent one. What absence means is settled part by part, mostly as a default value. The
 * configuration is assembled from locals and validated last; a media buffer is filled in place.
 */
#include "media/ipc/stream_config_payload.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/response_head.h"
#include "media/ipc/media_report_records.h"
#include "media/ipc/video_frame_payload.h"

namespace media {
namespace {

using ::ipc::bindings::AllocateBlock;
using ::ipc::bindings::LinkPointer;
using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;

// Block sizes in bytes, counting the 8-byte header, so the first field is at +8. The configuration
// ends with a pointer at +80, giving 88; the color block holds four 32-bit values, 8 + 16 = 24;
// the octet eight of them, 8 + 32 = 40. Where a block has both a writer and a reader here, the two
// use the same constant, and adding a field means raising it.
constexpr uint32_t kConfigSize = 88;
constexpr uint32_t kColorSize = 24;
constexpr uint32_t kOctetSize = 40;
constexpr uint32_t kMediaBufferSize = 64;
constexpr uint32_t kDecryptSize = 48;
constexpr uint32_t kSideDataSize = 32;

// The callers name T explicitly because its size decides how many bytes are written. The copy
// needs no alignment, but the block at that offset must already be allocated and have room for
// sizeof(T).
template <typename T>
void Put(Message* m, uint64_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// A size behind the pointer field at `field`: absent is {0, 0}, a negative side refuses.
bool ReadSizeField(const PayloadReader& r, uint64_t field, MediaSize* out) {
  MediaSize size;
  if (!ReadOptionalSize(r, field, &size.width, &size.height)) return false;
  *out = size;
  return true;
}

// A time behind the pointer field at `field`: absent is 0.
bool ReadTimeField(const PayloadReader& r, uint64_t field, int64_t* out) {
  uint64_t at = 0;
  // A null field passes this check with offset 0, which skips the conversion below and leaves the
  // time at 0.
  if (!OptionalStructAt(r, field, 16, &at)) return false;
  ::ipc::bindings::TimeDelta value = 0;
  if (at != 0 && !::ipc::bindings::ReadTimeDelta(r, at, &value)) return false;
  *out = value;
  return true;
}

uint32_t PlainStruct(Message* m, uint32_t size) { return AllocateBlock(m, size); }

}  // namespace

void SerializeColorDescription(const VideoColorDescription& color, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = PlainStruct(m, kColorSize);
  fragment->offset = at;
  // The array order is the wire order: primaries at +8, transfer at +12, matrix at +16 and range
  // at +20. ReadVideoStreamConfig takes them from the same offsets.
  const uint8_t members[4] = {color.primaries, color.transfer, color.matrix, color.range};
  for (int i = 0; i < 4; ++i) ::ipc::bindings::WriteNativeEnumField(members[i], m, at + 8 + 4 * i);
}

void SerializeInt32Octet(const std::array<int32_t, 8>& values, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = PlainStruct(m, kOctetSize);
  fragment->offset = at;
  // Value 0 lies at +8 and value 7 at +36, which fills the block exactly to its 40 bytes.
  for (int i = 0; i < 8; ++i) Put<int32_t>(m, at + 8 + 4 * i, values[i]);
}

// The offset of the parent block is kept, never an address into the message, because each nested
// part allocates more of the same message before it is linked. The field offsets here have to
// match those in ReadVideoStreamConfig.
void SerializeVideoStreamConfig(const VideoStreamConfig& config, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = PlainStruct(m, kConfigSize);
  fragment->offset = at;
  ::ipc::bindings::WriteNativeEnumField(static_cast<int32_t>(config.codec()), m, at + 8);
  ::ipc::bindings::WriteNativeEnumField(static_cast<int32_t>(config.profile()), m, at + 12);
  Put<uint32_t>(m, at + 16, config.level());
  // Only bit 0 is set, and only for a config with alpha; the reader takes a clear bit as opaque.
  if (config.alpha_mode() == AlphaMode::kHasAlpha) m->data()[at + 20] |= 1;
  // The common writer maps the degrees to their code and ends the process on any other rotation.
  const VideoTransformation transformation = config.transformation();
  PayloadFragment transform{m};
  ::ipc::bindings::SerializePictureTransform({transformation.rotation, transformation.mirrored},
                                             &transform);
  LinkPointer(m, at + 24, transform);
  PayloadFragment coded{m}, visible{m}, natural{m};
  ::ipc::bindings::SerializeSize({config.coded_size().width, config.coded_size().height}, &coded);
  LinkPointer(m, at + 32, coded);
  const MediaRect rect = config.visible_rect();
  ::ipc::bindings::SerializeRect({rect.x, rect.y, rect.width, rect.height}, &visible);
  LinkPointer(m, at + 40, visible);
  ::ipc::bindings::SerializeSize({config.natural_size().width, config.natural_size().height},
                                 &natural);
  LinkPointer(m, at + 48, natural);
  // With the 8-byte array header added, 0xfffffff7 bytes come to 0xffffffff, the largest size 32
  // bits can express.
  CHECK(config.extra_data().size() <= 0xfffffff7u) << "extra data too large for the wire";
  PayloadFragment extra{m};
  ::ipc::bindings::SerializeByteArray(config.extra_data(), &extra);
  LinkPointer(m, at + 56, extra);
  ::ipc::bindings::WriteNativeEnumField(static_cast<int32_t>(config.encryption_scheme()), m,
                                        at + 64);
  // The color block is written for each config, so the reader's fallback for a missing one does
  // not arise with messages from this writer.
  PayloadFragment color{m};
  SerializeColorDescription(config.color(), &color);
  LinkPointer(m, at + 72, color);
  // Without metadata the pointer is left unlinked, and the reader turns a null one back into an
  // empty optional.
  if (config.hdr_metadata()) {
    PayloadFragment hdr{m};
    SerializeHdrMetadata(*config.hdr_metadata(), &hdr);
    LinkPointer(m, at + 80, hdr);
  }
}

// Expects a resolved offset; ReadVideoStreamConfigField handles null before calling. All parts are
// read into locals first, so a part that is refused leaves *config untouched. Only the final
// validity test can return false after the config has been changed.
bool ReadVideoStreamConfig(const PayloadReader& r, uint64_t at, VideoStreamConfig* config) {
  if (!r.Struct(at, kConfigSize)) return false;
  int32_t codec = 0, profile = 0, scheme = 0;
  // Both ranges are checked before the integers are cast to enumerations below. The profile's
  // lower bound is a named constant, not 0, because its range does not start there.
  if (!ReadNativeEnumInRange(r, at + 8, 0, kMaxVideoCodec, &codec) ||
      !ReadNativeEnumInRange(r, at + 12, kMinVideoCodecProfile, kMaxVideoCodecProfile, &profile)) {
    return false;
  }
  const uint32_t level = r.Get<uint32_t>(at + 16);
  const AlphaMode alpha = (r.Get<uint8_t>(at + 20) & 1) ? AlphaMode::kHasAlpha : AlphaMode::kIsOpaque;
  // Keeps its default when the transform pointer is null; the rectangle and the sizes below work
  // the same way.
  VideoTransformation transformation;
  uint64_t transform = 0;
  if (!OptionalStructAt(r, at + 24, 16, &transform)) return false;
  if (transform != 0) {
    ::ipc::bindings::PictureTransform value;
    if (!::ipc::bindings::ReadPictureTransform(r, transform, &value)) return false;
    transformation = {value.rotation, value.mirrored};
  }
  MediaSize coded, natural;
  MediaRect visible;
  if (!ReadSizeField(r, at + 32, &coded)) return false;
  uint64_t rect = 0;
  if (!OptionalStructAt(r, at + 40, 24, &rect)) return false;
  if (rect != 0) {
    ::ipc::bindings::Rect value;
    if (!::ipc::bindings::ReadRect(r, rect, &value)) return false;
    visible = {value.x, value.y, value.width, value.height};
  }
  if (!ReadSizeField(r, at + 48, &natural)) return false;
  std::vector<uint8_t> extra;
  if (!::ipc::bindings::DeserializeByteArrayOrClear(r, at + 56, &extra)) return false;
  if (!ReadNativeEnumInRange(r, at + 64, 0, 2, &scheme)) return false;
  // A missing color block gives the invalid description, so absence is not mistaken for a color
  // the sender chose.
  VideoColorDescription color = MakeInvalidColorDescription();
  uint64_t described = 0;
  if (!OptionalStructAt(r, at + 72, kColorSize, &described)) return false;
  if (described != 0) {
    // Each member is the low byte of its 32-bit value.
    color.primaries = static_cast<uint8_t>(r.Get<int32_t>(described + 8));
    color.transfer = static_cast<uint8_t>(r.Get<int32_t>(described + 12));
    color.matrix = static_cast<uint8_t>(r.Get<int32_t>(described + 16));
    color.range = static_cast<uint8_t>(r.Get<int32_t>(described + 20));
  }
  std::optional<HdrMetadata> hdr;
  uint64_t hdr_at = 0;
  if (!r.Target(at + 80, &hdr_at)) return false;
  if (hdr_at != 0) {
    HdrMetadata value;
    if (!ReadHdrMetadataPayload(r, hdr_at, &value)) return false;
    hdr = value;
  }
  config->Set(static_cast<VideoCodec>(codec), static_cast<VideoCodecProfile>(profile), alpha, color,
              transformation, coded, visible, natural, extra, static_cast<EncryptionScheme>(scheme));
  // Set takes neither the HDR metadata nor the level, so both are stored after it, and before
  // IsValid, which then judges the complete config.
  config->set_hdr_metadata(hdr);
  config->set_level(level);
  return config->IsValid();
}

bool ReadVideoStreamConfigField(const PayloadReader& r, uint64_t field, VideoStreamConfig* config) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  // Null succeeds with a default config and skips the validity test; a config that is present has
  // to pass it.
  if (at == 0) {
    *config = VideoStreamConfig();
    return true;
  }
  return ReadVideoStreamConfig(r, at, config);
}

bool ReadDecryptConfigPayload(const PayloadReader& r, uint64_t at,
                              std::unique_ptr<SampleDecryptConfig>* out) {
  if (!r.Struct(at, kDecryptSize)) return false;
  int32_t scheme = 0;
  if (!ReadNativeEnumInRange(r, at + 8, 0, 2, &scheme)) return false;
  // Key id, vector and subsamples stay in locals until the pattern has been read as well, so *out
  // receives either a complete decrypt config or nothing.
  std::string key_id, iv;
  if (!r.String(at + 16, &key_id) || !r.String(at + 24, &iv)) return false;
  std::vector<SubsampleEntry> subsamples;
  uint64_t array = 0;
  if (!r.Target(at + 32, &array)) return false;
  if (array != 0) {
    uint32_t count = 0;
    if (!r.Array(array, 8, &count)) return false;
    subsamples.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t entry = 0;
      if (!r.Target(array + 8 + uint64_t{8} * i, &entry)) return false;
      // A null element keeps the default subsample that resize put there, so the entries after it
      // stay at their own index.
      if (entry == 0) continue;
      if (!r.Struct(entry, 16)) return false;
      subsamples[i] = {r.Get<uint32_t>(entry + 8), r.Get<uint32_t>(entry + 12)};
    }
  }
  // An absent pattern stays an empty optional, which remains distinct from a pattern that is
  // present with two zeros.
  std::optional<EncryptionPattern> pattern;
  uint64_t pattern_at = 0;
  if (!OptionalStructAt(r, at + 40, 16, &pattern_at)) return false;
  if (pattern_at != 0) pattern = EncryptionPattern{r.Get<uint32_t>(pattern_at + 8), r.Get<uint32_t>(pattern_at + 12)};
  *out = std::make_unique<SampleDecryptConfig>(static_cast<EncryptionScheme>(scheme), std::move(key_id),
                                               std::move(iv), std::move(subsamples), pattern);
  return true;
}

bool ReadSideDataPayload(const PayloadReader& r, uint64_t at,
                         std::unique_ptr<EncodedBufferSideData>* out) {
  if (!r.Struct(at, kSideDataSize)) return false;
  auto side = std::make_unique<EncodedBufferSideData>();
  if (!::ipc::bindings::ReadScalarArray(r, at + 8, &side->spatial_layers) ||
      !::ipc::bindings::DeserializeByteArrayOrClear(r, at + 16, &side->alpha_data)) {
    return false;
  }
  // The handle is a plain 64-bit number stored in the block itself, not a pointer field to follow.
  side->secure_handle = r.Get<uint64_t>(at + 24);
  *out = std::move(side);
  return true;
}

// The caller's record is replaced by a fresh one before anything is checked, so on false *out
// holds a partly filled record and not the old one. The return value has to be tested before the
// record is used.
bool ReadMediaBuffer(const PayloadReader& r, uint64_t at, std::unique_ptr<MediaBufferRecord>* out) {
  *out = std::make_unique<MediaBufferRecord>();
  MediaBufferRecord* record = out->get();
  if (!r.Struct(at, kMediaBufferSize)) return false;
  if (!ReadTimeField(r, at + 8, &record->timestamp) || !ReadTimeField(r, at + 16, &record->duration)) {
    return false;
  }
  // One byte holds both flags, bit 0 the first and bit 1 the second; the count follows at +28, the
  // next 4-byte boundary.
  const uint8_t bits = r.Get<uint8_t>(at + 24);
  record->first_flag = bits & 1;
  record->count = r.Get<int32_t>(at + 28);
  record->second_flag = bits & 2;
  uint64_t decrypt = 0;
  if (!OptionalStructAt(r, at + 32, kDecryptSize, &decrypt)) return false;
  // With no decrypt struct the call is skipped and decrypt_config stays empty in the fresh record.
  if (decrypt != 0 && !ReadDecryptConfigPayload(r, decrypt, &record->decrypt_config)) return false;
  if (!ReadTimeField(r, at + 40, &record->front_discard) ||
      !ReadTimeField(r, at + 48, &record->back_discard)) {
    return false;
  }
  uint64_t side = 0;
  if (!OptionalStructAt(r, at + 56, kSideDataSize, &side)) return false;
  // Side data may be absent: offset 0 ends the read successfully with side_data left empty.
  return side == 0 || ReadSideDataPayload(r, side, &record->side_data);
}

bool ReadOptionalMediaBuffer(const PayloadReader& r, uint64_t field, std::unique_ptr<MediaBufferRecord>* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  return ReadMediaBuffer(r, at, out);
}

// Takes the offset of the array itself, already resolved, where ReadOptionalMediaBuffer takes the
// offset of a pointer field. An offset of 0 empties the list.
bool ReadOptionalMediaBufferArray(const PayloadReader& r, uint64_t array,
                                  std::vector<std::unique_ptr<MediaBufferRecord>>* out) {
  if (array == 0) {
    out->clear();
    return true;
  }
  uint32_t count = 0;
  if (!r.Array(array, 8, &count)) return false;
  // A vector of the right size is kept, and no stale buffer survives a full read because each slot
  // is either replaced or reset. A refusal midway leaves the later slots as they were.
  if (out->size() != count) *out = std::vector<std::unique_ptr<MediaBufferRecord>>(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadOptionalMediaBuffer(r, array + 8 + uint64_t{8} * i, &(*out)[i])) return false;
  }
  return true;
}

void SerializeVideoFrameRef(VideoFrameRef& frame, PayloadFragment* fragment) {
  SerializeVideoFrame(frame, fragment);
}

// A null pointer is a valid message here: it clears the caller's frame and succeeds, so a true
// result does not promise a frame.
bool ReadVideoFrameRefField(const PayloadReader& r, uint64_t field, VideoFrameRef* frame) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    *frame = nullptr;
    return true;
  }
  return ReadVideoFramePayload(r, at, frame);
}

}  // namespace media
