/*
 * Turns a picture's op list into one run of 4-byte words and builds a picture back from such a
 * run. FlattenPicture walks the ops and sends their fields through a local EffectWriter;
 * ReadFlattenedPicture copies the bytes into aligned storage and lets PictureReader pull them out
 * again. The layout is stated only by the order of the calls, so the writing switch and
 * ReadOpKindPayload, and the paired Write and Read helpers, have to change together. PictureReader
 * shares one reader and one reason among its methods: the first refusal invalidates the reader,
 * and false then travels up until Read returns null.
 */
#include "graphics/canvas/flattened_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/core/bitmap.h"
#include "graphics/core/color_space.h"
#include "graphics/core/color_type.h"
#include "graphics/core/shared_bytes.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/effect_serialization.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {
namespace {

// The flag bits a paint may carry when read back; a word such as 0x100 is refused by ReadPaint.
// Cap, join and style need their own checks, because a value inside the mask can still give one of
// them more than 2.
constexpr uint32_t kPaintFlagMask = 0xFF;

// The op kinds as the flattened form numbers them (not the in-memory kinds): stored pictures keep
// their numbers, and kinds are only ever added at the end.
constexpr DrawOpKind kWireKinds[] = {
    DrawOpKind::kSave,          DrawOpKind::kRestore,  DrawOpKind::kSaveLayer,      DrawOpKind::kConcat,
    DrawOpKind::kSetMatrix,     DrawOpKind::kClipRect, DrawOpKind::kClipRRect,      DrawOpKind::kClipPath,
    DrawOpKind::kDrawPaint,     DrawOpKind::kDrawRect, DrawOpKind::kDrawRRect,      DrawOpKind::kDrawDRRect,
    DrawOpKind::kDrawPath,      DrawOpKind::kDrawImageRect, DrawOpKind::kDrawEdgeAAQuad, DrawOpKind::kTranslate,
};
// Sixteen entries, so kind words 0 to 15 are accepted and 16 is the first one refused.
constexpr uint32_t kWireKindCount = sizeof(kWireKinds) / sizeof(kWireKinds[0]);

// The flattened number of an op kind; false for a kind the form has none for.
bool WireKindOf(DrawOpKind kind, uint32_t* wire) {
  // The position in the table is the number, so kSave gives 0 and kTranslate gives 15. Moving an
  // entry would change the meaning of pictures already stored.
  for (uint32_t i = 0; i < kWireKindCount; ++i)
    if (kWireKinds[i] == kind) {
      *wire = i;
      return true;
    }
  return false;
}

void WriteRect(EffectWriter& writer, const Rect& rect) {
  writer.WriteF32(rect.left);
  writer.WriteF32(rect.top);
  writer.WriteF32(rect.right);
  writer.WriteF32(rect.bottom);
}

// The six effects come first, in the order in which ReadPaint asks for them by type; swapping two
// would make the reader request the wrong type. An unset effect is passed on as null and still
// takes its place in the sequence.
void WritePaint(EffectWriter& writer, const Paint& paint) {
  writer.WriteFlattenable(paint.path_effect.get());
  writer.WriteFlattenable(paint.shader.get());
  writer.WriteFlattenable(paint.mask_filter.get());
  writer.WriteFlattenable(paint.color_filter.get());
  writer.WriteFlattenable(paint.image_filter.get());
  writer.WriteFlattenable(paint.blender.get());
  writer.WriteColor4f(paint.color);
  writer.WriteF32(paint.stroke_width);
  writer.WriteF32(paint.miter_limit);
  writer.WriteU32(paint.flags);
}

// Only the rect and the four radii are written. The kind is left out because ReadRounded derives
// it again.
void WriteRounded(EffectWriter& writer, const RoundedRect& rounded) {
  WriteRect(writer, rounded.rect);
  for (const Point& radius : rounded.radii) writer.WritePoint(radius.x, radius.y);
}

// The verb count goes out twice: once as a plain word, so that ReadPath can size its buffer, and
// again as the count of the byte array. Points and weights get no such word, since ReadPath works
// out their numbers from the verbs. Points are written as pairs of floats, so 5 points become 10
// scalars.
void WritePath(EffectWriter& writer, const VectorPath& path) {
  writer.WriteI32(path.fill_type());
  writer.WriteU32(uint32_t(path.verb_count()));
  writer.WriteByteArray(path.verbs(), uint32_t(path.verb_count()));
  writer.WriteScalarArray(reinterpret_cast<const float*>(path.points()), uint32_t(path.point_count()) * 2);
  writer.WriteScalarArray(path.weights(), uint32_t(path.weight_count()));
}

// Fails before writing anything of the image when its pixels cannot be read. Words of earlier ops
// may already be in the writer by then, which is harmless because FlattenPicture drops the writer
// on failure.
bool WriteImage(EffectWriter& writer, const ImmutableImage& image, std::string* reason) {
  Bitmap bitmap;
  if (!image.GetReadOnlyBitmap(&bitmap) || !bitmap.pixels()) {
    *reason = "an image of the picture has no pixels at hand";
    return false;
  }
  const ImageDescription& info = image.description();
  writer.WriteI32(info.width);
  writer.WriteI32(info.height);
  writer.WriteI32(info.color_type());
  writer.WriteI32(info.alpha_type());
  if (info.color_space()) {
    uint8_t space[kSerializedColorSpaceSize];
    WriteColorSpaceToMemory(info.color_space(), space);
    writer.WriteU32(sizeof(space));
    writer.WriteByteArray(space, sizeof(space));
  } else {
    // An image without a colour space still writes a zero size and an empty array, so ReadImage
    // finds the same two items in both cases.
    writer.WriteU32(0);
    writer.WriteByteArray(nullptr, 0);
  }
  // Rows are packed without the bitmap's padding. With 3 pixels of 4 bytes a row is 12 bytes, even
  // when row_bytes() is 16: the copy reads from offsets 0, 16, 32 and writes to 0, 12, 24.
  // ReadImage relies on this when it uses the same product as its stride.
  const size_t row = size_t(info.width) * size_t(BytesPerPixelForColorType(info.color_type()));
  std::vector<uint8_t> pixels(row * size_t(info.height));
  for (int32_t y = 0; y < info.height; ++y)
    std::memcpy(pixels.data() + row * size_t(y), static_cast<const uint8_t*>(bitmap.pixels()) + bitmap.row_bytes() * size_t(y),
                row);
  writer.WriteByteArray(pixels.data(), uint32_t(pixels.size()));
  return true;
}

// Reads and checks; each method answers false once the form is refused, with the first reason.
class PictureReader {
 public:
  PictureReader(const void* data, size_t size) : reader_(data, size) {}

