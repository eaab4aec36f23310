// The pointer and the viewport over the page's layout: what lies under a point (the mouse's
// target, elementFromPoint), where a press in a text control puts its caret (Shift extending its
// selection) and one in the page's text the document's, the viewport's scroll offset and those of
// the boxes that scroll their own overflow (the wheel from the innermost box out, the keys, the
// bars' thumbs and tracks, scripts, focus and fragments), their scroll events (one an animation
// frame each), the cursor the browser shows, and the natives of the geometry scripts read (ranges'
// among them). Each frame has its own: a child frame's viewport is its iframe's content box, the
// top frame's records over an iframe go on to its frame at the point in that viewport, and a scroll
// its frame cannot take (the wheel, the keys) goes on to the boxes around the iframe.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/location.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/renderer/page_hit_test.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {

static_assert(layout::kMaxCursorType == kMaxPageCursorType);

namespace {

// What the keys scroll: an arrow's line, a page's share of the view.
constexpr float kLineStep = 40;
constexpr float kPageShare = 0.875f;
constexpr int64_t kScrollEventDelayMs = 16;

static_assert(float(RenderFrame::kScrollBarWidth) == layout::kScrollBarSize);

// `value` rounded and held within [0, most]; a value that is not finite keeps `current`.
float HeldOffset(float value, float current, float most) {
  if (!std::isfinite(value)) return current;
  return std::clamp(std::round(value), 0.f, std::max(0.f, std::floor(most)));
}

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

int32_t RenderFrame::ViewportClientWidth() {
  CurrentGeometry();
  return std::max(0, ViewportWidth() - (scroll_bar_shown_ ? kScrollBarWidth : 0));
}

int32_t RenderFrame::ViewportClientHeight() {
  CurrentGeometry();
  return std::max(0, ViewportHeight() - (scroll_bar_x_shown_ ? kScrollBarWidth : 0));
}

void RenderFrame::ScrollViewportTo(float x, float y) {
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry) return;
  // A view without a size shows nothing to scroll to.
  const bool sized = ViewportWidth() > 0 && ViewportHeight() > 0;
  const float max_x = sized ? std::floor(geometry->result().content_width) - float(ViewportClientWidth()) : 0.f;
  const float max_y = sized ? std::floor(geometry->result().content_height) - float(ViewportClientHeight()) : 0.f;
  x = HeldOffset(x, scroll_x_, max_x);
  y = HeldOffset(y, scroll_y_, max_y);
  if (x == scroll_x_ && y == scroll_y_) return;
  scroll_x_ = x;
  scroll_y_ = y;
  // The boxes stay where they are in the document; only what the view shows moves.
  SchedulePaint(/*relayout=*/false);
  viewport_scrolled_ = true;
  PostScrollEvents();
}

bool RenderFrame::ScrollElementTo(const DomNode& element, float x, float y) {
  const layout::PageGeometry* geometry = ScrollGeometry();
  const layout::LaidOutScroller* scroller = geometry ? geometry->ScrollerOf(&element) : nullptr;
  if (!scroller) return false;
  const layout::ScrollOffset now = ElementOffset(&element);
  const layout::ScrollOffset to{HeldOffset(x, now.x, scroller->MaxX()), HeldOffset(y, now.y, scroller->MaxY())};
  if (to == now) return false;
  // The box's content moves under its clip: its boxes are placed again at the next paint (or the
  // next question of where they are), its sizes stay.
  element_scrolls_[&element] = to;
  geometry_scrolled_ = true;
  SchedulePaint(/*relayout=*/false);
  if (std::find(scrolled_elements_.begin(), scrolled_elements_.end(), &element) == scrolled_elements_.end())
    scrolled_elements_.push_back(&element);
  PostScrollEvents();
  return true;
}

std::optional<layout::ScrollOffset> RenderFrame::ElementScrollOffset(const DomNode& element) {
  const layout::PageGeometry* geometry = ScrollGeometry();
  if (!geometry || !geometry->ScrollerOf(&element)) return std::nullopt;
  return ElementOffset(&element);
}

void RenderFrame::PostScrollEvents() {
  if (scroll_event_posted_) return;
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  if (!runner) return;
  scroll_event_posted_ = true;
  runner->PostDelayedTask(base::SourceLocation::Current(),
                          base::BindOnce(&RenderFrame::FireScrollEvent, weak_factory_.GetWeakReference()),
                          base::Milliseconds(kScrollEventDelayMs));
}

void RenderFrame::FireScrollEvent() {
  scroll_event_posted_ = false;
  // The elements that moved before this frame hear their events now; those moving meanwhile, at
  // the next. (A listener that frees an element takes it out of the list: ForgetNode.)
  scroll_events_firing_.swap(scrolled_elements_);
  scrolled_elements_.clear();
  const bool viewport = viewport_scrolled_;
  viewport_scrolled_ = false;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  while (!scroll_events_firing_.empty() && document_) {
    const DomNode* element = scroll_events_firing_.front();
    scroll_events_firing_.erase(scroll_events_firing_.begin());
    // An element's scroll stays at it.
    DispatchDomEvent("scroll", element, /*cancelable=*/false,
                     [](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
                       init->Set(context, PageText(context->GetIsolate(), "bubbles"), v8::False(context->GetIsolate()))
                           .Check();
                     });
    if (!weak) return;
  }
  scroll_events_firing_.clear();
  if (viewport && document_) DispatchDomEvent("scroll", nullptr, /*cancelable=*/false);
}

