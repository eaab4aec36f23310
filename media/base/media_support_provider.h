// The audio and video type queries and the process-wide media support provider that the embedder
// installs to answer them.
#ifndef BRONTILE_MEDIA_BASE_MEDIA_SUPPORT_PROVIDER_H_
#define BRONTILE_MEDIA_BASE_MEDIA_SUPPORT_PROVIDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/audio_stream_config.h"
#include "media/base/video_color.h"
#include "media/base/video_stream_config.h"

namespace media {

struct AudioTypeQuery {
  AudioCodec codec = AudioCodec::kUnknown;
  AudioCodecProfile profile = AudioCodecProfile::kUnknown;
  bool spatial_rendering = false;
};

struct VideoTypeQuery {
  VideoCodec codec = VideoCodec::kUnknown;
  VideoCodecProfile profile = VideoCodecProfile::kUnknown;
  int32_t level = 0;
  VideoColorDescription color;
  uint8_t hdr_metadata_kind = 0;  // 0 none
};

class MediaSupportProvider {
 public:
  virtual ~MediaSupportProvider() = default;
  virtual bool IsSupportedAudioType(const AudioTypeQuery& query) = 0;
  virtual bool IsSupportedVideoType(const VideoTypeQuery& query) = 0;
  // Whether a compressed audio bitstream of `codec` can be passed through to the audio device.
  virtual bool IsSupportedBitstreamAudioCodec(AudioCodec codec) = 0;
  virtual bool IsSupportedKeySystem(std::string_view key_system) { return false; }
  virtual std::vector<std::string> GetSupportedKeySystems() { return {}; }
};

// Installed once at start-up, before media code runs; null until then. Not owned.
void SetMediaSupportProvider(MediaSupportProvider* provider);
MediaSupportProvider* GetMediaSupportProvider();

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_MEDIA_SUPPORT_PROVIDER_H_
