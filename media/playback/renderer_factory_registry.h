// Chooses the renderer a media player plays its streams with: one factory per renderer kind, a
// base kind, and conditional kinds whose conditions are asked each time a factory is needed.
#ifndef BRONTILE_MEDIA_PLAYBACK_RENDERER_FACTORY_REGISTRY_H_
#define BRONTILE_MEDIA_PLAYBACK_RENDERER_FACTORY_REGISTRY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "base/functional/callback.h"
#include "media/playback/pipeline_interfaces.h"

namespace media {


enum class RendererKind : int32_t {
  kDefault = 0,
  kTest = 1,
  kRemotePlayback = 2,
  kStreaming = 3,
  kCasting = 4,
  kEmbedder = 5,
  kProtectedMedia = 6,  // what a decryption context that needs its own renderer asks for
  kPlatformMedia = 7,
  kShell = 8,
  kMirroring = 9,
  kOffload = 10,
};
inline constexpr int32_t kRendererKindCount = 11;

// A plain-words name for each kind; "unknown renderer" outside 0..10.
std::string_view RendererKindName(RendererKind kind);

class RendererFactory {
 public:
  virtual ~RendererFactory() = default;
  virtual std::unique_ptr<MediaRenderer> CreateRenderer() = 0;
};

class RendererFactoryRegistry {
 public:
  using Condition = base::RepeatingCallback<bool()>;

  RendererFactoryRegistry() = default;
  RendererFactoryRegistry(const RendererFactoryRegistry&) = delete;
  RendererFactoryRegistry& operator=(const RendererFactoryRegistry&) = delete;
  virtual ~RendererFactoryRegistry() = default;

  // Replaces (and destroys) an earlier factory of the kind.
  void AddRendererFactory(RendererKind kind, std::unique_ptr<RendererFactory> factory);
  // ... and makes the kind the base choice, overwriting an earlier one.
  void AddBaseRendererFactory(RendererKind kind, std::unique_ptr<RendererFactory> factory);
  // The first condition of a kind stays; the factory always replaces.
  void AddConditionalRendererFactory(RendererKind kind, std::unique_ptr<RendererFactory> factory,
                                     Condition condition);

  // The smallest conditional kind whose condition holds, else the base kind. No base kind then
  // is a configuration error that ends the process.
  RendererKind GetCurrentRendererKind();
  // The current kind's factory; null (leaving an empty entry) when none was added for it.
  RendererFactory* GetCurrentRendererFactory();

  size_t factory_entries_for_testing() const { return factories_.size(); }

 private:
  std::optional<RendererKind> base_kind_;
  std::map<RendererKind, Condition> conditions_;
  std::map<RendererKind, std::unique_ptr<RendererFactory>> factories_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_RENDERER_FACTORY_REGISTRY_H_
