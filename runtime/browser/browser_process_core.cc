#include "runtime/browser/browser_process_core.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/path_service.h"
#include "engine/browser/network_service.h"
#include "engine/browser/prefs/json_pref_store.h"
#include "engine/browser/prefs/proxy_prefs.h"
#include "engine/browser/process_security_policy.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/net/network_names.h"
#include "runtime/browser/proxy_switches.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {
BrowserProcessCore* g_core = nullptr;
}  // namespace

BrowserProcessCore* GetBrowserProcessCore() { return g_core; }

BrowserProcessCore::BrowserProcessCore() {
  shutdown_notifier_.emplace();
  g_core = this;
}

BrowserProcessCore::~BrowserProcessCore() {
  if (g_core == this) g_core = nullptr;
  instance_service_.reset();
  network_observer_.reset();
  network_tracker_.reset();
  proxy_lookup_queue_.reset();
  command_line_prefs_.reset();
  shutdown_notifier_.reset();
  local_state_.reset();
  lazy_manager_.reset();
}

engine::SystemLoadManager* BrowserProcessCore::GetOrCreateLazyManager() {
  if (!lazy_manager_) lazy_manager_ = std::make_unique<engine::SystemLoadManager>();
  return lazy_manager_.get();
}

base::RefPtr<engine::UrlLoaderFactory> BrowserProcessCore::GetSystemUrlLoaderFactory() {
  ProcessNetworkContextHolder* holder = GetProcessNetworkContextHolder();
  if (!holder) return nullptr;
  return holder->GetSharedProcessLoaderFactory();
}

ProxyLookupQueue* BrowserProcessCore::GetOrCreateProxyLookupQueue() {
  if (proxy_lookup_queue_) return proxy_lookup_queue_.get();
  ProcessNetworkContextHolder* holder = GetProcessNetworkContextHolder();
  proxy_lookup_queue_ =
      base::MakeRefCounted<ProxyLookupQueue>(holder ? holder->GetProcessNetworkContext() : nullptr);
  return proxy_lookup_queue_.get();
}

void BrowserProcessCore::SetAppLocale(const std::string& locale) {
  app_locale_ = locale;
  BrowserHooks::StoreApplicationLocale(locale);
}

void BrowserProcessCore::SetUpLocalState() {
  engine::PrefServiceFactory factory;
  auto registry = base::MakeRefCounted<engine::PrefRegistry>();
  engine::RegisterProxyPrefs(registry.get());
  engine::RegisterNetworkLocalStatePrefs(registry.get());
  registry->RegisterBooleanPref(kNetworkDataMigrationPref, false);

  command_line_prefs_ = base::MakeRefCounted<engine::InMemoryPrefStore>();
  ApplyProxySwitches(command_line_prefs_.get());
  factory.set_command_line_prefs(command_line_prefs_);

  base::FilePath directory;
  if (!base::PathService::Get(DIR_SESSION_BASE, &directory)) {
    LOG(ERROR) << "The user-data directory cannot be named; the process ends";
    std::_Exit(1);
  }
  auto file = base::MakeRefCounted<engine::JsonPrefStore>(directory.Append(kLocalStateFileName));
  // A missing or damaged file leaves the local state empty (a damaged one is kept aside).
  file->ReadPrefs();
  factory.set_user_prefs(file);
  local_state_ = factory.Create(std::move(registry));
}

void BrowserProcessCore::CoreBeforeThreads() {
  engine::ProcessSecurityPolicy::GetInstance()->RegisterWebSafeScheme(kExtensionScheme, true);
  if (!GetProcessNetworkContextHolder()) CreateProcessNetworkContextHolder(local_state_.get());
}

engine::NetworkConnectionTracker* BrowserProcessCore::GetOrCreateNetworkTracker() {
  if (!network_tracker_)
    network_tracker_ = std::make_unique<engine::NetworkConnectionTracker>(base::BindRepeating(&engine::GetNetworkService));
  return network_tracker_.get();
}

void BrowserProcessCore::CoreBeforeMainLoop() {
  engine::NetworkConnectionTracker* tracker = GetOrCreateNetworkTracker();
  // The old observer goes before its replacement starts listening.
  network_observer_.reset();
  network_observer_ = std::make_unique<engine::NetworkConnectionObserver>(tracker);
  instance_service_.reset();
  instance_service_ = std::make_unique<engine::InstanceService>(std::vector<std::string>());
  // Asking once mints the instance; nobody waits for the answer.
  (void)instance_service_->GetInstance(base::BindOnce([](std::string) {}));
}

void BrowserProcessCore::CoreAfterMainLoop() {
  if (local_state_) local_state_->CommitPendingWrite({}, {});
  DeleteProcessNetworkContextHolder();
}

}  // namespace runtime
