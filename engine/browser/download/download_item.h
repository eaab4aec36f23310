// One download of a browser context: where its bytes come from, where they go, how far it got and
// in which state it is. The manager of its context owns it. Browser UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_DOWNLOAD_DOWNLOAD_ITEM_H_
#define BRONTILE_ENGINE_BROWSER_DOWNLOAD_DOWNLOAD_ITEM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "base/time/time.h"
#include "engine/common/url_request.h"

namespace engine {

class DownloadJob;
class DownloadManager;
class FrameHost;
class PageContents;

class DownloadItem : public base::SupportsUserData {
 public:
  enum State : int32_t { kInProgress = 0, kComplete = 1, kCancelled = 2, kInterrupted = 3 };

  class Observer {
   public:
    virtual ~Observer() = default;
    // Bytes arrived, or the state or the paused flag changed.
    virtual void OnDownloadUpdated(DownloadItem* item) {}
    // The item is being destroyed; it is not to be used from here on.
    virtual void OnDownloadDestroyed(DownloadItem* item) {}
  };

  DownloadItem(const DownloadItem&) = delete;
  DownloadItem& operator=(const DownloadItem&) = delete;
  ~DownloadItem() override;

  int32_t id() const { return id_; }
  // The URL the bytes came from: the last of the chain.
  const std::string& url() const { return url_chain_.back(); }
  const std::vector<std::string>& url_chain() const { return url_chain_; }
  State state() const { return state_; }
  // The network error of an interrupted item; 0 otherwise.
  int32_t error() const { return error_; }
  // Where the file is to be stored; empty until it is decided.
  const base::FilePath& target_path() const { return target_path_; }
  // A path the download was started with, used as it is (empty: none).
  const base::FilePath& forced_file_path() const { return forced_file_path_; }
  // How the target was chosen: 0 overwrite what is there, 1 the user was asked (prompt).
  int32_t target_disposition() const { return target_disposition_; }
  // Whether a secure page's download came over an insecure connection (0: it did not).
  int32_t insecure_download_status() const { return insecure_download_status_; }
  // The file the bytes are in now: "<target>.part" while they arrive, the target once complete.
  const base::FilePath& full_path() const { return full_path_; }
  int64_t received_bytes() const { return received_bytes_; }
  // -1 when the response gave no length.
  int64_t total_bytes() const { return total_bytes_; }
  const std::string& mime_type() const { return mime_type_; }
  const std::string& content_disposition() const { return content_disposition_; }
  const std::string& suggested_file_name() const { return suggested_file_name_; }
  const std::string& last_modified() const { return last_modified_; }
  const std::string& etag() const { return etag_; }
  base::Time start_time() const { return start_time_; }
  bool has_user_gesture() const { return has_user_gesture_; }
  uint32_t traffic_annotation() const { return traffic_annotation_; }
  const HttpRequestHeaders& request_headers() const { return request_headers_; }

  bool IsPaused() const { return paused_; }
  bool IsDone() const { return state_ != kInProgress; }
  bool CanResume() const { return state_ == kInProgress && paused_; }
  // Items the engine makes for its own use, which embedders do not report.
  bool IsExcluded() const { return excluded_; }
  // The page the download was started from; null when it had none or the page has gone.
  PageContents* GetPage() const;

  // While paused, arriving bytes are held in memory and written when the item resumes.
  void Pause();
  void Resume(bool user_initiated);
  // Stops the transfer and deletes what was stored of it; a done item stays as it is.
  void Cancel(bool user_cancel);
  // Asks the manager to forget (and destroy) the item.
  void Remove();

  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);

 private:
  friend class DownloadJob;
  friend class DownloadManager;
  DownloadItem(DownloadManager* manager, int32_t id, std::string url);
  void NotifyUpdated();

  DownloadManager* manager_;
  const int32_t id_;
  std::vector<std::string> url_chain_;
  State state_ = kInProgress;
  int32_t error_ = 0;
  base::FilePath target_path_;
  base::FilePath forced_file_path_;
  int32_t target_disposition_ = 0;
  int32_t insecure_download_status_ = 0;
  base::FilePath full_path_;
  int64_t received_bytes_ = 0;
  int64_t total_bytes_ = -1;
  std::string mime_type_;
  std::string content_disposition_;
  std::string suggested_file_name_;
  std::string last_modified_;
  std::string etag_;
  base::Time start_time_;
  bool has_user_gesture_ = false;
  bool paused_ = false;
  bool excluded_ = false;
  // Reported to the manager's observers (once, when its response head is in).
  bool announced_ = false;
  uint32_t traffic_annotation_ = 0;
  HttpRequestHeaders request_headers_;
  base::WeakReference<FrameHost> initiator_;
  std::unique_ptr<DownloadJob> job_;
  std::vector<Observer*> observers_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DOWNLOAD_DOWNLOAD_ITEM_H_
