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

 private:
  const std::string kind_;
  const std::string id_;
  std::atomic<bool> enabled_{true};
};

// Audio for "audio", video for "video", nothing for any other text.
std::optional<MediaType> MediaTypeOfTrackKind(std::string_view kind);
// "audio", "video", "data" or "unsupported".
std::string_view MediaTypeName(MediaType type);

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_MEDIA_TRACK_H_
