// The geometry and scale of a view that the browser process sends to a renderer, with its wire
// reader (which refuses negative sizes, bad token records and out-of-range scales, and clamps
// rects to the 32-bit range) and writer.
#ifndef BRONTILE_RENDER_COMMON_VIEW_GEOMETRY_H_
#define BRONTILE_RENDER_COMMON_VIEW_GEOMETRY_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "base/random_token.h"
#include "ipc/bindings/render/bindings.h"

namespace render_common {

struct SizeI {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const SizeI&) const = default;
};

struct RectI {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const RectI&) const = default;
};

// A size present on the wire: false when it is negative, else stored. An absent one keeps `out`.
bool ReadCheckedSize(const std::optional<ipc::bindings::SizeValue>& in, SizeI* out);
// A rect present on the wire: false for a negative extent, else stored with its extents clamped so
// that its far edges stay within 32 bits (saturating). An absent one keeps `out`.
bool ReadClampedRect(const std::optional<ipc::bindings::RectRecord>& in, RectI* out);
ipc::bindings::SizeValue SizeToWire(const SizeI& size);
ipc::bindings::RectRecord RectToWire(const RectI& rect);

struct ViewTokenRecord {
  int32_t token_part_1 = 0;
  int32_t token_part_2 = 0;
  base::RandomToken token;  // the 16-byte identifier
  bool operator==(const ViewTokenRecord&) const = default;
};

using ViewBasePart = ipc::bindings::ViewBasePart;
using PickledFormRecord = ipc::bindings::PickledFormRecord;

// Values of `mode`: 0 to 5; anything else on the wire reads as 0.
inline constexpr uint32_t kViewGeometryModeCount = 6;

struct ViewGeometryRecord {
  ViewBasePart base_part;
  bool flag_01 = false;
  SizeI size_01;
  SizeI size_02;
  SizeI size_03;
  SizeI size_04;
  RectI rect_01;
  PickledFormRecord carried_record;
  int32_t number_01 = 0;
  bool flag_02 = false;
  std::optional<ViewTokenRecord> token_record;
  bool flag_03 = false;
  bool flag_04 = true;
  int32_t number_02 = 0;
  uint32_t mode = 0;
  int32_t number_03 = 0;
  double level = 0.0;
  float scale_01 = 1.0f;
  float scale_02 = 1.0f;
  float scale_03 = 1.0f;
  std::vector<RectI> rect_list;
  bool flag_05 = false;
  RectI rect_02;
};

void InitViewGeometryRecord(ViewGeometryRecord* record);
void CopyViewGeometryRecord(ViewGeometryRecord* destination, const ViewGeometryRecord& source);
void AssignViewGeometryRecord(ViewGeometryRecord* destination, const ViewGeometryRecord& source);
void DestroyViewGeometryRecord(ViewGeometryRecord* record);
// Every field but `number_01`; scales compare as floats (a NaN equals nothing).
bool ViewGeometryRecordsEqual(const ViewGeometryRecord& left, const ViewGeometryRecord& right);

// The 20-byte record in its pickled form at the pointer field `field`; false when absent or short.
bool ReadPickledFormRecord(const ipc::bindings::PayloadReader& reader, uint64_t field,
                           PickledFormRecord* out);

// Reads the 128-byte struct at `at` into a record the caller initialised; on false the caller
// discards it.
bool ReadViewGeometryRecord(const ipc::bindings::PayloadReader& reader, uint64_t at,
                            ViewGeometryRecord* out);
// Returns the struct's offset (the fragment's).
uint32_t SerializeViewGeometryStruct(const ViewGeometryRecord& record,
                                     ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_VIEW_GEOMETRY_H_
