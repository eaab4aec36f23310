// Paints what a page's renderer drew (its display list) into the page's view: the page's canvas
// colour, then its rectangles (rounded ones and rings anti-aliased), text runs, images, image
// patterns and linear gradients in order, within its clips (rounded ones too), clipped to the view. Each run is shaped
// against the desktop's fonts as the renderer measured it (the same family list, size, weight and
// slant); the shaped runs are kept until the page sends another list. Main thread only.
#ifndef BRONTILE_RUNTIME_WIN_PAGE_DISPLAY_PAINTER_H_
#define BRONTILE_RUNTIME_WIN_PAGE_DISPLAY_PAINTER_H_

#include <functional>
#include <memory>
#include <vector>

#include "engine/common/page_display_list.h"
#include "engine/views/canvas.h"

namespace runtime {

class PageDisplayPainter {
 public:
  PageDisplayPainter();
  ~PageDisplayPainter();
  // The pixels of an image a list draws by its id, or null (the image is not drawn).
  using ImageSource = std::function<std::shared_ptr<const engine::PageImagePixels>(uint32_t id)>;
  // Paints `list` into `bounds` of the canvas (the view's local bounds), its images from `images`.
  void Paint(const std::shared_ptr<const engine::PageDisplayList>& list, views::Canvas* canvas,
             const views::Rect& bounds, const ImageSource& images = nullptr);

 private:
  std::shared_ptr<const engine::PageDisplayList> shaped_for_;
  // By item: the shaped glyphs of a text run (null for a rectangle, or a run no face draws).
  std::vector<std::shared_ptr<const graphics::GlyphRunList>> glyphs_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_PAGE_DISPLAY_PAINTER_H_
