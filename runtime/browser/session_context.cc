/*
 * Builds and owns the browser-side state of a session: its preferences, network context, loader
 * factory, proxy lookups, TLS settings and device grants. Sessions sit in a process-wide registry
 * under a partition name or a data path, and the options given for a key count only when its
 * session is first made. Construction sets up the preferences, then the cookie relay and the
 * storage partition, and starts extensions last. The network context is made on first request, and
 * the loader factory and proxy queue are built on it, so DropNetworkContext lets go of all three
 * together. Teardown order matters, since several members were given pointers to others.
 */
#include "runtime/browser/session_context.h"

#include "runtime/browser/web_view_manager.h"

#include <charconv>

#include "base/command_line.h"
#include "base/strings/string_util.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "engine/browser/extensions/context_services.h"
#include "engine/browser/extensions/extension_prefs.h"
#include "engine/browser/prefs/json_pref_store.h"
#include "engine/browser/spellcheck/spell_check_service.h"
#include "engine/browser/prefs/proxy_prefs.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/browser/browser_process_core.h"
#include "runtime/browser/net/cookie_change_relay.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/browser/device_identifier.h"
#include "runtime/browser/inspectable_prefs.h"
#include "runtime/browser/extensions/extension_system_service.h"
#include "runtime/browser/net/session_network_service.h"
#include "runtime/browser/net/proxy_lookup_queue.h"
#include "runtime/browser/partition_zoom_level_store.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/proxy_switches.h"
#include "runtime/browser/session_names.h"
#include "runtime/browser/session_path_list.h"
#include "runtime/browser/spelling_languages_relay.h"
#include "runtime/startup/app_identity.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

// The engine's key of the default download directory.
constexpr int kDefaultDownloadDirectoryKey = 1013;

// A data path is used as given. A named partition on disk gets its own encoded folder under the
// partitions directory, while the unnamed one and those in memory get the base directory itself.
base::FilePath DataPathFor(const SessionContextKey& key) {
  if (key.kind == SessionContextKey::kDataPath) return base::FilePath(key.location);
  base::FilePath base_directory;
  // Without the session base directory the path stays empty and construction goes on.
  if (!base::PathService::Get(DIR_SESSION_BASE, &base_directory)) return base::FilePath();
  if (key.in_memory || key.location.empty()) return base_directory;
  return base_directory.Append(kPartitionsDirName).Append(PartitionNameToPathComponent(key.location));
}

