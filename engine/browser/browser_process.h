// The browser process's services that belong to no session, as the engine reaches them: the
// embedder implements this once per process. Everything here runs on the UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_BROWSER_PROCESS_H_
#define BRONTILE_ENGINE_BROWSER_BROWSER_PROCESS_H_

#include <string>

#include "base/memory/ref_counted.h"

namespace engine {

class PrefService;
class ShutdownNotifier;
class SystemLoadManager;
class UrlLoaderFactory;

class BrowserProcess {
 public:
  // The constructor publishes the object (GetBrowserProcess); the destructor withdraws it.
  BrowserProcess();
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;
  virtual ~BrowserProcess();

  // The process-wide preferences (the local state); null before they are set up.
  virtual PrefService* GetLocalStatePrefs() = 0;
  // A loader factory of the process's own network context; null when it has none.
  virtual base::RefPtr<UrlLoaderFactory> GetSystemUrlLoaderFactory() = 0;
  // The locale the application's resources use.
  virtual const std::string& GetAppLocale() = 0;
  // The keeper of the browser process's own loads (system_loads.h), made on the first call and
  // kept as long as the object; null (the default) when the process keeps none.
  virtual SystemLoadManager* GetOrCreateLazyManager() { return nullptr; }
  // Tells engine components of the end of the process's services (shutdown_notifier.h); null
  // (the default) when the process gives no such notice.
  virtual ShutdownNotifier* GetShutdownNotifier() { return nullptr; }
};

// The published object, or null.
BrowserProcess* GetBrowserProcess();

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_BROWSER_PROCESS_H_
