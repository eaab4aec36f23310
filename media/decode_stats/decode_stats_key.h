// What the decode-statistics stores keep: frame counts of playbacks (`DecodeStatsEntry`) under a
// coarse description of the video (`VideoDescriptionKey`: codec profile, bucketed size and frame
// rate, key system). The key's text is the key of the stores and of their database on disk, so the
// bucket tables, the patterns and the words below never change once records are stored.
#ifndef BRONTILE_MEDIA_DECODE_STATS_DECODE_STATS_KEY_H_
#define BRONTILE_MEDIA_DECODE_STATS_DECODE_STATS_KEY_H_

#include <array>
#include <cstdint>
#include <string>

namespace media {

struct DecodeStatsEntry {
  DecodeStatsEntry() = default;
  DecodeStatsEntry(uint64_t decoded, uint64_t dropped, uint64_t power_efficient)
      : frames_decoded(decoded), frames_dropped(dropped), frames_power_efficient(power_efficient) {}

  // Adds the other entry's counts to this one's, field by field.
  void AddDecodeStats(const DecodeStatsEntry& other);
  bool operator==(const DecodeStatsEntry&) const = default;
  std::string ToString() const;

  uint64_t frames_decoded = 0;
  uint64_t frames_dropped = 0;
  uint64_t frames_power_efficient = 0;
};

struct VideoSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const VideoSize&) const = default;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  // "<width>x<height>".
  std::string ToString() const;
};

struct VideoDescriptionKey {
  int32_t codec_profile = -1;  // a VideoCodecProfile value
  VideoSize size;              // bucketed
  int32_t frame_rate = 0;      // bucketed
  std::string key_system;      // empty: not encrypted
  bool use_hw_secure_codecs = false;
  bool operator==(const VideoDescriptionKey&) const = default;
};

// Ascending bucket tables. Dimensions below kMinBucketedDimension bucket to the empty size.
inline constexpr int32_t kMinBucketedDimension = 38;
inline constexpr std::array<int32_t, 33> kVideoSizeBuckets = {
    240,  320,  360,  426,  480,  540,  640,  720,  768,  854,  960,  1024, 1080, 1152, 1200, 1280, 1366,
    1440, 1536, 1600, 1680, 1920, 2048, 2160, 2560, 2880, 3200, 3440, 3840, 4096, 5120, 6144, 7680};
inline constexpr std::array<int32_t, 32> kFrameRateBuckets = {5,   10,  12,  15,  20,  24,  25,  30,  40,   48,  50,
                                                              60,  72,  75,  90,  100, 120, 144, 150, 180,  200, 240,
                                                              250, 300, 360, 400, 480, 500, 600, 750, 1000, 1500};

// The key text: kVideoKeyPattern of profile, size and frame rate; with a key system, kKeySystemPattern
// of the key system and one of the two hardware-secure words.
inline constexpr char kVideoKeyPattern[] = "%d|%s|%d";            // 8 characters
inline constexpr char kKeySystemPattern[] = "|%s|%s";
inline constexpr char kHardwareSecureWord[] = "hw-secure=on";     // 12 characters
inline constexpr char kNotHardwareSecureWord[] = "hw-secure=off";  // 13 characters

VideoSize BucketVideoSize(int32_t width, int32_t height);
int32_t BucketFrameRate(double frame_rate);
VideoDescriptionKey MakeBucketedVideoKey(int32_t codec_profile, VideoSize natural_size, int32_t frame_rate,
                                         std::string key_system, bool use_hw_secure_codecs);
std::string SerializeVideoKey(const VideoDescriptionKey& key);

}  // namespace media

#endif  // BRONTILE_MEDIA_DECODE_STATS_DECODE_STATS_KEY_H_
