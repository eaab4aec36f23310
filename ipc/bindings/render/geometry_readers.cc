#include "ipc/bindings/render/geometry_readers.h"

#include "ipc/bindings/render/array_readers.h"
#include "ipc/bindings/runtime/response_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/logging.h"

namespace ipc::bindings::render {

namespace {

int32_t SaturatedAdd(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + int64_t{b};
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t SaturatedSub(int32_t a, int32_t b) {
  const int64_t difference = int64_t{a} - int64_t{b};
  return static_cast<int32_t>(std::clamp<int64_t>(difference, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

bool StructAt(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  return r.Target(field, at) && *at != 0 && r.Struct(*at, size);
}

// The array behind `field` (never null here) with `width`-byte elements.
bool ArrayAt(const PayloadReader& r, uint64_t field, uint32_t width, uint64_t* at, uint32_t* count) {
  return r.Target(field, at) && *at != 0 && r.Array(*at, width, count);
}

float SanitizeFloatSize(float size) { return size > kFloatSizeThreshold ? size : 0.0f; }

}  // namespace

bool SanitizeIntRect(RectValue* rect) {
  if (rect->width < 0 || rect->height < 0) return false;
  const int32_t right = SaturatedAdd(rect->x, rect->width);
  const int32_t bottom = SaturatedAdd(rect->y, rect->height);
  rect->width = std::max(SaturatedSub(right, rect->x), 0);
  rect->height = std::max(SaturatedSub(bottom, rect->y), 0);
  return true;
}

bool ReadIntRect(const PayloadReader& r, uint64_t field, RectValue* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 24, &at)) return false;
  RectValue rect{r.Get<int32_t>(at + 8), r.Get<int32_t>(at + 12), r.Get<int32_t>(at + 16), r.Get<int32_t>(at + 20)};
  if (!SanitizeIntRect(&rect)) return false;
  *out = rect;
  return true;
}

bool ReadFloatRect(const PayloadReader& r, uint64_t field, FloatRect* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 24, &at)) return false;
  FloatRect rect{r.Get<float>(at + 8), r.Get<float>(at + 12), r.Get<float>(at + 16), r.Get<float>(at + 20)};
  // -0.0 is not negative; NaN is refused with the negatives.
  if (!(rect.width >= 0) || !(rect.height >= 0)) return false;
  rect.width = SanitizeFloatSize(rect.width);
  rect.height = SanitizeFloatSize(rect.height);
  *out = rect;
  return true;
}

bool ReadIntSize(const PayloadReader& r, uint64_t field, IntSize* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 16, &at)) return false;
  IntSize size{r.Get<int32_t>(at + 8), r.Get<int32_t>(at + 12)};
  if (size.width < 0 || size.height < 0) return false;
  *out = size;
  return true;
}

bool ReadIdStruct(const PayloadReader& r, uint64_t field, bool require_nonzero, uint64_t* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 16, &at)) return false;
  const uint64_t id = r.Get<uint64_t>(at + 8);
  if (require_nonzero && id == 0) return false;
  *out = id;
  return true;
}

bool ReadKindArray(const PayloadReader& r, uint64_t field, uint32_t limit, std::vector<int32_t>* out) {
  uint64_t at = 0;
  return r.Target(field, &at) && at != 0 && ReadKindArrayAt(r, at, limit, out);
}

bool ReadFloatArray(const PayloadReader& r, uint64_t field, std::vector<float>* out) {
  uint64_t at = 0;
  uint32_t count = 0;
  if (!ArrayAt(r, field, 4, &at, &count)) return false;
  if (out->size() != count) std::vector<float>(count).swap(*out);
  for (uint32_t i = 0; i < count; ++i) (*out)[i] = r.Get<float>(at + 8 + uint64_t{i} * 4);
  return true;
}

bool ReadOptionalShortArray(const PayloadReader& r, uint64_t field, std::vector<OptionalShort>* out) {
  uint64_t at = 0;
  uint32_t count = 0;
  if (!ArrayAt(r, field, 8, &at, &count)) return false;
  if (out->size() != count) std::vector<OptionalShort>(count).swap(*out);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t box = 0;
    const uint64_t element = at + 8 + uint64_t{i} * 8;
    if (!r.Target(element, &box)) return false;
    if (box == 0) {
      (*out)[i] = OptionalShort{};
      continue;
    }
    if (!r.Struct(box, 16)) return false;
    (*out)[i] = OptionalShort{r.Get<int16_t>(box + 8), true};
  }
  return true;
}

