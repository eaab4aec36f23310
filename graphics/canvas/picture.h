// Pictures: recorded drawing. A DrawingRecorder hands out an OpRecordingCanvas whose calls become
// DrawOps in a DrawOpList, one kind per canvas call; finishing the recording optimises the list and
// turns it into a Picture (an OpListPicture, or a BlankPicture when nothing was recorded), which
// plays the ops back into any canvas, under that canvas's transform and clip. With an
// OpBoundsIndex the recorder also keeps each op's bounds, and playback into a clip that does not
// hold the whole picture plays only the ops that touch it.
#ifndef BRONTILE_GRAPHICS_CANVAS_PICTURE_H_
#define BRONTILE_GRAPHICS_CANVAS_PICTURE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/image.h"
#include "graphics/core/matrix44.h"
#include "graphics/core/paint.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/rounded_rect.h"
#include "graphics/core/vector_path.h"

namespace graphics {

class Picture;

// The op kinds (1 to 41; 0 marks an op turned into a no-op). Kinds between those listed are
// unused.
enum class DrawOpKind : uint8_t {
  kNoop = 0,
  kRestore = 1,
  kSave = 2,
  kSaveLayer = 3,
  kConcat = 4,
  kSetMatrix = 5,
  kTranslate = 8,
  kClipRect = 13,
  kClipRRect = 14,
  kClipPath = 15,
  kDrawPaint = 20,
  kDrawDRRect = 22,
  kDrawPicture = 28,
  kDrawPath = 30,
  kDrawRect = 31,
  kDrawRRect = 32,
  kDrawImageRect = 33,
  kDrawEdgeAAQuad = 35,
};
inline constexpr int32_t kLastDrawOpKind = 41;
// Whether the kind draws (and so has bounds), as opposed to changing the canvas's state.
bool IsDrawOpKind(DrawOpKind kind);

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
  Matrix44 matrix;            // concat, set matrix
  TransformMatrix transform;  // restore: the matrix at the restore; draw picture: the picture's matrix
  Point offset;               // translate
  RefPtr<ImmutableImage> image;
  RefPtr<Picture> picture;  // draw picture
  SamplingChoice sampling;
  int32_t op = 0;          // clip operation; image constraint; quad blend mode
  int32_t edge_style = 0;  // clip edge style; quad edge flags
  float color[4] = {};
  std::vector<Point> quad;  // a quad's clip, four points or none
  RefPtr<PaintImageFilter> backdrop;
  uint32_t layer_flags = 0;
  float backdrop_scale = 1;
};

// The recorded ops. The op array grows to twice its capacity (4 from none); the approximate byte
// count grows by each op's payload size plus its alignment.
class DrawOpList final : public RefCountedObject {
 public:
  DrawOpList() = default;
  int32_t op_count() const { return int32_t(ops_.size()); }
  int32_t capacity() const { return int32_t(ops_.capacity()); }
  uint64_t approximate_bytes() const { return approximate_bytes_; }
  const std::vector<DrawOp>& ops() const { return ops_; }
  std::vector<DrawOp>& mutable_ops() { return ops_; }
  // A new op of `kind` at the end, its payload cleared.
  DrawOp& Append(DrawOpKind kind);

 private:
  std::vector<DrawOp> ops_;
  uint64_t approximate_bytes_ = 0;
};
// Releases one op's owned members (paints, paths, images, pictures, filters), as the list's
// teardown does; the op keeps its kind.
void DestroyDrawOpPayload(DrawOp* op);

// A spatial index of the ops' bounds. Each op has a rectangle and a metadata byte: 1 for a draw
// (the rectangle is what it may touch), 0 for an op that changes the canvas's state (found
// whenever any draw is).
class OpBoundsIndex final : public RefCountedObject {
 public:
  void Insert(const Rect* rects, const uint8_t* metadata, int32_t count);
  // The indices of the ops to play for a clip of `query`, in order.
  void Search(const Rect& query, std::vector<int32_t>* out) const;
  int32_t count() const { return int32_t(rects_.size()); }
  // The draws' bounds: (op index, bounds), in op order.
  std::vector<std::pair<int32_t, Rect>> DrawBounds() const;

 private:
  std::vector<Rect> rects_;
  std::vector<uint8_t> metadata_;
};

// Asked between ops during playback; true stops it.
using PlaybackAbort = std::function<bool()>;

class Picture : public RefCountedObject {
 public:
  ~Picture() override;  // PictureBaseDestroy

  virtual void Playback(DrawingCanvas* canvas, const PlaybackAbort* abort) const = 0;
  virtual Rect cull_rect() const = 0;
  virtual int32_t ApproximateOpCount(bool count_nested) const = 0;
  virtual uint64_t ApproximateBytesUsed() const = 0;

  uint32_t unique_id() const { return unique_id_; }
  // Bit 0: data derived from the picture is cached under its id; a purge key is posted when it dies.
  uint8_t flags() const { return flags_; }
  void set_added_to_cache() { flags_ |= 1; }

