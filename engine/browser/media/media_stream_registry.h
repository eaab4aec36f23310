// The browser's registry of media sources granted ahead of a request: a frame's source is
// registered for one requesting frame and origin, under an id nobody can guess; the requester
// later names that id to open the stream. An id is good for its requester only, and once. UI
// thread only.
#ifndef BRONTILE_ENGINE_BROWSER_MEDIA_MEDIA_STREAM_REGISTRY_H_
#define BRONTILE_ENGINE_BROWSER_MEDIA_MEDIA_STREAM_REGISTRY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/common/media_stream.h"

namespace engine {

// What a registration is for: 1 a stream the requester opens itself.
enum class MediaRegistrationKind : int32_t { kForOpenStream = 1 };

class MediaStreamRegistry {
 public:
  static MediaStreamRegistry* Get();

  // Registers `source` for the requesting frame (render process id, routing id) and its origin;
  // the id text (43 characters of the URL-safe base64 alphabet).
  std::string RegisterStream(int32_t requester_process_id, int32_t requester_routing_id,
                             const std::string& requester_origin, const DesktopMediaId& source,
                             MediaRegistrationKind kind);
  // The source of `id` when the same frame and origin name it (the id is used up then); none
  // for an unknown id and for anybody else (the id stays for its requester).
  std::optional<DesktopMediaId> TakeStream(const std::string& id, int32_t requester_process_id,
                                           int32_t requester_routing_id, const std::string& requester_origin);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    int32_t process_id;
    int32_t routing_id;
    std::string origin;
    DesktopMediaId source;
    MediaRegistrationKind kind;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_MEDIA_MEDIA_STREAM_REGISTRY_H_
