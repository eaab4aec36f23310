// The document laid out for print: at the sheet's printable width, with the print media's rules,
// over its whole height (not the view's), with no scroll bars, caret, hover or popup, then cut into
// sheets where its breaks allow. The screen's layout and its scroll offsets stay as they were.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "engine/common/page_display_list.h"
#include "engine/renderer/page_layout.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "graphics/core/bitmap.h"

namespace engine {

bool RenderFrame::LayOutForPrint(int32_t width, int32_t page_height, PrintLayout* out) {
  if (parent_ || !document_ || width < 1 || page_height < 1 || width > kMaxDisplayExtent ||
      page_height > kMaxDisplayExtent)
    return false;
  layout::LayoutInput input;
  input.print = true;
  input.width = width;
  input.height = page_height;
  ReadLayoutSheets(&input);
  // The page may have gone while its script ran.
  if (!document_) return false;
  input.control_text = [this](const DomNode& element) { return EditableText(element); };
  input.user_changed = [this](const DomNode& control) { return UserChanged(control); };
  PageValidityMarks marks;
  if (ReadLayoutMarks(input.sheets, &marks)) {
    input.valid = &marks.valid;
    input.invalid = &marks.invalid;
    input.in_range = &marks.in_range;
    input.out_of_range = &marks.out_of_range;
  }
  CollectShownPixels();
  if (!document_) return false;
  input.document = document_.get();
  input.image = [this](const DomNode& element) -> std::optional<layout::LayoutImage> {
    if (const ShownPixels* shown = FindShownPixels(&element))
      return layout::LayoutImage{shown->id, uint32_t(shown->width), uint32_t(shown->height)};
    const PageImage* image = FindPageImage(&element);
    if (!image || !image->pixels || !image->id) return std::nullopt;
    return layout::LayoutImage{image->id, uint32_t(std::max(0, image->pixels->width())),
                               uint32_t(std::max(0, image->pixels->height()))};
  };
  input.background_image = [this](const std::string& url) -> std::optional<layout::LayoutImage> {
    const PageImage* image = FindBackgroundImage(url);
    if (!image || !image->pixels || !image->id) return std::nullopt;
    return layout::LayoutImage{image->id, uint32_t(std::max(0, image->pixels->width())),
                               uint32_t(std::max(0, image->pixels->height()))};
  };
  // A sheet's height first, for the lengths that follow the viewport's; then again over the whole
  // document, so that nothing below the first sheet is left out of the list.
  layout::LayoutResult result = layout::LayOutPage(input);
  const int32_t whole = std::clamp(int32_t(std::ceil(result.content_height)), page_height, kMaxDisplayExtent);
  if (whole > page_height) {
    input.height = whole;
    result = layout::LayOutPage(input);
  }
  out->height = std::min(float(kMaxDisplayExtent), std::max(result.content_height, float(page_height)));
  out->page_tops = layout::PrintedPageTops(result, float(page_height));
  // What lies past the list's reach is not drawn: no sheets for it.
  std::erase_if(out->page_tops, [&](float top) { return top > 0 && top >= out->height; });
  out->list = std::move(result.display_list);
  SendListImages(&out->list);
  return true;
}

}  // namespace engine
