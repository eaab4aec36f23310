/*
 * Fills the table of HarfBuzz entry points that the shaping code calls through, so that the
 * library is looked up at run time on first use. Callers get the same pointer each time and must
 * check it for null before opening a font.
 */
#include "platform/fonts/harfbuzz_functions.h"

#include "base/native_library.h"

namespace platform {

const HarfBuzzFunctions* LoadHarfBuzz() {
  // The static is initialised once, even with several threads calling, and a null result is kept
  // too: a failed load is not tried again.
  static const HarfBuzzFunctions* const functions = base::LoadNativeLibraryTable<HarfBuzzFunctions>(
      "libharfbuzz.so.0", "Text shaping is unavailable", [](HarfBuzzFunctions& f, auto bind) {
        // The symbol name is a plain string the compiler cannot check against the field's type, so
        // each pair must be matched by hand.
        bind(f.blob_create_from_file_or_fail, "hb_blob_create_from_file_or_fail");
        bind(f.blob_destroy, "hb_blob_destroy");
        bind(f.buffer_add_utf16, "hb_buffer_add_utf16");
        bind(f.buffer_create, "hb_buffer_create");
        bind(f.buffer_destroy, "hb_buffer_destroy");
        bind(f.buffer_get_glyph_infos, "hb_buffer_get_glyph_infos");
        bind(f.buffer_get_glyph_positions, "hb_buffer_get_glyph_positions");
        bind(f.buffer_guess_segment_properties, "hb_buffer_guess_segment_properties");
        bind(f.buffer_set_direction, "hb_buffer_set_direction");
        bind(f.buffer_set_script, "hb_buffer_set_script");
        bind(f.face_create, "hb_face_create");
        bind(f.face_destroy, "hb_face_destroy");
        bind(f.face_get_glyph_count, "hb_face_get_glyph_count");
        bind(f.face_get_upem, "hb_face_get_upem");
        bind(f.font_create, "hb_font_create");
        bind(f.font_get_h_extents, "hb_font_get_h_extents");
        bind(f.font_get_nominal_glyph, "hb_font_get_nominal_glyph");
        bind(f.font_set_scale, "hb_font_set_scale");
        bind(f.script_from_string, "hb_script_from_string");
        bind(f.shape, "hb_shape");
      });
  return functions;
}

}  // namespace platform
