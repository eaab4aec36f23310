/*
 * Maps a track's kind text to a MediaType and a MediaType to its name; kinds match exactly, so
 * "Audio" gives nothing, and kUnsupported leaves the switch to reach the last return.
 */
#include "rtc/peer_connection/media_track.h"

namespace rtc {

std::optional<MediaType> MediaTypeOfTrackKind(std::string_view kind) {
  if (kind == kAudioTrackKind) return MediaType::kAudio;
  if (kind == kVideoTrackKind) return MediaType::kVideo;
  return std::nullopt;
}

std::string_view MediaTypeName(MediaType type) {
  switch (type) {
    case MediaType::kAudio:
      return "audio";
    case MediaType::kVideo:
      return "video";
    case MediaType::kData:
      return "data";
    case MediaType::kUnsupported:
      break;
  }
  return "unsupported";
}

}  // namespace rtc
