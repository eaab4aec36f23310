// The media tracks an application attaches to a connection: a kind ("audio" or "video") and an
// id. The media itself comes from elsewhere; the connection only routes tracks to senders.
#ifndef BRONTILE_RTC_PEER_CONNECTION_MEDIA_TRACK_H_
#define BRONTILE_RTC_PEER_CONNECTION_MEDIA_TRACK_H_

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rtc/sdp/session_description.h"

namespace rtc {

inline constexpr std::string_view kAudioTrackKind = "audio";
inline constexpr std::string_view kVideoTrackKind = "video";

// What produces a video track's frames (a capture device, for a camera track), as statistics see
// it: the size of the frames it delivers. Any thread.
class VideoTrackSource {
 public:
  virtual ~VideoTrackSource() = default;
  // False until a frame came.
  virtual bool GetInputSize(int32_t* width, int32_t* height) const = 0;
};

class MediaTrack {
 public:
  // Any kind text is kept; the connection refuses kinds other than the two above.
  static std::shared_ptr<MediaTrack> Create(std::string kind, std::string id) {
    return std::make_shared<MediaTrack>(std::move(kind), std::move(id));
  }
  MediaTrack(std::string kind, std::string id) : kind_(std::move(kind)), id_(std::move(id)) {}

  const std::string& kind() const { return kind_; }
  const std::string& id() const { return id_; }
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  void set_enabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
  // The source behind a video track; null when it has none. Set before the track is shared.
  void set_video_source(std::shared_ptr<VideoTrackSource> source) { video_source_ = std::move(source); }
  const std::shared_ptr<VideoTrackSource>& video_source() const { return video_source_; }

 private:
  const std::string kind_;
  const std::string id_;
  std::atomic<bool> enabled_{true};
  std::shared_ptr<VideoTrackSource> video_source_;
};

// Audio for "audio", video for "video", nothing for any other text.
std::optional<MediaType> MediaTypeOfTrackKind(std::string_view kind);
// "audio", "video", "data" or "unsupported".
std::string_view MediaTypeName(MediaType type);

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_MEDIA_TRACK_H_
