/*
 * Names codecs and profiles, holds and checks a video stream's configuration, converts between
 * frame sizes and aspect ratios, and picks a decoder thread count. The configuration's constructor
 * delegates to Set, which stores its input unchecked and derives the pixel aspect ratio; IsValid
 * judges the stored values afterwards, when a caller asks. Describe builds its text from the name
 * functions, which stop on out-of-range values instead of returning a placeholder. The thread
 * count is independent of any configuration and depends on the command line and processor count.
 */
#include "media/base/video_stream_config.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/logging.h"

namespace media {

namespace {

constexpr std::string_view kCodecNames[] = {"unknown", "h264", "vc1",    "mpeg2video",
                                            "mpeg4",   "theora", "vp8", "vp9",
                                            "hevc",    "dolbyvision", "av1"};
constexpr std::string_view kCodecUpperNames[] = {"UNKNOWN", "H264", "VC1", "MPEG2", "MPEG4",
                                                 "THEORA",  "VP8",  "VP9", "HEVC",  "DOLBYVISION",
                                                 "AV1"};
// These catch a codec added without a name, but not names in the wrong order: position must equal
// the codec's numeric value in both tables.
static_assert(std::size(kCodecNames) == kMaxVideoCodec + 1);
static_assert(std::size(kCodecUpperNames) == kMaxVideoCodec + 1);

// Indexed by profile + 1.
constexpr std::string_view kProfileNames[] = {
    "unknown profile",
    "h264 baseline",
    "h264 main",
    "h264 extended",
    "h264 high",
    "h264 high 10",
    "h264 high 4:2:2",
    "h264 high 4:4:4 predictive",
    "h264 scalable baseline",
    "h264 scalable high",
    "h264 stereo high",
    "h264 multiview high",
    "vp8",
    "vp9 profile0",
    "vp9 profile1",
    "vp9 profile2",
    "vp9 profile3",
    "hevc main",
    "hevc main 10",
    "hevc main still-picture",
    "dolby vision profile 0",
    "dolby vision profile 4",
    "dolby vision profile 5",
    "dolby vision profile 7",
    "theora",
    "av1 profile main",
    "av1 profile high",
    "av1 profile pro",
    "dolby vision profile 8",
    "dolby vision profile 9",
    "hevc range extensions",
    "hevc high throughput",
    "hevc multiview main",
    "hevc scalable main",
    "hevc 3d main",
    "hevc screen extended",
    "hevc scalable range extensions",
    "hevc high throughput screen extended",
    "vvc main 10",
    "vvc main 12",
    "vvc main 12 intra",
    "vvc multilayer main 10",
    "vvc main 10 4:4:4",
    "vvc main 12 4:4:4",
    "vvc main 16 4:4:4",
    "vvc main 12 4:4:4 intra",
    "vvc main 16 4:4:4 intra",
    "vvc multilayer main 10 4:4:4",
    "vvc main 10 still-picture",
    "vvc main 12 still-picture",
    "vvc main 10 4:4:4 still-picture",
    "vvc main 12 4:4:4 still-picture",
    "vvc main 16 4:4:4 still-picture",
};
static_assert(std::size(kProfileNames) == kMaxVideoCodecProfile - kMinVideoCodecProfile + 1);

size_t CodecIndex(VideoCodec codec) {
  auto index = static_cast<int32_t>(codec);
  // Guards the array access for both name tables, since a codec cast from an arbitrary integer
  // could index outside them.
  CHECK(index >= 0 && index <= kMaxVideoCodec) << "video codec out of range: " << index;
  return static_cast<size_t>(index);
}

// Width x height with overflow detection; an overflow counts as too large.
bool IsValidDimensions(MediaSize size) {
  if (size.width < 0 || size.height < 0) return false;
  // The limit per side keeps the product below 2^30. The area limit is tighter: 16384 x 16384 is
  // exactly 2^28 and passes, while 32767 x 8193 fails. A zero side fails through the minimum area
  // of 1.
  if (size.width > 32767 || size.height > 32767) return false;
  int64_t area = int64_t{size.width} * size.height;
  return area >= 1 && area <= (int64_t{1} << 28);
}

}  // namespace

std::string_view VideoCodecName(VideoCodec codec) { return kCodecNames[CodecIndex(codec)]; }

std::string_view VideoCodecUpperName(VideoCodec codec) {
  return kCodecUpperNames[CodecIndex(codec)];
}

std::string_view VideoCodecProfileName(VideoCodecProfile profile) {
  auto value = static_cast<int32_t>(profile);
  CHECK(value >= kMinVideoCodecProfile && value <= kMaxVideoCodecProfile)
      << "video codec profile out of range: " << value;
  // Subtracting the minimum shifts the unknown profile, the lowest value, to index 0.
  return kProfileNames[value - kMinVideoCodecProfile];
}

std::string_view RotationText(int32_t rotation) {
  // Only these four exact values have a text; equivalents such as -90 or 360 are not normalised
  // and fail the CHECK below.
  switch (rotation) {
    case 0:
      return "0°";
    case 90:
      return "90°";
    case 180:
      return "180°";
    case 270:
      return "270°";
  }
  CHECK(false) << "rotation out of range: " << rotation;
  return {};
}

// Divides the natural shape by the visible shape, cross-multiplied in double so that large sizes
// do not overflow an int. Visible 720x576 shown as 1024x576 gives 1024 * 576 / (576 * 720), about
// 1.42. A zero divisor gives ratio 0, which NaturalSizeFromAspectRatio answers with the visible
// size.
AspectRatio PixelAspectRatioFromSizes(const MediaRect& visible_rect, const MediaSize& natural_size) {
  const double divisor = static_cast<double>(natural_size.height) * visible_rect.width;
  if (divisor == 0) return {AspectRatio::kPixel, 0};
  return {AspectRatio::kPixel,
          static_cast<double>(natural_size.width) * visible_rect.height / divisor};
}

// Enlarges one side of the visible size to reach the ratio and never shrinks the other, so no
// decoded pixels are lost to scaling. The shape survives a round trip but the size may not:
// visible 720x480 with natural 640x480 gives pixel ratio 0.889, and that leads back to 720x540,
// which is also 4:3.
MediaSize NaturalSizeFromAspectRatio(const AspectRatio& ratio, const MediaRect& visible_rect) {
  const MediaSize visible = visible_rect.size();
  const double r = ratio.value;
  if (!std::isfinite(r) || r <= 0 || visible.width == 0 || visible.height == 0) return visible;
  const double w = visible.width;
  const double h = visible.height;
  double out_w = w;
  double out_h = h;
  if (ratio.kind == AspectRatio::kPixel) {
    if (r >= 1) {
      out_w = w * r;
    } else {
      out_h = h / r;
    }
  } else if (ratio.kind == AspectRatio::kDisplay) {
    // A display ratio describes the whole picture, so it is compared with the visible shape. For
    // 720x576 (1.25), a ratio of 16/9 widens the picture to 1024x576, while a ratio of 1 raises it
    // to 720x720.
    if (r >= w / h) {
      out_w = r * h;
    } else {
      out_h = w / r;
    }
  }
  out_w = std::round(out_w);
  out_h = std::round(out_h);
  // Must precede the casts, because converting a double outside the int32_t range is undefined
  // behaviour. Extreme ratios fall back to the visible size.
  if (out_w < 1 || out_w > 2147483647.0 || out_h < 1 || out_h > 2147483647.0) return visible;
  return {static_cast<int32_t>(out_w), static_cast<int32_t>(out_h)};
}

VideoStreamConfig::VideoStreamConfig(VideoCodec codec, VideoCodecProfile profile,
                                     AlphaMode alpha_mode, const VideoColorDescription& color,
                                     VideoTransformation transformation, MediaSize coded_size,
                                     MediaRect visible_rect, MediaSize natural_size,
                                     const std::vector<uint8_t>& extra_data,
                                     EncryptionScheme encryption_scheme) {
  Set(codec, profile, alpha_mode, color, transformation, coded_size, visible_rect, natural_size,
      extra_data, encryption_scheme);
}

// Replaces every field passed in and recomputes the aspect ratio, but leaves level_ and
// hdr_metadata_ as they were, so a reused object keeps both.
void VideoStreamConfig::Set(VideoCodec codec, VideoCodecProfile profile, AlphaMode alpha_mode,
                            const VideoColorDescription& color,
                            VideoTransformation transformation, MediaSize coded_size,
                            MediaRect visible_rect, MediaSize natural_size,
                            const std::vector<uint8_t>& extra_data,
                            EncryptionScheme encryption_scheme) {
  codec_ = codec;
  profile_ = profile;
  alpha_mode_ = alpha_mode;
  transformation_ = transformation;
  coded_size_ = coded_size;
  visible_rect_ = visible_rect;
  natural_size_ = natural_size;
  aspect_ratio_ = PixelAspectRatioFromSizes(visible_rect, natural_size);
  // A caller may pass this object's own extra_data_ back in; the bytes are already in place then
  // and the copy is skipped.
  if (&extra_data != &extra_data_) extra_data_ = extra_data;
  encryption_scheme_ = encryption_scheme;
  color_ = color;
}

bool VideoStreamConfig::IsValid() const {
  if (codec_ == VideoCodec::kUnknown) return false;
  if (!IsValidDimensions(coded_size_) || !IsValidDimensions(natural_size_)) return false;
  const MediaRect& r = visible_rect_;
  // The visible rectangle must lie inside the coded frame: with coded width 1920, x 0 and width
  // 1920 pass, x 1 and width 1920 fail. The sums use 64 bits because x + width could overflow an
  // int32_t. An empty rectangle within the frame is accepted.
  return r.x >= 0 && r.y >= 0 && r.width >= 0 && r.height >= 0 &&
         int64_t{r.x} + r.width <= coded_size_.width &&
         int64_t{r.y} + r.height <= coded_size_.height;
}

// Needs codec, profile and rotation values that have names, because the lookups CHECK them. The
// colour goes through the strict conversion, so one unspecified component makes all four print as
// INVALID.
std::string VideoStreamConfig::Describe() const {
  std::ostringstream out;
  out << "codec: " << VideoCodecName(codec_) << ", profile: " << VideoCodecProfileName(profile_)
      << ", level: ";
  if (level_ == 0) {
    out << "not available";
  } else {
    out << level_;
  }
  out << ", alpha_mode: " << (alpha_mode_ == AlphaMode::kHasAlpha ? "has_alpha" : "is_opaque")
      << ", coded size: [" << coded_size_.width << "," << coded_size_.height << "]"
      << ", visible rect: [" << visible_rect_.x << "," << visible_rect_.y << ","
      << visible_rect_.width << "," << visible_rect_.height << "]"
      << ", natural size: [" << natural_size_.width << "," << natural_size_.height << "]"
      << ", has extra data: " << (extra_data_.empty() ? "false" : "true")
      << ", encryption scheme: " << EncryptionSchemeName(encryption_scheme_)
      << ", rotation: " << RotationText(transformation_.rotation)
      << ", flipped: " << (transformation_.mirrored ? "true" : "false")
      << ", color space: " << ColorDescriptionToColorSpace(color_).ToString();
  if (hdr_metadata_) out << ", hdr metadata: " << hdr_metadata_->ToString();
  return out.str();
}

int VideoDecoderThreadCountFor(int desired, std::string_view switch_value, int processors) {
  int forced = 0;
  const char* end = switch_value.data() + switch_value.size();
  auto [ptr, error] = std::from_chars(switch_value.data(), end, forced);
  // A forced count wins outright, without the processor limit or the cap of 16. The whole text
  // must be a number of at least 1: "8x" stops before the end and "0" is too small, so both fall
  // through to the computed count.
  if (!switch_value.empty() && error == std::errc() && ptr == end && forced >= 1) return forced;
  // The wish is limited by the processors, then by 16, and raised to at least 2. With 64
  // processors a wish of 32 gives 16; with 1 processor any wish gives 2.
  int count = std::min(desired, processors);
  count = std::min(count, 16);
  if (count < 3) count = 2;
  return count;
}

int GetVideoDecoderThreadCount(int desired) {
  // The process's own command line, as the kernel keeps it.
  std::string value;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  constexpr std::string_view kSwitch = "--video-threads=";
  // Arguments in this file are separated by NUL bytes, hence the delimiter. The loop runs to the
  // end, so the last occurrence of the switch wins. If the file cannot be opened, the loop body
  // never runs and the value stays empty.
  for (std::string arg; std::getline(cmdline, arg, '\0');) {
    if (arg.starts_with(kSwitch)) value = arg.substr(kSwitch.size());
  }
  // hardware_concurrency may return 0 when the count is unknown, so 1 is the floor.
  const int processors = std::max(1u, std::thread::hardware_concurrency());
  return VideoDecoderThreadCountFor(desired, value, processors);
}

}  // namespace media
