// Whether this process can decode an audio or video type at all: the installed media support
// provider answers when there is one, built-in rules otherwise. Also the record by which a decoder
// states which video configurations it accepts.
#ifndef BRONTILE_MEDIA_BASE_SUPPORT_CHECKS_H_
#define BRONTILE_MEDIA_BASE_SUPPORT_CHECKS_H_

#include <cstdint>
#include <vector>

#include "media/base/media_support_provider.h"
#include "media/base/video_stream_config.h"

namespace media {

bool IsSupportedAudioType(const AudioTypeQuery& query);
bool IsSupportedVideoType(const VideoTypeQuery& query);
// H.264, VP8, VP9 and AV1; Theora when its feature switch is on.
bool IsBuiltInVideoCodec(VideoCodec codec);

struct SupportedVideoDecoderConfig {
  VideoCodecProfile profile_min = VideoCodecProfile::kUnknown;
  VideoCodecProfile profile_max = VideoCodecProfile::kUnknown;
  MediaSize coded_size_min;
  MediaSize coded_size_max;
  bool allow_encrypted = true;
  bool require_encrypted = false;
};

SupportedVideoDecoderConfig MakeSupportedVideoDecoderConfig(VideoCodecProfile profile_min,
                                                            VideoCodecProfile profile_max,
                                                            MediaSize coded_size_min,
                                                            MediaSize coded_size_max,
                                                            bool allow_encrypted,
                                                            bool require_encrypted);
bool MatchesSupportedVideoDecoderConfig(const SupportedVideoDecoderConfig& supported,
                                        const VideoStreamConfig& config);

// Profiles that the platform decodes beyond the built-in ones (hardware decoders report them).
// Replaces the process-wide list.
void SetProcessValueList(std::vector<int32_t> values);
std::vector<int32_t> GetProcessValueList();

// The operating-system version value of the platform layer; xHE-AAC needs at least 23. 0 until the
// platform layer reports one.
void SetPlatformOsVersionValue(int value);
int GetPlatformOsVersionValue();

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_SUPPORT_CHECKS_H_
