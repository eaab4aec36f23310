/*
 * Moves media records between native structs and fixed-layout message blocks. A typical writer
 * allocates its block, publishes the offset in the fragment, stores scalars at fixed positions,
 * and links sizes, arrays and text that are written as separate blocks. The matching reader checks
 * the struct's extent before it touches a field, follows the pointers through bounds-checked
 * helpers and returns false at the first value it cannot accept. Offsets and enumeration ranges
 * are repeated in writer and reader, so a layout change has to be made on both sides. Some readers
 * fill the caller's record as they go and others replace it only on success, which matters to
 * callers that look at it after a refusal.
 */
#include "media/ipc/media_report_records.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/response_head.h"
#include "media/base/video_stream_config.h"
#include "media/ipc/color_space_payload.h"
#include "media/ipc/media_fields.h"

namespace media {
namespace {

using ::ipc::bindings::AllocateBlock;
using ::ipc::bindings::LinkPointer;
using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;
using ::ipc::bindings::WriteNativeEnumField;

// The largest count whose byte size fits in 32 bits: 8 + 8 * 0x1ffffffe is 0xfffffff8, and one
// more element would wrap the sum to 0.
constexpr uint64_t kMaxPointerArrayCount = 0x1ffffffe;

// Does no bounds check: `at` must lie in a block already allocated, with sizeof(T) bytes left in
// it. T is spelled out at the calls because it decides how many bytes are written.
template <typename T>
void Put(Message* m, uint64_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// A size struct is written even for 0 by 0, so a zero size reaches the reader as present, not as a
// null pointer.
void LinkSize(Message* m, uint32_t field, int32_t width, int32_t height) {
  PayloadFragment f{m};
  ::ipc::bindings::SerializeSize({width, height}, &f);
  LinkPointer(m, field, f);
}

// An array of `count` null pointers {8 + 8n, n}; more than 0x1ffffffe end the process.
uint32_t PointerArray(Message* m, size_t count) {
  // Tested on the size_t before it is narrowed, so an oversized list cannot pass as a small one.
  CHECK(count <= kMaxPointerArrayCount) << "too many elements for the wire";
  const auto n = static_cast<uint32_t>(count);
  const uint32_t at = m->Allocate(8 + 8 * n);
  Put<uint32_t>(m, at, 8 + 8 * n);
  Put<uint32_t>(m, at + 4, n);
  return at;
}

// The array of struct pointers at the pointer field `field` into `out`: null is an empty vector.
template <typename T>
bool ReadRangeListField(const PayloadReader& r, uint64_t field, std::vector<T>* out,
                        bool (*read)(const PayloadReader&, uint64_t, T*)) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  return ReadStructArrayToVector(r, array, out, read);
}

void PutInt32Array(Message* m, uint32_t field, const std::vector<int32_t>& values) {
  PayloadFragment f{m};
  ::ipc::bindings::SerializeScalarArray(values, &f);
  LinkPointer(m, field, f);
}

// Flag-set bits to wire values, indexed by the native value 0 to 4, and back.
constexpr int32_t kFlagToWire[5] = {0, 1, 2, 0, 3};
// Inverse of the table above for single bits: bit 4 goes out as 3, and entry 3 here brings back 4.
// Native value 3 would be two bits at once; the writer looks up one bit at a time, so that entry
// above is a filler.
constexpr uint8_t kFlagFromWire[4] = {0, kEncoderFlagA, kEncoderFlagB, kEncoderFlagC};
// The nine mode values and their wire values 1 to 9; wire 0 reads as the first mode.
constexpr int32_t kModes[9] = {0, 1, 2, 24, 25, 27, 29, 30, 32};

// The wire value is the position in kModes plus one: mode 24 sits at index 3 and goes out as 4. A
// mode that is not in the table ends the process.
int32_t ModeToWire(int32_t mode) {
  for (int32_t i = 0; i < 9; ++i) {
    if (kModes[i] == mode) return i + 1;
  }
  LOG(FATAL) << "no encoder mode " << mode;
  return 0;
}

// Wire 4 gives kModes[3], which is 24. Wire 0 is accepted although ModeToWire does not produce it,
// so a 0 that is read and written again becomes 1.
bool ModeFromWire(int32_t wire, int32_t* mode) {
  if (wire < 0 || wire > 9) return false;
  *mode = wire == 0 ? kModes[0] : kModes[wire - 1];
  return true;
}

}  // namespace

// ---- shared field readers ----

bool ReadNativeEnumInRange(const PayloadReader& r, uint64_t at, int32_t lo, int32_t hi,
                           int32_t* out) {
  int32_t value = 0;
  // The value is held locally until it passes, so a refusal leaves `out` with what it had, such as
  // a record's default.
  if (!::ipc::bindings::ReadNativeEnumField(r, at, &value) || value < lo || value > hi) return false;
  *out = value;
  return true;
}

bool OptionalStructAt(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  if (!r.Target(field, at)) return false;
  // Null counts as success with `*at` at 0, so callers have to test `*at` before reading through
  // it.
  return *at == 0 || r.Struct(*at, size);
}

bool ReadOptionalSize(const PayloadReader& r, uint64_t field, int32_t* width, int32_t* height) {
  uint64_t at = 0;
  if (!OptionalStructAt(r, field, 16, &at)) return false;
  if (at == 0) return true;
  const int32_t w = r.Get<int32_t>(at + 8), h = r.Get<int32_t>(at + 12);
  // Both sides are tested before either is stored, so a refused size never leaves a new width
  // beside an old height.
  if (w < 0 || h < 0) return false;
  *width = w;
  *height = h;
  return true;
}

// ---- playback reports ----

void SerializePlaybackPipelineInfo(PlaybackPipelineInfo& info, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 48);
  fragment->offset = at;
  // This order is the wire order and has to match the reader's `fields` table; swapping two
  // entries on one side would exchange their values without any error being raised.
  const int32_t kinds[8] = {info.first_kind, info.video_codec, info.second_kind, info.profile,
                            info.third_kind, info.decoder_kind,
                            info.fourth_kind, info.fifth_kind};
  for (int i = 0; i < 8; ++i) WriteNativeEnumField(kinds[i], m, at + 8 + 4 * i);
  LinkSize(m, at + 40, info.width, info.height);
}

