// The page's painting in its renderer. A change of any document's tree, of a control's text, the
// focus or the view's size asks the top frame for a paint; the paint runs one animation frame
// later (so a burst of changes is laid out once), lays the top frame's document out over the
// view's size with the sheets its main world has read, at the viewport's scroll offset and the
// offsets of the boxes that scroll their own overflow, and sends the browser the display list (with
// the viewport's scroll bars) when it differs from the one sent last. The
// layout stays for the pointer and for scripts' geometry until the next change; one they ask for
// after a change is made at once.
//
// The page's frames are laid out together, from the top: each child frame's document over its
// iframe's content box as its viewport (its own scroll offset, boxes and bars), once its parent is
// laid out; a frame whose iframe has no box, over none. Its drawing goes into its parent's list
// where the iframe's content paints, moved there and clipped to the box (InsertFrameDrawing), so
// the browser is sent one list for the page. A child frame's viewport that changed its size tells
// its worlds (resize, media queries) in a task of its own.
//
// A <canvas> shows its bitmap and a <video> its current frame (its poster until it has one): each
// layout takes what they hold from the platform script (its `paintPixels` hook), and pixels that
// changed since the last one get a new image id, so the browser is sent them ahead of the list
// that draws them and lets go of the old ones. A canvas drawn into or a video's new frame asks for
// the paint. A style's background image is loaded once a layout first names it.
//
// A page no view draws (its window hidden) is not laid out for painting at all: its fonts, its
// boxes and its list are made only once it is drawn, when a script or the pointer asks for its
// geometry, or when the browser asks for its pixels (PaintPageNow, for a capture or a print). What
// changed meanwhile is painted at once when a view draws it again.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/location.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "engine/common/page_display_list.h"
#include "engine/renderer/page_hit_test.h"
#include "engine/renderer/page_layout.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/image_description.h"

