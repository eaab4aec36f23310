/*
 * Holds what the embedder registers for the renderer: schemes by kind, element names, the element
 * name currently in scope and a resource provider. The two registries are made on first use and
 * not destroyed, so they stay usable during process exit. Their lists and the scope chain have no
 * lock, while the provider pointer is atomic.
 */
#include "engine/renderer/renderer_registries.h"

#include <algorithm>
#include <atomic>

namespace engine {
namespace {

// The innermost open scope, head of a chain linked through outer_.
ElementNameScope* g_current_scope = nullptr;

void AddOnce(std::vector<std::string>* list, const std::string& value) {
  if (std::find(list->begin(), list->end(), value) == list->end()) list->push_back(value);
}

}  // namespace

RendererSchemeRegistry* RendererSchemeRegistry::Get() {
  static auto* registry = new RendererSchemeRegistry();
  return registry;
}

void RendererSchemeRegistry::Add(const SchemeRegistrations& schemes) {
  // A kind missing from this list would be dropped without notice, so a new field of
  // SchemeRegistrations has to be added here too.
  for (auto kind : {&SchemeRegistrations::standard_schemes, &SchemeRegistrations::savable_schemes,
                    &SchemeRegistrations::service_worker_schemes, &SchemeRegistrations::cors_enabled_schemes,
                    &SchemeRegistrations::csp_bypassing_schemes, &SchemeRegistrations::secure_schemes,
                    &SchemeRegistrations::streaming_schemes, &SchemeRegistrations::fetch_schemes,
                    &SchemeRegistrations::code_cache_schemes, &SchemeRegistrations::extension_schemes}) {
    for (const std::string& scheme : schemes.*kind) AddOnce(&(schemes_.*kind), scheme);
  }
}

// Compares exactly, including case.
bool RendererSchemeRegistry::Contains(std::vector<std::string> SchemeRegistrations::*kind,
                                      std::string_view scheme) const {
  const std::vector<std::string>& list = schemes_.*kind;
  return std::find(list.begin(), list.end(), scheme) != list.end();
}

ElementNameList* ElementNameList::Get() {
  static auto* list = new ElementNameList();
  return list;
}

void ElementNameList::Add(std::string name) { AddOnce(&names_, name); }

bool ElementNameList::Contains(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

ElementNameScope::ElementNameScope(std::string name) : name_(std::move(name)), outer_(g_current_scope) {
  g_current_scope = this;
}

// Scopes must end in reverse order: when "b" opened inside "a" ends, "a" is current again.
ElementNameScope::~ElementNameScope() { g_current_scope = outer_; }

// The pointer refers to the scope's own string and is valid only while that scope lives.
const std::string* ElementNameScope::Current() { return g_current_scope ? &g_current_scope->name_ : nullptr; }

namespace {
std::atomic<ResourceBytesProvider> g_resource_provider{nullptr};
}  // namespace

void SetResourceBytesProvider(ResourceBytesProvider provider) { g_resource_provider.store(provider); }

std::shared_ptr<const std::string> GetProvidedResourceBytes(int32_t resource_id) {
  // Loaded once, so the null test and the call use the same provider even if another is installed
  // in between.
  ResourceBytesProvider provider = g_resource_provider.load();
  return provider ? provider(resource_id) : nullptr;
}

}  // namespace engine
