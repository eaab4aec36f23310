/*
 * Turns message box settings into a request for the desktop's dialog program, waits for the answer
 * and maps the pressed button back to an index into the caller's labels. The blocking and the
 * asynchronous entry points both end in ShowTaskDialog; the asynchronous one first copies the
 * settings and hands them to a dialog task. For a box with an id, a shared cell links that task to
 * the UI thread: the observer stores the child's process id in it and CloseMessageBox reads it,
 * both under OpenBoxLock. The reply drops the box's own map entry before it runs the callback.
 */
#include "runtime/win/message_box.h"

#include <stdio.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/strings/utf.h"
#include "engine/common/image/codecs.h"
#include "platform/dialog/dialog_runner.h"
#include "platform/x11/x_window_mirror.h"
#include "runtime/startup/app_identity.h"
#include "runtime/win/dialog_task.h"

namespace runtime {
namespace {

// The window title of the error box.
constexpr char kErrorBoxTitle[] = "Error";

// Ties a label to two values: `flag` asks for the button in the request, `id` is what the answer
// reports for it. ShowTaskDialog lowers the caller's text and compares it whole, so "OK" and "Ok"
// match the first row while "OK!" stays a custom button.
struct CommonButton {
  const char16_t* label;  // lowered
  uint32_t flag;
  int32_t id;
};
constexpr CommonButton kCommonButtons[] = {
    {u"ok", platform::kBoxOkButton, platform::kBoxOkId},         {u"yes", platform::kBoxYesButton, platform::kBoxYesId},
    {u"no", platform::kBoxNoButton, platform::kBoxNoId},         {u"cancel", platform::kBoxCancelButton, platform::kBoxCancelId},
    {u"retry", platform::kBoxRetryButton, platform::kBoxRetryId}, {u"close", platform::kBoxCloseButton, platform::kBoxCloseId},
};

// The standard icon of each box type 1 to 4 (information, warning, error, question).
constexpr int32_t kTypeIcons[4] = {platform::kBoxInformationIcon, platform::kBoxWarningIcon, platform::kBoxErrorIcon,
                                   platform::kBoxQuestionIcon};

// One mutex covers the values of all cells, but not the map. OnTaskDialogCreated locks it itself,
// so its caller must not hold it already: std::mutex is not recursive.
std::mutex& OpenBoxLock() {
  static std::mutex lock;
  return lock;
}

using OpenBoxMap = std::map<int32_t, std::shared_ptr<OpenBoxCell>>;
// Allocated at the first call and never freed, so no static destructor takes the map away from
// code that still runs at exit.
OpenBoxMap& GetOpenBoxMap() {
  static OpenBoxMap* map = new OpenBoxMap();
  return *map;
}

// Connects a box's dialog child to its cell.
class CellObserver final : public platform::DialogProcessObserver {
 public:
  // Keeps a bare pointer, so the cell must outlive RunMessageBox; the asynchronous path ensures
  // that with the shared pointer bound into its task. A null cell is accepted because
  // ShowTaskDialog then passes no observer.
  explicit CellObserver(OpenBoxCell* cell) : cell_(cell) {}
  void OnDialogProcessStarted(pid_t pid) override { OnTaskDialogCreated(pid, cell_); }
  void OnDialogProcessEnding() override {
    std::lock_guard<std::mutex> lock(OpenBoxLock());
    // Overwrites the process id, so a later CloseMessageBox finds a negative value and does not
    // act on an id the system may have given to another process.
    cell_->value = kOpenBoxEnded;
  }

 private:
  OpenBoxCell* cell_;
};

// The box's icon as a PNG file for the dialog program; removed when the box has closed.
class IconFile {
 public:
  // A failure at any step leaves `path_` empty, which ShowTaskDialog takes as no custom icon and
  // falls back to the standard icon of the type.
  explicit IconFile(const engine::image::ScaledImageSet& icon) {
    const engine::image::ScaledBitmap* bitmap = icon.empty() ? nullptr : icon.DefaultRepresentation();
    if (!bitmap || bitmap->is_null()) return;
    std::vector<uint8_t> png;
    if (!engine::image::EncodePng(bitmap->bitmap(), false, &png)) return;
    base::FilePath file;
    if (!base::CreateTemporaryFileInDir(base::GetTempDir(), &file)) return;
    if (!base::WriteFile(file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()))) {
      // `path_` is not set yet, so the destructor would leave a partly written file behind; it has
      // to go here.
      base::DeleteFile(file);
      return;
    }
    path_ = file;
  }
  ~IconFile() {
    if (!path_.empty()) base::DeleteFile(path_);
  }
  const base::FilePath& path() const { return path_; }

 private:
  base::FilePath path_;
};

}  // namespace

