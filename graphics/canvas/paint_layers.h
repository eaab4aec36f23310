// Layered paints: one shape drawn several times, each time with the caller's paint merged with a
// layer's paint and moved by the layer's offset (shadows, outlines). The builder collects layers;
// the list is immutable once detached and serialises with its paints.
#ifndef BRONTILE_GRAPHICS_CANVAS_PAINT_LAYERS_H_
#define BRONTILE_GRAPHICS_CANVAS_PAINT_LAYERS_H_

#include <cstdint>
#include <functional>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/paint.h"
#include "graphics/raster/scratch_arena.h"

namespace graphics {

// Paint bits: 0 nothing, -1 the entire paint; bit 0 style and stroke, 2 path effect, 3 mask
// filter, 4 shader, 5 colour filter, 6 blender.
enum PaintLayerBits : int32_t {
  kLayerStyle = 1 << 0,
  kLayerPathEffect = 1 << 2,
  kLayerMaskFilter = 1 << 3,
  kLayerShader = 1 << 4,
  kLayerColorFilter = 1 << 5,
  kLayerBlender = 1 << 6,
  kLayerEntirePaint = -1,
};
// Colour modes: a blend mode, with 1 the layer's colour and 2 the caller's.
inline constexpr int32_t kLayerTakeLayerColor = 1;
inline constexpr int32_t kLayerKeepCallerColor = 2;

struct PaintLayerInfo {
  int32_t paint_bits = 0;
  int32_t color_mode = kLayerKeepCallerColor;
  float offset_x = 0, offset_y = 0;
  bool post_translate = false;
};
void InitPaintLayerInfo(PaintLayerInfo* info);

struct PaintLayerRecord {
  PaintLayerRecord* next = nullptr;
  Paint paint;
  PaintLayerInfo info;
};

class PaintLayerList final : public Flattenable {
 public:
  ~PaintLayerList() override;
  static Flattenable* Read(EffectReader& reader);  // ReadPaintLayerList
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "PaintLayerList"; }
  void Flatten(EffectWriter& writer) const override;  // WritePaintLayerList
  int32_t GetFlattenableType() const override { return kFlattenableDrawLooper; }
  const PaintLayerRecord* head() const { return head_; }
  int32_t count() const { return count_; }

 private:
  friend RefPtr<PaintLayerList> DetachPaintLayerList(struct PaintLayerListBuilder*);
  friend Flattenable* ReadPaintLayerListRecords(EffectReader&);
  PaintLayerRecord* head_ = nullptr;
  int32_t count_ = 0;
};

struct PaintLayerListBuilder {
  PaintLayerRecord* head = nullptr;
  PaintLayerRecord* tail = nullptr;
  int32_t count = 0;
  PaintLayerListBuilder() = default;
  PaintLayerListBuilder(const PaintLayerListBuilder&) = delete;
  PaintLayerListBuilder& operator=(const PaintLayerListBuilder&) = delete;
  ~PaintLayerListBuilder();  // DestroyPaintLayerListBuilder
};

void InitPaintLayerListBuilder(PaintLayerListBuilder* builder);
// The new record comes first; its paint is the caller's to fill.
Paint* AddPaintLayer(PaintLayerListBuilder* builder, const PaintLayerInfo& info);
Paint* AddPaintLayerAt(PaintLayerListBuilder* builder, float dx, float dy);
// The new record comes last.
Paint* AddPaintLayerOnTop(PaintLayerListBuilder* builder, const PaintLayerInfo& info);
RefPtr<PaintLayerList> DetachPaintLayerList(PaintLayerListBuilder* builder);

// Merges the layer's paint into the caller's as the info says.
void ApplyPaintLayerInfo(Paint* caller, const Paint& layer, const PaintLayerInfo& info);

// Steps through a list's records for one draw.
class PaintLayerIterator {
 public:
  explicit PaintLayerIterator(const PaintLayerList& list) : current_(list.head()) {}
  virtual ~PaintLayerIterator() = default;
  // Sets up `paint` (a copy of the caller's) for the next layer and gives its offset; false after
  // the last layer.
  virtual bool Next(Paint* paint, PaintLayerInfo* info);

 private:
  const PaintLayerRecord* current_;
};
PaintLayerIterator* MakePaintLayerIterator(const PaintLayerList& list, ScratchArena* arena);

// Draws once per layer: the paint merged, the canvas moved by the layer's offset (after the total
// matrix when the layer asks for it, else before it).
using PaintLayerDraw = std::function<void(DrawingCanvas* canvas, const Paint& paint)>;
void DrawWithPaintLayers(const PaintLayerList& list, DrawingCanvas* canvas, const Paint& paint,
                         const PaintLayerDraw& draw);

// The paint's own serialised form: colour, stroke, flags and its effects.
void WritePaintValue(EffectWriter& writer, const Paint& paint);
bool ReadPaintValue(EffectReader& reader, Paint* paint);
void RegisterPaintLayerListFactory();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CANVAS_PAINT_LAYERS_H_
