// Visual operations of compositing data: a kind out of sixteen with its amount, offset and
// colour, matrix, inset, rects, clip mode or an effect object of the 2-D graphics library; and
// the image-effect input that builds an effect over an image or a recorded picture. Wire layouts
// in defs/render/attributed_node_and_visual_operation_records.toml and below.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_RECORDS_VISUAL_OPERATION_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_RENDER_RECORDS_VISUAL_OPERATION_RECORDS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "graphics/canvas/image.h"
#include "graphics/canvas/picture.h"
#include "graphics/effects/effect_serialization.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings::render {

enum VisualOperationKind : int32_t {
  kVisualOperationClip = 8,      // amount and clip mode
  kVisualOperationShadow = 9,    // amount, offset and colour
  kVisualOperationMatrix = 10,   // 20 matrix values
  kVisualOperationInset = 11,    // amount and inset, neither negative
  kVisualOperationEffect = 12,   // an effect object
  kVisualOperationRects = 14,    // a list of rects
  kVisualOperationPacked = 15,   // a 64-bit value in the offset's place
  kLastVisualOperationKind = 15,
};
inline constexpr uint32_t kLastClipMode = 3;
// The colour of a shadow sent without one: every component.
inline constexpr float kDefaultShadowComponent = 0.0f;

struct OperationRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const OperationRect&) const = default;
};

struct VisualOperationRecord {
  int32_t kind = 0;
  float amount = 0;
  // Kind 9's offset; kind 15 keeps its 64-bit value in the same 8 bytes (x the low half).
  int32_t offset_x = 0, offset_y = 0;
  std::array<float, 4> colour = {0, 0, 0, 0};
  std::array<float, 20> matrix = {};
  graphics::RefPtr<graphics::Flattenable> effect;
  int32_t inset = 0;
  std::vector<OperationRect> rects;
  uint32_t clip_mode = 0;

  uint64_t packed_value() const {
    return static_cast<uint32_t>(offset_x) | uint64_t{static_cast<uint32_t>(offset_y)} << 32;
  }
};

// The operation struct at `at` (its own address). False for a clip mode above 3, a negative
// amount or inset of kind 11, an effect that cannot be built or a rect list that cannot be read;
// the record is then partly filled.
bool ReadVisualOperationRecord(const PayloadReader& r, uint64_t at, VisualOperationRecord* out);
// The wire kind of a native one (kinds 0 to 15 keep their values); a kind above 15 is reported
// and sent as 15.
uint32_t ConvertSixteenValueEnum(const VisualOperationRecord& record);
void SerializeVisualOperationRecord(const VisualOperationRecord& record, PayloadFragment* fragment);

// The struct at `at` {16, 0; +8 serialized effect bytes, may be null}: no bytes give a null
// effect; bytes that the library's registry cannot read fail, leaving the effect null. A built
// effect replaces `effect` (the old one released).
bool ReadGraphicsEffectObject(const PayloadReader& r, uint64_t at, graphics::RefPtr<graphics::Flattenable>* effect);
// The serialized bytes of `effect`; none for a null effect or one that writes nothing.
std::optional<std::vector<uint8_t>> SerializeGraphicsEffectObject(const graphics::Flattenable* effect);

// An image struct {24, 0; +8 i32 width, +12 i32 height, +16 RGBA bytes, premultiplied, 4 x width
// x height} at `at`: 0 is no image, and so is an image without pixels (zero width or height).
// False for a negative size or bytes that do not hold it.
bool ReadRgbaImageStruct(const PayloadReader& r, uint64_t at, graphics::RefPtr<graphics::ImmutableImage>* out);

// --- image-effect input ------------------------------------------------------------------------
//
// Wire struct (64 bytes): +8 u32 (must be 0), +12 u32 variant (0 image, 1 picture), +16 rect {24,
// 0; four i32} (may be null), +24 image {24, 0; +8 i32 width, +12 i32 height, +16 RGBA bytes,
// premultiplied, 4 x width x height} (may be null), +32 picture {16, 0; +8 its flattened form},
// +40 picture settings {32, 0; +8 bit 0 must be set, +12 byte mode, +16 u64, +24 u64}, +48 picture
// scale {16, 0; +8 f32 x, +12 f32 y}, +56 the remote that is told when the picture was drawn.

struct PictureSettings {
  uint8_t mode = 0;
  uint64_t first = 0, second = 0;
  bool operator==(const PictureSettings&) const = default;
};
// The parameters a picture effect draws with: a fixed template of 18 words, then the scale.
struct PictureParameters {
  std::array<uint32_t, 18> words = {};
  float scale_x = 0, scale_y = 0;
};
const std::array<uint32_t, 18>& PictureParameterTemplate();

class ImageEffectObject {
 public:
  enum class Input { kNone, kImage, kPicture };
  virtual ~ImageEffectObject() = default;
  virtual Input input() const = 0;
  const OperationRect& rect() const { return rect_; }
  // An effect with no input built for the picture variant.
  bool marked_as_picture() const { return marked_as_picture_; }

 protected:
  OperationRect rect_;
  bool marked_as_picture_ = false;
  friend bool ReadImageEffectInput(const PayloadReader&, uint64_t, std::unique_ptr<ImageEffectObject>*);
};

class EmptyImageEffect final : public ImageEffectObject {
 public:
  Input input() const override { return Input::kNone; }
};

class ImageSourceEffect final : public ImageEffectObject {
 public:
  explicit ImageSourceEffect(graphics::RefPtr<graphics::ImmutableImage> image) : image_(std::move(image)) {}
  Input input() const override { return Input::kImage; }
  const graphics::ImmutableImage& image() const { return *image_; }

 private:
  graphics::RefPtr<graphics::ImmutableImage> image_;
};

class PictureSourceEffect final : public ImageEffectObject {
 public:
  PictureSourceEffect(graphics::RefPtr<graphics::Picture> picture, PictureSettings settings,
                      PictureParameters parameters, InterfaceEndpoint drawn)
      : picture_(std::move(picture)), settings_(settings), parameters_(parameters), drawn_(std::move(drawn)) {}
  Input input() const override { return Input::kPicture; }
  const graphics::Picture& picture() const { return *picture_; }
  const PictureSettings& settings() const { return settings_; }
  const PictureParameters& parameters() const { return parameters_; }
  const InterfaceEndpoint& drawn_remote() const { return drawn_; }

 private:
  graphics::RefPtr<graphics::Picture> picture_;
  PictureSettings settings_;
  PictureParameters parameters_;
  InterfaceEndpoint drawn_;
};

// The input struct at `at` into a new effect object that replaces `*out` (the old one destroyed);
// false, `*out` left as it was, for a bad variant or word, a negative rect size, an image that
// cannot be read or has no pixels, a missing or unreadable picture, unset picture settings or a
// missing remote.
bool ReadImageEffectInput(const PayloadReader& r, uint64_t at, std::unique_ptr<ImageEffectObject>* out);

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_RECORDS_VISUAL_OPERATION_RECORDS_H_
