/*
 * Picks where a download is written and answers the engine through a reply callback handed from
 * step to step. ChooseDownloadTarget replies at once when a path is known; otherwise
 * ComputeDefaultDownloadPath runs on the thread pool, ContinueWithDefaultPath opens the save
 * dialog, and FinishSaveDialog turns its answer into the target. Between these steps the download
 * travels as an id and is looked up again, since the item can be gone by then. The later steps are
 * bound to weak references, so shutting down or destroying the delegate stops those still waiting.
 * The folder of the last saved file feeds the next default path.
 */
#include "runtime/api/page/session_download_delegate.h"

#include <atomic>
#include <cctype>
#include <optional>
#include <utility>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/strings/utf.h"
#include "base/task/thread_pool.h"
#include "engine/browser/page_contents.h"
#include "engine/common/page_url.h"
#include "engine/main/engine_client.h"
#include "net/http/content_disposition.h"
#include "platform/file_types.h"
#include "runtime/api/page/download_item_object.h"
#include "runtime/browser/isolate_environment.h"
#include "runtime/browser/session_names.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/window/owner_window_link.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/file_dialogs.h"

namespace runtime {
namespace {

constexpr char kDefaultFileName[] = "download";
// A default name leaves room in its folder entry (255 bytes) for the part suffix and a variant.
constexpr size_t kMaxDefaultNameBytes = 240;
// The keys of the save dialog's answer.
constexpr char kCanceledKey[] = "canceled";
constexpr char kFilePathKey[] = "filePath";
// sizeof counts the closing null, hence the minus one. The check pins the length of both keys at
// compile time, not their spelling, which has to match what the dialog puts in its answer.
static_assert(sizeof(kCanceledKey) - 1 == 8 && sizeof(kFilePathKey) - 1 == 8);

// The engine's invalid id is 0: ids start at 1, one counter for every session.
std::atomic<uint32_t>& NextDownloadId() {
  // Made on the first call and shared from then on; being atomic, it gives two simultaneous
  // callers different ids.
  static std::atomic<uint32_t> next{1};
  return next;
}

// The intermediate and the final path are the same here. An empty path goes with a cancelling
// reason when the user declines.
engine::DownloadTargetInfo Target(const base::FilePath& path, int32_t disposition, int32_t insecure_status,
                                  int32_t reason) {
  engine::DownloadTargetInfo target;
  target.target_path = target.intermediate_path = path;
  target.disposition = disposition;
  target.insecure_download_status = insecure_status;
  target.interrupt_reason = reason;
  return target;
}

// A localized text of the resource bundle, else ours.
std::string ResourceText(int32_t id, const char* fallback) {
  // Falls back both when no engine client is set and when the client has no text for the id.
  if (engine::EngineClientBase* client = engine::GetEngineClient()) {
    std::u16string text = client->GetLocalizedResourceString(id);
    if (!text.empty()) return base::Utf16ToUtf8(text);
  }
  return fallback;
}

std::string UpperAscii(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 are where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

SessionDownloadDelegate::SessionDownloadDelegate(SessionContext* context, engine::DownloadManager* manager)
    : download_manager_(manager), context_(context) {}

SessionDownloadDelegate::~SessionDownloadDelegate() {
  // Detaches only if the manager still points here, so a delegate installed in the meantime stays
  // in place. After ShutdownDelegate the pointer is null and the manager is not touched at all.
  if (download_manager_ && download_manager_->delegate() == this) download_manager_->set_delegate(nullptr);
  download_manager_ = nullptr;
  weak_factory_.InvalidateWeakReferences();
}

std::unique_ptr<engine::DownloadManagerDelegate> SessionDownloadDelegate::Create(SessionContext* context,
                                                                                engine::DownloadManager* manager) {
  return std::make_unique<SessionDownloadDelegate>(context, manager);
}

void SessionDownloadDelegate::ShutdownDelegate() {
  // Cancels the pool reply and the dialog callback still bound to this object. Clearing the
  // manager then keeps the destructor from reaching into one that may already be gone.
  weak_factory_.InvalidateWeakReferences();
  download_manager_ = nullptr;
}

// Returns true on each path, whether the reply has already run or will come later from the dialog.
// The order matters: the path given at the start wins over one set on the script object, and both
// skip the prompt by asking for an overwrite.
bool SessionDownloadDelegate::ChooseDownloadTarget(engine::DownloadItem* item, engine::DownloadTargetCallback reply) {
  // A path the download was started with, then the one the application chose: no questions.
  if (!item->forced_file_path().empty()) {
    std::move(reply).Run(
        Target(item->forced_file_path(), engine::kDownloadTargetOverwrite, 0, engine::kDownloadInterruptNone));
    return true;
  }
  if (ScriptDownloadItem* object = ScriptDownloadItemFromItem(item)) {
    const base::FilePath path = GetDownloadSavePath(object);
    if (!path.empty()) {
      std::move(reply).Run(Target(path, engine::kDownloadTargetOverwrite, 0, engine::kDownloadInterruptNone));
      return true;
    }
  }
  // The preference comes first and the manager's own download folder second; if both are empty,
  // the pool task yields a bare file name.
  base::FilePath default_directory;
  if (engine::PrefService* prefs = context_ ? context_->prefs() : nullptr)
    default_directory = base::FilePath(prefs->GetString(kDownloadDefaultDirectoryPref));
  if (default_directory.empty() && download_manager_) default_directory = download_manager_->download_directory();
  const int32_t id = item->id();
  // The pool task is a static method working on values bound here, so it reads no member of the
  // delegate off the main thread. The reply callback is moved into the second step, which needs
  // the id to find the item again.
  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce(&SessionDownloadDelegate::ComputeDefaultDownloadPath, item->url(), item->content_disposition(),
                     item->suggested_file_name(), item->mime_type(), last_save_directory_, default_directory),
      base::BindOnce(&SessionDownloadDelegate::ContinueWithDefaultPath, weak_factory_.GetWeakReference(), id,
                     std::move(reply)));
  return true;
}

base::FilePath SessionDownloadDelegate::ComputeDefaultDownloadPath(const std::string& url,
                                                                   const std::string& content_disposition,
                                                                   const std::string& suggested_name,
                                                                   const std::string& mime_type,
                                                                   const base::FilePath& last_save_directory,
                                                                   const base::FilePath& default_directory) {
  net::ContentDisposition disposition = net::ParseContentDisposition(content_disposition);
  // The suggested name counts only when the header names no file. The URL's path is a further
  // source for the generator and stays empty when the URL does not parse.
  if (disposition.filename.empty()) disposition.filename = suggested_name;
  std::string url_path;
  if (std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url)) url_path = parsed->path();
  // Fitted so that the part file beside it (".part" added) still fits a folder entry.
  const std::string name = net::FitFileName(net::GenerateFileName(disposition, url_path, kDefaultFileName),
                                            kMaxDefaultNameBytes);
  base::FilePath base_directory;
  // The last folder is used only while it exists and is not made anew if the user has removed it;
  // the default folder, in contrast, is created below.
  if (!last_save_directory.empty() && base::DirectoryExists(last_save_directory)) {
    base_directory = last_save_directory;
  } else {
    base_directory = default_directory;
    // A folder that cannot be made still gives the joined path: the dialog shows it.
    if (!base_directory.empty() && !base::DirectoryExists(base_directory)) base::CreateDirectory(base_directory);
  }
  return base_directory.empty() ? base::FilePath(name) : base_directory.Append(name);
}

std::vector<FileFilter> SessionDownloadDelegate::DefaultSaveFilters(const base::FilePath& default_path) {
  const std::string extension = default_path.Extension();
  if (extension.empty()) return {};
  std::string first = extension.substr(extension.find('.'));
  // Only the part before a semicolon serves for the type lookup and the visible name; the filter
  // pattern further down is built from the whole extension.
  if (const size_t semicolon = first.find(';'); semicolon != std::string::npos) first.resize(semicolon);
  std::string name = first;
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  std::string description;
  if (!platform::GetFileTypeDescription(first, &description) || description.empty()) {
    // For ".txt" without a platform description, the format "%s File" gives "TXT File": the text
    // before the slot, the upper-case name, then the rest after the two characters of "%s". A
    // format without a slot is used as it stands.
    const std::string format = ResourceText(kFileTypeFilterResourceId, kFileTypeFilterFormat);
    const size_t slot = format.find("%s");
    description = slot == std::string::npos ? format : format.substr(0, slot) + UpperAscii(name) + format.substr(slot + 2);
  }
  if (description.empty()) description = std::string(kFileTypeFallbackPrefix) + name;
  std::string bare = extension;
  while (!bare.empty() && bare.front() == '.') bare.erase(0, 1);
  return {FileFilter{description, {bare}}, FileFilter{ResourceText(kAllFilesFilterResourceId, kAllFilesFilterName), {"*"}}};
}

void SessionDownloadDelegate::CopyItemDialogOptions(engine::DownloadItem* item, FileDialogSettings* settings) {
  if (ScriptDownloadItem* object = ScriptDownloadItemFromItem(item))
    CopyFileDialogSettings(settings, GetDownloadSaveDialogSettings(object));
}

void SessionDownloadDelegate::ContinueWithDefaultPath(int32_t id, engine::DownloadTargetCallback reply,
                                                      base::FilePath default_path) {
  engine::DownloadItem* item = download_manager_ ? download_manager_->GetDownload(id) : nullptr;
  if (!item) return;
  engine::PageContents* page = item->GetPage();
  NativeWindow* window = page ? OwnerWindowLink::GetOwnerWindow(page) : nullptr;
  ScriptDownloadItem* object = ScriptDownloadItemFromItem(item);
  // A path the application chose meanwhile (while the name was being made) is taken as chosen.
  if (const base::FilePath path = object ? GetDownloadSavePath(object) : base::FilePath(); !path.empty()) {
    std::move(reply).Run(
        Target(path, engine::kDownloadTargetPrompt, item->insecure_download_status(), engine::kDownloadInterruptNone));
    return;
  }
  // The application's dialog options are copied in first and the defaults fill only what they left
  // empty, so the order of these steps decides who wins. The exception is force_detached, which is
  // set regardless of the options.
  FileDialogSettings settings;
  InitFileDialogSettings(&settings);
  CopyItemDialogOptions(item, &settings);
  if (!settings.parent_window) settings.parent_window = window;
  if (settings.title.empty()) settings.title = item->url();
  if (settings.default_path.empty()) settings.default_path = default_path;
  const WebPreferences* preferences = page ? WebPreferences::FromPage(page) : nullptr;
  // Detached for a page rendered offscreen and also when there is no page or it has no
  // preferences.
  settings.force_detached = preferences ? preferences->renderOffscreen : true;
  if (settings.filters.empty()) settings.filters = DefaultSaveFilters(default_path);

  v8::Isolate* isolate = GetScriptIsolate();
  // The isolate must be locked before the handle scope opens, and the scope must be open before
  // any local handle is made below.
  EngineLockScope lock(isolate);
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // Prefers the context the item's wrapper was created in, so the promise belongs to the script
  // that holds the item; without a wrapper the isolate's current context is used.
  if (v8::Local<v8::Object> wrapper = object ? object->GetExistingWrapper() : v8::Local<v8::Object>(); !wrapper.IsEmpty())
    context = wrapper->GetCreationContextChecked();
  if (context.IsEmpty()) {
    // No script to settle the dialog's promise in: as if it had been dismissed.
    LOG(WARNING) << "download " << id << " has no script context for its save dialog; it is cancelled";
    std::move(reply).Run(Target(base::FilePath(), engine::kDownloadTargetPrompt, item->insecure_download_status(),
                                engine::kDownloadInterruptUserCanceled));
    return;
  }
  v8::Context::Scope scope(context);
  ScriptPromise promise(isolate);
  // The reply moves into this function and from here on can be run only through it. It can be
  // called once, and does nothing if the delegate has gone by then.
  v8::Local<v8::Function> finish = WrapOnceCallbackAsFunction(
      isolate, base::BindOnce(&SessionDownloadDelegate::FinishSaveDialog, weak_factory_.GetWeakReference(), id,
                              std::move(reply)));
  // The handler is attached before the promise is handed to the dialog, so the answer has a
  // receiver however soon it comes.
  if (promise.GetHandle()->Then(context, finish).IsEmpty()) return;
  ShowSaveDialogAsync(settings, std::move(promise));
}

void SessionDownloadDelegate::FinishSaveDialog(int32_t id, engine::DownloadTargetCallback reply,
                                               ScriptArguments* args) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(args->isolate());
  if (args->Length() < 1 || !ConvertValueToDictionary(args->isolate(), args->At(0), &result)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  engine::DownloadItem* item = download_manager_ ? download_manager_->GetDownload(id) : nullptr;
  if (!item) return;
  // Starts as true so that an answer without the key counts as dismissed. A download proceeds only
  // with an explicit false and a path that is not empty.
  bool canceled = true;
  result.Get(kCanceledKey, &canceled);
  base::FilePath path;
  if (!canceled && result.Get(kFilePathKey, &path) && !path.empty()) {
    // Saving to /tmp/a.txt makes /tmp the folder offered for this session's next download. The
    // path is also stored on the script object, where GetDownloadSavePath finds it.
    last_save_directory_ = path.DirName();
    if (ScriptDownloadItem* object = ScriptDownloadItemFromItem(item)) SetDownloadSavePath(object, path);
  } else {
    path = base::FilePath();
  }
  std::move(reply).Run(Target(path, engine::kDownloadTargetPrompt, item->insecure_download_status(),
                              path.empty() ? engine::kDownloadInterruptUserCanceled : engine::kDownloadInterruptNone));
}

void SessionDownloadDelegate::IssueDownloadId(engine::DownloadIdCallback reply) {
  // fetch_add returns the value before the increment, so the first download gets 1 and the next 2.
  std::move(reply).Run(NextDownloadId().fetch_add(1));
}

bool SessionDownloadDelegate::AllowOpenDownload(engine::DownloadItem* item, base::BoundCallback<void(bool)> reply) {
  return true;
}

}  // namespace runtime
