// A widget's geometry and display properties as the browser process sends them: sizes, rects and
// a rect list, scale factors, flags and the identifier of the compositor surface it draws into;
// with its wire reader (negative sizes and a bad surface identifier refused, rects clamped to the
// 32-bit range, scale factors checked) and writer.
#ifndef BRONTILE_RENDER_COMMON_WIDGET_GEOMETRY_H_
#define BRONTILE_RENDER_COMMON_WIDGET_GEOMETRY_H_

#include <cstdint>
#include <vector>

#include "ipc/bindings/render/bindings.h"
#include "render_common/view_geometry.h"

namespace render_common {

struct SurfaceId {
  uint32_t first = 0;
  uint32_t second = 0;
  uint64_t token_high = 0;
  uint64_t token_low = 0;
  bool operator==(const SurfaceId&) const = default;
};

struct WidgetGeometryRecord {
  ViewBasePart display;
  bool flag_1 = false;
  bool flag_2 = false;
  int32_t value = 0;
  double real = 0;
  float scale_1 = 1.0f;
  float scale_2 = 1.0f;
  float scale_3 = 1.0f;
  SizeI size_1, size_2, size_3;
  std::vector<RectI> rect_list;
  RectI rect_1, rect_2;
  SizeI size_4;
  SurfaceId surface;
  bool operator==(const WidgetGeometryRecord&) const = default;
};

// Scale factor 3 may not be below this.
inline constexpr float kMinimumWidgetScale3 = 1.0f;

// Reads the 112-byte struct at `at` into a record the caller initialised, in the wire order of its
// checks; false at the first failure (the caller discards the record). A scale factor that is NaN
// fails as a non-positive one does.
bool ReadWidgetGeometryRecord(const ipc::bindings::PayloadReader& reader, uint64_t at, WidgetGeometryRecord* out);
void SerializeWidgetGeometryStruct(const WidgetGeometryRecord& record, ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_WIDGET_GEOMETRY_H_
