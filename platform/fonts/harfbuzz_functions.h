// HarfBuzz (and FreeType, GLib and Graphite under it) is loaded by the first text shaped, not at
// every process start: most processes shape none. The functions the shapers use, bound once for
// the process; null when the library cannot be loaded or lacks one, and no text is shaped then,
// as when no font is found.
#ifndef BRONTILE_PLATFORM_FONTS_HARFBUZZ_FUNCTIONS_H_
#define BRONTILE_PLATFORM_FONTS_HARFBUZZ_FUNCTIONS_H_

#include <hb.h>

namespace platform {

struct HarfBuzzFunctions {
  decltype(&::hb_blob_create_from_file_or_fail) blob_create_from_file_or_fail;
  decltype(&::hb_blob_destroy) blob_destroy;
  decltype(&::hb_buffer_add_utf16) buffer_add_utf16;
  decltype(&::hb_buffer_create) buffer_create;
  decltype(&::hb_buffer_destroy) buffer_destroy;
  decltype(&::hb_buffer_get_glyph_infos) buffer_get_glyph_infos;
  decltype(&::hb_buffer_get_glyph_positions) buffer_get_glyph_positions;
  decltype(&::hb_buffer_guess_segment_properties) buffer_guess_segment_properties;
  decltype(&::hb_buffer_set_direction) buffer_set_direction;
  decltype(&::hb_buffer_set_script) buffer_set_script;
  decltype(&::hb_face_create) face_create;
  decltype(&::hb_face_destroy) face_destroy;
  decltype(&::hb_face_get_glyph_count) face_get_glyph_count;
  decltype(&::hb_face_get_upem) face_get_upem;
  decltype(&::hb_font_create) font_create;
  decltype(&::hb_font_get_h_extents) font_get_h_extents;
  decltype(&::hb_font_get_nominal_glyph) font_get_nominal_glyph;
  decltype(&::hb_font_set_scale) font_set_scale;
  decltype(&::hb_script_from_string) script_from_string;
  decltype(&::hb_shape) shape;
};

const HarfBuzzFunctions* LoadHarfBuzz();

}  // namespace platform

#endif  // BRONTILE_PLATFORM_FONTS_HARFBUZZ_FUNCTIONS_H_
