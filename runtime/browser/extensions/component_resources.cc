#include "runtime/browser/extensions/component_resources.h"

#include <iterator>

#include "base/path_service.h"
#include "base/values/variant_value.h"
#include "engine/main/resource_bundle.h"
#include "runtime/browser/extensions/extension_system_service.h"
#include "runtime/browser/extensions/viewer_strings.h"
#include "runtime/browser/packaged_resources.h"
#include "runtime/renderer/viewer_frame_delegate.h"

namespace runtime {
namespace {

// Files shared by every built-in extension (none yet).
constexpr ComponentResourceEntry kComponentExtensionResources[] = {{nullptr, 0}};
constexpr size_t kComponentExtensionResourceCount = 0;

// The viewer's files, as the build lists them.
constexpr ComponentResourceEntry kViewerResources[] = {
    {"gen/runtime/browser/resources/builtin_exts/vwr/manifest.json", kViewerManifestResourceId},
    {"gen/runtime/browser/resources/builtin_exts/vwr/index.html", kViewerPageResourceId},
    {"gen/runtime/browser/resources/builtin_exts/vwr/viewer.js", kViewerScriptResourceId},
    {"gen/runtime/browser/resources/builtin_exts/vwr/viewer.css", kViewerStyleResourceId},
};

// Where each id's bytes are packaged.
constexpr std::pair<int32_t, const char*> kPackagedNames[] = {
    {kViewerManifestResourceId, "viewer/manifest.json"},
    {kViewerPageResourceId, "viewer/index.html"},
    {kViewerScriptResourceId, "viewer/viewer.js"},
    {kViewerStyleResourceId, "viewer/viewer.css"},
};

std::string ReplacementText(const base::VariantValue& value) {
  if (value.is_string()) return value.GetString();
  if (value.is_bool()) return value.GetBool() ? "true" : "false";
  if (value.is_int()) return std::to_string(value.GetInt());
  return std::string();
}

}  // namespace

base::FilePath NormalizeResourcePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return base::FilePath(out);
}

ComponentResourceTable::ComponentResourceTable() {
  AddEntries(kComponentExtensionResources, kComponentExtensionResourceCount);
  AddEntries(kViewerResources, std::size(kViewerResources));
  base::VariantValue::Dict strings;
  AddViewerStrings(&strings);
  TemplateReplacements replacements;
  for (const auto& [key, value] : strings) replacements[key] = ReplacementText(value);
  template_replacements_[kBuiltInViewerExtensionId] = std::move(replacements);
}

ComponentResourceTable::~ComponentResourceTable() = default;

void ComponentResourceTable::AddEntries(const ComponentResourceEntry* entries, size_t count) {
  const base::FilePath prefix = NormalizeResourcePath(kGeneratedResourcesPrefix);
  for (size_t i = 0; i < count; ++i) {
    const base::FilePath path = NormalizeResourcePath(entries[i].path);
    base::FilePath key = path;
    if (prefix.IsParent(path)) {
      // The prefix and the separator after it.
      std::string rest = path.AsUtf8().substr(prefix.value().size());
      while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
      key = base::FilePath(rest);
    }
    path_to_resource_[key.AsUtf16()] = entries[i].id;
  }
}

bool ComponentResourceTable::IsComponentResource(const base::FilePath& extension_dir,
                                                 const base::FilePath& relative_path, int32_t* resource_id) const {
  base::FilePath resources;
  if (!base::PathService::Get(kResourcesDirKey, &resources)) return false;
  const base::FilePath root = resources.StripTrailingSeparators();
  const base::FilePath dir = extension_dir.StripTrailingSeparators();
  if (!root.IsParent(dir)) return false;
  std::string relative = dir.value().substr(root.value().size());
  while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
  const base::FilePath key = NormalizeResourcePath(relative + "/" + relative_path.value());
  auto found = path_to_resource_.find(key.AsUtf16());
  if (found == path_to_resource_.end()) return false;
  if (resource_id) *resource_id = found->second;
  return true;
}

const TemplateReplacements* ComponentResourceTable::GetTemplateReplacements(const std::string& extension_id) const {
  auto found = template_replacements_.find(extension_id);
  return found == template_replacements_.end() ? nullptr : &found->second;
}

std::optional<std::string_view> ComponentResourceBytes(int32_t resource_id) {
  for (const auto& [id, name] : kPackagedNames)
    if (id == resource_id) return FindPackagedResource(name);
  return std::nullopt;
}

void AddComponentResourcesToBundle() {
  engine::ResourceBundle& bundle = engine::ResourceBundle::GetSharedInstance();
  for (const auto& [id, name] : kPackagedNames)
    if (std::optional<std::string_view> bytes = FindPackagedResource(name)) bundle.AddDataResource(id, *bytes);
}

}  // namespace runtime