bool ReadPlaybackPipelineInfo(const PayloadReader& r, uint64_t at,
                              std::unique_ptr<PlaybackPipelineInfo>* out) {
  *out = std::make_unique<PlaybackPipelineInfo>();
  PlaybackPipelineInfo* info = out->get();
  if (!r.Struct(at, 48)) return false;
  struct Field {
    int32_t* value;
    int32_t lo, hi;
  };
  // Entry i is read from at + 8 + 4 * i, so `profile`, entry 3, comes from +20 and the last kind
  // from +36, just before the size pointer at +40. Each entry pairs the target with its inclusive
  // bounds.
  const Field fields[8] = {{&info->first_kind, 0, 21}, {&info->video_codec, 0, kMaxVideoCodec},
                           {&info->second_kind, 0, 1},
                           {&info->profile, kMinVideoCodecProfile, kMaxVideoCodecProfile},
                           {&info->third_kind, 0, 9},  {&info->decoder_kind, 0, 19},
                           {&info->fourth_kind, 0, 2}, {&info->fifth_kind, 0, 2}};
  // Fields before the refused one are already stored in the record, and the later ones keep their
  // defaults.
  for (int i = 0; i < 8; ++i) {
    if (!ReadNativeEnumInRange(r, at + 8 + 4 * i, fields[i].lo, fields[i].hi, fields[i].value)) {
      return false;
    }
  }
  return ReadOptionalSize(r, at + 40, &info->width, &info->height);
}

void SerializePlaybackList(PlaybackList& list, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 16);
  fragment->offset = at;
  std::vector<int32_t> wire(list.keys.size());
  for (size_t i = 0; i < wire.size(); ++i) {
    // This overload writes to a plain address, which a local vector needs; the one brought in by
    // the using declaration takes a message and an offset.
    media::WriteNativeEnumField(list.keys[i], reinterpret_cast<uint8_t*>(&wire[i]));
  }
  PutInt32Array(m, at + 8, wire);
}

