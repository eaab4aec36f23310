#include "graphics/text/freetype_typeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstring>
#include <vector>

#include "base/native_library.h"
#include "graphics/text/glyph_scaler.h"
#include "graphics/text/typeface.h"
#include "platform/fonts/system_fonts.h"

namespace graphics {
namespace {

constexpr char kFreeTypeLibrary[] = "libfreetype.so.6";

struct FreeTypeFunctions {
  decltype(&::FT_Init_FreeType) init;
  decltype(&::FT_New_Face) new_face;
  decltype(&::FT_New_Memory_Face) new_memory_face;
  decltype(&::FT_Done_Face) done_face;
  decltype(&::FT_Load_Glyph) load_glyph;
  decltype(&::FT_Outline_Decompose) outline_decompose;
  decltype(&::FT_Get_Char_Index) get_char_index;
};

struct FreeType {
  const FreeTypeFunctions* f = nullptr;
  FT_Library library = nullptr;
  std::mutex lock;  // faces are made and destroyed one at a time
};

// Loaded once, kept for the rest of the process; null when FreeType is unavailable.
FreeType* GetFreeType() {
  static FreeType* const freetype = [] () -> FreeType* {
    const FreeTypeFunctions* f = base::LoadNativeLibraryTable<FreeTypeFunctions>(
        kFreeTypeLibrary, "Text is unavailable", [](FreeTypeFunctions& t, auto bind) {
          bind(t.init, "FT_Init_FreeType");
          bind(t.new_face, "FT_New_Face");
          bind(t.new_memory_face, "FT_New_Memory_Face");
          bind(t.done_face, "FT_Done_Face");
          bind(t.load_glyph, "FT_Load_Glyph");
          bind(t.outline_decompose, "FT_Outline_Decompose");
          bind(t.get_char_index, "FT_Get_Char_Index");
        });
    if (!f) return nullptr;
    auto* made = new FreeType();
    made->f = f;
    if (f->init(&made->library) != 0) {
      delete made;
      return nullptr;
    }
    return made;
  }();
  return freetype;
}

FontStyle FaceStyle(FT_Face face) {
  FontStyle style;
  style.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  style.slant = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? 1 : 0;
  return style;
}

struct OutlineSink {
  VectorPath* path;
  float scale;
  bool open = false;
  Point At(const FT_Vector* v) const { return {v->x * scale, -v->y * scale}; }
};

int MoveTo(const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  if (sink->open) sink->path->Close();
  sink->path->MoveTo(sink->At(to));
  sink->open = true;
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  sink->path->LineTo(sink->At(to));
  return 0;
}
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  sink->path->QuadTo(sink->At(control), sink->At(to));
  return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  sink->path->CubicTo(sink->At(c1), sink->At(c2), sink->At(to));
  return 0;
}

class FreeTypeGlyphScaler final : public GlyphScaler {
 public:
  FreeTypeGlyphScaler(RefPtr<Typeface> typeface, const GlyphEffects& effects, const GlyphDescriptor& descriptor)
      : GlyphScaler(std::move(typeface), effects, descriptor) {
    GetGlyphLocalMatrix(record(), &local_);
  }
  const FreeTypeTypeface& face() const { return static_cast<const FreeTypeTypeface&>(typeface()); }

  void GenerateAdvance(GlyphRecord* glyph) override {
    const float unit = face().GetUnitAdvance(glyph->glyph_index());
    const Point advance = MapPointThroughMatrix(local_, {unit, 0});
    glyph->advance[0] = advance.x;
    glyph->advance[1] = advance.y;
  }
  void GenerateImage(const GlyphRecord& glyph, uint8_t* image) override {
    VectorPath outline;
    if (!GenerateOutline(glyph, &outline)) return;
    CoverageMask mask;
    GetGlyphMask(glyph, &mask);
    mask.image = image;
    GenerateMaskFromOutline(mask, outline, pre_blend(), (record().flags & kRecordLcdBgr) != 0,
                            (record().flags & kRecordLcdVertical) != 0, (record().flags & kRecordA8FromLcd) != 0,
                            false);
  }
  bool GenerateOutline(const GlyphRecord& glyph, VectorPath* out) override {
    VectorPath unit;
    if (!face().GetUnitOutline(glyph.glyph_index(), &unit)) return false;
    VectorPath device;
    AddPathToPath(&device, unit, local_, 0);
    device.set_fill_type(unit.fill_type());
    *out = device;
    return true;
  }
  void GenerateFontMetrics(FontMetricsRecord* out) override {
    face().GetUnitMetrics(out);
    const float size = record().text_size;
    for (float& v : out->metrics) v *= size;
  }