  // A null picture that left no reason behind is reported as truncated, so a caller who passed a
  // string gets a text for every failure.
  RefPtr<Picture> Read(std::string* reason) {
    RefPtr<Picture> picture = ReadAll();
    if (!picture && reason) *reason = reason_.empty() ? "the flattened picture is truncated" : reason_;
    return picture;
  }

 private:
  // Keeps the first reason, since later failures are mostly consequences of it. Failing the reader
  // makes later Ok() calls answer false too, and the constant false result lets callers write
  // `return Refuse(...)`.
  bool Refuse(const char* reason) {
    if (reason_.empty()) reason_ = reason;
    reader_.Fail();
    return false;
  }
  // The single reads do not report failure to their caller, so Ok() has to follow a group of reads
  // before their values are used. After an earlier refusal it answers false without replacing the
  // reason.
  bool Ok() { return reader_.IsValid() || Refuse("the flattened picture is truncated"); }

  // ReadAll passes false for `finite` when it reads the bounds entries, which may therefore have
  // infinite edges; the cull rect and the rects of ops must be finite.
  bool ReadRect(Rect* rect, bool finite = true) {
    rect->left = reader_.ReadF32();
    rect->top = reader_.ReadF32();
    rect->right = reader_.ReadF32();
    rect->bottom = reader_.ReadF32();
    if (!Ok()) return false;
    if (finite && !(std::isfinite(rect->left) && std::isfinite(rect->top) && std::isfinite(rect->right) &&
                    std::isfinite(rect->bottom)))
      return Refuse("a rectangle of the picture is not finite");
    return true;
  }

  // Success is judged by the reader and not by the pointer, because a null effect is a valid
  // value: it is how an unset paint field or backdrop was written.
  template <typename T>
  bool ReadEffect(RefPtr<T>* effect, int32_t type) {
    *effect = reader_.ReadEffect<T>(type);
    return reader_.IsValid() || Refuse("an effect of a paint could not be read");
  }

