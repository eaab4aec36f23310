// Adding representations to an image set from encoded bytes (PNG or JPEG), raw pixels, icons and
// files, including the convention that "name@2x.png" holds the representation for scale 2.
#ifndef BRONTILE_RUNTIME_COMMON_IMAGE_REPS_H_
#define BRONTILE_RUNTIME_COMMON_IMAGE_REPS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/files/file_path.h"
#include "engine/common/image/image_value.h"
#include "platform/icon/icon.h"

namespace runtime {

using engine::image::ScaledImageSet;

// The 11 scale variants: a file-name suffix (before the extension) and its scale, in probing order.
struct ScaleVariant {
  std::string_view suffix;
  float scale;
};
inline constexpr ScaleVariant kScaleVariants[11] = {
    {"@1x", 1.0f},   {"@1.25x", 1.25f}, {"@1.33x", 1.33f}, {"@1.4x", 1.4f},
    {"@1.5x", 1.5f}, {"@1.8x", 1.8f},   {"@2x", 2.0f},     {"@2.5x", 2.5f},
    {"@3x", 3.0f},   {"@4x", 4.0f},     {"@5x", 5.0f},
};

// Each adds nothing and answers false when the bytes do not decode. A null set gains storage.
bool AddImageRepFromPng(ScaledImageSet* set, const uint8_t* bytes, size_t length, double scale);
// JPEG representations are opaque.
bool AddImageRepFromJpeg(ScaledImageSet* set, const uint8_t* bytes, size_t length, double scale);
// PNG, then JPEG; then, when width and height are both non-zero, raw native 32-bit premultiplied
// pixels with rows of width * 4 bytes, refused when the bytes are fewer than the image needs.
bool AddImageRepFromBuffer(ScaledImageSet* set, const uint8_t* bytes, size_t length, int32_t width,
                           int32_t height, double scale);
// The icon's bitmap at scale 1; false for a null icon.
bool AddImageRepFromIcon(ScaledImageSet* set, const platform::Icon* icon);
// The whole file (application archives included) as PNG, then JPEG.
bool AddImageRepFromPath(ScaledImageSet* set, const base::FilePath& path, double scale);

// True when the base name without extension ends in one of the scale suffixes.
bool HasScaleSuffix(std::string_view name);
// The scale of the first variant whose suffix ends the base name without extension, else 1.
float GetScaleFactorFromPath(const base::FilePath& path);
// A name with a scale suffix loads only that file at its scale; any other loads the file at scale 1
// and every variant beside it. True when anything was added.
bool LoadImageRepsFromPath(ScaledImageSet* set, const base::FilePath& path);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_IMAGE_REPS_H_
