// The page object as its page's delegate for script dialogs, file choosers and directory
// listings, and the questions about what the page holds: its fullscreen state, its exclusive
// access and whether a frame is the page's outermost one.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/strings/utf.h"
#include "base/task/thread_pool.h"
#include "runtime/api/page/exclusive_access.h"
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

// Alerts and confirmations become message boxes over the page's window; prompts are not shown.
class PageScriptDialogManager : public engine::ScriptDialogManager {
 public:
  explicit PageScriptDialogManager(PageObject* owner) : owner_(owner->GetWeakReference()) {}

  void RunScriptDialog(engine::PageContents* page, engine::FrameHost* frame, engine::ScriptDialogType type,
                       const std::u16string& message, const std::u16string& default_prompt,
                       DialogClosedCallback closed) override {
    if (type != engine::ScriptDialogType::kAlert && type != engine::ScriptDialogType::kConfirm) {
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
    settings.message = base::Utf16ToUtf8(message);
    // Offscreen pages have no window to put the box over.
    const WebPreferences* preferences = WebPreferences::FromPage(page);
    PageObject* owner = owner_.get();
    if (preferences && !preferences->renderOffscreen && owner) settings.parent_window = owner->owner_window();
    ShowMessageBoxAsync(settings, base::BindOnce(
                                      [](DialogClosedCallback closed, int32_t button, bool checked) {
                                        std::move(closed).Run(button == 0, std::u16string());
                                      },
                                      std::move(closed)));
  }

  void RunUnloadQuestion(engine::PageContents* page, engine::FrameHost* frame, bool is_reload,
                         DialogClosedCallback closed) override {
    PageObject* owner = owner_.get();
    // Without a script object nobody keeps the page: it may leave.
    const bool prevented = owner && EmitPageEvent(owner, kWillPreventUnloadEvent);
    std::move(closed).Run(prevented, std::u16string());
  }

 private:
  base::WeakReference<PageObject> owner_;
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
  // The browser has no file chooser for page inputs yet: the page sees the choice cancelled.
  listener->FileSelectionCanceled();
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
