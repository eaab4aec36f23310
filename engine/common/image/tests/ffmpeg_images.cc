/*
 * Runs the ffmpeg and ffprobe programs to make and read test pictures, and brings both sides of a
 * comparison to premultiplied RGBA strings that can be checked byte by byte. A test writes a
 * picture with MakeImage, decodes it with the engine and with DecodeWithFfmpeg, passes the results
 * through BitmapToPremultipliedRgba and Premultiply, and bounds the gap with MaxDifference. A run
 * that fails or exits nonzero gives false or nullopt.
 */
#include "engine/common/image/tests/ffmpeg_images.h"

#include <cstdio>
#include <cstdlib>

#include "base/process/process.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "graphics/core/pixel_format.h"

namespace engine::image::test {

bool MakeImage(const char* pattern, int width, int height, const std::vector<std::string>& options,
               const base::FilePath& out) {
  char source[256];
  // The pattern takes two ints, width then height: 62 and 38 turn "testsrc2=s=%dx%d" into
  // "testsrc2=s=62x38".
  std::snprintf(source, sizeof(source), pattern, width, height);
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                                   "-frames:v", "1"};
  // ffmpeg applies options to the file named after them, so the output path has to come last.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(out.value());
  std::string output;
  int exit_code = -1;
  return base::GetAppOutput(argv, &output, &exit_code) && exit_code == 0;
}

std::optional<std::pair<int32_t, int32_t>> ProbeSize(const base::FilePath& file) {
  std::string output;
  int exit_code = -1;
  if (!base::GetAppOutput({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=width,height", "-of", "csv=p=0", file.value()},
                          &output, &exit_code) ||
      exit_code != 0)
    return std::nullopt;
  int width = 0, height = 0;
  if (std::sscanf(output.c_str(), "%d,%d", &width, &height) != 2) return std::nullopt;
  return std::make_pair(width, height);
}

std::optional<RawImage> DecodeWithFfmpeg(const base::FilePath& file) {
  std::optional<std::pair<int32_t, int32_t>> size = ProbeSize(file);
  if (!size) return std::nullopt;
  RawImage image;
  image.width = size->first;
  image.height = size->second;
  int exit_code = -1;
  // Raw video carries no header, so the size comes from ffprobe and the byte count must agree with
  // it: 62 x 38 needs 9424 bytes.
  if (!base::GetAppOutput({"ffmpeg", "-v", "error", "-i", file.value(), "-frames:v", "1", "-f",
                           "rawvideo", "-sws_flags", "bilinear+accurate_rnd+full_chroma_int", "-pix_fmt", "rgba", "-"},
                          &image.rgba, &exit_code) ||
      exit_code != 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
    return std::nullopt;
  return image;
}

std::string BitmapToPremultipliedRgba(const graphics::Bitmap& bitmap) {
  std::string rgba(static_cast<size_t>(bitmap.width()) * bitmap.height() * 4, '\0');
  const graphics::ImageDescription info = graphics::MakeImageDescription(
      bitmap.width(), bitmap.height(), graphics::kRgba8888ColorType, graphics::kPremulAlphaType);
  // The empty string of a failed read differs in length from any real picture, which MaxDifference
  // reports as 256.
  if (!graphics::ReadBitmapPixels(bitmap, info, rgba.data(), static_cast<uint64_t>(bitmap.width()) * 4,
                                  0, 0))
    return std::string();
  return rgba;
}

std::string Premultiply(const std::string& rgba) {
  std::string out = rgba;
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    const uint8_t a = static_cast<uint8_t>(out[i + 3]);
    for (size_t c = 0; c < 3; ++c)
      out[i + c] = static_cast<char>(graphics::PremultiplyByte(static_cast<uint8_t>(out[i + c]), a));
  }
  return out;
}

int MaxDifference(const std::string& a, const std::string& b) {
  // One more than two bytes can differ by, so no tolerance up to 255 accepts it.
  if (a.size() != b.size()) return 256;
  int max = 0;
  for (size_t i = 0; i < a.size(); ++i)
    max = std::max(max, std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
  return max;
}

}  // namespace engine::image::test
