/*
 * Writes a display list as nested wire structs in a message and rebuilds it from a payload.
 * Writing first passes the list through CheckDisplayList, then allocates each parent before its
 * children and links a child once its offset has come back in PayloadFragment::offset. Reading
 * walks the same tree downward and stops at the first field that fails, so a false result can
 * leave the output partly filled. Both directions spell out the byte offsets by hand, so a layout
 * change has to touch writer and reader together.
 */
#include "ipc/bindings/second_block/display_list.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/second_block/frame_host_values.h"
#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/wire_writing.h"

namespace ipc::bindings {
namespace {

using second_block::NewStruct;
using second_block::Store;

// Native pixel format -> wire value. Both enumerations are ours and keep one order.
constexpr uint8_t kPixelFormatWire[kMaxPixelFormat + 1] = {0, 1, 2,  3,  4,  5,  6,  7, 8,
                                                           9, 10, 11, 12, 13, 14, 15, 16};
// PixelFormatToWire answers 11 without consulting this table, while the reader searches it; the
// two agree on that format only while entry 11 stays 11.
static_assert(kPixelFormatWire[11] == 11);

// A null space gives the all-zero array, so the bytes alone do not say whether a space is present;
// operator== compares presence first.
std::array<uint8_t, graphics::kSerializedColorSpaceSize> SpaceBytes(const graphics::ColorSpace* space) {
  std::array<uint8_t, graphics::kSerializedColorSpaceSize> bytes{};
  if (space) graphics::WriteColorSpaceToMemory(space, bytes.data());
  return bytes;
}

void LinkFragment(Message* m, uint32_t field, const PayloadFragment& f) { LinkPointer(m, field, f); }

// The pointer field's target, which must be present and at least `size` bytes.
bool Required(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  // Target also succeeds on a null pointer and reports it as 0, hence the separate null test
  // before the size is checked.
  return r.Target(field, at) && *at != 0 && r.Struct(*at, size);
}

bool ReadColorSpaces(const PayloadReader& r, uint64_t at, DisplayColorSpacesRecord* out) {
  uint64_t spaces = 0, formats = 0, levels = 0;
  uint32_t count = 0;
  if (!r.Struct(at, 40) || !r.Target(at + 8, &spaces) || spaces == 0 || !r.Array(spaces, 8, &count)) return false;
  // Each slot starts null, so a null wire element needs nothing but the `continue` below, and
  // spaces from an earlier read are dropped.
  out->color_spaces.assign(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t space = 0, bytes = 0;
    uint32_t length = 0;
    // Elements follow an 8-byte array header, so element 2 sits at spaces + 24. The index is
    // widened first because 8 * i in 32 bits would wrap from i = 0x20000000.
    if (!r.Target(spaces + 8 + 8 * uint64_t{i}, &space)) return false;
    if (space == 0) continue;
    if (!r.Struct(space, 16) || !r.Target(space + 8, &bytes) || bytes == 0 || !r.Array(bytes, 1, &length))
      return false;
    // The array's own length goes along with the bytes; a null result here means the form could
    // not be decoded and fails the whole list.
    out->color_spaces[i] = graphics::ReadColorSpaceFromMemory(r.message()->data() + bytes + 8, length);
    if (!out->color_spaces[i]) return false;
  }
  if (!r.Target(at + 16, &formats) || formats == 0 || !r.Array(formats, 4, &count)) return false;
  out->buffer_formats.assign(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    // Kept at 32 bits for the lookup: narrowed to a byte, 256 would turn into 0 and pass as a
    // valid format.
    const uint32_t wire = r.Get<uint32_t>(formats + 8 + 4 * uint64_t{i});
    const uint8_t* native = std::find(std::begin(kPixelFormatWire), std::end(kPixelFormatWire), wire);
    if (wire > kMaxPixelFormat || native == std::end(kPixelFormatWire)) return false;
    // The position in the table is the native value, which makes this the inverse of
    // PixelFormatToWire.
    out->buffer_formats[i] = static_cast<uint8_t>(native - std::begin(kPixelFormatWire));
  }
  if (!Required(r, at + 24, 40, &levels)) return false;
  // The eight floats fill the struct to its end: i = 7 reads at offset 36 of 40.
  for (int i = 0; i < 8; ++i) out->levels[i] = r.Get<float>(levels + 8 + 4 * i);
  out->sdr_white_level = r.Get<float>(at + 32);
  out->hdr_max_luminance = r.Get<float>(at + 36);
  return true;
}

bool ReadDisplayInfo(const PayloadReader& r, uint64_t at, DisplayInfoRecord* out) {
  uint64_t spaces = 0;
  // The 72-byte check comes first because the Get calls below read fixed offsets, the last being
  // the 8-byte id at 64.
  if (!r.Struct(at, 72) || !Required(r, at + 16, 40, &spaces) || !ReadColorSpaces(r, spaces, &out->color_spaces))
    return false;
  out->scale = r.Get<float>(at + 8);
  out->color_depth = r.Get<int32_t>(at + 12);
  out->depth_per_component = r.Get<int32_t>(at + 24);
  // Four flags share this byte: a value of 5 means monochrome and detected, with internal and
  // accelerometer off.
  const uint8_t bits = r.Get<uint8_t>(at + 28);
  out->monochrome = bits & 1;
  out->internal = bits & 2;
  out->detected = bits & 4;
  out->accelerometer = bits & 8;
  out->touch_support = r.Get<uint16_t>(at + 30);
  out->refresh_rate = r.Get<float>(at + 32);
  out->rotation = r.Get<int32_t>(at + 36);
  out->id = r.Get<int64_t>(at + 64);
  return ReadFrameIntRect(r, at + 40, &out->bounds) && ReadFrameIntRect(r, at + 48, &out->work_area) &&
         r.String(at + 56, &out->label);
}

}  // namespace

bool operator==(const DisplayColorSpacesRecord& a, const DisplayColorSpacesRecord& b) {
  // Equal sizes are settled here so that the loop can index both lists. The floats compare by
  // value, so a record holding a NaN does not equal even itself.
  if (a.color_spaces.size() != b.color_spaces.size() || a.buffer_formats != b.buffer_formats ||
      a.levels != b.levels || a.sdr_white_level != b.sdr_white_level || a.hdr_max_luminance != b.hdr_max_luminance)
    return false;
  for (size_t i = 0; i < a.color_spaces.size(); ++i) {
    if (bool(a.color_spaces[i]) != bool(b.color_spaces[i]) ||
        SpaceBytes(a.color_spaces[i].get()) != SpaceBytes(b.color_spaces[i].get()))
      return false;
  }
  return true;
}

const std::vector<graphics::RefPtr<graphics::ColorSpace>>& GetColorSpaceList(const DisplayColorSpacesRecord& record) {
  return record.color_spaces;
}
const std::vector<uint8_t>& GetBufferFormatList(const DisplayColorSpacesRecord& record) {
  return record.buffer_formats;
}

uint32_t PixelFormatToWire(uint8_t format) {
  if (format == 11) return 11;
  if (format <= kMaxPixelFormat) return kPixelFormatWire[format];
  base::ReportNotReached();
  return 0;
}

// The result refers to one of the two arguments, so both must outlive it. `mended` is written only
// when a repair is needed.
const DisplayListRecord& CheckDisplayList(const DisplayListRecord& record, DisplayListRecord* mended) {
  // The ids in order, each inserted at its bisection point; a display whose id is already there
  // is a repeat.
  std::vector<int64_t> ids;
  ids.reserve(record.displays.size());
  std::vector<bool> repeated(record.displays.size(), false);
  bool consistent = true;
  for (size_t i = 0; i < record.displays.size(); ++i) {
    const int64_t id = record.displays[i].id;
    // `ids` stays sorted throughout, which this search and the one for the current id rely on.
    // With ids 7, 3, 7 it grows to {7}, then {3, 7}, and the third display is marked as a repeat.
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at != ids.end() && *at == id) {
      repeated[i] = true;
      consistent = false;
    } else {
      ids.insert(at, id);
    }
  }
  const bool has_current = std::binary_search(ids.begin(), ids.end(), record.current_id);
  if (consistent && has_current) return record;
  base::ReportNotReached();
  LOG(ERROR) << "display list with " << (consistent ? "no current display" : "a repeated display id")
             << ": later repeats dropped, the first display taken as current";
  mended->displays.clear();
  // The first display of each id survives, so a current id found above still names a display after
  // the repeats are gone. Ids 7, 3, 7 with current id 9 become 7, 3 with current id 7.
  for (size_t i = 0; i < record.displays.size(); ++i)
    if (!repeated[i]) mended->displays.push_back(record.displays[i]);
  mended->current_id = record.current_id;
  if (!has_current && !mended->displays.empty()) mended->current_id = mended->displays.front().id;
  mended->pair = record.pair;
  return *mended;
}

