#include "media/decode_stats/decode_stats_key.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "absl/strings/str_format.h"

namespace media {

static_assert(sizeof(kVideoKeyPattern) - 1 == 8);
static_assert(sizeof(kHardwareSecureWord) - 1 == 12);
static_assert(sizeof(kNotHardwareSecureWord) - 1 == 13);
static_assert(kFrameRateBuckets.front() == 5 && kFrameRateBuckets.back() == 1500);

void DecodeStatsEntry::AddDecodeStats(const DecodeStatsEntry& other) {
  frames_decoded += other.frames_decoded;
  frames_dropped += other.frames_dropped;
  frames_power_efficient += other.frames_power_efficient;
}

std::string DecodeStatsEntry::ToString() const {
  return absl::StrFormat("{decoded %u, dropped %u, efficient %u}", frames_decoded, frames_dropped,
                         frames_power_efficient);
}

std::string VideoSize::ToString() const { return absl::StrFormat("%dx%d", width, height); }

namespace {

int32_t BucketDimension(int32_t dimension) {
  auto it = std::lower_bound(kVideoSizeBuckets.begin(), kVideoSizeBuckets.end(), dimension);
  return it == kVideoSizeBuckets.end() ? kVideoSizeBuckets.back() : *it;
}

}  // namespace

VideoSize BucketVideoSize(int32_t width, int32_t height) {
  if (width < kMinBucketedDimension || height < kMinBucketedDimension) return VideoSize{};
  return VideoSize{BucketDimension(width), BucketDimension(height)};
}

int32_t BucketFrameRate(double frame_rate) {
  // Rounded, then truncated to 32 bits; rates past the 32-bit range (or not a number) are held at
  // its ends rather than converted with undefined behaviour.
  const double rounded = std::round(frame_rate);
  int32_t rate;
  if (!(rounded == rounded) || rounded <= std::numeric_limits<int32_t>::min())
    rate = std::numeric_limits<int32_t>::min();
  else if (rounded >= std::numeric_limits<int32_t>::max())
    rate = std::numeric_limits<int32_t>::max();
  else
    rate = static_cast<int32_t>(rounded);
  auto upper = std::upper_bound(kFrameRateBuckets.begin(), kFrameRateBuckets.end(), rate);
  if (upper == kFrameRateBuckets.end()) return kFrameRateBuckets.back();
  if (upper == kFrameRateBuckets.begin()) return kFrameRateBuckets.front();
  const int32_t above = *upper;
  const int32_t below = *(upper - 1);
  // The nearer bucket; on a tie the upper one.
  return (rate - below) < (above - rate) ? below : above;
}

VideoDescriptionKey MakeBucketedVideoKey(int32_t codec_profile, VideoSize natural_size, int32_t frame_rate,
                                         std::string key_system, bool use_hw_secure_codecs) {
  VideoDescriptionKey key;
  key.codec_profile = codec_profile;
  key.size = BucketVideoSize(natural_size.width, natural_size.height);
  key.frame_rate = BucketFrameRate(static_cast<double>(frame_rate));
  key.key_system = std::move(key_system);
  key.use_hw_secure_codecs = use_hw_secure_codecs;
  return key;
}

std::string SerializeVideoKey(const VideoDescriptionKey& key) {
  std::string text = absl::StrFormat(kVideoKeyPattern, key.codec_profile, key.size.ToString(), key.frame_rate);
  if (!key.key_system.empty()) {
    text += absl::StrFormat(kKeySystemPattern, key.key_system,
                            key.use_hw_secure_codecs ? kHardwareSecureWord : kNotHardwareSecureWord);
  }
  return text;
}

}  // namespace media
