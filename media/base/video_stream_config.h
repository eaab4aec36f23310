// Video codecs and profiles with their names, the aspect-ratio record and the configuration of one
// compressed video stream.
#ifndef BRONTILE_MEDIA_BASE_VIDEO_STREAM_CONFIG_H_
#define BRONTILE_MEDIA_BASE_VIDEO_STREAM_CONFIG_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/encoded_buffer.h"
#include "media/base/video_color.h"

namespace media {

enum class VideoCodec : int32_t {
  kUnknown = 0,
  kH264 = 1,
  kVc1 = 2,
  kMpeg2 = 3,
  kMpeg4 = 4,
  kTheora = 5,
  kVp8 = 6,
  kVp9 = 7,
  kHevc = 8,
  kDolbyVision = 9,
  kAv1 = 10,
};
inline constexpr int32_t kMaxVideoCodec = 10;

enum class VideoCodecProfile : int32_t {
  kUnknown = -1,
  kH264Baseline = 0,
  kH264Main = 1,
  kH264Extended = 2,
  kH264High = 3,
  kH264High10 = 4,
  kH264High422 = 5,
  kH264High444Predictive = 6,
  kH264ScalableBaseline = 7,
  kH264ScalableHigh = 8,
  kH264StereoHigh = 9,
  kH264MultiviewHigh = 10,
  kVp8Any = 11,
  kVp9Profile0 = 12,
  kVp9Profile1 = 13,
  kVp9Profile2 = 14,
  kVp9Profile3 = 15,
  kHevcMain = 16,
  kHevcMain10 = 17,
  kHevcMainStillPicture = 18,
  kDolbyVisionProfile0 = 19,
  kDolbyVisionProfile4 = 20,
  kDolbyVisionProfile5 = 21,
  kDolbyVisionProfile7 = 22,
  kTheoraAny = 23,
  kAv1Main = 24,
  kAv1High = 25,
  kAv1Pro = 26,
  kDolbyVisionProfile8 = 27,
  kDolbyVisionProfile9 = 28,
  kHevcRext = 29,               // general_profile_idc 4
  kHevcHighThroughput = 30,     // 5
  kHevcMultiviewMain = 31,      // 6
  kHevcScalableMain = 32,       // 7
  kHevc3dMain = 33,             // 8
  kHevcScreenExtended = 34,     // 9
  kHevcScalableRext = 35,       // 10
  kHevcHighThroughputScreenExtended = 36,  // 11
  // 37 to 51: profiles of a codec that no parser produces.
  kVvcMain10 = 37,
  kVvcMain12 = 38,
  kVvcMain12Intra = 39,
  kVvcMultilayerMain10 = 40,
  kVvcMain10_444 = 41,
  kVvcMain12_444 = 42,
  kVvcMain16_444 = 43,
  kVvcMain12_444Intra = 44,
  kVvcMain16_444Intra = 45,
  kVvcMultilayerMain10_444 = 46,
  kVvcMain10Still = 47,
  kVvcMain12Still = 48,
  kVvcMain10_444Still = 49,
  kVvcMain12_444Still = 50,
  kVvcMain16_444Still = 51,
};
inline constexpr int32_t kMinVideoCodecProfile = -1;
inline constexpr int32_t kMaxVideoCodecProfile = 51;

// Short lower-case names ("h264", "vp9"); a codec outside 0-10 ends the process.
std::string_view VideoCodecName(VideoCodec codec);
// The same in upper case ("H264", "VP9").
std::string_view VideoCodecUpperName(VideoCodec codec);
inline std::ostream& operator<<(std::ostream& out, VideoCodec codec) {
  return out << VideoCodecName(codec);
}
// "h264 baseline", "vp9 profile0", ...; a profile outside -1..51 ends the process.
std::string_view VideoCodecProfileName(VideoCodecProfile profile);

struct VideoTransformation {
  int32_t rotation = 0;  // 0, 90, 180 or 270 degrees
  bool mirrored = false;
  bool operator==(const VideoTransformation&) const = default;
};
// "0°", "90°", "180°", "270°"; any other rotation ends the process.
std::string_view RotationText(int32_t rotation);

struct MediaSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const MediaSize&) const = default;
};

struct MediaRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  MediaSize size() const { return {width, height}; }
  bool operator==(const MediaRect&) const = default;
};

