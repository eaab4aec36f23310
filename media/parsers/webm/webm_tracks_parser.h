// The Info element (timecode scale, duration, date) and the Tracks element of a WebM segment:
// the first audio and the first video TrackEntry become stream configurations and tracks.
#ifndef BRONTILE_MEDIA_PARSERS_WEBM_WEBM_TRACKS_PARSER_H_
#define BRONTILE_MEDIA_PARSERS_WEBM_WEBM_TRACKS_PARSER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/base/media_time.h"
#include "media/base/track_list.h"
#include "media/parsers/webm/webm_content_encodings.h"
#include "media/parsers/webm/webm_list_parser.h"
#include "media/parsers/webm/webm_track_config.h"

namespace media {

class WebmInfoParser : public WebmParserClient {
 public:
  WebmInfoParser();
  // Bytes of the Info element consumed, 0 when it is incomplete, -1 on error.
  int Parse(const uint8_t* data, int size);

  int64_t timecode_scale() const { return timecode_scale_; }
  double duration() const { return duration_; }
  // Microseconds since the Unix epoch; 0 when the segment has no date.
  int64_t date() const { return date_; }

  WebmParserClient* OnListStart(int32_t id) override;
  bool OnListEnd(int32_t id) override;
  bool OnUInt(int32_t id, uint64_t value) override;
  bool OnFloat(int32_t id, double value) override;
  bool OnBinary(int32_t id, const uint8_t* data, int size) override;
  bool OnString(int32_t id, const std::string& text) override { return true; }

 private:
  int64_t timecode_scale_ = -1;
  double duration_ = -1.0;
  int64_t date_ = 0;
};

class WebmTracksParser : public WebmParserClient {
 public:
  explicit WebmTracksParser(MediaEventLog* log);
  ~WebmTracksParser() override;

  int Parse(const uint8_t* data, int size);

  int64_t audio_track_number() const { return audio_track_number_; }
  int64_t video_track_number() const { return video_track_number_; }
  const std::string& audio_encryption_key_id() const { return audio_key_id_; }
  const std::string& video_encryption_key_id() const { return video_key_id_; }
  const std::set<int64_t>& ignored_tracks() const { return ignored_tracks_; }
  int32_t detected_audio_track_count() const { return detected_audio_tracks_; }
  int32_t detected_video_track_count() const { return detected_video_tracks_; }
  const AudioStreamConfig& audio_config() const { return audio_config_; }
  const VideoStreamConfig& video_config() const { return video_config_; }
  std::unique_ptr<MediaTrackList> TakeTrackList() { return std::move(tracks_); }

  // The default duration truncated to a multiple of the timecode scale, or none when it is not
  // positive or below one microsecond.
  std::optional<MediaTime> AudioDefaultDuration(int64_t timecode_scale_ns) const;
  std::optional<MediaTime> VideoDefaultDuration(int64_t timecode_scale_ns) const;

  WebmParserClient* OnListStart(int32_t id) override;
  bool OnListEnd(int32_t id) override;
  bool OnUInt(int32_t id, uint64_t value) override;
  bool OnFloat(int32_t id, double value) override { return true; }
  bool OnBinary(int32_t id, const uint8_t* data, int size) override;
  bool OnString(int32_t id, const std::string& text) override;

 private:
  void ResetTrackEntry();
  bool OnTrackEntryEnd();

  // The TrackEntry being read.
  int64_t track_type_ = -1;
  int64_t track_number_ = -1;
  std::string name_;
  std::string language_;
  std::string codec_id_;
  std::vector<uint8_t> codec_private_;
  int64_t seek_preroll_ = -1;
  int64_t codec_delay_ = -1;
  int64_t default_duration_ = -1;
  std::unique_ptr<WebmContentEncodingsClient> encodings_client_;

  int64_t audio_track_number_ = -1;
  int64_t audio_default_duration_ = -1;
  int64_t video_track_number_ = -1;
  int64_t video_default_duration_ = -1;
  std::set<int64_t> ignored_tracks_;
  std::string audio_key_id_;
  std::string video_key_id_;
  MediaEventLog* log_;
  WebmAudioClient audio_client_;
  AudioStreamConfig audio_config_;
  WebmVideoClient video_client_;
  VideoStreamConfig video_config_;
  int32_t detected_audio_tracks_ = 0;
  int32_t detected_video_tracks_ = 0;
  std::unique_ptr<MediaTrackList> tracks_;
  bool parsed_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PARSERS_WEBM_WEBM_TRACKS_PARSER_H_
