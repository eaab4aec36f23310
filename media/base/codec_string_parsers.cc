/*
 * Turns codec strings into a profile, a level and, for VP9 and AV1, a color description. The VP9,
 * AV1, HEVC and Dolby Vision parsers split the string at the dots, convert the fields with the
 * strict number helpers and check them from left to right; AVC instead reads one six-digit hex
 * number. VP9 and AV1 strings may stop after any optional field, which shows as a series of early
 * returns. The mappings from profile numbers to enum values are separate functions that work
 * without a string.
 */
#include "media/base/codec_string_parsers.h"

#include <charconv>
#include <string>
#include <vector>

namespace media {

namespace {

constexpr char kSeparator = '.';

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits at the separator, keeping empty fields; optionally trims each field.
std::vector<std::string_view> SplitFields(std::string_view text, bool trim) {
  // The fields are views into `text` and are valid only as long as its characters are. Empty
  // fields survive so that positions hold: "a..b" gives three fields, and an empty text gives one
  // empty field.
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(kSeparator, start);
    std::string_view field = text.substr(start, end == std::string_view::npos ? end : end - start);
    fields.push_back(trim ? TrimBlanks(field) : field);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

// Lets a caller pass null for a result it does not need. The AVC and HEVC parsers store through
// this; the others write directly and need non-null outputs.
template <typename T>
void Store(T* out, T value) {
  if (out) *out = value;
}

// Levels are written as ten times the level number, so 41 means 4.1. The list has gaps, so a range
// check would wrongly admit values such as 42.
bool IsVp9Level(int64_t level) {
  switch (level) {
    case 10: case 11: case 20: case 21: case 30: case 31: case 40: case 41:
    case 50: case 51: case 52: case 60: case 61: case 62:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The numbers do not follow the enum order, so they are mapped one by one; an unlisted number
// gives nullopt.
std::optional<VideoCodecProfile> H264ProfileFromIdc(uint32_t idc) {
  using P = VideoCodecProfile;
  switch (idc) {
    case 66: return P::kH264Baseline;
    case 77: return P::kH264Main;
    case 88: return P::kH264Extended;
    case 100: return P::kH264High;
    case 110: return P::kH264High10;
    case 122: return P::kH264High422;
    case 244: return P::kH264High444Predictive;
    case 83: return P::kH264ScalableBaseline;
    case 86: return P::kH264ScalableHigh;
    case 128: return P::kH264StereoHigh;
    case 118: return P::kH264MultiviewHigh;
    default: return std::nullopt;
  }
}

std::optional<VideoCodecProfile> HevcProfileFromIdc(uint32_t idc, uint32_t compatibility_flags) {
  // Main Still Picture first: a still-picture stream also marks the Main profiles compatible.
  static constexpr uint32_t kOrder[] = {3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11};
  for (uint32_t j : kOrder) {
    // An entry matches by equal idc or by its flag bit, and the first match in kOrder wins. With
    // idc 1 and flags 0x6, entry 3 fails both tests and entry 1 matches, giving Main.
    if (idc != j && !((compatibility_flags >> j) & 1)) continue;
    if (j == 3) return VideoCodecProfile::kHevcMainStillPicture;
    if (j == 1) return VideoCodecProfile::kHevcMain;
    if (j == 2) return VideoCodecProfile::kHevcMain10;
    // Profiles 4 to 11 are converted by offset, 4 to 29 and 11 to 36, so the enum values must keep
    // those numbers.
    return static_cast<VideoCodecProfile>(j + 25);
  }
  return std::nullopt;
}

std::optional<VideoCodecProfile> DolbyVisionProfileFromNumber(uint32_t number) {
  switch (number) {
    case 0: return VideoCodecProfile::kDolbyVisionProfile0;
    case 4: return VideoCodecProfile::kDolbyVisionProfile4;
    case 5: return VideoCodecProfile::kDolbyVisionProfile5;
    case 7: return VideoCodecProfile::kDolbyVisionProfile7;
    case 8: return VideoCodecProfile::kDolbyVisionProfile8;
    case 9: return VideoCodecProfile::kDolbyVisionProfile9;
    default: return std::nullopt;
  }
}

bool IsAvcBasedDolbyVisionProfile(VideoCodecProfile profile) {
  return profile == VideoCodecProfile::kDolbyVisionProfile0 ||
         profile == VideoCodecProfile::kDolbyVisionProfile9;
}

std::optional<int64_t> ParseDecimalInt(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value, 10);
  // from_chars stops at the first character it cannot use, so `ptr` must be at the end or "12x"
  // would pass as 12. A value too large for the type sets `error`.
  if (error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// For an unsigned type from_chars accepts no minus sign, so "-1" is refused without a separate
// check.
std::optional<uint64_t> ParseDecimalUint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value, 10);
  if (error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<uint32_t> ParseHexUint32(std::string_view text) {
  // The text must be bare hex digits. A "0x" prefix fails too, as parsing stops at the x.
  if (text.empty() || text.front() == '-') return std::nullopt;
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value, 16);
  if (error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

bool ParseVp9CodecString(std::string_view text, VideoCodecProfile* profile, uint8_t* level,
                         VideoColorDescription* color) {
  *color = MakeBt709ColorDescription();
  const std::vector<std::string_view> fields = SplitFields(text, /*trim=*/false);
  if (fields.size() < 4 || fields.size() > 9 || fields[0] != "vp09") return false;

  // The codec name is not stored, so values[i] belongs to fields[i + 1]. Every field is converted
  // before any range check, so a malformed last field fails the whole string.
  std::vector<int64_t> values;
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::optional<int64_t> value = ParseDecimalInt(fields[i]);
    if (!value || *value < 0) return false;
    values.push_back(*value);
  }
  const size_t count = fields.size();

  // The bound keeps the addition below within four profiles, which relies on the VP9 enum values
  // being consecutive.
  if (values[0] > 3) return false;
  *profile = static_cast<VideoCodecProfile>(static_cast<int32_t>(VideoCodecProfile::kVp9Profile0) +
                                            static_cast<int32_t>(values[0]));
  *level = static_cast<uint8_t>(values[1]);
  // Tests the full value rather than the narrowed *level: 266 would narrow to 10 and look valid.
  if (!IsVp9Level(values[1])) return false;
  if (values[2] != 8 && values[2] != 10 && values[2] != 12) return false;
  if (count == 4) return true;

  if (values[3] > 3) return false;  // chroma subsampling
  if (count == 5) return true;

  // The accept function reports a refused code through a sentinel, which is already stored in
  // `color` when the parse fails.
  color->primaries = AcceptPrimariesCode(values[4]);
  if (color->primaries == kInvalidPrimaries) return false;
  if (count == 6) return true;

  color->transfer = AcceptTransferCode(values[5]);
  if (color->transfer == kInvalidTransfer) return false;
  if (count == 7) return true;

  color->matrix = AcceptMatrixCode(values[6]);
  if (color->matrix == kInvalidMatrix) return false;
  if (count == 8) return true;

  if (values[7] > 1) return false;
  // The flag is 0 or 1 in the string but is stored as 1 or 2.
  color->range = values[7] == 1 ? 2 : 1;
  return true;
}

bool ParseLegacyVp9CodecString(std::string_view text, VideoCodecProfile* profile, uint8_t* level) {
  // The whole string must match, so "vp9.1" is refused. These forms name no profile or level,
  // hence the neutral results.
  if (text != "vp9" && text != "vp9.0") return false;
  *profile = VideoCodecProfile::kUnknown;
  *level = 0;
  return true;
}

bool ParseAv1CodecString(std::string_view text, VideoCodecProfile* profile, uint8_t* level,
                         VideoColorDescription* color) {
  std::vector<std::string_view> fields = SplitFields(text, /*trim=*/false);
  if (fields.size() < 4 || fields.size() > 10) return false;
  *color = MakeBt709ColorDescription();
  if (fields[0] != "av01") return false;

  // The level field carries the tier as its last character.
  if (fields[2].size() != 3 || (fields[2].back() != 'M' && fields[2].back() != 'H')) return false;
  fields[2].remove_suffix(1);

  // Here values[i] lines up with fields[i]; slot 0 stands for the codec name and stays 0.
  std::vector<int64_t> values(fields.size(), 0);
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::optional<int64_t> value = ParseDecimalInt(fields[i]);
    if (!value || *value < 0) return false;
    values[i] = *value;
  }
  const size_t count = fields.size();

  // Widths are checked as well as values, because the conversion drops leading zeros: "00" would
  // otherwise pass for "0".
  if (fields[1].size() != 1 || values[1] > 2) return false;
  *profile = static_cast<VideoCodecProfile>(static_cast<int32_t>(VideoCodecProfile::kAv1Main) +
                                            static_cast<int32_t>(values[1]));

  *level = static_cast<uint8_t>(values[2]);
  // Levels 0 to 31 are accepted.
  if (values[2] >= 32) return false;

  if (fields[3].size() != 2 || (values[3] != 8 && values[3] != 10 && values[3] != 12))
    return false;
  if (count == 4) return true;

  if (fields[4].size() != 1 || values[4] > 1) return false;  // monochrome
  if (count == 5) return true;

  // Chroma subsampling x, y and sample position.
  const std::string_view chroma = fields[5];
  // Read as three separate characters, since as a number "011" and "11" would be the same.
  if (chroma.size() != 3) return false;
  const char x = chroma[0], y = chroma[1], position = chroma[2];
  if ((x != '0' && x != '1') || (y != '0' && y != '1') || position < '0' || position > '3')
    return false;
  // A sample position is allowed only when both directions are subsampled: "112" passes, while
  // "101" is refused.
  if ((x == '0' || y == '0') && position != '0') return false;
  if (count == 6) return true;

  color->primaries = AcceptPrimariesCode(values[6]);
  if (fields[6].size() != 2 || color->primaries == kInvalidPrimaries) return false;
  if (count == 7) return true;

  color->transfer = AcceptTransferCode(values[7]);
  if (fields[7].size() != 2 || color->transfer == kInvalidTransfer) return false;
  if (count == 8) return true;

  color->matrix = AcceptMatrixCode(values[8]);
  if (fields[8].size() != 2 || color->matrix == kInvalidMatrix) return false;
  if (count == 9) return true;

  if (fields[9].size() != 1 || values[9] > 1) return false;
  color->range = values[9] == 1 ? 2 : 1;
  return true;
}

bool ParseAvcCodecString(std::string_view text, VideoCodecProfile* profile, uint8_t* level) {
  // Five characters of prefix plus six hex digits make 11. The fixed length means the number below
  // fits in 24 bits.
  if (text.size() != 11 || !(text.starts_with("avc1.") || text.starts_with("avc3.")))
    return false;
  const std::optional<uint32_t> parsed = ParseHexUint32(text.substr(5));
  if (!parsed) return false;
  const uint32_t v = *parsed;
  if (v & 0x300) return false;  // reserved constraint bits

  // The number packs profile, constraint byte and level, one byte each: avc1.64001F gives
  // profile_idc 0x64 = 100 (High), no constraints and level 0x1F = 31.
  const uint32_t profile_idc = (v >> 16) & 0xFF;
  std::optional<VideoCodecProfile> found = H264ProfileFromIdc(profile_idc);
  if (!found) return false;
  VideoCodecProfile result = *found;

  switch (profile_idc) {
    case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 244:
      // The constraint bits can only replace the profile found above, and the order of the three
      // tests matters because a later one overrides an earlier one.
      if (v & 0x2000) result = VideoCodecProfile::kH264Extended;
      break;
    default:
      break;
  }
  // Compares enum numbers, so it depends on the order of VideoCodecProfile: a profile numbered 1
  // or lower keeps its value.
  if ((v & 0x4000) && static_cast<int32_t>(result) > 1) result = VideoCodecProfile::kH264Main;
  // Tested last, so it wins over the other bits: avc1.42E01E has all three set and ends as
  // Baseline with level 30.
  if (v & 0x8000) result = VideoCodecProfile::kH264Baseline;

  // Both outputs are stored after the last check, so a refused string leaves them untouched.
  Store(level, static_cast<uint8_t>(v & 0xFF));
  Store(profile, result);
  return true;
}

bool ParseHevcCodecString(std::string_view text, VideoCodecProfile* profile, uint8_t* level) {
  if (text.size() > 41 || !(text.starts_with("hev1.") || text.starts_with("hvc1."))) return false;
  // Blanks around a field are tolerated here but still count towards the length limit above.
  const std::vector<std::string_view> fields = SplitFields(text, /*trim=*/true);
  if (fields.size() < 4) return false;

  std::string_view idc_field = fields[1];
  // The optional letter is dropped and does not affect the result.
  if (!idc_field.empty() &&
      (idc_field.front() == 'A' || idc_field.front() == 'B' || idc_field.front() == 'C'))
    idc_field.remove_prefix(1);
  const std::optional<uint64_t> idc = ParseDecimalUint(idc_field);
  // Values up to 31 pass, though only 1 to 11 name a profile; for the others the compatibility
  // flags must supply one.
  if (!idc || *idc > 31) return false;

  const std::optional<uint32_t> flags = ParseHexUint32(fields[2]);
  if (!flags) return false;

  const std::optional<VideoCodecProfile> result =
      HevcProfileFromIdc(static_cast<uint32_t>(*idc), *flags);
  if (!result) return false;
  // Stored before the level is checked, so a bad level field fails the parse with the profile
  // already written.
  Store(profile, *result);

  std::string_view level_field = fields[3];
  // Either letter is accepted and then dropped, so L93 and H93 both give level 93.
  if (level_field.empty() || (level_field.front() != 'L' && level_field.front() != 'H'))
    return false;
  level_field.remove_prefix(1);
  const std::optional<uint64_t> level_value = ParseDecimalUint(level_field);
  if (!level_value || *level_value > 255) return false;
  Store(level, static_cast<uint8_t>(*level_value));

  // Four leading fields plus at most six constraint bytes. The bytes must be valid hex below 256,
  // but their values are not passed on.
  if (fields.size() > 10) return false;
  for (size_t i = 4; i < fields.size(); ++i) {
    const std::optional<uint32_t> byte = ParseHexUint32(fields[i]);
    if (!byte || *byte >= 256) return false;
  }
  return true;
}

bool ParseDolbyVisionCodecString(std::string_view text, VideoCodecProfile* profile,
                                 uint8_t* level) {
  const bool avc_based = text.starts_with("dva1.") || text.starts_with("dvav.");
  const bool hevc_based = text.starts_with("dvh1.") || text.starts_with("dvhe.");
  // A plain string such as "dvhe.05.06" has 10 characters, so at most one extra blank fits.
  if ((!avc_based && !hevc_based) || text.size() > 11) return false;
  const std::vector<std::string_view> fields = SplitFields(text, /*trim=*/true);
  if (fields.size() != 3) return false;

  if (fields[1].size() != 2) return false;
  const std::optional<uint64_t> number = ParseDecimalUint(fields[1]);
  if (!number || *number > 9) return false;
  const std::optional<VideoCodecProfile> result =
      DolbyVisionProfileFromNumber(static_cast<uint32_t>(*number));
  // The prefix and the profile must agree on the base codec: "dvhe.05.06" passes, while
  // "dva1.05.06" fails because profile 5 is not AVC based.
  if (!result || IsAvcBasedDolbyVisionProfile(*result) != avc_based) return false;
  *profile = *result;

  if (fields[2].size() != 2) return false;
  const std::optional<uint64_t> level_value = ParseDecimalUint(fields[2]);
  // Levels run from 1 to 13, so "00" is refused even though it is a well-formed number.
  if (!level_value || *level_value < 1 || *level_value > 13) return false;
  *level = static_cast<uint8_t>(*level_value);
  return true;
}

}  // namespace media
