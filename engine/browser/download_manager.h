// Downloads of one browser context: each request loads its URL (through the embedder's
// navigation loaders for the scheme when it has one, else the engine's own loaders) and stores
// the body under a file name of its own in the context's download folder, reporting each item to
// the manager's observers. Browser UI thread only.
//
//   auto params = std::make_unique<DownloadParams>(url, frame->GetWeakReference(), annotation);
//   AddDownloadHeader(params.get(), "Accept", "*/*");
//   DownloadManager::ForContext(context)->DownloadUrl(std::move(params));
#ifndef BRONTILE_ENGINE_BROWSER_DOWNLOAD_MANAGER_H_
#define BRONTILE_ENGINE_BROWSER_DOWNLOAD_MANAGER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/url_loader.h"
#include "engine/common/page_url.h"
#include "engine/common/url_request.h"

namespace engine {

class FrameHost;

struct DownloadParams {
  DownloadParams(std::string url, base::WeakReference<FrameHost> initiator, uint32_t traffic_annotation)
      : url(std::move(url)), initiator(std::move(initiator)), traffic_annotation(traffic_annotation) {}

  // Any text: one that is no URL makes an item interrupted at once.
  std::string url;
  // The frame the download is made for; its loaders serve the request.
  base::WeakReference<FrameHost> initiator;
  // Says which feature asked for the request (network logs show it).
  uint32_t traffic_annotation;
  HttpRequestHeaders request_headers;
};

// Sets one request header of the download (a name given again replaces its value).
void AddDownloadHeader(DownloadParams* params, const std::string& name, const std::string& value);

class DownloadItem {
 public:
  enum class State { kInProgress, kComplete, kInterrupted };

  int32_t id() const { return id_; }
  const std::string& url() const { return url_; }
  State state() const { return state_; }
  // The network error of an interrupted item; 0 otherwise.
  int32_t error() const { return error_; }
  // Where the body was stored (empty until then).
  const base::FilePath& target_path() const { return target_path_; }
  int64_t received_bytes() const { return received_bytes_; }
  const HttpRequestHeaders& request_headers() const { return request_headers_; }
  uint32_t traffic_annotation() const { return traffic_annotation_; }

 private:
  friend class DownloadManager;
  int32_t id_ = 0;
  std::string url_;
  State state_ = State::kInProgress;
  int32_t error_ = 0;
  base::FilePath target_path_;
  int64_t received_bytes_ = 0;
  HttpRequestHeaders request_headers_;
  uint32_t traffic_annotation_ = 0;
};

class DownloadManager : public base::SupportsUserData::Data {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnDownloadCreated(DownloadItem* item) {}
    // The item completed or was interrupted.
    virtual void OnDownloadUpdated(DownloadItem* item) {}
  };

  // The context's manager, made on first use; the context owns it.
  static DownloadManager* ForContext(BrowserContext* context);
  // The manager when one was made; null otherwise.
  static DownloadManager* FromContext(BrowserContext* context);

  // Takes the request over. An item is reported created at once and updated when the load ends.
  void DownloadUrl(std::unique_ptr<DownloadParams> params);

  // The user's downloads folder unless one was set.
  const base::FilePath& download_directory() const { return download_directory_; }
  void set_download_directory(base::FilePath directory) { download_directory_ = std::move(directory); }

  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);
  const std::vector<std::unique_ptr<DownloadItem>>& items() const { return items_; }
  // Loads that end after this store nothing.
  void Shutdown();

  // The file name a body of `url` is stored under: the last segment of its path, with no
  // separators, control characters or leading dots ("download" when nothing is left). A name
  // already taken in the folder gets " (n)" before its extension.
  static std::string SuggestFileName(const PageUrl& url);
  static std::string SuggestFileName(const std::string& url);

 private:
  DownloadManager();
  void OnLoaded(int32_t id, UrlLoadResult result, std::optional<PageUrl> redirect);
  template <typename F>
  void ForEachObserver(F&& f);

  base::FilePath download_directory_;
  std::vector<std::unique_ptr<DownloadItem>> items_;
  std::vector<Observer*> observers_;
  int32_t next_id_ = 1;
  bool shut_down_ = false;
  base::WeakReferenceFactory<DownloadManager> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DOWNLOAD_MANAGER_H_