bool ReadIntKeyedMap(const PayloadReader& r, uint64_t field, bool (*key_valid)(int32_t), IntKeyedMap* out) {
  uint64_t map = 0;
  if (!r.Target(field, &map)) return false;
  if (map == 0) return true;
  if (!r.Struct(map, 24)) return false;
  uint64_t keys_at = 0, values_at = 0;
  uint32_t key_count = 0, value_count = 0;
  if (!ArrayAt(r, map + 8, 4, &keys_at, &key_count) || !ArrayAt(r, map + 16, 8, &values_at, &value_count) ||
      key_count != value_count)
    return false;
  std::vector<int32_t> keys(key_count);
  std::vector<uint64_t> values(key_count);
  for (uint32_t i = 0; i < key_count; ++i) {
    keys[i] = r.Get<int32_t>(keys_at + 8 + uint64_t{i} * 4);
    if (key_valid && !key_valid(keys[i])) return false;
    values[i] = r.Get<uint64_t>(values_at + 8 + uint64_t{i} * 8);
  }
  FillSortedKeepingFirst(out, keys, values);
  return true;
}

namespace {

void LogReadErrorText(const char* text) { LOG(ERROR) << "payload not readable: " << text; }
void (*g_read_error_hook)(const char*) = LogReadErrorText;

// The struct behind a nullable pointer field: false only for a bad pointer or struct; `*at` is 0
// for null.
bool OptionalStructAt(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  return r.Target(field, at) && (*at == 0 || r.Struct(*at, size));
}

bool ReadNestedBlock(const PayloadReader& r, uint64_t holder_field, NestedBlock* out) {
  uint64_t holder = 0;
  if (!StructAt(r, holder_field, 16, &holder)) return false;
  uint64_t block = 0;
  if (!OptionalStructAt(r, holder + 8, 32, &block)) return false;
  if (block == 0) {
    out->first = 0;
    std::memset(out->rest, kUnsetBlockFill, sizeof(out->rest));
    return true;
  }
  out->first = r.Get<uint64_t>(block + 8);
  std::memcpy(out->rest, r.message()->data() + block + 16, sizeof(out->rest));
  return true;
}

// A nullable {16, 0; +8 u32}: the value and whether it is not zero.
bool ReadFlaggedValue(const PayloadReader& r, uint64_t field, uint32_t* value, bool* has_value) {
  uint64_t at = 0;
  if (!OptionalStructAt(r, field, 16, &at)) return false;
  *value = at == 0 ? 0 : r.Get<uint32_t>(at + 8);
  *has_value = *value != 0;
  return true;
}

bool ReadFourFloats(const PayloadReader& r, uint64_t field, float out[4]) {
  uint64_t at = 0;
  if (!StructAt(r, field, 24, &at)) return false;
  for (int i = 0; i < 4; ++i) out[i] = r.Get<float>(at + 8 + 4 * i);
  return true;
}

// Mode words hold 0 to 2; validation checks them, so a larger one here is a fault of ours.
bool ReadMode(const PayloadReader& r, uint64_t at, uint32_t* out) {
  *out = r.Get<uint32_t>(at);
  if (*out > 2) {
    base::ReportNotReached();
    return false;
  }
  return true;
}

}  // namespace

void SetReadErrorTextHook(void (*hook)(const char* text)) { g_read_error_hook = hook ? hook : LogReadErrorText; }
void ReportReadErrorText(const char* text) { g_read_error_hook(text); }

bool ReadOptionalTimeStruct(const PayloadReader& r, uint64_t field, int64_t* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  return at == 0 || ReadTimeStruct(r, field, out);
}

bool ReadTwoTimeRecord(const PayloadReader& r, uint64_t at, TwoTimeRecord* out) {
  if (!r.Struct(at, 32)) return false;
  out->time_1 = 0;
  if (!ReadOptionalTimeStruct(r, at + 8, &out->time_1)) return false;
  out->value = r.Get<int32_t>(at + 16);
  out->flag = r.Get<uint8_t>(at + 20) & 1;
  out->time_2 = 0;
  return ReadOptionalTimeStruct(r, at + 24, &out->time_2);
}

bool ReadFourTimeNestedRecord(const PayloadReader& r, uint64_t at, FourTimeNestedRecord* out) {
  if (!r.Struct(at, 24)) return false;
  out->value = r.Get<int64_t>(at + 8);
  out->count = r.Get<int32_t>(at + 16);
  return true;
}

bool ReadFourTimeRecord(const PayloadReader& r, uint64_t at, FourTimeRecord* out) {
  if (!r.Struct(at, 40) || !ReadOptionalTimeStruct(r, at + 8, &out->time_1) || !ReadOptionalTimeStruct(r, at + 16, &out->time_2))
    return false;
  uint64_t pair = 0;
  if (!OptionalStructAt(r, at + 24, 24, &pair)) return false;
  if (pair != 0 && (!ReadOptionalTimeStruct(r, pair + 8, &out->time_3) || !ReadOptionalTimeStruct(r, pair + 16, &out->time_4)))
    return false;
  uint64_t nested = 0;
  if (!r.Target(at + 32, &nested)) return false;
  return nested == 0 || ReadFourTimeNestedRecord(r, nested, &out->nested);
}