// "de_AT.UTF-8" or "de-at" as the language tag "de-AT".
std::string LanguageCodeFromLocale(const std::string& locale) {
  // The encoding or modifier is cut off first: "de_AT.UTF-8" leaves "de_AT". With neither present
  // the whole text is kept.
  std::string code = locale.substr(0, locale.find_first_of(".@"));
  for (char& c : code)
    if (c == '_') c = '-';
  size_t dash = code.find('-');
  for (size_t i = 0; i < code.size(); ++i) {
    char& c = code[i];
    // Without a dash, dash is the largest size_t, so the whole code counts as the language part
    // and "DE" becomes "de".
    if (i < dash && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (dash != std::string::npos && i > dash && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // These locales name no language. "C.UTF-8" has become "c" by now; the empty answer tells
  // InitSessionPreferences to set no language.
  if (code == "C" || code == "c" || code == "POSIX" || code == "posix") code.clear();
  return code;
}

// A description that is not a dictionary reads as one without the field, so the comparisons below
// need no type check of their own. The pointer leads into the description and lasts no longer than
// it does.
const base::VariantValue* FindField(const base::VariantValue& description, const char* key) {
  return description.is_dict() ? description.Find(key) : nullptr;
}

// Equal, or absent from both.
bool SameIntegerField(const base::VariantValue& a, const base::VariantValue& b, const char* key) {
  const base::VariantValue* x = FindField(a, key);
  const base::VariantValue* y = FindField(b, key);
  // One side having the field and the other lacking it is a mismatch.
  if (!x || !y) return !x && !y;
  return x->is_int() && y->is_int() && x->GetInt() == y->GetInt();
}

// Present in both, strings, and equal.
bool SameStringField(const base::VariantValue& a, const base::VariantValue& b, const char* key) {
  const base::VariantValue* x = FindField(a, key);
  const base::VariantValue* y = FindField(b, key);
  return x && y && x->is_string() && y->is_string() && x->GetString() == y->GetString();
}

}  // namespace

// Encodes a partition name, byte by byte, as a single path component: "a/b" becomes "a%2Fb" and
// ".." becomes "%2E%2E", so a name can't lead out of the partitions directory. The percent sign is
// encoded too ("a%2Fb" gives "a%252Fb"), which keeps different names from sharing a component. An
// empty name gives an empty component; DataPathFor handles that case before calling. Changing the
// encoding would leave existing sessions' folders unfound.
std::string PartitionNameToPathComponent(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string component;
  const bool dots = name == "." || name == "..";
  // Unsigned, so that a byte from 0x80 up shifts to a digit index of 8 to 15 and not to a negative
  // one.
  for (unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (plain && !dots) {
      component.push_back(static_cast<char>(c));
    } else {
      component.push_back('%');
      // For "/" (0x2F) the high half gives "2" and the low half "F".
      component.push_back(kHex[c >> 4]);
      component.push_back(kHex[c & 0xF]);
    }
  }
  return component;
}

// Decides whether a stored grant covers the given device. Under 39 and 40 all three fields have to
// agree: ids absent from both sides count as equal, but the serial number must be present in both.
// Under 38 either of the two identifiers is enough. Any other type matches nothing, so a grant
// recorded under one is neither found nor removed.
bool DeviceMatches(const base::VariantValue& stored, const base::VariantValue& given, int32_t type) {
  switch (type) {
    case 39:
    case 40:
      return SameIntegerField(stored, given, kDeviceVendorIdKey) && SameIntegerField(stored, given, kDeviceProductIdKey) &&
             SameStringField(stored, given, kDeviceSerialNumberKey);
    case 38:
      return SameStringField(stored, given, kDevicePortIdKey) || SameStringField(stored, given, kSerialPersistentIdKey);
    default:
      return false;
  }
}

SessionContext::SessionContext(const SessionContextKey& key, base::VariantValue options)
    : engine::BrowserContext(DataPathFor(key), key.kind == SessionContextKey::kPartitionName && key.in_memory),
      key_(key),
      in_memory_prefs_(base::MakeRefCounted<engine::InMemoryPrefStore>()),
      policy_(base::MakeRefCounted<SessionContextPolicy>()),
      protocol_registry_(std::make_unique<ProtocolRegistry>()),
      ssl_config_(std::make_unique<ipc::bindings::IpcValue80>()) {
  ipc::bindings::InitIpcValue80(ssl_config_.get());
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  // The option decides over the switch, both ways.
  cache_enabled_ = !command_line.HasSwitch(kDisableHttpCacheSwitch);
  // A cache option that is not a boolean is ignored, and the switch's answer stands.
  if (const base::VariantValue* cache = FindField(options, kCacheOptionKey); cache && cache->is_bool())
    cache_enabled_ = cache->GetBool();
  const std::string size = command_line.GetSwitchValue(kDiskCacheSizeSwitch);
  int32_t parsed = 0;
  // An empty, non-numeric or overflowing value leaves max_cache_size_ as it was. Parsing stops at
  // the first character that is not a digit, so "100k" counts as 100.
  if (std::from_chars(size.data(), size.data() + size.size(), parsed).ec == std::errc()) max_cache_size_ = parsed;
  engine::ContextServiceManager::GetInstance()->MarkContextLive(this);
  // Comes before the steps below because later parts are handed prefs_:
  // CreatePartitionPreferenceDelegate, for one, answers null while it is not set.
  InitSessionPreferences();
  // Made before the storage partition, whose callback can create the network context:
  // GetNetworkContext tells the relay of a new context only if the relay already exists.
  cookie_change_relay_ = std::make_unique<CookieChangeRelay>(this);
  // The session's pages reach its cookie store through the partition (document.cookie).
  GetDefaultStoragePartition();
  // The guest pages of the session's pages are registered here.
  WebViewManager::GetOrCreateForContext(this);
  // A change of the spelling languages reaches the session's live renderers.
  SpellingLanguagesRelay::CreateForContext(this);
  // Dictionaries and the user's words live in the session's folder (in memory without one).
  engine::SpellCheckService::CreateForContext(
      this, IsSessionInMemory() ? base::FilePath() : path(),
      base::BindRepeating(
          [](SessionContext* self, const std::string& scheme) -> base::RefPtr<engine::UrlLoaderFactory> {
            // The application's own schemes first.
            engine::LoaderFactoryMap factories;
            // The map is filled anew on each call, so a request goes by what the protocol registry
            // holds at that moment. A scheme not found there falls back to the session's ordinary
            // factory.
            RegisterProtocolLoaderFactories(*self->protocol_registry(), &factories, /*add_file_factory=*/false);
            if (auto found = factories.find(scheme); found != factories.end()) return found->second;
            return self->GetOrCreateUrlLoaderFactory();
          },
          this));
  // Only a context kept on disk runs extensions.
  if (!IsSessionInMemory()) {
    engine::ContextServiceManager::GetInstance()->CreateServicesForContext(this);
    if (ExtensionSystemService* extensions = ExtensionSystemServiceFactory::GetForContext(this)) {
      extension_system_ = extensions->GetWeakReference();
      extensions->InitForRegularProfile(true);
      extensions->FinishInitialization();
    }
  }
}

namespace {
// Shared by all sessions of the process; while it is null, GetOrCreateDownloadDelegate creates
// nothing.
SessionContext::DownloadDelegateFactory g_download_delegate_factory = nullptr;
}  // namespace

// A new factory serves only sessions that have no delegate yet; delegates already made stay in
// place.
void SessionContext::SetDownloadDelegateFactory(DownloadDelegateFactory factory) {
  g_download_delegate_factory = factory;
}

engine::DownloadManagerDelegate* SessionContext::GetOrCreateDownloadDelegate() {
  // A factory that answers null is asked again on the next call, since only a delegate that was
  // really made is kept.
  if (!download_delegate_ && g_download_delegate_factory) {
    engine::DownloadManager* manager = engine::DownloadManager::ForContext(this);
    download_delegate_ = g_download_delegate_factory(this, manager);
    // The manager gets a bare pointer and the session keeps ownership, which is why the destructor
    // starts with the delegate.
    if (download_delegate_) manager->set_delegate(download_delegate_.get());
  }
  return download_delegate_.get();
}

SessionContext::~SessionContext() {
  // The delegate leaves the manager first (the manager goes with the context's user data).
  download_delegate_.reset();
  // The services go while the preferences and the network context still exist, so their shutdown
  // can still reach both through this context.
  engine::ContextServiceManager::GetInstance()->DestroyServicesForContext(this);
  // The IO side goes on the IO thread, after what was already posted there for it.
  engine::DeleteResourceContextOnIoThread(std::move(resource_context_));
  weak_factory_.InvalidateWeakReferences();
  // A write waiting for its delay would otherwise wait for the loop's end, which may never come.
  if (prefs_) prefs_->CommitPendingWrite();
  // The members in the reverse of their order.
  ssl_client_proxy_.reset();
  if (ssl_client_) ssl_client_->Close();
  ssl_client_.reset();
  ssl_config_.reset();
  url_loader_factory_.reset();
  connection_service_.reset();
  policy_ = nullptr;
  // The queue was made with the network context's pointer and device_identifier_ with that of
  // prefs_, so both are let go before what they point to.
  proxy_lookup_queue_.reset();
  device_identifier_.reset();
  permission_manager_.reset();
  embedded_view_registry_.reset();
  network_context_.reset();
  cookie_change_relay_.reset();
  prefs_.reset();
}

// Made on first request; the destructor hands it to the IO thread for deletion and does not delete
// it here.
engine::ResourceContext* SessionContext::GetOrCreateContextResources() {
  if (!resource_context_) resource_context_ = std::make_unique<engine::ResourceContext>();
  return resource_context_.get();
}

WebViewManager* SessionContext::GetOrCreateEmbeddedViewRegistry() {
  if (!embedded_view_registry_) embedded_view_registry_ = std::make_unique<WebViewManager>();
  return embedded_view_registry_.get();
}

// A null answer means the partition gets no zoom level store, as for a session in memory.
// Otherwise the store is given a bare pointer to prefs_.
std::unique_ptr<engine::ZoomLevelDelegate> SessionContext::CreatePartitionPreferenceDelegate(
    const base::FilePath& partition_path) {
  if (IsSessionInMemory() || !prefs_) return nullptr;
  return std::make_unique<PartitionZoomLevelStore>(prefs_.get(), partition_path);
}

// Chooses the preference stores, registers every preference, creates the service and then fills in
// a default language. A new preference has to be registered before the Create call, which takes
// the registry over.
void SessionContext::InitSessionPreferences() {
  engine::PrefServiceFactory factory;
  factory.set_command_line_prefs(in_memory_prefs_);
  // A session kept in memory writes nothing to disk: its preferences stay in memory too.
  if (!IsSessionInMemory() && !path().empty()) {
    auto file = base::MakeRefCounted<engine::JsonPrefStore>(path().Append(kSessionPrefsFileName));
    file->ReadPrefs();
    factory.set_user_prefs(file);
  }
  auto registry = base::MakeRefCounted<engine::PrefRegistry>();
  registry->RegisterStringPref(kFileChooserDefaultPathPref, std::string());
  base::FilePath downloads;
  // When the lookup fails the default is an empty path, and setup goes on.
  if (!base::PathService::Get(kDefaultDownloadDirectoryKey, &downloads)) downloads = base::FilePath();
  registry->RegisterStringPref(kDownloadDefaultDirectoryPref, downloads.value());
  registry->RegisterDictionaryPref(kDevToolsFileSystemPathsPref);
  RegisterInspectablePreferences(registry.get());
  RegisterDeviceIdentifierPreference(registry.get());
  engine::RegisterProxyPrefs(registry.get());
  RegisterZoomLevelPrefs(registry.get());
  registry->RegisterListPref(kAcceptLanguagesPref);
  registry->RegisterStringPref(kRandomTokenPref, std::string());
  engine::SpellCheckService::RegisterPrefs(registry.get());
  // Same condition as in the constructor, which starts extensions only for sessions not in memory.
  if (!IsSessionInMemory()) engine::extensions::ExtensionPrefs::RegisterPrefs(registry.get());
  engine::ContextServiceManager::GetInstance()->RegisterPrefsForContext(registry.get());
  prefs_ = factory.Create(std::move(registry));

  // A list that already has entries is left alone. Otherwise the browser's configured locale comes
  // first and the environment's second: "de_AT.UTF-8" gives a list holding just "de-AT", while "C"
  // leaves it empty.
  if (prefs_->GetList(kAcceptLanguagesPref).empty()) {
    BrowserProcessCore* core = GetBrowserProcessCore();
    std::string locale = core && !core->GetConfiguredLocale().empty() ? core->GetConfiguredLocale()
                                                                     : GetConfiguredLocaleFromEnvironment();
    std::string code = LanguageCodeFromLocale(locale);
    if (!code.empty()) {
      Json::Value languages(Json::arrayValue);
      languages.append(code);
      prefs_->Set(kAcceptLanguagesPref, std::move(languages));
    }
  }
}

// The session's own user agent comes first, then the hooks' answer, and the application's built-in
// one only when there are no hooks.
std::string SessionContext::GetSessionUserAgent() const {
  if (user_agent_) return *user_agent_;
  if (BrowserHooks* hooks = GetBrowserHooks()) return hooks->GetUserAgent();
  std::string user_agent;
  BuildApplicationUserAgent(&user_agent);
  return user_agent;
}

// Creates the context on first request and keeps it until DropNetworkContext or the destructor.
// With hooks installed they alone fill in the parameters; otherwise the session's network service
// does.
engine::NetworkContext* SessionContext::GetNetworkContext() {
  if (network_context_) return network_context_.get();
  engine::NetworkContextParams params;
  if (BrowserHooks* hooks = GetBrowserHooks())
    hooks->ConfigureNetworkContextParams(this, &params, &params.cert_verifier);
  else
    GetSessionNetworkService(this)->FillNetworkContextParams(&params, &params.cert_verifier);
  // The context binds the parameters' TLS and proxy update connections to itself.
  network_context_ = std::make_unique<engine::NetworkContext>(std::move(params));
  // A token set before the context existed was only stored, so it is applied here; this also
  // carries it over to a context made after a drop.
  network_context_->SetProfileToken(network_profile_token_);
  if (cookie_change_relay_) cookie_change_relay_->OnNetworkContextCreated(network_context_.get());
  return network_context_.get();
}

// Lets go of the factory and the queue before the context they were made from. The next
// GetNetworkContext builds a new one, so a pointer it returned earlier must not be kept across
// this call.
void SessionContext::DropNetworkContext() {
  url_loader_factory_.reset();
  proxy_lookup_queue_.reset();
  network_context_.reset();
}

engine::StoragePartition* SessionContext::GetDefaultStoragePartition() {
  // The partition is user data of this context: it never outlives it.
  return engine::StoragePartition::GetOrCreate(
      this, base::BindRepeating([](SessionContext* context) { return context->GetNetworkContext(); }, this));
}

void SessionContext::SetNetworkProfileToken(std::string token) {
  network_profile_token_ = std::move(token);
  if (network_context_) network_context_->SetProfileToken(network_profile_token_);
}

void RenewRandomTokenPreference(engine::PrefService* prefs) {
  if (!prefs) return;
  std::string token = base::RandomUuid();
  // A UUID of 36 characters becomes a token of 32 once its four dashes are gone.
  std::erase(token, '-');
  prefs->SetString(kRandomTokenPref, std::move(token));
}

// The factory is cached only after the hooks have seen it, so one they put in front serves all
// later callers too, and the hooks are not asked again until DropNetworkContext clears it.
base::RefPtr<engine::UrlLoaderFactory> SessionContext::GetOrCreateUrlLoaderFactory() {
  if (url_loader_factory_) return url_loader_factory_;
  engine::LoaderFactoryParams params;
  params.process_id = 0;
  params.is_trusted = true;
  base::RefPtr<engine::UrlLoaderFactory> factory = GetNetworkContext()->CreateUrlLoaderFactory(params);
  // The hooks may put a factory of their own in front of the new one.
  if (BrowserHooks* hooks = GetBrowserHooks()) hooks->WillCreateUrlLoaderFactory(this, -1, 0, &factory);
  url_loader_factory_ = std::move(factory);
  return url_loader_factory_;
}

// Bound to the network context of its first request, so it must be dropped along with that
// context.
ProxyLookupQueue* SessionContext::GetOrCreateProxyLookupQueue() {
  if (!proxy_lookup_queue_) proxy_lookup_queue_ = base::MakeRefCounted<ProxyLookupQueue>(GetNetworkContext());
  return proxy_lookup_queue_.get();
}

// Null when no hooks are installed; callers have to check.
engine::PlatformNotificationService* SessionContext::GetNotificationService() {
  BrowserHooks* hooks = GetBrowserHooks();
  return hooks ? hooks->GetOrCreateNotificationService() : nullptr;
}

PermissionManager* SessionContext::GetOrCreatePermissionManager() {
  if (!permission_manager_) permission_manager_ = std::make_unique<PermissionManager>();
  return permission_manager_.get();
}

std::string SessionContext::GetDeviceIdString() {
  if (!device_identifier_) device_identifier_ = std::make_unique<DeviceIdentifierRecord>(prefs_.get());
  return device_identifier_->GetDeviceIdentifier();
}

// Callers get a copy of their own, so changing it does not affect the session. Null after
// ReplaceSslSettings was given null.
std::unique_ptr<ipc::bindings::IpcValue80> SessionContext::CopySslSettings() const {
  return ssl_config_ ? std::make_unique<ipc::bindings::IpcValue80>(*ssl_config_) : nullptr;
}

// The settings are stored even when no client is connected, so CopySslSettings answers the new
// ones either way. A null config reaches the client as an empty optional.
void SessionContext::ReplaceSslSettings(std::unique_ptr<ipc::bindings::IpcValue80> config) {
  ssl_config_ = std::move(config);
  if (!ssl_settings_client_bound()) return;
  std::optional<ipc::bindings::IpcValue80> copy;
  if (ssl_config_) copy = *ssl_config_;
  EnsureConfigUpdateClientProxy()->SendSslConfigUpdated(copy);
}

// Replaces the client that hears of TLS changes; a handle of 0 only disconnects the present one.
// Nothing is sent here, so the new client first hears from the session at the next
// ReplaceSslSettings.
void SessionContext::SetSessionTlsConfigClient(ipc::core::IpcHandle sending_end) {
  // The proxy was made for the old endpoint; kept, it would go on sending there after the new
  // client is bound.
  ssl_client_proxy_.reset();
  if (ssl_client_) ssl_client_->Close();
  ssl_client_.reset();
  if (sending_end == 0) return;
  ssl_client_ = ipc::bindings::Endpoint::Create(sending_end, ipc::bindings::ConfigUpdateClientInfo(),
                                                base::GetCurrentSequencedTaskRunner());
  ssl_client_->Start(nullptr);
}

// An endpoint that has closed counts as no client, though ssl_client_ still holds it.
bool SessionContext::ssl_settings_client_bound() const { return ssl_client_ && !ssl_client_->closed(); }

// Needs ssl_client_ to be set; ReplaceSslSettings checks that through ssl_settings_client_bound
// before it calls.
ipc::bindings::ConfigUpdateClientProxy* SessionContext::EnsureConfigUpdateClientProxy() {
  if (!ssl_client_proxy_) ssl_client_proxy_ = std::make_unique<ipc::bindings::ConfigUpdateClientProxy>(ssl_client_);
  return ssl_client_proxy_.get();
}

engine::ConnectionService* SessionContext::GetOrCreateConnectionService() {
  if (!connection_service_) connection_service_ = std::make_unique<engine::ConnectionService>(nullptr, this);
  return connection_service_.get();
}

// Adds without looking for an equal entry, so one device can be listed twice. The grants are held
// in this object only and are not written to the preferences.
void SessionContext::RecordDeviceGrant(const std::string& origin, const base::VariantValue& device, int32_t type) {
  granted_devices_[type][origin].push_back(device);
}

void SessionContext::RemoveDeviceGrant(const std::string& origin, const base::VariantValue& device, int32_t type) {
  auto by_type = granted_devices_.find(type);
  if (by_type == granted_devices_.end()) return;
  auto by_origin = by_type->second.find(origin);
  if (by_origin == by_type->second.end()) return;
  std::vector<base::VariantValue>& devices = by_origin->second;
  // Removes every matching entry, so a device granted twice is gone after one call. The list may
  // stay behind empty, which HasDeviceGrant reads as no grant.
  std::erase_if(devices, [&](const base::VariantValue& stored) { return DeviceMatches(stored, device, type); });
}

bool SessionContext::HasDeviceGrant(const std::string& origin, const base::VariantValue& device, int32_t type) const {
  auto by_type = granted_devices_.find(type);
  if (by_type == granted_devices_.end()) return false;
  auto by_origin = by_type->second.find(origin);
  if (by_origin == by_type->second.end()) return false;
  for (const base::VariantValue& stored : by_origin->second)
    if (DeviceMatches(stored, device, type)) return true;
  return false;
}

SessionContextRegistry& GetSessionContextRegistry() {
  // Allocated once and never deleted, so sessions still in it are not destroyed by static
  // destruction at process exit, when what they rely on may already be gone.
  static auto* registry = new SessionContextRegistry();
  return *registry;
}

namespace {
SessionContext* GetOrCreate(const SessionContextKey& key, base::VariantValue options) {
  SessionContextRegistry& registry = GetSessionContextRegistry();
  // Inserts an empty slot for a new key, filled only once the constructor has returned.
  // Construction must therefore not ask for its own key, or it would find the slot empty and start
  // over.
  std::unique_ptr<SessionContext>& slot = registry[key];
  if (!slot) slot = std::make_unique<SessionContext>(key, std::move(options));
  return slot.get();
}
}  // namespace

SessionContext* GetOrCreateSessionContext(const std::string& partition, bool in_memory, base::VariantValue options) {
  return GetOrCreate({SessionContextKey::kPartitionName, partition, in_memory}, std::move(options));
}

// The path becomes the key's location as it stands, without the encoding partition names get, so
// the session's files go directly into that directory.
SessionContext* GetOrCreateSessionContextForPath(const base::FilePath& path, base::VariantValue options) {
  return GetOrCreate({SessionContextKey::kDataPath, path.value(), false}, std::move(options));
}

}  // namespace runtime
