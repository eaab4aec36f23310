#include "graphics/canvas/picture.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "graphics/canvas/drawing_device.h"
#include "tracing/client/trace_event.h"

namespace graphics {
namespace {

std::atomic<uint32_t> g_next_picture_id{1};

uint32_t NextPictureId() {
  uint32_t id = g_next_picture_id.fetch_add(1);
  while (id == 0) id = g_next_picture_id.fetch_add(1);
  return id;
}

bool IsDraw(DrawOpKind kind) { return kind >= DrawOpKind::kDrawPaint; }

// The saves and layers with no draw before their restore, with everything between (a layer that
// may draw from nothing stays: a backdrop, an image filter, a copy of what is under it).
std::vector<bool> MarkEmptyLevels(const std::vector<DrawOp>& ops) {
  std::vector<bool> removed(ops.size(), false);
  std::vector<size_t> open;
  for (size_t i = 0; i < ops.size(); ++i) {
    const DrawOp& op = ops[i];
    if (op.kind == DrawOpKind::kSave || op.kind == DrawOpKind::kSaveLayer) {
      open.push_back(i);
    } else if (op.kind == DrawOpKind::kRestore && !open.empty()) {
      const size_t start = open.back();
      open.pop_back();
      const DrawOp& opener = ops[start];
      bool drew = false;
      for (size_t j = start + 1; j < i && !drew; ++j) drew = !removed[j] && IsDraw(ops[j].kind);
      const bool may_draw_from_nothing =
          opener.kind == DrawOpKind::kSaveLayer && (opener.backdrop || (opener.has_paint && opener.paint.image_filter) ||
                                                    (opener.layer_flags & kSaveLayerInitWithPrevious));
      if (!drew && !may_draw_from_nothing)
        for (size_t j = start; j <= i; ++j) removed[j] = true;
    }
  }
  return removed;
}

}  // namespace

Picture::Picture(const Rect& cull, std::vector<DrawOp> ops, std::vector<std::pair<int32_t, Rect>> bounds)
    : cull_(cull), ops_(std::move(ops)), bounds_(std::move(bounds)), unique_id_(NextPictureId()) {}

// Records every canvas call; its bounds-only device keeps the clip the recorded draws are bounded by.
class PictureRecorder::RecordingCanvas final : public DrawingCanvas {
 public:
  explicit RecordingCanvas(const IntRect& bounds) { InitCanvas(this, MakeRef<BoundsOnlyDevice>(bounds, SurfaceProperties{})); }

  std::vector<DrawOp> TakeOps() { return std::move(ops_); }

  void WillSave() override {
    if (save_recorded_early_) {
      save_recorded_early_ = false;
      return;
    }
    Push(DrawOpKind::kSave);
  }
  void WillRestore() override { Push(DrawOpKind::kRestore); }
  int32_t SaveLayerStrategy(const SaveLayerRequest& request) override {
    // An earlier deferred save is materialised after this call: it comes first in the list.
    if (top()->deferred_saves > 0) {
      Push(DrawOpKind::kSave);
      save_recorded_early_ = true;
    }
    DrawOp& op = Push(DrawOpKind::kSaveLayer);
    if (request.bounds) {
      op.rect = *request.bounds;
      op.has_rect = true;
    }
    if (request.paint) {
      op.paint = *request.paint;
      op.has_paint = true;
    }
    op.backdrop = request.backdrop;
    op.layer_flags = request.flags;
    op.backdrop_scale = request.backdrop_scale;
    return 1;
  }
  void DidConcat44(const Matrix44& factor) override { Push(DrawOpKind::kConcat).matrix = factor; }
  void DidSetM44(const Matrix44& transform) override { Push(DrawOpKind::kSetMatrix).matrix = transform; }

  void OnClipRect(const Rect& rect, int32_t op, int32_t edge_style) override {
    DrawOp& record = Push(DrawOpKind::kClipRect);
    record.rect = rect;
    record.op = op;
    record.edge_style = edge_style;
    DrawingCanvas::OnClipRect(rect, op, edge_style);
  }
  void OnClipRRect(const RoundedRect& rounded, int32_t op, int32_t edge_style) override {
    DrawOp& record = Push(DrawOpKind::kClipRRect);
    record.rounded = rounded;
    record.op = op;
    record.edge_style = edge_style;
    DrawingCanvas::OnClipRRect(rounded, op, edge_style);
  }
  void OnClipPath(const VectorPath& path, int32_t op, int32_t edge_style) override {
    DrawOp& record = Push(DrawOpKind::kClipPath);
    record.path = path;
    record.op = op;
    record.edge_style = edge_style;
    DrawingCanvas::OnClipPath(path, op, edge_style);
  }