bool ReadRectWithIdRecord(const PayloadReader& r, uint64_t at, RectWithIdRecord* out) {
  if (!r.Struct(at, 40)) return false;
  out->first = r.Get<int32_t>(at + 8);
  out->second = r.Get<int32_t>(at + 12);
  if (!ReadIdStruct(r, at + 16, false, &out->id)) return false;
  if (out->id == 0) {
    ReportReadErrorText("a rect-with-id record carries a zero id");
    return false;
  }
  uint64_t rect = 0;
  if (!StructAt(r, at + 24, 24, &rect)) return false;
  if (!ReadIntRect(r, at + 24, &out->rect)) {
    ReportReadErrorText("a rect-with-id rect has a negative size");
    return false;
  }
  return ReadNestedBlock(r, at + 32, &out->block);
}

bool ReadRectListRecord(const PayloadReader& r, uint64_t at, RectListRecord* out, int depth) {
  if (depth > kMaxRecordDepth || !r.Struct(at, 40)) return false;
  out->first = r.Get<int32_t>(at + 8);
  out->second = r.Get<int32_t>(at + 12);
  uint64_t rect = 0;
  if (!StructAt(r, at + 16, 24, &rect)) return false;
  if (!ReadIntRect(r, at + 16, &out->rect)) {
    ReportReadErrorText("a rect-list record's rect has a negative size");
    return false;
  }
  if (!ReadNestedBlock(r, at + 24, &out->block)) return false;
  uint64_t array = 0;
  if (!r.Target(at + 32, &array)) return false;
  if (array == 0) {
    out->children.clear();
    return true;
  }
  return ReadRectListRecordArray(r, array, &out->children, depth + 1);
}

bool ReadRectListRecordArray(const PayloadReader& r, uint64_t array, std::vector<RectListRecord>* out, int depth) {
  uint32_t count = 0;
  if (depth > kMaxRecordDepth || !r.Array(array, 8, &count)) return false;
  if (out->size() != count) std::vector<RectListRecord>(count).swap(*out);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element) || element == 0 ||
        !ReadRectListRecord(r, element, &(*out)[i], depth))
      return false;
  }
  return true;
}

bool ReadIdValue(const PayloadReader& r, uint64_t at, uint64_t* out) {
  if (!r.Struct(at, 16)) return false;
  *out = r.Get<uint64_t>(at + 8);
  return true;
}

bool ReadThreeTimeRecord(const PayloadReader& r, uint64_t at, ThreeTimeRecord* out) {
  return r.Struct(at, 32) && ReadOptionalTimeStruct(r, at + 8, &out->time_1) && ReadOptionalTimeStruct(r, at + 16, &out->time_2) &&
         ReadOptionalTimeStruct(r, at + 24, &out->time_3);
}

bool ReadLayerGeometryRecord(const PayloadReader& r, uint64_t at, LayerGeometryRecord* out) {
  if (!r.Struct(at, 72)) return false;
  if (!ReadFloatRect(r, at + 24, &out->rect_a) || !ReadIntSize(r, at + 32, &out->size)) return false;
  uint64_t pair = 0;
  if (!StructAt(r, at + 40, 16, &pair)) return false;
  out->pair[0] = r.Get<float>(pair + 8);
  out->pair[1] = r.Get<float>(pair + 12);
  out->raw = r.Get<uint64_t>(at + 48);
  if (!ReadFloatRect(r, at + 56, &out->rect_b)) return false;
  uint64_t id = 0;
  if (!StructAt(r, at + 8, 16, &id) || !ReadIdValue(r, id, &out->id)) return false;
  if (!ReadFlaggedValue(r, at + 16, &out->value, &out->has_value)) return false;
  if (out->id == 0) {
    ReportReadErrorText("a layer geometry id is zero");
    return false;
  }
  const uint8_t bits = r.Get<uint8_t>(at + 64);
  out->flag_a = bits & 1;
  out->flag_b = (bits & 2) != 0;
  out->scale = r.Get<float>(at + 68);
  return true;
}

