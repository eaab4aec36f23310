/*
 * Collects parsed tracks in order of arrival and files each configuration by track number, with
 * audio and video in separate maps, so one number can serve both types. Each addition writes the
 * track list and the matching map together, while the configuration getters read the maps alone. A
 * separate helper condenses a video configuration into the record that support checks use.
 */
#include "media/base/track_list.h"

#include "base/logging.h"

namespace media {

const MediaTrack& MediaTrackList::AddAudioTrack(const AudioStreamConfig& config,
                                                int32_t track_number, std::string kind,
                                                std::string label, std::string language) {
  // Must come before the push_back: emplace keeps the existing entry for a repeated number, so the
  // list would gain a second track whose configuration was dropped.
  CHECK(!audio_configs_.contains(track_number)) << "duplicate audio track " << track_number;
  tracks_.push_back(std::make_unique<MediaTrack>(
      MediaTrack{MediaTrack::Type::kAudio, track_number, std::move(kind), std::move(label),
                 std::move(language), "audio-" + std::to_string(track_number)}));
  audio_configs_.emplace(track_number, config);
  // The vector holds pointers, so this reference stays valid when later additions make it
  // reallocate.
  return *tracks_.back();
}

const MediaTrack& MediaTrackList::AddVideoTrack(const VideoStreamConfig& config,
                                                int32_t track_number, std::string kind,
                                                std::string label, std::string language) {
  CHECK(!video_configs_.contains(track_number)) << "duplicate video track " << track_number;
  tracks_.push_back(std::make_unique<MediaTrack>(
      MediaTrack{MediaTrack::Type::kVideo, track_number, std::move(kind), std::move(label),
                 std::move(language), "video-" + std::to_string(track_number)}));
  video_configs_.emplace(track_number, config);
  return *tracks_.back();
}

const AudioStreamConfig& MediaTrackList::GetAudioConfig(int32_t track_number) const {
  // Built on the first call and never deleted, so references handed out earlier still work while
  // statics are destroyed at exit.
  static const AudioStreamConfig* const kDefault = new AudioStreamConfig();
  auto it = audio_configs_.find(track_number);
  return it == audio_configs_.end() ? *kDefault : it->second;
}

const VideoStreamConfig& MediaTrackList::GetVideoConfig(int32_t track_number) const {
  static const VideoStreamConfig* const kDefault = new VideoStreamConfig();
  auto it = video_configs_.find(track_number);
  return it == video_configs_.end() ? *kDefault : it->second;
}

VideoTypeRecord VideoTypeFromConfig(const VideoStreamConfig& config) {
  VideoTypeRecord record;
  record.codec = config.codec();
  record.profile = config.profile();
  switch (config.codec()) {
    case VideoCodec::kH264:
    case VideoCodec::kVp9:
    case VideoCodec::kHevc:
      record.level = 10;
      break;
    case VideoCodec::kDolbyVision:
      record.level = 1;
      break;
    case VideoCodec::kAv1:
      record.level = 20;
      break;
    default:
      record.level = 0;
  }
  record.color = config.color();
  return record;
}

}  // namespace media
