// The renderer's in-memory resource cache: what the process's frames fetched and made, by
// resource kind, until it is cleared. The kinds, in order: images, style sheets, scripts, XSL
// style sheets, fonts, other resources. Each entry counts its resources, their encoded bytes and
// their decoded bytes (a script's text as the engine keeps it, two bytes a character).
#ifndef BRONTILE_ENGINE_RENDERER_MEMORY_CACHE_H_
#define BRONTILE_ENGINE_RENDERER_MEMORY_CACHE_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace engine {

enum class ResourceKind { kImage = 0, kStyleSheet, kScript, kXslStyleSheet, kFont, kOther };
inline constexpr size_t kResourceKindCount = 6;

struct ResourceTypeStat {
  uint32_t count = 0;
  uint64_t size = 0;
  uint64_t decoded_size = 0;
};
using ResourceTypeStats = std::array<ResourceTypeStat, kResourceKindCount>;

class MemoryCache {
 public:
  // The process's cache (render thread only).
  static MemoryCache& Get();

  // A resource of `kind` kept under `url`; one url counts once (the latest one stands).
  void Add(ResourceKind kind, const std::string& url, uint64_t encoded_bytes, uint64_t decoded_bytes);
  ResourceTypeStats GetStatistics() const;
  void Clear();

 private:
  struct Entry {
    ResourceKind kind;
    uint64_t encoded_bytes;
    uint64_t decoded_bytes;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_MEMORY_CACHE_H_
