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

bool ReadViewGeometryRecord(const wire::PayloadReader& reader, uint64_t at,
                            ViewGeometryRecord* out) {
  wire::ViewGeometryWire in;
  if (!wire::ReadViewGeometryWire(reader, at, &in)) return false;
  if (in.base_part) out->base_part = *in.base_part;
  if (!ReadCheckedSize(in.size_01, &out->size_01) || !ReadCheckedSize(in.size_02, &out->size_02) ||
      !ReadCheckedSize(in.size_03, &out->size_03) || !ReadCheckedSize(in.size_04, &out->size_04) ||
      !ReadClampedRect(in.rect_01, &out->rect_01)) {
    return false;
  }
  out->carried_record = in.carried_record;
  if (!in.token_record) {
    out->token_record.reset();
  } else {
    ViewTokenRecord& token = out->token_record.emplace();
    token.token_part_1 = in.token_record->token_part_1;
    token.token_part_2 = in.token_record->token_part_2;
    if (in.token_record->token) {
      token.token = {in.token_record->token->high, in.token_record->token->low};
    }
    if (token.token_part_1 == 0 || token.token_part_2 == 0 || token.token.is_empty()) return false;
  }
  out->rect_list.clear();
  if (in.rect_list) {
    out->rect_list.reserve(in.rect_list->size());
    for (const wire::RectValue& rect : *in.rect_list) {
      out->rect_list.push_back({rect.x, rect.y, rect.width, rect.height});
    }
  }
  if (!ReadClampedRect(in.rect_02, &out->rect_02)) return false;
  out->mode = in.mode < kViewGeometryModeCount ? in.mode : 0;
  // Written as "not above the bound" so that a NaN fails like a value at the bound.
  if (!(in.scale_01 > 0.0f) || !(in.scale_02 > 0.0f) || !(in.scale_03 >= 1.0f)) return false;
  out->flag_01 = in.flag_01;
  out->flag_02 = in.flag_02;
  out->flag_03 = in.flag_03;
  out->flag_04 = in.flag_04;
  out->flag_05 = in.flag_05;
  out->number_01 = in.number_01;
  out->number_02 = in.number_02;
  out->number_03 = in.number_03;
  out->level = in.level;
  out->scale_01 = in.scale_01;
  out->scale_02 = in.scale_02;
  out->scale_03 = in.scale_03;
  return true;
}

// The rect list as the wire's optional rect list writes a present one (an array of pointers to
// 24-byte rect structs), in one allocation; found by argument lookup from the generated writer.
void SerializeOptRectList(const std::vector<RectI>& list, wire::PayloadFragment* fragment);
void SerializeOptRectList(const std::vector<RectI>& list, wire::PayloadFragment* fragment) {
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
}

void SerializeViewGeometryStruct(const ViewGeometryRecord& record,
                                 wire::PayloadFragment* fragment) {
  wire::SerializeViewGeometryWireFrom(record, fragment);
}

}  // namespace render_common
