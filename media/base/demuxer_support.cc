/*
 * Adds the audio and video budgets of one device class: 2 + 30 = 32 MiB on low-end devices, else
 * 162 MiB.
 */
#include "media/base/demuxer_support.h"

#include "base/system/sys_info.h"

namespace media {

int64_t GetDemuxerMemoryLimit() {
  const int64_t audio = base::IsLowEndDevice() ? kLowEndDemuxerAudioBudget : kDemuxerAudioBudget;
  const int64_t video = base::IsLowEndDevice() ? kLowEndDemuxerVideoBudget : kDemuxerVideoBudget;
  return audio + video;
}

bool IsPlatformMediaFeatureEnabled() { return false; }

}  // namespace media
