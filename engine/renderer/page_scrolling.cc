// The pointer and the viewport over the page's layout: what lies under a point (the mouse's
// target, elementFromPoint), where a press in a text control puts its caret, the viewport's scroll
// offset (the wheel, the keys, the scroll bar, scripts, focus and fragments), its scroll events
// (one an animation frame), the cursor the browser shows, and the natives of the geometry scripts
// read. Only the top frame is laid out: a child frame's geometry reads as nothing.
#include <algorithm>
#include <cmath>
#include <string>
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
constexpr float kMinThumbLength = 20;
constexpr uint32_t kTrackColor = 0xFFF1F1F1u;
constexpr uint32_t kThumbColor = 0xFFC1C1C1u;
constexpr uint32_t kThumbDraggedColor = 0xFF8F8F8Fu;

// The thumb's top and length in a track `view` high over a document `content` high scrolled to
// `offset`.
void ThumbOf(float view, float content, float offset, float* top, float* length) {
  *length = content > 0 ? std::clamp(view * view / content, std::min(kMinThumbLength, view), view) : view;
  const float range = content - view;
  *top = range > 0 ? std::clamp(offset / range, 0.f, 1.f) * (view - *length) : 0;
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
  if (parent_) return 0;
  CurrentGeometry();
  return std::max(0, view_geometry().width - (scroll_bar_shown_ ? kScrollBarWidth : 0));
}

int32_t RenderFrame::ViewportClientHeight() {
  if (parent_) return 0;
  return std::max(0, view_geometry().height);
}

void RenderFrame::ScrollViewportTo(float x, float y) {
  if (parent_) return;
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry) return;
  if (!std::isfinite(x)) x = scroll_x_;
  if (!std::isfinite(y)) y = scroll_y_;
  // A view without a size shows nothing to scroll to.
  const bool sized = view_geometry().width > 0 && view_geometry().height > 0;
  const float max_x =
      sized ? std::max(0.f, std::floor(geometry->result().content_width) - float(ViewportClientWidth())) : 0.f;
  const float max_y =
      sized ? std::max(0.f, std::floor(geometry->result().content_height) - float(ViewportClientHeight())) : 0.f;
  x = std::clamp(std::round(x), 0.f, max_x);
  y = std::clamp(std::round(y), 0.f, max_y);
  if (x == scroll_x_ && y == scroll_y_) return;
  scroll_x_ = x;
  scroll_y_ = y;
  // The boxes stay where they are in the document; only what the view shows moves.
  SchedulePaint(/*relayout=*/false);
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
  if (document_) DispatchDomEvent("scroll", nullptr, /*cancelable=*/false);
}

void RenderFrame::ScrollElementIntoView(const DomNode& element, int block) {
  RenderFrame* root = top();
  if (root != this) return;
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry) return;
  std::optional<layout::GeometryRect> box = geometry->BoundingBox(&element);
  if (!box) return;
  const float view_w = float(ViewportClientWidth()), view_h = float(ViewportClientHeight());
  auto nearest = [](float start, float length, float offset, float view) {
    if (start < offset || length > view) return start;
    if (start + length > offset + view) return start + length - view;
    return offset;
  };
  float y = scroll_y_;
  switch (block) {
    case 0: y = box->y; break;
    case 1: y = box->y + box->height - view_h; break;
    case 2: y = box->y + box->height / 2 - view_h / 2; break;
    default: y = nearest(box->y, box->height, scroll_y_, view_h); break;
  }
  ScrollViewportTo(nearest(box->x, box->width, scroll_x_, view_w), y);
}

void RenderFrame::ScrollToFragment(const std::string& url) {
  if (parent_ || !document_) return;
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
  if (parent_ || !document_ || view_geometry().width <= 0 || view_geometry().height <= 0) return nullptr;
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

void RenderFrame::AddScrollBar(std::vector<DisplayItem>* items) {
  if (!scroll_bar_shown_ || !geometry_) return;
  const float view_w = float(view_geometry().width), view_h = float(view_geometry().height);
  float top = 0, length = 0;
  ThumbOf(view_h, geometry_->result().content_height, scroll_y_, &top, &length);
  DisplayItem track;
  track.kind = DisplayItem::Kind::kRect;
  track.x = view_w - kScrollBarWidth;
  track.width = kScrollBarWidth;
  track.height = view_h;
  track.color = kTrackColor;
  DisplayItem thumb = track;
  thumb.x += 3;
  thumb.width -= 6;
  thumb.y = top;
  thumb.height = length;
  thumb.color = thumb_drag_y_ >= 0 ? kThumbDraggedColor : kThumbColor;
  items->push_back(track);
  items->push_back(thumb);
}

bool RenderFrame::HandleScrollBarMouse(const render_common::MouseInputEvent& event) {
  if (parent_) return false;
  const float x = event.pointer.position_x, y = event.pointer.position_y;
  if (thumb_drag_y_ >= 0) {
    if (event.type == kMouseUp) {
      thumb_drag_y_ = -1;
      SchedulePaint(false);
      return true;
    }
    if (event.type != kMouseMove || !geometry_) return event.type == kMouseDown;
    const float view_h = float(view_geometry().height), content = geometry_->result().content_height;
    float top = 0, length = 0;
    ThumbOf(view_h, content, scroll_y_, &top, &length);
    if (view_h - length > 0)
      ScrollViewportTo(scroll_x_, thumb_drag_offset_ + (y - thumb_drag_y_) * (content - view_h) / (view_h - length));
    return true;
  }
  if (event.type != kMouseDown || event.pointer.button > 0 || !scroll_bar_shown_) return false;
  const float view_w = float(view_geometry().width), view_h = float(view_geometry().height);
  if (x < view_w - kScrollBarWidth || x >= view_w || y < 0 || y >= view_h) return false;
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry || !scroll_bar_shown_) return false;
  float top = 0, length = 0;
  ThumbOf(view_h, geometry->result().content_height, scroll_y_, &top, &length);
  if (y >= top && y < top + length) {
    thumb_drag_y_ = y;
    thumb_drag_offset_ = scroll_y_;
    SchedulePaint(false);
  } else {
    ScrollViewportTo(scroll_x_, scroll_y_ + (y < top ? -1 : 1) * std::floor(view_h * kPageShare));
  }
  return true;
}