bool ReadPlaybackKeyArray(const PayloadReader& r, uint64_t array, std::vector<int32_t>* out) {
  if (array == 0) {
    out->clear();
    return true;
  }
  uint32_t count = 0;
  if (!r.Array(array, 4, &count)) return false;
  // From here on `out` is changed even when the read fails: it has the new length, and the keys
  // before the refused one are overwritten.
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The product is formed in 64 bits so that a high index cannot wrap back to an earlier part of
    // the message.
    if (!ReadNativeEnumInRange(r, array + 8 + uint64_t{4} * i, 0, kMaxPlaybackReportKey, &(*out)[i])) {
      return false;
    }
  }
  return true;
}

bool ReadPlaybackList(const PayloadReader& r, uint64_t at, PlaybackList* out) {
  uint64_t array = 0;
  if (!r.Struct(at, 16) || !r.Target(at + 8, &array)) return false;
  return ReadPlaybackKeyArray(r, array, &out->keys);
}

bool ReadPlaybackListField(const PayloadReader& r, uint64_t field, PlaybackList* out) {
  uint64_t at = 0;
  // The list is required: a null pointer is refused here, while a null key array inside the list
  // reads as empty.
  if (!r.Target(field, &at) || at == 0) return false;
  return ReadPlaybackList(r, at, out);
}

// ---- media statuses ----

void WriteOptionalMediaStatus(OptionalMediaStatus& status, Message* m, uint32_t field) {
  PayloadFragment holder{m};
  // Passes a null pointer when there is no status, and the holder is linked either way.
  WriteGuardedObjectStruct(status.get(), &holder);
  LinkPointer(m, field, holder);
}

bool ReadOptionalMediaStatus(const PayloadReader& r, uint64_t field, OptionalMediaStatus* out) {
  // Cleared first, so both null cases below end with no status and an old one does not survive a
  // refused holder.
  out->reset();
  uint64_t holder = 0;
  if (!OptionalStructAt(r, field, 16, &holder)) return false;
  if (holder == 0) return true;
  uint64_t data = 0;
  if (!r.Target(holder + 8, &data)) return false;
  return data == 0 || ReadMediaStatusPayload(r, data, out);
}

// ---- encoder profiles ----

void SerializeEncoderProfileRangeList(EncoderProfileRangeList& list, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = PointerArray(m, list.size());
  const auto count = static_cast<uint32_t>(list.size());
  fragment->offset = at;
  for (uint32_t i = 0; i < count; ++i) {
    EncoderProfileRange& p = list[i];
    const uint32_t e = AllocateBlock(m, 56);
    // The element is linked into its slot before it is filled. That works because the link depends
    // only on the offset `e`, which is already fixed.
    LinkPointer(m, at + 8 + 8 * i, {m, e});
    WriteNativeEnumField(p.profile, m, e + 8);
    LinkSize(m, e + 16, p.min_width, p.min_height);
    LinkSize(m, e + 24, p.max_width, p.max_height);
    Put<uint32_t>(m, e + 12, p.first_number);
    Put<uint32_t>(m, e + 32, p.second_number);
    std::vector<int32_t> flags;
    // Expands the bit set into one wire value per set bit, in ascending order: a flag_set of 5
    // becomes the array {1, 3}. Bits other than these three are not sent.
    for (uint8_t bit : {kEncoderFlagA, kEncoderFlagB, kEncoderFlagC}) {
      if (p.flag_set & bit) flags.push_back(kFlagToWire[bit]);
    }
    PutInt32Array(m, e + 40, flags);
    // The same 32-bit limit with 4-byte elements: 0x3ffffffd modes take 0xfffffffc bytes with the
    // header, and one more would reach 2^32.
    CHECK(p.modes.size() < 0x3ffffffe) << "too many encoder modes";
    std::vector<int32_t> modes(p.modes.size());
    for (size_t j = 0; j < modes.size(); ++j) modes[j] = ModeToWire(p.modes[j]);
    PutInt32Array(m, e + 48, modes);
    // Only bit 0 is touched, and a false flag leaves the byte as AllocateBlock set it up.
    if (p.flag) m->data()[e + 36] |= 1;
  }
}

