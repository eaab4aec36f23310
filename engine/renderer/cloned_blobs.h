// The records of ours among cloned values (cloned_values.cc reads and writes them): a blob or a
// file (its type and bytes as lengths and raw bytes; a file then its name and its time as a
// double), a transferred message port (its place in the transfer list), an image's pixels, and a
// canvas's bitmap or offscreen canvas.
#ifndef BRONTILE_ENGINE_RENDERER_CLONED_BLOBS_H_
#define BRONTILE_ENGINE_RENDERER_CLONED_BLOBS_H_

#include <v8.h>

#include <cstdint>

namespace engine {

inline constexpr uint32_t kClonedBlobRecord = 1;
inline constexpr uint32_t kClonedFileRecord = 2;
inline constexpr uint32_t kClonedPortRecord = 3;
// An ImageData: its width and height, then its pixels' bytes (4 a pixel) as a length and raw bytes.
inline constexpr uint32_t kClonedImageDataRecord = 4;
// A canvas object: its kind (kClonedBitmap, kClonedOffscreenCanvas), width and height, its pixels
// (premultiplied native 32-bit, 4 a pixel; none for an offscreen canvas) as a length and raw
// bytes, whether they are clean (1) or tainted (0), and the place in the transfer list of the port
// an offscreen canvas shows its frames through (kClonedNoPort for none).
inline constexpr uint32_t kClonedCanvasRecord = 5;
inline constexpr uint32_t kClonedBitmap = 0;
inline constexpr uint32_t kClonedOffscreenCanvas = 1;
inline constexpr uint32_t kClonedNoPort = UINT32_MAX;
// What one cloned blob may hold, as what a page may build; its type and a file's name become
// script strings, which hold no more than the engine's longest.
inline constexpr uint64_t kMaxClonedBlobBytes = uint64_t{1} << 31;
inline constexpr uint64_t kMaxClonedTextBytes = v8::String::kMaxLength;

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_CLONED_BLOBS_H_
