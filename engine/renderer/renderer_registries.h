// What the renderer is told once and asked later, kept as given: the embedder's URL schemes by
// kind, and the element names it defines. Used on the render thread.
#ifndef BRONTILE_ENGINE_RENDERER_RENDERER_REGISTRIES_H_
#define BRONTILE_ENGINE_RENDERER_RENDERER_REGISTRIES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/main/engine_client.h"

namespace engine {

class RendererSchemeRegistry {
 public:
  static RendererSchemeRegistry* Get();

  // Adds each scheme to its kind's list, once.
  void Add(const SchemeRegistrations& schemes);
  const SchemeRegistrations& schemes() const { return schemes_; }
  // Whether `scheme` is in the list `kind` names (&SchemeRegistrations::secure_schemes, ...).
  bool Contains(std::vector<std::string> SchemeRegistrations::*kind, std::string_view scheme) const;

 private:
  SchemeRegistrations schemes_;
};

class ElementNameList {
 public:
  static ElementNameList* Get();

  // Kept once each, in the order given.
  void Add(std::string name);
  bool Contains(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// While alive, `name` is the element being defined or upgraded (scopes nest; the innermost one
// answers).
class ElementNameScope {
 public:
  explicit ElementNameScope(std::string name);
  ElementNameScope(const ElementNameScope&) = delete;
  ElementNameScope& operator=(const ElementNameScope&) = delete;
  ~ElementNameScope();

  // Null outside every scope.
  static const std::string* Current();

 private:
  std::string name_;
  ElementNameScope* outer_;
};

// Resources the embedder serves the renderer by id, as shared bytes: the provider answers null for
// ids it does not serve. Installing a provider replaces the one before.
using ResourceBytesProvider = std::shared_ptr<const std::string> (*)(int32_t resource_id);
void SetResourceBytesProvider(ResourceBytesProvider provider);
// Null without a provider, or when the provider has no such resource.
std::shared_ptr<const std::string> GetProvidedResourceBytes(int32_t resource_id);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_RENDERER_REGISTRIES_H_