// Fills `out` step by step, so a refusal can leave new sizes, profile, numbers or flag set in
// place; only the modes are held back until all of them convert.
bool ReadEncoderProfileRange(const PayloadReader& r, uint64_t at, EncoderProfileRange* out) {
  if (!r.Struct(at, 56)) return false;
  if (!ReadOptionalSize(r, at + 16, &out->min_width, &out->min_height) ||
      !ReadOptionalSize(r, at + 24, &out->max_width, &out->max_height) ||
      !ReadNativeEnumInRange(r, at + 8, kMinVideoCodecProfile, kMaxVideoCodecProfile, &out->profile)) {
    return false;
  }
  out->first_number = r.Get<uint32_t>(at + 12);
  out->second_number = r.Get<uint32_t>(at + 32);
  std::vector<int32_t> wire;
  if (!::ipc::bindings::ReadScalarArray(r, at + 40, &wire)) return false;
  uint8_t set = 0;
  for (int32_t value : wire) {
    // Has to come before the lookup, since `value` indexes a four-entry table.
    if (value < 0 || value > 3) return false;
    // Combining with OR makes order and repeats irrelevant: {3, 1, 3} gives 5, and wire 0 adds no
    // bit.
    set |= kFlagFromWire[value];
  }
  out->flag_set = set;
  if (!::ipc::bindings::ReadScalarArray(r, at + 48, &wire)) return false;
  // Converted in a separate vector, so an unknown mode leaves the previous `modes` whole.
  std::vector<int32_t> modes(wire.size());
  for (size_t i = 0; i < wire.size(); ++i) {
    if (!ModeFromWire(wire[i], &modes[i])) return false;
  }
  out->modes = std::move(modes);
  out->flag = r.Get<uint8_t>(at + 36) & 1;
  return true;
}

bool ReadEncoderProfileRangeListField(const PayloadReader& r, uint64_t field,
                                      EncoderProfileRangeList* out) {
  return ReadRangeListField(r, field, out, &ReadEncoderProfileRange);
}

// ---- decoder support ----

namespace {
bool ReadDecoderSupportRange(const PayloadReader& r, uint64_t at, DecoderSupportRange* out) {
  if (!r.Struct(at, 40)) return false;
  if (!ReadNativeEnumInRange(r, at + 8, kMinVideoCodecProfile, kMaxVideoCodecProfile, &out->profile_min) ||
      !ReadNativeEnumInRange(r, at + 12, kMinVideoCodecProfile, kMaxVideoCodecProfile, &out->profile_max) ||
      !ReadOptionalSize(r, at + 16, &out->min_width, &out->min_height) ||
      !ReadOptionalSize(r, at + 24, &out->max_width, &out->max_height)) {
    return false;
  }
  const uint8_t bits = r.Get<uint8_t>(at + 32);
  // Both flags share one byte: 2 means only the second is set and 3 means both. The remaining bits
  // are ignored.
  out->first_flag = bits & 1;
  out->second_flag = bits & 2;
  return true;
}
}  // namespace

void SerializeDecoderSupportRangeList(DecoderSupportRangeList& list, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = PointerArray(m, list.size());
  const auto count = static_cast<uint32_t>(list.size());
  fragment->offset = at;
  for (uint32_t i = 0; i < count; ++i) {
    const DecoderSupportRange& d = list[i];
    const uint32_t e = AllocateBlock(m, 40);
    LinkPointer(m, at + 8 + 8 * i, {m, e});
    WriteNativeEnumField(d.profile_min, m, e + 8);
    WriteNativeEnumField(d.profile_max, m, e + 12);
    LinkSize(m, e + 16, d.min_width, d.min_height);
    LinkSize(m, e + 24, d.max_width, d.max_height);
    // Packs the two flags into bits 0 and 1, the same bits ReadDecoderSupportRange tests.
    m->data()[e + 32] |= static_cast<uint8_t>((d.first_flag ? 1 : 0) | (d.second_flag ? 2 : 0));
  }
}

bool ReadDecoderSupportRangeListField(const PayloadReader& r, uint64_t field,
                                      DecoderSupportRangeList* out) {
  return ReadRangeListField(r, field, out, &ReadDecoderSupportRange);
}

// ---- video configuration queries ----