void SerializeColorSpaceRecord(const graphics::RefPtr<graphics::ColorSpace>& space, PayloadFragment* fragment) {
  // fragment->offset keeps the value the caller gave it, which is how the caller sees that no
  // struct was written.
  if (!space) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 16);
  const uint32_t bytes = devices::NewArray(m, graphics::kSerializedColorSpaceSize, 1);
  // The buffer address is taken only after both allocations; across them the code holds offsets,
  // not pointers.
  graphics::WriteColorSpaceToMemory(space.get(), m->data() + bytes + 8);
  LinkPointer(m, at + 8, PayloadFragment{m, bytes});
  fragment->offset = at;
}

void SerializeDisplayColorSpaces(const DisplayColorSpacesRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 40);
  const auto& spaces = GetColorSpaceList(record);
  // The largest count whose array still fits 32-bit offsets: 8 + 8 * 0x1ffffffe is 0xfffffff8, and
  // one element more would reach 2^32.
  CHECK(spaces.size() <= 0x1ffffffe) << "too many colour spaces for one display";
  const uint32_t space_array = devices::NewArray(m, spaces.size(), 8);
  for (size_t i = 0; i < spaces.size(); ++i) {
    PayloadFragment f{m};
    SerializeColorSpaceRecord(spaces[i], &f);
    LinkFragment(m, static_cast<uint32_t>(space_array + 8 + 8 * i), f);
  }
  LinkPointer(m, at + 8, PayloadFragment{m, space_array});
  const auto& formats = GetBufferFormatList(record);
  // The same bound for 4-byte elements: 8 + 4 * 0x3ffffffd is 0xfffffffc.
  CHECK(formats.size() <= 0x3ffffffd) << "too many pixel formats for one display";
  const uint32_t format_array = devices::NewArray(m, formats.size(), 4);
  for (size_t i = 0; i < formats.size(); ++i)
    Store(m, static_cast<uint32_t>(format_array + 8 + 4 * i), PixelFormatToWire(formats[i]));
  LinkPointer(m, at + 16, PayloadFragment{m, format_array});
  const uint32_t levels = NewStruct(m, 40);
  for (int i = 0; i < 8; ++i) Store(m, levels + 8 + 4 * i, record.levels[i]);
  LinkPointer(m, at + 24, PayloadFragment{m, levels});
  Store(m, at + 32, record.sdr_white_level);
  Store(m, at + 36, record.hdr_max_luminance);
  fragment->offset = at;
}

