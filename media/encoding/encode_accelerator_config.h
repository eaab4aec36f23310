// What an encode accelerator can encode (one entry per profile) and the configuration it is
// started with, with the configuration's one-line description for logs.
#ifndef BRONTILE_MEDIA_ENCODING_ENCODE_ACCELERATOR_CONFIG_H_
#define BRONTILE_MEDIA_ENCODING_ENCODE_ACCELERATOR_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/base/video_stream_config.h"
#include "media/encoding/video_bitrate_allocation.h"

namespace media {

struct EncoderSupportedProfile {
  int32_t profile = -1;
  MediaSize min_resolution;
  MediaSize max_resolution;
  uint32_t max_framerate_numerator = 0;
  uint32_t max_framerate_denominator = 0;
  uint8_t rate_control_modes = 0;  // bit 0 constant, bit 1 variable, bit 2 external
  std::vector<int32_t> scalability_modes;
  bool is_software_codec = false;

  bool operator==(const EncoderSupportedProfile&) const = default;
};

EncoderSupportedProfile InitEncoderSupportedProfile();
EncoderSupportedProfile InitEncoderSupportedProfile(int32_t profile, MediaSize max_resolution,
                                                    uint32_t max_framerate_numerator,
                                                    uint32_t max_framerate_denominator,
                                                    uint8_t rate_control_modes,
                                                    const std::vector<int32_t>& scalability_modes);

enum class AcceleratorContentType : int32_t { kCamera = 0, kDisplay = 1 };
enum class InterLayerPrediction : int32_t { kOn = 0, kOff = 1, kOnKeyPicture = 2 };
enum class AcceleratorStorageType : int32_t { kShmem = 0, kGpuMemoryBuffer = 1, kMappableShmem = 2 };

struct AcceleratorSpatialLayer {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bitrate_bps = 0;
  uint32_t framerate = 0;
  uint8_t max_qp = 0;
  uint8_t num_of_temporal_layers = 0;
};

struct EncodeAcceleratorConfig {
  int32_t input_format = 0;
  MediaSize input_visible_size;
  int32_t output_profile = -1;
  Bitrate bitrate;
  std::optional<uint32_t> initial_framerate;
  std::optional<uint32_t> gop_length;
  std::optional<uint8_t> h264_output_level;
  bool is_constrained_h264 = false;
  AcceleratorStorageType storage_type = AcceleratorStorageType::kShmem;
  AcceleratorContentType content_type = AcceleratorContentType::kCamera;
  std::vector<AcceleratorSpatialLayer> spatial_layers;
  InterLayerPrediction inter_layer_pred = InterLayerPrediction::kOn;
  bool require_low_delay = true;
};

// "constant 300000 bps", "variable 300000 bps (peak 600000 bps)" or "external".
std::string BitrateToString(const Bitrate& bitrate);
std::string DescribeEncodeAcceleratorConfig(const EncodeAcceleratorConfig& config);

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_ENCODE_ACCELERATOR_CONFIG_H_
