// Text blobs: immutable runs of glyph ids under one font each, placed by their advances, by one x
// per glyph, by an (x, y) pair per glyph or by a rotation-scale transform per glyph; the builder that
// makes them, their conversion to glyph runs, and two queries over glyph outlines: the tight bounds
// of one run and the intercepts of a blob's glyphs with a horizontal band.
#ifndef BRONTILE_GRAPHICS_TEXT_TEXT_BLOB_H_
#define BRONTILE_GRAPHICS_TEXT_TEXT_BLOB_H_

#include <cstdint>
#include <vector>

#include "graphics/core/geometry.h"
#include "graphics/core/paint.h"
#include "graphics/core/ref_counted.h"
#include "graphics/text/fonts.h"
#include "graphics/text/glyph_run.h"

namespace graphics {

// Bits 0-1 of a run's flags.
enum TextBlobPositioning : uint32_t {
  kBlobDefaultPositioning = 0,        // by the glyphs' advances
  kBlobHorizontalPositioning = 1,     // one x per glyph, y 0
  kBlobFullPositioning = 2,           // an (x, y) pair per glyph
  kBlobRotationScalePositioning = 3,  // a rotation-scale transform per glyph
};

// Floats per glyph of each positioning.
int32_t BlobPositionScalars(uint32_t positioning);

struct TextBlobRun {
  TextFont font;
  uint32_t glyph_count = 0;
  Point offset{0, 0};
  uint32_t flags = 0;
  std::vector<uint16_t> glyphs;
  std::vector<float> positions;  // BlobPositionScalars(positioning) per glyph

  uint32_t positioning() const { return flags & 3; }
};

class TextBlob : public RefCountedObject {
 public:
  const std::vector<TextBlobRun>& runs() const { return runs_; }
  // The union of the bounds given or computed for its runs.
  const Rect& bounds() const { return bounds_; }
  uint32_t unique_id() const { return unique_id_; }

 private:
  friend class TextBlobBuilder;
  TextBlob();
  std::vector<TextBlobRun> runs_;
  Rect bounds_{};
  uint32_t unique_id_;
};

class TextBlobBuilder {
 public:
  struct RunBuffer {
    uint16_t* glyphs = nullptr;
    float* positions = nullptr;  // null for default positioning
  };

  // Room for `count` glyphs of a new run; the buffer stays valid until the next allocation or
  // Make. Without bounds, the run's tight bounds are computed when the blob is made. A count of 0
  // or below, or a positioning above 3, makes no run and answers an empty buffer.
  RunBuffer AllocateRun(const TextFont& font, int32_t count, Point offset, uint32_t positioning,
                        const Rect* bounds = nullptr);
  // The blob of the runs allocated so far; null when there are none. The builder is empty after.
  RefPtr<TextBlob> Make();

 private:
  std::vector<TextBlobRun> runs_;
  std::vector<bool> bounds_given_;
  std::vector<Rect> given_bounds_;
};

// A run positioned by an (x, y) pair per glyph, at offset (0, 0).
TextBlobBuilder::RunBuffer AllocateFullyPositionedRun(TextBlobBuilder* builder, const TextFont& font, int32_t count,
                                                      const Rect* bounds);

// The blob as glyph runs drawn at `origin`: positions include each run's offset; rotation-scale
// runs carry their transforms (translations included) and their translations as positions.
GlyphRunList TextBlobToGlyphRuns(const TextBlob& blob, Point origin);

// The tight bounds of the run's glyph outlines where they are placed, offset by the run's offset;
// empty for a run with no outlined glyphs.
void ComputeTightRunBounds(Rect* out, const TextBlobRun& run);

// The x intervals, a (left, right) pair per glyph, where the outlines of the blob's glyphs cross
// the band bounds[0]..bounds[1] (y, blob coordinates). Written to `intervals` when it is given; the
// number of floats either way. Runs with rotation-scale transforms give none.
int32_t GetBlobIntercepts(const TextBlob& blob, const float bounds[2], float* intervals, const Paint* paint);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TEXT_TEXT_BLOB_H_
