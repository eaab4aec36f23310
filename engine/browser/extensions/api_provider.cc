#include "engine/browser/extensions/api_provider.h"

#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/features.h"

namespace engine::extensions {
namespace {

constexpr std::string_view kCoreSchemaNames[] = {"i18n", "runtime"};
constexpr std::string_view kCoreSchemas[] = {
    R"({"namespace":"i18n","functions":["getMessage","getUILanguage"]})",
    R"({"namespace":"runtime","functions":["getURL","getPlatformInfo","reload","requestUpdateCheck","restart"]})",
};
constexpr ApiPermissionInfo kCorePermissions[] = {{"storage", "storage"}, {"unlimitedStorage", ""}};

constexpr std::string_view kNeedsStorage[] = {"permission:storage"};
constexpr FeatureDefinition kCoreApiFeatures[] = {
    {"i18n", {}},
    {"runtime", {}},
    {"storage", kNeedsStorage},
};
// The keys the engine reads from every manifest.
constexpr FeatureDefinition kCoreManifestFeatures[] = {
    {"background", {}, false, 2},
    {"content_scripts", {}},
    {"default_locale", {}},
    {"description", {}},
    {"devtools_page", {}},
    {"host_permissions", {}, false, 3},
    {"icons", {}},
    {"import", {}},
    {"manifest_version", {}},
    {"name", {}},
    {"permissions", {}},
    {"version", {}},
    {"web_accessible_resources", {}},
};
constexpr FeatureDefinition kCorePermissionFeatures[] = {
    {"storage", {}},
    {"unlimitedStorage", {}},
};

class CoreApiProvider : public ExtensionsApiProvider {
 public:
  bool IsApiSchemaGenerated(std::string_view name) override { return !GetApiSchema(name).empty(); }
  std::string_view GetApiSchema(std::string_view name) override {
    for (size_t i = 0; i < std::size(kCoreSchemaNames); ++i)
      if (kCoreSchemaNames[i] == name) return kCoreSchemas[i];
    return {};
  }
  void RegisterPermissions(PermissionsRegistry* registry) override { registry->RegisterPermissions(kCorePermissions, {}); }
  void RegisterManifestHandlers() override {}
  void AddApiFeatures(FeatureProvider* provider) override {
    for (const FeatureDefinition& feature : kCoreApiFeatures) provider->AddFeature(feature);
  }
  void AddManifestFeatures(FeatureProvider* provider) override {
    for (const FeatureDefinition& feature : kCoreManifestFeatures) provider->AddFeature(feature);
  }
  void AddPermissionFeatures(FeatureProvider* provider) override {
    for (const FeatureDefinition& feature : kCorePermissionFeatures) provider->AddFeature(feature);
  }
};

}  // namespace

void PermissionsRegistry::RegisterPermissions(std::span<const ApiPermissionInfo> permissions,
                                              std::span<const PermissionAlias> aliases) {
  for (const ApiPermissionInfo& permission : permissions) by_name_[std::string(permission.name)] = permission;
  for (const PermissionAlias& alias : aliases) aliases_[std::string(alias.alias)] = std::string(alias.name);
}

const ApiPermissionInfo* PermissionsRegistry::Find(std::string_view name) const {
  if (auto found = by_name_.find(name); found != by_name_.end()) return &found->second;
  if (auto alias = aliases_.find(name); alias != aliases_.end()) {
    auto found = by_name_.find(alias->second);
    return found == by_name_.end() ? nullptr : &found->second;
  }
  return nullptr;
}

ManifestHandlerRegistry* ManifestHandlerRegistry::Get() {
  static auto* registry = new ManifestHandlerRegistry();
  return registry;
}

void ManifestHandlerRegistry::RegisterHandler(std::unique_ptr<ManifestHandler> handler) {
  handlers_.push_back(std::move(handler));
}

const ManifestHandler* ManifestHandlerRegistry::Find(std::string_view key) const {
  for (const std::unique_ptr<ManifestHandler>& handler : handlers_)
    for (std::string_view handled : handler->Keys())
      if (handled == key) return handler.get();
  return nullptr;
}

bool ManifestHandlerRegistry::ValidateExtension(const Extension& extension, std::string* error) const {
  for (const std::unique_ptr<ManifestHandler>& handler : handlers_) {
    bool has_key = false;
    for (std::string_view key : handler->Keys()) has_key = has_key || extension.manifest().contains(key);
    if (has_key && !handler->Validate(extension, error)) return false;
  }
  return true;
}

std::unique_ptr<ExtensionsApiProvider> CreateCoreExtensionsApiProvider() { return std::make_unique<CoreApiProvider>(); }

}  // namespace engine::extensions