namespace engine {
namespace {

static_assert(kMaxDisplayImageBytes + 64 <= kMaxChannelPayloadBytes, "an image message fits one frame message");

// An animation frame: what changes within it is painted together.
constexpr int64_t kPaintDelayMs = 16;

// The top frames of the thread that have painted, which every later tree change asks again.
std::set<RenderFrame*>& PaintedFrames() {
  static auto* frames = new std::set<RenderFrame*>();
  return *frames;
}

void OnTreeChanged() {
  for (RenderFrame* frame : PaintedFrames()) frame->SchedulePaint();
}

}  // namespace

void ForgetPaintedFrame(RenderFrame* frame) { PaintedFrames().erase(frame); }

void RenderFrame::SchedulePaint(bool relayout) {
  RenderFrame* root = top();
  if (relayout) root->geometry_dirty_ = true;
  if (!root->page_drawn_ || root->paint_posted_) return;
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  if (!runner) return;
  root->paint_posted_ = true;
  if (PaintedFrames().insert(root).second) DomNode::set_tree_change_hook(&OnTreeChanged);
  runner->PostDelayedTask(base::SourceLocation::Current(),
                          base::BindOnce(&RenderFrame::PaintPage, root->weak_factory_.GetWeakReference()),
                          base::Milliseconds(kPaintDelayMs));
}

void RenderFrame::SetPageDrawn(bool drawn) {
  RenderFrame* root = top();
  if (root->page_drawn_ == drawn) return;
  root->page_drawn_ = drawn;
  if (!drawn) {
    // The browser keeps what it was sent; the next list goes whole.
    std::string().swap(root->painted_display_list_);
    root->geometry_.reset();
    root->geometry_document_ = nullptr;
    return;
  }
  root->SchedulePaint();
}

void RenderFrame::PaintPageNow() {
  RenderFrame* root = top();
  if (root != this) return;
  LayOutAndSendDisplayList();
}

void RenderFrame::PaintPage() {
  paint_posted_ = false;
  if (parent_) return;
  // Not drawn: the paint waits for a view (or for the browser's asking).
  if (!page_drawn_) return;
  LayOutAndSendDisplayList();
}

const layout::PageGeometry* RenderFrame::CurrentGeometry() {
  if (!document_) return nullptr;
  RenderFrame* root = top();
  // What a layout's own hooks ask meanwhile is answered from what there is.
  if (root->laying_out_) return LaidOutGeometry();
  if (root != this) {
    base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
    root->CurrentGeometry();
    if (!weak || !document_ || geometry_document_ != document_.get()) return nullptr;
    return geometry_.get();
  }
  // Every later change of the tree makes the layout stale.
  if (PaintedFrames().insert(this).second) DomNode::set_tree_change_hook(&OnTreeChanged);
  if (TreeLayoutStale()) LayOutNow();
  return geometry_.get();
}

bool RenderFrame::LayoutStale() {
  if (!document_) return false;
  return !geometry_ || geometry_dirty_ || geometry_scrolled_ || geometry_document_ != document_.get() ||
         CaretMovedSinceLayout();
}

bool RenderFrame::TreeLayoutStale() {
  if (LayoutStale()) return true;
  for (const std::unique_ptr<RenderFrame>& child : children_)
    if (child->TreeLayoutStale()) return true;
  return false;
}

int32_t RenderFrame::ViewportWidth() { return parent_ ? frame_view_width_ : view_geometry().width; }

int32_t RenderFrame::ViewportHeight() { return parent_ ? frame_view_height_ : view_geometry().height; }

const layout::LaidOutFrame* RenderFrame::FrameBoxInParent() const {
  if (!parent_ || !owner_ || !parent_->geometry_ || !parent_->document_ ||
      parent_->geometry_document_ != parent_->document_.get())
    return nullptr;
  for (const layout::LaidOutFrame& frame : parent_->geometry_->result().frames)
    if (frame.element == owner_) return &frame;
  return nullptr;
}

bool RenderFrame::ViewportOrigin(float* x, float* y) {
  *x = *y = 0;
  for (RenderFrame* frame = this; frame->parent_; frame = frame->parent_) {
    const layout::LaidOutFrame* box = frame->FrameBoxInParent();
    if (!box) return false;
    *x += box->x - frame->parent_->scroll_x_;
    *y += box->y - frame->parent_->scroll_y_;
  }
  return true;
}

RenderFrame* RenderFrame::FocusedFrame() {
  RenderFrame* frame = top();
  for (size_t depth = 0; depth <= kMaxFramesPerPage && frame->focused_ && frame->focused_->tag() == "iframe"; ++depth) {
    RenderFrame* child = frame->ChildFrameOwnedBy(frame->focused_);
    if (!child || !child->document_) break;
    frame = child;
  }
  return frame;
}

void RenderFrame::LayOutChildFrames() {
  std::vector<base::WeakReference<RenderFrame>> children;
  for (const std::unique_ptr<RenderFrame>& child : children_) children.push_back(child->weak_factory_.GetWeakReference());
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  for (const base::WeakReference<RenderFrame>& held : children) {
    if (!weak) return;
    RenderFrame* child = held.get();
    if (!child) continue;
    const layout::LaidOutFrame* box = child->FrameBoxInParent();
    const int32_t width = box ? int32_t(std::clamp(std::lround(box->width), 0l, long(kMaxViewExtent))) : 0;
    const int32_t height = box ? int32_t(std::clamp(std::lround(box->height), 0l, long(kMaxViewExtent))) : 0;
    const bool resized =
        child->frame_view_known_ && (width != child->frame_view_width_ || height != child->frame_view_height_);
    child->frame_view_width_ = width;
    child->frame_view_height_ = height;
    child->frame_view_known_ = true;
    child->frame_no_scrolling_ = box && box->no_scrolling;
    if (resized) child->NotifyFrameResized();
    if (child->document_) {
      child->LayOutNow();
    } else {
      child->geometry_.reset();
      child->geometry_document_ = nullptr;
    }
  }
}

bool RenderFrame::CaretMovedSinceLayout() {
  if (!focused_ || !IsTextControl(*focused_)) return false;
  return focused_ != revealed_control_ || CaretOf(*focused_) != revealed_caret_ ||
         CaretUpstream(*focused_) != revealed_upstream_;
}

int32_t RenderFrame::CaretOf(const DomNode& control) const {
  const TextSelection selection = SelectionOf(control);
  return selection.backward ? selection.start : selection.end;
}

bool RenderFrame::CaretUpstream(const DomNode& control) const {
  auto found = edit_states_.find(&control);
  return found != edit_states_.end() && found->second.upstream_caret >= 0 &&
         found->second.upstream_caret == CaretOf(control);
}

const layout::PageGeometry* RenderFrame::ScrollGeometry() {
  if (document_ && geometry_ && !geometry_dirty_ && !top()->geometry_dirty_ && geometry_document_ == document_.get() &&
      !CaretMovedSinceLayout())
    return geometry_.get();
  return CurrentGeometry();
}

layout::ScrollOffset RenderFrame::ElementOffset(const DomNode* element) const {
  auto found = element_scrolls_.find(element);
  return found == element_scrolls_.end() ? layout::ScrollOffset() : found->second;
}

void RenderFrame::ReadLayoutSheets(layout::LayoutInput* input) const {
  // The sheets as the main world's style sheets read them (links loaded); without that world, the
  // document's style elements.
  {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ExistingContextOf(kMainWorldId);
    v8::Local<v8::Value> texts;
    if (!context.IsEmpty()) {
      v8::Context::Scope scope(context);
      if (PagePlatform::CallHook(context, "layoutSheets", 0, nullptr).ToLocal(&texts) && texts->IsArray()) {
        v8::Local<v8::Array> array = texts.As<v8::Array>();
        input->sheets_given = true;
        // Each sheet as [text, the URL its URLs are resolved against].
        auto text_of = [&](v8::Local<v8::Value> value) {
          v8::String::Utf8Value utf8(isolate_, value);
          return std::string(*utf8 ? *utf8 : "", utf8.length());
        };
        for (uint32_t i = 0; i < array->Length(); ++i) {
          v8::Local<v8::Value> entry, text, url;
          if (!array->Get(context, i).ToLocal(&entry) || !entry->IsArray()) continue;
          v8::Local<v8::Array> pair = entry.As<v8::Array>();
          if (!pair->Get(context, 0).ToLocal(&text) || !text->IsString()) continue;
          input->sheets.push_back(text_of(text));
          input->sheet_urls.push_back(pair->Get(context, 1).ToLocal(&url) && url->IsString() ? text_of(url) : "");
        }
      }
    }
  }
}

bool RenderFrame::ReadLayoutMarks(const std::vector<std::string>& sheets, PageValidityMarks* marks) {
  // Only sheets that may name the states pay for working them out.
  const bool named = std::any_of(sheets.begin(), sheets.end(), [](const std::string& text) {
    std::string lower(text);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("valid") != std::string::npos || lower.find("-range") != std::string::npos;
  });
  if (!named) return false;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = ExistingContextOf(kMainWorldId);
  if (context.IsEmpty()) return false;
  v8::Context::Scope scope(context);
  v8::Local<v8::Value> found;
  if (!PagePlatform::CallHook(context, "layoutMarks", 0, nullptr).ToLocal(&found) || !found->IsArray()) return false;
  v8::Local<v8::Array> lists = found.As<v8::Array>();
  std::unordered_set<const DomNode*>* into[] = {&marks->valid, &marks->invalid, &marks->in_range, &marks->out_of_range};
  for (uint32_t i = 0; i < 4 && i < lists->Length(); ++i) {
    v8::Local<v8::Value> list;
    if (!lists->Get(context, i).ToLocal(&list) || !list->IsArray()) continue;
    v8::Local<v8::Array> nodes = list.As<v8::Array>();
    for (uint32_t k = 0; k < nodes->Length(); ++k) {
      v8::Local<v8::Value> item;
      RenderFrame* keeper = nullptr;
      if (!nodes->Get(context, k).ToLocal(&item)) continue;
      if (const DomNode* node = NodeOfWrapper(item, &keeper); node && keeper == this) into[i]->insert(node);
    }
  }
  return true;
}

bool RenderFrame::ShownByStyle(const DomNode& element) {
  if (!document_) return true;
  layout::LayoutInput input;
  input.document = document_.get();
  input.width = ViewportWidth();
  input.height = ViewportHeight();
  ReadLayoutSheets(&input);
  // The page may have gone while its script ran.
  if (!document_) return true;
  input.document = document_.get();
  input.control_text = [this](const DomNode& control) { return EditableText(control); };
  return layout::ShownElements(input).IsShown(element);
}

void RenderFrame::LayOutNow() {
  // The frames inside are laid out with it, once it is.
  RenderFrame* root = top();
  const bool outermost = !root->laying_out_;
  root->laying_out_ = true;
  base::WeakReference<RenderFrame> root_weak = root->weak_factory_.GetWeakReference();
  LayOutOwnDocument();
  if (geometry_) LayOutChildFrames();
  if (outermost && root_weak) root_weak->laying_out_ = false;
}

void RenderFrame::LayOutOwnDocument() {
  geometry_dirty_ = false;
  geometry_scrolled_ = false;
  layout::LayoutInput input;
  input.document = document_.get();
  input.width = std::max(0, ViewportWidth());
  input.height = std::max(0, ViewportHeight());
  ReadLayoutSheets(&input);
  // The page may have gone while its script ran.
  if (!document_) {
    geometry_.reset();
    geometry_document_ = nullptr;
    return;
  }
  input.document = document_.get();
  input.control_text = [this](const DomNode& element) { return EditableText(element); };
  if (focused_ && IsTextControl(*focused_)) {
    input.focused = focused_;
    input.caret = CaretOf(*focused_);
    input.caret_upstream = CaretUpstream(*focused_);
    // Typing, a moved caret or a value set shows the caret in the control; a scroll alone does not
    // bring it back.
    std::string text = EditableText(*focused_);
    if (focused_ != revealed_control_ || input.caret != revealed_caret_ || text != revealed_text_ ||
        input.caret_upstream != revealed_upstream_) {
      input.reveal_caret = true;
      caret_to_reveal_ = true;
      revealed_control_ = focused_;
      revealed_caret_ = input.caret;
      revealed_upstream_ = input.caret_upstream;
      revealed_text_ = std::move(text);
    }
  } else {
    revealed_control_ = nullptr;
  }
  // Every text control's selection is lit; the focused one's in the active colours while the page
  // has the input focus.
  input.control_selection = [this](const DomNode& control) -> std::optional<std::pair<int32_t, int32_t>> {
    if (!edit_states_.count(&control)) return std::nullopt;
    const TextSelection selection = SelectionOf(control);
    if (selection.start >= selection.end) return std::nullopt;
    return std::make_pair(selection.start, selection.end);
  };
  input.focus_active = page_focused_;
  const std::unordered_map<const DomNode*, std::pair<size_t, size_t>> selected_text = SelectedTextInDocument();
  if (!document_) {
    geometry_.reset();
    geometry_document_ = nullptr;
    return;
  }
  input.document = document_.get();
  if (!selected_text.empty()) input.selected_text = &selected_text;
  input.hovered = hovered_;
  input.user_changed = [this](const DomNode& control) { return UserChanged(control); };
  // The constraint validation's marks, for sheets that may match them.
  PageValidityMarks marks;
  if (ReadLayoutMarks(input.sheets, &marks)) {
    input.valid = &marks.valid;
    input.invalid = &marks.invalid;
    input.in_range = &marks.in_range;
    input.out_of_range = &marks.out_of_range;
  }
  CollectShownPixels();
  if (!document_) {
    geometry_.reset();
    geometry_document_ = nullptr;
    return;
  }
  if (popup_.kind != PagePopup::Kind::kNone && !popup_.native && popup_.anchor &&
      popup_.anchor->ComposedRoot() == document_->root()) {
    input.popup.kind =
        popup_.kind == PagePopup::Kind::kMessage ? layout::LayoutPopup::Kind::kMessage : layout::LayoutPopup::Kind::kOptions;
    input.popup.anchor = popup_.anchor;
    input.popup.message = popup_.message;
    input.popup.highlighted = popup_.highlighted;
  }
  input.document = document_.get();
  input.image = [this](const DomNode& element) -> std::optional<layout::LayoutImage> {
    // A canvas's bitmap, a video's frame; else an image's picture or a video's poster.
    if (const ShownPixels* shown = FindShownPixels(&element))
      return layout::LayoutImage{shown->id, uint32_t(shown->width), uint32_t(shown->height)};
    const PageImage* image = FindPageImage(&element);
    if (!image || !image->pixels || !image->id) return std::nullopt;
    return layout::LayoutImage{image->id, uint32_t(std::max(0, image->pixels->width())),
                               uint32_t(std::max(0, image->pixels->height()))};
  };
  input.element_scroll = element_scrolls_;
  input.dragged_thumb = thumb_drag_.active ? thumb_drag_.element : nullptr;
  input.background_image = [this](const std::string& url) -> std::optional<layout::LayoutImage> {
    const PageImage* image = FindBackgroundImage(url);
    if (!image || !image->pixels || !image->id) return std::nullopt;
    return layout::LayoutImage{image->id, uint32_t(std::max(0, image->pixels->width())),
                               uint32_t(std::max(0, image->pixels->height()))};
  };
  const int32_t view_width = input.width, view_height = input.height;
  auto lay_out = [&] {
    input.scroll_x = scroll_x_;
    input.scroll_y = scroll_y_;
    layout::LayoutResult result = layout::LayOutPage(input);
    // A document taller than the view gives the vertical scroll bar its width at the right; one
    // wider than what is left, the horizontal bar its height at the bottom (which may leave a
    // document that fitted too tall).
    scroll_bar_shown_ = scroll_bar_x_shown_ = false;
    // A frame its iframe keeps from scrolling shows no bars.
    const bool room = view_width > 2 * kScrollBarWidth && view_height > 2 * kScrollBarWidth && !frame_no_scrolling_;
    bool wide = result.content_width > float(view_width) + 0.5f;
    const bool tall = result.content_height > float(view_height - (wide ? kScrollBarWidth : 0)) + 0.5f;
    if (room && tall) {
      input.width = view_width - kScrollBarWidth;
      result = layout::LayOutPage(input);
      result.display_list.width = view_width;
      scroll_bar_shown_ = true;
      wide = result.content_width > float(input.width) + 0.5f;
    }
    scroll_bar_x_shown_ = room && wide;
    input.width = view_width;
    return result;
  };
  layout::LayoutResult result = lay_out();
  // An offset the document no longer reaches (it got shorter, the view taller) comes back in.
  const float client_w = float(view_width - (scroll_bar_shown_ ? kScrollBarWidth : 0));
  const float client_h = float(view_height - (scroll_bar_x_shown_ ? kScrollBarWidth : 0));
  const float max_x = std::max(0.f, std::floor(result.content_width) - client_w),
              max_y = std::max(0.f, std::floor(result.content_height) - client_h);
  if (scroll_x_ > max_x || scroll_y_ > max_y) {
    scroll_x_ = std::min(scroll_x_, max_x);
    scroll_y_ = std::min(scroll_y_, max_y);
    result = lay_out();
  }
  // The boxes' offsets as the layout held them; a box no longer laid out forgets its own. The
  // focused control that the layout scrolled to show its caret hears its scroll event.
  const layout::ScrollOffset before = input.focused ? ElementOffset(input.focused) : layout::ScrollOffset();
  element_scrolls_.clear();
  for (const layout::LaidOutScroller& scroller : result.scrollers) {
    if (scroller.offset.x != 0 || scroller.offset.y != 0) element_scrolls_[scroller.element] = scroller.offset;
    if (input.reveal_caret && scroller.element == input.focused && scroller.offset != before) {
      if (std::find(scrolled_elements_.begin(), scrolled_elements_.end(), scroller.element) == scrolled_elements_.end())
        scrolled_elements_.push_back(scroller.element);
      PostScrollEvents();
    }
  }
  geometry_ = std::make_unique<layout::PageGeometry>(std::move(result));
  geometry_document_ = document_.get();
}

void RenderFrame::LayOutAndSendDisplayList() {
  if (!document_ || parent_) return;
  const int32_t width = view_geometry().width, height = view_geometry().height;
  // A page no view shows yet has nothing to draw (until its view has a size).
  if ((width <= 0 || height <= 0) && painted_display_list_.empty()) return;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  // A field that took focus below the fold (or above it) comes into view, in its frame and the
  // frames around it.
  if (reveal_focused_) {
    reveal_focused_ = false;
    RenderFrame* frame = FocusedFrame();
    if (frame->focused_ && width > 0 && height > 0) frame->ScrollElementIntoView(*frame->focused_, -1);
    if (!weak || !document_) return;
  }
  // Laid out anew: what changed since (a caret) need not have moved a box.
  LayOutNow();
  if (!weak || !geometry_) return;
  // A caret that moved (or text typed) out of what the boxes around its control and the view
  // show brings them round to it, as little as may be; their scroll events follow.
  // In a frame inside the page, its boxes and viewport come round, then the frames around it
  // bring its iframe into view.
  RenderFrame* caret_frame = FocusedFrame();
  // A caret of a frame without the page's focus waits for nothing.
  auto forget = [caret_frame](RenderFrame* frame, size_t depth, auto& self) -> void {
    if (frame != caret_frame) frame->caret_to_reveal_ = false;
    if (depth < kMaxFramesPerPage)
      for (const auto& child : frame->children_) self(child.get(), depth + 1, self);
  };
  forget(this, 0, forget);
  if (caret_frame->caret_to_reveal_) {
    caret_frame->caret_to_reveal_ = false;
    base::WeakReference<RenderFrame> held = caret_frame->weak_factory_.GetWeakReference();
    const layout::PageGeometry* frame_geometry = caret_frame->LaidOutGeometry();
    const std::optional<layout::CaretPlace> caret =
        frame_geometry ? frame_geometry->result().caret : std::optional<layout::CaretPlace>();
    if (caret && caret_frame->focused_ && width > 0 && height > 0 &&
        caret_frame->ScrollRectIntoView(caret_frame->focused_->parent(), caret->x + caret_frame->scroll_x_,
                                        caret->y + caret_frame->scroll_y_, 1, caret->height, -1)) {
      if (!weak || !document_) return;
      LayOutNow();
      if (!weak || !geometry_) return;
    }
    if (!weak || !held) return;
  }
  // Where the caret is drawn: the input method's candidates go there. The frame with the focus
  // says so, in the view's coordinates.
  RenderFrame* focused_frame = FocusedFrame();
  const layout::PageGeometry* focused_geometry = focused_frame->LaidOutGeometry();
  float origin_x = 0, origin_y = 0;
  const bool placed = focused_frame->ViewportOrigin(&origin_x, &origin_y);
  if (focused_geometry && placed && focused_geometry->result().caret) {
    const layout::CaretPlace& caret = *focused_geometry->result().caret;
    focused_frame->SendTextInputState(true, static_cast<int32_t>(caret.x + origin_x),
                                      static_cast<int32_t>(caret.y + origin_y),
                                      static_cast<int32_t>(std::ceil(caret.height)));
  } else if (!focused_frame->focused_ || focused_frame->focused_->tag() != "iframe") {
    focused_frame->SendTextInputState(false, 0, 0, 0);
  }
  PageDisplayList list = FrameDrawing();
  SendListImages(&list);
  std::string bytes = WriteDisplayList(list);
  if (bytes == painted_display_list_ || bytes.size() > kMaxDisplayListBytes) return;
  painted_display_list_ = bytes;
  PayloadWriter payload;
  payload.String(bytes);
  host_.Send(kPageDisplayListMethod, std::move(payload));
  // The browser lets go of the images this list does not draw.
  const std::vector<uint32_t> drawn = DisplayListImages(list);
  sent_images_ = std::set<uint32_t>(drawn.begin(), drawn.end());
}

PageDisplayList RenderFrame::FrameDrawing() {
  PageDisplayList list;
  if (!geometry_ || geometry_document_ != document_.get()) {
    list.width = std::max(0, ViewportWidth());
    list.height = std::max(0, ViewportHeight());
    return list;
  }
  list = geometry_->result().display_list;
  // From the last frame to the first: each goes in at its place without moving the earlier ones'.
  const std::vector<layout::LaidOutFrame>& frames = geometry_->result().frames;
  for (size_t i = frames.size(); i-- > 0;) {
    if (!frames[i].drawn) continue;
    RenderFrame* child = ChildFrameOwnedBy(frames[i].element);
    if (!child || !child->document_ || !child->geometry_ || child->geometry_document_ != child->document_.get())
      continue;
    layout::InsertFrameDrawing(&list, frames[i], scroll_x_, scroll_y_, child->FrameDrawing());
  }
  AddScrollBar(&list.items);
  return list;
}

const RenderFrame::ShownPixels* RenderFrame::FindShownPixels(const DomNode* element) const {
  auto found = shown_pixels_.find(element);
  return found == shown_pixels_.end() ? nullptr : &found->second;
}

void RenderFrame::CollectShownPixels() {
  std::vector<const DomNode*> elements;
  if (document_)
    document_->ForEachNode([&](DomNode* node) {
      if (node->is_element() && (node->tag() == "canvas" || node->tag() == "video")) elements.push_back(node);
    });
  std::map<const DomNode*, ShownPixels> kept;
  if (!elements.empty()) {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ExistingContextOf(kMainWorldId);
    if (!context.IsEmpty()) {
      v8::Context::Scope scope(context);
      for (const DomNode* element : elements) {
        // The platform script may let the document go meanwhile.
        if (!document_) break;
        v8::Local<v8::Value> argv[] = {WrapNode(context, kMainWorldId, element)};
        v8::Local<v8::Value> answer;
        if (!PagePlatform::CallHook(context, "paintPixels", 1, argv).ToLocal(&answer) || !answer->IsArray()) continue;
        v8::Local<v8::Array> items = answer.As<v8::Array>();
        v8::Local<v8::Value> buffer, width_value, height_value;
        if (items->Length() < 3 || !items->Get(context, 0).ToLocal(&buffer) || !buffer->IsArrayBuffer() ||
            !items->Get(context, 1).ToLocal(&width_value) || !width_value->IsInt32() ||
            !items->Get(context, 2).ToLocal(&height_value) || !height_value->IsInt32())
          continue;
        const int32_t width = width_value.As<v8::Int32>()->Value(), height = height_value.As<v8::Int32>()->Value();
        std::shared_ptr<v8::BackingStore> store = buffer.As<v8::ArrayBuffer>()->GetBackingStore();
        // Pixels no image message may carry are not shown.
        if (width < 1 || height < 1 || width > kMaxDisplayImageSide || height > kMaxDisplayImageSide ||
            uint64_t(width) * uint64_t(height) * 4 > kMaxDisplayImageBytes ||
            store->ByteLength() != size_t(width) * size_t(height) * 4)
          continue;
        const std::string_view bytes(static_cast<const char*>(store->Data()), store->ByteLength());
        // The same pixels keep their id (the browser holds them); changed ones are new.
        if (auto before = shown_pixels_.find(element); before != shown_pixels_.end() &&
                                                        before->second.width == width &&
                                                        before->second.height == height &&
                                                        *before->second.pixels == bytes) {
          kept[element] = before->second;
          continue;
        }
        kept[element] = {NextPageImageId(), width, height, std::make_shared<const std::string>(bytes)};
      }
    }
  }
  shown_pixels_ = std::move(kept);
}

bool RenderFrame::ListImagePixels(uint32_t id, PageImagePixels* pixels) const {
  pixels->id = id;
  for (const auto& [element, shown] : shown_pixels_) {
    if (shown.id != id) continue;
    pixels->width = shown.width;
    pixels->height = shown.height;
    pixels->pixels = *shown.pixels;
    return true;
  }
  const PageImage* found = nullptr;
  for (const auto& [element, image] : images_)
    if (image.id == id) found = &image;
  for (const auto& [url, image] : background_images_)
    if (image.id == id) found = &image;
  // An image a child frame's drawing put in the list is that frame's.
  if (!found) {
    for (const std::unique_ptr<RenderFrame>& child : children_)
      if (child->ListImagePixels(id, pixels)) return true;
    return false;
  }
  if (!found->pixels) return false;
  const graphics::Bitmap& bitmap = *found->pixels;
  pixels->width = bitmap.width();
  pixels->height = bitmap.height();
  if (pixels->width < 1 || pixels->height < 1 || pixels->width > kMaxDisplayImageSide ||
      pixels->height > kMaxDisplayImageSide ||
      uint64_t(pixels->width) * uint64_t(pixels->height) * 4 > kMaxDisplayImageBytes)
    return false;
  // Premultiplied native 32-bit rows, tightly packed, whatever the decoded bitmap's stride.
  pixels->pixels.resize(size_t(pixels->width) * size_t(pixels->height) * 4);
  graphics::Bitmap target;
  return graphics::InstallBitmapPixels(
             &target, graphics::MakeNative32ImageDescription(pixels->width, pixels->height, graphics::kPremulAlphaType),
             pixels->pixels.data(), uint64_t(pixels->width) * 4, nullptr, nullptr) &&
         graphics::ReadBitmapPixels(bitmap, target.info(), target.pixels(), target.row_bytes(), 0, 0);
}

void RenderFrame::SendListImages(PageDisplayList* list) {
  std::set<uint32_t> unsendable;
  for (uint32_t id : DisplayListImages(*list)) {
    if (sent_images_.count(id)) continue;
    PageImagePixels pixels;
    if (!ListImagePixels(id, &pixels)) {
      unsendable.insert(id);
      continue;
    }
    PayloadWriter payload;
    payload.String(WritePageImage(pixels));
    host_.Send(kPageImageMethod, std::move(payload));
    sent_images_.insert(id);
  }
  if (unsendable.empty()) return;
  std::erase_if(list->items, [&](const DisplayItem& item) {
    return (item.kind == DisplayItem::Kind::kImage || item.kind == DisplayItem::Kind::kImagePattern) &&
           unsendable.count(item.image);
  });
}

void RenderFrame::SendTextInputState(bool has_caret, int32_t x, int32_t y, int32_t height) {
  const bool editable = focused_ && IsEditable(*focused_);
  PayloadWriter payload;
  payload.Bool(editable).Bool(has_caret).I32(x).I32(y).I32(height);
  if (payload.bytes() == text_input_state_sent_) return;
  text_input_state_sent_ = payload.bytes();
  host_.Send(kTextInputStateMethod, std::move(payload));
}

}  // namespace engine
