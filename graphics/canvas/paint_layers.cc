/*
 * Builds, applies and serialises linked lists of paint layers. A builder owns the records until
 * DetachPaintLayerList hands the chain to a reference-counted list. A draw walks that list from
 * the head: the iterator merges each layer's paint into a fresh copy of the caller's, the canvas
 * is moved by the layer's offset between a save and a restore, and the draw callback runs. The
 * writing and reading functions must go through a record's fields in the same order, since nothing
 * they write names a field.
 */
#include "graphics/canvas/paint_layers.h"

#include <cstring>

#include "graphics/effects/color_effects.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {

void InitPaintLayerInfo(PaintLayerInfo* info) { *info = PaintLayerInfo{}; }

namespace {

// Reads `next` before the delete that frees it, and loops rather than recurses, so a long chain
// costs no stack.
void FreeRecords(PaintLayerRecord* record) {
  while (record) {
    PaintLayerRecord* next = record->next;
    delete record;
    record = next;
  }
}

}  // namespace

PaintLayerListBuilder::~PaintLayerListBuilder() { FreeRecords(head); }
PaintLayerList::~PaintLayerList() { FreeRecords(head_); }

// Also drops layers already added, so Paint pointers handed out for them dangle afterwards.
void InitPaintLayerListBuilder(PaintLayerListBuilder* builder) {
  FreeRecords(builder->head);
  builder->head = builder->tail = nullptr;
  builder->count = 0;
}

Paint* AddPaintLayer(PaintLayerListBuilder* builder, const PaintLayerInfo& info) {
  auto* record = new PaintLayerRecord();
  record->info = info;
  // The head is drawn first, so a layer added here lies under those already present: adding A,
  // then B, draws B and then A.
  record->next = builder->head;
  builder->head = record;
  if (!builder->tail) builder->tail = record;
  ++builder->count;
  return &record->paint;
}

Paint* AddPaintLayerAt(PaintLayerListBuilder* builder, float dx, float dy) {
  PaintLayerInfo info;
  info.offset_x = dx;
  info.offset_y = dy;
  return AddPaintLayer(builder, info);
}

Paint* AddPaintLayerOnTop(PaintLayerListBuilder* builder, const PaintLayerInfo& info) {
  auto* record = new PaintLayerRecord();
  record->info = info;
  if (builder->tail) builder->tail->next = record;
  else builder->head = record;
  builder->tail = record;
  ++builder->count;
  return &record->paint;
}

RefPtr<PaintLayerList> DetachPaintLayerList(PaintLayerListBuilder* builder) {
  RefPtr<PaintLayerList> list(new PaintLayerList());
  list->head_ = builder->head;
  list->count_ = builder->count;
  // The builder lets go of the records the list now owns; otherwise both destructors would free
  // them. Paint pointers handed out earlier now point into the list.
  builder->head = builder->tail = nullptr;
  builder->count = 0;
  return list;
}

void ApplyPaintLayerInfo(Paint* caller, const Paint& layer, const PaintLayerInfo& info) {
  // Worked out in a local before anything is written, because it may need the caller's old colour,
  // which the merges below overwrite.
  float color[4];
  if (info.color_mode == kLayerTakeLayerColor) {
    std::memcpy(color, layer.color, 16);
  } else if (info.color_mode == kLayerKeepCallerColor) {
    std::memcpy(color, caller->color, 16);
  } else {
    // The layer colour blended (premultiplied) onto the caller's, then unpremultiplied.
    float destination[4] = {caller->color[0] * caller->color[3], caller->color[1] * caller->color[3],
                            caller->color[2] * caller->color[3], caller->color[3]};
    RefPtr<PaintColorFilter> blend = MakeBlendColorEffect(layer.color, nullptr, info.color_mode);
    float out[4];
    // With no effect made, the caller's colour goes through unchanged: {1, 0, 0, 0.5} is
    // premultiplied to {0.5, 0, 0, 0.5} and divided back below.
    if (blend) FilterColorThroughEffect(*blend, out, destination, nullptr);
    else std::memcpy(out, destination, 16);
    // Zero alpha has no colour to recover, and dividing by it would give NaN or infinity.
    if (out[3] == 0) {
      color[0] = color[1] = color[2] = color[3] = 0;
    } else {
      for (int k = 0; k < 3; ++k) color[k] = out[k] / out[3];
      color[3] = out[3];
    }
  }
  if (info.paint_bits == 0) {
    std::memcpy(caller->color, color, 16);
    return;
  }
  // Tested before the single bits, because -1 has all of them set. This is the one path by which a
  // layer's image filter reaches the caller's paint.
  if (info.paint_bits == kLayerEntirePaint) {
    const uint32_t kept = caller->flags & 3u;
    *caller = layer;
    caller->flags = (caller->flags & ~3u) | kept;
    std::memcpy(caller->color, color, 16);
    return;
  }
  std::memcpy(caller->color, color, 16);
  const int32_t bits = info.paint_bits;
  if (bits & kLayerStyle) {
    SetPaintStyle(caller, layer.style());
    caller->stroke_width = layer.stroke_width;
    caller->miter_limit = layer.miter_limit;
    SetPaintCap(caller, layer.cap());
    SetPaintJoin(caller, layer.join());
  }
  if (bits & kLayerPathEffect) caller->path_effect = layer.path_effect;
  if (bits & kLayerMaskFilter) caller->mask_filter = layer.mask_filter;
  if (bits & kLayerShader) caller->shader = layer.shader;
  if (bits & kLayerColorFilter) caller->color_filter = layer.color_filter;
  if (bits & kLayerBlender) caller->blender = layer.blender;
}

