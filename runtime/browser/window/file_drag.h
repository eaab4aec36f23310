// Dragging files out of a page: the drag data (the files and an image labelled with the first
// file's name) handed to the desktop's drag loop of the page view's top-level window, offering
// copy and link. Main thread only; the drag goes on after the call, until the pointer's button
// comes up.
#ifndef BRONTILE_RUNTIME_BROWSER_WINDOW_FILE_DRAG_H_
#define BRONTILE_RUNTIME_BROWSER_WINDOW_FILE_DRAG_H_

#include <vector>

#include "base/files/file_path.h"
#include "engine/common/image/image_value.h"

namespace views {
class View;
}  // namespace views

namespace runtime {

// The operations a drag of files offers: copy and link, never move.
inline constexpr uint32_t kFileDragOperations = 3;

// `files` must not be empty. Without a top-level window for `native_view` (or a desktop to drag
// on) nothing happens: false.
bool StartFileDrag(const std::vector<base::FilePath>& files, const engine::image::ImageValue& icon,
                   views::View* native_view);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_WINDOW_FILE_DRAG_H_
