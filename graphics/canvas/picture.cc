/*
 * Records canvas calls as a list of draw ops, tidies the list and plays it back on another canvas.
 * BeginRecording attaches a list to a recording canvas whose hooks append ops;
 * FinishRecordingAsPicture closes open saves, detaches the list, optimises it, bounds each op when
 * an index was asked for, and wraps the result in a picture. Playback walks the ops in order, or
 * just those the index finds for the clip, and then brings the canvas back to its earlier save
 * depth. Index entries are positions in the op list, so the list must not change once its bounds
 * are computed.
 */
#include "graphics/canvas/picture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "graphics/canvas/drawing_device.h"
#include "graphics/core/purge_message_bus.h"
#include "tracing/client/trace_event.h"

namespace graphics {
namespace {

std::atomic<uint32_t> g_next_picture_id{1};

uint32_t NextPictureId() {
  // Atomic, so threads can create pictures at once without drawing the same number. Zero is
  // skipped when the counter wraps; after that, ids of older pictures can come round again.
  uint32_t id = g_next_picture_id.fetch_add(1);
  while (id == 0) id = g_next_picture_id.fetch_add(1);
  return id;
}

// Written with negated comparisons so that a NaN side makes the rectangle empty: NaN > x is false,
// but right <= left would be false too and let it through.
bool IsEmptyRect(const Rect& r) { return !(r.right > r.left) || !(r.bottom > r.top); }

// An empty side is left out rather than merged, so a default rectangle does not drag the union to
// the origin: {0, 0, 0, 0} with {10, 10, 20, 20} gives {10, 10, 20, 20}.
Rect Union(const Rect& a, const Rect& b) {
  if (IsEmptyRect(a)) return b;
  if (IsEmptyRect(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Shared edges do not count: {0, 0, 10, 10} and {10, 0, 20, 10} do not touch. Empty rectangles
// touch nothing, so a draw with empty bounds is not found by a search.
bool Touches(const Rect& a, const Rect& b) {
  return !IsEmptyRect(a) && !IsEmptyRect(b) && a.left < b.right && b.left < a.right && a.top < b.bottom &&
         b.top < a.bottom;
}

bool ContainsRect(const Rect& outer, const Rect& inner) {
  return !IsEmptyRect(outer) && !IsEmptyRect(inner) && outer.left <= inner.left && outer.top <= inner.top &&
         outer.right >= inner.right && outer.bottom >= inner.bottom;
}

// What one op's payload takes in an arena of payloads, for the list's byte estimate.
uint64_t PayloadBytes(DrawOpKind kind) {
  switch (kind) {
    case DrawOpKind::kSave:
      return 0;  // one shared, empty payload
    case DrawOpKind::kRestore:
      return sizeof(TransformMatrix);
    case DrawOpKind::kTranslate:
      return 2 * sizeof(float);
    case DrawOpKind::kConcat:
    case DrawOpKind::kSetMatrix:
      return sizeof(Matrix44);
    case DrawOpKind::kClipRect:
      return sizeof(Rect) + sizeof(uint32_t);
    case DrawOpKind::kClipRRect:
      return sizeof(RoundedRect) + sizeof(uint32_t);
    case DrawOpKind::kClipPath:
      return sizeof(VectorPath) + sizeof(uint32_t);
    case DrawOpKind::kSaveLayer:
      return sizeof(Paint) + sizeof(Rect) + 2 * sizeof(void*) + 2 * sizeof(uint32_t);
    case DrawOpKind::kDrawPicture:
      return sizeof(void*) * 2 + sizeof(TransformMatrix);
    case DrawOpKind::kDrawRect:
      return sizeof(Paint) + sizeof(Rect);
    case DrawOpKind::kDrawRRect:
      return sizeof(Paint) + sizeof(RoundedRect);
    case DrawOpKind::kDrawDRRect:
      return sizeof(Paint) + 2 * sizeof(RoundedRect);
    case DrawOpKind::kDrawPath:
      return sizeof(Paint) + sizeof(VectorPath);
    case DrawOpKind::kDrawImageRect:
      return sizeof(void*) * 2 + 2 * sizeof(Rect) + sizeof(SamplingChoice) + sizeof(int32_t);
    case DrawOpKind::kDrawEdgeAAQuad:
      return sizeof(Rect) + 8 * sizeof(float) + 5 * sizeof(uint32_t);
    default:
      return sizeof(Paint);
  }
}

// A layer that composites its content over what is under it unchanged: no paint, no bounds, no
// backdrop, no flags. Drawing into it and drawing under it with source-over are the same.
bool IsPlainLayer(const DrawOp& op) {
  return op.kind == DrawOpKind::kSaveLayer && !op.has_paint && !op.has_rect && !op.backdrop && op.layer_flags == 0;
}

bool PaintBlendsSourceOver(const DrawOp& op) {
  // No paint or no blender means source-over. A blender for which AsBlendMode returns false does
  // not count as it, whatever it does to the pixels.
  if (!op.has_paint || !op.paint.blender) return true;
  int32_t mode = -1;
  return op.paint.blender->AsBlendMode(&mode) && mode == 3;
}

// A draw that puts the same pixels on the canvas whether it is drawn there directly or into a
// plain layer composited there: an aliased opaque colour without effects, source-over, covers
// each pixel wholly or not at all, so the layer's 8-bit copy of it loses nothing.
bool IsExactSourceOverDraw(const DrawOp& op) {
  if (op.kind != DrawOpKind::kDrawRect && op.kind != DrawOpKind::kDrawPaint) return false;
  if (!op.has_paint) return false;
  const Paint& paint = op.paint;
  return PaintBlendsSourceOver(op) && !paint.anti_alias() && !paint.dither() && paint.color[3] == 1.0f &&
         !paint.shader && !paint.color_filter && !paint.image_filter && !paint.mask_filter && !paint.path_effect;
}

// The draw's bounds in device space: its local bounds grown by a stroke, through the transform,
// met with the clip.
Rect DeviceBounds(const DrawingCanvas& canvas, Rect local, const Paint* paint) {
  if (paint && paint->style() != kFillStyle) {
    // Half the stroke width, stretched by the miter limit for sharp corners, plus one unit of
    // slack. Width and limit count as at least 1, which covers hairlines: with a limit of 4, width
    // 4 grows each side by 4 * 4 / 2 + 1 = 9, and width 0 by 1 * 4 / 2 + 1 = 3.
    const float grow = std::max(paint->stroke_width, 1.0f) * std::max(paint->miter_limit, 1.0f) / 2 + 1;
    local = {local.left - grow, local.top - grow, local.right + grow, local.bottom + grow};
  }
  Rect device = MapRectThroughMatrix(GetCanvasMatrix(canvas), local);
  const IntRect clip = GetCanvasDeviceClipBounds(canvas);
  // A draw outside the clip comes out with its sides crossed, for instance left 50 and right 40,
  // which IsEmptyRect takes as empty.
  return {std::max(device.left, float(clip.left)), std::max(device.top, float(clip.top)),
          std::min(device.right, float(clip.right)), std::min(device.bottom, float(clip.bottom))};
}

// The bounds of the ops, one rectangle per op and a metadata byte (1 for a draw). Draws are
// bounded when they are recorded (in `recorded`); the ops that change the canvas's state carry
// the union of every draw, so that any draw the index finds brings them along.
void ComputeOpBoundsFromDrawBounds(const DrawOpList& list, const std::vector<Rect>& recorded, std::vector<Rect>* rects,
                     std::vector<uint8_t>* metadata) {
  const size_t n = list.ops().size();
  rects->assign(n, Rect{});
  metadata->assign(n, 0);
  Rect all{};
  // Two passes, because the union is known only after the last draw. A draw beyond the end of
  // `recorded` gets an empty rectangle.
  for (size_t i = 0; i < n; ++i) {
    if (!IsDrawOpKind(list.ops()[i].kind)) continue;
    (*rects)[i] = i < recorded.size() ? recorded[i] : Rect{};
    (*metadata)[i] = 1;
    all = Union(all, (*rects)[i]);
  }
  for (size_t i = 0; i < n; ++i)
    if (!(*metadata)[i]) (*rects)[i] = all;
}

}  // namespace

// The index and the optimiser rely on this list. A new drawing kind left out of it would be taken
// for a state op, and NoopEmptyLevels would wipe a save and restore around it as if they held
// nothing.
bool IsDrawOpKind(DrawOpKind kind) {
  switch (kind) {
    case DrawOpKind::kDrawPaint:
    case DrawOpKind::kDrawDRRect:
    case DrawOpKind::kDrawPicture:
    case DrawOpKind::kDrawPath:
    case DrawOpKind::kDrawRect:
    case DrawOpKind::kDrawRRect:
    case DrawOpKind::kDrawImageRect:
    case DrawOpKind::kDrawEdgeAAQuad:
      return true;
    default:
      return false;
  }
}

// ---- Op lists and the bounds index ----------------------------------------------------------------

DrawOp& DrawOpList::Append(DrawOpKind kind) {
  // Capacity doubles from 4, so an append can move all the ops; the reference returned holds only
  // until the next Append.
  if (ops_.size() == ops_.capacity()) ops_.reserve(ops_.capacity() == 0 ? 4 : ops_.capacity() * 2);
  const uint64_t payload = PayloadBytes(kind);
  // Each payload counts with 4 or 8 bytes on top: 8 bytes count as 16, 20 as 24, and an empty one
  // as nothing. The sum is not lowered when the optimiser drops ops.
  approximate_bytes_ += payload == 0 ? 0 : payload + (payload % 8 == 0 ? 8 : 4);
  ops_.push_back(DrawOp{kind});
  return ops_.back();
}

// Assigning a fresh op releases what the old one held, such as its image, picture or path. The
// kind survives, so a caller that wants the op gone must set kNoop itself.
void DestroyDrawOpPayload(DrawOp* op) {
  const DrawOpKind kind = op->kind;
  *op = DrawOp{kind};
}

// Replaces the earlier contents with copies of both arrays, which must hold `count` entries in op
// order; a negative count stores nothing.
void OpBoundsIndex::Insert(const Rect* rects, const uint8_t* metadata, int32_t count) {
  rects_.assign(rects, rects + std::max(count, 0));
  metadata_.assign(metadata, metadata + std::max(count, 0));
}

void OpBoundsIndex::Search(const Rect& query, std::vector<int32_t>* out) const {
  out->clear();
  bool any_draw = false;
  for (size_t i = 0; i < rects_.size(); ++i) any_draw = any_draw || (metadata_[i] && Touches(rects_[i], query));
  // With no draw in the query the result is empty, so a picture wholly outside the clip does not
  // even replay its saves and clips.
  if (!any_draw) return;
  // Playback needs this ascending order. State ops come along whatever their rectangle: for save,
  // clip, draw A, draw B, restore and a query that meets B alone, the result is 0, 1, 3, 4.
  for (size_t i = 0; i < rects_.size(); ++i)
    if (!metadata_[i] || Touches(rects_[i], query)) out->push_back(int32_t(i));
}

std::vector<std::pair<int32_t, Rect>> OpBoundsIndex::DrawBounds() const {
  std::vector<std::pair<int32_t, Rect>> bounds;
  for (size_t i = 0; i < rects_.size(); ++i)
    if (metadata_[i]) bounds.push_back({int32_t(i), rects_[i]});
  return bounds;
}

// ---- Pictures -----------------------------------------------------------------------------------

Picture::Picture() : unique_id_(NextPictureId()) {}

Picture::~Picture() {
  // Bit 0 of the flags gates the message, which carries this picture's id; a picture without the
  // bit posts nothing.
  if (flags_ & 1) PostPurgeMessage(MakePurgeKey(kPicturePurgeTag, unique_id_));
}

const std::vector<DrawOp>& Picture::ops() const {
  static const std::vector<DrawOp> kNone;
  return kNone;
}

std::vector<std::pair<int32_t, Rect>> Picture::bounds_index() const {
  const OpBoundsIndex* index = op_bounds_index();
  return index ? index->DrawBounds() : std::vector<std::pair<int32_t, Rect>>{};
}

OpListPicture::OpListPicture(const Rect& cull, RefPtr<DrawOpList> list,
                             std::unique_ptr<RecordedDrawableList>* drawables, RefPtr<OpBoundsIndex> bounds_index,
                             uint64_t approximate_bytes)
    : cull_(cull),
      approximate_bytes_(approximate_bytes),
      list_(std::move(list)),
      drawables_(drawables ? std::move(*drawables) : nullptr),
      bounds_index_(std::move(bounds_index)) {}

OpListPicture::~OpListPicture() {
  bounds_index_ = nullptr;
  drawables_.reset();
  list_ = nullptr;
}

int32_t OpListPicture::ApproximateOpCount(bool count_nested) const {
  if (!count_nested) return list_->op_count();
  // A nested picture counts as the ops inside it, not as an op itself: two rectangles and a
  // picture of ten ops give 12. The sum is kept in 64 bits and capped, since nesting can multiply
  // it past what int32_t holds.
  int64_t count = 0;
  for (const DrawOp& op : list_->ops()) {
    if (op.kind == DrawOpKind::kDrawPicture && op.picture)
      count += op.picture->ApproximateOpCount(true);
    else
      ++count;
  }
  return int32_t(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

void OpListPicture::Playback(DrawingCanvas* canvas, const PlaybackAbort* abort) const {
  const Rect clip = GetCanvasLocalClipBounds(*canvas);
  // When the clip covers the whole cull rectangle a search would save next to nothing, so the ops
  // are played straight through. An empty clip contains nothing and so keeps the index, which then
  // finds no draw.
  const OpBoundsIndex* index = ContainsRect(clip, cull_) ? nullptr : bounds_index_.get();
  const RefPtr<Picture>* drawables = drawables_ ? drawables_->pictures.data() : nullptr;
  const int32_t drawable_count = drawables_ ? int32_t(drawables_->pictures.size()) : 0;
  PlayDrawOpList(*list_, canvas, drawables, drawable_count, index, abort);
}

// The ops are taken as given, without optimising, so the positions in `bounds` still match them. A
// draw that `bounds` leaves out gets an empty rectangle and is not found in indexed playback, so a
// non-empty `bounds` has to name each draw; an empty one means no index.
RefPtr<Picture> MakeOpListPicture(const Rect& cull, std::vector<DrawOp> ops,
                                  const std::vector<std::pair<int32_t, Rect>>& bounds) {
  if (ops.empty()) return MakeRef<BlankPicture>(cull);
  auto list = MakeRef<DrawOpList>();
  for (DrawOp& op : ops) list->Append(op.kind) = std::move(op);
  RefPtr<OpBoundsIndex> index;
  if (!bounds.empty()) {
    std::vector<Rect> recorded(size_t(list->op_count()));
    for (const auto& [i, rect] : bounds)
      if (i >= 0 && i < list->op_count()) recorded[size_t(i)] = rect;
    std::vector<Rect> rects;
    std::vector<uint8_t> metadata;
    ComputeOpBoundsFromDrawBounds(*list, recorded, &rects, &metadata);
    index = MakeRef<OpBoundsIndex>();
    index->Insert(rects.data(), metadata.data(), int32_t(rects.size()));
  }
  // Read before the call, because the list is moved away in its arguments.
  const uint64_t bytes = list->approximate_bytes();
  return MakeRef<OpListPicture>(cull, std::move(list), nullptr, std::move(index), bytes);
}

// ---- The recording canvas -----------------------------------------------------------------------

namespace {

// The recording bounds in whole pixels, within the largest rectangle a canvas takes.
IntRect RecordingBounds(const Rect& bounds) {
  constexpr int32_t kLargest = 1 << 30;
  auto saturate = [](double v) {
    // Converting NaN or a value outside int32_t's range to an integer is undefined, so both are
    // dealt with first: NaN becomes 0 and the rest is clamped.
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
  };
  // Rounds outward so that no partly covered pixel is lost: {0.5, 0.5, 9.2, 9.2} becomes {0, 0,
  // 10, 10}.
  IntRect r{saturate(std::floor(bounds.left)), saturate(std::floor(bounds.top)), saturate(std::ceil(bounds.right)),
            saturate(std::ceil(bounds.bottom))};
  r = {std::max(r.left, -kLargest), std::max(r.top, -kLargest), std::min(r.right, kLargest),
       std::min(r.bottom, kLargest)};
  if (r.left >= r.right || r.top >= r.bottom) return IntRect{};
  return r;
}

}  // namespace

OpRecordingCanvas::OpRecordingCanvas(DrawOpList* list, const Rect& bounds) : list_(list) {
  InitCanvas(this, MakeRef<BoundsOnlyDevice>(RecordingBounds(bounds), SurfaceProperties{}));
}

OpRecordingCanvas::~OpRecordingCanvas() { drawables_.reset(); }

void ResetRecordingCanvas(OpRecordingCanvas* canvas, DrawOpList* list, const Rect& bounds) {
  canvas->drawables_.reset();
  canvas->approximate_drawable_bytes_ = 0;
  // A flag left over from a recording cut short would make the next WillSave drop its op.
  canvas->save_recorded_early_ = false;
  // Restores of an earlier, unfinished recording are not the new list's.
  canvas->list_ = nullptr;
  ResetCanvasForNextPicture(canvas, RecordingBounds(bounds));
  canvas->list_ = list;
}

// Null when no list is attached, which is how the canvas idles between recordings, so callers must
// check. The pointer holds only until the next op is pushed.
DrawOp* OpRecordingCanvas::Push(DrawOpKind kind) { return list_ ? &list_->Append(kind) : nullptr; }

DrawOp* OpRecordingCanvas::PushDraw(DrawOpKind kind, const Paint& paint) {
  DrawOp* op = Push(kind);
  if (op) {
    op->paint = paint;
    op->has_paint = true;
  }
  return op;
}

void RecordSave(OpRecordingCanvas* canvas) { canvas->WillSave(); }
void RecordRestore(OpRecordingCanvas* canvas) { canvas->WillRestore(); }
void RecordDrawRect(OpRecordingCanvas* canvas, const Rect& rect, const Paint& paint) { canvas->OnDrawRect(rect, paint); }
void RecordTranslate(OpRecordingCanvas* canvas, float dx, float dy) { TranslateCanvas(canvas, dx, dy); }
void RecordClipRect(OpRecordingCanvas* canvas, const Rect& rect, int32_t clip_operation, int32_t edge_style) {
  ClipCanvasRect(canvas, rect, clip_operation, edge_style);
}

void OpRecordingCanvas::WillSave() {
  // SaveLayerStrategy has already written this save's op. The flag covers one call, so the save
  // after it is recorded as usual.
  if (save_recorded_early_) {
    save_recorded_early_ = false;
    return;
  }
  Push(DrawOpKind::kSave);
}

void OpRecordingCanvas::WillRestore() {
  if (DrawOp* op = Push(DrawOpKind::kRestore)) {
    // PlayDrawOp does not read this matrix: a replayed restore takes its matrix from the target
    // canvas's own stack.
    op->transform = GetCanvasMatrix(*this);
    GetTypeMask(op->transform);
  }
}

int32_t OpRecordingCanvas::SaveLayerStrategy(const SaveLayerRequest& request) {
  // An earlier deferred save is materialised after this call: it comes first in the list.
  if (top()->deferred_saves > 0) {
    Push(DrawOpKind::kSave);
    // For a save followed at once by a layer the list gets kSave, kSaveLayer; the WillSave that
    // follows sees the flag and adds no second kSave.
    save_recorded_early_ = true;
  }
  DrawOp* op = Push(DrawOpKind::kSaveLayer);
  if (!op) return 1;
  // The request only points at its bounds and paint, so they are copied into the op, which
  // outlives the call.
  if (request.bounds) {
    op->rect = *request.bounds;
    op->has_rect = true;
  }
  if (request.paint) {
    op->paint = *request.paint;
    op->has_paint = true;
  }
  op->backdrop = request.backdrop;
  op->layer_flags = request.flags;
  op->backdrop_scale = request.backdrop_scale;
  return 1;
}

void OpRecordingCanvas::DidConcat44(const Matrix44& factor) {
  // A translation alone is recorded as one.
  Matrix44 translation;
  // Entries 12 and 13 hold the x and y translation. A factor that also moves in z differs in entry
  // 14 and is recorded whole, as kConcat.
  translation.m[12] = factor.m[12];
  translation.m[13] = factor.m[13];
  if (factor == translation) {
    if (DrawOp* op = Push(DrawOpKind::kTranslate)) op->offset = {factor.m[12], factor.m[13]};
    return;
  }
  if (DrawOp* op = Push(DrawOpKind::kConcat)) op->matrix = factor;
}

void OpRecordingCanvas::DidSetM44(const Matrix44& transform) {
  if (DrawOp* op = Push(DrawOpKind::kSetMatrix)) op->matrix = transform;
}

void OpRecordingCanvas::OnClipRect(const Rect& rect, int32_t op, int32_t edge_style) {
  if (DrawOp* record = Push(DrawOpKind::kClipRect)) {
    record->rect = rect;
    record->op = op;
    record->edge_style = edge_style;
  }
  // The base call keeps this canvas's own clip up to date, as clip queries during recording need;
  // the other clip hooks do the same. The draw hooks change no such state and only record.
  DrawingCanvas::OnClipRect(rect, op, edge_style);
}

void OpRecordingCanvas::OnClipRRect(const RoundedRect& rounded, int32_t op, int32_t edge_style) {
  if (DrawOp* record = Push(DrawOpKind::kClipRRect)) {
    record->rounded = rounded;
    record->op = op;
    record->edge_style = edge_style;
  }
  DrawingCanvas::OnClipRRect(rounded, op, edge_style);
}

void OpRecordingCanvas::OnClipPath(const VectorPath& path, int32_t op, int32_t edge_style) {
  if (DrawOp* record = Push(DrawOpKind::kClipPath)) {
    record->path = path;
    record->op = op;
    record->edge_style = edge_style;
  }
  DrawingCanvas::OnClipPath(path, op, edge_style);
}

void OpRecordingCanvas::OnDrawPaint(const Paint& paint) { PushDraw(DrawOpKind::kDrawPaint, paint); }

void OpRecordingCanvas::OnDrawRect(const Rect& rect, const Paint& paint) {
  if (DrawOp* op = PushDraw(DrawOpKind::kDrawRect, paint)) op->rect = rect;
}

void OpRecordingCanvas::OnDrawRRect(const RoundedRect& rounded, const Paint& paint) {
  if (DrawOp* op = PushDraw(DrawOpKind::kDrawRRect, paint)) op->rounded = rounded;
}

void OpRecordingCanvas::OnDrawDRRect(const RoundedRect& outer, const RoundedRect& inner, const Paint& paint) {
  if (DrawOp* op = PushDraw(DrawOpKind::kDrawDRRect, paint)) {
    op->rounded = outer;
    op->inner = inner;
  }
}

void OpRecordingCanvas::OnDrawPath(const VectorPath& path, const Paint& paint) {
  if (DrawOp* op = PushDraw(DrawOpKind::kDrawPath, paint)) op->path = path;
}

void OpRecordingCanvas::OnDrawImageRect(const ImmutableImage& image, const Rect& source, const Rect& destination,
                                        const SamplingChoice& sampling, const Paint* paint, int32_t constraint) {
  DrawOp* op = Push(DrawOpKind::kDrawImageRect);
  if (!op) return;
  if (paint) {
    op->paint = *paint;
    op->has_paint = true;
  }
  // Takes a reference, so the image lives at least as long as the op; the count has to change,
  // hence the const_cast.
  op->image = RetainRef(const_cast<ImmutableImage*>(&image));
  op->source = source;
  op->rect = destination;
  op->sampling = sampling;
  op->op = constraint;
}

void OpRecordingCanvas::OnDrawEdgeAAQuad(const Rect& rect, const Point* clip, uint32_t edge_flags,
                                         const float color[4], int32_t blend_mode) {
  DrawOp* op = Push(DrawOpKind::kDrawEdgeAAQuad);
  if (!op) return;
  op->rect = rect;
  // An empty quad stands for no clip: playback turns it back into null. The edge flags and blend
  // mode travel in the fields that clip ops use for edge style and operation.
  if (clip) op->quad.assign(clip, clip + 4);
  op->edge_style = int32_t(edge_flags);
  std::copy(color, color + 4, op->color);
  op->op = blend_mode;
}

// ---- Op bounds ----------------------------------------------------------------------------------

namespace {

// Whether what the paint draws may reach past the geometry's own bounds (beyond a stroke).
bool PaintSpreads(const Paint* paint) {
  return paint && (paint->image_filter || paint->mask_filter || paint->path_effect);
}

// The device bounds of one draw under the canvas's matrix and clip; `spread` (inside a layer
// that filters or reads its backdrop) bounds it by the clip alone.
Rect DrawOpBounds(const DrawingCanvas& canvas, const DrawOp& op, bool spread) {
  const Paint* paint = op.has_paint ? &op.paint : nullptr;
  const Rect clip = GetCanvasLocalClipBounds(canvas);
  // The clip is used where a draw's reach can't be told from its geometry. Too large a rectangle
  // costs just a needless replay, while too small a one loses pixels.
  if (spread || PaintSpreads(paint)) return DeviceBounds(canvas, clip, nullptr);
  switch (op.kind) {
    case DrawOpKind::kDrawRect:
      return DeviceBounds(canvas, op.rect, paint);
    case DrawOpKind::kDrawRRect:
    case DrawOpKind::kDrawDRRect:
      return DeviceBounds(canvas, op.rounded.rect, paint);
    case DrawOpKind::kDrawPath:
      return DeviceBounds(canvas, (op.path.fill_type() & 2) ? clip : op.path.bounds(), paint);
    case DrawOpKind::kDrawImageRect:
      return DeviceBounds(canvas, op.rect, paint);
    case DrawOpKind::kDrawEdgeAAQuad:
      return DeviceBounds(canvas, op.rect, nullptr);
    case DrawOpKind::kDrawPicture:
      // The picture's cull rectangle stands for its whole content, mapped first by the op's own
      // matrix and then by the canvas's.
      if (op.picture)
        return DeviceBounds(canvas, MapRectThroughMatrix(op.transform, op.picture->cull_rect()), nullptr);
      return {};
    default:
      return DeviceBounds(canvas, clip, nullptr);
  }
}

// One rectangle per op and a metadata byte (1 for a draw), found by walking the ops over a canvas
// of the cull rectangle that keeps the matrix and the clip. The ops that change the canvas's state
// carry the union of every draw, so that any draw the index finds brings them along.
void ComputeOpBounds(const DrawOpList& list, const Rect& cull, std::vector<Rect>* rects,
                     std::vector<uint8_t>* metadata) {
  const size_t n = list.ops().size();
  rects->assign(n, Rect{});
  metadata->assign(n, 0);
  // Follows the matrix and clip of a real playback without drawing: state ops are applied to this
  // canvas, and draws are only measured against it.
  std::unique_ptr<DrawingCanvas> canvas = MakeBoundsCanvas(RecordingBounds(cull));
  DrawOpPlayer player;
  InitDrawOpPlayer(&player, canvas.get());
  // Layers stand as saves here; those that filter or read their backdrop spread what they hold.
  std::vector<bool> spreading;
  // Counts the open layers that spread, so a draw stays spread through plain saves nested inside
  // one: 1 in a filtered layer, still 1 in a save within it, and 0 again after the layer's
  // restore.
  int32_t spread_depth = 0;
  Rect all{};
  for (size_t i = 0; i < n; ++i) {
    const DrawOp& op = list.ops()[i];
    if (IsDrawOpKind(op.kind)) {
      (*rects)[i] = DrawOpBounds(*canvas, op, spread_depth > 0);
      (*metadata)[i] = 1;
      all = Union(all, (*rects)[i]);
      continue;
    }
    switch (op.kind) {
      case DrawOpKind::kSave:
      case DrawOpKind::kSaveLayer: {
        const bool spreads = op.kind == DrawOpKind::kSaveLayer &&
                             (op.backdrop || (op.has_paint && op.paint.image_filter) ||
                              (op.layer_flags & kSaveLayerInitWithPrevious));
        spreading.push_back(spreads);
        spread_depth += spreads;
        SaveCanvas(canvas.get());
        break;
      }
      case DrawOpKind::kRestore:
        // A restore with no matching save is ignored, as PlayDrawOp does, so the state stays in
        // step with a playback.
        if (!spreading.empty()) {
          spread_depth -= spreading.back();
          spreading.pop_back();
          RestoreCanvas(canvas.get());
        }
        break;
      default:
        PlayDrawOp(op, &player);
        break;
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (!(*metadata)[i]) (*rects)[i] = all;
}

}  // namespace

// ---- The recorder -------------------------------------------------------------------------------

void CreateDrawingRecorder(DrawingRecorder* recorder) {
  recorder->recording = false;
  recorder->cull = Rect{};
  recorder->bounds_index = nullptr;
  recorder->op_list = nullptr;
  recorder->canvas = std::make_unique<OpRecordingCanvas>(nullptr, Rect{});
}

// BeginRecording makes a new canvas and list when they are missing, so a destroyed recorder can be
// started again.
void DestroyDrawingRecorder(DrawingRecorder* recorder) {
  recorder->op_list = nullptr;
  recorder->canvas.reset();
  recorder->bounds_index = nullptr;
  recorder->recording = false;
}

OpRecordingCanvas* BeginRecording(DrawingRecorder* recorder, const Rect& bounds, RefPtr<OpBoundsIndex> bounds_index) {
  recorder->cull = IsEmptyRect(bounds) ? Rect{0, 0, 0, 0} : bounds;
  recorder->bounds_index = std::move(bounds_index);
  if (!recorder->op_list) recorder->op_list = MakeRef<DrawOpList>();
  if (!recorder->canvas) recorder->canvas = std::make_unique<OpRecordingCanvas>(nullptr, Rect{});
  ResetRecordingCanvas(recorder->canvas.get(), recorder->op_list.get(), recorder->cull);
  recorder->recording = true;
  return recorder->canvas.get();
}

OpRecordingCanvas* BeginRecordingWithIndexFactory(DrawingRecorder* recorder, const Rect& bounds,
                                                  const OpBoundsIndexFactory* factory) {
  return BeginRecording(recorder, bounds, factory && *factory ? (*factory)() : nullptr);
}

void FinishRecordingAsPicture(DrawingRecorder* recorder, RefPtr<Picture>* out) {
  recorder->recording = false;
  OpRecordingCanvas* canvas = recorder->canvas.get();
  // Must run while the list is still attached: each save left open gets its kRestore op in the
  // list.
  if (canvas) RestoreCanvasToCount(canvas, 1);
  RefPtr<DrawOpList> list = std::move(recorder->op_list);
  RefPtr<OpBoundsIndex> index = std::move(recorder->bounds_index);
  recorder->op_list = nullptr;
  recorder->bounds_index = nullptr;
  std::unique_ptr<RecordedDrawableList> drawables;
  uint64_t bytes = 0;
  if (canvas) {
    // Copied, with the byte count read next, before the reset below clears both on the canvas.
    if (canvas->drawables()) drawables = std::make_unique<RecordedDrawableList>(*canvas->drawables());
    bytes = canvas->approximate_drawable_bytes();
    // The list is the picture's now: what is drawn on the canvas before the next begin goes nowhere.
    ResetRecordingCanvas(canvas, nullptr, recorder->cull);
  }
  if (!list || list->op_count() == 0) {
    *out = MakeRef<BlankPicture>(recorder->cull);
    return;
  }
  // Comes before the bounds, because the index stores positions and optimising shifts them: save,
  // restore, rect becomes rect alone, which moves it from 2 to 0.
  OptimizeDrawOpList(list.get());
  if (index) {
    std::vector<Rect> rects;
    std::vector<uint8_t> metadata;
    ComputeOpBounds(*list, recorder->cull, &rects, &metadata);
    index->Insert(rects.data(), metadata.data(), int32_t(rects.size()));
    // Replaces the cull rectangle with the extent of what is drawn. State ops carry the union of
    // the draws, so including them changes nothing.
    Rect cull{};
    for (const Rect& r : rects) cull = Union(cull, r);
    recorder->cull = cull;
  }
  if (drawables)
    for (const RefPtr<Picture>& picture : drawables->pictures) bytes += picture->ApproximateBytesUsed();
  bytes += list->approximate_bytes();
  *out = MakeRef<OpListPicture>(recorder->cull, std::move(list), &drawables, std::move(index), bytes);
}

// ---- Optimising ---------------------------------------------------------------------------------

namespace {

// A layer that may draw from nothing: a backdrop, an image filter, a copy of what is under it.
bool LayerMayDrawFromNothing(const DrawOp& op) {
  return op.kind == DrawOpKind::kSaveLayer &&
         (op.backdrop || (op.has_paint && op.paint.image_filter) || (op.layer_flags & kSaveLayerInitWithPrevious));
}

}  // namespace

void NoopEmptyLevels(DrawOpList* list) {
  std::vector<DrawOp>& ops = list->mutable_ops();
  // Positions of the saves and layers still open, so each restore pairs with the last of them. A
  // restore with nothing open is left as it is.
  std::vector<size_t> open;
  for (size_t i = 0; i < ops.size(); ++i) {
    const DrawOp& op = ops[i];
    if (op.kind == DrawOpKind::kSave || op.kind == DrawOpKind::kSaveLayer) {
      open.push_back(i);
    } else if (op.kind == DrawOpKind::kRestore && !open.empty()) {
      const size_t start = open.back();
      open.pop_back();
      bool drew = false;
      for (size_t j = start + 1; j < i && !drew; ++j) drew = IsDrawOpKind(ops[j].kind);
      if (drew || LayerMayDrawFromNothing(ops[start])) continue;
      for (size_t j = start; j <= i; ++j) {
        DestroyDrawOpPayload(&ops[j]);
        // Marked, not erased, so `i` and the positions in `open` stay right; CompactDrawOps
        // removes the marked ops.
        ops[j].kind = DrawOpKind::kNoop;
      }
    }
  }
}

void NoopLayerDrawRestore(DrawOpList* list) {
  std::vector<DrawOp>& ops = list->mutable_ops();
  // Written as i + 2 < size because size() - 2 would wrap round to a huge number for a list of
  // fewer than two ops.
  for (size_t i = 0; i + 2 < ops.size();) {
    // A plain layer around one draw that lands the same either way: the draw goes there directly.
    if (ops[i].kind == DrawOpKind::kSaveLayer && IsExactSourceOverDraw(ops[i + 1]) &&
        ops[i + 2].kind == DrawOpKind::kRestore) {
      if (IsPlainLayer(ops[i])) {
        DestroyDrawOpPayload(&ops[i]);
        ops[i].kind = DrawOpKind::kNoop;
        DestroyDrawOpPayload(&ops[i + 2]);
        ops[i + 2].kind = DrawOpKind::kNoop;
      }
      i += 3;
    } else {
      ++i;
    }
  }
}

void NoopNestedLayerClipRestores(DrawOpList* list) {
  std::vector<DrawOp>& ops = list->mutable_ops();
  static constexpr DrawOpKind kPattern[7] = {DrawOpKind::kSaveLayer, DrawOpKind::kSave,    DrawOpKind::kClipRect,
                                             DrawOpKind::kSaveLayer, DrawOpKind::kRestore, DrawOpKind::kRestore,
                                             DrawOpKind::kRestore};
  for (size_t i = 0; i + 6 < ops.size();) {
    bool match = true;
    // Offset 3 is the inner layer and 4 its restore, 5 closes the save, and 6 closes the outer
    // layer, which is why ops i and i + 6 go together below.
    for (size_t k = 0; k < 7 && match; ++k) match = ops[i + k].kind == kPattern[k];
    if (!match) {
      ++i;
      continue;
    }
    // A plain outer layer around a clipped inner layer that reads nothing under it and composites
    // its 8-bit pixels unchanged (an image filter at most): the inner layer lands the same on the
    // canvas directly.
    const DrawOp& inner = ops[i + 3];
    const bool inner_unchanged =
        !inner.has_paint || (PaintBlendsSourceOver(inner) && inner.paint.color[3] == 1.0f && !inner.paint.shader &&
                             !inner.paint.color_filter && !inner.paint.mask_filter);
    if (IsPlainLayer(ops[i]) && !inner.backdrop && !(inner.layer_flags & kSaveLayerInitWithPrevious) &&
        inner_unchanged) {
      DestroyDrawOpPayload(&ops[i]);
      ops[i].kind = DrawOpKind::kNoop;
      DestroyDrawOpPayload(&ops[i + 6]);
      ops[i + 6].kind = DrawOpKind::kNoop;
    }
    i += 7;
  }
}

void CompactDrawOps(DrawOpList* list) {
  std::vector<DrawOp>& ops = list->mutable_ops();
  // The order of the remaining ops is kept, but positions taken before this call no longer hold.
  ops.erase(std::remove_if(ops.begin(), ops.end(), [](const DrawOp& op) { return op.kind == DrawOpKind::kNoop; }),
            ops.end());
}

void OptimizeDrawOpList(DrawOpList* list) {
  // The pattern passes compare neighbouring ops, and a kNoop left by an earlier pass counts as a
  // neighbour until compaction, which comes last.
  NoopEmptyLevels(list);
  NoopLayerDrawRestore(list);
  NoopNestedLayerClipRestores(list);
  CompactDrawOps(list);
}

// ---- Playback -----------------------------------------------------------------------------------

void InitDrawOpPlayer(DrawOpPlayer* player, DrawingCanvas* canvas) {
  player->canvas = canvas;
  // Taken once at the start: the matrix is the base for kSetMatrix, the save count the floor for
  // kRestore. Saves made on the canvas before this call are out of the ops' reach.
  player->initial = GetCanvasMatrix(*canvas);
  player->base_save_count = canvas->save_count();
}

void PlayDrawOp(const DrawOp& op, DrawOpPlayer* player) {
  DrawingCanvas* canvas = player->canvas;
  switch (op.kind) {
    case DrawOpKind::kSave:
      SaveCanvas(canvas);
      break;
    case DrawOpKind::kRestore:
      // A surplus restore is dropped, so the ops can't pop saves that aren't theirs: with playback
      // begun at depth 2, a restore at depth 2 does nothing and one at 3 goes back to 2.
      if (canvas->save_count() > player->base_save_count) RestoreCanvas(canvas);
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
      // Under the matrix the playback started from.
      TransformMatrix matrix = player->initial;
      // With a starting scale of 2 and a recorded translation of 5, a point at 0 lands at 10;
      // setting the recorded matrix alone would throw away the caller's placement.
      ConcatMatrixBefore(&matrix, ReduceMatrix44(op.matrix));
      SetCanvasMatrix(canvas, matrix);
      break;
    }
    case DrawOpKind::kTranslate:
      TranslateCanvas(canvas, op.offset.x, op.offset.y);
      break;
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
      DrawCanvasImageRect(canvas, op.image.get(), op.source, op.rect, op.sampling, op.has_paint ? &op.paint : nullptr,
                          op.op);
      break;
    case DrawOpKind::kDrawEdgeAAQuad:
      DrawCanvasEdgeAAQuad(canvas, op.rect, op.quad.empty() ? nullptr : op.quad.data(), uint32_t(op.edge_style),
                           op.color, op.op);
      break;
    case DrawOpKind::kDrawPicture:
      DrawCanvasPicture(canvas, op.picture.get(), &op.transform, op.has_paint ? &op.paint : nullptr);
      break;
    default:
      break;
  }
}

void PlayDrawOpList(const DrawOpList& list, DrawingCanvas* canvas, const RefPtr<Picture>* drawables,
                    int32_t drawable_count, const OpBoundsIndex* bounds_index, const PlaybackAbort* abort) {
  if (!canvas) return;
  // Wraps the whole run, so matrix and clip changes and any saves the ops leave open are undone at
  // the end.
  const int32_t count = SaveCanvas(canvas);
  DrawOpPlayer player;
  InitDrawOpPlayer(&player, canvas);
  auto play = [&](const DrawOp& op) { PlayDrawOp(op, &player); };
  if (bounds_index) {
    std::vector<int32_t> indices;
    // Searched once, with the clip at the start; ops that narrow the clip later don't trim the
    // result.
    bounds_index->Search(GetCanvasLocalClipBounds(*canvas), &indices);
    for (int32_t index : indices) {
      // Asked before each op. It breaks out rather than returns, so the canvas is restored after
      // an abort too.
      if (abort && *abort && (*abort)()) break;
      if (index >= 0 && index < list.op_count()) play(list.ops()[size_t(index)]);
    }
  } else {
    for (const DrawOp& op : list.ops()) {
      if (abort && *abort && (*abort)()) break;
      play(op);
    }
  }
  RestoreCanvasToCount(canvas, count);
}

void PlayPicture(const Picture& picture, DrawingCanvas* canvas) { picture.Playback(canvas, nullptr); }

void DrawCanvasPicture(DrawingCanvas* canvas, const Picture* picture, const TransformMatrix* matrix,
                       const Paint* paint) {
  TRACE_EVENT0("graphics", "DrawCanvasPicture");
  // A null or empty picture ends here, before the canvas is touched; PlayDrawOp relies on this and
  // passes its picture on unchecked.
  if (!canvas || !picture || picture->op_count() == 0) return;
  AutoCanvasMatrixPaint scope(canvas, matrix, paint, picture->cull_rect());
  PlayPicture(*picture, canvas);
}

}  // namespace graphics