  bool ReadPaint(Paint* paint) {
    if (!ReadEffect(&paint->path_effect, kFlattenablePathEffect) || !ReadEffect(&paint->shader, kFlattenableShader) ||
        !ReadEffect(&paint->mask_filter, kFlattenableMaskFilter) ||
        !ReadEffect(&paint->color_filter, kFlattenableColorFilter) ||
        !ReadEffect(&paint->image_filter, kFlattenableImageFilter) || !ReadEffect(&paint->blender, kFlattenableBlender))
      return false;
    reader_.ReadColor4f(paint->color);
    paint->stroke_width = reader_.ReadF32();
    paint->miter_limit = reader_.ReadF32();
    paint->flags = reader_.ReadU32();
    if (!Ok()) return false;
    for (float channel : paint->color)
      if (!std::isfinite(channel)) return Refuse("a paint colour is not finite");
    // Written as a negated "in range" test, so a NaN is refused along with negative and infinite
    // values. Zero passes for both fields.
    if (!(std::isfinite(paint->stroke_width) && paint->stroke_width >= 0 && std::isfinite(paint->miter_limit) &&
          paint->miter_limit >= 0))
      return Refuse("a paint's stroke width or miter limit is out of range");
    if ((paint->flags & ~kPaintFlagMask) || paint->cap() > 2 || paint->join() > 2 || paint->style() > 2)
      return Refuse("a paint's flags are out of range");
    return true;
  }

  bool ReadRounded(RoundedRect* rounded) {
    Rect rect;
    Point radii[4];
    if (!ReadRect(&rect)) return false;
    for (Point& radius : radii) {
      // Starts at zero so that the radius below is never copied from unset memory, whatever a
      // failed ReadPoint leaves behind; the Ok() after the loop then refuses the shape.
      float xy[2] = {};
      reader_.ReadPoint(xy);
      radius = {xy[0], xy[1]};
    }
    if (!Ok()) return false;
    // Rebuilt from the rect and radii: the kind and the fitted radii are never taken on trust.
    SetRoundedRectRectAndRadii(rounded, rect, radii);
    return true;
  }

  // Both tests run before the caller allocates anything. A count of 1000000 with 40 bytes left is
  // refused here, not after a large reservation. A count equal to `limit` is accepted.
  bool ReadCount(uint32_t* count, uint32_t limit, const char* reason) {
    *count = reader_.ReadU32();
    if (!Ok()) return false;
    if (*count > limit) return Refuse(reason);
    // Every element takes at least one byte: a count beyond what is left is a truncated form.
    if (*count > reader_.available()) return Refuse("the flattened picture is truncated");
    return true;
  }

