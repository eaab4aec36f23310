// Which extension shows a content type in place of the engine: the types that the extensions of
// the type-handler list declare ("mime_types"), for one browser context. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_TYPE_MAP_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_TYPE_MAP_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {
class BrowserContext;
}

namespace runtime {

// Type -> extension id, kept sorted by type (byte-wise); lookups are binary searches.
class ExtensionTypeMap {
 public:
  // Sets or replaces the type's extension.
  void Set(std::string type, std::string extension_id);
  // The type's extension id; null when no extension handles it.
  const std::string* Find(std::string_view type) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>>::iterator LowerBound(std::string_view type);
  std::vector<std::pair<std::string, std::string>> entries_;
};

// The ids of the extensions that may handle types, in order: a later one wins a type both declare.
// The built-in viewer only (its fixed id), unless a test
// replaced the list; an empty list given to the setter restores the default.
std::vector<std::string> GetTypeHandlerExtensionIds();
void SetTypeHandlerExtensionIdsForTesting(std::vector<std::string> ids);

// The types of the listed extensions that are enabled in the context's registry.
ExtensionTypeMap BuildExtensionTypeMap(engine::BrowserContext* context);
// The id of the enabled extension that handles `type`; empty when none does. Built afresh.
std::string FindExtensionForType(engine::BrowserContext* context, std::string_view type);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_TYPE_MAP_H_
