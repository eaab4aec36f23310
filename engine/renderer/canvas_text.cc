#include "engine/renderer/canvas_text.h"

#include <hb.h>
#include <unicode/uchar.h>
#include <unicode/ubidi.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <tuple>

#include "graphics/text/typeface.h"
#include "platform/fonts/harfbuzz_functions.h"
#include "platform/fonts/harfbuzz_shaping.h"
#include "platform/fonts/system_fonts.h"

namespace engine::canvas {
namespace {

namespace g = graphics;

using platform::LoadHarfBuzz;

// One face file: the graphics library's typeface that draws it and HarfBuzz's font over the same
// file at its units per em. Kept for the process's life.
struct Face {
  g::RefPtr<g::Typeface> typeface;
  hb_font_t* font = nullptr;
  float units_per_em = 0;
  float ascent = 0, descent = 0;  // at 1 em

  bool Has(uint32_t character) const { return platform::HarfBuzzHasGlyph(font, character); }
};

struct FaceCache {
  std::mutex lock;
  // By file and face index; null where the file does not open.
  std::map<std::pair<std::string, int>, const Face*> files;
  // By (family, weight, slant), and the fallback by (family, character, weight, slant).
  std::map<std::tuple<std::string, int, int>, const Face*, std::less<>> families;
  std::map<std::tuple<std::string, uint32_t, int, int>, const Face*> fallbacks;
  // Faces pages loaded: by (scope, lower-case family), each with its weight and slant.
  struct WebFace {
    int weight = 400, slant = 0;
    const Face* face = nullptr;
  };
  std::map<std::pair<uint64_t, std::string>, std::vector<WebFace>> web_faces;
  // The faces opened from pages' bytes, by those bytes: the same face loaded again (by another
  // document, or added again) is the one opened.
  std::map<std::string, const Face*, std::less<>> web_files;
  size_t web_bytes = 0;
};

// Family and fallback answers kept before they are dropped and asked again (the faces stay): a
// page may name any number of families.
constexpr size_t kCachedFamilies = 4096;
constexpr size_t kCachedFallbacks = 8192;

FaceCache& Cache() {
  static auto* cache = new FaceCache();
  return *cache;
}

const Face* OpenFace(FaceCache& cache, const platform::FontFileMatch& match) {
  if (match.path.empty()) return nullptr;
  auto key = std::make_pair(match.path, match.face_index);
  if (auto found = cache.files.find(key); found != cache.files.end()) return found->second;
  const Face* opened = nullptr;
  g::RefPtr<g::Typeface> typeface = g::OpenSystemTypeface(match.path, match.face_index);
  if (typeface && !typeface->IsEmpty()) {
    if (const platform::HarfBuzzFont font = platform::OpenHarfBuzzFont(match.path, match.face_index); font.font) {
      auto* face = new Face();
      face->typeface = std::move(typeface);
      face->font = font.font;
      face->units_per_em = float(font.units_per_em);
      face->ascent = font.ascent;
      face->descent = font.descent;
      opened = face;
    }
  }
  cache.files.emplace(std::move(key), opened);
  return opened;
}

const Face* FamilyFace(FaceCache& cache, const std::string& family, int weight, int slant) {
  auto key = std::make_tuple(family, weight, slant);
  if (auto found = cache.families.find(key); found != cache.families.end()) return found->second;
  if (cache.families.size() >= kCachedFamilies) cache.families.clear();
  const Face* face = OpenFace(cache, platform::MatchFontFile(family, weight, slant));
  cache.families.emplace(std::move(key), face);
  return face;
}

const Face* FallbackFace(FaceCache& cache, const std::string& family, uint32_t character, int weight, int slant) {
  auto key = std::make_tuple(family, character, weight, slant);
  if (auto found = cache.fallbacks.find(key); found != cache.fallbacks.end()) return found->second;
  if (cache.fallbacks.size() >= kCachedFallbacks) cache.fallbacks.clear();
  const Face* face = OpenFace(cache, platform::MatchFontFile(family, weight, slant, character));
  if (face && !face->Has(character)) face = nullptr;
  cache.fallbacks.emplace(std::move(key), face);
  return face;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The document's loaded face of `family` nearest the weight and slant asked (the slant first).
const Face* WebFamilyFace(FaceCache& cache, uint64_t scope, const std::string& family, int weight, int slant) {
  if (scope == 0 || cache.web_faces.empty()) return nullptr;
  auto found = cache.web_faces.find({scope, LowerAscii(family)});
  if (found == cache.web_faces.end()) return nullptr;
  const Face* best = nullptr;
  int best_cost = 0;
  for (const FaceCache::WebFace& web : found->second) {
    const int cost = (web.slant == slant ? 0 : 10000) + std::abs(web.weight - weight);
    if (!best || cost < best_cost) best = web.face, best_cost = cost;
  }
  return best;
}

// Characters that belong to the one before them: marks, joiners and selectors keep its face and
// script.
bool Clings(uint32_t c) {
  const int8_t type = u_charType(UChar32(c));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
         u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_MODIFIER);
}

// A stretch of the text in one face, script and direction.
struct Piece {
  int32_t start = 0, end = 0;
  const Face* face = nullptr;
  UScriptCode script = USCRIPT_COMMON;
};

}  // namespace

ShapedText ShapeCanvasText(std::u16string_view input, const TextStyle& style) {
  ShapedText out;
  const float size = std::isfinite(style.size) ? std::clamp(style.size, 0.0f, kMaxTextSize) : 0;
  if (!LoadHarfBuzz()) return out;

  // The text as laid out: bounded (never splitting a pair), lone surrogates replaced, the page's
  // spaces made spaces.
  size_t length = std::min(input.size(), kMaxLaidOutTextUnits);
  if (length < input.size() && length > 0 && U16_IS_LEAD(input[length - 1])) --length;
  std::u16string text(input.substr(0, length));
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t& c = text[i];
    if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      ++i;
      continue;
    }
    if (U16_IS_SURROGATE(c)) c = 0xFFFD;
    else if (c == '\t' || c == '\n' || c == '\r' || c == '\f') c = ' ';
  }

  FaceCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  std::vector<const Face*> listed;
  for (const std::string& family : style.families) {
    const Face* face = WebFamilyFace(cache, style.web_font_scope, family, style.weight, style.slant);
    if (!face) face = FamilyFace(cache, family, style.weight, style.slant);
    if (face) listed.push_back(face);
  }
  if (listed.empty()) {
    if (const Face* face = FamilyFace(cache, "sans-serif", style.weight, style.slant)) listed.push_back(face);
  }
  if (listed.empty()) return out;
  const Face* primary = listed.front();
  const std::string& primary_family = style.families.empty() ? std::string("sans-serif") : style.families.front();
  out.ascent = primary->ascent * size;
  out.descent = primary->descent * size;
  if (text.empty() || size == 0) return out;

  auto face_for = [&](uint32_t c) -> const Face* {
    for (const Face* face : listed) {
      if (face->Has(c)) return face;
    }
    if (const Face* face = FallbackFace(cache, primary_family, c, style.weight, style.slant)) return face;
    return primary;  // drawn as its missing glyph
  };

  // Runs of one direction in visual order.
  struct Direction {
    int32_t start, length;
    bool rtl;
  };
  std::vector<Direction> directions;
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(int32_t(text.size()), 0, &status);
  if (U_SUCCESS(status)) {
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()),
                  style.rtl ? UBIDI_RTL : UBIDI_LTR, nullptr, &status);
  }
  const int32_t count = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
  for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
    int32_t start = 0, run_length = 0;
    const UBiDiDirection dir = ubidi_getVisualRun(bidi, i, &start, &run_length);
    directions.push_back({start, run_length, dir == UBIDI_RTL});
  }
  if (bidi) ubidi_close(bidi);
  if (U_FAILURE(status) || directions.empty()) directions = {{0, int32_t(text.size()), style.rtl}};

  hb_feature_t features[3];
  unsigned feature_count = 0;
  auto feature = [&](hb_tag_t tag) { features[feature_count++] = hb_feature_t{tag, 0, 0, unsigned(-1)}; };
  if (!style.kerning) feature(HB_TAG('k', 'e', 'r', 'n'));
  if (!style.ligatures || style.letter_spacing != 0) {
    feature(HB_TAG('l', 'i', 'g', 'a'));
    feature(HB_TAG('c', 'l', 'i', 'g'));
  }

  float pen = 0;
  for (const Direction& direction : directions) {
    // Pieces of one face and script, in the text's order.
    std::vector<Piece> pieces;
    for (int32_t i = direction.start; i < direction.start + direction.length;) {
      const int32_t at = i;
      UChar32 c = 0;
      U16_NEXT(text.data(), i, direction.start + direction.length, c);
      UErrorCode script_status = U_ZERO_ERROR;
      UScriptCode script = uscript_getScript(c, &script_status);
      const bool weak = script == USCRIPT_COMMON || script == USCRIPT_INHERITED;
      const Face* face = nullptr;
      if (!pieces.empty() && (Clings(uint32_t(c)) || (c == ' ' && pieces.back().face->Has(' ')))) {
        face = pieces.back().face;
      } else {
        face = face_for(uint32_t(c));
      }
      if (!pieces.empty() && pieces.back().face == face &&
          (weak || pieces.back().script == USCRIPT_COMMON || pieces.back().script == script)) {
        if (!weak) pieces.back().script = script;
        pieces.back().end = i;
        continue;
      }
      pieces.push_back({at, i, face, weak ? USCRIPT_COMMON : script});
    }
    if (direction.rtl) std::reverse(pieces.begin(), pieces.end());

    for (const Piece& piece : pieces) {
      platform::HarfBuzzShaping::Settings settings;
      settings.direction = direction.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR;
      if (piece.script != USCRIPT_COMMON) settings.script = uscript_getShortName(piece.script);
      settings.features = std::span<const hb_feature_t>(features, feature_count);
      // The whole text is the context: joining and marks see across the piece's ends.
      const platform::HarfBuzzShaping shaping(piece.face->font, text, unsigned(piece.start), piece.end - piece.start,
                                              settings);
      const unsigned glyph_count = shaping.size();
      const float unit = size / piece.face->units_per_em;
      ShapedRun run;
      run.typeface = piece.face->typeface;
      run.glyphs.reserve(glyph_count);
      run.positions.reserve(glyph_count);
      for (unsigned i = 0; i < glyph_count; ++i) {
        const hb_glyph_info_t& info = shaping.info(i);
        const hb_glyph_position_t& position = shaping.position(i);
        run.glyphs.push_back(static_cast<uint16_t>(std::min<uint32_t>(info.codepoint, 0xFFFF)));
        run.positions.push_back({pen + float(position.x_offset) * unit, -float(position.y_offset) * unit});
        pen += float(position.x_advance) * unit;
        // Spacing goes after each character: after the last glyph of each cluster.
        if (i + 1 == glyph_count || shaping.info(i + 1).cluster != info.cluster) {
          pen += style.letter_spacing;
          const char16_t first = text[info.cluster];
          if (first == ' ' || first == 0xA0) pen += style.word_spacing;
        }
      }
      if (!run.glyphs.empty()) {
        if (!out.runs.empty() && out.runs.back().typeface == run.typeface) {
          out.runs.back().glyphs.insert(out.runs.back().glyphs.end(), run.glyphs.begin(), run.glyphs.end());
          out.runs.back().positions.insert(out.runs.back().positions.end(), run.positions.begin(), run.positions.end());
        } else {
          out.runs.push_back(std::move(run));
        }
      }
    }
  }
  out.width = std::isfinite(pen) ? pen : 0;
  return out;
}

}  // namespace engine::canvas