  // Works in two passes: the first checks the verbs and adds up the points and weights they use,
  // the second replays them into the path. `path` is assigned only after all checks have passed,
  // and an empty verb list gives an empty path with the fill type set.
  bool ReadPath(VectorPath* path) {
    const int32_t fill_type = reader_.ReadI32();
    if (!Ok()) return false;
    if (fill_type < 0 || fill_type > 3) return Refuse("a path's fill type is out of range");
    uint32_t verb_count = 0;
    if (!ReadCount(&verb_count, kMaxFlattenedPathVerbs, "a path has too many verbs")) return false;
    std::vector<uint8_t> verbs(verb_count);
    if (!reader_.ReadByteArray(verbs.data(), verb_count)) return Refuse("a path's verbs are inconsistent");
    // Move, quad, conic, close needs 1 + 2 + 2 + 0 = 5 points and 1 weight, thus 10 coordinates.
    // With at most 2^20 verbs of up to 3 points, the doubled count stays below 2^23 and cannot
    // overflow 32 bits.
    uint32_t points_needed = 0, weights_needed = 0;
    for (uint8_t verb : verbs) {
      switch (verb) {
        case kPathMove:
        case kPathLine: points_needed += 1; break;
        case kPathQuad: points_needed += 2; break;
        case kPathConic: points_needed += 2; weights_needed += 1; break;
        case kPathCubic: points_needed += 3; break;
        case kPathClose: break;
        default: return Refuse("a path verb is unknown");
      }
    }
    // A drawing verb needs a current point, so a non-empty path has to open with a move.
    if (verb_count && verbs[0] != kPathMove) return Refuse("a path does not start with a move");
    std::vector<float> coordinates(size_t(points_needed) * 2);
    std::vector<float> weights(weights_needed);
    if (!reader_.ReadScalarArray(coordinates.data(), points_needed * 2) ||
        !reader_.ReadScalarArray(weights.data(), weights_needed))
      return Refuse("a path's points do not match its verbs");
    for (float value : coordinates)
      if (!std::isfinite(value)) return Refuse("a path point is not finite");
    for (float value : weights)
      if (!std::isfinite(value) || value < 0) return Refuse("a conic weight is out of range");
    *path = VectorPath();
    path->set_fill_type(fill_type);
    // Both cursors advance by the amounts counted in the first pass, so they end exactly at the
    // end of their arrays. A new verb needs the same point count in both switches.
    const Point* p = reinterpret_cast<const Point*>(coordinates.data());
    const float* w = weights.data();
    for (uint8_t verb : verbs) {
      switch (verb) {
        case kPathMove: path->MoveTo(p[0]); p += 1; break;
        case kPathLine: path->LineTo(p[0]); p += 1; break;
        case kPathQuad: path->QuadTo(p[0], p[1]); p += 2; break;
        case kPathConic: path->ConicTo(p[0], p[1], *w++); p += 2; break;
        case kPathCubic: path->CubicTo(p[0], p[1], p[2]); p += 3; break;
        // Only kPathClose can arrive here, as the first pass has refused unknown verbs.
        default: path->Close(); break;
      }
    }
    return true;
  }

  bool ReadImage(RefPtr<ImmutableImage>* image) {
    const int32_t width = reader_.ReadI32();
    const int32_t height = reader_.ReadI32();
    const int32_t color_type = reader_.ReadI32();
    const int32_t alpha_type = reader_.ReadI32();
    if (!Ok()) return false;
    // Sides from 1 to 16384 pass. Zero and negative values have to go before the sizes below are
    // computed in unsigned arithmetic.
    if (width <= 0 || height <= 0 || width > kMaxFlattenedImageSide || height > kMaxFlattenedImageSide)
      return Refuse("an image's size is out of range");
    if (color_type <= 0 || color_type > kLastColorType || BytesPerPixelForColorType(color_type) == 0 ||
        alpha_type <= kUnknownAlphaType || alpha_type > kLastAlphaType)
      return Refuse("an image's colour or alpha type is out of range");
    // Only two sizes are valid: 0 for no colour space, or exactly kSerializedColorSpaceSize.
    // ReadCount refuses anything larger, and the test below refuses what lies between.
    uint32_t space_size = 0;
    if (!ReadCount(&space_size, kSerializedColorSpaceSize, "an image's colour space is malformed")) return false;
    RefPtr<ColorSpace> space;
    if (space_size) {
      if (space_size != kSerializedColorSpaceSize) return Refuse("an image's colour space is malformed");
      uint8_t bytes[kSerializedColorSpaceSize];
      // The count word again, then the bytes.
      if (!ReadCountedAgain(bytes, space_size)) return false;
      space = ReadColorSpaceFromMemory(bytes, sizeof(bytes));
      if (!space) return Refuse("an image's colour space is malformed");
    } else if (uint8_t none = 0; !ReadCountedAgain(&none, 0)) {
      return false;
    }
    // Computed in 64 bits because the side limits alone do not keep the product within 32: 16384 x
    // 16384 at 16 bytes a pixel is 2^32, which would wrap to 0.
    const uint64_t row = uint64_t(width) * uint64_t(BytesPerPixelForColorType(color_type));
    const uint64_t size = row * uint64_t(height);
    // Has to come before the vector is made, so that a few header words cannot cause an allocation
    // larger than the input itself.
    if (size > reader_.available()) return Refuse("the flattened picture is truncated");
    std::vector<uint8_t> pixels(size);
    if (!reader_.ReadByteArray(pixels.data(), uint32_t(size))) return Refuse("an image's pixels do not match its size");
    ImageDescription description = MakeImageDescription(width, height, color_type, alpha_type);
    description = MakeImageDescriptionWithColorSpace(description, space);
    *image = MakeBitmapImageFromData(description, MakeSharedBytesCopy(pixels.data(), size), row);
    // The image can still come back null for a description that passed the separate range checks;
    // it is refused here so that an image op never holds a null image.
    return *image || Refuse("an image's description is invalid");
  }

