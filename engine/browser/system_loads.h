// Loads of the browser process itself, tied to no session (the engine's own fetches). Each goes
// through the system loader factory, which the engine asks of its embedder through the browser
// client (BrowserClient::ForwardToBrowserProcessObject) at the start of every load; the loads
// that run are kept by the browser process's load manager (BrowserProcess::GetOrCreateLazyManager),
// which ends those still running when it goes. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_SYSTEM_LOADS_H_
#define BRONTILE_ENGINE_BROWSER_SYSTEM_LOADS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"

namespace engine {

// The load's network error (0 for success) and the body that arrived.
using SystemLoadCallback = base::BoundCallback<void(int32_t error, std::string body)>;

class SystemLoadManager {
 public:
  SystemLoadManager();
  SystemLoadManager(const SystemLoadManager&) = delete;
  SystemLoadManager& operator=(const SystemLoadManager&) = delete;
  // The loads still running end with net::kErrAborted.
  ~SystemLoadManager();

  // Starts a GET of `url` through `factory`; `done` runs once, when it ends.
  void Start(const std::string& url, base::RefPtr<UrlLoaderFactory> factory, SystemLoadCallback done);
  size_t running() const { return loads_.size(); }

 private:
  class Load;
  void Finished(Load* load);

  std::map<Load*, std::unique_ptr<Load>> loads_;
};

// A load of `url` in the browser process. Without a system loader factory (no browser-process
// object, or one without a network context), or with a URL that does not parse, `done` runs at
// once with net::kErrFailed (net::kErrInvalidUrl for the URL) and nothing is loaded.
void StartSystemLoad(const std::string& url, SystemLoadCallback done);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_SYSTEM_LOADS_H_