void RenderFrame::ScrollElementIntoView(const DomNode& element, int block) {
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry) return;
  std::optional<layout::GeometryRect> found = geometry->BoundingBox(&element);
  if (!found) return;
  ScrollRectIntoView(element.parent(), found->x, found->y, found->width, found->height, block);
}

bool RenderFrame::ScrollRectIntoView(const DomNode* inside, float left, float top_y, float width, float height,
                                     int block) {
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry) return false;
  layout::GeometryRect box{left, top_y, width, height};
  auto nearest = [](float start, float length, float offset, float view) {
    if (start < offset || length > view) return start;
    if (start + length > offset + view) return start + length - view;
    return offset;
  };
  auto along = [&](float start, float length, float offset, float view) {
    switch (block) {
      case 0: return start;
      case 1: return start + length - view;
      case 2: return start + length / 2 - view / 2;
      default: return nearest(start, length, offset, view);
    }
  };
  // Each box around it that scrolls, the innermost first, then the viewport: a box's scroll moves
  // the element within the boxes around it.
  struct Move {
    const DomNode* element;
    float x, y;
  };
  std::vector<Move> moves;
  for (const DomNode* at = inside; at; at = at->parent()) {
    const layout::LaidOutScroller* scroller = geometry->ScrollerOf(at);
    if (!scroller) continue;
    const layout::ScrollOffset now = scroller->offset;
    // The element's place in the box's content.
    const float cx = box.x - scroller->x + now.x, cy = box.y - scroller->y + now.y;
    const float x = HeldOffset(nearest(cx, box.width, now.x, scroller->client_width), now.x, scroller->MaxX());
    const float y = HeldOffset(along(cy, box.height, now.y, scroller->client_height), now.y, scroller->MaxY());
    box.x -= x - now.x;
    box.y -= y - now.y;
    if (x != now.x || y != now.y) moves.push_back({at, x, y});
  }
  const float view_w = float(ViewportClientWidth()), view_h = float(ViewportClientHeight());
  const float x = nearest(box.x, box.width, scroll_x_, view_w), y = along(box.y, box.height, scroll_y_, view_h);
  const float before_x = scroll_x_, before_y = scroll_y_;
  bool moved = false;
  for (const Move& move : moves) moved = ScrollElementTo(*move.element, move.x, move.y) || moved;
  ScrollViewportTo(x, y);
  // Then the frames around it bring its iframe into their views.
  if (parent_ && owner_ && parent_->document_ && owner_->ComposedRoot() == parent_->document_->root())
    parent_->ScrollElementIntoView(*owner_, block);
  return moved || scroll_x_ != before_x || scroll_y_ != before_y;
}

void RenderFrame::ScrollToFragment(const std::string& url) {
  if (!document_) return;
  const size_t hash = url.find('#');
  if (hash == std::string::npos) return;
  const std::string fragment = PercentDecoded(url.substr(hash + 1));
  std::string lower = fragment;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (fragment.empty() || lower == "top") {
    ScrollViewportTo(0, 0);
    return;
  }
  const DomNode* target = document_->GetElementById(fragment);
  if (!target || target->ComposedRoot() != document_->root()) {
    target = nullptr;
    document_->ForEachNode([&](const DomNode* node) {
      if (!target && node->is_element() && node->tag() == "a" && node->GetAttribute("name") &&
          *node->GetAttribute("name") == fragment)
        target = node;
    });
  }
  if (target) ScrollElementIntoView(*target, 0);
}

const DomNode* RenderFrame::ElementAtViewPoint(float x, float y, bool* over_text, std::string* cursor) {
  if (!document_ || ViewportWidth() <= 0 || ViewportHeight() <= 0) return nullptr;
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry || !document_) return nullptr;
  const layout::HitResult hit = geometry->HitTest(x + scroll_x_, y + scroll_y_);
  if (over_text) *over_text = hit.over_text;
  if (cursor) *cursor = hit.cursor;
  // What is inert (under the attribute, or outside the modal dialog shown) takes no pointer: the
  // press falls to the document, as on the empty page; while a modal dialog is shown, its backdrop
  // lies over everything else, and the pointer there is the dialog's.
  if (!hit.element || IsInert(*hit.element)) {
    if (over_text) *over_text = false;
    if (const DomNode* modal = TopModalDialog()) {
      if (cursor) *cursor = "auto";
      return modal;
    }
    return document_->document_element();
  }
  return hit.element;
}

RenderFrame* RenderFrame::ChildFrameAtViewPoint(const DomNode* under, float x, float y, float* child_x,
                                                float* child_y) {
  if (!under || !under->is_element() || under->tag() != "iframe") return nullptr;
  RenderFrame* child = ChildFrameOwnedBy(under);
  if (!child || !child->document_) return nullptr;
  const layout::LaidOutFrame* box = child->FrameBoxInParent();
  if (!box) return nullptr;
  // Its content box only: the iframe's border and padding are this frame's.
  const float left = box->x - scroll_x_, top = box->y - scroll_y_;
  if (x < left || y < top || x >= left + box->width || y >= top + box->height) return nullptr;
  *child_x = x - left;
  *child_y = y - top;
  return child;
}