  // The colour space's bytes: their size word comes first (checked above), then the counted array.
  bool ReadCountedAgain(uint8_t* bytes, uint32_t count) {
    return reader_.ReadByteArray(bytes, count) || Refuse("an image's colour space is malformed");
  }

  // Expects op->kind to be set already and fills in only the fields that kind uses. The fields
  // must be read in the order in which FlattenPicture writes them; ranges are checked here, so the
  // finished picture holds only values that passed.
  bool ReadOpKindPayload(DrawOp* op) {
    switch (op->kind) {
      case DrawOpKind::kSave:
      case DrawOpKind::kRestore:
        return true;
      case DrawOpKind::kSaveLayer: {
        // The rect and the paint are optional, each behind its own flag word. The backdrop has no
        // flag, because a null effect already says that there is none.
        op->has_rect = reader_.ReadBool();
        if (!Ok() || (op->has_rect && !ReadRect(&op->rect))) return false;
        op->has_paint = reader_.ReadBool();
        if (!Ok() || (op->has_paint && !ReadPaint(&op->paint))) return false;
        if (!ReadEffect(&op->backdrop, kFlattenableImageFilter)) return false;
        op->layer_flags = reader_.ReadU32();
        op->backdrop_scale = reader_.ReadF32();
        if (!Ok()) return false;
        if (op->layer_flags & ~(kSaveLayerKeepPixelGeometry | kSaveLayerInitWithPrevious | kSaveLayerF16ColorType))
          return Refuse("a layer's flags are out of range");
        // The scale must be above zero: 0.5 passes, while 0, negative values, NaN and infinity are
        // refused.
        if (!std::isfinite(op->backdrop_scale) || op->backdrop_scale <= 0)
          return Refuse("a layer's backdrop scale is out of range");
        return true;
      }
      case DrawOpKind::kTranslate:
        op->offset.x = reader_.ReadF32();
        op->offset.y = reader_.ReadF32();
        if (!Ok()) return false;
        if (!std::isfinite(op->offset.x) || !std::isfinite(op->offset.y)) return Refuse("a translation is not finite");
        return true;
      case DrawOpKind::kConcat:
      case DrawOpKind::kSetMatrix:
        if (!reader_.ReadScalarArray(op->matrix.m, 16)) return Refuse("a matrix is malformed");
        for (float value : op->matrix.m)
          if (!std::isfinite(value)) return Refuse("a matrix is not finite");
        return true;
      case DrawOpKind::kClipRect:
      case DrawOpKind::kClipRRect:
      case DrawOpKind::kClipPath: {
        const bool shape = op->kind == DrawOpKind::kClipRect   ? ReadRect(&op->rect)
                           : op->kind == DrawOpKind::kClipRRect ? ReadRounded(&op->rounded)
                                                                : ReadPath(&op->path);
        if (!shape) return false;
        // The field `op` depends on the kind: the clip operation here, the constraint for an image
        // draw and the blend mode for a quad. Each use has its own range check.
        op->op = reader_.ReadI32();
        op->edge_style = reader_.ReadI32();
        if (!Ok()) return false;
        if (op->op < 0 || op->op > 1 || op->edge_style < 0 || op->edge_style > 1)
          return Refuse("a clip's operation or edge style is out of range");
        return true;
      }
      case DrawOpKind::kDrawPaint:
        // The form has no paint flag for this kind, as its paint is always written, so has_paint
        // is set by hand. The rect, rounded rect and path draws below do the same.
        op->has_paint = true;
        return ReadPaint(&op->paint);
      case DrawOpKind::kDrawRect:
        op->has_paint = true;
        return ReadRect(&op->rect) && ReadPaint(&op->paint);
      case DrawOpKind::kDrawRRect:
        op->has_paint = true;
        return ReadRounded(&op->rounded) && ReadPaint(&op->paint);
      case DrawOpKind::kDrawDRRect:
        op->has_paint = true;
        return ReadRounded(&op->rounded) && ReadRounded(&op->inner) && ReadPaint(&op->paint);
      case DrawOpKind::kDrawPath:
        op->has_paint = true;
        return ReadPath(&op->path) && ReadPaint(&op->paint);
      case DrawOpKind::kDrawImageRect: {
        // The source rect comes before the destination, which is kept in op->rect. Two valid rects
        // swapped here would pass all checks and draw the wrong area.
        if (!ReadImage(&op->image) || !ReadRect(&op->source) || !ReadRect(&op->rect)) return false;
        op->sampling.max_anisotropy = reader_.ReadI32();
        op->sampling.use_cubic = reader_.ReadBool();
        op->sampling.cubic_b = reader_.ReadF32();
        op->sampling.cubic_c = reader_.ReadF32();
        // Filter and mipmap are held as plain integers until their range is known, and only then
        // cast to their enums.
        const int32_t filter = reader_.ReadI32();
        const int32_t mipmap = reader_.ReadI32();
        if (!Ok()) return false;
        if (op->sampling.max_anisotropy < 0 || op->sampling.max_anisotropy > 64 || filter < 0 || filter > 1 ||
            mipmap < 0 || mipmap > 2 || !std::isfinite(op->sampling.cubic_b) || !std::isfinite(op->sampling.cubic_c))
          return Refuse("an image's sampling is out of range");
        op->sampling.filter = FilterMode(filter);
        op->sampling.mipmap = MipmapMode(mipmap);
        op->has_paint = reader_.ReadBool();
        if (!Ok() || (op->has_paint && !ReadPaint(&op->paint))) return false;
        op->op = reader_.ReadI32();
        if (!Ok()) return false;
        if (op->op < 0 || op->op > 1) return Refuse("an image's constraint is out of range");
        return true;
      }
      case DrawOpKind::kDrawEdgeAAQuad: {
        if (!ReadRect(&op->rect)) return false;
        // Without a clip quad the op's point list stays empty, which FlattenPicture writes back as
        // false.
        const bool has_quad = reader_.ReadBool();
        if (!Ok()) return false;
        if (has_quad) {
          float xy[8];
          if (!reader_.ReadScalarArray(xy, 8)) return Refuse("a quad's clip is malformed");
          for (float value : xy)
            if (!std::isfinite(value)) return Refuse("a quad's clip is not finite");
          // Takes the eight floats in pairs: point 0 is xy[0], xy[1] and point 3 is xy[6], xy[7].
          for (int i = 0; i < 4; ++i) op->quad.push_back({xy[2 * i], xy[2 * i + 1]});
        }
        op->edge_style = reader_.ReadI32();
        reader_.ReadColor4f(op->color);
        op->op = reader_.ReadI32();
        if (!Ok()) return false;
        // For a quad, edge_style is a set of four bits, so 0 to 15 pass; for the clips above the
        // same field is only 0 or 1.
        if (op->edge_style & ~0xF) return Refuse("a quad's edge flags are out of range");
        for (float channel : op->color)
          if (!std::isfinite(channel)) return Refuse("a quad's colour is not finite");
        if (op->op < 0 || op->op > kLastBlendMode) return Refuse("a quad's blend mode is out of range");
        return true;
      }
      // All kinds now in kWireKinds have a case above. One added there without a case here ends in
      // the refusal below.
      default:
        break;
    }
    return Refuse("an op kind is unknown");
  }

