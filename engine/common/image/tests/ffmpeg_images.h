// Test images made and decoded by ffmpeg, the reference the image code is checked against.
#ifndef BRONTILE_ENGINE_COMMON_IMAGE_TESTS_FFMPEG_IMAGES_H_
#define BRONTILE_ENGINE_COMMON_IMAGE_TESTS_FFMPEG_IMAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "graphics/core/bitmap.h"

namespace engine::image::test {

// An opaque test pattern and one whose alpha rises from left to right.
inline constexpr char kOpaquePattern[] = "testsrc2=s=%dx%d";
inline constexpr char kAlphaPattern[] =
    "testsrc2=s=%dx%d,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'";

// Writes one frame of the lavfi source (a pattern above, with its size) to `out`, with the given
// output options (codec, pixel format, quality). False when ffmpeg fails.
bool MakeImage(const char* pattern, int width, int height, const std::vector<std::string>& options,
               const base::FilePath& out);

struct RawImage {
  int32_t width = 0;
  int32_t height = 0;
  std::string rgba;  // unpremultiplied, rows of width * 4 bytes
};
// ffmpeg's own decoding of the file; nothing when ffmpeg cannot decode it.
std::optional<RawImage> DecodeWithFfmpeg(const base::FilePath& file);
// ffprobe's width and height of the file's first video stream.
std::optional<std::pair<int32_t, int32_t>> ProbeSize(const base::FilePath& file);

// Premultiplied RGBA of the bitmap (read through the graphics library), and of unpremultiplied
// RGBA bytes, rounded the way the decoders round.
std::string BitmapToPremultipliedRgba(const graphics::Bitmap& bitmap);
std::string Premultiply(const std::string& rgba);
// The largest difference of two byte strings of equal length (256 when the lengths differ).
int MaxDifference(const std::string& a, const std::string& b);

}  // namespace engine::image::test

#endif  // BRONTILE_ENGINE_COMMON_IMAGE_TESTS_FFMPEG_IMAGES_H_
