// Message boxes over the desktop's dialogs (platform/dialog/): the blocking box, the error box,
// and the asynchronous box that script may close by its id before the user answers.
//
// Boxes with an id are kept in one map (UI thread only) from the id to the box's open-box cell,
// which tells another thread how to reach the box's dialog child: kOpenBoxStarting while it
// starts, kOpenBoxCloseRequested when a close came first (the child is ended as soon as it
// exists), kOpenBoxEnded once its answer is in, else the child's process id. The cell is read and
// written only under the open-box lock. Each box owns its cell: a box that reuses the id of one
// still open gets a cell of its own, and a box's reply removes the id's entry only while it is
// still the box's own.
#ifndef BRONTILE_RUNTIME_WIN_MESSAGE_BOX_H_
#define BRONTILE_RUNTIME_WIN_MESSAGE_BOX_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "engine/common/image/image_value.h"
#include "platform/window/window_model.h"
#include "runtime/win/dialog_settings.h"

namespace runtime {

struct MessageBoxResult {
  int32_t button_index = 0;
  bool checkbox_checked = false;
};

inline constexpr int64_t kOpenBoxStarting = -1;
inline constexpr int64_t kOpenBoxCloseRequested = -2;
inline constexpr int64_t kOpenBoxEnded = -3;
struct OpenBoxCell {
  int64_t value = kOpenBoxStarting;
};

// Builds and runs one box; blocks until it closes. A box that cannot be shown answers the cancel
// id with the check box unchecked.
MessageBoxResult ShowTaskDialog(platform::WindowHandle parent, int32_t type, const std::vector<std::u16string>& buttons,
                                int32_t default_id, int32_t cancel_id, bool no_link, const std::u16string& title,
                                const std::u16string& message, const std::u16string& detail,
                                const std::u16string& checkbox_label, bool checkbox_checked,
                                const engine::image::ScaledImageSet& icon, OpenBoxCell* cell);
MessageBoxResult ShowMessageBoxForHandle(const MessageBoxSettings& settings, platform::WindowHandle parent,
                                         OpenBoxCell* cell);
// On the calling thread, which it blocks.
MessageBoxResult ShowMessageBoxSync(const MessageBoxSettings& settings);
// A fixed-form error box; without a way to show one, the title and content go to standard error.
void ShowErrorBox(const std::u16string& title, const std::u16string& content);

// Runs the box on a thread of its own; `callback` runs once on the UI thread with the button
// index and the check box's state.
using MessageBoxCallback = base::BoundCallback<void(int32_t button_index, bool checkbox_checked)>;
void ShowMessageBoxAsync(const MessageBoxSettings& settings, MessageBoxCallback callback);
// Closes the open box of that id (it answers as cancelled); an id with no open box is logged.
void CloseMessageBox(int32_t id);

// The box's child exists: records it in the cell, or ends it when a close came first. Dialog
// thread; answers 0.
int32_t OnTaskDialogCreated(pid_t pid, OpenBoxCell* cell);

// The text logged for an id with no open box.
inline constexpr char kNoOpenBoxMessage[] = "No message box is open under the given id.";
static_assert(sizeof(kNoOpenBoxMessage) - 1 == 42);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_MESSAGE_BOX_H_
