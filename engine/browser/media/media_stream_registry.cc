/*
 * Keeps a map from random ids to granted sources. RegisterStream stores a source with the frame
 * and origin it is meant for, and TakeStream hands it out and erases it when all three match.
 */
#include "engine/browser/media/media_stream_registry.h"

#include <cstring>

#include "base/random_token.h"

namespace engine {
namespace {

constexpr char kUrlSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// 32 random bytes in unpadded URL-safe base64.
std::string NewStreamId() {
  unsigned char bytes[32];
  for (int i = 0; i < 2; ++i) {
    const base::RandomToken token = base::RandomToken::Create();
    std::memcpy(bytes + i * 16, &token.high, 8);
    std::memcpy(bytes + i * 16 + 8, &token.low, 8);
  }
  std::string id;
  uint32_t bits = 0;
  int count = 0;
  // Each byte adds 8 bits at the bottom and groups of 6 leave from the top; the mask ignores bits
  // already used. The 256 bits give 42 characters and leave 4 bits.
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      id.push_back(kUrlSafeAlphabet[(bits >> count) & 0x3F]);
    }
  }
  // The last 4 bits are filled up with two zeros to make the 43rd character.
  if (count > 0) id.push_back(kUrlSafeAlphabet[(bits << (6 - count)) & 0x3F]);
  return id;
}

}  // namespace

MediaStreamRegistry* MediaStreamRegistry::Get() {
  static MediaStreamRegistry* registry = new MediaStreamRegistry();
  return registry;
}

std::string MediaStreamRegistry::RegisterStream(int32_t requester_process_id, int32_t requester_routing_id,
                                                const std::string& requester_origin, const DesktopMediaId& source,
                                                MediaRegistrationKind kind) {
  std::string id = NewStreamId();
  while (entries_.count(id)) id = NewStreamId();
  entries_[id] = {requester_process_id, requester_routing_id, requester_origin, source, kind};
  return id;
}

std::optional<DesktopMediaId> MediaStreamRegistry::TakeStream(const std::string& id, int32_t requester_process_id,
                                                              int32_t requester_routing_id,
                                                              const std::string& requester_origin) {
  auto it = entries_.find(id);
  // A wrong requester gets the same answer as an unknown id.
  if (it == entries_.end() || it->second.process_id != requester_process_id ||
      it->second.routing_id != requester_routing_id || it->second.origin != requester_origin)
    return std::nullopt;
  // Copied out first, as the erase destroys the entry.
  DesktopMediaId source = it->second.source;
  entries_.erase(it);
  return source;
}

}  // namespace engine