 private:
  TransformMatrix local_;
};

}  // namespace

FreeTypeTypeface::FreeTypeTypeface(void* face, RefPtr<SharedBytes> data, const FontStyle& style, bool fixed_pitch)
    : Typeface(style, fixed_pitch), face_(face), data_(std::move(data)) {
  auto* ft = static_cast<FT_Face>(face_);
  glyph_count_ = static_cast<int32_t>(ft->num_glyphs);
  units_per_em_ = ft->units_per_EM;
  if (ft->family_name) family_ = ft->family_name;
}

FreeTypeTypeface::~FreeTypeTypeface() {
  FreeType* freetype = GetFreeType();
  std::lock_guard<std::mutex> hold(freetype->lock);
  freetype->f->done_face(static_cast<FT_Face>(face_));
}

namespace {

// The face when it is scalable (outlines, units per em); otherwise closed, and null.
FT_Face KeepScalable(FreeType* freetype, FT_Face face) {
  if ((face->face_flags & FT_FACE_FLAG_SCALABLE) && face->units_per_EM != 0) return face;
  std::lock_guard<std::mutex> hold(freetype->lock);
  freetype->f->done_face(face);
  return nullptr;
}

}  // namespace

RefPtr<FreeTypeTypeface> FreeTypeTypeface::OpenFile(const std::string& path, int32_t face_index) {
  FreeType* freetype = GetFreeType();
  if (!freetype || face_index < 0) return nullptr;
  FT_Face face = nullptr;
  {
    std::lock_guard<std::mutex> hold(freetype->lock);
    if (freetype->f->new_face(freetype->library, path.c_str(), face_index, &face) != 0) return nullptr;
  }
  if (!KeepScalable(freetype, face)) return nullptr;
  RefPtr<FreeTypeTypeface> typeface(
      new FreeTypeTypeface(face, nullptr, FaceStyle(face), (face->face_flags & FT_FACE_FLAG_FIXED_WIDTH) != 0));
  typeface->path_ = path;
  typeface->face_index_ = face_index;
  return typeface;
}

RefPtr<FreeTypeTypeface> FreeTypeTypeface::OpenData(RefPtr<SharedBytes> data, int32_t face_index) {
  FreeType* freetype = GetFreeType();
  if (!freetype || !data || face_index < 0 || data->size == 0 || data->size > (uint64_t{1} << 31)) return nullptr;
  FT_Face face = nullptr;
  {
    std::lock_guard<std::mutex> hold(freetype->lock);
    if (freetype->f->new_memory_face(freetype->library, data->bytes(), static_cast<FT_Long>(data->size), face_index,
                                     &face) != 0)
      return nullptr;
  }
  if (!KeepScalable(freetype, face)) return nullptr;
  return RefPtr<FreeTypeTypeface>(new FreeTypeTypeface(face, std::move(data), FaceStyle(face),
                                                       (face->face_flags & FT_FACE_FLAG_FIXED_WIDTH) != 0));
}

std::unique_ptr<GlyphScaler> FreeTypeTypeface::CreateScaler(const GlyphEffects& effects,
                                                            const GlyphDescriptor& descriptor) const {
  Ref();
  return std::make_unique<FreeTypeGlyphScaler>(RefPtr<Typeface>(const_cast<FreeTypeTypeface*>(this)), effects,
                                               descriptor);
}

void FreeTypeTypeface::FilterRecord(GlyphScalerRecord* record) const {
  // Outlines are never hinted.
  record->flags &= static_cast<uint16_t>(~kRecordHintingMask);
}