  void OnDrawPaint(const Paint& paint) override {
    DrawOp& op = PushDraw(DrawOpKind::kDrawPaint, paint);
    Bound(op, GetCanvasLocalClipBounds(*this), nullptr);
  }
  void OnDrawRect(const Rect& rect, const Paint& paint) override {
    DrawOp& op = PushDraw(DrawOpKind::kDrawRect, paint);
    op.rect = rect;
    Bound(op, rect, &paint);
  }
  void OnDrawRRect(const RoundedRect& rounded, const Paint& paint) override {
    DrawOp& op = PushDraw(DrawOpKind::kDrawRRect, paint);
    op.rounded = rounded;
    Bound(op, rounded.rect, &paint);
  }
  void OnDrawDRRect(const RoundedRect& outer, const RoundedRect& inner, const Paint& paint) override {
    DrawOp& op = PushDraw(DrawOpKind::kDrawDRRect, paint);
    op.rounded = outer;
    op.inner = inner;
    Bound(op, outer.rect, &paint);
  }
  void OnDrawPath(const VectorPath& path, const Paint& paint) override {
    DrawOp& op = PushDraw(DrawOpKind::kDrawPath, paint);
    op.path = path;
    Bound(op, (path.fill_type() & 2) ? GetCanvasLocalClipBounds(*this) : path.bounds(), &paint);
  }
  void OnDrawImageRect(const ImmutableImage& image, const Rect& source, const Rect& destination,
                       const SamplingChoice& sampling, const Paint* paint, int32_t constraint) override {
    DrawOp& op = Push(DrawOpKind::kDrawImageRect);
    if (paint) {
      op.paint = *paint;
      op.has_paint = true;
    }
    op.image = RetainRef(const_cast<ImmutableImage*>(&image));
    op.source = source;
    op.rect = destination;
    op.sampling = sampling;
    op.op = constraint;
    Bound(op, destination, paint);
  }
  void OnDrawEdgeAAQuad(const Rect& rect, const Point* clip, uint32_t edge_flags, const float color[4],
                        int32_t blend_mode) override {
    DrawOp& op = Push(DrawOpKind::kDrawEdgeAAQuad);
    op.rect = rect;
    if (clip) op.quad.assign(clip, clip + 4);
    op.edge_style = int32_t(edge_flags);
    std::copy(color, color + 4, op.color);
    op.op = blend_mode;
    Bound(op, rect, nullptr);
  }

  std::vector<std::pair<int32_t, Rect>> bounds;

 private:
  DrawOp& Push(DrawOpKind kind) {
    ops_.push_back(DrawOp{kind});
    return ops_.back();
  }
  DrawOp& PushDraw(DrawOpKind kind, const Paint& paint) {
    DrawOp& op = Push(kind);
    op.paint = paint;
    op.has_paint = true;
    return op;
  }
  // The draw's bounds in device space: its local bounds grown by a stroke, through the transform,
  // met with the clip.
  void Bound(const DrawOp& op, Rect local, const Paint* paint) {
    if (paint && paint->style() != kFillStyle) {
      const float grow = std::max(paint->stroke_width, 1.0f) * std::max(paint->miter_limit, 1.0f) / 2 + 1;
      local = {local.left - grow, local.top - grow, local.right + grow, local.bottom + grow};
    }
    Rect device = MapRectThroughMatrix(GetCanvasMatrix(*this), local);
    const IntRect clip = GetCanvasDeviceClipBounds(*this);
    device = {std::max(device.left, float(clip.left)), std::max(device.top, float(clip.top)),
              std::min(device.right, float(clip.right)), std::min(device.bottom, float(clip.bottom))};
    bounds.push_back({int32_t(&op - ops_.data()), device});
  }

