/*
 * Fills a drag record from the file paths, the icon's size and the cursor position, and runs it on
 * the window model of the view's top-level window.
 */
#include "runtime/browser/window/file_drag.h"

#include <string>
#include <utility>

#include "engine/views/screen.h"
#include "engine/views/view.h"
#include "engine/views/widget.h"
#include "platform/window/window_model.h"

namespace runtime {

bool StartFileDrag(const std::vector<base::FilePath>& files, const engine::image::ImageValue& icon,
                   views::View* native_view) {
  views::Widget* widget = native_view ? native_view->GetWidget() : nullptr;
  views::Widget* top_level = widget ? widget->GetTopLevelWidget() : nullptr;
  // The desktop's drag-and-drop client is the window model of the top-level window.
  platform::WindowModel* client = top_level ? top_level->window_model() : nullptr;
  // This test must precede the record below, because files.front() is undefined on an empty list.
  if (!client || !top_level->window() || files.empty()) return false;
  platform::FileDragRecord drag;
  // The drag image: the icon, labelled with the first file's name.
  const graphics::IntSize size = icon.GetImageSet().Size();
  // The record takes just the icon's dimensions and a label here, not its pixels.
  drag.image_width = size.width;
  drag.image_height = size.height;
  drag.image_label = files.front().BaseName().value();
  for (const base::FilePath& file : files) drag.files.push_back(file.value());
  // The starting point is in screen coordinates, not relative to the view.
  const views::Point cursor = views::Screen::Get().GetCursorScreenPoint();
  drag.cursor_x = cursor.x;
  drag.cursor_y = cursor.y;
  drag.operations = kFileDragOperations;
  drag.source = 0;
  return client->RunFileDrag(top_level->window(), std::move(drag));
}

}  // namespace runtime