struct AspectRatio {
  enum Kind : int32_t { kDisplay = 0, kPixel = 1 };
  int32_t kind = kDisplay;
  double value = 0;
  bool operator==(const AspectRatio&) const = default;
};

// {pixel, (natural width x visible height) / (natural height x visible width)}; 0 on a zero divisor.
AspectRatio PixelAspectRatioFromSizes(const MediaRect& visible_rect, const MediaSize& natural_size);
MediaSize NaturalSizeFromAspectRatio(const AspectRatio& ratio, const MediaRect& visible_rect);

enum class AlphaMode : int32_t { kHasAlpha = 0, kIsOpaque = 1 };

class VideoStreamConfig {
 public:
  VideoStreamConfig() = default;
  VideoStreamConfig(VideoCodec codec, VideoCodecProfile profile, AlphaMode alpha_mode,
                    const VideoColorDescription& color, VideoTransformation transformation,
                    MediaSize coded_size, MediaRect visible_rect, MediaSize natural_size,
                    const std::vector<uint8_t>& extra_data, EncryptionScheme encryption_scheme);

  // Stores everything but the level and the HDR metadata, and derives the aspect ratio.
  void Set(VideoCodec codec, VideoCodecProfile profile, AlphaMode alpha_mode,
           const VideoColorDescription& color, VideoTransformation transformation,
           MediaSize coded_size, MediaRect visible_rect, MediaSize natural_size,
           const std::vector<uint8_t>& extra_data, EncryptionScheme encryption_scheme);

  bool IsValid() const;
  std::string Describe() const;

  VideoCodec codec() const { return codec_; }
  VideoCodecProfile profile() const { return profile_; }
  void set_profile(VideoCodecProfile profile) { profile_ = profile; }
  uint32_t level() const { return level_; }
  void set_level(uint32_t level) { level_ = level; }
  AlphaMode alpha_mode() const { return alpha_mode_; }
  VideoTransformation transformation() const { return transformation_; }
  MediaSize coded_size() const { return coded_size_; }
  MediaRect visible_rect() const { return visible_rect_; }
  MediaSize natural_size() const { return natural_size_; }
  AspectRatio aspect_ratio() const { return aspect_ratio_; }
  const std::vector<uint8_t>& extra_data() const { return extra_data_; }
  void set_extra_data(std::vector<uint8_t> extra_data) { extra_data_ = std::move(extra_data); }
  EncryptionScheme encryption_scheme() const { return encryption_scheme_; }
  bool is_encrypted() const { return encryption_scheme_ != EncryptionScheme::kUnencrypted; }
  void set_encryption_scheme(EncryptionScheme scheme) { encryption_scheme_ = scheme; }
  const VideoColorDescription& color() const { return color_; }
  void set_color(const VideoColorDescription& color) { color_ = color; }
  const std::optional<HdrMetadata>& hdr_metadata() const { return hdr_metadata_; }
  void set_hdr_metadata(std::optional<HdrMetadata> metadata) { hdr_metadata_ = metadata; }
  bool trailing_flag() const { return trailing_flag_; }
  void set_trailing_flag(bool flag) { trailing_flag_ = flag; }

 private:
  VideoCodec codec_ = VideoCodec::kUnknown;
  VideoCodecProfile profile_ = VideoCodecProfile::kUnknown;
  uint32_t level_ = 0;
  AlphaMode alpha_mode_ = AlphaMode::kHasAlpha;
  VideoTransformation transformation_;
  MediaSize coded_size_;
  MediaRect visible_rect_;
  MediaSize natural_size_;
  AspectRatio aspect_ratio_;
  std::vector<uint8_t> extra_data_;
  EncryptionScheme encryption_scheme_ = EncryptionScheme::kUnencrypted;
  VideoColorDescription color_ = MakeInvalidColorDescription();
  std::optional<HdrMetadata> hdr_metadata_;
  bool trailing_flag_ = false;
};

// The decoder thread count: a "--video-threads=N" switch of this process (N >= 1) wins; otherwise
// min(desired, processors), capped at 16 and raised to 2 when below 3.
int GetVideoDecoderThreadCount(int desired);
// The same, with the switch value given (empty when the switch is absent).
int VideoDecoderThreadCountFor(int desired, std::string_view switch_value, int processors);

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_VIDEO_STREAM_CONFIG_H_
