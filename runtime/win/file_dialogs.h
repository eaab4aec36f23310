// The file-open and file-save dialogs over the desktop's dialogs (platform/dialog/), blocking and
// asynchronous.
//
// The property bits of FileDialogSettings mean different things to the two dialogs:
//   open: 0x2 folders instead of files, 0x4 several items, 0x10 hidden items shown, 0x20 a name
//         that does not exist asks to be created, 0x100 not added to the recent items;
//   save: 0x2 hidden items shown, 0x10 not added to the recent items.
// Other bits have no effect.
#ifndef BRONTILE_RUNTIME_WIN_FILE_DIALOGS_H_
#define BRONTILE_RUNTIME_WIN_FILE_DIALOGS_H_

#include <cstdint>
#include <vector>

#include "base/files/file_path.h"
#include "platform/dialog/dialog_runner.h"
#include "runtime/common/script_promise.h"
#include "runtime/win/dialog_settings.h"

namespace runtime {

// What the dialogs gave.
struct OpenDialogResult {
  bool accepted = false;
  std::vector<base::FilePath> paths;
};
struct SaveDialogResult {
  bool accepted = false;
  base::FilePath path;
};

// The system dialog's option word for the settings' property bits.
uint32_t GetOpenDialogOptions(int32_t properties);
uint32_t GetSaveDialogOptions(int32_t properties);

// Fills in what both dialogs take from the settings: the proposed file name, title, button
// label, file types with the selected one and its extension, and the starting folder.
void ApplyFileDialogSettings(platform::FileDialogRequest* dialog, const FileDialogSettings& settings);

// Block until the dialog closes. True when the user accepted; the paths are appended to `paths`
// (open) or stored into `path` (save) only then.
bool ShowOpenDialogSync(const FileDialogSettings& settings, std::vector<base::FilePath>* paths);
bool ShowSaveDialogSync(const FileDialogSettings& settings, base::FilePath* path);

// Show the dialog on a thread of its own and resolve the promise on the UI thread with
// {canceled, filePaths} or {canceled, filePath}; never rejected. The settings are copied: later
// changes to the caller's record do not reach the dialog.
void ShowOpenDialogAsync(const FileDialogSettings& settings, ScriptPromise promise);
void ShowSaveDialogAsync(const FileDialogSettings& settings, ScriptPromise promise);

void ResolveOpenDialogPromise(ScriptPromise promise, bool accepted, const std::vector<base::FilePath>& paths);
void ResolveSaveDialogPromise(ScriptPromise promise, bool accepted, const base::FilePath& path);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_FILE_DIALOGS_H_
