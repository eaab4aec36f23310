#include "render_common/view_geometry.h"

#include <cstring>
#include <limits>

#include "base/logging.h"

// The native record written straight into the message: its sizes, rects and base part are always
// there (the wire's optional members written as present), and its token is always written.
namespace ipc::bindings {
template <>
struct NativeWireValue<std::optional<SizeValue>, render_common::SizeI> {
  static PresentValue<render_common::SizeI> Get(const render_common::SizeI& value) { return {value}; }
};
template <>
struct NativeWireValue<std::optional<RectRecord>, render_common::RectI> {
  static PresentValue<render_common::RectI> Get(const render_common::RectI& value) { return {value}; }
};
template <>
struct NativeWireValue<std::optional<Token>, base::RandomToken> {
  static std::optional<Token> Get(const base::RandomToken& value) { return Token{value.high, value.low}; }
};
}  // namespace ipc::bindings

namespace render_common {
namespace {

namespace wire = ipc::bindings;

int32_t SaturatedAdd(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + b;
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}

int32_t SaturatedSub(int32_t a, int32_t b) {
  const int64_t difference = int64_t{a} - b;
  if (difference > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (difference < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(difference);
}

// The clamped extent of one axis: never reaching past the 32-bit range.
int32_t ClampedExtent(int32_t origin, int32_t extent) {
  const int32_t stored = SaturatedSub(SaturatedAdd(origin, extent), origin);
  return stored > 0 ? stored : 0;
}

}  // namespace

bool ReadCheckedSize(const std::optional<wire::SizeValue>& in, SizeI* out) {
  if (!in) return true;
  if (in->width < 0 || in->height < 0) return false;
  *out = {in->width, in->height};
  return true;
}

bool ReadClampedRect(const std::optional<wire::RectRecord>& in, RectI* out) {
  if (!in) return true;
  if (in->width < 0 || in->height < 0) return false;
  *out = {in->x, in->y, ClampedExtent(in->x, in->width), ClampedExtent(in->y, in->height)};
  return true;
}

wire::SizeValue SizeToWire(const SizeI& size) { return {size.width, size.height}; }
wire::RectRecord RectToWire(const RectI& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

void InitViewGeometryRecord(ViewGeometryRecord* record) { *record = ViewGeometryRecord(); }

void CopyViewGeometryRecord(ViewGeometryRecord* destination, const ViewGeometryRecord& source) {
  *destination = source;
}

void AssignViewGeometryRecord(ViewGeometryRecord* destination, const ViewGeometryRecord& source) {
  if (destination != &source) *destination = source;
}

void DestroyViewGeometryRecord(ViewGeometryRecord* record) {
  std::vector<RectI>().swap(record->rect_list);
  record->base_part = ViewBasePart();
}

bool ViewGeometryRecordsEqual(const ViewGeometryRecord& l, const ViewGeometryRecord& r) {
  return l.base_part == r.base_part && l.flag_01 == r.flag_01 && l.size_01 == r.size_01 &&
         l.size_02 == r.size_02 && l.size_03 == r.size_03 && l.size_04 == r.size_04 &&
         l.rect_01 == r.rect_01 && l.carried_record == r.carried_record &&
         l.flag_02 == r.flag_02 && l.token_record == r.token_record && l.flag_03 == r.flag_03 &&
         l.number_02 == r.number_02 && l.number_03 == r.number_03 && l.level == r.level &&
         l.scale_01 == r.scale_01 && l.scale_02 == r.scale_02 && l.scale_03 == r.scale_03 &&
         l.rect_list == r.rect_list && l.flag_05 == r.flag_05 && l.rect_02 == r.rect_02 &&
         l.mode == r.mode && l.flag_04 == r.flag_04;
}

bool ReadPickledFormRecord(const wire::PayloadReader& reader, uint64_t field,
                           PickledFormRecord* out) {
  return wire::ReadPickledRecordField(reader, field, out);
}

namespace {

// The size struct {16, 0; width, height} behind the pointer field at `field`: null keeps `out`.
bool ReadSizeField(const wire::PayloadReader& r, uint64_t field, SizeI* out) {
  uint64_t s = 0;
  if (!r.Target(field, &s)) return false;
  if (s == 0) return true;
  if (!r.Struct(s, 16)) return false;
  const int32_t width = r.Get<int32_t>(s + 8);
  const int32_t height = r.Get<int32_t>(s + 12);
  if (width < 0 || height < 0) return false;
  *out = {width, height};
  return true;
}

// The rect struct {24, 0; x, y, width, height} behind the pointer field at `field`, its extents
// clamped: null keeps `out`.
bool ReadRectField(const wire::PayloadReader& r, uint64_t field, RectI* out) {
  uint64_t s = 0;
  if (!r.Target(field, &s)) return false;
  if (s == 0) return true;
  if (!r.Struct(s, 24)) return false;
  const int32_t x = r.Get<int32_t>(s + 8);
  const int32_t y = r.Get<int32_t>(s + 12);
  const int32_t width = r.Get<int32_t>(s + 16);
  const int32_t height = r.Get<int32_t>(s + 20);
  if (width < 0 || height < 0) return false;
  *out = {x, y, ClampedExtent(x, width), ClampedExtent(y, height)};
  return true;
}

// The optional rect list at `field`: an array of pointers to rect structs, none of them null, read
// as they are (not clamped). Null empties `out`.
bool ReadRectListField(const wire::PayloadReader& r, uint64_t field, std::vector<RectI>* out) {
  out->clear();
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) return true;
  if (!r.Array(array, 8, &n)) return false;
  out->reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t s = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &s) || s == 0 || !r.Struct(s, 24)) return false;
    out->push_back({r.Get<int32_t>(s + 8), r.Get<int32_t>(s + 12), r.Get<int32_t>(s + 16),
                    r.Get<int32_t>(s + 20)});
  }
  return true;
}

}  // namespace