void FreeTypeTypeface::CharsToGlyphs(const int32_t* chars, int32_t count, uint16_t* glyphs) const {
  const FreeTypeFunctions* f = GetFreeType()->f;
  std::lock_guard<std::mutex> hold(lock_);
  for (int32_t i = 0; i < count; ++i)
    glyphs[i] = chars[i] < 0 ? 0 : static_cast<uint16_t>(f->get_char_index(static_cast<FT_Face>(face_), FT_ULong(chars[i])));
}

bool FreeTypeTypeface::GetUnitOutline(uint16_t glyph, VectorPath* out) const {
  const FreeTypeFunctions* f = GetFreeType()->f;
  std::lock_guard<std::mutex> hold(lock_);
  auto* face = static_cast<FT_Face>(face_);
  if (glyph >= face->num_glyphs) return false;
  if (f->load_glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  VectorPath path;
  OutlineSink sink{&path, 1.0f / units_per_em_};
  FT_Outline_Funcs funcs{};
  funcs.move_to = MoveTo;
  funcs.line_to = LineTo;
  funcs.conic_to = ConicTo;
  funcs.cubic_to = CubicTo;
  if (f->outline_decompose(&face->glyph->outline, &funcs, &sink) != 0) return false;
  if (sink.open) path.Close();
  path.set_fill_type((face->glyph->outline.flags & FT_OUTLINE_EVEN_ODD_FILL) ? 1 : 0);
  *out = path;
  return true;
}

float FreeTypeTypeface::GetUnitAdvance(uint16_t glyph) const {
  const FreeTypeFunctions* f = GetFreeType()->f;
  std::lock_guard<std::mutex> hold(lock_);
  auto* face = static_cast<FT_Face>(face_);
  if (glyph >= face->num_glyphs) return 0;
  if (f->load_glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return 0;
  return static_cast<float>(face->glyph->advance.x) / units_per_em_;
}

void FreeTypeTypeface::GetUnitMetrics(FontMetricsRecord* out) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto* face = static_cast<FT_Face>(face_);
  const float unit = 1.0f / units_per_em_;
  *out = FontMetricsRecord{};
  float* m = out->metrics;
  m[0] = -face->bbox.yMax * unit;
  m[1] = -face->ascender * unit;
  m[2] = -face->descender * unit;
  m[3] = -face->bbox.yMin * unit;
  m[4] = (face->height - face->ascender + face->descender) * unit;
  m[6] = face->max_advance_width * unit;
  m[7] = face->bbox.xMin * unit;
  m[8] = face->bbox.xMax * unit;
  m[11] = face->underline_thickness * unit;
  m[12] = -face->underline_position * unit;
  if (face->bbox.xMin >= face->bbox.xMax || face->bbox.yMin >= face->bbox.yMax) out->flags |= 0x10;
}

// The manager.

RefPtr<Typeface> FreeTypeFontManager::MatchFamilyStyle(const char* family, const FontStyle& style) const {
  return LegacyMakeTypeface(family, style);
}

RefPtr<Typeface> FreeTypeFontManager::MakeFromData(RefPtr<SharedBytes> data, int32_t face_index) const {
  return FreeTypeTypeface::OpenData(std::move(data), face_index);
}

RefPtr<Typeface> FreeTypeFontManager::MakeFromStream(std::unique_ptr<FontStream> stream, int32_t face_index) const {
  if (!stream || !stream->Rewind()) return nullptr;
  std::vector<uint8_t> bytes;
  uint8_t chunk[16384];
  for (size_t n; (n = stream->Read(chunk, sizeof(chunk))) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > (size_t{1} << 31)) return nullptr;
  }
  if (bytes.empty()) return nullptr;
  return FreeTypeTypeface::OpenData(MakeSharedBytesCopy(bytes.data(), bytes.size()), face_index);
}

RefPtr<Typeface> FreeTypeFontManager::LegacyMakeTypeface(const char* family, const FontStyle& style) const {
  const platform::FontFileMatch match = platform::MatchFontFile(family ? family : "", style.weight, style.slant);
  if (match.path.empty()) return nullptr;
  return OpenSystemTypeface(match.path, match.face_index);
}

}  // namespace graphics
