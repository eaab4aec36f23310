// Downloads of one browser context: each request loads its URL (through the embedder's loaders
// for the initiating frame, else the context's own loader factory, else the engine's loaders) and
// stores the body in "<target>.part" on a sequence of the thread pool, renamed to the target once
// complete. The target is the path the delegate names, else the download folder joined with the
// name the response's Content-Disposition or the URL gives. Items are reported to the manager's
// observers once their response head is in (its name, type and length known), before any byte is
// stored and before the target is chosen; an item whose load fails before any response is reported
// as it fails. Browser UI thread only.
//
//   auto params = std::make_unique<DownloadParams>(url, frame->GetWeakReference(), annotation);
//   AddDownloadHeader(params.get(), "Accept", "*/*");
//   DownloadManager::ForContext(context)->DownloadUrl(std::move(params));
#ifndef BRONTILE_ENGINE_BROWSER_DOWNLOAD_DOWNLOAD_MANAGER_H_
#define BRONTILE_ENGINE_BROWSER_DOWNLOAD_DOWNLOAD_MANAGER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "base/time/time.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/download/download_item.h"
#include "engine/browser/network_context.h"
#include "engine/common/page_url.h"
#include "engine/common/streamed_body.h"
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
  bool has_user_gesture = false;
  // Where the file must go; the delegate is not asked (empty: it is).
  base::FilePath file_path;
  // The file name to use when the response names none (a link's download attribute).
  std::string suggested_file_name;
};

// Sets one request header of the download (a name given again replaces its value).
void AddDownloadHeader(DownloadParams* params, const std::string& name, const std::string& value);

// What an earlier run knew of a download, to make an item of it again (interrupted, nothing
// loaded): its file, chain and response facts.
struct DownloadRecord {
  base::FilePath path;
  std::vector<std::string> url_chain;
  std::string mime_type;
  int64_t received_bytes = 0;
  int64_t total_bytes = -1;
  std::string last_modified;
  std::string etag;
  base::Time start_time;
};

// How a target was chosen, and why a download ended before its first byte was stored.
enum DownloadTargetDisposition : int32_t { kDownloadTargetOverwrite = 0, kDownloadTargetPrompt = 1 };
inline constexpr int32_t kDownloadInterruptNone = 0;
inline constexpr int32_t kDownloadInterruptUserCanceled = 40;

// The delegate's answer about an item's target. An empty target path, or the user-cancelled
// reason, cancels the download: no file is made.
struct DownloadTargetInfo {
  base::FilePath target_path;
  int32_t disposition = kDownloadTargetOverwrite;
  int32_t danger_type = 0;
  int32_t insecure_download_status = 0;
  base::FilePath intermediate_path;
  std::string display_name;
  std::string mime_type;
  int32_t interrupt_reason = kDownloadInterruptNone;
};
using DownloadTargetCallback = base::BoundCallback<void(DownloadTargetInfo)>;
using DownloadIdCallback = base::BoundCallback<void(uint32_t)>;

// Where the embedder wants downloads stored, and the ids they get.
class DownloadManagerDelegate {
 public:
  virtual ~DownloadManagerDelegate() = default;
  // Decides where `item` goes, once the response's facts are known: true when `reply` is called
  // (now or later); false leaves the choice to the manager (`reply` is dropped). A reply for an
  // item that is gone by then is ignored.
  virtual bool ChooseDownloadTarget(DownloadItem* item, DownloadTargetCallback reply) { return false; }
  // The id of a new item; a reply not called at once leaves the manager's own count.
  virtual void IssueDownloadId(DownloadIdCallback reply) {}
  // Whether a finished download may be opened; `reply` may be dropped.
  virtual bool AllowOpenDownload(DownloadItem* item, base::BoundCallback<void(bool)> reply) { return true; }
  // The manager shuts down: it asks nothing more, and pending replies may be dropped.
  virtual void ShutdownDelegate() {}
};