void RenderFrame::AddScrollBar(std::vector<DisplayItem>* items) {
  if ((!scroll_bar_shown_ && !scroll_bar_x_shown_) || !geometry_) return;
  const float view_w = float(ViewportWidth()), view_h = float(ViewportHeight());
  const float client_w = view_w - (scroll_bar_shown_ ? kScrollBarWidth : 0);
  const float client_h = view_h - (scroll_bar_x_shown_ ? kScrollBarWidth : 0);
  auto rect = [items](float x, float y, float width, float height, uint32_t color) {
    DisplayItem item;
    item.kind = DisplayItem::Kind::kRect;
    item.x = x;
    item.y = y;
    item.width = width;
    item.height = height;
    item.color = color;
    items->push_back(item);
  };
  const bool dragged = thumb_drag_.active && !thumb_drag_.element;
  const uint32_t thumb_color = layout::kScrollThumbColor, dragged_color = layout::kScrollThumbDraggedColor;
  float start = 0, length = 0;
  if (scroll_bar_shown_) {
    layout::ScrollThumb(client_h, std::floor(geometry_->result().content_height), scroll_y_, &start, &length);
    rect(client_w, 0, kScrollBarWidth, client_h, layout::kScrollTrackColor);
    rect(client_w + 3, start, kScrollBarWidth - 6, length, dragged && !thumb_drag_.horizontal ? dragged_color : thumb_color);
  }
  if (scroll_bar_x_shown_) {
    layout::ScrollThumb(client_w, std::floor(geometry_->result().content_width), scroll_x_, &start, &length);
    rect(0, client_h, client_w, kScrollBarWidth, layout::kScrollTrackColor);
    rect(start, client_h + 3, length, kScrollBarWidth - 6, dragged && thumb_drag_.horizontal ? dragged_color : thumb_color);
  }
  if (scroll_bar_shown_ && scroll_bar_x_shown_)
    rect(client_w, client_h, kScrollBarWidth, kScrollBarWidth, layout::kScrollCornerColor);
}

bool RenderFrame::HandleScrollBarMouse(const render_common::MouseInputEvent& event) {
  const float x = event.pointer.position_x, y = event.pointer.position_y;
  // The track, thumb and content lengths along one axis of the bar being dragged or pressed.
  struct Axis {
    float track = 0, content = 0, offset = 0;
  };
  auto viewport_axis = [&](bool horizontal) {
    const layout::LayoutResult& result = geometry_->result();
    return horizontal ? Axis{float(ViewportClientWidth()), std::floor(result.content_width), scroll_x_}
                      : Axis{float(ViewportClientHeight()), std::floor(result.content_height), scroll_y_};
  };
  auto box_axis = [this](const layout::LaidOutScroller& box, bool horizontal) {
    const layout::ScrollOffset offset = ElementOffset(box.element);
    return horizontal ? Axis{box.client_width, box.scroll_width, offset.x}
                      : Axis{box.client_height, box.scroll_height, offset.y};
  };
  auto scroll_to = [&](const DomNode* element, bool horizontal, float offset) {
    if (element)
      ScrollElementTo(*element, horizontal ? offset : NAN, horizontal ? NAN : offset);
    else
      ScrollViewportTo(horizontal ? offset : scroll_x_, horizontal ? scroll_y_ : offset);
  };
  if (thumb_drag_.active) {
    if (event.type == kMouseUp) {
      const DomNode* element = thumb_drag_.element;
      thumb_drag_ = {};
      SchedulePaint(/*relayout=*/element != nullptr);
      return true;
    }
    if (event.type != kMouseMove) return event.type == kMouseDown;
    const layout::PageGeometry* geometry = ScrollGeometry();
    if (!geometry) return true;
    const layout::LaidOutScroller* box = thumb_drag_.element ? geometry->ScrollerOf(thumb_drag_.element) : nullptr;
    if (thumb_drag_.element && !box) return true;
    const Axis axis = box ? box_axis(*box, thumb_drag_.horizontal) : viewport_axis(thumb_drag_.horizontal);
    float start = 0, length = 0;
    layout::ScrollThumb(axis.track, axis.content, axis.offset, &start, &length);
    const float moved = (thumb_drag_.horizontal ? x : y) - thumb_drag_.start;
    if (axis.track - length > 0)
      scroll_to(thumb_drag_.element, thumb_drag_.horizontal,
                thumb_drag_.offset + moved * (axis.content - axis.track) / (axis.track - length));
    return true;
  }
  if (event.type != kMouseDown || event.pointer.button > 0) return false;
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry) return false;
  const float view_w = float(ViewportWidth()), view_h = float(ViewportHeight());
  if (x < 0 || y < 0 || x >= view_w || y >= view_h) return false;
  const float client_w = float(ViewportClientWidth()), client_h = float(ViewportClientHeight());
  const DomNode* element = nullptr;
  bool horizontal = false;
  Axis axis;
  float along = 0;
  if ((scroll_bar_shown_ && x >= client_w) || (scroll_bar_x_shown_ && y >= client_h)) {
    // The viewport's bars (the corner between them does nothing).
    if (x >= client_w && y >= client_h) return true;
    horizontal = y >= client_h;
    axis = viewport_axis(horizontal);
    along = horizontal ? x : y;
  } else {
    // A box's bar, over what it holds.
    const float px = x + scroll_x_, py = y + scroll_y_;
    const layout::HitResult hit = geometry->HitTest(px, py);
    const layout::LaidOutScroller* box = hit.over_scroll_bar ? geometry->ScrollerOf(hit.element) : nullptr;
    if (!box || IsInert(*hit.element)) return false;
    const layout::ScrollBarPart part = layout::ScrollBarPartAt(*box, px, py);
    if (part.kind == layout::ScrollBarPart::Kind::kNone) return false;
    if (part.kind == layout::ScrollBarPart::Kind::kCorner) return true;
    element = box->element;
    horizontal = part.horizontal;
    axis = box_axis(*box, horizontal);
    along = horizontal ? px - box->x : py - box->y;
    scroll_key_element_ = element;
  }
  float start = 0, length = 0;
  layout::ScrollThumb(axis.track, axis.content, axis.offset, &start, &length);
  if (along >= start && along < start + length) {
    thumb_drag_ = {true, element, horizontal, horizontal ? x : y, axis.offset};
    SchedulePaint(/*relayout=*/element != nullptr);
  } else {
    // A press on the track pages towards it.
    scroll_to(element, horizontal, axis.offset + (along < start ? -1 : 1) * std::floor(axis.track * kPageShare));
  }
  return true;
}

