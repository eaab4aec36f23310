/*
 * Loads a URL for the browser process, gathers the body in memory and answers a callback once.
 * StartSystemLoad rejects what cannot run, then hands the URL and factory to the manager, whose
 * map owns each running Load under its own address. A Load leaves the map when it completes,
 * before its callback runs; one destroyed earlier answers with net::kErrAborted from its
 * destructor.
 */
#include "engine/browser/system_loads.h"

#include <optional>
#include <utility>

#include "base/location.h"
#include "engine/browser/browser_process.h"
#include "engine/browser/simple_url_loader.h"
#include "engine/common/page_url.h"
#include "engine/main/engine_client.h"
#include "net/base/net_errors.h"

namespace engine {

class SystemLoadManager::Load : public StreamConsumer {
 public:
  Load(SystemLoadManager* manager, std::unique_ptr<SimpleUrlLoader> loader, SystemLoadCallback done)
      : manager_(manager), loader_(std::move(loader)), done_(std::move(done)) {}
  ~Load() override {
    if (done_) std::move(done_).Run(net::kErrAborted, std::move(body_));
  }

  void Start(base::RefPtr<UrlLoaderFactory> factory) { loader_->DownloadAsStream(std::move(factory), this); }

  // StreamConsumer:
  void OnDataReceived(std::string data, base::OnceClosure resume) override {
    body_ += data;
    std::move(resume).Run();
  }
  void OnComplete(bool success) override {
    // A failure for which the loader reports no error becomes net::kErrFailed, so 0 reaches the
    // callback only on success.
    const int32_t error = success ? 0 : (loader_->NetError() != 0 ? loader_->NetError() : net::kErrFailed);
    // Both are moved to locals because Finished destroys this object; the emptied done_ also keeps
    // the destructor from answering a second time.
    SystemLoadCallback done = std::move(done_);
    std::string body = std::move(body_);
    manager_->Finished(this);  // deletes this
    std::move(done).Run(error, std::move(body));
  }

 private:
  SystemLoadManager* manager_;
  std::unique_ptr<SimpleUrlLoader> loader_;
  SystemLoadCallback done_;
  std::string body_;
};

SystemLoadManager::SystemLoadManager() = default;

// The map is emptied through a local, since a callback may call Start and insert into loads_
// meanwhile.
SystemLoadManager::~SystemLoadManager() {
  // Each load's callback runs as it goes; one started from there is not kept.
  std::map<Load*, std::unique_ptr<Load>> loads = std::move(loads_);
  loads.clear();
}

void SystemLoadManager::Start(const std::string& url, base::RefPtr<UrlLoaderFactory> factory, SystemLoadCallback done) {
  ResourceRequest request;
  // The URL must parse, which StartSystemLoad has checked.
  request.url = *PageUrl::Parse(url);
  auto load = std::make_unique<Load>(
      this, SimpleUrlLoader::Create(std::move(request), "system load", base::SourceLocation::Current()), std::move(done));
  Load* raw = load.get();
  // Kept before it starts, so that Finished finds it however early it ends.
  loads_.emplace(raw, std::move(load));
  raw->Start(std::move(factory));
}

void SystemLoadManager::Finished(Load* load) { loads_.erase(load); }

void StartSystemLoad(const std::string& url, SystemLoadCallback done) {
  if (!PageUrl::Parse(url)) {
    std::move(done).Run(net::kErrInvalidUrl, {});
    return;
  }
  EngineClientBase* engine_client = GetEngineClient();
  BrowserClient* client = engine_client ? engine_client->browser : nullptr;
  base::RefPtr<UrlLoaderFactory> factory = client ? client->ForwardToBrowserProcessObject() : nullptr;
  BrowserProcess* process = GetBrowserProcess();
  SystemLoadManager* manager = process ? process->GetOrCreateLazyManager() : nullptr;
  if (!factory || !manager) {
    std::move(done).Run(net::kErrFailed, {});
    return;
  }
  manager->Start(url, std::move(factory), std::move(done));
}

}  // namespace engine