// Straight from the message into the record, visiting the wire struct's objects in its order (a
// claiming reader depends on it); the checks of the sizes, rects and token as each is met, those
// of the scales once the struct is read.
bool ReadViewGeometryRecord(const wire::PayloadReader& r, uint64_t at, ViewGeometryRecord* out) {
  if (!r.Struct(at, 128)) return false;
  uint64_t s = 0;
  if (!r.Target(at + 8, &s)) return false;
  if (s != 0) {
    if (!r.Struct(s, 24)) return false;
    out->base_part.display_id = r.Get<int64_t>(s + 8);
    out->base_part.internal = (r.Get<uint8_t>(s + 16) & 1) != 0;
  }
  if (!ReadSizeField(r, at + 24, &out->size_01) || !ReadSizeField(r, at + 32, &out->size_02) ||
      !ReadSizeField(r, at + 40, &out->size_03) || !ReadSizeField(r, at + 48, &out->size_04) ||
      !ReadRectField(r, at + 56, &out->rect_01) ||
      !wire::ReadPickledRecordField(r, at + 64, &out->carried_record)) {
    return false;
  }
  if (!r.Target(at + 72, &s)) return false;
  if (s == 0) {
    out->token_record.reset();
  } else {
    if (!r.Struct(s, 24)) return false;
    ViewTokenRecord& token = out->token_record.emplace();
    token.token_part_1 = r.Get<int32_t>(s + 8);
    token.token_part_2 = r.Get<int32_t>(s + 12);
    // The identifier's struct {24, 0; high, low}, checked as wire::ReadOptionalToken checks it,
    // read in place: null leaves the token empty.
    uint64_t identifier = 0;
    if (!r.Target(s + 16, &identifier) || (identifier != 0 && !r.Struct(identifier, 24))) return false;
    if (identifier != 0) token.token = {r.Get<uint64_t>(identifier + 8), r.Get<uint64_t>(identifier + 16)};
    if (token.token_part_1 == 0 || token.token_part_2 == 0 || token.token.is_empty()) return false;
  }
  if (!ReadRectListField(r, at + 112, &out->rect_list) || !ReadRectField(r, at + 120, &out->rect_02)) {
    return false;
  }
  const uint32_t mode = r.Get<uint32_t>(at + 80);
  out->mode = mode < kViewGeometryModeCount ? mode : 0;
  const float scale_01 = r.Get<float>(at + 96);
  const float scale_02 = r.Get<float>(at + 100);
  const float scale_03 = r.Get<float>(at + 104);
  // Written as "not above the bound" so that a NaN fails like a value at the bound.
  if (!(scale_01 > 0.0f) || !(scale_02 > 0.0f) || !(scale_03 >= 1.0f)) return false;
  const uint8_t flags = r.Get<uint8_t>(at + 16);
  out->flag_01 = (flags & 1) != 0;
  out->flag_04 = (flags & 2) != 0;
  out->flag_02 = (flags & 4) != 0;
  out->flag_03 = (flags & 8) != 0;
  out->flag_05 = (flags & 16) != 0;
  out->number_02 = r.Get<int32_t>(at + 20);
  out->number_03 = r.Get<int32_t>(at + 84);
  out->level = r.Get<double>(at + 88);
  out->scale_01 = scale_01;
  out->scale_02 = scale_02;
  out->scale_03 = scale_03;
  out->number_01 = r.Get<int32_t>(at + 108);
  return true;
}

// The rect list as the wire's optional rect list writes a present one (an array of pointers to
// 24-byte rect structs), in one allocation; found by argument lookup from the generated writer.
uint32_t SerializeOptRectList(const std::vector<RectI>& list, wire::PayloadFragment* fragment);
uint32_t SerializeOptRectList(const std::vector<RectI>& list, wire::PayloadFragment* fragment) {
  // The array of pointers and each rect struct after it, as the wire list's writer writes them.
  wire::Message* m = fragment->message;
  CHECK(list.size() <= (0xFFFFFFF7u - 8) / 8) << "array too long for the wire";
  const uint32_t bytes = static_cast<uint32_t>(8 + 8 * list.size());
  const uint32_t array = m->AllocateUnfilled(static_cast<uint32_t>(bytes + 24 * list.size()));
  uint8_t* base = m->data();
  const uint32_t header[2] = {bytes, static_cast<uint32_t>(list.size())};
  std::memcpy(base + array, header, 8);
  uint32_t rect = array + bytes;
  for (size_t i = 0; i < list.size(); ++i, rect += 24) {
    const uint64_t pointer = rect - (array + 8 + 8 * i);
    std::memcpy(base + array + 8 + 8 * i, &pointer, 8);
    const int32_t words[6] = {24, 0, list[i].x, list[i].y, list[i].width, list[i].height};
    std::memcpy(base + rect, words, 24);
  }
  fragment->offset = array;
  return array;
}

uint32_t SerializeViewGeometryStruct(const ViewGeometryRecord& record,
                                     wire::PayloadFragment* fragment) {
  return wire::SerializeViewGeometryWireFrom(record, fragment);
}

}  // namespace render_common