void RenderFrame::ScrollChained(const DomNode* element, float dx, float dy, bool pages,
                                const std::function<void(float client_w, float client_h, float* x, float* y)>& to) {
  const layout::PageGeometry* geometry = ScrollGeometry();
  if (!geometry) return;
  const DomNode* modal = TopModalDialog();
  if (modal && (!element || IsInert(*element))) return;
  for (const DomNode* at = element; at; at = at->parent()) {
    const layout::LaidOutScroller* box = geometry->ScrollerOf(at);
    if (!box) {
      if (at == modal) return;
      continue;
    }
    // Only the axes the user may scroll, and only a box that can still move the way asked.
    const layout::ScrollOffset now = ElementOffset(at);
    const bool along_x = dx != 0 && box->user_x && (dx > 0 ? now.x < box->MaxX() : now.x > 0);
    const bool along_y = dy != 0 && box->user_y && (dy > 0 ? now.y < box->MaxY() : now.y > 0);
    if (!along_x && !along_y) {
      if (at == modal) return;
      continue;
    }
    float x = now.x, y = now.y;
    if (to) {
      to(box->client_width, box->client_height, &x, &y);
    } else {
      x += dx * (pages ? box->client_width : 1);
      y += dy * (pages ? box->client_height : 1);
    }
    ScrollElementTo(*at, along_x ? x : now.x, along_y ? y : now.y);
    return;
  }
  if (modal) return;
  // A frame's viewport that cannot move that way (or that its iframe keeps still) leaves the
  // scroll to the boxes around its iframe.
  if (parent_) {
    const float max_x = std::floor(geometry->result().content_width) - float(ViewportClientWidth());
    const float max_y = std::floor(geometry->result().content_height) - float(ViewportClientHeight());
    const bool along_x = dx != 0 && (dx > 0 ? scroll_x_ < max_x : scroll_x_ > 0);
    const bool along_y = dy != 0 && (dy > 0 ? scroll_y_ < max_y : scroll_y_ > 0);
    if (frame_no_scrolling_ || (!along_x && !along_y)) {
      if (owner_ && parent_->document_ && owner_->ComposedRoot() == parent_->document_->root())
        parent_->ScrollChained(owner_, dx, dy, pages, to);
      return;
    }
  }
  float x = scroll_x_, y = scroll_y_;
  if (to) {
    to(float(ViewportClientWidth()), float(ViewportClientHeight()), &x, &y);
  } else {
    x += dx * (pages ? float(ViewportClientWidth()) : 1);
    y += dy * (pages ? float(ViewportClientHeight()) : 1);
  }
  ScrollViewportTo(x, y);
}

bool RenderFrame::ScrollByKey(const render_common::KeyboardInputEvent& event) {
  if (ViewportHeight() <= 0) return false;
  const int32_t m = event.modifiers & (kShiftKey | kControlKey | kAltKey | kMetaKey);
  // Which way the key goes, and where it takes an offset in a view of a size.
  float dx = 0, dy = 0;
  std::function<void(float, float, float*, float*)> to;
  auto page = [](float view) { return std::floor(view * kPageShare); };
  switch (KeyCodeOf(event)) {
    case kVkeySpace:
      if (m != 0 && m != kShiftKey) return false;
      dy = m == kShiftKey ? -1 : 1;
      to = [dy, page](float, float h, float*, float* y) { *y += dy * page(h); };
      break;
    case kVkeyNext:
    case kVkeyPrior:
      if (m != 0) return false;
      dy = KeyCodeOf(event) == kVkeyNext ? 1 : -1;
      to = [dy, page](float, float h, float*, float* y) { *y += dy * page(h); };
      break;
    case kVkeyHome:
    case kVkeyEnd:
      if (m != 0 && m != kControlKey) return false;
      dy = KeyCodeOf(event) == kVkeyHome ? -1 : 1;
      to = [dy](float, float, float*, float* y) { *y = dy < 0 ? 0 : 1.0e7f; };
      break;
    case kVkeyUp:
    case kVkeyDown:
      if (m != 0) return false;
      dy = KeyCodeOf(event) == kVkeyDown ? 1 : -1;
      to = [dy](float, float, float*, float* y) { *y += dy * kLineStep; };
      break;
    case kVkeyLeft:
    case kVkeyRight:
      if (m != 0) return false;
      dx = KeyCodeOf(event) == kVkeyRight ? 1 : -1;
      to = [dx](float, float, float* x, float*) { *x += dx * kLineStep; };
      break;
    default:
      return false;
  }
  // The box that holds the focus, else the one pressed last, and the boxes around it.
  const DomNode* from = focused_ && document_ && focused_ != document_->body() ? focused_ : scroll_key_element_;
  ScrollChained(from, dx, dy, /*pages=*/false, to);
  return true;
}

