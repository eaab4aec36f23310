// The desktop's dialogs: file-open and file-save dialogs and message boxes, each shown by a child
// process (started without a shell) and answered when that child ends. Every call blocks its
// thread until the dialog closes; callers run them on a thread made for the dialog.
//
// Two back ends, chosen on each call:
//   - the dialog agent named by BRONTILE_DIALOG_AGENT: a program that reads the request as one
//     JSON object on standard input and writes its answer as one JSON object on standard output
//     (docs/dialog-agent.md); how tests and automation answer dialogs;
//   - zenity, when DISPLAY or WAYLAND_DISPLAY is set.
// With neither, no dialog can be shown and every call answers false.
//
// The requests carry the system dialog's own words: the option bits of the file dialogs, the
// common-button set and button ids of the message box, its flags and standard icons.
#ifndef BRONTILE_PLATFORM_DIALOG_DIALOG_RUNNER_H_
#define BRONTILE_PLATFORM_DIALOG_DIALOG_RUNNER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"

namespace platform {

// File-dialog option bits.
inline constexpr uint32_t kFileDialogOverwritePrompt = 0x2;
inline constexpr uint32_t kFileDialogPickFolders = 0x20;
inline constexpr uint32_t kFileDialogForceFileSystem = 0x40;
inline constexpr uint32_t kFileDialogAllowMultiSelect = 0x200;
inline constexpr uint32_t kFileDialogPathMustExist = 0x800;
inline constexpr uint32_t kFileDialogFileMustExist = 0x1000;
inline constexpr uint32_t kFileDialogCreatePrompt = 0x2000;
inline constexpr uint32_t kFileDialogDontAddToRecent = 0x2000000;
inline constexpr uint32_t kFileDialogForceShowHidden = 0x10000000;

// Message-box flags.
inline constexpr uint32_t kBoxAllowCancellation = 0x8;
inline constexpr uint32_t kBoxUseCustomIcon = 0x2;
inline constexpr uint32_t kBoxUseCommandLinks = 0x10;
inline constexpr uint32_t kBoxVerificationChecked = 0x100;
inline constexpr uint32_t kBoxSizeToContent = 0x1000000;

// Common buttons: their flag bits and the ids they answer.
inline constexpr uint32_t kBoxOkButton = 0x1;
inline constexpr uint32_t kBoxYesButton = 0x2;
inline constexpr uint32_t kBoxNoButton = 0x4;
inline constexpr uint32_t kBoxCancelButton = 0x8;
inline constexpr uint32_t kBoxRetryButton = 0x10;
inline constexpr uint32_t kBoxCloseButton = 0x20;
inline constexpr int32_t kBoxOkId = 1;
inline constexpr int32_t kBoxCancelId = 2;
inline constexpr int32_t kBoxRetryId = 4;
inline constexpr int32_t kBoxYesId = 6;
inline constexpr int32_t kBoxNoId = 7;
inline constexpr int32_t kBoxCloseId = 8;
// Custom buttons are numbered from here.
inline constexpr int32_t kBoxFirstCustomId = 100;

// Standard icons.
inline constexpr int32_t kBoxInformationIcon = 0xFFFD;
inline constexpr int32_t kBoxErrorIcon = 0xFFFE;
inline constexpr int32_t kBoxWarningIcon = 0xFFFF;
// The system's standard question icon, which the task dialog's own set lacks.
inline constexpr int32_t kBoxQuestionIcon = 0x7F02;

// One entry of a file dialog's type list: the name shown and its patterns ("*.png;*.jpg").
struct DialogFileType {
  std::string name;
  std::string pattern;
  friend bool operator==(const DialogFileType&, const DialogFileType&) = default;
};

// What a file dialog is asked to show.
struct FileDialogRequest {
  int32_t parent = 0;  // the owner's window handle, 0 for none
  uint32_t x_parent = 0;  // the owner's X window, 0 for none: the desktop's dialog is modal to it
  uint32_t flags = 0;
  std::string title;
  std::string button_label;
  std::string file_name;
  std::string folder;  // empty: the dialog's own choice
  std::vector<DialogFileType> file_types;
  int32_t selected_type = 0;  // 1-based index into file_types; 0: none set
  std::string default_extension;
};

struct OpenDialogAnswer {
  bool accepted = false;
  std::vector<std::string> paths;
};

struct SaveDialogAnswer {
  bool accepted = false;
  std::string path;
};

struct DialogButton {
  int32_t id = 0;
  std::string text;
  friend bool operator==(const DialogButton&, const DialogButton&) = default;
};

// What a message box is asked to show.
struct MessageBoxRequest {
  int32_t parent = 0;
  uint32_t x_parent = 0;  // as a file dialog's
  uint32_t flags = 0;
  uint32_t common_buttons = 0;       // kBox*Button bits
  std::vector<DialogButton> buttons;  // the custom buttons, in order
  int32_t default_button = 0;        // 0: the dialog's own choice
  std::string title;
  std::string main_instruction;
  std::string content;
  std::string verification_text;  // empty: no check box
  int32_t icon = 0;               // a standard icon, 0 for none
  std::string icon_file;          // a PNG file, with kBoxUseCustomIcon
};

struct MessageBoxAnswer {
  int32_t button = 0;  // the pressed id; kBoxCancelId for a box cancelled or closed
  bool checked = false;
};

// Hears of the child that shows a message box, on the dialog's thread: once it has started (its
// process id), and once its answer is in, while its process id still names it (before its exit
// is collected). Either may come without the other when the child cannot be started.
class DialogProcessObserver {
 public:
  virtual void OnDialogProcessStarted(pid_t pid) = 0;
  virtual void OnDialogProcessEnding() = 0;

 protected:
  ~DialogProcessObserver() = default;
};

enum class DialogBackEnd { kNone, kAgent, kZenity };
DialogBackEnd GetDialogBackEnd();

// True when the user accepted and the answer was whole; a malformed answer is a failed dialog
// with no paths.
bool RunOpenDialog(const FileDialogRequest& request, OpenDialogAnswer* answer);
bool RunSaveDialog(const FileDialogRequest& request, SaveDialogAnswer* answer);
// False when the box could not be shown (nothing is written to `answer` then).
bool RunMessageBox(const MessageBoxRequest& request, DialogProcessObserver* observer, MessageBoxAnswer* answer);

// Asks a dialog's child to close (it answers as cancelled).
void CloseDialogProcess(pid_t pid);
// Asks every dialog child running now to close, as when the application ends (each answers as
// cancelled); how many there were. The children still running when the process exits are asked
// the same.
size_t CloseAllDialogProcesses();

// The requests as the agent reads them, and its answers read back.
std::string OpenDialogRequestToJson(const FileDialogRequest& request);
std::string SaveDialogRequestToJson(const FileDialogRequest& request);
std::string MessageBoxRequestToJson(const MessageBoxRequest& request);
bool ParseOpenDialogAnswer(std::string_view text, OpenDialogAnswer* answer);
bool ParseSaveDialogAnswer(std::string_view text, SaveDialogAnswer* answer);
bool ParseMessageBoxAnswer(std::string_view text, bool initially_checked, MessageBoxAnswer* answer);

// Tests: runs on the dialog's thread just before each child is started (null: nothing).
void SetDialogLaunchHookForTesting(base::RepeatingClosure hook);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_DIALOG_DIALOG_RUNNER_H_
