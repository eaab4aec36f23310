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
#include "graphics/core/bitmap.h"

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

// The band of `list` from `top`, `width` x `height` CSS pixels, painted by `painter` (which keeps
// the list's runs shaped from one band to the next) over `background` into a new opaque native
// 32-bit bitmap at `density` pixels a CSS pixel (a printed sheet's content); empty when the bitmap
// cannot be had.
graphics::Bitmap PaintDisplayListBand(PageDisplayPainter* painter, const std::shared_ptr<const engine::PageDisplayList>& list,
                                      uint32_t background, const PageDisplayPainter::ImageSource& images,
                                      int32_t width, int32_t top, int32_t height, float density);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_PAGE_DISPLAY_PAINTER_H_