MessageBoxResult ShowTaskDialog(platform::WindowHandle parent, int32_t type, const std::vector<std::u16string>& buttons,
                                int32_t default_id, int32_t cancel_id, bool no_link, const std::u16string& title,
                                const std::u16string& message, const std::u16string& detail,
                                const std::u16string& checkbox_label, bool checkbox_checked,
                                const engine::image::ScaledImageSet& icon, OpenBoxCell* cell) {
  platform::MessageBoxRequest box;
  box.parent = parent;
  box.x_parent = platform::x11::XWindowMirror::XWindowOfAnyThread(parent);
  box.flags = platform::kBoxAllowCancellation | platform::kBoxSizeToContent;

  if (!title.empty()) {
    box.title = base::Utf16ToUtf8(title);
  } else {
    GetAppName(&box.title);
  }

  // Has to live until RunMessageBox returns: the request carries only the path, and the destructor
  // deletes the file.
  const IconFile icon_file(icon);
  if (!icon_file.path().empty()) {
    box.icon_file = icon_file.path().value();
    box.flags |= platform::kBoxUseCustomIcon;
  } else if (type >= 1 && type <= 4) {
    // Types count from 1 and the table from 0: type 3 reads entry 2, the error icon. A type
    // outside 1 to 4 sets no icon.
    box.icon = kTypeIcons[type - 1];
  }

  // With a detail, the message moves up to be the main instruction and the detail fills the body;
  // without one the message is the body.
  if (!detail.empty()) {
    box.main_instruction = base::Utf16ToUtf8(message);
    box.content = base::Utf16ToUtf8(detail);
  } else {
    box.content = base::Utf16ToUtf8(message);
  }

  if (!checkbox_label.empty()) {
    box.verification_text = base::Utf16ToUtf8(checkbox_label);
    if (checkbox_checked) box.flags |= platform::kBoxVerificationChecked;
  }

  // Labels that name a common button become that button (a later one wins); the others are
  // custom buttons, shown as command links.
  std::map<int32_t, int32_t> common_index;  // system id -> label index
  std::optional<int32_t> default_common_id;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    // With `no_link` set no label is looked up, so even "Cancel" stays a custom button, and the
    // command link flag below is not set either.
    if (!no_link) {
      const std::u16string lowered = base::ToLowerAscii(buttons[i]);
      const CommonButton* common = nullptr;
      for (const CommonButton& candidate : kCommonButtons)
        if (lowered == candidate.label) common = &candidate;
      if (common) {
        box.common_buttons |= common->flag;
        // For the labels "Save", "Cancel", "cancel", the last two set the same flag and the entry
        // for kBoxCancelId ends as 2.
        common_index[common->id] = index;
        if (index == default_id) default_common_id = common->id;
        continue;
      }
    }
    // The id carries the label's index in `buttons`, not its place among the custom ones, so the
    // answer converts back by subtraction. In "Yes", "Later" the second label gets
    // kBoxFirstCustomId + 1 although it is the only custom button.
    box.buttons.push_back({platform::kBoxFirstCustomId + index, base::Utf16ToUtf8(buttons[i])});
  }
  if (!no_link && !box.buttons.empty()) box.flags |= platform::kBoxUseCommandLinks;

  // A default label shown as a common button makes that button the default.
  if (default_id > 0) box.default_button = default_common_id.value_or(platform::kBoxFirstCustomId + default_id);

  platform::MessageBoxAnswer answer;
  CellObserver observer(cell);
  if (!platform::RunMessageBox(box, cell ? &observer : nullptr, &answer)) return {cancel_id, false};

  MessageBoxResult result;
  result.checkbox_checked = answer.checked;
  if (auto found = common_index.find(answer.button); found != common_index.end()) {
    result.button_index = found->second;
  } else if (answer.button >= platform::kBoxFirstCustomId &&
             answer.button - platform::kBoxFirstCustomId < static_cast<int64_t>(buttons.size())) {
    // 100 + a label's index names that label, shown as a custom button or as a common one.
    result.button_index = answer.button - platform::kBoxFirstCustomId;
  } else {
    // Esc, the close box, a failed dialog, and an id past the labels (an agent may answer any
    // number).
    result.button_index = cancel_id;
  }
  return result;
}

MessageBoxResult ShowMessageBoxForHandle(const MessageBoxSettings& settings, platform::WindowHandle parent,
                                         OpenBoxCell* cell) {
  std::vector<std::u16string> buttons;
  buttons.reserve(settings.buttons.size());
  for (const std::string& label : settings.buttons) buttons.push_back(base::Utf8ToUtf16(label));
  return ShowTaskDialog(parent, settings.type, buttons, settings.default_id, settings.cancel_id, settings.no_link,
                        base::Utf8ToUtf16(settings.title), base::Utf8ToUtf16(settings.message),
                        base::Utf8ToUtf16(settings.detail), base::Utf8ToUtf16(settings.checkbox_label),
                        settings.checkbox_checked, settings.icon, cell);
}

