// The process's extension client, in the browser and in every renderer: the fixed facts of the
// extension platform (the store's addresses, the product's name, the scripting allow-list) and the
// interface providers, the engine's core one and the framework's (its interface schemas, its six
// permissions and its two manifest handlers).
#ifndef BRONTILE_RUNTIME_RENDERER_EXTENSION_CLIENT_H_
#define BRONTILE_RUNTIME_RENDERER_EXTENSION_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/browser/extensions/extension_system.h"

namespace runtime {

// The process-level interface extension renderers bind (the browser's receiver is in
// runtime/browser/extensions/extension_host_receiver.h, with the payloads).
inline constexpr char kExtensionHostInterface[] = "brontile.extensions.ExtensionHost";
inline constexpr uint32_t kExtensionRequestMethod = 1;
inline constexpr uint32_t kGetMessageBundleMethod = 2;
inline constexpr uint32_t kSendTabMessageMethod = 3;
inline constexpr uint32_t kGetContentScriptsMethod = 4;
inline constexpr uint32_t kGetExtensionApisMethod = 5;
// The most interfaces, and functions of one, an interface reply may carry.
inline constexpr uint32_t kMaxExtensionApis = 1u << 10;
inline constexpr uint32_t kMaxExtensionApiFunctions = 1u << 10;
// The most scripts, and files of one script, a content-script reply may carry.
inline constexpr uint32_t kMaxContentScripts = 1u << 12;
inline constexpr uint32_t kMaxContentScriptFiles = 1u << 10;
// The answers of kSendTabMessageMethod beyond engine::extensions::MessageDelivery's: refused
// (the error says why).
inline constexpr uint32_t kTabMessageRefused = 3;

// The store's base, second base and update addresses: these switches, else the defaults (a host
// that never resolves, since the framework has no store).
inline constexpr char kExtensionStoreUrlSwitch[] = "extension-store-url";
inline constexpr char kExtensionStoreSecondUrlSwitch[] = "extension-store-second-url";
inline constexpr char kExtensionStoreUpdateUrlSwitch[] = "extension-store-update-url";
inline constexpr char kDefaultStoreUrls[3][40] = {"https://add-ons.invalid/", "https://add-ons.invalid/items/",
                                                   "https://add-ons.invalid/update"};
inline constexpr char kExtensionProductName[] = "Brontile";

// The framework's interfaces: tabs, script injection, toolbar actions, resource strings and the
// viewer's private calls.
class ExtensionApiProvider : public engine::extensions::ExtensionsApiProvider {
 public:
  // The rows of the framework's interfaces, the manifest keys they read and their permissions.
  void AddApiFeatures(engine::extensions::FeatureProvider* provider) override;
  void AddManifestFeatures(engine::extensions::FeatureProvider* provider) override;
  void AddPermissionFeatures(engine::extensions::FeatureProvider* provider) override;
  bool IsApiSchemaGenerated(std::string_view name) override;
  std::string_view GetApiSchema(std::string_view name) override;
  void RegisterPermissions(engine::extensions::PermissionsRegistry* registry) override;
  // The handlers of "mime_types" and "background", in that order.
  void RegisterManifestHandlers() override;
};

// The permission messages the platform would show; one per process, never destroyed.
class ExtensionPermissionMessages {
 public:
  static ExtensionPermissionMessages* Get();
  // The message for a permission; empty for one that shows none.
  std::string GetMessage(std::string_view permission) const;
};

// Each clears its process-wide installation when it goes while installed.
class ExtensionSupport : public engine::extensions::ExtensionsClient {
 public:
  ExtensionSupport();
  ~ExtensionSupport() override;

  ExtensionPermissionMessages* permission_messages() const { return ExtensionPermissionMessages::Get(); }
  std::string GetProductName() const { return kExtensionProductName; }
  void SetScriptingAllowlist(const std::vector<std::string>& allowlist);
  const std::vector<std::string>& GetScriptingAllowlist() const { return scripting_allowlist_; }
  const std::string& store_base_url() const { return store_base_url_; }
  const std::string& store_second_base_url() const { return store_second_base_url_; }
  const std::string& store_update_url() const { return store_update_url_; }

 private:
  std::vector<std::string> scripting_allowlist_;
  std::string store_base_url_;
  std::string store_second_base_url_;
  std::string store_update_url_;
};

void DeleteExtensionSupport(std::unique_ptr<ExtensionSupport> support);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_EXTENSION_CLIENT_H_
