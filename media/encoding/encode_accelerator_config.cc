#include "media/encoding/encode_accelerator_config.h"

#include <string_view>

#include "absl/strings/str_format.h"
#include "media/frames/video_pixel_format.h"

namespace media {
namespace {

// The description's fixed texts; their lengths are part of the format.
constexpr std::string_view kStorageTypeLabel = ", storage type of input: ";
static_assert(kStorageTypeLabel.size() == 25);
constexpr std::string_view kShmemText = "shmem fd";
static_assert(kShmemText.size() == 8);
constexpr std::string_view kGpuMemoryBufferText = "gpu mbuf";
static_assert(kGpuMemoryBufferText.size() == 8);
constexpr std::string_view kMappableShmemText = "mapped memory";
static_assert(kMappableShmemText.size() == 13);
constexpr std::string_view kContentTypeLabel = ", content type: ";
static_assert(kContentTypeLabel.size() == 16);
constexpr std::string_view kCameraText = "camera";
static_assert(kCameraText.size() == 6);
constexpr std::string_view kDisplayText = "display";
static_assert(kDisplayText.size() == 7);
constexpr std::string_view kInterLayerLabel = ", inter-layer coding: ";
static_assert(kInterLayerLabel.size() == 22);
constexpr std::string_view kInterLayerOnText = "full";
static_assert(kInterLayerOnText.size() == 4);
constexpr std::string_view kInterLayerOffText = "off";
static_assert(kInterLayerOffText.size() == 3);
constexpr std::string_view kInterLayerKeyFrameText = "key frame";
static_assert(kInterLayerKeyFrameText.size() == 9);

}  // namespace

EncoderSupportedProfile InitEncoderSupportedProfile() { return EncoderSupportedProfile(); }

EncoderSupportedProfile InitEncoderSupportedProfile(int32_t profile, MediaSize max_resolution,
                                                    uint32_t max_framerate_numerator,
                                                    uint32_t max_framerate_denominator,
                                                    uint8_t rate_control_modes,
                                                    const std::vector<int32_t>& scalability_modes) {
  EncoderSupportedProfile entry;
  entry.profile = profile;
  entry.max_resolution = max_resolution;
  entry.max_framerate_numerator = max_framerate_numerator;
  entry.max_framerate_denominator = max_framerate_denominator;
  entry.rate_control_modes = rate_control_modes;
  entry.scalability_modes = scalability_modes;
  return entry;
}

std::string BitrateToString(const Bitrate& bitrate) {
  switch (bitrate.mode) {
    case BitrateMode::kConstant:
      return absl::StrFormat("constant %u bps", bitrate.target_bps);
    case BitrateMode::kVariable:
      return absl::StrFormat("variable %u bps (peak %u bps)", bitrate.target_bps, bitrate.peak_bps);
    case BitrateMode::kExternal:
      return "external";
  }
  return "unknown";
}

std::string DescribeEncodeAcceleratorConfig(const EncodeAcceleratorConfig& config) {
  std::string text = absl::StrFormat(
      "input format: %s, input visible size: %dx%d, output profile: %s, bitrate: %s",
      VideoPixelFormatToString(config.input_format), config.input_visible_size.width,
      config.input_visible_size.height,
      VideoCodecProfileName(static_cast<VideoCodecProfile>(config.output_profile)),
      BitrateToString(config.bitrate));
  if (config.initial_framerate) absl::StrAppendFormat(&text, ", initial frame rate: %u", *config.initial_framerate);
  if (config.gop_length) absl::StrAppendFormat(&text, ", group of pictures length: %u", *config.gop_length);
  const bool h264 = config.output_profile >= static_cast<int32_t>(VideoCodecProfile::kH264Baseline) &&
                    config.output_profile <= static_cast<int32_t>(VideoCodecProfile::kH264MultiviewHigh);
  if (h264) {
    if (config.h264_output_level) {
      absl::StrAppendFormat(&text, ", H.264 output level: %u", unsigned{*config.h264_output_level});
    }
    absl::StrAppendFormat(&text, ", constrained H.264: %s", config.is_constrained_h264 ? "true" : "false");
  }
  text += kStorageTypeLabel;
  switch (config.storage_type) {
    case AcceleratorStorageType::kShmem:
      text += kShmemText;
      break;
    case AcceleratorStorageType::kGpuMemoryBuffer:
      text += kGpuMemoryBufferText;
      break;
    case AcceleratorStorageType::kMappableShmem:
      text += kMappableShmemText;
      break;
  }
  text += kContentTypeLabel;
  text += config.content_type == AcceleratorContentType::kCamera ? kCameraText : kDisplayText;
  if (!config.spatial_layers.empty()) {
    for (size_t i = 0; i < config.spatial_layers.size(); ++i) {
      const AcceleratorSpatialLayer& layer = config.spatial_layers[i];
      absl::StrAppendFormat(&text,
                            ", {spatial layer %u: %dx%d, bitrate: %u bps, frame rate: %u, max qp: %u, "
                            "temporal layers: %u}",
                            static_cast<unsigned>(i), layer.width, layer.height, layer.bitrate_bps,
                            layer.framerate, unsigned{layer.max_qp}, unsigned{layer.num_of_temporal_layers});
    }
    text += kInterLayerLabel;
    switch (config.inter_layer_pred) {
      case InterLayerPrediction::kOn:
        text += kInterLayerOnText;
        break;
      case InterLayerPrediction::kOff:
        text += kInterLayerOffText;
        break;
      case InterLayerPrediction::kOnKeyPicture:
        text += kInterLayerKeyFrameText;
        break;
    }
  }
  return text;
}

}  // namespace media
