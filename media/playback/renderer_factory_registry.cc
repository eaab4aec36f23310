/*
 * Keeps renderer factories in a map by kind and works out which kind applies at the moment of
 * asking. Conditional kinds are tried in map order with the base kind as fallback, so the same
 * call can give another factory once a condition changes. Conditions have a map of their own,
 * which is why replacing a factory leaves its condition in place.
 */
#include "media/playback/renderer_factory_registry.h"

#include "base/logging.h"

namespace media {

std::string_view RendererKindName(RendererKind kind) {
  switch (kind) {
    case RendererKind::kDefault: return "default renderer";
    case RendererKind::kTest: return "test renderer";
    case RendererKind::kRemotePlayback: return "remote playback renderer";
    case RendererKind::kStreaming: return "streaming renderer";
    case RendererKind::kCasting: return "casting renderer";
    case RendererKind::kEmbedder: return "embedder renderer";
    case RendererKind::kProtectedMedia: return "protected media renderer";
    case RendererKind::kPlatformMedia: return "platform media renderer";
    case RendererKind::kShell: return "shell renderer";
    case RendererKind::kMirroring: return "mirroring renderer";
    case RendererKind::kOffload: return "offload renderer";
  }
  // Reached by a value cast from outside the enumerators, such as 11.
  return "unknown renderer";
}

void RendererFactoryRegistry::AddRendererFactory(RendererKind kind,
                                                 std::unique_ptr<RendererFactory> factory) {
  factories_[kind] = std::move(factory);
}

void RendererFactoryRegistry::AddBaseRendererFactory(RendererKind kind,
                                                     std::unique_ptr<RendererFactory> factory) {
  AddRendererFactory(kind, std::move(factory));
  base_kind_ = kind;
}

void RendererFactoryRegistry::AddConditionalRendererFactory(RendererKind kind,
                                                            std::unique_ptr<RendererFactory> factory,
                                                            Condition condition) {
  conditions_.try_emplace(kind, std::move(condition));
  AddRendererFactory(kind, std::move(factory));
}

RendererKind RendererFactoryRegistry::GetCurrentRendererKind() {
  // With conditions for kinds 2 and 4 both holding, 2 wins and the condition of 4 is not run. A
  // null condition counts as not holding.
  for (const auto& [kind, condition] : conditions_) {
    Condition held = condition;  // keep it alive across the call
    if (held && held.Run()) return kind;
  }
  CHECK(base_kind_.has_value()) << "no base renderer kind was registered";
  return *base_kind_;
}

RendererFactory* RendererFactoryRegistry::GetCurrentRendererFactory() {
  // The registry keeps ownership; the pointer lasts until a factory is added again for that kind.
  return factories_[GetCurrentRendererKind()].get();
}

}  // namespace media