  // Reads the whole form in one pass: header, ops, bounds index, end. The ops must be complete
  // before the bounds, whose indices are checked against them. Any early return drops the local
  // vectors, so no partial picture leaves this method.
  RefPtr<Picture> ReadAll() {
    // Validity is tested here directly instead of through Ok(), so that input too short for a tag,
    // even an empty one, is reported as not being a picture and not as truncated.
    if (reader_.ReadU32() != kFlattenedPictureTag || !reader_.IsValid()) {
      Refuse("the bytes are not a flattened picture");
      return nullptr;
    }
    if (reader_.ReadU32() != kFlattenedPictureVersion || !reader_.IsValid()) {
      Refuse("the flattened picture's version is not supported");
      return nullptr;
    }
    Rect cull;
    uint32_t count = 0;
    if (!ReadRect(&cull) || !ReadCount(&count, kMaxFlattenedPictureOps, "the picture has too many ops"))
      return nullptr;
    std::vector<DrawOp> ops;
    // An op is far larger than its shortest form: grow with what is actually read.
    ops.reserve(std::min<uint32_t>(count, 1024));
    // The number of saves still open. Save, layer, restore, restore runs 1, 2, 1, 0 and is
    // accepted. A restore with nothing open is refused at once, so restore followed by save fails
    // although it would also end at 0.
    int32_t depth = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t kind = reader_.ReadU32();
      if (!Ok()) return nullptr;
      if (kind >= kWireKindCount) {
        Refuse("an op kind is unknown");
        return nullptr;
      }
      ops.push_back(DrawOp{kWireKinds[kind]});
      // This reference lasts only until the next push_back, which may move the ops, so it must not
      // be kept beyond this turn of the loop.
      DrawOp& op = ops.back();
      if (!ReadOpKindPayload(&op)) return nullptr;
      if (op.kind == DrawOpKind::kSave || op.kind == DrawOpKind::kSaveLayer) {
        // 1024 open saves are accepted; the 1025th is refused.
        if (++depth > kMaxFlattenedPictureNesting) {
          Refuse("the picture's saves nest too deep");
          return nullptr;
        }
      } else if (op.kind == DrawOpKind::kRestore && --depth < 0) {
        Refuse("a restore has no save");
        return nullptr;
      }
    }
    if (depth != 0) {
      Refuse("a save has no restore");
      return nullptr;
    }
    uint32_t bounds_count = 0;
    // The op count is the limit, since an op has at most one entry. Fewer entries than draws are
    // accepted.
    if (!ReadCount(&bounds_count, count, "the bounds index names more draws than there are ops")) return nullptr;
    std::vector<std::pair<int32_t, Rect>> bounds;
    bounds.reserve(bounds_count);
    // Starting at -1 lets index 0 through while refusing negative ones.
    int32_t previous = -1;
    for (uint32_t i = 0; i < bounds_count; ++i) {
      const int32_t index = reader_.ReadI32();
      Rect rect;
      if (!Ok() || !ReadRect(&rect, false)) return nullptr;
      // Indices must rise strictly and name draws. With draws at ops 1 and 3, the list 1, 3
      // passes, while 3, 1 and 1, 1 are refused. The range tests come first because the last test
      // uses the index to look into ops.
      if (index <= previous || index >= int32_t(count) || !IsDrawOpKind(ops[size_t(index)].kind)) {
        Refuse("the bounds index does not follow the draws");
        return nullptr;
      }
      previous = index;
      bounds.push_back({index, rect});
    }
    // The form has to fill the input exactly, so two flattened pictures appended to one buffer
    // cannot be read as one.
    if (reader_.available() != 0) {
      Refuse("bytes follow the flattened picture");
      return nullptr;
    }
    return MakeOpListPicture(cull, std::move(ops), bounds);
  }

