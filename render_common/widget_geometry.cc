/*
 * Converts a widget's geometry between its record and the bindings' wire struct, both ways.
 * Reading decodes the whole wire struct first, then checks and copies it member by member, so a
 * refusal can leave the record partly filled. Writing fills a wire struct and serializes it in one
 * call at the end, with no failure to report.
 */
#include "render_common/widget_geometry.h"

namespace render_common {

namespace wire = ipc::bindings;

bool ReadWidgetGeometryRecord(const wire::PayloadReader& reader, uint64_t at, WidgetGeometryRecord* out) {
  wire::WidgetGeometryWire in;
  if (!wire::ReadWidgetGeometryWire(reader, at, &in)) return false;
  // A null display keeps the caller's value, one reason the record must come in initialised.
  if (in.display) out->display = *in.display;
  if (!ReadCheckedSize(in.size_2, &out->size_2) || !ReadCheckedSize(in.size_3, &out->size_3) ||
      !ReadCheckedSize(in.size_1, &out->size_1) || !ReadClampedRect(in.rect_1, &out->rect_1) ||
      !ReadClampedRect(in.rect_2, &out->rect_2) || !ReadCheckedSize(in.size_4, &out->size_4)) {
    return false;
  }
  // Cleared first, so a null list reads as an empty one.
  out->rect_list.clear();
  if (in.rect_list)
    for (const wire::RectValue& rect : *in.rect_list) out->rect_list.push_back({rect.x, rect.y, rect.width, rect.height});
  if (in.surface) {
    out->surface.first = in.surface->first;
    out->surface.second = in.surface->second;
    // Without a token the halves stay as the caller set them: zero in a fresh record, which the
    // check below refuses.
    if (in.surface->token) {
      out->surface.token_high = in.surface->token->high;
      out->surface.token_low = in.surface->token->low;
    }
    // Either number being zero refuses, the token only when both halves are: {7, 1} with token {0,
    // 5} passes, {7, 0} fails with any token.
    if (out->surface.first == 0 || out->surface.second == 0 ||
        (out->surface.token_high == 0 && out->surface.token_low == 0))
      return false;
  }
  // Written so that a NaN fails like a value out of range.
  if (!(in.scale_1 > 0.0f) || !(in.scale_2 > 0.0f) || !(in.scale_3 >= kMinimumWidgetScale3)) return false;
  out->flag_1 = in.flag_1;
  out->flag_2 = in.flag_2;
  out->value = in.value;
  out->real = in.real;
  out->scale_1 = in.scale_1;
  out->scale_2 = in.scale_2;
  out->scale_3 = in.scale_3;
  return true;
}

void SerializeWidgetGeometryStruct(const WidgetGeometryRecord& record, wire::PayloadFragment* fragment) {
  wire::WidgetGeometryWire out;
  out.display = record.display;
  out.flag_1 = record.flag_1;
  out.flag_2 = record.flag_2;
  out.value = record.value;
  out.real = record.real;
  out.scale_1 = record.scale_1;
  out.scale_2 = record.scale_2;
  out.scale_3 = record.scale_3;
  out.size_1 = SizeToWire(record.size_1);
  out.size_2 = SizeToWire(record.size_2);
  out.size_3 = SizeToWire(record.size_3);
  // Emplaced even for no rects, so an empty list travels as an empty array, not as null.
  out.rect_list.emplace();
  for (const RectI& rect : record.rect_list) out.rect_list->push_back({rect.x, rect.y, rect.width, rect.height});
  out.rect_1 = RectToWire(record.rect_1);
  out.rect_2 = RectToWire(record.rect_2);
  out.size_4 = SizeToWire(record.size_4);
  // The zero identifier (no surface yet) travels as null: present, the reader refuses it.
  if (record.surface != SurfaceId{})
    out.surface = wire::WidgetSurfaceIdWire{record.surface.first, record.surface.second,
                                            wire::Token{record.surface.token_high, record.surface.token_low}};
  wire::SerializeWidgetGeometryWire(out, fragment);
}

}  // namespace render_common
