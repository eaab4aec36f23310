/*
 * Opens font files and shapes UTF-16 text through the HarfBuzz function table. Opening is where a
 * missing library is noticed; glyph lookup and shaping use the table unchecked, so they need a
 * font that was opened successfully.
 */
#include "platform/fonts/harfbuzz_shaping.h"

#include "platform/fonts/harfbuzz_functions.h"

namespace platform {

HarfBuzzFont OpenHarfBuzzFont(const std::string& path, int face_index) {
  HarfBuzzFont opened;
  const HarfBuzzFunctions* hb = LoadHarfBuzz();
  hb_blob_t* blob = hb ? hb->blob_create_from_file_or_fail(path.c_str()) : nullptr;
  if (!blob) return opened;
  hb_face_t* face = hb->face_create(blob, static_cast<unsigned>(face_index));
  // The face keeps its own reference to the blob, so ours can go at once.
  hb->blob_destroy(blob);
  const unsigned upem = hb->face_get_upem(face);
  // HarfBuzz gives an empty face rather than null for data it cannot read, and the glyph count of
  // 0 reveals it.
  if (upem != 0 && hb->face_get_glyph_count(face) != 0) {
    opened.font = hb->font_create(face);
    opened.units_per_em = upem;
    hb->font_set_scale(opened.font, int(upem), int(upem));
    hb_font_extents_t extents{};
    hb->font_get_h_extents(opened.font, &extents);
    opened.ascent = float(extents.ascender) / float(upem);
    // The descender is negative below the baseline, so its sign is flipped: with 1000 units per
    // em, 800 and -200 give 0.8 and 0.2.
    opened.descent = float(-extents.descender) / float(upem);
  }
  // The font holds the face it was made over.
  hb->face_destroy(face);
  return opened;
}

bool HarfBuzzReadsFace(const std::string& path) {
  const HarfBuzzFunctions* hb = LoadHarfBuzz();
  hb_blob_t* blob = hb ? hb->blob_create_from_file_or_fail(path.c_str()) : nullptr;
  if (!blob) return false;
  hb_face_t* face = hb->face_create(blob, 0);
  const bool readable = hb->face_get_upem(face) != 0 && hb->face_get_glyph_count(face) != 0;
  hb->face_destroy(face);
  hb->blob_destroy(blob);
  return readable;
}

bool HarfBuzzHasGlyph(hb_font_t* font, uint32_t character) {
  hb_codepoint_t glyph = 0;
  return LoadHarfBuzz()->font_get_nominal_glyph(font, character, &glyph) && glyph != 0;
}

HarfBuzzShaping::HarfBuzzShaping(hb_font_t* font, std::u16string_view text, unsigned start, int length,
                                 const Settings& settings) {
  const HarfBuzzFunctions* hb = LoadHarfBuzz();
  buffer_ = hb->buffer_create();
  hb->buffer_add_utf16(buffer_, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), start, length);
  if (settings.direction != HB_DIRECTION_INVALID) hb->buffer_set_direction(buffer_, settings.direction);
  if (settings.script) hb->buffer_set_script(buffer_, hb->script_from_string(settings.script, -1));
  // Guessing fills in only what is still unset, so it must follow the explicit settings and
  // precede shaping.
  hb->buffer_guess_segment_properties(buffer_);
  hb->shape(font, buffer_, settings.features.empty() ? nullptr : settings.features.data(),
            unsigned(settings.features.size()));
  // Both arrays belong to the buffer, so they are valid only while this object lives.
  infos_ = hb->buffer_get_glyph_infos(buffer_, &count_);
  positions_ = hb->buffer_get_glyph_positions(buffer_, nullptr);
}

HarfBuzzShaping::~HarfBuzzShaping() { LoadHarfBuzz()->buffer_destroy(buffer_); }

}  // namespace platform