MessageBoxResult ShowMessageBoxSync(const MessageBoxSettings& settings) {
  // Without a cell the box has no observer and no map entry, so CloseMessageBox cannot reach it
  // even if the settings hold an id.
  return ShowMessageBoxForHandle(settings, GetNativeWindowHandle(settings.parent_window), nullptr);
}

void ShowErrorBox(const std::u16string& title, const std::u16string& content) {
  if (platform::GetDialogBackEnd() == platform::DialogBackEnd::kNone) {
    const std::string text = base::Utf16ToUtf8(title) + "\n" + base::Utf16ToUtf8(content) + "\n";
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
    return;
  }
  // The caller's title goes in as the message and the content as the detail, so the title shows as
  // the main instruction under the fixed window title. Default -1 names no label, and the result
  // is dropped.
  ShowTaskDialog(0, kMessageBoxError, {}, -1, 0, false, base::Utf8ToUtf16(kErrorBoxTitle), title, content, u"",
                 false, engine::image::ScaledImageSet(), nullptr);
}

int32_t OnTaskDialogCreated(pid_t pid, OpenBoxCell* cell) {
  std::lock_guard<std::mutex> lock(OpenBoxLock());
  // The lock settles the race with CloseMessageBox: either the process id is stored first and the
  // close finds it, or the close came first and the child is ended here. Any other value means the
  // calls came out of order.
  if (cell->value == kOpenBoxStarting) {
    cell->value = pid;
  } else if (cell->value == kOpenBoxCloseRequested) {
    platform::CloseDialogProcess(pid);
  } else {
    base::ReportNotReached();
  }
  return 0;
}

void CloseMessageBox(int32_t id) {
  OpenBoxMap& map = GetOpenBoxMap();
  auto found = map.find(id);
  if (found == map.end()) {
    LOG(ERROR) << kNoOpenBoxMessage;
    return;
  }
  std::lock_guard<std::mutex> lock(OpenBoxLock());
  OpenBoxCell& cell = *found->second;
  // A second close before the child exists finds kOpenBoxCloseRequested, and a close after the
  // answer finds kOpenBoxEnded; both are negative, so neither branch acts.
  if (cell.value == kOpenBoxStarting) {
    cell.value = kOpenBoxCloseRequested;
  } else if (cell.value > 0) {
    platform::CloseDialogProcess(static_cast<pid_t>(cell.value));
  }
  // The entry stays: the box's reply removes it.
}

void ShowMessageBoxAsync(const MessageBoxSettings& settings, MessageBoxCallback callback) {
  std::shared_ptr<OpenBoxCell> cell;
  if (settings.id) {
    OpenBoxMap& map = GetOpenBoxMap();
    // The check keeps CloseMessageBox from logging an error for an id that is simply free.
    if (map.contains(*settings.id)) CloseMessageBox(*settings.id);
    // The earlier box keeps its own cell until its reply; this box gets a new one.
    cell = std::make_shared<OpenBoxCell>();
    map[*settings.id] = cell;
  }
  const platform::WindowHandle parent = GetNativeWindowHandle(settings.parent_window);
  MessageBoxSettings copy;
  // The caller's settings may be gone by the time the task runs, so the task owns this copy and
  // releases it once the box has closed.
  CopyMessageBoxSettings(&copy, settings);
  RunDialogTaskWithReply<MessageBoxResult>(
      base::BindOnce(
          [](MessageBoxSettings settings, platform::WindowHandle parent, std::shared_ptr<OpenBoxCell> cell) {
            MessageBoxResult result = ShowMessageBoxForHandle(settings, parent, cell.get());
            DestroyMessageBoxSettings(&settings);
            return result;
          },
          std::move(copy), parent, cell),
      base::BindOnce(
          [](MessageBoxCallback callback, std::optional<int32_t> id, std::shared_ptr<OpenBoxCell> cell,
             MessageBoxResult result) {
            if (id) {
              OpenBoxMap& map = GetOpenBoxMap();
              auto found = map.find(*id);
              // Comparing the cells matters when an id is reused: if a second box took id 7, the
              // first box's reply finds the second cell and leaves it, so the second box can still
              // be closed by id.
              if (found != map.end() && found->second == cell) map.erase(found);
            }
            // Runs after the entry is gone, so a callback that opens a box under the same id does
            // not try to close the one just answered.
            std::move(callback).Run(result.button_index, result.checkbox_checked);
          },
          std::move(callback), settings.id, cell));
}

}  // namespace runtime