namespace engine::canvas {

namespace {

// The bytes as a file of the process's own that FreeType and HarfBuzz open as any face file, once
// HarfBuzz has read a face of glyphs from it (keeping nothing); -1 for bytes that are none (their
// file goes: its number, and so its path, a later face may have again).
int WebFaceFile(std::string_view bytes) {
  if (!LoadHarfBuzz() || bytes.empty() || bytes.size() > kMaxWebFaceBytes) return -1;
  const int fd = memfd_create("web-face", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    written += size_t(n);
  }
  if (!platform::HarfBuzzReadsFace("/proc/self/fd/" + std::to_string(fd))) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool ReadsAsWebFace(std::string_view bytes) {
  const int fd = WebFaceFile(bytes);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool AddWebFace(uint64_t scope, std::string_view family, int weight, int slant, std::string_view bytes) {
  if (scope == 0 || family.empty()) return false;
  FaceCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  if (auto opened = cache.web_files.find(bytes); opened != cache.web_files.end()) {
    cache.web_faces[{scope, LowerAscii(family)}].push_back({weight, slant, opened->second});
    return true;
  }
  if (cache.web_bytes + bytes.size() > kMaxWebFaceBytesInAll) return false;
  // Its file stays open while the face is kept (for the process's life, as every face).
  const int fd = WebFaceFile(bytes);
  if (fd < 0) return false;
  platform::FontFileMatch match;
  match.path = "/proc/self/fd/" + std::to_string(fd);
  match.face_index = 0;
  // A face HarfBuzz reads and FreeType does not keeps its file open: its path is then known as none.
  const Face* face = OpenFace(cache, match);
  if (!face) return false;
  cache.web_bytes += bytes.size();
  cache.web_files.emplace(std::string(bytes), face);
  cache.web_faces[{scope, LowerAscii(family)}].push_back({weight, slant, face});
  return true;
}

void RemoveWebFace(uint64_t scope, std::string_view family, int weight, int slant) {
  FaceCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  auto found = cache.web_faces.find({scope, LowerAscii(family)});
  if (found == cache.web_faces.end()) return;
  std::erase_if(found->second, [&](const FaceCache::WebFace& web) { return web.weight == weight && web.slant == slant; });
  if (found->second.empty()) cache.web_faces.erase(found);
}

}  // namespace engine::canvas
