// A frame's drawing inside its parent's: the child's list, laid out over the iframe's content box
// as its viewport, goes into the parent's list where the iframe's content paints, moved to the
// box's place in the parent's view and clipped to it. The parent's list keeps within what a list
// may hold: a frame whose drawing does not fit (its items, its bytes, the clips it nests) is left
// out whole rather than cut somewhere inside.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/common/page_display_list.h"
#include "engine/renderer/page_layout.h"

namespace engine::layout {
namespace {

// The bytes an item takes in a written list (WriteDisplayList's form).
size_t ItemBytes(const DisplayItem& item) {
  size_t bytes = 24;
  switch (item.kind) {
    case DisplayItem::Kind::kImage:
      return bytes + 4;
    case DisplayItem::Kind::kRoundRect:
    case DisplayItem::Kind::kRoundClip:
      return bytes + 32;
    case DisplayItem::Kind::kRing:
      return bytes + 32 + 16 + 32 + 4;
    case DisplayItem::Kind::kLinearGradient:
      return bytes + 20 + 8 * item.stops.size();
    case DisplayItem::Kind::kImagePattern:
      return bytes + 24;
    case DisplayItem::Kind::kText:
      return bytes + 20 + 8 + item.family.size() + item.text.size();
    default:
      return bytes;
  }
}

bool IsClipItem(DisplayItem::Kind kind) {
  return kind == DisplayItem::Kind::kClip || kind == DisplayItem::Kind::kRoundClip;
}

bool InRange(float value) { return std::fabs(value) < kMaxDisplayCoordinate; }

// Whether a drawing item's coordinates all stay within what a list may carry.
bool ItemInRange(const DisplayItem& item) {
  if (!InRange(item.x) || !InRange(item.y) || !(item.width < kMaxDisplayCoordinate) ||
      !(item.height < kMaxDisplayCoordinate))
    return false;
  switch (item.kind) {
    case DisplayItem::Kind::kText:
      return InRange(item.pen_x) && InRange(item.baseline);
    case DisplayItem::Kind::kRing:
      return InRange(item.inner_x) && InRange(item.inner_y);
    case DisplayItem::Kind::kImagePattern:
      return InRange(item.tile_x) && InRange(item.tile_y);
    case DisplayItem::Kind::kLinearGradient:
      return InRange(item.start_x) && InRange(item.start_y) && InRange(item.end_x) && InRange(item.end_y);
    default:
      return true;
  }
}

uint32_t Faded(uint32_t color, float opacity) {
  if (opacity >= 1) return color;
  const uint32_t alpha = uint32_t(std::lround(float(color >> 24) * std::max(0.f, opacity)));
  return (std::min<uint32_t>(alpha, 255) << 24) | (color & 0xFFFFFFu);
}

}  // namespace

bool InsertFrameDrawing(PageDisplayList* list, const LaidOutFrame& frame, float parent_scroll_x, float parent_scroll_y,
                        const PageDisplayList& child) {
  if (!frame.drawn || frame.item_index > list->items.size()) return false;
  // The content box in the parent's view, and the part of it the clips around it let show.
  const float left = frame.x - parent_scroll_x, top = frame.y - parent_scroll_y;
  float show_left = left, show_top = top, show_right = left + frame.width, show_bottom = top + frame.height;
  if (frame.clip) {
    show_left = std::max(show_left, frame.clip->x - parent_scroll_x);
    show_top = std::max(show_top, frame.clip->y - parent_scroll_y);
    show_right = std::min(show_right, frame.clip->x + frame.clip->width - parent_scroll_x);
    show_bottom = std::min(show_bottom, frame.clip->y + frame.clip->height - parent_scroll_y);
  }
  // And what the parent's view shows.
  show_left = std::max(show_left, 0.f);
  show_top = std::max(show_top, 0.f);
  show_right = std::min(show_right, float(list->width));
  show_bottom = std::min(show_bottom, float(list->height));
  if (show_right <= show_left || show_bottom <= show_top || !InRange(left) || !InRange(top)) return false;

  std::vector<DisplayItem> drawing;
  drawing.reserve(child.items.size() + 3);
  DisplayItem clip;
  clip.kind = DisplayItem::Kind::kClip;
  clip.x = left;
  clip.y = top;
  clip.width = std::min(frame.width, kMaxDisplayCoordinate / 2);
  clip.height = std::min(frame.height, kMaxDisplayCoordinate / 2);
  drawing.push_back(clip);
  // The frame's canvas: its document's background (none leaves the parent showing through).
  if (const uint32_t background = Faded(child.background, frame.opacity); (background >> 24) != 0) {
    DisplayItem canvas = clip;
    canvas.kind = DisplayItem::Kind::kRect;
    canvas.color = background;
    drawing.push_back(canvas);
  }
  // The child's items, moved; a drawing item wholly outside what shows of the box is left out,
  // and with it nothing of the clips' pairing changes.
  std::vector<DisplayItem> moved = child.items;
  TranslateDisplayItems(&moved, left, top);
  size_t depth = 0, deepest = 0;
  for (DisplayItem& item : moved) {
    if (IsClipItem(item.kind)) {
      deepest = std::max(deepest, ++depth);
      item.x = std::clamp(item.x, -kMaxDisplayCoordinate / 2, kMaxDisplayCoordinate / 2);
      item.y = std::clamp(item.y, -kMaxDisplayCoordinate / 2, kMaxDisplayCoordinate / 2);
      drawing.push_back(std::move(item));
      continue;
    }
    if (item.kind == DisplayItem::Kind::kEndClip) {
      if (depth == 0) continue;
      --depth;
      drawing.push_back(std::move(item));
      continue;
    }
    if (item.x >= show_right || item.y >= show_bottom || item.x + item.width <= show_left ||
        item.y + item.height <= show_top || !ItemInRange(item))
      continue;
    switch (item.kind) {
      case DisplayItem::Kind::kRect:
      case DisplayItem::Kind::kText:
      case DisplayItem::Kind::kRoundRect:
      case DisplayItem::Kind::kRing:
        item.color = Faded(item.color, frame.opacity);
        break;
      case DisplayItem::Kind::kLinearGradient:
        for (DisplayItem::Stop& stop : item.stops) stop.color = Faded(stop.color, frame.opacity);
        break;
      default:
        break;
    }
    drawing.push_back(std::move(item));
  }
  // A list the child left a clip open in is not one the browser takes: close what is open.
  for (; depth > 0; --depth) drawing.push_back(DisplayItem{DisplayItem::Kind::kEndClip});
  drawing.push_back(DisplayItem{DisplayItem::Kind::kEndClip});
  if (drawing.size() <= 2) return false;

  // Room in the parent's list: items, bytes and the clips' nesting at the frame's place.
  size_t bytes = 16;
  for (const DisplayItem& item : list->items) bytes += ItemBytes(item);
  size_t added = 0;
  for (const DisplayItem& item : drawing) added += ItemBytes(item);
  if (list->items.size() + drawing.size() > kMaxDisplayItems || bytes + added > kMaxDisplayListBytes ||
      frame.clip_depth + 1 + deepest > kMaxDisplayClipDepth)
    return false;
  list->items.insert(list->items.begin() + std::ptrdiff_t(frame.item_index), std::make_move_iterator(drawing.begin()),
                     std::make_move_iterator(drawing.end()));
  return true;
}

}  // namespace engine::layout