void RenderFrame::ScrollByWheel(const render_common::WheelInputEvent& event) {
  if (ViewportHeight() <= 0) return;
  // The record's deltas move the content; the view goes the other way. With Shift, a vertical
  // wheel scrolls sideways.
  float dx = event.delta_x == 0 ? 0 : -event.delta_x, dy = event.delta_y == 0 ? 0 : -event.delta_y;
  if ((event.modifiers & kShiftKey) && dx == 0) std::swap(dx, dy);
  if (dx == 0 && dy == 0) return;
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry) return;
  const float x = event.pointer.position_x, y = event.pointer.position_y;
  const DomNode* under = nullptr;
  if (x >= 0 && y >= 0 && x < float(ViewportClientWidth()) && y < float(ViewportClientHeight()))
    under = geometry->HitTest(x + scroll_x_, y + scroll_y_).element;
  ScrollChained(under, dx, dy, event.delta_unit_code == kPages, nullptr);
}

void RenderFrame::PlaceCaretAtPoint(const DomNode& control, float view_x, float view_y, bool extend) {
  const layout::PageGeometry* geometry = CurrentGeometry();
  const layout::LaidOutControlText* text = geometry ? geometry->ControlTextOf(&control) : nullptr;
  if (!text) return;
  const std::u16string value = base::Utf8ToUtf16(EditableText(control));
  bool upstream = false;
  const int32_t index = layout::CaretIndexAt(*text, value, view_x + scroll_x_, view_y + scroll_y_, &upstream);
  EditState& placed = edit_states_[&control];
  const int32_t upstream_before = placed.upstream_caret;
  placed.upstream_caret = upstream ? index : -1;
  if (!extend) {
    select_drag_control_ = &control;
    select_drag_anchor_ = index;
  }
  const int32_t anchor = extend ? std::min(select_drag_anchor_, static_cast<int32_t>(value.size())) : index;
  const TextSelection selection{std::min(anchor, index), std::max(anchor, index), index < anchor};
  EditState& state = edit_states_[&control];
  if (state.selection.start == selection.start && state.selection.end == selection.end &&
      state.selection.backward == selection.backward) {
    // The same index at the other end of a wrap still moves the caret.
    if (upstream_before != state.upstream_caret) SchedulePaint(false);
    return;
  }
  const bool was_range = state.selection.start != state.selection.end;
  state.selection = selection;
  state.goal_column = -1;
  MirrorEditSelection(control, selection);
  if (was_range || selection.start != selection.end) QueueSelectEvent(control);
  SchedulePaint(false);
}

bool RenderFrame::PlaceDocumentCaretAtPoint(float view_x, float view_y, bool extend) {
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry) return false;
  const std::optional<layout::PageGeometry::TextPlace> place =
      geometry->TextPlaceAt(view_x + scroll_x_, view_y + scroll_y_);
  if (!place) return false;
  // The selection counts UTF-16 units.
  const std::string& text = place->node->text();
  const int32_t offset =
      int32_t(base::Utf8ToUtf16(std::string_view(text).substr(0, std::min(place->offset, text.size()))).size());
  v8::HandleScope handles(isolate_);
  const v8::Local<v8::Value> done = CallSelectionHook("point", place->node, {offset, offset, extend});
  return !done.IsEmpty() && done->IsTrue();
}

bool RenderFrame::SelectDocumentTextAtPoint(float view_x, float view_y, int32_t clicks) {
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry) return false;
  const std::optional<layout::PageGeometry::TextPlace> place =
      geometry->TextPlaceAt(view_x + scroll_x_, view_y + scroll_y_);
  if (!place) return false;
  v8::HandleScope handles(isolate_);
  if (clicks >= 3) {
    // The block the text is in: past the inline elements around it.
    static constexpr std::string_view kInline[] = {"a",     "abbr", "b",    "bdi",  "bdo", "cite",  "code", "em",
                                                   "font",  "i",    "kbd",  "label", "mark", "q",     "s",    "samp",
                                                   "small", "span", "strong", "sub", "sup", "time",  "tt",   "u",
                                                   "var"};
    const DomNode* block = place->node->parent();
    while (block && block->is_element() && block->parent() &&
           std::find(std::begin(kInline), std::end(kInline), block->tag()) != std::end(kInline))
      block = block->parent();
    if (!block || !block->is_element()) return false;
    const v8::Local<v8::Value> done = CallSelectionHook("contents", block, {});
    return !done.IsEmpty() && done->IsTrue();
  }
  // The word is counted in UTF-16 units, as the selection is.
  const std::u16string text = base::Utf8ToUtf16(place->node->text());
  if (text.empty()) return false;
  const auto length = static_cast<int32_t>(text.size());
  const auto caret = static_cast<int32_t>(
      base::Utf8ToUtf16(std::string_view(place->node->text()).substr(0, std::min(place->offset, place->node->text().size())))
          .size());
  auto word = [](char16_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return c != 0xA0 && c != 0x3000 && !(c >= 0x2000 && c <= 0x206F);
  };
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0xA0 || c == 0x3000; };
  // The unit after the place (before it at the end, or when a word ends there), and what is of its
  // kind around it; another character alone.
  int32_t at = std::min(caret, length - 1);
  if (!word(text[size_t(at)]) && at > 0 && word(text[size_t(at - 1)])) --at;
  int32_t start = at, end = at + 1;
  if (word(text[size_t(at)]) || blank(text[size_t(at)])) {
    const bool is_word = word(text[size_t(at)]);
    auto same = [&](char16_t c) { return is_word ? word(c) : blank(c); };
    while (start > 0 && same(text[size_t(start - 1)])) --start;
    while (end < length && same(text[size_t(end)])) ++end;
  } else if (end < length && text[size_t(end)] >= 0xDC00 && text[size_t(end)] <= 0xDFFF) {
    ++end;
  }
  const v8::Local<v8::Value> done = CallSelectionHook("word", place->node, {start, end, false});
  return !done.IsEmpty() && done->IsTrue();
}

void RenderFrame::UpdateCursor(const DomNode* element, bool over_text, const std::string& cursor, bool over_bar) {
  // The page has one cursor: the top frame tells the browser, whichever frame the pointer is in.
  if (parent_) {
    top()->UpdateCursorFromFrame(element, over_text, cursor, over_bar);
    return;
  }
  UpdateCursorFromFrame(element, over_text, cursor, over_bar);
}

void RenderFrame::UpdateCursorFromFrame(const DomNode* element, bool over_text, const std::string& cursor,
                                        bool over_bar) {
  layout::HitResult hit;
  hit.element = element;
  hit.over_text = over_text;
  hit.cursor = cursor;
  const int32_t kind = over_bar ? layout::kCursorDefault : layout::CursorTypeAt(hit);
  if (kind == cursor_sent_) return;
  cursor_sent_ = kind;
  PayloadWriter payload;
  payload.I32(kind);
  host_.Send(kCursorChangedMethod, std::move(payload));
}

namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

// The frame whose document a node argument is of, or null.
RenderFrame* LaidOutFrameOf(const Info& info, int index, const DomNode** node) {
  RenderFrame* keeper = nullptr;
  *node = PageNodeArgument(info, index, &keeper);
  if (!*node || !keeper) return nullptr;
  return keeper;
}

v8::Local<v8::Array> Numbers(v8::Isolate* isolate, const std::vector<double>& values) {
  std::vector<v8::Local<v8::Value>> out;
  out.reserve(values.size());
  for (double value : values) out.push_back(v8::Number::New(isolate, value));
  return v8::Array::New(isolate, out.data(), out.size());
}

// geometryBox(element): [x, y, width, height, border top, right, bottom, left] of its border box
// in the viewport, or null without one.
void GeometryBoxNative(const Info& info) {
  const DomNode* node = nullptr;
  RenderFrame* frame = LaidOutFrameOf(info, 0, &node);
  if (!frame) return;
  const layout::PageGeometry* geometry = frame->CurrentGeometry();
  std::optional<layout::GeometryRect> box = geometry ? geometry->BoundingBox(node) : std::nullopt;
  if (!box) {
    info.GetReturnValue().SetNull();
    return;
  }
  const layout::LaidOutBox* laid = geometry->BoxOf(node);
  const float* border = laid ? laid->border : nullptr;
  info.GetReturnValue().Set(Numbers(
      info.GetIsolate(), {box->x - frame->scroll_x(), box->y - frame->scroll_y(), box->width, box->height,
                          border ? border[0] : 0.0, border ? border[1] : 0.0, border ? border[2] : 0.0,
                          border ? border[3] : 0.0}));
}

// geometryRects(element): [x, y, width, height, ...] of each of its rectangles in the viewport.
void GeometryRectsNative(const Info& info) {
  const DomNode* node = nullptr;
  RenderFrame* frame = LaidOutFrameOf(info, 0, &node);
  std::vector<double> values;
  if (frame) {
    if (const layout::PageGeometry* geometry = frame->CurrentGeometry()) {
      for (const layout::GeometryRect& rect : geometry->ClientRects(node)) {
        values.insert(values.end(), {rect.x - frame->scroll_x(), rect.y - frame->scroll_y(), rect.width, rect.height});
      }
    }
  } else if (!node) {
    return;
  }
  info.GetReturnValue().Set(Numbers(info.GetIsolate(), values));
}

// scrollExtent(element): [width, height] its content reaches (the document's for the root
// element, at least the viewport's).
void ScrollExtentNative(const Info& info) {
  const DomNode* node = nullptr;
  RenderFrame* frame = LaidOutFrameOf(info, 0, &node);
  if (!frame) {
    if (node) info.GetReturnValue().Set(Numbers(info.GetIsolate(), {0, 0}));
    return;
  }
  // What the document and a scrolling box reach does not change as boxes scroll (what a clip hides
  // counts for neither); what other elements' descendants reach may.
  const layout::PageGeometry* geometry = frame->ScrollGeometry();
  const bool root = frame->document() && node == frame->document()->document_element();
  if (geometry && !root && !geometry->ScrollerOf(node)) geometry = frame->CurrentGeometry();
  if (!geometry) {
    info.GetReturnValue().Set(Numbers(info.GetIsolate(), {0, 0}));
    return;
  }
  if (root) {
    info.GetReturnValue().Set(Numbers(
        info.GetIsolate(), {std::max<double>(std::floor(geometry->result().content_width), frame->ViewportClientWidth()),
                            std::max<double>(std::floor(geometry->result().content_height), frame->ViewportClientHeight())}));
    return;
  }
  const layout::GeometryRect extent = geometry->ScrollExtent(node);
  info.GetReturnValue().Set(Numbers(info.GetIsolate(), {std::round(extent.width), std::round(extent.height)}));
}

