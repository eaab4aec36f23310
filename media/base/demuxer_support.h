// The memory budget of a demuxer and the gate of the platform media feature.
#ifndef BRONTILE_MEDIA_BASE_DEMUXER_SUPPORT_H_
#define BRONTILE_MEDIA_BASE_DEMUXER_SUPPORT_H_

#include <cstdint>

namespace media {

// Audio 2 MiB + video 30 MiB on a low-end device, else 12 MiB + 150 MiB.
inline constexpr int64_t kLowEndDemuxerAudioBudget = 0x200000;
inline constexpr int64_t kLowEndDemuxerVideoBudget = 0x1E00000;
inline constexpr int64_t kDemuxerAudioBudget = 0xC00000;
inline constexpr int64_t kDemuxerVideoBudget = 0x9600000;

// The bytes all streams of one demuxer may queue together.
int64_t GetDemuxerMemoryLimit();

// Off on Linux: there is no platform media feature to gate.
bool IsPlatformMediaFeatureEnabled();

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_DEMUXER_SUPPORT_H_
