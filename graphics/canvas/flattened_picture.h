// The flattened form of a picture, for pictures that cross processes. Words are 4-byte aligned
// through EffectWriter/EffectReader:
//   tag "BPIC", format version, cull rect, op count, the ops, bounds count, the bounds entries.
// Each op is its kind word and the payload of that kind; paints carry their effects as nested
// flattenables and images their pixels, tightly packed, with their colour space.
//
// The reader takes outside bytes: it bounds op counts, path sizes, image sizes and the nesting of
// saves, checks every kind, enum and index, and refuses a truncated or inconsistent form with a
// reason; nothing it refuses is half-built.
#ifndef BRONTILE_GRAPHICS_CANVAS_FLATTENED_PICTURE_H_
#define BRONTILE_GRAPHICS_CANVAS_FLATTENED_PICTURE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/canvas/picture.h"

namespace graphics {

inline constexpr uint32_t kFlattenedPictureTag = 0x43495042;  // "BPIC" in memory order
inline constexpr uint32_t kFlattenedPictureVersion = 1;
inline constexpr uint32_t kMaxFlattenedPictureOps = 1u << 22;
inline constexpr int32_t kMaxFlattenedPictureNesting = 1024;
inline constexpr uint32_t kMaxFlattenedPathVerbs = 1u << 20;
inline constexpr int32_t kMaxFlattenedImageSide = 1 << 14;

// Appends the picture's flattened form to `out`. False (with `reason`, `out` unchanged) for an
// image whose pixels are not at hand.
bool FlattenPicture(const Picture& picture, std::vector<uint8_t>* out, std::string* reason);

// The picture of a flattened form, or null with `reason` set.
RefPtr<Picture> ReadFlattenedPicture(const void* data, size_t size, std::string* reason);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CANVAS_FLATTENED_PICTURE_H_