bool ReadSequencedIdOwnerRecord(const PayloadReader& r, uint64_t at, SequencedId* out) {
  uint64_t sequenced = 0, numbers = 0;
  if (!r.Struct(at, 16) || !StructAt(r, at + 8, 24, &sequenced) ||
      !ReadIdStruct(r, sequenced + 8, false, &out->id) || !StructAt(r, sequenced + 16, 24, &numbers))
    return false;
  out->first_sequence = r.Get<int32_t>(numbers + 8);
  out->second_sequence = r.Get<int32_t>(numbers + 12);
  return ReadOptionalToken(r, numbers + 16, &out->token);
}

bool ReadSequencedIdRecord(const PayloadReader& r, uint64_t at, SequencedIdRecord* out) {
  if (!r.Struct(at, 32) || !ReadFourFloats(r, at + 16, out->values)) return false;
  const uint8_t bits = r.Get<uint8_t>(at + 24);
  for (int i = 0; i < 3; ++i) out->flags[i] = (bits >> i) & 1;
  uint64_t owner = 0;
  if (!StructAt(r, at + 8, 16, &owner) || !ReadSequencedIdOwnerRecord(r, owner, &out->sequenced)) return false;
  const SequencedId& id = out->sequenced;
  if (id.id == 0 || id.first_sequence == 0 || id.second_sequence == 0 || (id.token && IsZeroToken(*id.token)))
    return false;
  for (float value : out->values)
    if (!std::isfinite(value)) return false;
  return true;
}

bool ReadSurfaceStateRecord(const PayloadReader& r, uint64_t at, SurfaceStateRecord* out) {
  if (!r.Struct(at, 96)) return false;
  uint64_t value = 0;
  if (!StructAt(r, at + 8, 16, &value) || !ReadFlaggedValue(r, at + 8, &out->value, &out->has_value)) return false;
  if (!ReadIntSize(r, at + 16, &out->size)) return false;
  out->has_state = true;
  const uint8_t wire = r.Get<uint8_t>(at + 24);
  out->flags = static_cast<uint8_t>((out->flags & ~0x04u) | ((wire & 1) << 2));
  uint64_t id = 0;
  if (!StructAt(r, at + 32, 16, &id) || !ReadIdValue(r, id, &out->id_a) || !StructAt(r, at + 40, 16, &id) ||
      !ReadIdValue(r, id, &out->id_b))
    return false;
  uint32_t mode_a = 0, mode_b = 0;
  if (!ReadMode(r, at + 28, &mode_a) || !ReadNestedBlock(r, at + 64, &out->block)) return false;
  if (!ReadMode(r, at + 80, &mode_b)) return false;
  uint64_t mode_b_struct = 0, bytes = 0;
  uint32_t byte_count = 0;
  if (!StructAt(r, at + 88, 24, &mode_b_struct) || !r.Target(mode_b_struct + 16, &bytes) || bytes == 0 ||
      !r.Array(bytes, 1, &byte_count) || byte_count > 2)
    return false;
  std::memset(out->mode_b_bytes, 0, sizeof(out->mode_b_bytes));
  std::memcpy(out->mode_b_bytes, r.message()->data() + bytes + 8, byte_count);
  out->mode_b_byte_count = static_cast<uint8_t>(byte_count);
  out->mode_b_flag = r.Get<uint8_t>(mode_b_struct + 8) & 1;
  out->modes = mode_a | (mode_b << 2);
  if (!ReadFourFloats(r, at + 48, out->values)) return false;
  uint64_t extra = 0;
  uint32_t extra_count = 0;
  if (!ArrayAt(r, at + 56, 4, &extra, &extra_count) || extra_count > 4) return false;
  std::fill(std::begin(out->extra), std::end(out->extra), 0.0f);
  for (uint32_t i = 0; i < extra_count; ++i) out->extra[i] = r.Get<float>(extra + 8 + uint64_t{i} * 4);
  out->extra_count = static_cast<uint8_t>(extra_count);
  // Wire bits 1 to 5 go to native bits 0, 1, 3, 5 and 4.
  constexpr int kNativeBit[6] = {-1, 0, 1, 3, 5, 4};
  for (int wire_bit = 1; wire_bit <= 5; ++wire_bit) {
    const uint8_t mask = static_cast<uint8_t>(1u << kNativeBit[wire_bit]);
    out->flags = static_cast<uint8_t>(((wire >> wire_bit) & 1) ? (out->flags | mask) : (out->flags & ~mask));
  }
  uint64_t clip = 0;
  if (!r.Target(at + 72, &clip)) return false;
  if (clip == 0) {
    out->clip.reset();
    return true;
  }
  RectValue rect;
  if (!ReadIntRect(r, at + 72, &rect)) return false;
  out->clip = rect;
  return true;
}

bool ReadNullableValueArray(const PayloadReader& r, uint64_t field, std::vector<uint64_t>* out) {
  return ReadOptionalUint64Array(r, field, out);
}

}  // namespace ipc::bindings::render
