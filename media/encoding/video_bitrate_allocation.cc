/*
 * Keeps a table of layer bitrates beside an overall record whose target follows the table's sum,
 * unless rate control is external. The constructor fixes the mode, and later changes go through
 * SetLayerBitrate, which checks the new sum before it writes either the record or the table, so a
 * refused change leaves the two in agreement. The text form reads both back through the public
 * getters.
 */
#include "media/encoding/video_bitrate_allocation.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace media {

VideoBitrateAllocation::VideoBitrateAllocation(uint32_t mode) {
  if (mode == static_cast<uint32_t>(BitrateMode::kVariable)) {
    bitrate_ = Bitrate::Variable(0, 1);
  } else if (mode == static_cast<uint32_t>(BitrateMode::kExternal)) {
    bitrate_ = Bitrate::ExternalRateControl();
  }
}

bool VideoBitrateAllocation::SetLayerBitrate(size_t spatial_index, size_t temporal_index, uint32_t bps) {
  CHECK_LT(spatial_index, kMaxSpatialLayers);
  CHECK_LT(temporal_index, kMaxTemporalLayers);
  uint32_t& layer = layers_[spatial_index][temporal_index];
  // The stored sum still holds this layer's old value, so taking that out first can't go below
  // zero. With layers of 100000 and 50000, changing the second to 80000 gives 150000 - 50000 +
  // 80000 = 180000.
  uint64_t new_sum = uint64_t{GetSumBps()} - layer + bps;
  if (new_sum > UINT32_MAX) return false;
  uint32_t target = static_cast<uint32_t>(new_sum);
  switch (bitrate_.mode) {
    case BitrateMode::kConstant:
      bitrate_ = Bitrate::Constant(target);
      break;
    case BitrateMode::kVariable:
      // The peak rises with the target but doesn't fall with it: a target that goes to 500 and
      // then to 300 leaves the peak at 500.
      bitrate_ = Bitrate::Variable(target, std::max(bitrate_.peak_bps, target));
      break;
    case BitrateMode::kExternal:
      bitrate_ = Bitrate::ExternalRateControl();
      break;
  }
  layer = bps;
  return true;
}

uint32_t VideoBitrateAllocation::GetSumBps() const {
  // Kept within 32 bits by SetLayerBitrate.
  uint64_t sum = 0;
  for (const auto& spatial : layers_) {
    for (uint32_t value : spatial) sum += value;
  }
  return static_cast<uint32_t>(sum);
}

uint32_t VideoBitrateAllocation::GetLayerBitrate(size_t spatial_index, size_t temporal_index) const {
  CHECK_LT(spatial_index, kMaxSpatialLayers);
  CHECK_LT(temporal_index, kMaxTemporalLayers);
  return layers_[spatial_index][temporal_index];
}

std::string VideoBitrateAllocation::ToString() const { return DescribeVideoBitrateAllocation(*this); }

std::string DescribeVideoBitrateAllocation(const VideoBitrateAllocation& allocation) {
  using A = VideoBitrateAllocation;
  std::array<size_t, A::kMaxSpatialLayers> temporal_counts{};
  size_t active = 0;
  for (size_t s = 0; s < A::kMaxSpatialLayers; ++s) {
    for (size_t t = 0; t < A::kMaxTemporalLayers; ++t) {
      // Ends as the highest non-zero temporal index plus one, so a gap below it is printed as 0:
      // rates of 100, 0, 50, 0 give a count of 3 and the text "SL0: [100, 0, 50]".
      if (allocation.GetLayerBitrate(s, t) != 0) temporal_counts[s] = t + 1;
    }
    if (temporal_counts[s] > 0) ++active;
  }
  if (active == 0) return "no active spatial layers set";
  std::string text = absl::StrCat("active spatial layers: ", active, " {");
  bool first_layer = true;
  for (size_t s = 0; s < A::kMaxSpatialLayers; ++s) {
    if (temporal_counts[s] == 0) continue;
    if (!first_layer) text += ", ";
    first_layer = false;
    absl::StrAppend(&text, "SL", s, ": [");
    for (size_t t = 0; t < temporal_counts[s]; ++t) {
      if (t > 0) text += ", ";
      absl::StrAppend(&text, allocation.GetLayerBitrate(s, t));
    }
    text += "]";
  }
  text += "}, mode: ";
  const Bitrate& bitrate = allocation.bitrate();
  switch (bitrate.mode) {
    case BitrateMode::kConstant:
      text += "constant";
      break;
    case BitrateMode::kVariable:
      absl::StrAppend(&text, "variable, peak ", bitrate.peak_bps);
      break;
    case BitrateMode::kExternal:
      text += "external rate control";
      break;
  }
  return text;
}

}  // namespace media