void SerializeDisplayInfo(const DisplayInfoRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 72);
  Store(m, at + 8, record.scale);
  PayloadFragment spaces{m};
  SerializeDisplayColorSpaces(record.color_spaces, &spaces);
  LinkPointer(m, at + 16, spaces);
  Store(m, at + 12, record.color_depth);
  Store(m, at + 24, record.depth_per_component);
  // The flags are collected here and stored once, as a single byte, after the last of them is
  // known.
  uint8_t bits = record.monochrome ? 1 : 0;
  Store(m, at + 32, record.refresh_rate);
  WriteFrameIntRect(record.bounds, m, at + 40);
  WriteFrameIntRect(record.work_area, m, at + 48);
  Store(m, at + 36, record.rotation);
  Store(m, at + 30, record.touch_support);
  bits |= (record.internal ? 2 : 0) | (record.detected ? 4 : 0) | (record.accelerometer ? 8 : 0);
  m->data()[at + 28] = bits;
  second_block::LinkText(m, at + 56, record.label);
  Store(m, at + 64, record.id);
  fragment->offset = at;
}

void SerializeDisplayList(const DisplayListRecord& record, PayloadFragment* fragment) {
  DisplayListRecord mended;
  // `list` may refer to `mended`, so that local has to live until the end of the function. From
  // here on everything is taken from `list`, since `record` may still hold repeats or an unmatched
  // current id.
  const DisplayListRecord& list = CheckDisplayList(record, &mended);
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 32);
  CHECK(list.displays.size() <= 0x1ffffffe) << "too many displays for one list";
  const uint32_t array = devices::NewArray(m, list.displays.size(), 8);
  for (size_t i = 0; i < list.displays.size(); ++i) {
    PayloadFragment f{m};
    SerializeDisplayInfo(list.displays[i], &f);
    LinkFragment(m, static_cast<uint32_t>(array + 8 + 8 * i), f);
  }
  LinkPointer(m, at + 8, PayloadFragment{m, array});
  Store(m, at + 16, list.current_id);
  WriteFrameIntPair(list.pair, m, at + 24);
  fragment->offset = at;
}

bool ReadDisplayList(const PayloadReader& r, uint64_t at, DisplayListRecord* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Struct(at, 32) || !r.Target(at + 8, &array) || array == 0 || !r.Array(array, 8, &count)) return false;
  out->displays.assign(count, DisplayInfoRecord{});
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t info = 0;
    // Unlike a null colour space, a null display fails the whole list.
    if (!Required(r, array + 8 + 8 * uint64_t{i}, 72, &info) || !ReadDisplayInfo(r, info, &out->displays[i]))
      return false;
  }
  out->current_id = r.Get<int64_t>(at + 16);
  return ReadFrameIntPair(r, at + 24, &out->pair);
}

}  // namespace ipc::bindings
