// Bits per second for each (spatial, temporal) layer of a layered video encoder, with their sum
// kept as the target of an overall bitrate record and the bitrate mode.
#ifndef BRONTILE_MEDIA_ENCODING_VIDEO_BITRATE_ALLOCATION_H_
#define BRONTILE_MEDIA_ENCODING_VIDEO_BITRATE_ALLOCATION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace media {

enum class BitrateMode : uint32_t { kConstant = 0, kVariable = 1, kExternal = 2 };

struct Bitrate {
  BitrateMode mode = BitrateMode::kConstant;
  uint32_t target_bps = 0;
  uint32_t peak_bps = 0;  // variable mode: at least the target

  static Bitrate Constant(uint32_t target) { return {BitrateMode::kConstant, target, 0}; }
  static Bitrate Variable(uint32_t target, uint32_t peak) { return {BitrateMode::kVariable, target, peak}; }
  // The encoder decides; the record carries no figures.
  static Bitrate ExternalRateControl() { return {BitrateMode::kExternal, 0, 0}; }
  bool operator==(const Bitrate&) const = default;
};

class VideoBitrateAllocation {
 public:
  static constexpr size_t kMaxSpatialLayers = 5;
  static constexpr size_t kMaxTemporalLayers = 4;

  // Mode 1 starts as a variable record {target 0, peak 1}; mode 2 as the external record; any
  // other mode as the constant record {0, 0}.
  explicit VideoBitrateAllocation(uint32_t mode = 0);

  // False, changing nothing, when the new sum would leave the 32-bit range. An index past the
  // layer counts ends the process.
  bool SetLayerBitrate(size_t spatial_index, size_t temporal_index, uint32_t bps);
  uint32_t GetLayerBitrate(size_t spatial_index, size_t temporal_index) const;

  const Bitrate& bitrate() const { return bitrate_; }
  // The sum of the layers (the target, but for the external record, which carries no figures).
  uint32_t GetSumBps() const;
  std::string ToString() const;

  bool operator==(const VideoBitrateAllocation&) const = default;

 private:
  Bitrate bitrate_;
  std::array<std::array<uint32_t, kMaxTemporalLayers>, kMaxSpatialLayers> layers_{};
};

std::string DescribeVideoBitrateAllocation(const VideoBitrateAllocation& allocation);

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_VIDEO_BITRATE_ALLOCATION_H_
