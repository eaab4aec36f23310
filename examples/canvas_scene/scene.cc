/*
 * Turns scene text into a bitmap in two steps. The text is first split into numbered lines of
 * words, and those lines are then run in order against a canvas. Operand helpers check and convert
 * each word and throw on bad input, and the throw unwinds to the entry point, which turns it into
 * a false result and a message. Paint settings build up in one local paint that later drawing
 * operations use, while clips, transforms and layers live on the canvas itself. The same
 * interpreter draws straight to the bitmap's canvas or into a picture recorder, so both routes run
 * the same operations.
 */
#include "examples/canvas_scene/scene.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/flattened_picture.h"
#include "graphics/effects/blur_mask_filter.h"
#include "graphics/effects/dash_effect.h"
#include "graphics/canvas/picture.h"
#include "graphics/core/color_type.h"
#include "graphics/effects/image_filters.h"
#include "graphics/text/glyph_run.h"
#include "graphics/text/glyph_strike.h"
#include "graphics/text/typeface.h"

namespace canvas_scene {
namespace {

using namespace graphics;

// One scene line that still has words after its comment is cut. RenderScene stores a line only
// when it has a word, so words[0] can be read without a check.
struct Line {
  // Counted from 1 in the scene text, with blank and comment lines included, so messages point at
  // the real row.
  int number = 0;
  std::vector<std::string> words;
};

// Thrown by the parsing helpers and by DrawScene, and caught in RenderScene, which puts the line
// number in front of the message.
class SceneError {
 public:
  SceneError(int line, std::string message) : line(line), message(std::move(message)) {}
  int line;
  std::string message;
};

// The whole word must be a number. std::stof stops at the first character it can't use, so "12px"
// gives used 2 against a size of 4 and is rejected. It also accepts "inf" and "nan", so callers
// that need a range test it themselves.
float ToFloat(const Line& line, size_t index) {
  if (index >= line.words.size()) throw SceneError(line.number, "missing operand of " + line.words[0]);
  size_t used = 0;
  float value = 0;
  try {
    value = std::stof(line.words[index], &used);
  } catch (...) {
    // Words are never empty, so 0 can't equal the word's size and the check below throws.
    used = 0;
  }
  if (used != line.words[index].size()) throw SceneError(line.number, "not a number: " + line.words[index]);
  return value;
}

// Parses through float, so "3.0" and "1e2" are accepted while "2.5" is not. Both bounds are
// inclusive.
int ToInt(const Line& line, size_t index, int low, int high) {
  const float value = ToFloat(line, index);
  // Written as a negated range test because a NaN fails both comparisons and so lands in the
  // error.
  if (!(value >= low && value <= high) || value != std::floor(value))
    throw SceneError(line.number, "operand out of range: " + line.words[index]);
  return static_cast<int>(value);
}

// Returns a reference into the line's own words, valid as long as the line is. Callers can treat
// the last choice as the plain else case, since any other word has already thrown.
const std::string& Word(const Line& line, size_t index, std::initializer_list<const char*> choices) {
  if (index >= line.words.size()) throw SceneError(line.number, "missing operand of " + line.words[0]);
  for (const char* choice : choices)
    if (line.words[index] == choice) return line.words[index];
  throw SceneError(line.number, "unknown operand: " + line.words[index]);
}

// The count leaves out the operation word: "rect 0 0 10 10" has five words and a count of 4.
void Expect(const Line& line, size_t count) {
  if (line.words.size() != count + 1) throw SceneError(line.number, "wrong operand count for " + line.words[0]);
}

// The verb lines after `index`, up to "end".
VectorPath ReadVerbs(const std::vector<Line>& lines, size_t* index, int32_t fill_type) {
  VectorPath path;
  path.set_fill_type(fill_type);
  // The caller has already moved the index past the line that opened the path, so that line is one
  // back.
  const int start = lines[*index - 1].number;
  for (; *index < lines.size(); ++*index) {
    const Line& line = lines[*index];
    const std::string& verb = line.words[0];
    // Reads the pair at i and i + 1, which is why the verbs below ask for points 1, 3 and 5.
    auto point = [&](size_t i) { return Point{ToFloat(line, i), ToFloat(line, i + 1)}; };
    if (verb == "end") {
      // Steps past "end" so the caller's loop resumes at the next operation.
      ++*index;
      return path;
    } else if (verb == "M") {
      Expect(line, 2);
      path.MoveTo(point(1));
    } else if (verb == "L") {
      Expect(line, 2);
      path.LineTo(point(1));
    } else if (verb == "Q") {
      Expect(line, 4);
      path.QuadTo(point(1), point(3));
    } else if (verb == "C") {
      Expect(line, 6);
      path.CubicTo(point(1), point(3), point(5));
    } else if (verb == "Z") {
      Expect(line, 0);
      path.Close();
    } else {
      throw SceneError(line.number, "not a path verb: " + verb);
    }
  }
  // Reports the line that opened the path, since the lines ran out without an "end" to point at.
  throw SceneError(start, "path without end");
}

// The operand count covers X and Y too, which DrawScene reads from words 4 and 5 after this
// returns.
RefPtr<ImmutableImage> ReadImage(const Line& line, const std::string& directory, const SceneLimits& limits) {
  Expect(line, 5);
  const int w = ToInt(line, 1, 1, limits.max_side), h = ToInt(line, 2, 1, limits.max_side);
  std::ifstream file(directory + line.words[3], std::ios::binary);
  std::vector<uint8_t> rgba((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The buffer iterators don't touch the stream's state flags, so this catches a file that failed
  // to open. A short read shows up in the size test instead.
  if (!file.good() && !file.eof()) throw SceneError(line.number, "cannot read " + line.words[3]);
  // Four bytes a pixel, so a 2 x 3 image must hold exactly 24 bytes. The widening to size_t comes
  // before the multiplication.
  if (rgba.size() != size_t(w) * size_t(h) * 4)
    throw SceneError(line.number, line.words[3] + " does not hold " + std::to_string(w) + " x " + std::to_string(h) +
                                      " RGBA pixels");
  // The file's bytes are described as unpremultiplied and converted into a separately allocated
  // native bitmap. The returned image is made from that bitmap, not from the local byte buffer.
  Bitmap source, premultiplied;
  if (!InstallBitmapPixels(&source, MakeImageDescription(w, h, kRgba8888ColorType, kUnpremulAlphaType), rgba.data(),
                           size_t(w) * 4, nullptr, nullptr) ||
      !TryAllocNative32BitmapPixels(&premultiplied, w, h, false) ||
      !ReadBitmapPixels(source, premultiplied.info(), premultiplied.pixels(), premultiplied.row_bytes(), 0, 0))
    throw SceneError(line.number, "cannot convert " + line.words[3]);
  return MakeImageFromBitmap(premultiplied);
}

// Runs the lines after "size" in order and throws at the first bad one, by which time earlier
// operations have already reached the canvas.
void DrawScene(const std::vector<Line>& lines, const std::string& directory, const SceneLimits& limits,
               DrawingCanvas* canvas) {
  Paint paint;
  // The save count at each open layer.
  std::vector<int32_t> layers;
  // The index moves on as soon as a line is fetched, so ReadVerbs can take it by address and start
  // at the first verb line.
  for (size_t i = 1; i < lines.size();) {
    const Line& line = lines[i++];
    const std::string& op = line.words[0];
    if (op == "color") {
      Expect(line, 4);
      const uint32_t r = ToInt(line, 1, 0, 255), g = ToInt(line, 2, 0, 255), b = ToInt(line, 3, 0, 255),
                     a = ToInt(line, 4, 0, 255);
      // Packed as ARGB: "color 255 128 0 64" gives 0x40FF8000. The parts are unsigned so that an
      // alpha of 128 or more can be shifted into the top byte.
      SetPaintColor(&paint, a << 24 | r << 16 | g << 8 | b);
    } else if (op == "aa") {
      Expect(line, 1);
      SetPaintAntiAlias(&paint, Word(line, 1, {"0", "1"}) == "1");
    } else if (op == "fill") {
      Expect(line, 0);
      SetPaintStyle(&paint, kFillStyle);
    } else if (op == "stroke") {
      Expect(line, 4);
      const float width = ToFloat(line, 1), miter = ToFloat(line, 4);
      // The negated tests reject NaN as well as negative values, before the paint is changed.
      if (!(width >= 0) || !(miter >= 0)) throw SceneError(line.number, "negative stroke setting");
      const std::string& join = Word(line, 2, {"miter", "round", "bevel"});
      const std::string& cap = Word(line, 3, {"butt", "round", "square"});
      SetPaintStyle(&paint, kStrokeStyle);
      SetPaintStrokeWidth(&paint, width);
      SetPaintMiterLimit(&paint, miter);
      SetPaintJoin(&paint, join == "miter" ? 0 : join == "round" ? 1 : 2);
      SetPaintCap(&paint, cap == "butt" ? 0 : cap == "round" ? 1 : 2);
    } else if (op == "dash") {
      if (line.words.size() == 2 && line.words[1] == "none") {
        SetPaintPathEffect(&paint, nullptr);
      } else {
        // Four words are the operation, a phase and one pair of lengths, as in "dash 0 10 5". An
        // odd count of lengths gets past this and is reported through the null effect below.
        if (line.words.size() < 4) throw SceneError(line.number, "dash needs a phase and an even count of lengths");
        std::vector<float> intervals;
        for (size_t k = 2; k < line.words.size(); ++k) intervals.push_back(ToFloat(line, int(k)));
        RefPtr<PaintPathEffect> dash = MakeDashedStrokeEffect(intervals.data(), int32_t(intervals.size()), ToFloat(line, 1));
        if (!dash) throw SceneError(line.number, "dash lengths must be an even count of lengths, not all 0");
        SetPaintPathEffect(&paint, std::move(dash));
      }
    } else if (op == "mask-blur") {
      if (line.words.size() == 2 && line.words[1] == "none") {
        SetPaintMaskFilter(&paint, nullptr);
      } else {
        Expect(line, 2);
        const std::string& style = Word(line, 1, {"normal", "solid", "outer", "inner"});
        const int32_t code = style == "normal" ? 0 : style == "solid" ? 1 : style == "outer" ? 2 : 3;
        RefPtr<GaussianMaskFilter> blur = MakeGaussianMaskFilter(code, ToFloat(line, 2), true);
        if (!blur) throw SceneError(line.number, "mask-blur needs a positive, finite sigma");
        SetPaintMaskFilter(&paint, std::move(blur));
      }
    } else if (op == "text" || op == "text-outline") {
      if (line.words.size() < 6) throw SceneError(line.number, op + " needs X Y SIZE FAMILY and at least one glyph");
      const float x = ToFloat(line, 1), y = ToFloat(line, 2), size = ToFloat(line, 3);
      if (!(size > 0) || size > 4096) throw SceneError(line.number, op + " needs a size above 0 and at most 4096");
      std::string family = line.words[4];
      // Words are split at white space, so a family name with spaces is written with underscores:
      // "Some_Font" is looked up as "Some Font".
      std::replace(family.begin(), family.end(), '_', ' ');
      RefPtr<Typeface> typeface;
      MakeTypefaceFromName(&typeface, family.c_str(), FontStyle{});
      if (!typeface || typeface->IsEmpty()) throw SceneError(line.number, "no font for " + family);
      TextFont font;
      font.typeface = typeface;
      font.size = size;
      font.edging = paint.anti_alias() ? 1 : 0;
      std::vector<uint16_t> glyphs;
      for (size_t k = 5; k < line.words.size(); ++k)
        glyphs.push_back(static_cast<uint16_t>(ToInt(line, k, 0, 65535)));
      // Each glyph at the pen, which advances by the glyph's advance.
      StrikeRequest request;
      MakeStrikeRequestWithoutDevice(&request, font, nullptr);
      // Stays in scope for the whole branch because the records are read both for the advances and
      // for the outlines.
      BulkGlyphOutlines bulk(request);
      GlyphRecord* const* records = bulk.Get(glyphs.data(), int32_t(glyphs.size()));
      GlyphRun run;
      run.font = font;
      run.glyphs = glyphs;
      Point pen{0, 0};
      for (size_t k = 0; k < glyphs.size(); ++k) {
        // Stored before the pen moves, so advances of 10 and 12 place the glyphs at 0 and 10.
        // Positions are relative to the text origin; X and Y are added by the run list or by the
        // outline translation.
        run.positions.push_back(pen);
        pen.x += records[k]->advance[0];
        pen.y += records[k]->advance[1];
      }
      if (op == "text") {
        GlyphRunList list;
        list.origin = {x, y};
        list.runs.push_back(std::move(run));
        DrawCanvasGlyphRunList(canvas, list, paint);
      } else {
        for (size_t k = 0; k < glyphs.size(); ++k) {
          const VectorPath* outline = GetGlyphOutlinePath(*records[k]);
          // A glyph without an outline draws nothing, but its advance is already in the later
          // positions, so its gap remains.
          if (!outline) continue;
          VectorPath placed;
          AddPathToPath(&placed, *outline, MakeTranslateMatrix(x + run.positions[k].x, y + run.positions[k].y), 0);
          placed.set_fill_type(outline->fill_type());
          DrawCanvasPath(canvas, placed, paint);
        }
      }
    } else if (op == "rect") {
      Expect(line, 4);
      DrawCanvasRect(canvas, {ToFloat(line, 1), ToFloat(line, 2), ToFloat(line, 3), ToFloat(line, 4)}, paint);
    } else if (op == "path") {
      Expect(line, 1);
      const int32_t rule = Word(line, 1, {"nonzero", "evenodd"}) == "evenodd" ? 1 : 0;
      // ReadVerbs also moves i past the closing "end"; otherwise the verb lines would be taken for
      // operations.
      DrawCanvasPath(canvas, ReadVerbs(lines, &i, rule), paint);
    } else if (op == "image") {
      RefPtr<ImmutableImage> image = ReadImage(line, directory, limits);
      // The limit of 16777216 either way is the range in which a float holds every integer
      // exactly.
      const float x = ToInt(line, 4, -1 << 24, 1 << 24), y = ToInt(line, 5, -1 << 24, 1 << 24);
      DrawCanvasImage(canvas, image.get(), {x, y, x + image->width(), y + image->height()}, SamplingChoice(),
                      nullptr);
    } else if (op == "clip-rect") {
      Expect(line, 5);
      const bool aa = Word(line, 5, {"aa", "aliased"}) == "aa";
      ClipCanvasRect(canvas, {ToFloat(line, 1), ToFloat(line, 2), ToFloat(line, 3), ToFloat(line, 4)},
                     kDeviceClipIntersect, aa ? kClipEdgeSoft : kClipEdgeHard);
    } else if (op == "clip-path") {
      Expect(line, 2);
      const bool aa = Word(line, 1, {"aa", "aliased"}) == "aa";
      const int32_t rule = Word(line, 2, {"nonzero", "evenodd"}) == "evenodd" ? 1 : 0;
      ClipCanvasPath(canvas, ReadVerbs(lines, &i, rule), kDeviceClipIntersect, aa ? kClipEdgeSoft : kClipEdgeHard);
    } else if (op == "save") {
      Expect(line, 0);
      SaveCanvas(canvas);
    } else if (op == "restore") {
      Expect(line, 0);
      // Must run before the restore, which changes the save count. With a layer stored at 1, a
      // restore at count 3 compares 2 and keeps it, while one at count 2 compares 1 and drops it.
      // Plain saves therefore don't use up the layer limit.
      if (!layers.empty() && canvas->save_count() - 1 == layers.back()) layers.pop_back();
      RestoreCanvas(canvas);
    } else if (op == "translate") {
      Expect(line, 2);
      TranslateCanvas(canvas, ToFloat(line, 1), ToFloat(line, 2));
    } else if (op == "scale") {
      Expect(line, 2);
      ScaleCanvas(canvas, ToFloat(line, 1), ToFloat(line, 2));
    } else if (op == "rotate") {
      Expect(line, 1);
      RotateCanvas(canvas, ToFloat(line, 1));
    } else if (op == "layer") {
      Expect(line, 1);
      const float alpha = ToFloat(line, 1);
      if (!(alpha >= 0 && alpha <= 1)) throw SceneError(line.number, "layer alpha outside 0 to 1");
      // Tested before the layer is opened; layers already closed by a restore no longer count.
      if (int32_t(layers.size()) >= limits.max_layers) throw SceneError(line.number, "too many open layers");
      layers.push_back(SaveCanvasLayerAlpha(canvas, nullptr, alpha));
    } else if (op == "layer-blur") {
      Expect(line, 2);
      const float sx = ToFloat(line, 1), sy = ToFloat(line, 2);
      if (!(sx >= 0 && sx <= 500) || !(sy >= 0 && sy <= 500))
        throw SceneError(line.number, "blur sigma outside 0 to 500");
      if (int32_t(layers.size()) >= limits.max_layers) throw SceneError(line.number, "too many open layers");
      // A separate paint that carries only the filter, so the scene's current colour and stroke
      // settings stay out of the layer's restore.
      Paint blur;
      SetPaintImageFilter(&blur, MakeBlurNode(sx, sy, kTileDecal, nullptr));
      layers.push_back(SaveCanvasLayer(canvas, nullptr, &blur));
    } else {
      throw SceneError(line.number, "unknown operation: " + op);
    }
  }
}

}  // namespace

// Draws into a local bitmap and assigns it to the output only at the end, so a scene error leaves
// the output untouched.
bool RenderScene(const std::string& text, const std::string& directory, const SceneLimits& limits, Bitmap* out,
                 std::string* error) {
  std::vector<Line> lines;
  std::istringstream file(text);
  std::string row;
  for (int number = 1; std::getline(file, row); ++number) {
    // Without a '#', find gives npos and substr keeps the whole row.
    std::istringstream in(row.substr(0, row.find('#')));
    Line line{number, {}};
    for (std::string word; in >> word;) line.words.push_back(word);
    if (!line.words.empty()) lines.push_back(std::move(line));
  }
  Bitmap bitmap;
  try {
    if (lines.empty() || lines[0].words[0] != "size")
      throw SceneError(lines.empty() ? 1 : lines[0].number, "the first line must be size W H");
    Expect(lines[0], 2);
    const int w = ToInt(lines[0], 1, 1, limits.max_side), h = ToInt(lines[0], 2, 1, limits.max_side);
    if (!TryAllocNative32BitmapPixels(&bitmap, w, h, true)) throw SceneError(lines[0].number, "cannot allocate");
    EraseBitmap(&bitmap, 0xFFFFFFFF);
    std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
    if (limits.through_picture) {
      // Recorded first, then played into the bitmap.
      ScopedDrawingRecorder recorder;
      // Scene errors thrown while recording leave before anything is played into the bitmap.
      DrawScene(lines, directory, limits,
                recorder.BeginRecording(Rect::FromSize(float(bitmap.width()), float(bitmap.height()))));
      RefPtr<Picture> picture = recorder.FinishRecording();
      if (limits.flatten_picture) {
        std::vector<uint8_t> flat;
        std::string reason;
        // The picture is replaced by the one read back, so the draw below plays that one. Either
        // step failing is reported against the "size" line, since no single operation is to blame.
        if (!FlattenPicture(*picture, &flat, &reason) ||
            !(picture = ReadFlattenedPicture(flat.data(), flat.size(), &reason)))
          throw SceneError(lines[0].number, "the flattened picture: " + reason);
      }
      DrawCanvasPicture(canvas.get(), picture.get(), nullptr, nullptr);
    } else {
      DrawScene(lines, directory, limits, canvas.get());
    }
  } catch (const SceneError& e) {
    *error = std::to_string(e.line) + ": " + e.message;
    return false;
  }
  *out = bitmap;
  return true;
}

}  // namespace canvas_scene
