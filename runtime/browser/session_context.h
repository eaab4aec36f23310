// A session's storage context in the browser process: where the session keeps its data (or that
// it keeps none), its preferences, user agent, network context and loader factory, TLS settings,
// the devices pages were allowed to use, and its permission manager. Contexts are looked up in a
// process-wide registry by key and made on a miss, so that one partition name or one data path
// always gives the same context for the life of the process. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_SESSION_CONTEXT_H_
#define BRONTILE_RUNTIME_BROWSER_SESSION_CONTEXT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/files/file_path.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "base/values/variant_value.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/connection_service.h"
#include "engine/browser/download/download_manager.h"
#include "engine/browser/network_context.h"
#include "engine/browser/prefs/in_memory_pref_store.h"
#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/resource_context.h"
#include "engine/browser/storage_partition.h"
#include "engine/browser/storage_policy.h"
#include "engine/common/context_menu_params.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/endpoint.h"

namespace runtime {

class CookieChangeRelay;
class DeviceIdentifierRecord;
class ScriptArguments;
class ExtensionSystemService;
class PermissionManager;
class ProtocolRegistry;
class ProxyLookupQueue;
class WebViewManager;

struct SessionContextKey {
  enum Kind : int32_t { kPartitionName = 0, kDataPath = 1 };
  Kind kind = kPartitionName;
  // The partition name, or the data path as UTF-8.
  std::string location;
  // Always false for a data path.
  bool in_memory = false;

  bool operator<(const SessionContextKey& other) const {
    return std::tie(kind, location, in_memory) < std::tie(other.kind, other.location, other.in_memory);
  }
  bool operator==(const SessionContextKey& other) const = default;
};

// A partition name as one path component: bytes outside [A-Za-z0-9_-] become %XX, and so do the
// names "." and ".." as a whole; the mapping is reversible, so two names never share a component.
std::string PartitionNameToPathComponent(std::string_view name);

class SessionContext : public engine::BrowserContext {
 public:
  // The options are a dictionary (anything else reads as an empty one).
  SessionContext(const SessionContextKey& key, base::VariantValue options);
  SessionContext(const SessionContext&) = delete;
  SessionContext& operator=(const SessionContext&) = delete;
  ~SessionContext() override;

  const SessionContextKey& key() const { return key_; }
  const base::FilePath& GetSessionDataPath() const { return path(); }
  bool IsSessionInMemory() const { return IsOffTheRecord(); }
  bool cache_enabled() const { return cache_enabled_; }
  int32_t max_cache_size() const { return max_cache_size_; }

  // An empty text is stored as set (the session then sends no user agent).
  void SetSessionUserAgent(std::string user_agent) { user_agent_ = std::move(user_agent); }
  // The session's own, else the process-wide one.
  std::string GetSessionUserAgent() const;
  const std::optional<std::string>& user_agent_override() const { return user_agent_; }

  engine::PrefService* prefs() const { return prefs_.get(); }
  engine::PrefService* GetPrefs() const override { return prefs_.get(); }
  // A persistent session keeps its zoom levels in its preferences; one in memory keeps none.
  std::unique_ptr<engine::ZoomLevelDelegate> CreatePartitionPreferenceDelegate(const base::FilePath& partition_path) override;
  // The context's extension system; null for a context kept in memory (and once it has gone).
  ExtensionSystemService* extension_system() const { return extension_system_.get(); }
  // The command-line layer of the preferences: the session's proxy setting and switches go here.
  engine::InMemoryPrefStore* in_memory_prefs() const { return in_memory_prefs_.get(); }

  // The network context of the session's default storage partition, made on first use.
  engine::NetworkContext* GetNetworkContext();
  // The network context goes (with the loader factory and proxy queue over it), as when its
  // network service is lost; the next use makes a new one.
  void DropNetworkContext();
  // Passes the changes of the session's cookies on; lives as long as the context.
  CookieChangeRelay* cookie_change_relay() const { return cookie_change_relay_.get(); }
  // The default storage partition (its stored data, HTTP cache and network context), made on
  // first use.
  engine::StoragePartition* GetDefaultStoragePartition();
  // The token the session's loads carry: their network profile is the one set for it.
  void SetNetworkProfileToken(std::string token);
  const std::string& network_profile_token() const { return network_profile_token_; }
  // The session's loader factory, made once (and reused).
  base::RefPtr<engine::UrlLoaderFactory> GetOrCreateUrlLoaderFactory();
  ProxyLookupQueue* GetOrCreateProxyLookupQueue();
  PermissionManager* GetOrCreatePermissionManager();
  // The browser hooks' notification service (made there on first use); null without the hooks.
  engine::PlatformNotificationService* GetNotificationService();
  engine::PlatformNotificationService* GetPlatformNotificationService() override { return GetNotificationService(); }
  // The schemes the application serves and intercepts in this session; lives as long as the context.
  ProtocolRegistry* protocol_registry() const { return protocol_registry_.get(); }
  // The session's device identifier, made (and stored) the first time a session has none.
  std::string GetDeviceIdString();

  // TLS settings (the session layer's settings record): a copy (null when none is held); a
  // replacement is pushed, as a copy (or null), through the bound settings client.
  std::unique_ptr<ipc::bindings::IpcValue80> CopySslSettings() const;
  void ReplaceSslSettings(std::unique_ptr<ipc::bindings::IpcValue80> config);
  // The sending end of a network context's TLS settings client (ConfigUpdateClient); replaces
  // (and closes) the one held before.
  void SetSessionTlsConfigClient(ipc::core::IpcHandle sending_end);
  bool ssl_settings_client_bound() const;

