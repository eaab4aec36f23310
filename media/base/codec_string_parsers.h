// Parsers of the structured video codec strings of a codecs parameter: VP9, AV1, AVC, HEVC and
// Dolby Vision. Each returns whether the string is well formed; outputs written before a later
// check fails keep their new values, so callers read them only on success.
#ifndef BRONTILE_MEDIA_BASE_CODEC_STRING_PARSERS_H_
#define BRONTILE_MEDIA_BASE_CODEC_STRING_PARSERS_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "media/base/video_color.h"
#include "media/base/video_stream_config.h"

namespace media {

// vp09.PP.LL.DD[.CC[.cp[.tc[.mc[.FF]]]]]
bool ParseVp9CodecString(std::string_view text, VideoCodecProfile* profile, uint8_t* level,
                         VideoColorDescription* color);
// "vp9" or "vp9.0": profile unknown, level 0.
bool ParseLegacyVp9CodecString(std::string_view text, VideoCodecProfile* profile, uint8_t* level);
// av01.P.LLT.DD[.M.CCC.cp.tc.mc.F]
bool ParseAv1CodecString(std::string_view text, VideoCodecProfile* profile, uint8_t* level,
                         VideoColorDescription* color);
// avc1.PPCCLL or avc3.PPCCLL; either output may be null.
bool ParseAvcCodecString(std::string_view text, VideoCodecProfile* profile, uint8_t* level);
// hev1.[A|B|C]idc.compat.[L|H]level[.constraint bytes] or hvc1...; either output may be null.
bool ParseHevcCodecString(std::string_view text, VideoCodecProfile* profile, uint8_t* level);
// dva1/dvav (AVC based) or dvh1/dvhe (HEVC based), then .PP.LL
bool ParseDolbyVisionCodecString(std::string_view text, VideoCodecProfile* profile,
                                 uint8_t* level);

// The profile of an H.264 profile_idc; none for an unknown one.
std::optional<VideoCodecProfile> H264ProfileFromIdc(uint32_t idc);
// The profile of an HEVC general_profile_idc or, failing that, the first compatible one, where
// bit j of `compatibility_flags` marks profile j compatible (the order of the codec string; the
// configuration record stores the flags most significant bit first).
std::optional<VideoCodecProfile> HevcProfileFromIdc(uint32_t idc, uint32_t compatibility_flags);
// The profile of a Dolby Vision profile number (0, 4, 5, 7, 8, 9); none for any other.
std::optional<VideoCodecProfile> DolbyVisionProfileFromNumber(uint32_t number);
// Profiles 0 and 9 build on H.264, the others on HEVC.
bool IsAvcBasedDolbyVisionProfile(VideoCodecProfile profile);

// Strict whole-field conversions: no signs other than a leading '-' for the signed form, no blanks.
std::optional<int64_t> ParseDecimalInt(std::string_view text);
std::optional<uint64_t> ParseDecimalUint(std::string_view text);
std::optional<uint32_t> ParseHexUint32(std::string_view text);

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_CODEC_STRING_PARSERS_H_
