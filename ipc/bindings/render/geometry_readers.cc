#include "ipc/bindings/render/geometry_readers.h"

#include "ipc/bindings/render/array_readers.h"

#include <algorithm>
#include <limits>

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
  for (uint32_t i = 0; i < key_count; ++i) {
    keys[i] = r.Get<int32_t>(keys_at + 8 + uint64_t{i} * 4);
    if (key_valid && !key_valid(keys[i])) return false;
  }
  out->clear();
  for (uint32_t i = 0; i < key_count; ++i) {
    auto place = std::lower_bound(out->begin(), out->end(), keys[i],
                                  [](const auto& entry, int32_t key) { return entry.first < key; });
    if (place != out->end() && place->first == keys[i]) continue;
    out->insert(place, {keys[i], r.Get<uint64_t>(values_at + 8 + uint64_t{i} * 8)});
  }
  return true;
}

}  // namespace ipc::bindings::render
