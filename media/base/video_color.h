// The 4-byte colour description of a video stream (ISO/IEC 23091-2 code points), the colour-space
// record that frames carry, and HDR metadata.
#ifndef BRONTILE_MEDIA_BASE_VIDEO_COLOR_H_
#define BRONTILE_MEDIA_BASE_VIDEO_COLOR_H_

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace media {

struct VideoColorDescription {
  uint8_t primaries = 0;  // 0 invalid, 2 unspecified
  uint8_t transfer = 0;   // 0 invalid, 2 unspecified
  uint8_t matrix = 255;   // 255 invalid, 2 unspecified, 0 identity
  uint8_t range = 0;      // 0 invalid, 1 limited, 2 full, 3 derived

  bool operator==(const VideoColorDescription&) const = default;
};

inline constexpr uint8_t kInvalidPrimaries = 0;
inline constexpr uint8_t kInvalidTransfer = 0;
inline constexpr uint8_t kInvalidMatrix = 255;

VideoColorDescription MakeInvalidColorDescription();
VideoColorDescription MakeBt709ColorDescription();
VideoColorDescription MakeRec601ColorDescription();
// Each code through its acceptance rule: rejected primaries and transfer codes become 0, a
// rejected matrix 255; the range is copied as it is.
VideoColorDescription MakeColorDescriptionFromCodes(int32_t primaries, int32_t transfer,
                                                    int32_t matrix, uint8_t range);
uint8_t AcceptPrimariesCode(int64_t code);
uint8_t AcceptTransferCode(int64_t code);
uint8_t AcceptMatrixCode(int64_t code);

bool IsColorDescriptionSpecified(const VideoColorDescription& description);
std::string DescribeColorDescription(const VideoColorDescription& description);

// The ids of the colour layer.
enum class ColorPrimaryId : uint8_t {
  kInvalid = 0, kBt709, kBt470M, kBt470BG, kSmpte170M, kSmpte240M, kFilm, kBt2020,
  kSmpteSt428_1, kSmpteSt431_2, kSmpteSt432_1, kEbu3213E,
};
enum class ColorTransferId : uint8_t {
  kInvalid = 0, kBt709, kGamma22, kGamma28, kSmpte170M, kSmpte240M, kLinear, kLog, kLogSqrt,
  kIec61966_2_4, kBt1361Ecg, kSrgb, kBt2020_10, kBt2020_12, kPq, kSmpteSt428_1, kHlg,
};
enum class ColorMatrixId : uint8_t {
  kInvalid = 0, kRgb, kBt709, kFcc, kBt470BG, kSmpte170M, kSmpte240M, kYCoCg, kBt2020Ncl,
  kBt2020Cl, kYDzDx,
};
enum class ColorRangeId : uint8_t { kInvalid = 0, kLimited = 1, kFull = 2, kDerived = 3 };

struct VideoColorSpace {
  ColorPrimaryId primaries = ColorPrimaryId::kInvalid;
  ColorTransferId transfer = ColorTransferId::kInvalid;
  ColorMatrixId matrix = ColorMatrixId::kInvalid;
  ColorRangeId range = ColorRangeId::kInvalid;
  std::array<float, 16> custom_params{};

  bool IsValid() const;
  std::string ToString() const;
  bool operator==(const VideoColorSpace&) const = default;
};

// Without guessing: invalid when any component is unknown or the range is 0.
VideoColorSpace ColorDescriptionToColorSpace(const VideoColorDescription& description);
// Guessing: unknown components take the defaults of the family that the known ones point at.
VideoColorSpace ColorDescriptionToColorSpaceOpt(const VideoColorDescription& description);

struct Chromaticity {
  float x = 0;
  float y = 0;
  bool operator==(const Chromaticity&) const = default;
};

struct HdrMasteringDisplay {
  Chromaticity red, green, blue, white;
  float luminance_max = 0;
  float luminance_min = 0;
  bool operator==(const HdrMasteringDisplay&) const = default;
};

struct HdrContentLightLevel {
  uint32_t max_content_light_level = 0;
  uint32_t max_frame_average_light_level = 0;
  bool operator==(const HdrContentLightLevel&) const = default;
};

struct HdrMetadata {
  std::optional<HdrMasteringDisplay> mastering_display;
  std::optional<HdrContentLightLevel> content_light_level;
  bool operator==(const HdrMetadata&) const = default;
  std::string ToString() const;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_VIDEO_COLOR_H_
