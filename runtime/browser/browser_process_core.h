// The browser process's services that belong to no session: the local state (the process-wide
// preferences: a JSON file in the user-data directory under a command-line layer that carries
// the proxy switches), the two locale strings, the application's proxy-lookup queue, the
// process's network context and the engine's notice of the end of these services. BrowserMainStages makes it with itself, runs its steps from its
// stages and deletes it with itself. One instance per process, on the UI thread.
#ifndef BRONTILE_RUNTIME_BROWSER_BROWSER_PROCESS_CORE_H_
#define BRONTILE_RUNTIME_BROWSER_BROWSER_PROCESS_CORE_H_

#include <memory>
#include <optional>
#include <string>

#include "base/memory/ref_counted.h"
#include "engine/browser/browser_process.h"
#include "engine/browser/instance_service.h"
#include "engine/browser/network_connection_tracker.h"
#include "engine/browser/prefs/in_memory_pref_store.h"
#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/shutdown_notifier.h"
#include "engine/browser/system_loads.h"
#include "runtime/browser/net/process_network_context_holder.h"
#include "runtime/browser/net/proxy_lookup_queue.h"

namespace runtime {

// The local state's file, in the directory of path key 11002.
inline constexpr char kLocalStateFileName[] = "global.json";

class BrowserProcessCore : public engine::BrowserProcess {
 public:
  // Publishes the object (GetBrowserProcessCore) as its last step.
  BrowserProcessCore();
  BrowserProcessCore(const BrowserProcessCore&) = delete;
  BrowserProcessCore& operator=(const BrowserProcessCore&) = delete;
  // Withdraws the object first, then releases what it holds.
  ~BrowserProcessCore() override;

  // engine::BrowserProcess:
  engine::PrefService* GetLocalStatePrefs() override { return local_state_.get(); }
  base::RefPtr<engine::UrlLoaderFactory> GetSystemUrlLoaderFactory() override;
  const std::string& GetAppLocale() override { return app_locale_; }
  // The keeper of the process's own loads: made on the first call, released last.
  engine::SystemLoadManager* GetOrCreateLazyManager() override;
  // Made with the object; its subscribers hear of the end after the network objects and the
  // command-line layer went, while the local state is still there. Null once it has gone.
  engine::ShutdownNotifier* GetShutdownNotifier() override {
    return shutdown_notifier_ ? &*shutdown_notifier_ : nullptr;
  }

  // The process network context's holder; null before CoreBeforeThreads and after
  // CoreAfterMainLoop.
  ProcessNetworkContextHolder* GetNetworkContextManager() const { return GetProcessNetworkContextHolder(); }
  const std::string& GetConfiguredLocale() const { return configured_locale_; }
  // The command-line layer of the local state (null before SetUpLocalState). A configuration
  // stored under the proxy preference here overrides what the switches stored.
  engine::InMemoryPrefStore* GetCommandLinePrefStore() const { return command_line_prefs_.get(); }
  // Made on first use over the process network context.
  ProxyLookupQueue* GetOrCreateProxyLookupQueue();
  // The connection tracker over the engine's network service, made on first use.
  engine::NetworkConnectionTracker* GetOrCreateNetworkTracker();
  engine::NetworkConnectionTracker* network_tracker() const { return network_tracker_.get(); }
  engine::NetworkConnectionObserver* network_observer() const { return network_observer_.get(); }
  // The process's instance service; null before CoreBeforeMainLoop.
  engine::InstanceService* instance_service() const { return instance_service_.get(); }

  // Steps, in this order:
  // Reads the local state. The process ends when the user-data directory cannot be named.
  void SetUpLocalState();
  void SetConfiguredLocale(const std::string& locale) { configured_locale_ = locale; }
  // Also keeps the browser hooks' per-thread copies in step (BrowserHooks::PickStaticStringByFlag).
  void SetAppLocale(const std::string& locale);
  // Registers the extension scheme as web-safe and makes the process network context's holder
  // (an existing one is kept).
  void CoreBeforeThreads();
  // Makes the network connection tracker and its observer, then the instance service, which
  // mints the process's instance at once.
  void CoreBeforeMainLoop();
  // Commits the local state and deletes the process network context's holder.
  void CoreAfterMainLoop();

 private:
  std::unique_ptr<engine::SystemLoadManager> lazy_manager_;
  std::unique_ptr<engine::PrefService> local_state_;
  std::string app_locale_;
  std::string configured_locale_;
  // Emplaced by the constructor, reset at its place in the destructor.
  std::optional<engine::ShutdownNotifier> shutdown_notifier_;
  base::RefPtr<engine::InMemoryPrefStore> command_line_prefs_;
  base::RefPtr<ProxyLookupQueue> proxy_lookup_queue_;
  std::unique_ptr<engine::NetworkConnectionTracker> network_tracker_;
  std::unique_ptr<engine::NetworkConnectionObserver> network_observer_;
  std::unique_ptr<engine::InstanceService> instance_service_;
};

// The published object, or null (also from the start of its destruction).
BrowserProcessCore* GetBrowserProcessCore();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_BROWSER_PROCESS_CORE_H_