class DownloadManager : public base::SupportsUserData::Data {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnDownloadCreated(DownloadManager* manager, DownloadItem* item) {}
    // The manager is being destroyed: its observers are forgotten.
    virtual void OnManagerGoingDown(DownloadManager* manager) {}
  };

  ~DownloadManager() override;

  // The context's manager, made on first use; the context owns it.
  static DownloadManager* ForContext(BrowserContext* context);
  // The manager when one was made; null otherwise.
  static DownloadManager* FromContext(BrowserContext* context);

  // Takes the request over. The item is reported created at once; a text that is no URL leaves it
  // interrupted with the invalid-URL error.
  DownloadItem* DownloadUrl(std::unique_ptr<DownloadParams> params);
  // A navigation whose response is an attachment: its head and body become a download of the
  // frame's page.
  DownloadItem* DownloadNavigationResponse(const std::string& url, base::WeakReference<FrameHost> frame,
                                           const base::RefPtr<HttpResponseHeaders>& headers, std::string body);
  // The same for a body still arriving: the item is announced at once, with the head's length (-1
  // when unknown), and the bytes are stored as they come, read no faster than they are written.
  DownloadItem* DownloadNavigationResponse(const std::string& url, base::WeakReference<FrameHost> frame,
                                           const base::RefPtr<HttpResponseHeaders>& headers,
                                           int64_t content_length, StreamedBody body);
  // An item made again from a record: interrupted, with the record's facts, reported created.
  DownloadItem* CreateDownloadItem(const DownloadRecord& record);
  // The id the next item gets when no delegate issues ids (ids count from 1).
  int32_t GetNextId() const { return next_id_; }
  DownloadItem* GetDownload(int32_t id) const;
  // Cancels the item (as the user would) and forgets it.
  void CancelAndRemove(DownloadItem* item);
  // Destroys the item (observers hear OnDownloadDestroyed); a running transfer stops and its part
  // file is deleted.
  void RemoveDownload(DownloadItem* item);

  // The user's downloads folder unless one was set.
  const base::FilePath& download_directory() const { return download_directory_; }
  void set_download_directory(base::FilePath directory) { download_directory_ = std::move(directory); }
  DownloadManagerDelegate* delegate() const { return delegate_; }
  void set_delegate(DownloadManagerDelegate* delegate) { delegate_ = delegate; }
  // The loader factory of the context, for URLs no frame factory serves.
  void set_loader_factory(base::RefPtr<UrlLoaderFactory> factory) { loader_factory_ = std::move(factory); }

  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);
  const std::vector<std::unique_ptr<DownloadItem>>& items() const { return items_; }
  // Loads that end after this store nothing; a download still loading ends interrupted (aborted).
  void Shutdown();

  // The file name a body of `url` is stored under without a Content-Disposition name: the last
  // segment of its path, made safe ("download" when nothing is left).
  static std::string SuggestFileName(const PageUrl& url);
  static std::string SuggestFileName(const std::string& url);
  // `name` in `directory`, or "<stem> (n)<extension>" for the first n whose file (and part file)
  // does not exist and which is not among `taken`.
  static base::FilePath UniquePath(const base::FilePath& directory, const std::string& name,
                                   const std::set<std::string>& taken = {});

 private:
  friend class DownloadItem;
  friend class DownloadJob;
  DownloadManager();
  DownloadItem* AddItem(std::string url);
  // The item of a navigation's attachment, its job made, and the head its job starts from.
  DownloadItem* AddNavigationItem(const std::string& url, base::WeakReference<FrameHost> frame,
                                  const base::RefPtr<HttpResponseHeaders>& headers, int64_t content_length,
                                  UrlResponseHead* head);
  int32_t IssueItemId();
  // The item's target, decided once the response's facts are known: the delegate's answer (then
  // or later) when it takes the question; false otherwise.
  bool AskDelegateForTarget(DownloadItem* item, DownloadTargetCallback reply);
  // The manager's own answer: the item's forced path, else the download folder joined with the
  // response's name, made unique.
  DownloadTargetInfo DefaultTarget(DownloadItem* item);
  template <typename F>
  void ForEachObserver(F&& f);
  // Reports the item to the observers unless done already; false when it is gone or ended since
  // (an observer may cancel or remove it), and the caller must not touch it or its job.
  bool AnnounceItem(DownloadItem* item);

  base::FilePath download_directory_;
  DownloadManagerDelegate* delegate_ = nullptr;
  base::RefPtr<UrlLoaderFactory> loader_factory_;
  std::vector<std::unique_ptr<DownloadItem>> items_;
  std::vector<Observer*> observers_;
  int32_t next_id_ = 1;
  bool shut_down_ = false;
  base::WeakReferenceFactory<DownloadManager> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DOWNLOAD_DOWNLOAD_MANAGER_H_