// elementsAt(x, y, all): the element under the viewport's point (null outside the viewport), or
// with `all` every element there, topmost first.
void ElementsAtNative(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (!frame) return;
  const double x = info.Length() > 0 ? info[0]->NumberValue(context).FromMaybe(NAN) : NAN;
  const double y = info.Length() > 1 ? info[1]->NumberValue(context).FromMaybe(NAN) : NAN;
  const bool all = info.Length() > 2 && info[2]->IsTrue();
  v8::Isolate* isolate = info.GetIsolate();
  std::vector<v8::Local<v8::Value>> found;
  const layout::PageGeometry* geometry = frame->CurrentGeometry();
  const bool inside = std::isfinite(x) && std::isfinite(y) && x >= 0 && y >= 0 &&
                      x < frame->ViewportClientWidth() && y < frame->ViewportClientHeight();
  if (geometry && inside && frame->document()) {
    const float px = float(x) + frame->scroll_x(), py = float(y) + frame->scroll_y();
    if (all) {
      std::vector<const DomNode*> elements = geometry->ElementsAt(px, py);
      // The root element is under every point of the viewport.
      const DomNode* root = frame->document()->document_element();
      if (root && std::find(elements.begin(), elements.end(), root) == elements.end()) elements.push_back(root);
      for (const DomNode* element : elements) found.push_back(frame->WrapNode(context, world, element));
    } else {
      const layout::HitResult hit = geometry->HitTest(px, py);
      const DomNode* element = hit.element ? hit.element : frame->document()->document_element();
      if (element) {
        info.GetReturnValue().Set(frame->WrapNode(context, world, element));
        return;
      }
    }
  }
  if (all) {
    info.GetReturnValue().Set(v8::Array::New(isolate, found.data(), found.size()));
  } else {
    info.GetReturnValue().SetNull();
  }
}

// scrollOffset(): [scrollX, scrollY] of the caller's frame.
void ScrollOffsetNative(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (!frame) return;
  info.GetReturnValue().Set(Numbers(info.GetIsolate(), {frame->scroll_x(), frame->scroll_y()}));
}

// scrollViewport(x, y): scrolls the caller's viewport to the point (NaN keeps that axis).
void ScrollViewportNative(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (!frame) return;
  const double x = info.Length() > 0 ? info[0]->NumberValue(context).FromMaybe(NAN) : NAN;
  const double y = info.Length() > 1 ? info[1]->NumberValue(context).FromMaybe(NAN) : NAN;
  frame->ScrollViewportTo(float(x), float(y));
}

// scrollIntoView(element, block): block as RenderFrame::ScrollElementIntoView takes it.
void ScrollIntoViewNative(const Info& info) {
  const DomNode* node = nullptr;
  RenderFrame* frame = LaidOutFrameOf(info, 0, &node);
  if (!frame) return;
  const int32_t block = info.Length() > 1 ? info[1]->Int32Value(info.GetIsolate()->GetCurrentContext()).FromMaybe(0) : 0;
  frame->ScrollElementIntoView(*node, block);
}

// viewportClient(): [width, height] of the caller's viewport less its scroll bar.
void ViewportClientNative(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (!frame) return;
  info.GetReturnValue().Set(Numbers(info.GetIsolate(), {double(frame->ViewportClientWidth()),
                                                        double(frame->ViewportClientHeight())}));
}

// elementScroll(element): [scrollLeft, scrollTop, clientWidth, clientHeight] of a box that scrolls
// its overflow, null for any other.
void ElementScrollNative(const Info& info) {
  const DomNode* node = nullptr;
  RenderFrame* frame = LaidOutFrameOf(info, 0, &node);
  if (!frame) return;
  const std::optional<layout::ScrollOffset> offset = frame->ElementScrollOffset(*node);
  const layout::PageGeometry* geometry = offset ? frame->ScrollGeometry() : nullptr;
  const layout::LaidOutScroller* box = geometry ? geometry->ScrollerOf(node) : nullptr;
  if (!box) {
    info.GetReturnValue().SetNull();
    return;
  }
  info.GetReturnValue().Set(Numbers(info.GetIsolate(), {offset->x, offset->y, std::round(box->client_width),
                                                        std::round(box->client_height)}));
}

// scrollElement(element, x, y): scrolls a box that scrolls its overflow (NaN keeps that axis).
void ScrollElementNative(const Info& info) {
  const DomNode* node = nullptr;
  RenderFrame* frame = LaidOutFrameOf(info, 0, &node);
  if (!frame) return;
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  const double x = info.Length() > 1 ? info[1]->NumberValue(context).FromMaybe(NAN) : NAN;
  const double y = info.Length() > 2 ? info[2]->NumberValue(context).FromMaybe(NAN) : NAN;
  frame->ScrollElementTo(*node, float(x), float(y));
}

// The UTF-8 byte offset in `text` of a UTF-16 offset into it (its end past it).
size_t Utf8Offset(const std::string& text, double utf16) {
  if (!(utf16 > 0)) return 0;
  const std::u16string wide = base::Utf8ToUtf16(text);
  const size_t units = size_t(std::min<double>(utf16, double(wide.size())));
  return base::Utf16ToUtf8(wide.substr(0, units)).size();
}

