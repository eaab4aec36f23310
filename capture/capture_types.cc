/*
 * Checks capture formats against the media limits, forwards frame-size calculations to the media
 * layer and derives the mains frequency from the locale. The frequency lookup reads the
 * environment, extracts a territory and matches it against a fixed list.
 */
#include "capture/capture_types.h"

#include <cmath>
#include <cstdlib>

#include "media/frames/video_frame_layout.h"
#include "media/frames/video_pixel_format.h"

namespace capture {

bool IsValidCaptureFormat(const CaptureFormat& format) {
  if (format.width <= 0 || format.height <= 0) return false;
  if (format.width > kMaxCaptureDimension || format.height > kMaxCaptureDimension) return false;
  // Sides that are valid alone can still fail together: 16384x16384 is exactly the limit,
  // 32767x32767 is above it.
  if (int64_t{format.width} * format.height > kMaxCaptureArea) return false;
  // The negated comparison also refuses NaN, which `frame_rate < 0.0f` would let through.
  if (!(format.frame_rate >= 0.0f) || format.frame_rate > kMaxCaptureFrameRate) return false;
  return format.pixel_format > media::kPixelFormatUnknown && format.pixel_format < media::kPixelFormatCount;
}

uint64_t VideoFrameAllocationSize(int32_t pixel_format, int32_t width, int32_t height) {
  return media::VideoFrameAllocationSize(pixel_format, media::MediaSize{width, height});
}

namespace {

// Countries whose mains run at 60 Hz.
constexpr const char* k60HzCountries[] = {"BR", "CA", "CO", "CR", "CU", "DO", "EC", "GT",
                                          "HN", "JP", "KR", "MX", "NI", "PA", "PE", "PH",
                                          "PR", "SA", "SV", "TW", "US", "VE"};
static_assert(std::size(k60HzCountries) == 22);

// "de_DE.UTF-8" -> "DE"; "C" or "POSIX" -> "".
std::string LocaleTerritory(const char* locale) {
  if (!locale) return "";
  std::string text(locale);
  size_t underscore = text.find('_');
  if (underscore == std::string::npos) return "";
  std::string territory;
  // Reads up to three characters so that a longer territory is not cut down to a listed two-letter
  // code: "USA" stays "USA" and does not match "US".
  for (size_t i = underscore + 1; i < text.size() && territory.size() < 3; ++i) {
    char c = text[i];
    if (c == '.' || c == '@') break;
    territory.push_back(c);
  }
  return territory;
}

}  // namespace

// The match is case-sensitive, and any non-empty code outside the list counts as 50 Hz.
int32_t GetPowerLineFrequencyForCountry(const std::string& country_code) {
  if (country_code.empty()) return 0;
  for (const char* code : k60HzCountries) {
    if (country_code == code) return 60;
  }
  return 50;
}

int32_t GetPowerLineFrequencyForLocation() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty variable decides, even without a territory: LC_ALL=C gives 0 although
    // LANG may name a country.
    if (value && *value) return GetPowerLineFrequencyForCountry(LocaleTerritory(value));
  }
  return 0;
}

}  // namespace capture