  // The session's storage policy (no state of its own: the engine's answers).
  engine::StoragePolicy* GetPolicyObject() const { return policy_.get(); }
  engine::StoragePolicy* GetStoragePolicy() override { return GetPolicyObject(); }
  // The context's IO-thread side, made on the engine's first request (when the default storage
  // partition is made); at teardown it is deleted on the IO thread.
  engine::ResourceContext* GetOrCreateContextResources() override;
  // The guest pages of the session's pages (WebViewManager::GetOrCreateForContext), made on
  // first request; null before.
  WebViewManager* GetOrCreateEmbeddedViewRegistry();
  WebViewManager* embedded_view_registry() const { return embedded_view_registry_.get(); }
  // Warms up the session's connections; made on first use, with no delegate.
  engine::ConnectionService* GetOrCreateConnectionService();

  // The origins whose requests may reach other origins ("origin pattern" texts); shared by every
  // network context of the session.
  const std::vector<std::string>& origin_access_list() const { return origin_access_list_; }
  void SetOriginAccessList(std::vector<std::string> list) { origin_access_list_ = std::move(list); }

  // Devices pages were allowed to use, by permission type and origin.
  void RecordDeviceGrant(const std::string& origin, const base::VariantValue& device, int32_t type);
  void RemoveDeviceGrant(const std::string& origin, const base::VariantValue& device, int32_t type);
  bool HasDeviceGrant(const std::string& origin, const base::VariantValue& device, int32_t type) const;

  // The application's answer to a page's display-capture request: the handler gets the request
  // and a reply that reads what the application passed. Empty: no handler.
  using DisplayCaptureReply = base::BoundCallback<void(ScriptArguments* answer)>;
  using DisplayCaptureHandler =
      base::RepeatingCallback<void(const engine::MediaRequestRecord& request, DisplayCaptureReply reply)>;
  void InstallDisplayMediaHandler(DisplayCaptureHandler handler) { display_capture_handler_ = std::move(handler); }
  const DisplayCaptureHandler& display_capture_handler() const { return display_capture_handler_; }

  // The delegate the session's download manager asks where downloads go and which ids they get,
  // made on first use by the installed factory (null without one) and set on the manager; kept
  // until the context goes.
  using DownloadDelegateFactory =
      std::unique_ptr<engine::DownloadManagerDelegate> (*)(SessionContext* context, engine::DownloadManager* manager);
  static void SetDownloadDelegateFactory(DownloadDelegateFactory factory);
  engine::DownloadManagerDelegate* GetOrCreateDownloadDelegate();

  base::WeakReference<SessionContext> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  void InitSessionPreferences();
  ipc::bindings::ConfigUpdateClientProxy* EnsureConfigUpdateClientProxy();

  const SessionContextKey key_;
  base::RefPtr<engine::InMemoryPrefStore> in_memory_prefs_;
  std::unique_ptr<engine::ResourceContext> resource_context_;
  std::unique_ptr<engine::PrefService> prefs_;
  std::unique_ptr<WebViewManager> embedded_view_registry_;
  std::unique_ptr<PermissionManager> permission_manager_;
  base::RefPtr<engine::StoragePolicy> policy_;
  std::unique_ptr<engine::ConnectionService> connection_service_;
  std::unique_ptr<ProtocolRegistry> protocol_registry_;
  std::unique_ptr<DeviceIdentifierRecord> device_identifier_;
  base::RefPtr<ProxyLookupQueue> proxy_lookup_queue_;
  std::optional<std::string> user_agent_;
  bool cache_enabled_ = true;
  int32_t max_cache_size_ = 0;
  std::unique_ptr<CookieChangeRelay> cookie_change_relay_;
  std::unique_ptr<engine::NetworkContext> network_context_;
  std::string network_profile_token_;
  base::RefPtr<engine::UrlLoaderFactory> url_loader_factory_;
  base::WeakReference<ExtensionSystemService> extension_system_;
  std::unique_ptr<ipc::bindings::IpcValue80> ssl_config_;
  // The settings client's sending end, and its proxy made on first use.
  std::shared_ptr<ipc::bindings::Endpoint> ssl_client_;
  std::unique_ptr<ipc::bindings::ConfigUpdateClientProxy> ssl_client_proxy_;
  std::vector<std::string> origin_access_list_;
  std::map<int32_t, std::map<std::string, std::vector<base::VariantValue>>> granted_devices_;
  DisplayCaptureHandler display_capture_handler_;
  std::unique_ptr<engine::DownloadManagerDelegate> download_delegate_;
  base::WeakReferenceFactory<SessionContext> weak_factory_{this};
};

// Whether a stored device description matches a given one under a permission type: for 39 and
// 40 both integer fields equal (absent in both counts as equal) and the serial number present in
// both and equal; for 38 the port id present in both and equal; never for other types.
bool DeviceMatches(const base::VariantValue& stored, const base::VariantValue& given, int32_t type);

// Replaces the random-token preference of `prefs` (the salt of the device identifiers pages see)
// with the text of a new 16-byte token; nothing without preferences.
void RenewRandomTokenPreference(engine::PrefService* prefs);

using SessionContextRegistry = std::map<SessionContextKey, std::unique_ptr<SessionContext>>;

// The process-wide registry, created empty on first use; emptied only by the teardown after the
// main loop.
SessionContextRegistry& GetSessionContextRegistry();
SessionContext* GetOrCreateSessionContext(const std::string& partition, bool in_memory, base::VariantValue options);
SessionContext* GetOrCreateSessionContextForPath(const base::FilePath& path, base::VariantValue options);
inline void DeleteSessionContext(std::unique_ptr<SessionContext> context) { context.reset(); }

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_SESSION_CONTEXT_H_