// rangeRects(startContainer, startOffset, endContainer, endOffset): [x, y, width, height, ...] in
// the viewport of the text between the range's ends, a line's words as one rectangle.
void RangeRectsNative(const Info& info) {
  const DomNode* start = nullptr;
  RenderFrame* frame = LaidOutFrameOf(info, 0, &start);
  std::vector<double> values;
  RenderFrame* end_keeper = nullptr;
  const DomNode* end = PageNodeArgument(info, 2, &end_keeper);
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  const double start_offset = info.Length() > 1 ? info[1]->NumberValue(context).FromMaybe(0) : 0;
  const double end_offset = info.Length() > 3 ? info[3]->NumberValue(context).FromMaybe(0) : 0;
  const layout::PageGeometry* geometry = frame && end && end_keeper == frame ? frame->CurrentGeometry() : nullptr;
  if (geometry && frame->document()) {
    // Every node's place in tree order, and where each node's subtree ends.
    std::unordered_map<const DomNode*, int64_t> order;
    std::vector<const DomNode*> nodes;
    frame->document()->ForEachNode([&](const DomNode* node) {
      order.emplace(node, int64_t(nodes.size()));
      nodes.push_back(node);
    });
    auto index_of = [&](const DomNode* node) -> int64_t {
      auto found = order.find(node);
      return found == order.end() ? -1 : found->second;
    };
    auto after_subtree = [&](const DomNode* node) {
      int64_t at = index_of(node) + 1;
      while (at < int64_t(nodes.size())) {
        bool inside = false;
        for (const DomNode* up = nodes[size_t(at)]->parent(); up; up = up->parent())
          if (up == node) inside = true;
        if (!inside) break;
        ++at;
      }
      return at;
    };
    // A boundary point as a place in a text node: a text node's own offset; between an element's
    // children, the first text from there on (a start) or the last before it (an end).
    auto place = [&](const DomNode* container, double offset, bool is_start) -> std::optional<layout::PageGeometry::TextPlace> {
      if (container->type() == DomNode::Type::kText)
        return layout::PageGeometry::TextPlace{container, Utf8Offset(container->text(), offset)};
      const auto children = container->children();
      const size_t child = size_t(std::clamp<double>(offset, 0, double(children.size())));
      const int64_t boundary = child < children.size() ? index_of(children[child].get()) : after_subtree(container);
      if (boundary < 0) return std::nullopt;
      if (is_start) {
        for (int64_t at = boundary; at < int64_t(nodes.size()); ++at)
          if (nodes[size_t(at)]->type() == DomNode::Type::kText) return layout::PageGeometry::TextPlace{nodes[size_t(at)], 0};
      } else {
        for (int64_t at = boundary - 1; at >= 0; --at)
          if (nodes[size_t(at)]->type() == DomNode::Type::kText)
            return layout::PageGeometry::TextPlace{nodes[size_t(at)], nodes[size_t(at)]->text().size()};
      }
      return std::nullopt;
    };
    const auto from = place(start, start_offset, true), to = place(end, end_offset, false);
    if (from && to) {
      // A collapsed range between children is at the start of the text after it.
      const bool collapsed = start == end && start_offset == end_offset;
      for (const layout::GeometryRect& rect : geometry->TextRects(*from, collapsed ? *from : *to, index_of))
        values.insert(values.end(), {rect.x - frame->scroll_x(), rect.y - frame->scroll_y(), rect.width, rect.height});
    }
  }
  info.GetReturnValue().Set(Numbers(info.GetIsolate(), values));
}

// hardWrappedValue(textarea): its value with a line break written where each of its lines wraps:
// as laid out, else (a text area not laid out) every `cols` characters (20 without a valid one),
// at the places a line may break.
void HardWrappedValueNative(const Info& info) {
  RenderFrame* keeper = nullptr;
  const DomNode* node = PageNodeArgument(info, 0, &keeper);
  if (!node || !keeper || !node->is_element() || node->tag() != "textarea") return;
  const std::string value = keeper->EditableText(*node);
  const std::u16string text = base::Utf8ToUtf16(value);
  std::vector<layout::ControlLine> lines;
  if (keeper->top() == keeper) {
    const layout::PageGeometry* geometry = keeper->CurrentGeometry();
    const layout::LaidOutControlText* laid = geometry ? geometry->ControlTextOf(node) : nullptr;
    if (laid && laid->text == value) lines = laid->lines;
  }
  if (lines.empty()) {
    int32_t cols = 20;
    if (const std::string* given = node->GetAttribute("cols")) {
      char* end = nullptr;
      const long number = std::strtol(given->c_str(), &end, 10);
      if (end != given->c_str() && number > 0 && number <= 100000) cols = int32_t(number);
    }
    lines = layout::BreakControlLines(text, float(cols), [](std::u16string_view piece) {
      // A character a column (a surrogate pair one).
      return float(std::count_if(piece.begin(), piece.end(), [](char16_t c) { return c < 0xDC00 || c > 0xDFFF; }));
    });
  }
  info.GetReturnValue().Set(PageText(info.GetIsolate(), base::Utf16ToUtf8(layout::HardWrappedValue(text, lines))));
}

}  // namespace

void AddPageScrollingNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"geometryBox", GeometryBoxNative},     {"geometryRects", GeometryRectsNative},
      {"scrollExtent", ScrollExtentNative},   {"elementsAt", ElementsAtNative},
      {"scrollOffset", ScrollOffsetNative},   {"scrollViewport", ScrollViewportNative},
      {"scrollIntoView", ScrollIntoViewNative}, {"viewportClient", ViewportClientNative},
      {"elementScroll", ElementScrollNative},   {"scrollElement", ScrollElementNative},
      {"rangeRects", RangeRectsNative},       {"hardWrappedValue", HardWrappedValueNative},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine
