// Pictures: recorded drawing. A PictureRecorder hands out a recording canvas whose calls become a
// list of draw operations, one kind per canvas call, each draw with its device-space bounds; the
// finished Picture plays them back into any canvas, under that canvas's transform and clip.
#ifndef BRONTILE_GRAPHICS_CANVAS_PICTURE_H_
#define BRONTILE_GRAPHICS_CANVAS_PICTURE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/image.h"
#include "graphics/core/matrix44.h"
#include "graphics/core/paint.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/rounded_rect.h"
#include "graphics/core/vector_path.h"

namespace graphics {

enum class DrawOpKind : uint8_t {
  kSave,
  kRestore,
  kSaveLayer,
  kConcat,
  kSetMatrix,
  kClipRect,
  kClipRRect,
  kClipPath,
  kDrawPaint,
  kDrawRect,
  kDrawRRect,
  kDrawDRRect,
  kDrawPath,
  kDrawImageRect,
  kDrawEdgeAAQuad,
};

struct DrawOp {
  DrawOpKind kind;
  // The payload of the kinds that use them.
  Paint paint;
  bool has_paint = false;
  Rect rect;       // clips, rects, image destinations, quads, layer bounds
  Rect source;     // image sources
  bool has_rect = false;
  RoundedRect rounded;
  RoundedRect inner;
  VectorPath path;
  Matrix44 matrix;
  RefPtr<ImmutableImage> image;
  SamplingChoice sampling;
  int32_t op = 0;          // clip operation; image constraint; quad blend mode
  int32_t edge_style = 0;  // clip edge style; quad edge flags
  float color[4] = {};
  std::vector<Point> quad;  // a quad's clip, four points or none
  RefPtr<PaintImageFilter> backdrop;
  uint32_t layer_flags = 0;
  float backdrop_scale = 1;
};

class Picture : public RefCountedObject {
 public:
  Picture(const Rect& cull, std::vector<DrawOp> ops, std::vector<std::pair<int32_t, Rect>> bounds);
  const Rect& cull_rect() const { return cull_; }
  const std::vector<DrawOp>& ops() const { return ops_; }
  int32_t op_count() const { return int32_t(ops_.size()); }
  // The draw operations' device-space bounds at recording: (op index, bounds).
  const std::vector<std::pair<int32_t, Rect>>& bounds_index() const { return bounds_; }
  uint32_t unique_id() const { return unique_id_; }

 private:
  Rect cull_;
  std::vector<DrawOp> ops_;
  std::vector<std::pair<int32_t, Rect>> bounds_;
  uint32_t unique_id_;
};

class PictureRecorder {
 public:
  PictureRecorder();
  ~PictureRecorder();
  // A canvas over `cull` that records; it stays valid until the recording ends.
  DrawingCanvas* BeginRecording(const Rect& cull);
  DrawingCanvas* recording_canvas() const;
  // The picture, optimised: layers with nothing drawn in them and saves with nothing between them
  // and their restore go. Null when nothing was begun.
  RefPtr<Picture> FinishRecording();

 private:
  class RecordingCanvas;
  std::unique_ptr<RecordingCanvas> canvas_;
  Rect cull_;
};

// Removes save-restore and save-layer-restore pairs with no draws between them (a layer whose
// paint has an image filter or that has a backdrop stays, as it may draw from nothing).
void OptimizeDrawOps(std::vector<DrawOp>* ops);

// Plays the picture into `canvas` under `matrix` (none: the identity) and, with a paint, inside a
// layer drawn with it; the canvas's save count is the same afterwards.
void DrawCanvasPicture(DrawingCanvas* canvas, const Picture* picture, const TransformMatrix* matrix,
                       const Paint* paint);
void PlayPicture(const Picture& picture, DrawingCanvas* canvas);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CANVAS_PICTURE_H_