void SerializeVideoConfigQueryRecord(VideoConfigQueryRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 40);
  fragment->offset = at;
  WriteNativeEnumField(record.profile, m, at + 8);
  if (record.flag) m->data()[at + 12] |= 1;
  LinkSize(m, at + 16, record.width, record.height);
  Put<double>(m, at + 24, record.frame_rate);
  PayloadFragment text{m};
  ::ipc::bindings::SerializeStringAsByteArray(record.text, &text);
  // Linking has to follow the serialization, because the text's offset is known only once its
  // block exists.
  LinkPointer(m, at + 32, text);
}

bool ReadVideoConfigQueryRecord(const PayloadReader& r, uint64_t at,
                                std::unique_ptr<VideoConfigQueryRecord>* out) {
  *out = std::make_unique<VideoConfigQueryRecord>();
  VideoConfigQueryRecord* record = out->get();
  if (!r.Struct(at, 40) ||
      !ReadNativeEnumInRange(r, at + 8, kMinVideoCodecProfile, kMaxVideoCodecProfile, &record->profile) ||
      !ReadOptionalSize(r, at + 16, &record->width, &record->height)) {
    return false;
  }
  record->frame_rate = r.Get<double>(at + 24);
  // Takes the position of the pointer field itself, not the text it leads to, unlike the struct
  // readers that are given a resolved offset.
  if (!r.String(at + 32, &record->text)) return false;
  // Read last, so a record refused for its text still has `flag` at its default of false.
  record->flag = r.Get<uint8_t>(at + 12) & 1;
  return true;
}

// ---- the decoder's channel settings ----

void SerializeTokenWithId(TokenWithId& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 24);
  fragment->offset = at;
  // The token struct is written even when the token is zero, so this writer does not produce the
  // null pointer that the reader also accepts.
  PayloadFragment token{m};
  ::ipc::bindings::SerializeToken128(record.token, &token);
  LinkPointer(m, at + 8, token);
  Put<int32_t>(m, at + 16, record.id);
}

bool ReadTokenWithId(const PayloadReader& r, uint64_t at, std::unique_ptr<TokenWithId>* out) {
  // Built aside and moved out at the end, so a refusal leaves the caller's record untouched,
  // unlike the pipeline info and video configuration readers.
  auto record = std::make_unique<TokenWithId>();
  uint64_t token = 0;
  if (!r.Struct(at, 24) || !OptionalStructAt(r, at + 8, 24, &token)) return false;
  // A null token skips this read and keeps the default token of the new record.
  if (token != 0 && !::ipc::bindings::ReadToken128(r, token, &record->token)) return false;
  record->id = r.Get<int32_t>(at + 16);
  *out = std::move(record);
  return true;
}

void SerializeVideoColorSpace(const VideoColorSpace& color_space, PayloadFragment* fragment) {
  SerializeColorSpace(color_space, fragment);
}

bool ReadVideoColorSpace(const PayloadReader& r, uint64_t at, VideoColorSpace* out) {
  return ReadColorSpacePayload(r, at, out);
}

// ---- the frame sink's mode ----

bool ConvertSinkMode(int32_t wire, FrameSinkMode* out) {
  // The bound is the last enumerator and the values run from 0 without gaps, so each accepted
  // number names a mode. A mode added after kDropping needs this bound moved.
  if (wire < 0 || wire > static_cast<int32_t>(FrameSinkMode::kDropping)) return false;
  *out = static_cast<FrameSinkMode>(wire);
  return true;
}

}  // namespace media

namespace ipc::bindings {

// The conversion serves only as a check, and the number goes out unchanged. An invalid mode ends
// the process here, while the same value arriving from the wire is merely refused.
uint32_t SinkModeToWire(int32_t mode) {
  media::FrameSinkMode checked;
  CHECK(media::ConvertSinkMode(mode, &checked)) << "no frame sink mode " << mode;
  return static_cast<uint32_t>(mode);
}

bool SinkModeFromWire(uint32_t wire, int32_t* mode) {
  media::FrameSinkMode converted;
  // Values above the i32 maximum are refused before the cast, so they are not turned into negative
  // modes on the way to ConvertSinkMode. `mode` is written only on success.
  if (wire > 0x7fffffff || !media::ConvertSinkMode(static_cast<int32_t>(wire), &converted)) return false;
  *mode = static_cast<int32_t>(converted);
  return true;
}

}  // namespace ipc::bindings
