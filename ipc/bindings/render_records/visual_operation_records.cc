/*
 * Moves visual operations and image-effect inputs between the bytes of a message and native
 * records. The readers have the PayloadReader check each struct or array before they take values
 * from it, and they return false on the first thing they refuse. An operation's kind decides which
 * pointees are read or written, so reader and serializer must agree on the offsets and on the
 * kinds that use them. The image-effect input is only read here: its variant and rect lead to one
 * of three effect objects, handed over at the very end.
 */
#include "ipc/bindings/render_records/visual_operation_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/logging.h"
#include "graphics/canvas/flattened_picture.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "graphics/core/shared_bytes.h"
#include "graphics/text/flattenable_registry.h"
#include "ipc/bindings/runtime/response_records.h"

namespace ipc::bindings::render {
namespace {

// A null pointer counts as success with `*at` 0, so callers must test the address before they read
// through it.
bool StructAt(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  return r.Target(field, at) && (*at == 0 || r.Struct(*at, size));
}

// Null is refused here, so a caller that allows a missing rect tests the address first. Negative
// sizes pass; a caller that minds them checks for itself.
bool ReadRectStruct(const PayloadReader& r, uint64_t at, OperationRect* out) {
  if (at == 0 || !r.Struct(at, 24)) return false;
  out->x = r.Get<int32_t>(at + 8);
  out->y = r.Get<int32_t>(at + 12);
  out->width = r.Get<int32_t>(at + 16);
  out->height = r.Get<int32_t>(at + 20);
  return true;
}

void WriteRectStruct(const OperationRect& rect, PayloadFragment* f) {
  f->offset = AllocateBlock(f->message, 24);
  const int32_t values[4] = {rect.x, rect.y, rect.width, rect.height};
  std::memcpy(f->message->data() + f->offset + 8, values, 16);
}

// The sum is formed in 64 bits, where two 32-bit values cannot overflow, and only then clamped.
int32_t SaturatedAdd(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + b;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

// True with an empty `*out` means either a null struct or one without pixels; a caller that must
// tell them apart looks at `at`.
bool ReadRgbaImageStruct(const PayloadReader& r, uint64_t at, graphics::RefPtr<graphics::ImmutableImage>* out) {
  out->reset();
  if (at == 0) return true;
  if (!r.Struct(at, 24)) return false;
  const int32_t width = r.Get<int32_t>(at + 8), height = r.Get<int32_t>(at + 12);
  uint64_t bytes = 0;
  uint32_t count = 0;
  if (width < 0 || height < 0 || !r.Target(at + 16, &bytes)) return false;
  if (bytes != 0 && !r.Array(bytes, 1, &count)) return false;
  // A 3 x 2 image needs exactly 24 bytes. With both sides at most 2^31 - 1 the product stays below
  // 2^64, so it cannot wrap to a small count. Null bytes leave the count 0 and pass only for an
  // image without pixels.
  if (uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4 != count) return false;
  if (width == 0 || height == 0) return true;  // an image without pixels: the caller decides
  graphics::ImageDescription description;
  description.color_info.color_type = graphics::kRgba8888ColorType;
  description.color_info.alpha_type = graphics::kPremulAlphaType;
  description.width = width;
  description.height = height;
  *out = graphics::MakeBitmapImageFromData(
      description, graphics::MakeSharedBytesCopy(r.message()->data() + bytes + 8, count), uint64_t{4} * width);
  return static_cast<bool>(*out);
}


// A null holder is refused, while a holder with null bytes is a valid "no effect". Failures before
// the bytes are decoded leave the old effect in place; a failed decode has already replaced it
// with null.
bool ReadGraphicsEffectObject(const PayloadReader& r, uint64_t at, graphics::RefPtr<graphics::Flattenable>* effect) {
  if (at == 0 || !r.Struct(at, 16)) return false;
  uint64_t bytes = 0;
  if (!r.Target(at + 8, &bytes)) return false;
  if (bytes == 0) {
    *effect = nullptr;
    return true;
  }
  std::vector<uint8_t> copy;
  if (!DeserializeByteArray(r, at + 8, &copy)) return false;
  // Registration comes before decoding, because the decoder finds the effect's factory through the
  // registry.
  graphics::RegisterGraphicsFlattenables();
  const graphics::EffectReaderProcedures procedures;
  graphics::RefPtr<graphics::Flattenable> built =
      graphics::DeserializeFlattenable(graphics::kFlattenableImageFilter, copy.data(), copy.size(), &procedures);
  // An empty name reads as no effect: only bytes that hold one build one.
  *effect = std::move(built);
  return static_cast<bool>(*effect);
}

std::optional<std::vector<uint8_t>> SerializeGraphicsEffectObject(const graphics::Flattenable* effect) {
  if (!effect) return std::nullopt;
  graphics::EffectWriter writer;
  writer.WriteFlattenable(effect);
  if (writer.bytes().empty()) return std::nullopt;
  return writer.bytes();
}

// Only the fields that belong to the kind are assigned. A record that is reused keeps the rest
// from its earlier contents, so pass a fresh one unless that is wanted.
bool ReadVisualOperationRecord(const PayloadReader& r, uint64_t at, VisualOperationRecord* out) {
  if (!r.Struct(at, 64)) return false;
  uint32_t kind = r.Get<uint32_t>(at + 8);
  // An unknown kind does not fail the read: 20, for instance, is reported and then read as 15,
  // taking its 64-bit value from the offset's block.
  if (kind > kLastVisualOperationKind) {
    base::ReportNotReached();
    kind = kLastVisualOperationKind;
  }
  out->kind = static_cast<int32_t>(kind);
  const float amount = r.Get<float>(at + 12);
  uint64_t pointee = 0;
  switch (kind) {
    case kVisualOperationClip: {
      out->amount = amount;
      const uint32_t mode = r.Get<uint32_t>(at + 52);
      if (mode > kLastClipMode) return false;
      out->clip_mode = mode;
      return true;
    }
    case kVisualOperationShadow:
      out->amount = amount;
      if (!StructAt(r, at + 16, 16, &pointee)) return false;
      out->offset_x = pointee ? r.Get<int32_t>(pointee + 8) : 0;
      out->offset_y = pointee ? r.Get<int32_t>(pointee + 12) : 0;
      if (!StructAt(r, at + 24, 24, &pointee)) return false;
      // A missing colour block sets all four components to the default rather than keeping what
      // the record held.
      for (int i = 0; i < 4; ++i) out->colour[i] = pointee ? r.Get<float>(pointee + 8 + 4 * i) : kDefaultShadowComponent;
      return true;
    case kVisualOperationMatrix: {
      uint32_t count = 0;
      if (!r.Target(at + 40, &pointee)) return false;
      if (pointee == 0) return true;  // the matrix keeps its values
      if (!r.Array(pointee, 4, &count) || count != out->matrix.size()) return false;
      std::memcpy(out->matrix.data(), r.message()->data() + pointee + 8, sizeof(float) * out->matrix.size());
      return true;
    }
    case kVisualOperationInset: {
      out->amount = amount;
      const int32_t inset = r.Get<int32_t>(at + 48);
      // Written as a negated comparison so that a NaN amount is refused too; `amount < 0` would
      // let it through.
      if (!(amount >= 0) || inset < 0) return false;
      out->inset = inset;
      return true;
    }
    case kVisualOperationEffect:
      if (!r.Target(at + 32, &pointee)) return false;
      if (pointee == 0) {
        out->effect = nullptr;
        return true;
      }
      return ReadGraphicsEffectObject(r, pointee, &out->effect);
    case kVisualOperationRects: {
      // Filled apart from the record, so a failed read keeps the earlier rects; a null list yields
      // an empty one.
      std::vector<OperationRect> rects;
      if (!r.Target(at + 56, &pointee)) return false;
      if (pointee != 0 && !ReadRecordPointerArrayAt<NullElement::kReset>(r, pointee, &rects, ReadRectStruct))
        return false;
      out->rects = std::move(rects);
      return true;
    }
    case kVisualOperationPacked: {
      if (!StructAt(r, at + 16, 16, &pointee)) return false;
      const uint64_t value = pointee ? r.Get<uint64_t>(pointee + 8) : 0;
      // The low half goes to x and the high half to y: 0x0000000500000002 gives x 2 and y 5.
      // `packed_value()` joins them again in the same order.
      out->offset_x = static_cast<int32_t>(static_cast<uint32_t>(value));
      out->offset_y = static_cast<int32_t>(static_cast<uint32_t>(value >> 32));
      return true;
    }
    default:
      out->amount = amount;
      return true;
  }
}

uint32_t ConvertSixteenValueEnum(const VisualOperationRecord& record) {
  if (record.kind < 0 || record.kind > kLastVisualOperationKind) {
    base::ReportNotReached();
    return kLastVisualOperationKind;
  }
  return static_cast<uint32_t>(record.kind);
}

// Blocks are remembered as offsets and `m->data()` is fetched anew for each write, so nothing here
// relies on the buffer staying in place while allocations extend the message.
void SerializeVisualOperationRecord(const VisualOperationRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t s = AllocateBlock(m, 64);
  fragment->offset = s;
  const uint32_t kind = ConvertSixteenValueEnum(record);
  std::memcpy(m->data() + s + 8, &kind, 4);
  std::memcpy(m->data() + s + 12, &record.amount, 4);
  // Inset and clip mode are written for every kind, although the reader looks at them only for
  // kinds 11 and 8.
  std::memcpy(m->data() + s + 48, &record.inset, 4);
  std::memcpy(m->data() + s + 52, &record.clip_mode, 4);
  auto link = [m, s](uint32_t field, uint32_t block) { LinkPointer(m, s + field, PayloadFragment{m, block}); };
  // Both kinds share one block. On a little-endian machine the low half lands at +8 and the high
  // half at +12, which is where the reader expects a shadow's x and y.
  if (kind == kVisualOperationShadow || kind == kVisualOperationPacked) {
    const uint32_t offset = AllocateBlock(m, 16);
    const uint64_t value = record.packed_value();
    std::memcpy(m->data() + offset + 8, &value, 8);
    link(16, offset);
  }
  if (kind == kVisualOperationShadow) {
    const uint32_t colour = AllocateBlock(m, 24);
    std::memcpy(m->data() + colour + 8, record.colour.data(), 16);
    link(24, colour);
  }
  if (kind == kVisualOperationEffect) {
    // With no bytes to send, neither the holder nor its pointer is written.
    if (std::optional<std::vector<uint8_t>> bytes = SerializeGraphicsEffectObject(record.effect.get())) {
      const uint32_t holder = AllocateBlock(m, 16);
      link(32, holder);
      PayloadFragment array{m};
      SerializeByteArray(*bytes, &array);
      LinkPointer(m, holder + 8, array);
    }
  }
  if (kind == kVisualOperationMatrix) {
    const uint32_t matrix = m->Allocate(8 + 4 * 20);
    // The array header holds the total size in bytes, itself included, and then the element count:
    // 88 and 20.
    const uint32_t header[2] = {8 + 4 * 20, 20};
    std::memcpy(m->data() + matrix, header, 8);
    std::memcpy(m->data() + matrix + 8, record.matrix.data(), 4 * 20);
    link(40, matrix);
  }
  if (kind == kVisualOperationRects) {
    std::vector<OperationRect> rects = record.rects;
    PayloadFragment array{m};
    SerializeRecordPointerArray(rects, &array, WriteRectStruct);
    LinkPointer(m, s + 56, array);
  }
}

// The words are float bit patterns: 0x3f800000 is 1.0f, at indices 0, 4 and 8 for the transform's
// diagonal and at 13 for the opacity. The static is built once, so the reference stays valid.
const std::array<uint32_t, 18>& PictureParameterTemplate() {
  // Identity transform (nine f32 words), no clip, full opacity, then zeroed flags.
  static const std::array<uint32_t, 18> words = {0x3f800000, 0, 0, 0, 0x3f800000, 0, 0, 0, 0x3f800000,
                                                 0,          0, 0, 0, 0x3f800000, 0, 0, 0, 0};
  return words;
}

bool ReadImageEffectInput(const PayloadReader& r, uint64_t at, std::unique_ptr<ImageEffectObject>* out) {
  if (!r.Struct(at, 64)) return false;
  const uint32_t variant = r.Get<uint32_t>(at + 12);
  if (r.Get<uint32_t>(at + 8) != 0 || variant > 1) return false;
  uint64_t rect_at = 0;
  OperationRect rect;
  if (!r.Target(at + 16, &rect_at)) return false;
  if (rect_at != 0 && !ReadRectStruct(r, rect_at, &rect)) return false;
  if (rect.width < 0 || rect.height < 0) return false;
  // Clips the rect where its far edge would pass the 32-bit range: x 2147483000 with width 1000
  // gives right 2147483647 and width 647.
  const int32_t right = SaturatedAdd(rect.x, rect.width), bottom = SaturatedAdd(rect.y, rect.height);
  rect.width = std::max(0, right - rect.x);
  rect.height = std::max(0, bottom - rect.y);

  std::unique_ptr<ImageEffectObject> built;
  auto no_input = [&] {
    auto empty = std::make_unique<EmptyImageEffect>();
    empty->marked_as_picture_ = variant == 1;
    built = std::move(empty);
  };
  // A missing or empty rect settles the result at once; the image, picture, settings and remote
  // are then not examined.
  if (rect_at == 0 || !(rect.x < right) || !(rect.y < bottom)) {
    no_input();
  } else if (variant == 0) {
    uint64_t image_at = 0;
    graphics::RefPtr<graphics::ImmutableImage> image;
    if (!r.Target(at + 24, &image_at) || !ReadRgbaImageStruct(r, image_at, &image)) return false;
    // The address separates the two cases that both leave `image` empty: a null struct gives an
    // effect without input, a struct without pixels fails.
    if (image_at == 0) {
      no_input();
    } else if (!image) {
      return false;  // an image without pixels
    } else {
      built = std::make_unique<ImageSourceEffect>(std::move(image));
    }
  } else {
    uint64_t picture_at = 0, bytes = 0, settings_at = 0, scale_at = 0;
    uint32_t count = 0;
    if (!r.Target(at + 32, &picture_at) || picture_at == 0 || !r.Struct(picture_at, 16) ||
        !r.Target(picture_at + 8, &bytes) || bytes == 0 || !r.Array(bytes, 1, &count))
      return false;
    std::string reason;
    graphics::RefPtr<graphics::Picture> picture =
        graphics::ReadFlattenedPicture(r.message()->data() + bytes + 8, count, &reason);
    if (!picture) return false;
    // The settings are required, and so is bit 0 of their byte at +8. These checks and the scale's
    // come before the op count, so even an empty picture must carry both.
    if (!r.Target(at + 40, &settings_at) || settings_at == 0 || !r.Struct(settings_at, 32) ||
        (r.Get<uint8_t>(settings_at + 8) & 1) == 0)
      return false;
    PictureSettings settings{r.Get<uint8_t>(settings_at + 12), r.Get<uint64_t>(settings_at + 16),
                             r.Get<uint64_t>(settings_at + 24)};
    PictureParameters parameters;
    parameters.words = PictureParameterTemplate();
    if (!r.Target(at + 48, &scale_at) || scale_at == 0 || !r.Struct(scale_at, 16)) return false;
    parameters.scale_x = r.Get<float>(scale_at + 8);
    parameters.scale_y = r.Get<float>(scale_at + 12);
    // A picture without operations draws nothing, so it becomes an effect without input and its
    // remote is not asked for.
    if (picture->op_count() == 0) {
      no_input();
    } else {
      InterfaceEndpoint drawn;
      if (!ReadEndpoint(r, at + 56, &drawn) || !drawn.valid()) return false;
      built = std::make_unique<PictureSourceEffect>(std::move(picture), settings, parameters, std::move(drawn));
    }
  }
  // Every path that gets here has set `built`, and the clipped rect is stored even for an effect
  // without input. `*out` changes only after this, so any failure above leaves the caller's old
  // effect alone.
  built->rect_ = rect;
  *out = std::move(built);
  return true;
}

}  // namespace ipc::bindings::render
