// The page object as its page's delegate for script dialogs, file choosers and directory
// listings, and the questions about what the page holds: its fullscreen state, its exclusive
// access and whether a frame is the page's outermost one.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/strings/utf.h"
#include "base/memory/weak_reference.h"
#include "base/task/thread_pool.h"
#include "engine/common/page_url.h"
#include "runtime/api/page/exclusive_access.h"
#include "runtime/api/page/file_chooser.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/win/message_box.h"

namespace runtime {
namespace {

// Asked before a page that has an unload question leaves; preventing it keeps the page.
constexpr char kWillPreventUnloadEvent[] = "will-prevent-unload";
constexpr char kOkButton[] = "OK";
constexpr char kCancelButton[] = "Cancel";

// The default label of the checkbox that silences a page's dialogs.
constexpr char kSuppressDialogsLabel[] = "Prevent this page from opening additional dialogs";
static_assert(sizeof(kSuppressDialogsLabel) - 1 == 49);

// Alerts and confirmations become message boxes over the page's window; prompts are not shown.
// Each origin's dialogs are counted: from its second one on, a page with offerDialogSuppression
// gets a checkbox whose tick silences that origin for the rest of the page's life.
class PageScriptDialogManager : public engine::ScriptDialogManager {
 public:
  explicit PageScriptDialogManager(PageObject* owner) : owner_(owner->GetWeakReference()) {}

  void RunScriptDialog(engine::PageContents* page, engine::FrameHost* frame, engine::ScriptDialogType type,
                       const std::u16string& message, const std::u16string& default_prompt,
                       DialogClosedCallback closed) override {
    const std::string origin = OriginKey(page, frame);
    int32_t& count = counts_[origin];
    const WebPreferences* preferences = WebPreferences::FromPage(page);
    if (count == kSuppressed ||
        (type != engine::ScriptDialogType::kAlert && type != engine::ScriptDialogType::kConfirm) ||
        (preferences && preferences->suppressDialogs)) {
      std::move(closed).Run(false, std::u16string());
      return;
    }
    MessageBoxSettings settings;
    settings.buttons.push_back(kOkButton);
    if (type == engine::ScriptDialogType::kConfirm) {
      settings.buttons.push_back(kCancelButton);
      settings.default_id = 0;
      settings.cancel_id = 1;
    } else {
      settings.default_id = -1;
      settings.cancel_id = 0;
    }
    ++count;
    if (count > 1 && preferences && preferences->offerDialogSuppression) {
      if (!preferences->GetDialogSuppressionLabel(&settings.checkbox_label))
        settings.checkbox_label = kSuppressDialogsLabel;
    }
    settings.message = base::Utf16ToUtf8(message);
    // Offscreen pages have no window to put the box over.
    PageObject* owner = owner_.get();
    if (preferences && !preferences->renderOffscreen && owner) settings.parent_window = owner->owner_window();
    const bool offered = !settings.checkbox_label.empty();
    ShowMessageBoxAsync(settings, base::BindOnce(&PageScriptDialogManager::OnMessageBoxClosed,
                                                 weak_factory_.GetWeakReference(), std::move(closed), origin, offered));
  }

  void RunUnloadQuestion(engine::PageContents* page, engine::FrameHost* frame, bool is_reload,
                         DialogClosedCallback closed) override {
    PageObject* owner = owner_.get();
    // Without a script object nobody keeps the page: it may leave.
    const bool prevented = owner && EmitPageEvent(owner, kWillPreventUnloadEvent);
    std::move(closed).Run(prevented, std::u16string());
  }

 private:
  static constexpr int32_t kSuppressed = -1;

  // A local file's path (each file counts apart), otherwise the URL's origin.
  static std::string OriginKey(engine::PageContents* page, engine::FrameHost* frame) {
    if (!frame && page) frame = page->main_frame();
    const std::string url = frame ? frame->last_committed_url() : std::string();
    std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
    if (!parsed) return url;
    if (parsed->scheme() == "file") return parsed->path();
    return parsed->Origin();
  }

  // A box that outlives its page still answers the page's engine side (the manager is gone then).
  static void OnMessageBoxClosed(base::WeakReference<PageScriptDialogManager> self, DialogClosedCallback closed,
                                 std::string origin, bool offered, int32_t button, bool checked) {
    if (self && offered && checked) self->counts_[origin] = kSuppressed;
    std::move(closed).Run(button == 0, std::u16string());
  }

  base::WeakReference<PageObject> owner_;
  // Dialogs shown per origin key; kSuppressed once the user asked for no more.
  std::map<std::string, int32_t> counts_;
  base::WeakReferenceFactory<PageScriptDialogManager> weak_factory_{this};
};

// The regular files under `directory`, every level, sorted; empty when it cannot be read.
std::vector<std::string> ListDirectoryFiles(const std::string& directory) {
  std::vector<std::string> files;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(directory, std::filesystem::directory_options::none, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code type_error;
    if (it->is_regular_file(type_error)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

engine::ScriptDialogManager* PageObject::GetScriptDialogManager(engine::PageContents* page) {
  if (!dialog_manager_) dialog_manager_ = std::make_unique<PageScriptDialogManager>(this);
  return dialog_manager_.get();
}

void PageObject::RunFileChooser(engine::FrameHost* frame, std::shared_ptr<engine::FileSelectListener> listener,
                                const engine::FileChooserParams& params) {
  RunPageFileChooser(this, frame, std::move(listener), params);
}

void PageObject::EnumerateDirectory(engine::FrameHost* frame, std::shared_ptr<engine::FileSelectListener> listener,
                                    const std::string& path) {
  // The disk is read on a worker; the listener is answered here.
  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce([](std::string directory) { return ListDirectoryFiles(directory); }, path),
      base::BindOnce(
          [](std::shared_ptr<engine::FileSelectListener> listener, std::string directory,
             std::vector<std::string> files) {
            listener->FileSelected(std::move(files), std::move(directory), engine::FileChooserParams::kUploadFolder);
          },
          std::move(listener), path));
}

bool PageObject::QueryFullscreenState(const engine::PageContents* page) {
  if (html_fullscreen_) return true;
  // The window's own fullscreen counts; the fullscreen it gave a page is the page's, not set here.
  NativeWindow* window = owner_window();
  return window && window->IsFullScreen() && !window->IsPageFullScreen();
}

engine::ExclusiveAccessState PageObject::QueryExclusiveAccess(const engine::PageContents* page) {
  return exclusive_access_->QueryState();
}

bool PageObject::ApplyToOutermostFrame(engine::FrameHost* frame,
                                       const std::function<void(engine::FrameHost*)>& operation) {
  if (!frame || !frame->is_main_frame() || frame->IsNestedInIsolatedFrameTree()) return false;
  operation(frame);
  return true;
}

void PageObject::ReadyToCommitNavigation(const engine::NavigationInfo& navigation) {
  // A new document in the active window of a window page starts with the page's initial focus.
  NativeWindow* window = owner_window();
  if (!page_ || !window || !window->IsFocused() || !navigation.is_main_frame || type_ != PageType::kWindow) return;
  page_->SetInitialFocus();
}

}  // namespace runtime
