#include "runtime/browser/extensions/extension_type_map.h"

#include <algorithm>
#include <optional>

#include "base/path_service.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/extension.h"
#include "runtime/browser/extensions/extension_system_service.h"
#include "runtime/renderer/viewer_frame_delegate.h"

namespace runtime {
namespace {

std::optional<std::vector<std::string>>& TestIds() {
  static std::optional<std::vector<std::string>> ids;
  return ids;
}

}  // namespace

std::vector<std::pair<std::string, std::string>>::iterator ExtensionTypeMap::LowerBound(std::string_view type) {
  return std::lower_bound(entries_.begin(), entries_.end(), type,
                          [](const std::pair<std::string, std::string>& entry, std::string_view key) {
                            return std::string_view(entry.first).compare(key) < 0;
                          });
}

void ExtensionTypeMap::Set(std::string type, std::string extension_id) {
  auto it = LowerBound(type);
  if (it != entries_.end() && it->first == type)
    it->second = std::move(extension_id);
  else
    entries_.emplace(it, std::move(type), std::move(extension_id));
}

const std::string* ExtensionTypeMap::Find(std::string_view type) const {
  auto it = const_cast<ExtensionTypeMap*>(this)->LowerBound(type);
  return it != entries_.end() && it->first == type ? &it->second : nullptr;
}

std::vector<std::string> GetTypeHandlerExtensionIds() {
  if (TestIds()) return *TestIds();
  return {kBuiltInViewerExtensionId};
}

void SetTypeHandlerExtensionIdsForTesting(std::vector<std::string> ids) {
  if (ids.empty())
    TestIds().reset();
  else
    TestIds() = std::move(ids);
}

ExtensionTypeMap BuildExtensionTypeMap(engine::BrowserContext* context) {
  ExtensionTypeMap map;
  const engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(context);
  if (!registry) return map;
  for (const std::string& id : GetTypeHandlerExtensionIds()) {
    std::shared_ptr<const engine::extensions::Extension> extension = registry->GetEnabledExtension(id);
    if (!extension || !extension->HasTypeHandler()) continue;
    for (const std::string& type : extension->handled_types()) map.Set(type, id);
  }
  return map;
}

std::string FindExtensionForType(engine::BrowserContext* context, std::string_view type) {
  const ExtensionTypeMap map = BuildExtensionTypeMap(context);
  const std::string* id = map.Find(type);
  return id ? *id : std::string();
}

}  // namespace runtime
