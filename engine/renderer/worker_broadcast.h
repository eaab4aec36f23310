// What a worker's broadcast channels send through their owners, and what comes back to them: the
// channel's name, the message in the page's serialised form and a path of ids that names the
// posting channel (up: the ids of the workers it went through, outermost first, then the channel's
// own id in its worker; down: what is left of that path below the worker that reads it, empty for
// a message no channel there posted).
#ifndef BRONTILE_ENGINE_RENDERER_WORKER_BROADCAST_H_
#define BRONTILE_ENGINE_RENDERER_WORKER_BROADCAST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/channel_message.h"

namespace engine {

// Workers inside workers go no deeper than this in a path.
inline constexpr uint32_t kMaxWorkerBroadcastDepth = 64;

inline std::string WriteWorkerBroadcast(std::string_view name, std::string_view message,
                                        const std::vector<uint64_t>& path) {
  PayloadWriter payload;
  payload.String(name).String(message).U32(static_cast<uint32_t>(path.size()));
  for (uint64_t id : path) payload.U64(id);
  return payload.TakeBytes();
}

inline bool ReadWorkerBroadcast(std::string_view record, std::string* name, std::string* message,
                                std::vector<uint64_t>* path) {
  PayloadReader payload(record);
  uint32_t depth = 0;
  if (!payload.String(name) || !payload.String(message) || !payload.U32(&depth) || depth > kMaxWorkerBroadcastDepth)
    return false;
  path->resize(depth);
  for (uint64_t& id : *path)
    if (!payload.U64(&id)) return false;
  return payload.AtEnd();
}

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_WORKER_BROADCAST_H_