  std::vector<DrawOp> ops_;
  bool save_recorded_early_ = false;
};

PictureRecorder::PictureRecorder() = default;
PictureRecorder::~PictureRecorder() = default;

DrawingCanvas* PictureRecorder::BeginRecording(const Rect& cull) {
  cull_ = cull;
  const IntRect bounds = {int32_t(std::floor(cull.left)), int32_t(std::floor(cull.top)), int32_t(std::ceil(cull.right)),
                          int32_t(std::ceil(cull.bottom))};
  canvas_ = std::make_unique<RecordingCanvas>(bounds);
  return canvas_.get();
}

DrawingCanvas* PictureRecorder::recording_canvas() const { return canvas_.get(); }

RefPtr<Picture> PictureRecorder::FinishRecording() {
  if (!canvas_) return nullptr;
  RestoreCanvasToCount(canvas_.get(), 1);
  std::vector<DrawOp> ops = canvas_->TakeOps();
  std::vector<std::pair<int32_t, Rect>> bounds = std::move(canvas_->bounds);
  canvas_.reset();
  // Removing ops renumbers the draws: keep each draw's bounds with it.
  std::vector<Rect> draw_bounds(ops.size());
  std::vector<bool> has_bounds(ops.size(), false);
  for (const auto& [index, rect] : bounds) {
    draw_bounds[size_t(index)] = rect;
    has_bounds[size_t(index)] = true;
  }
  {
    std::vector<DrawOp> marked = std::move(ops);
    ops.clear();
    const std::vector<bool> removed = MarkEmptyLevels(marked);
    std::vector<std::pair<int32_t, Rect>> kept_bounds;
    for (size_t i = 0; i < marked.size(); ++i) {
      if (removed[i]) continue;
      if (has_bounds[i]) kept_bounds.push_back({int32_t(ops.size()), draw_bounds[i]});
      ops.push_back(std::move(marked[i]));
    }
    bounds = std::move(kept_bounds);
  }
  return MakeRef<Picture>(cull_, std::move(ops), std::move(bounds));
}

void OptimizeDrawOps(std::vector<DrawOp>* ops) {
  const std::vector<bool> removed = MarkEmptyLevels(*ops);
  std::vector<DrawOp> kept;
  for (size_t i = 0; i < ops->size(); ++i)
    if (!removed[i]) kept.push_back(std::move((*ops)[i]));
  *ops = std::move(kept);
}

void PlayPicture(const Picture& picture, DrawingCanvas* canvas) {
  const int32_t count = SaveCanvas(canvas);
  const TransformMatrix initial = GetCanvasMatrix(*canvas);
  for (const DrawOp& op : picture.ops()) {
    switch (op.kind) {
      case DrawOpKind::kSave:
        SaveCanvas(canvas);
        break;
      case DrawOpKind::kRestore:
        if (canvas->save_count() > count + 1) RestoreCanvas(canvas);
        break;
      case DrawOpKind::kSaveLayer: {
        SaveLayerRequest request;
        request.bounds = op.has_rect ? &op.rect : nullptr;
        request.paint = op.has_paint ? &op.paint : nullptr;
        request.backdrop = op.backdrop;
        request.flags = op.layer_flags;
        request.backdrop_scale = op.backdrop_scale;
        SaveCanvasLayerWithRequest(canvas, request);
        break;
      }
      case DrawOpKind::kConcat:
        ConcatCanvasMatrix(canvas, ReduceMatrix44(op.matrix));
        break;
      case DrawOpKind::kSetMatrix: {
        TransformMatrix matrix = initial;
        ConcatMatrixBefore(&matrix, ReduceMatrix44(op.matrix));
        SetCanvasMatrix(canvas, matrix);
        break;
      }
      case DrawOpKind::kClipRect:
        ClipCanvasRect(canvas, op.rect, op.op, op.edge_style);
        break;
      case DrawOpKind::kClipRRect:
        ClipCanvasRRect(canvas, op.rounded, op.op, op.edge_style);
        break;
      case DrawOpKind::kClipPath:
        ClipCanvasPath(canvas, op.path, op.op, op.edge_style);
        break;
      case DrawOpKind::kDrawPaint:
        DrawCanvasPaint(canvas, op.paint);
        break;
      case DrawOpKind::kDrawRect:
        DrawCanvasRect(canvas, op.rect, op.paint);
        break;
      case DrawOpKind::kDrawRRect:
        DrawCanvasRRect(canvas, op.rounded, op.paint);
        break;
      case DrawOpKind::kDrawDRRect:
        DrawCanvasDRRect(canvas, op.rounded, op.inner, op.paint);
        break;
      case DrawOpKind::kDrawPath:
        DrawCanvasPath(canvas, op.path, op.paint);
        break;
      case DrawOpKind::kDrawImageRect:
        DrawCanvasImageRect(canvas, op.image.get(), op.source, op.rect, op.sampling,
                            op.has_paint ? &op.paint : nullptr, op.op);
        break;
      case DrawOpKind::kDrawEdgeAAQuad:
        DrawCanvasEdgeAAQuad(canvas, op.rect, op.quad.empty() ? nullptr : op.quad.data(), uint32_t(op.edge_style),
                             op.color, op.op);
        break;
    }
  }
  RestoreCanvasToCount(canvas, count);
}

void DrawCanvasPicture(DrawingCanvas* canvas, const Picture* picture, const TransformMatrix* matrix,
                       const Paint* paint) {
  TRACE_EVENT0("graphics", "DrawCanvasPicture");
  if (!canvas || !picture || picture->op_count() == 0) return;
  AutoCanvasMatrixPaint scope(canvas, matrix, paint, picture->cull_rect());
  PlayPicture(*picture, canvas);
}

}  // namespace graphics