  EffectReader reader_;
  // The first reason for refusal, empty until something is refused.
  std::string reason_;
};

}  // namespace

// Everything goes into a local writer, and `out` is touched only by the final insert; this is what
// leaves it unchanged on any failure. `reason` may be null, in which case a local string takes the
// text so that the code below can write to it without testing.
bool FlattenPicture(const Picture& picture, std::vector<uint8_t>* out, std::string* reason) {
  std::string ignored;
  if (!reason) reason = &ignored;
  EffectWriter writer;
  writer.WriteU32(kFlattenedPictureTag);
  writer.WriteU32(kFlattenedPictureVersion);
  WriteRect(writer, picture.cull_rect());
  writer.WriteU32(uint32_t(picture.ops().size()));
  for (const DrawOp& op : picture.ops()) {
    uint32_t wire = 0;
    if (!WireKindOf(op.kind, &wire)) {
      *reason = "a picture drawing another picture does not flatten";
      return false;
    }
    writer.WriteU32(wire);
    // A kind added to kWireKinds needs a case here and one in ReadOpKindPayload. With none here,
    // only its kind word would be written.
    switch (op.kind) {
      case DrawOpKind::kSave:
      case DrawOpKind::kRestore:
        break;
      case DrawOpKind::kTranslate:
        writer.WriteF32(op.offset.x);
        writer.WriteF32(op.offset.y);
        break;
      case DrawOpKind::kSaveLayer:
        writer.WriteBool(op.has_rect);
        if (op.has_rect) WriteRect(writer, op.rect);
        writer.WriteBool(op.has_paint);
        if (op.has_paint) WritePaint(writer, op.paint);
        writer.WriteFlattenable(op.backdrop.get());
        writer.WriteU32(op.layer_flags);
        writer.WriteF32(op.backdrop_scale);
        break;
      case DrawOpKind::kConcat:
      case DrawOpKind::kSetMatrix:
        writer.WriteScalarArray(op.matrix.m, 16);
        break;
      case DrawOpKind::kClipRect:
      case DrawOpKind::kClipRRect:
      case DrawOpKind::kClipPath:
        if (op.kind == DrawOpKind::kClipRect) WriteRect(writer, op.rect);
        else if (op.kind == DrawOpKind::kClipRRect) WriteRounded(writer, op.rounded);
        else WritePath(writer, op.path);
        writer.WriteI32(op.op);
        writer.WriteI32(op.edge_style);
        break;
      case DrawOpKind::kDrawPaint:
        WritePaint(writer, op.paint);
        break;
      case DrawOpKind::kDrawRect:
        WriteRect(writer, op.rect);
        WritePaint(writer, op.paint);
        break;
      case DrawOpKind::kDrawRRect:
        WriteRounded(writer, op.rounded);
        WritePaint(writer, op.paint);
        break;
      case DrawOpKind::kDrawDRRect:
        WriteRounded(writer, op.rounded);
        WriteRounded(writer, op.inner);
        WritePaint(writer, op.paint);
        break;
      case DrawOpKind::kDrawPath:
        WritePath(writer, op.path);
        WritePaint(writer, op.paint);
        break;
      case DrawOpKind::kDrawImageRect:
        if (!op.image || !WriteImage(writer, *op.image, reason)) {
          // WriteImage has already set the reason if it was called; it is skipped for a null
          // image, so that reason is set here.
          if (!op.image) *reason = "an image draw has no image";
          return false;
        }
        WriteRect(writer, op.source);
        WriteRect(writer, op.rect);
        writer.WriteI32(op.sampling.max_anisotropy);
        writer.WriteBool(op.sampling.use_cubic);
        writer.WriteF32(op.sampling.cubic_b);
        writer.WriteF32(op.sampling.cubic_c);
        writer.WriteI32(int32_t(op.sampling.filter));
        writer.WriteI32(int32_t(op.sampling.mipmap));
        writer.WriteBool(op.has_paint);
        if (op.has_paint) WritePaint(writer, op.paint);
        writer.WriteI32(op.op);
        break;
      case DrawOpKind::kDrawEdgeAAQuad:
        WriteRect(writer, op.rect);
        // The flag is true only for exactly four points; a point list of any other size is written
        // as no clip quad.
        writer.WriteBool(op.quad.size() == 4);
        if (op.quad.size() == 4) writer.WriteScalarArray(reinterpret_cast<const float*>(op.quad.data()), 8);
        writer.WriteI32(op.edge_style);
        writer.WriteColor4f(op.color);
        writer.WriteI32(op.op);
        break;
      default:
        break;
    }
  }
  // Entries go out in the order the picture holds them, and ReadAll accepts them only with
  // strictly rising indices.
  writer.WriteU32(uint32_t(picture.bounds_index().size()));
  for (const auto& [index, rect] : picture.bounds_index()) {
    writer.WriteI32(index);
    WriteRect(writer, rect);
  }
  out->insert(out->end(), writer.bytes().begin(), writer.bytes().end());
  return true;
}

// The flattenables are registered before reading starts, ahead of the first effect a paint or
// layer asks for. The aligned copy is a local that lives until Read has returned.
RefPtr<Picture> ReadFlattenedPicture(const void* data, size_t size, std::string* reason) {
  RegisterGraphicsFlattenables();
  // The reader wants 4-byte aligned words.
  std::vector<uint32_t> words((size + 3) / 4);
  // Skipped for empty input, where `data` may be null: memcpy must not be given a null pointer
  // even for zero bytes.
  if (size) std::memcpy(words.data(), data, size);
  // The form consists of whole words, so other sizes are refused. A size of 10 was rounded up to 3
  // words above, which gave the copy enough room before the refusal here.
  if (size % 4) {
    if (reason) *reason = "the flattened picture is truncated";
    return nullptr;
  }
  return PictureReader(words.data(), size).Read(reason);
}

}  // namespace graphics
