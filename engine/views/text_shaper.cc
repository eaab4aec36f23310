/*
 * Turns a string into glyphs positioned in pixels and maps text indexes back to x offsets.
 * ShapeText finds or opens the family's face, then either serves the result from a
 * least-recently-used cache or shapes the text and stores it. Faces and cached strings share one
 * process-wide state under a single mutex, held from the face lookup to the end of the call, file
 * opening and shaping included. ShapedOffsetOf reads just the ShapedText it is given and takes no
 * lock.
 */
#include "engine/views/text_shaper.h"

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "graphics/text/freetype_typeface.h"
#include "graphics/text/typeface.h"
#include "platform/fonts/harfbuzz_functions.h"
#include "platform/fonts/harfbuzz_shaping.h"
#include "platform/fonts/system_fonts.h"

namespace views {
namespace {

using platform::LoadHarfBuzz;

// One face of a family: the graphics library's typeface that draws it and HarfBuzz's font over
// the same file, at its units per em.
struct Face {
  graphics::RefPtr<graphics::Typeface> typeface;
  hb_font_t* font = nullptr;
  int32_t units_per_em = 0;
  float ascent = 0, descent = 0;  // at 1 em
};

struct ShaperState {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Face>, std::less<>> faces;
  // Shaped strings by (family, size, text), the most recent first.
  using Key = std::tuple<std::string, float, std::u16string>;
  std::list<std::pair<Key, ShapedText>> recent;
  // Points into recent; std::list keeps iterators valid when entries are spliced, so a cache hit
  // needs no index update.
  std::map<Key, std::list<std::pair<Key, ShapedText>>::iterator> index;
};

constexpr size_t kCachedStrings = 512;

ShaperState& State() {
  // Never destroyed, so code that runs during static destruction still finds it.
  static auto* state = new ShaperState();
  return *state;
}

std::shared_ptr<Face> OpenFace(std::string_view family) {
  auto face = std::make_shared<Face>();
  // A failure at any step returns a Face whose font is null. ShapeText stores it like a good one,
  // so a family that failed once is not tried again.
  if (!LoadHarfBuzz()) return face;
  const platform::FontFileMatch match = platform::MatchFontFile(family, 400, 0);
  if (match.path.empty()) return face;
  graphics::RefPtr<graphics::Typeface> typeface = graphics::OpenSystemTypeface(match.path, match.face_index);
  if (!typeface || typeface->IsEmpty()) return face;
  const platform::HarfBuzzFont font = platform::OpenHarfBuzzFont(match.path, match.face_index);
  if (!font.font) return face;
  face->typeface = std::move(typeface);
  face->font = font.font;
  face->units_per_em = int32_t(font.units_per_em);
  face->ascent = font.ascent;
  face->descent = font.descent;
  return face;
}

}  // namespace

bool ShapeText(std::u16string_view text, std::string_view family, float size, ShapedText* out) {
  *out = ShapedText();
  // The negated comparison also rejects NaN, which as part of a key would break the map's
  // ordering.
  if (!(size > 0) || !std::isfinite(size)) return false;
  ShaperState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  auto found = state.faces.find(family);
  if (found == state.faces.end()) found = state.faces.emplace(std::string(family), OpenFace(family)).first;
  const Face& face = *found->second;
  if (!face.font) return false;

  ShaperState::Key key{std::string(family), size, std::u16string(text)};
  if (auto cached = state.index.find(key); cached != state.index.end()) {
    state.recent.splice(state.recent.begin(), state.recent, cached->second);
    *out = cached->second->second;
    return true;
  }

  ShapedText shaped;
  shaped.typeface = face.typeface;
  shaped.size = size;
  shaped.ascent = face.ascent * size;
  shaped.descent = face.descent * size;
  if (!text.empty()) {
    // A face was opened, so the library is loaded.
    const platform::HarfBuzzShaping glyphs(face.font, text);
    // Font units to pixels: at size 16 with 1000 units per em, unit is 0.016, so an advance of 500
    // moves the pen 8 pixels.
    const float unit = size / float(face.units_per_em);
    float pen_x = 0, pen_y = 0;
    for (unsigned i = 0; i < glyphs.size(); ++i) {
      const hb_glyph_info_t& info = glyphs.info(i);
      const hb_glyph_position_t& position = glyphs.position(i);
      shaped.glyphs.push_back(static_cast<uint16_t>(std::min<uint32_t>(info.codepoint, 0xFFFF)));
      shaped.clusters.push_back(info.cluster);
      shaped.x.push_back(pen_x + position.x_offset * unit);
      // HarfBuzz's y grows upward and the output's grows downward, hence the subtraction here and
      // for pen_y.
      shaped.y.push_back(pen_y - position.y_offset * unit);
      pen_x += position.x_advance * unit;
      pen_y -= position.y_advance * unit;
    }
    shaped.width = pen_x;
  }

  state.recent.emplace_front(key, shaped);
  state.index[key] = state.recent.begin();
  if (state.recent.size() > kCachedStrings) {
    // The index entry goes first, since pop_back destroys the key read here.
    state.index.erase(state.recent.back().first);
    state.recent.pop_back();
  }
  *out = std::move(shaped);
  return true;
}

float ShapedOffsetOf(const ShapedText& shaped, size_t index, size_t text_length) {
  if (index >= text_length) return shaped.width;
  // The first glyph of the cluster that holds the index (left to right text).
  float best = shaped.width;
  uint32_t best_cluster = UINT32_MAX;
  for (size_t i = 0; i < shaped.glyphs.size(); ++i) {
    const uint32_t cluster = shaped.clusters[i];
    // The lowest cluster at or past the index wins, and the strict comparison keeps the first of
    // several glyphs sharing it. With clusters 0, 2 and 3, index 1 gives the x of cluster 2.
    if (cluster >= index && cluster < best_cluster) {
      best_cluster = cluster;
      best = shaped.x[i];
    }
  }
  return best;
}

}  // namespace views