bool RenderFrame::ScrollByKey(const render_common::KeyboardInputEvent& event) {
  if (parent_ || view_geometry().height <= 0) return false;
  const int32_t m = event.modifiers & (kShiftKey | kControlKey | kAltKey | kMetaKey);
  const float page = std::floor(float(ViewportClientHeight()) * kPageShare);
  float x = scroll_x_, y = scroll_y_;
  switch (KeyCodeOf(event)) {
    case kVkeySpace:
      if (m != 0 && m != kShiftKey) return false;
      y += m == kShiftKey ? -page : page;
      break;
    case kVkeyNext:
    case kVkeyPrior:
      if (m != 0) return false;
      y += KeyCodeOf(event) == kVkeyNext ? page : -page;
      break;
    case kVkeyHome:
    case kVkeyEnd:
      if (m != 0 && m != kControlKey) return false;
      y = KeyCodeOf(event) == kVkeyHome ? 0 : 1.0e7f;
      break;
    case kVkeyUp:
    case kVkeyDown:
      if (m != 0) return false;
      y += KeyCodeOf(event) == kVkeyDown ? kLineStep : -kLineStep;
      break;
    case kVkeyLeft:
    case kVkeyRight:
      if (m != 0) return false;
      x += KeyCodeOf(event) == kVkeyRight ? kLineStep : -kLineStep;
      break;
    default:
      return false;
  }
  ScrollViewportTo(x, y);
  return true;
}

void RenderFrame::ScrollByWheel(const render_common::WheelInputEvent& event) {
  if (parent_ || view_geometry().height <= 0) return;
  // The record's deltas move the content; the view goes the other way.
  float dx = event.delta_x == 0 ? 0 : -event.delta_x, dy = event.delta_y == 0 ? 0 : -event.delta_y;
  if (event.delta_unit_code == kPages) {
    dx *= float(ViewportClientWidth());
    dy *= float(ViewportClientHeight());
  }
  if (dx != 0 || dy != 0) ScrollViewportTo(scroll_x_ + dx, scroll_y_ + dy);
}

void RenderFrame::PlaceCaretAtPoint(const DomNode& control, float view_x, float view_y, bool extend) {
  const layout::PageGeometry* geometry = CurrentGeometry();
  const layout::LaidOutControlText* text = geometry ? geometry->ControlTextOf(&control) : nullptr;
  if (!text) return;
  const std::u16string value = base::Utf8ToUtf16(EditableText(control));
  const int32_t index = layout::CaretIndexAt(*text, value, view_x + scroll_x_, view_y + scroll_y_);
  if (!extend) {
    select_drag_control_ = &control;
    select_drag_anchor_ = index;
  }
  const int32_t anchor = extend ? std::min(select_drag_anchor_, static_cast<int32_t>(value.size())) : index;
  const TextSelection selection{std::min(anchor, index), std::max(anchor, index), index < anchor};
  EditState& state = edit_states_[&control];
  if (state.selection.start == selection.start && state.selection.end == selection.end &&
      state.selection.backward == selection.backward)
    return;
  const bool was_range = state.selection.start != state.selection.end;
  state.selection = selection;
  state.goal_column = -1;
  MirrorEditSelection(control, selection);
  if (was_range || selection.start != selection.end) QueueSelectEvent(control);
  SchedulePaint(false);
}

void RenderFrame::UpdateCursor(const DomNode* element, bool over_text, const std::string& cursor, bool over_bar) {
  if (parent_) return;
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

// The frame laid out for a node argument (its document's top frame), or null.
RenderFrame* LaidOutFrameOf(const Info& info, int index, const DomNode** node) {
  RenderFrame* keeper = nullptr;
  *node = PageNodeArgument(info, index, &keeper);
  if (!*node || !keeper || keeper->top() != keeper) return nullptr;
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
  const layout::PageGeometry* geometry = frame->CurrentGeometry();
  if (!geometry) {
    info.GetReturnValue().Set(Numbers(info.GetIsolate(), {0, 0}));
    return;
  }
  if (frame->document() && node == frame->document()->document_element()) {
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
  const layout::PageGeometry* geometry = frame->top() == frame ? frame->CurrentGeometry() : nullptr;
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
  const bool top = frame->top() == frame;
  info.GetReturnValue().Set(Numbers(info.GetIsolate(), {top ? frame->scroll_x() : 0.0, top ? frame->scroll_y() : 0.0}));
}

// scrollViewport(x, y): scrolls the caller's viewport to the point (NaN keeps that axis).
void ScrollViewportNative(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (!frame || frame->top() != frame) return;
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

}  // namespace

void AddPageScrollingNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"geometryBox", GeometryBoxNative},     {"geometryRects", GeometryRectsNative},
      {"scrollExtent", ScrollExtentNative},   {"elementsAt", ElementsAtNative},
      {"scrollOffset", ScrollOffsetNative},   {"scrollViewport", ScrollViewportNative},
      {"scrollIntoView", ScrollIntoViewNative}, {"viewportClient", ViewportClientNative},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine
