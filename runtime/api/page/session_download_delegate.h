// Where a session's downloads are written. A path the download was started with, or the save path
// the application set on the item, is used at once; otherwise the default name and folder are
// computed on the thread pool and a save dialog offers them, and the user's answer becomes the
// target (a dismissed dialog cancels the download). It also issues the ids of every session's
// downloads from one process-wide counter.
#ifndef BRONTILE_RUNTIME_API_PAGE_SESSION_DOWNLOAD_DELEGATE_H_
#define BRONTILE_RUNTIME_API_PAGE_SESSION_DOWNLOAD_DELEGATE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/download/download_manager.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/script_arguments.h"
#include "runtime/win/dialog_settings.h"

namespace runtime {

// The name of the filter that shows every file, and how a type without a description is named.
inline constexpr char kAllFilesFilterName[] = "All Files";
inline constexpr char kFileTypeFilterFormat[] = "%s File";
inline constexpr char kFileTypeFallbackPrefix[] = "File ";
// Resource ids of the two filter texts in the resource bundle (our texts above without one).
inline constexpr int32_t kAllFilesFilterResourceId = 47495;
inline constexpr int32_t kFileTypeFilterResourceId = 47496;

class SessionDownloadDelegate : public engine::DownloadManagerDelegate {
 public:
  SessionDownloadDelegate(SessionContext* context, engine::DownloadManager* manager);
  ~SessionDownloadDelegate() override;

  // The factory SessionContext::GetOrCreateDownloadDelegate uses.
  static std::unique_ptr<engine::DownloadManagerDelegate> Create(SessionContext* context,
                                                                 engine::DownloadManager* manager);

  // engine::DownloadManagerDelegate:
  bool ChooseDownloadTarget(engine::DownloadItem* item, engine::DownloadTargetCallback reply) override;
  void IssueDownloadId(engine::DownloadIdCallback reply) override;
  bool AllowOpenDownload(engine::DownloadItem* item, base::BoundCallback<void(bool)> reply) override;
  void ShutdownDelegate() override;

  const base::FilePath& last_save_directory() const { return last_save_directory_; }

  // Off the main thread: the generated name ("download" when nothing gives one) in the last save
  // folder when that still exists, else in the default folder (made when missing).
  static base::FilePath ComputeDefaultDownloadPath(const std::string& url, const std::string& content_disposition,
                                                   const std::string& suggested_name, const std::string& mime_type,
                                                   const base::FilePath& last_save_directory,
                                                   const base::FilePath& default_directory);
  // The save dialog's filters for a default path with a final extension: its type, then every
  // file; none without an extension.
  static std::vector<FileFilter> DefaultSaveFilters(const base::FilePath& default_path);
  // The item's save-dialog options from its script object; `settings` is left as it is without one.
  static void CopyItemDialogOptions(engine::DownloadItem* item, FileDialogSettings* settings);

 private:
  void ContinueWithDefaultPath(int32_t id, engine::DownloadTargetCallback reply, base::FilePath default_path);
  void FinishSaveDialog(int32_t id, engine::DownloadTargetCallback reply, ScriptArguments* args);

  base::FilePath last_save_directory_;
  engine::DownloadManager* download_manager_;
  SessionContext* const context_;
  base::WeakReferenceFactory<SessionDownloadDelegate> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_SESSION_DOWNLOAD_DELEGATE_H_
