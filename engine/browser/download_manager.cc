/*
 * Carries each download through in two steps: DownloadUrl makes the item, announces it and picks a
 * loader, then OnLoaded writes the body to disk and settles the item's state. The body arrives
 * whole in memory, so an item goes straight from in progress to complete or interrupted. All
 * outcomes, a bad URL included, pass through OnLoaded, which finds the item by its id in items_.
 * Shutdown makes OnLoaded return early, so it must come after the last result that is still
 * wanted.
 */
#include "engine/browser/download_manager.h"

#include <algorithm>
#include <utility>

#include "base/files/file_util.h"
#include "engine/browser/network_context.h"
#include "engine/browser/page_contents.h"
#include "engine/main/engine_client.h"
#include "net/base/net_errors.h"
#include "platform/shell_folders.h"

namespace engine {
namespace {

// Only the address of this constant matters: it is the key under which the context keeps the
// manager.
const char kDownloadManagerKey = 0;
// As many as a name gets " (n)" variants before the download gives up.
constexpr int kMaxNameVariants = 1000;

// The number goes before the last dot, so a taken "a.tar.gz" becomes "a.tar (1).gz". A name whose
// only dot comes first counts as having no extension.
base::FilePath UniquePath(const base::FilePath& directory, const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  for (int n = 0; n < kMaxNameVariants; ++n) {
    base::FilePath candidate =
        directory.Append(n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension);
    if (!base::PathExists(candidate)) return candidate;
  }
  // All names from the plain one to " (999)" are taken; OnLoaded turns the empty path into a
  // failed download.
  return base::FilePath();
}

}  // namespace

void AddDownloadHeader(DownloadParams* params, const std::string& name, const std::string& value) {
  params->request_headers.SetHeader(name, value);
}

DownloadManager::DownloadManager() { platform::GetUserFolderPath(platform::DIR_USER_DOWNLOADS, &download_directory_); }

DownloadManager* DownloadManager::ForContext(BrowserContext* context) {
  if (DownloadManager* manager = FromContext(context)) return manager;
  // The constructor is private, out of reach of std::make_unique, so the object is made with new
  // and wrapped right away for the context to own.
  auto* manager = new DownloadManager();
  context->SetUserData(&kDownloadManagerKey, std::unique_ptr<DownloadManager>(manager));
  return manager;
}

DownloadManager* DownloadManager::FromContext(BrowserContext* context) {
  return context ? static_cast<DownloadManager*>(context->GetUserData(&kDownloadManagerKey)) : nullptr;
}

std::string DownloadManager::SuggestFileName(const PageUrl& url) {
  const std::string& path = url.path();
  // A path without a slash is taken whole; one that ends in a slash leaves an empty name, which
  // becomes "download" below.
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  name.erase(std::remove_if(name.begin(), name.end(),
                            [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }),
             name.end());
  // No hidden files and no way up.
  name.erase(0, name.find_first_not_of('.'));
  // A segment of dots alone, such as "..", ends up here too: no other character is found, so the
  // erase removes everything.
  if (name.empty()) return "download";
  return name;
}

std::string DownloadManager::SuggestFileName(const std::string& url) {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  return parsed ? SuggestFileName(*parsed) : std::string("download");
}

void DownloadManager::DownloadUrl(std::unique_ptr<DownloadParams> params) {
  auto owned = std::make_unique<DownloadItem>();
  DownloadItem* item = owned.get();
  item->id_ = next_id_++;
  item->url_ = params->url;
  item->request_headers_ = params->request_headers;
  item->traffic_annotation_ = params->traffic_annotation;
  // The raw pointer stays good after the move and when the vector grows, since the item itself
  // lives on the heap.
  items_.push_back(std::move(owned));
  // Observers hear of the item before any loading starts, so even a download that fails at once is
  // created first and updated second.
  ForEachObserver([&](Observer* observer) { observer->OnDownloadCreated(item); });

  std::optional<PageUrl> url = PageUrl::Parse(params->url);
  if (!url) {
    OnLoaded(item->id(), UrlLoadResult{net::kErrInvalidUrl, {}}, std::nullopt);
    return;
  }
  ResourceRequest request;
  request.url = *url;
  request.headers = params->request_headers;
  LoaderFactoryMap factories;
  // When the frame is gone the map stays empty and the engine's own loaders serve the URL.
  if (FrameHost* frame = params->initiator.get()) {
    if (EngineClientBase* client = GetEngineClient(); client && client->browser)
      client->browser->RegisterNavigationLoaderFactories(frame, 0, &factories);
  }
  if (auto found = factories.find(url->scheme()); found != factories.end()) {
    // The result is bound to the item's id, not its pointer, and to a weak reference to the
    // manager.
    LoadWholeBody(found->second.get(), std::move(request),
                  base::BindOnce(&DownloadManager::OnLoaded, weak_factory_.GetWeakReference(), item->id()));
    return;
  }
  // This load returns its result directly, so the item has ended by the time DownloadUrl returns.
  OnLoaded(item->id(), UrlLoaderRegistry::Get()->Load(*url), std::nullopt);
}

void DownloadManager::OnLoaded(int32_t id, UrlLoadResult result, std::optional<PageUrl> redirect) {
  if (shut_down_) return;
  auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item->id() == id; });
  if (found == items_.end()) return;
  DownloadItem* item = found->get();
  // A redirect of a non-network loader is not followed.
  if (redirect && result.error == net::kOk) result.error = net::kErrFailed;
  if (result.error == net::kOk) {
    base::FilePath target;
    // The checks run in this order and stop at the first failure: a folder is set, it exists or
    // can be made, a free name is found, the file is written.
    if (download_directory_.empty() || !base::CreateDirectory(download_directory_) ||
        (target = UniquePath(download_directory_, SuggestFileName(item->url()))).empty() ||
        !base::WriteFile(target, result.body)) {
      result.error = net::kErrFailed;
    } else {
      // Set only after the write succeeded, so an interrupted item keeps an empty path and zero
      // bytes.
      item->target_path_ = target;
      item->received_bytes_ = static_cast<int64_t>(result.body.size());
    }
  }
  // Error and state are settled before the observers are told, so they read the final values.
  item->error_ = result.error;
  item->state_ = result.error == net::kOk ? DownloadItem::State::kComplete : DownloadItem::State::kInterrupted;
  ForEachObserver([&](Observer* observer) { observer->OnDownloadUpdated(item); });
}

void DownloadManager::AddObserver(Observer* observer) {
  // A second registration of the same observer is ignored; otherwise it would be called twice for
  // each event.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void DownloadManager::RemoveObserver(Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void DownloadManager::Shutdown() {
  shut_down_ = true;
  observers_.clear();
}

template <typename F>
void DownloadManager::ForEachObserver(F&& f) {
  // An observer may add or remove observers while it is called, so the loop walks a copy. The
  // lookup in the live list skips those removed meanwhile, and those added wait for the next
  // event.
  const std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) f(observer);
  }
}

}  // namespace engine
