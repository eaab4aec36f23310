// The list of the displays a view can appear on, as the geometry records carry it: one record per
// display (scale, colour spaces and pixel formats, bounds and work area, label, 64-bit id) and the
// id of the current display; its writer with the consistency check run before writing, and its
// reader.
//
// Wire forms (header {size, 0}; pointers relative to their field; b.k is bit k of byte b):
//   display list     {32; +8 array of pointers to display infos, +16 i64 current id, +24 pair {16;
//                    +8 i32, +12 i32}}
//   display info     {72; +8 f32 scale, +12 i32 colour depth, +16 colour spaces, +24 i32 depth per
//                    component, 28.0 monochrome, 28.1 internal, 28.2 detected, 28.3 accelerometer,
//                    +30 u16 touch support, +32 f32 refresh rate, +36 i32 rotation, +40 bounds rect,
//                    +48 work area rect, +56 label bytes, +64 i64 id}
//   colour spaces    {40; +8 array of pointers to colour-space structs, +16 array of i32 pixel
//                    formats, +24 {40; eight f32 at 8 ... 36}, +32 f32, +36 f32}
//   colour space     {16; +8 byte array of the 68-byte form of graphics/core/color_space.h}; a
//                    null element is a display without that space
//   rect             {24; i32 x, y, width, height}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DISPLAY_LIST_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DISPLAY_LIST_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "graphics/core/color_space.h"
#include "graphics/core/ref_counted.h"
#include "ipc/bindings/render/record_values.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

struct DisplayColorSpacesRecord {
  std::vector<graphics::RefPtr<graphics::ColorSpace>> color_spaces;
  std::vector<uint8_t> buffer_formats;  // pixel formats, 0 to 16
  std::array<float, 8> levels{};
  float sdr_white_level = 0;
  float hdr_max_luminance = 0;
};
// Spaces compare by their 68-byte forms.
bool operator==(const DisplayColorSpacesRecord& a, const DisplayColorSpacesRecord& b);
const std::vector<graphics::RefPtr<graphics::ColorSpace>>& GetColorSpaceList(const DisplayColorSpacesRecord& record);
const std::vector<uint8_t>& GetBufferFormatList(const DisplayColorSpacesRecord& record);

struct DisplayInfoRecord {
  float scale = 1.0f;
  DisplayColorSpacesRecord color_spaces;
  int32_t color_depth = 0;
  int32_t depth_per_component = 0;
  bool monochrome = false;
  float refresh_rate = 0;
  RectValue bounds;
  RectValue work_area;
  int32_t rotation = 0;
  uint16_t touch_support = 0;
  bool internal = false;
  bool detected = false;
  bool accelerometer = false;
  std::string label;
  int64_t id = 0;
  bool operator==(const DisplayInfoRecord&) const = default;
};

struct DisplayListRecord {
  std::vector<DisplayInfoRecord> displays;
  int64_t current_id = 0;
  std::pair<int32_t, int32_t> pair{0, 0};
  bool operator==(const DisplayListRecord&) const = default;
};

// Pixel formats: the native values 0 to 16 and their wire values (one to one, 11 to 11).
inline constexpr uint8_t kMaxPixelFormat = 16;
uint32_t PixelFormatToWire(uint8_t format);

// The list as it may be written: `record` itself when its ids are distinct and the current id is
// among them. Otherwise, once reported as an impossible case, `*mended`: later displays with an id
// already seen dropped and, when the current id names none of them, the first display current
// (an empty list keeps its current id); the list still travels.
const DisplayListRecord& CheckDisplayList(const DisplayListRecord& record, DisplayListRecord* mended);

void SerializeDisplayList(const DisplayListRecord& record, PayloadFragment* fragment);
void SerializeDisplayInfo(const DisplayInfoRecord& record, PayloadFragment* fragment);
// A pixel format past 16 is reported as an impossible case and written as 0.
void SerializeDisplayColorSpaces(const DisplayColorSpacesRecord& record, PayloadFragment* fragment);
// A null colour space writes nothing.
void SerializeColorSpaceRecord(const graphics::RefPtr<graphics::ColorSpace>& space, PayloadFragment* fragment);

// The display list struct at `at`: false when a struct, array or colour space cannot be read, a
// rect has a negative extent or a pixel format has no native value.
bool ReadDisplayList(const PayloadReader& r, uint64_t at, DisplayListRecord* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DISPLAY_LIST_H_
