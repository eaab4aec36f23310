// ComponentResourceTable: which files of extensions built into the program come from the
// program's own resources rather than from disk, by their path relative to the resources
// directory, and the template replacements of the built-in viewer's pages. Made once by the
// browser side's extension hooks. UI thread.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_COMPONENT_RESOURCES_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_COMPONENT_RESOURCES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_path.h"
#include "engine/browser/extensions/resource_loading.h"

namespace runtime {

// One file of a built-in extension: its path (under the generated-files prefix, or relative to the
// resources directory) and its resource id.
struct ComponentResourceEntry {
  const char* path;
  int32_t id;
};

// The directory the build writes generated resources under; keys below it lose it.
inline constexpr char kGeneratedResourcesPrefix[] = "gen/runtime/browser/resources/builtin_exts";
static_assert(sizeof(kGeneratedResourcesPrefix) - 1 == 42);

// The built-in viewer's files.
inline constexpr int32_t kViewerManifestResourceId = 43101;
inline constexpr int32_t kViewerPageResourceId = 43102;
inline constexpr int32_t kViewerScriptResourceId = 43103;
inline constexpr int32_t kViewerStyleResourceId = 43104;

using TemplateReplacements = std::map<std::string, std::string>;

class ComponentResourceTable : public engine::extensions::ComponentExtensionResourceManager {
 public:
  // Both lists (the built-in extensions' files, then the viewer's) and the viewer's strings.
  ComponentResourceTable();
  ComponentResourceTable(const ComponentResourceTable&) = delete;
  ComponentResourceTable& operator=(const ComponentResourceTable&) = delete;
  ~ComponentResourceTable() override;

  // Keys are the entries' paths with separators normalised, the generated-files prefix and the
  // separator after it removed; a later entry with the same key wins.
  void AddEntries(const ComponentResourceEntry* entries, size_t count);
  // Whether `relative_path` of the extension in `extension_dir` (inside the resources directory)
  // is one of the table's; writes its id when it is.
  bool IsComponentResource(const base::FilePath& extension_dir, const base::FilePath& relative_path,
                           int32_t* resource_id) const;
  // Null when the extension has none.
  const TemplateReplacements* GetTemplateReplacements(const std::string& extension_id) const;

  // engine::extensions::ComponentExtensionResourceManager:
  bool IsComponentExtensionResource(const base::FilePath& extension_path, const base::FilePath& resource_path,
                                    int32_t* resource_id) const override {
    return IsComponentResource(extension_path, resource_path, resource_id);
  }
  const TemplateReplacements* GetTemplateReplacementsForExtension(const std::string& extension_id) const override {
    return GetTemplateReplacements(extension_id);
  }

  const std::map<std::u16string, int32_t>& entries() const { return path_to_resource_; }

 private:
  std::map<std::u16string, int32_t> path_to_resource_;
  std::map<std::string, TemplateReplacements> template_replacements_;
};

// A relative path with "\" turned into "/" and repeated separators folded.
base::FilePath NormalizeResourcePath(std::string_view path);

// The bytes of a built-in extension's resource id, as the program holds them; none for an id
// without one.
std::optional<std::string_view> ComponentResourceBytes(int32_t resource_id);
// Puts every built-in extension's file into the shared resource bundle under its resource id
// (the bundle must exist); the bundle's loader serves them from there.
void AddComponentResourcesToBundle();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_COMPONENT_RESOURCES_H_
