// What extension interface providers contribute to the process's extension client: the schemas of
// the interfaces they answer, the permissions those need, and the handlers of manifest keys they
// read. The client keeps its providers in the order added and asks each in turn.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_API_PROVIDER_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_API_PROVIDER_H_

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::extensions {

class Extension;
class FeatureProvider;

struct ApiPermissionInfo {
  std::string_view name;
  // The interface whose calls it allows (empty: none in particular).
  std::string_view api;
};

struct PermissionAlias {
  std::string_view name;
  std::string_view alias;
};

// The permissions the providers registered, by name.
class PermissionsRegistry {
 public:
  // A second registration of a name replaces the first.
  void RegisterPermissions(std::span<const ApiPermissionInfo> permissions, std::span<const PermissionAlias> aliases);
  // Null for a name (or alias) nobody registered.
  const ApiPermissionInfo* Find(std::string_view name) const;
  size_t size() const { return by_name_.size(); }

 private:
  std::map<std::string, ApiPermissionInfo, std::less<>> by_name_;
  std::map<std::string, std::string, std::less<>> aliases_;
};

// Reads (and checks) the manifest keys it handles for an extension being made.
class ManifestHandler {
 public:
  virtual ~ManifestHandler() = default;
  virtual std::vector<std::string_view> Keys() const = 0;
  // False with `error` set when the key's value makes the manifest unusable.
  virtual bool Validate(const Extension& extension, std::string* error) const = 0;
};

class ManifestHandlerRegistry {
 public:
  static ManifestHandlerRegistry* Get();
  void RegisterHandler(std::unique_ptr<ManifestHandler> handler);
  // The handler of a key; null when none registered it.
  const ManifestHandler* Find(std::string_view key) const;
  // Every handler's answer for the extension's keys, in registration order.
  bool ValidateExtension(const Extension& extension, std::string* error) const;
  void ClearForTesting() { handlers_.clear(); }
  size_t size() const { return handlers_.size(); }

 private:
  std::vector<std::unique_ptr<ManifestHandler>> handlers_;
};

class ExtensionsApiProvider {
 public:
  virtual ~ExtensionsApiProvider() = default;
  // Add the rows of the provider's interfaces, manifest keys and permissions to the tables of
  // each kind (features.h).
  virtual void AddApiFeatures(FeatureProvider* provider) = 0;
  virtual void AddManifestFeatures(FeatureProvider* provider) = 0;
  virtual void AddPermissionFeatures(FeatureProvider* provider) = 0;
  // Whether the provider has a generated schema for the interface, and the schema's text (empty
  // when it has none).
  virtual bool IsApiSchemaGenerated(std::string_view name) = 0;
  virtual std::string_view GetApiSchema(std::string_view name) = 0;
  virtual void RegisterPermissions(PermissionsRegistry* registry) = 0;
  virtual void RegisterManifestHandlers() = 0;
};

// The engine's own provider: the core interfaces every embedder has ("runtime", "i18n"), the
// manifest keys the engine reads and its storage permissions.
std::unique_ptr<ExtensionsApiProvider> CreateCoreExtensionsApiProvider();

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_API_PROVIDER_H_
