// The tracks a container parser found, with the decoder configuration of each track number, and
// the compact video type that support checks use.
#ifndef BRONTILE_MEDIA_BASE_TRACK_LIST_H_
#define BRONTILE_MEDIA_BASE_TRACK_LIST_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/base/audio_stream_config.h"
#include "media/base/video_stream_config.h"

namespace media {

struct MediaTrack {
  enum class Type : int32_t { kAudio = 0, kVideo = 1 };
  Type type;
  int32_t track_number;
  std::string kind;
  std::string label;
  std::string language;
  // "audio-N" or "video-N" after the track number.
  std::string id;
};

class MediaTrackList {
 public:
  MediaTrackList() = default;
  MediaTrackList(const MediaTrackList&) = delete;
  MediaTrackList& operator=(const MediaTrackList&) = delete;

  // A track number that already has a configuration of the same type ends the process.
  const MediaTrack& AddAudioTrack(const AudioStreamConfig& config, int32_t track_number,
                                  std::string kind, std::string label, std::string language);
  const MediaTrack& AddVideoTrack(const VideoStreamConfig& config, int32_t track_number,
                                  std::string kind, std::string label, std::string language);

  // The stored configuration, or a shared default one when the number has none.
  const AudioStreamConfig& GetAudioConfig(int32_t track_number) const;
  const VideoStreamConfig& GetVideoConfig(int32_t track_number) const;

  const std::vector<std::unique_ptr<MediaTrack>>& tracks() const { return tracks_; }
  const std::map<int32_t, AudioStreamConfig>& audio_configs() const { return audio_configs_; }
  const std::map<int32_t, VideoStreamConfig>& video_configs() const { return video_configs_; }

 private:
  std::vector<std::unique_ptr<MediaTrack>> tracks_;
  std::map<int32_t, AudioStreamConfig> audio_configs_;
  std::map<int32_t, VideoStreamConfig> video_configs_;
};

struct VideoTypeRecord {
  VideoCodec codec = VideoCodec::kUnknown;
  VideoCodecProfile profile = VideoCodecProfile::kUnknown;
  uint8_t level = 0;
  VideoColorDescription color;
  int32_t hdr_metadata_kind = 0;
};

// Codec and profile copied; a nominal level per codec (10 for H.264, VP9 and HEVC, 1 for Dolby
// Vision, 20 for AV1, else 0); the colour copied; no HDR metadata.
VideoTypeRecord VideoTypeFromConfig(const VideoStreamConfig& config);

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_TRACK_LIST_H_