  int32_t op_count() const { return ApproximateOpCount(false); }
  // The recorded ops (none for a blank picture).
  virtual const std::vector<DrawOp>& ops() const;
  // The bounds index, or null.
  virtual const OpBoundsIndex* op_bounds_index() const { return nullptr; }
  // The draws' bounds kept by the index: (op index, bounds); none without an index.
  std::vector<std::pair<int32_t, Rect>> bounds_index() const;

 protected:
  Picture();  // PictureBaseConstruct

 private:
  uint32_t unique_id_;
  uint8_t flags_ = 0;
};

// A recording that holds no ops.
class BlankPicture final : public Picture {
 public:
  explicit BlankPicture(const Rect& cull) : cull_(cull) {}
  void Playback(DrawingCanvas*, const PlaybackAbort*) const override {}
  Rect cull_rect() const override { return cull_; }
  int32_t ApproximateOpCount(bool) const override { return 0; }
  uint64_t ApproximateBytesUsed() const override { return sizeof(*this); }

 private:
  Rect cull_;
};

// Pictures made from drawables recorded along the way.
struct RecordedDrawableList {
  std::vector<RefPtr<Picture>> pictures;
};

class OpListPicture final : public Picture {
 public:
  // ConstructOpListPicture: takes over the list and the index, and the drawables out of `drawables`.
  OpListPicture(const Rect& cull, RefPtr<DrawOpList> list, std::unique_ptr<RecordedDrawableList>* drawables,
                RefPtr<OpBoundsIndex> bounds_index, uint64_t approximate_bytes);
  ~OpListPicture() override;  // DeleteOpListPicture

  void Playback(DrawingCanvas* canvas, const PlaybackAbort* abort) const override;  // PlayOpListPicture
  Rect cull_rect() const override { return cull_; }
  int32_t ApproximateOpCount(bool count_nested) const override;  // OpListPictureOpCount
  uint64_t ApproximateBytesUsed() const override { return approximate_bytes_; }
  const std::vector<DrawOp>& ops() const override { return list_->ops(); }
  const OpBoundsIndex* op_bounds_index() const override { return bounds_index_.get(); }
  const DrawOpList& op_list() const { return *list_; }

 private:
  Rect cull_;
  uint64_t approximate_bytes_;
  RefPtr<DrawOpList> list_;
  std::unique_ptr<RecordedDrawableList> drawables_;
  RefPtr<OpBoundsIndex> bounds_index_;
};

// A picture of `ops` with the draws' `bounds` ((op index, bounds); none: no bounds index), for
// readers of stored pictures.
RefPtr<Picture> MakeOpListPicture(const Rect& cull, std::vector<DrawOp> ops,
                                  const std::vector<std::pair<int32_t, Rect>>& bounds);

// A DrawingCanvas whose drawing hooks append ops to a DrawOpList (not owned) instead of drawing;
// its bounds-only device keeps the clip the recorded draws are bounded by.
class OpRecordingCanvas final : public DrawingCanvas {
 public:
  OpRecordingCanvas(DrawOpList* list, const Rect& bounds);  // ConstructRecordingCanvas
  ~OpRecordingCanvas() override;

  DrawOpList* op_list() const { return list_; }
  uint64_t approximate_drawable_bytes() const { return approximate_drawable_bytes_; }
  RecordedDrawableList* drawables() const { return drawables_.get(); }

  void WillSave() override;
  void WillRestore() override;
  int32_t SaveLayerStrategy(const SaveLayerRequest& request) override;
  void DidConcat44(const Matrix44& factor) override;
  void DidSetM44(const Matrix44& transform) override;
  void OnClipRect(const Rect& rect, int32_t op, int32_t edge_style) override;
  void OnClipRRect(const RoundedRect& rounded, int32_t op, int32_t edge_style) override;
  void OnClipPath(const VectorPath& path, int32_t op, int32_t edge_style) override;
  void OnDrawPaint(const Paint& paint) override;
  void OnDrawRect(const Rect& rect, const Paint& paint) override;
  void OnDrawRRect(const RoundedRect& rounded, const Paint& paint) override;
  void OnDrawDRRect(const RoundedRect& outer, const RoundedRect& inner, const Paint& paint) override;
  void OnDrawPath(const VectorPath& path, const Paint& paint) override;
  void OnDrawImageRect(const ImmutableImage& image, const Rect& source, const Rect& destination,
                       const SamplingChoice& sampling, const Paint* paint, int32_t constraint) override;
  void OnDrawEdgeAAQuad(const Rect& rect, const Point* clip, uint32_t edge_flags, const float color[4],
                        int32_t blend_mode) override;

 private:
  friend void ResetRecordingCanvas(OpRecordingCanvas*, DrawOpList*, const Rect&);
  DrawOp* Push(DrawOpKind kind);
  DrawOp* PushDraw(DrawOpKind kind, const Paint& paint);

  uint64_t approximate_drawable_bytes_ = 0;
  DrawOpList* list_;
  std::unique_ptr<RecordedDrawableList> drawables_;
  bool save_recorded_early_ = false;
};
void ResetRecordingCanvas(OpRecordingCanvas* canvas, DrawOpList* list, const Rect& bounds);

// The recording hooks (each updates the canvas state through the base where it needs it, then
// appends one op).
void RecordDrawRect(OpRecordingCanvas* canvas, const Rect& rect, const Paint& paint);
void RecordSave(OpRecordingCanvas* canvas);
void RecordRestore(OpRecordingCanvas* canvas);
void RecordTranslate(OpRecordingCanvas* canvas, float dx, float dy);
void RecordClipRect(OpRecordingCanvas* canvas, const Rect& rect, int32_t clip_operation, int32_t edge_style);

struct DrawingRecorder {
  bool recording = false;
  Rect cull;
  RefPtr<OpBoundsIndex> bounds_index;
  std::unique_ptr<OpRecordingCanvas> canvas;
  RefPtr<DrawOpList> op_list;
};
using OpBoundsIndexFactory = std::function<RefPtr<OpBoundsIndex>()>;

void CreateDrawingRecorder(DrawingRecorder* recorder);
void DestroyDrawingRecorder(DrawingRecorder* recorder);
// The canvas to record into, over `bounds` (an empty or NaN rectangle records with an all-zero cull
// rectangle); takes over `bounds_index` (may be null).
OpRecordingCanvas* BeginRecording(DrawingRecorder* recorder, const Rect& bounds, RefPtr<OpBoundsIndex> bounds_index);
OpRecordingCanvas* BeginRecordingWithIndexFactory(DrawingRecorder* recorder, const Rect& bounds,
                                                  const OpBoundsIndexFactory* factory);
// The picture (one reference), optimised. The recorder keeps its canvas and gives up its op list
// and its bounds index.
void FinishRecordingAsPicture(DrawingRecorder* recorder, RefPtr<Picture>* out);

// A recorder that is created and destroyed with the object, for callers that record one scene at
// a time. Its recordings keep an op bounds index.
class ScopedDrawingRecorder {
 public:
  ScopedDrawingRecorder() { CreateDrawingRecorder(&recorder_); }
  ~ScopedDrawingRecorder() { DestroyDrawingRecorder(&recorder_); }
  ScopedDrawingRecorder(const ScopedDrawingRecorder&) = delete;
  ScopedDrawingRecorder& operator=(const ScopedDrawingRecorder&) = delete;

  DrawingCanvas* BeginRecording(const Rect& cull) {
    return graphics::BeginRecording(&recorder_, cull, MakeRef<OpBoundsIndex>());
  }
  DrawingCanvas* recording_canvas() const { return recorder_.recording ? recorder_.canvas.get() : nullptr; }
  // Null when nothing was begun since the last finish.
  RefPtr<Picture> FinishRecording() {
    if (!recorder_.recording) return nullptr;
    RefPtr<Picture> picture;
    FinishRecordingAsPicture(&recorder_, &picture);
    return picture;
  }
  DrawingRecorder* get() { return &recorder_; }

 private:
  DrawingRecorder recorder_;
};

// The optimising passes, run in this order by OptimizeDrawOpList: levels with nothing drawn in
// them go (a layer that may draw from nothing stays), a plain layer around a single draw goes, a
// plain layer around a save, a clip and a layer with nothing between them goes, and the ops
// turned into no-ops are removed.
void NoopEmptyLevels(DrawOpList* list);
void NoopLayerDrawRestore(DrawOpList* list);
void NoopNestedLayerClipRestores(DrawOpList* list);
void CompactDrawOps(DrawOpList* list);
void OptimizeDrawOpList(DrawOpList* list);

// Plays ops onto a canvas: set-matrix ops set their matrix under the one the playback started
// from, and restores never go below the save count it started at.
struct DrawOpPlayer {
  DrawingCanvas* canvas = nullptr;
  TransformMatrix initial;
  int32_t base_save_count = 1;
};
void InitDrawOpPlayer(DrawOpPlayer* player, DrawingCanvas* canvas);
// Plays one op; kinds outside 1 to 41 do nothing.
void PlayDrawOp(const DrawOp& op, DrawOpPlayer* player);
// Plays the ops (those the index finds for the canvas's clip, with an index) onto `canvas`,
// stopping when `abort` says so; the canvas's save count is the same afterwards.
void PlayDrawOpList(const DrawOpList& list, DrawingCanvas* canvas, const RefPtr<Picture>* drawables,
                    int32_t drawable_count, const OpBoundsIndex* bounds_index, const PlaybackAbort* abort);

// Plays the picture into `canvas` under `matrix` (none: the identity) and, with a paint, inside a
// layer drawn with it; the canvas's save count is the same afterwards.
void DrawCanvasPicture(DrawingCanvas* canvas, const Picture* picture, const TransformMatrix* matrix,
                       const Paint* paint);
void PlayPicture(const Picture& picture, DrawingCanvas* canvas);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CANVAS_PICTURE_H_
