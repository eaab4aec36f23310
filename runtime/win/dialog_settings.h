// What a native file dialog or message box is asked to show. The dialogs fill nothing back into
// these records; they are built by the dialog module and the download item from script options.
#ifndef BRONTILE_RUNTIME_WIN_DIALOG_SETTINGS_H_
#define BRONTILE_RUNTIME_WIN_DIALOG_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "engine/common/image/image_value.h"

namespace runtime {

class NativeWindow;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// The defaults are the dialog's initial values.
struct FileDialogSettings {
  NativeWindow* parent_window = nullptr;
  std::string title;
  std::string message;
  std::string button_label;
  std::string name_field_label;
  base::FilePath default_path;
  std::vector<FileFilter> filters;
  // Behaviour bits; what each means depends on the dialog (runtime/win/file_dialogs.h).
  int32_t properties = 0;
  bool shows_tag_field = true;
  bool force_detached = false;  // set by callers, never by script options
  bool security_scoped_bookmarks = false;
};

// Message-box kinds.
enum MessageBoxType : int32_t { kMessageBoxNone = 0, kMessageBoxInfo, kMessageBoxWarning, kMessageBoxError, kMessageBoxQuestion };

struct MessageBoxSettings {
  NativeWindow* parent_window = nullptr;
  int32_t type = kMessageBoxNone;
  std::vector<std::string> buttons;
  // The id under which the dialog module keeps the open box (to close it early).
  std::optional<int32_t> id;
  int32_t default_id = -1;
  int32_t cancel_id = -1;
  bool no_link = false;
  std::string title;
  std::string message;
  std::string detail;
  std::string checkbox_label;
  bool checkbox_checked = false;
  engine::image::ScaledImageSet icon;
  int32_t text_width = 0;
};

inline void InitFileDialogSettings(FileDialogSettings* settings) { *settings = FileDialogSettings(); }
inline void InitMessageBoxSettings(MessageBoxSettings* settings) { *settings = MessageBoxSettings(); }
// Member-wise copies (the icon by reference) and release of what a record owns.
inline void CopyFileDialogSettings(FileDialogSettings* out, const FileDialogSettings& source) { *out = source; }
inline void DestroyFileDialogSettings(FileDialogSettings* settings) { *settings = FileDialogSettings(); }
inline void CopyMessageBoxSettings(MessageBoxSettings* out, const MessageBoxSettings& source) { *out = source; }
inline void DestroyMessageBoxSettings(MessageBoxSettings* settings) { *settings = MessageBoxSettings(); }

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_DIALOG_SETTINGS_H_
