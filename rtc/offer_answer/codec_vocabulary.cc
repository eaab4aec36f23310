/*
 * Answers questions about single codecs: whether two have the same format, what their parameters
 * say, and how H.264 profile and level text is read, compared and written. CodecsMatch is the
 * centre; it compares names without regard to case and sends H.264 parameters through the parser,
 * so an unreadable profile-level-id keeps two codecs apart. Negotiation uses the same parser,
 * chooses a level and turns the pair back into text. The functions work on their arguments alone;
 * MapSettingsSource is the one type here that answers from stored data, a map filled at
 * construction.
 */
#include "rtc/offer_answer/codec_vocabulary.h"

#include <algorithm>
#include <array>

#include "base/strings/string_util.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/sdp/sdp_line_helpers.h"

namespace rtc {
namespace {

// Folds ASCII letters only, so the result does not depend on the process locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Lets a missing parameter compare equal to its default written out.
std::string ParameterOr(const SectionCodec& codec, std::string_view name, std::string_view fallback) {
  auto it = codec.params.find(std::string(name));
  return it == codec.params.end() ? std::string(fallback) : it->second;
}

// One row of the profile table: profile_idc, and a pattern over the eight profile_iop bits
// (most significant first; 'x' is either).
struct ProfilePattern {
  uint8_t profile_idc;
  std::string_view iop_pattern;
  H264Profile profile;
};
constexpr std::array<ProfilePattern, 10> kProfilePatterns = {{
    {0x42, "x1xx0000", H264Profile::kConstrainedBaseline},
    {0x4D, "1xxx0000", H264Profile::kConstrainedBaseline},
    {0x58, "11xx0000", H264Profile::kConstrainedBaseline},
    {0x42, "x0xx0000", H264Profile::kBaseline},
    {0x58, "10xx0000", H264Profile::kBaseline},
    {0x58, "00xx0000", H264Profile::kExtended},
    {0x4D, "0x0x0000", H264Profile::kMain},
    {0x64, "00000000", H264Profile::kHigh},
    {0x64, "00001100", H264Profile::kConstrainedHigh},
    {0xF4, "00000000", H264Profile::kPredictiveHigh444},
}};

// Index 0 of the pattern is the top bit of the value. 0xE0 is 11100000 and fits "x1xx0000"; 0x10
// is 00010000 and does not, as its second bit is clear. The pattern must hold at least eight
// characters.
bool PatternMatches(std::string_view pattern, uint8_t value) {
  for (int bit = 0; bit < 8; ++bit) {
    char want = pattern[bit];
    bool set = (value >> (7 - bit)) & 1;
    if (want == 'x') continue;
    if ((want == '1') != set) return false;
  }
  return true;
}

constexpr uint8_t kConstraintSet3 = 0x10;
constexpr uint8_t kLevel1bHighIdc = 9;

bool IsKnownLevel(int32_t idc) {
  static constexpr std::array<int32_t, 16> kLevels = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
  return std::find(kLevels.begin(), kLevels.end(), idc) != kLevels.end();
}

// Doubling the level numbers leaves a free odd rank between neighbours: level 1 gives 20, 1b gives
// 21 and 1.1 gives 22. The enum value of 1b is 0, so comparing the raw values would put it below
// level 1.
int32_t LevelRank(H264Level level) {
  // 1b sits between 1 (10) and 1.1 (11).
  return level == H264Level::k1b ? 21 : static_cast<int32_t>(level) * 2;
}

}  // namespace

bool CodecNameIs(const SectionCodec& codec, std::string_view name) { return EqualsIgnoringCase(codec.name, name); }
bool IsRtxCodec(const SectionCodec& codec) { return CodecNameIs(codec, kRtxCodecName); }
bool IsRedCodec(const SectionCodec& codec) { return CodecNameIs(codec, kRedCodecName); }
bool IsComfortNoiseCodec(const SectionCodec& codec) { return CodecNameIs(codec, kComfortNoiseCodecName); }
bool IsFlexfecCodec(const SectionCodec& codec) { return CodecNameIs(codec, kFlexfecCodecName); }
bool IsMediaCodec(const SectionCodec& codec) {
  return !IsRtxCodec(codec) && !IsRedCodec(codec) && !IsFlexfecCodec(codec) && !CodecNameIs(codec, kUlpfecCodecName);
}

std::optional<std::string> GetCodecParameter(const SectionCodec& codec, std::string_view name) {
  auto it = codec.params.find(std::string(name));
  if (it == codec.params.end()) return std::nullopt;
  return it->second;
}

bool GetCodecIntParameter(const SectionCodec& codec, std::string_view name, int32_t* value) {
  // The argument order selects the overload that takes a parameter map, so this does not call
  // itself.
  return GetCodecIntParameter(name, codec.params, value);
}

void SetCodecParameter(SectionCodec& codec, std::string_view name, std::string_view value) {
  // Adds the parameter or overwrites an existing value.
  codec.params[std::string(name)] = std::string(value);
}

// The first entry wins when a payload type occurs twice. The pointer goes into `codecs` and shares
// its lifetime.
const SectionCodec* FindCodecByPayloadType(const CodecList& codecs, int32_t payload_type) {
  for (const SectionCodec& codec : codecs) {
    if (codec.payload_type == payload_type) return &codec;
  }
  return nullptr;
}

CodecCapability CodecCapabilityView(MediaType kind, const SectionCodec& codec) {
  CodecCapability capability;
  capability.name = codec.name;
  capability.kind = kind;
  // An unset clock rate stays absent instead of becoming 0, and video gets no channel count; a
  // preference has to leave the same fields absent to compare equal.
  if (codec.clock_rate > 0) capability.clock_rate = codec.clock_rate;
  if (kind == MediaType::kAudio) capability.channels = static_cast<int32_t>(std::max<uint32_t>(codec.channels, 1));
  capability.params = codec.params;
  return capability;
}

bool CodecsMatch(MediaType kind, const SectionCodec& a, const SectionCodec& b, const RtcSettingsSource&) {
  if (a.clock_rate != b.clock_rate || !EqualsIgnoringCase(a.name, b.name)) return false;
  if (kind == MediaType::kAudio && std::max<uint32_t>(a.channels, 1) != std::max<uint32_t>(b.channels, 1)) {
    return false;
  }
  // The names are already known to be equal, so testing `a` is enough here and for the formats
  // below.
  if (CodecNameIs(a, kH264CodecName)) {
    std::optional<H264ProfileLevelId> pa = H264ProfileLevelIdOf(a.params);
    std::optional<H264ProfileLevelId> pb = H264ProfileLevelIdOf(b.params);
    // Levels are left out, since they are negotiated afterwards. A malformed value on either side
    // means no match, even if both texts are identical.
    if (!pa || !pb || pa->profile != pb->profile) return false;
    // The values are compared as text, with a missing mode read as "0".
    return ParameterOr(a, kH264PacketizationModeParameter, "0") == ParameterOr(b, kH264PacketizationModeParameter, "0");
  }
  if (CodecNameIs(a, kVp9CodecName)) {
    return ParameterOr(a, kVp9ProfileParameter, "0") == ParameterOr(b, kVp9ProfileParameter, "0");
  }
  if (CodecNameIs(a, kAv1CodecName)) {
    return ParameterOr(a, kAv1ProfileParameter, "0") == ParameterOr(b, kAv1ProfileParameter, "0");
  }
  return true;
}

bool ReferencedCodecsMatch(MediaType kind, const CodecList& a_list, int32_t a_pt, const CodecList& b_list,
                           int32_t b_pt, const RtcSettingsSource& trials) {
  const SectionCodec* a = FindCodecByPayloadType(a_list, a_pt);
  const SectionCodec* b = FindCodecByPayloadType(b_list, b_pt);
  // A dangling reference on either side counts as a mismatch.
  if (!a || !b) return false;
  // A reference to a reference (RTX of RED, RED of RED) is compared by the codecs alone: no chain
  // is followed, so a loop of references cannot recurse.
  return CodecsMatch(kind, *a, *b, trials);
}

void IntersectFeedbackParams(SectionCodec& codec, const SectionCodec& other) {
  std::vector<FeedbackParam> kept;
  for (const FeedbackParam& param : codec.feedback_params) {
    // The second search drops repeats, so the result has each entry once, in the order of `codec`.
    if (std::find(other.feedback_params.begin(), other.feedback_params.end(), param) != other.feedback_params.end() &&
        std::find(kept.begin(), kept.end(), param) == kept.end()) {
      kept.push_back(param);
    }
  }
  codec.feedback_params = std::move(kept);
}

std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(std::string_view text) {
  // Six hex digits make exactly three bytes: profile_idc, profile_iop and level_idc. "42e01f"
  // splits into 0x42, 0xE0 and 31, which gives constrained baseline at level 3.1.
  if (text.size() != 6) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  uint8_t profile_idc = static_cast<uint8_t>(value >> 16);
  uint8_t profile_iop = static_cast<uint8_t>(value >> 8);
  int32_t level_idc = static_cast<int32_t>(value & 0xFF);
  H264Level level;
  // Level 1b shares level_idc 11 with level 1.1 in these three profiles, and only the constraint
  // bit separates them: "42f00b" is 1b, "42e00b" is 1.1. This test must come before the table of
  // known levels, which would accept 11 as level 1.1.
  if (level_idc == 11 && (profile_iop & kConstraintSet3) &&
      (profile_idc == 0x42 || profile_idc == 0x4D || profile_idc == 0x58)) {
    level = H264Level::k1b;
  } else if (level_idc == kLevel1bHighIdc) {
    level = H264Level::k1b;
  } else if (IsKnownLevel(level_idc)) {
    level = static_cast<H264Level>(level_idc);
  } else {
    return std::nullopt;
  }
  for (const ProfilePattern& row : kProfilePatterns) {
    if (row.profile_idc == profile_idc && PatternMatches(row.iop_pattern, profile_iop)) {
      return H264ProfileLevelId{row.profile, level};
    }
  }
  // A known profile_idc with constraint bits that fit no row is rejected too.
  return std::nullopt;
}

std::optional<H264ProfileLevelId> H264ProfileLevelIdOf(const std::map<std::string, std::string>& params) {
  auto it = params.find(std::string(kH264ProfileLevelIdParameter));
  // A missing parameter and a malformed one differ: the first yields the default pair, the second
  // no value.
  if (it == params.end()) return H264ProfileLevelId{};
  return ParseH264ProfileLevelId(it->second);
}

std::optional<std::string> H264ProfileLevelIdToText(const H264ProfileLevelId& id) {
  bool high = id.profile == H264Profile::kHigh || id.profile == H264Profile::kConstrainedHigh ||
              id.profile == H264Profile::kPredictiveHigh444;
  // These profiles need the constraint bit together with level_idc 11 (0x0b), so the whole text is
  // fixed. Each one parses back to the same profile and level 1b.
  if (id.level == H264Level::k1b && !high) {
    switch (id.profile) {
      case H264Profile::kConstrainedBaseline:
        return "42f00b";
      case H264Profile::kBaseline:
        return "42100b";
      case H264Profile::kMain:
        return "4d100b";
      case H264Profile::kExtended:
        return "58100b";
      default:
        return std::nullopt;
    }
  }
  std::string_view prefix;
  switch (id.profile) {
    case H264Profile::kConstrainedBaseline: prefix = "42e0"; break;
    case H264Profile::kBaseline: prefix = "4200"; break;
    case H264Profile::kMain: prefix = "4d00"; break;
    case H264Profile::kExtended: prefix = "5800"; break;
    case H264Profile::kConstrainedHigh: prefix = "640c"; break;
    case H264Profile::kHigh: prefix = "6400"; break;
    case H264Profile::kPredictiveHigh444: prefix = "f400"; break;
  }
  // The high profiles reach this line with level 1b and write 9, so kHigh gives "640009". Other
  // levels write their own number: 31 is 0x1f, which ends the text in "1f".
  int32_t idc = id.level == H264Level::k1b ? kLevel1bHighIdc : static_cast<int32_t>(id.level);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(prefix);
  text += kHex[(idc >> 4) & 0xF];
  text += kHex[idc & 0xF];
  return text;
}

bool H264LevelLess(H264Level a, H264Level b) { return LevelRank(a) < LevelRank(b); }

void NegotiateH264Parameters(const std::map<std::string, std::string>& local,
                             const std::map<std::string, std::string>& offered,
                             std::map<std::string, std::string>* answer) {
  const std::string key(kH264ProfileLevelIdParameter);
  // Without this return, two sides that both rely on the default would get an explicit parameter
  // in the answer.
  if (!local.count(key) && !offered.count(key)) return;
  std::optional<H264ProfileLevelId> ours = H264ProfileLevelIdOf(local);
  std::optional<H264ProfileLevelId> theirs = H264ProfileLevelIdOf(offered);
  if (!ours || !theirs || ours->profile != theirs->profile) return;
  auto allows_asymmetry = [](const std::map<std::string, std::string>& params) {
    auto it = params.find(std::string(kH264LevelAsymmetryParameter));
    return it != params.end() && it->second == "1";
  };
  // Both sides must say "1"; a missing parameter counts as no.
  bool asymmetry = allows_asymmetry(local) && allows_asymmetry(offered);
  // With our level 5.2 and an offered 3.1 in constrained baseline, asymmetry gives "42e034" and no
  // asymmetry gives "42e01f". A side that names no level enters with the default 3.1.
  H264Level level = asymmetry ? ours->level : (H264LevelLess(ours->level, theirs->level) ? ours->level : theirs->level);
  std::optional<std::string> text = H264ProfileLevelIdToText({theirs->profile, level});
  if (text) (*answer)[key] = *text;
}

std::string MapSettingsSource::Lookup(std::string_view key) const {
  // The map's transparent comparator allows a look-up by string_view without building a string.
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

bool IsSettingDisabled(const RtcSettingsSource& source, std::string_view key) {
  // A case-sensitive prefix test: "Disabled-x" counts, "disabled" does not.
  return source.Lookup(key).starts_with("Disabled");
}

}  // namespace rtc