bool PaintLayerIterator::Next(Paint* paint, PaintLayerInfo* info) {
  if (!current_) return false;
  // Expects `paint` to be a new copy of the caller's each time; reusing one would pile each
  // layer's changes on the last.
  ApplyPaintLayerInfo(paint, current_->paint, current_->info);
  *info = current_->info;
  current_ = current_->next;
  return true;
}

PaintLayerIterator* MakePaintLayerIterator(const PaintLayerList& list, ScratchArena* arena) {
  return arena->MakeDestroyed<PaintLayerIterator>(list);
}

void DrawWithPaintLayers(const PaintLayerList& list, DrawingCanvas* canvas, const Paint& paint,
                         const PaintLayerDraw& draw) {
  alignas(16) uint8_t block[256];
  ScratchArena arena(block, sizeof(block));
  PaintLayerIterator* iterator = MakePaintLayerIterator(list, &arena);
  for (;;) {
    Paint layer_paint = paint;
    PaintLayerInfo info;
    if (!iterator->Next(&layer_paint, &info)) break;
    SaveCanvas(canvas);
    if (info.post_translate) {
      // The offset counts in device space here: under a canvas scale of 2, an offset of 3 moves
      // the shape 3 pixels, but 6 in the other branch.
      TransformMatrix total = GetCanvasMatrix(*canvas);
      ConcatMatrixAfter(&total, MakeTranslateMatrix(info.offset_x, info.offset_y));
      SetCanvasMatrix(canvas, total);
    } else {
      TranslateCanvas(canvas, info.offset_x, info.offset_y);
    }
    draw(canvas, layer_paint);
    RestoreCanvas(canvas);
  }
}

void WritePaintValue(EffectWriter& writer, const Paint& paint) {
  writer.WriteColor4f(paint.color);
  writer.WriteF32(paint.stroke_width);
  writer.WriteF32(paint.miter_limit);
  writer.WriteU32(paint.flags);
  writer.WriteFlattenable(paint.path_effect.get());
  writer.WriteFlattenable(paint.shader.get());
  writer.WriteFlattenable(paint.mask_filter.get());
  writer.WriteFlattenable(paint.color_filter.get());
  writer.WriteFlattenable(paint.image_filter.get());
  writer.WriteFlattenable(paint.blender.get());
}

bool ReadPaintValue(EffectReader& reader, Paint* paint) {
  // A failed colour stops at once; the later reads are judged together at the end, so on false
  // `paint` may be partly filled.
  if (!reader.ReadColor4f(paint->color)) return false;
  paint->stroke_width = reader.ReadF32();
  paint->miter_limit = reader.ReadF32();
  paint->flags = reader.ReadU32();
  paint->path_effect = reader.ReadEffect<PaintPathEffect>(kFlattenablePathEffect);
  paint->shader = reader.ReadEffect<PaintShader>(kFlattenableShader);
  paint->mask_filter = reader.ReadEffect<PaintMaskFilter>(kFlattenableMaskFilter);
  paint->color_filter = reader.ReadEffect<PaintColorFilter>(kFlattenableColorFilter);
  paint->image_filter = reader.ReadEffect<PaintImageFilter>(kFlattenableImageFilter);
  paint->blender = reader.ReadEffect<PaintBlender>(kFlattenableBlender);
  return !reader.failed();
}

void PaintLayerList::Flatten(EffectWriter& writer) const {
  writer.WriteI32(count_);
  for (const PaintLayerRecord* r = head_; r; r = r->next) {
    // The reader reads this zero and discards it; dropping it on one side alone would shift each
    // later field.
    writer.WriteI32(0);
    writer.WriteI32(r->info.paint_bits);
    writer.WriteI32(r->info.color_mode);
    writer.WritePoint(r->info.offset_x, r->info.offset_y);
    writer.WriteBool(r->info.post_translate);
    WritePaintValue(writer, r->paint);
  }
}

Flattenable* ReadPaintLayerListRecords(EffectReader& reader) {
  const int32_t count = reader.ReadI32();
  if (reader.failed()) return nullptr;
  PaintLayerListBuilder builder;
  // A count of zero or less gives an empty list, not null. Appending at the tail keeps the
  // stream's order.
  for (int32_t i = 0; i < count; ++i) {
    reader.ReadI32();
    PaintLayerInfo info;
    info.paint_bits = reader.ReadI32();
    info.color_mode = reader.ReadI32();
    float offset[2] = {};
    reader.ReadPoint(offset);
    info.offset_x = offset[0];
    info.offset_y = offset[1];
    info.post_translate = reader.ReadBool();
    Paint* paint = AddPaintLayerOnTop(&builder, info);
    ReadPaintValue(reader, paint);
    // A stream that ends inside a record frees everything read so far.
    if (reader.failed()) return nullptr;
  }
  return DetachPaintLayerList(&builder).release();
}

Flattenable* PaintLayerList::Read(EffectReader& reader) { return ReadPaintLayerListRecords(reader); }

void RegisterPaintLayerListFactory() {
  // Both names lead to the same reader, so a stream may carry either; GetTypeName gives the first.
  RegisterFlattenableFactory("PaintLayerList", PaintLayerList::Read);
  RegisterFlattenableFactory("LayeredPaint", PaintLayerList::Read);
}

}  // namespace graphics
