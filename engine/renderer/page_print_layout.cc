// The document laid out for print: at the sheet's printable width, with the print media's rules,
// over its whole height (not the view's), with no scroll bars, caret, hover or popup, then cut into
// sheets where its breaks allow. The page's frames print at their places, each document laid out
// for print over its iframe's box. The screen's layout and its scroll offsets stay as they were.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/common/frame_messages.h"
#include "engine/common/page_display_list.h"
#include "engine/renderer/page_layout.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "graphics/core/bitmap.h"

namespace engine {

std::optional<layout::LayoutResult> RenderFrame::LayOutPrinted(int32_t width, int32_t height, bool whole,
                                                               size_t depth) {
  if (!document_) return std::nullopt;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  layout::LayoutInput input;
  input.print = true;
  input.width = width;
  input.height = height;
  ReadLayoutSheets(&input);
  // The page may have gone while its script ran.
  if (!weak || !document_) return std::nullopt;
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
  if (!weak || !document_) return std::nullopt;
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
  if (whole) {
    const int32_t full = std::clamp(int32_t(std::ceil(result.content_height)), height, kMaxDisplayExtent);
    if (full > height) {
      input.height = full;
      result = layout::LayOutPage(input);
    }
  }
  // The frames' documents, each over its iframe's box as a frame's viewport: from the last to the
  // first, each going in at its place without moving the earlier ones'. A frame prints from its
  // top, whatever the screen has it scrolled to.
  if (depth < kMaxFramesPerPage) {
    std::vector<std::pair<size_t, base::WeakReference<RenderFrame>>> printed;
    for (size_t i = 0; i < result.frames.size(); ++i)
      if (RenderFrame* child = result.frames[i].drawn ? ChildFrameOwnedBy(result.frames[i].element) : nullptr)
        printed.emplace_back(i, child->weak_factory_.GetWeakReference());
    for (size_t at = printed.size(); at-- > 0;) {
      const layout::LaidOutFrame& frame = result.frames[printed[at].first];
      RenderFrame* child = printed[at].second.get();
      const int32_t frame_width = int32_t(std::clamp(std::lround(frame.width), 0l, long(kMaxViewExtent)));
      const int32_t frame_height = int32_t(std::clamp(std::lround(frame.height), 0l, long(kMaxViewExtent)));
      if (!child || frame_width < 1 || frame_height < 1) continue;
      std::optional<layout::LayoutResult> inner = child->LayOutPrinted(frame_width, frame_height, false, depth + 1);
      if (!weak || !document_) return std::nullopt;
      if (inner) layout::InsertFrameDrawing(&result.display_list, frame, 0, 0, inner->display_list);
    }
  }
  return result;
}

bool RenderFrame::LayOutForPrint(int32_t width, int32_t page_height, PrintLayout* out) {
  if (parent_ || !document_ || width < 1 || page_height < 1 || width > kMaxDisplayExtent ||
      page_height > kMaxDisplayExtent)
    return false;
  std::optional<layout::LayoutResult> result = LayOutPrinted(width, page_height, /*whole=*/true, 0);
  if (!result) return false;
  out->height = std::min(float(kMaxDisplayExtent), std::max(result->content_height, float(page_height)));
  out->page_tops = layout::PrintedPageTops(*result, float(page_height));
  // What lies past the list's reach is not drawn: no sheets for it.
  std::erase_if(out->page_tops, [&](float top) { return top > 0 && top >= out->height; });
  out->list = std::move(result->display_list);
  // The frames' images are found through theirs.
  SendListImages(&out->list);
  return true;
}

}  // namespace engine
