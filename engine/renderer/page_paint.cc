// The page's painting in its renderer. A change of any document's tree, of a control's text, the
// focus or the view's size asks the top frame for a paint; the paint runs one animation frame
// later (so a burst of changes is laid out once), lays the top frame's document out over the
// view's size with the sheets its main world has read, and sends the browser the display list
// when it differs from the one sent last. Child frames' documents are not drawn yet.
//
// A page no view draws (its window hidden) is not laid out for painting at all: its fonts, its
// boxes and its list are made only once it is drawn, or when the browser asks for its pixels
// (PaintPageNow, for a capture or a print). What changed meanwhile is painted at once when a view
// draws it again.
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/location.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "engine/common/page_display_list.h"
#include "engine/renderer/page_layout.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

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

void RenderFrame::SchedulePaint() {
  RenderFrame* root = top();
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
        for (uint32_t i = 0; i < array->Length(); ++i) {
          v8::Local<v8::Value> text;
          if (!array->Get(context, i).ToLocal(&text) || !text->IsString()) continue;
          v8::String::Utf8Value utf8(isolate_, text);
          input->sheets.emplace_back(*utf8 ? *utf8 : "", utf8.length());
        }
      }
    }
  }
}

bool RenderFrame::ShownByStyle(const DomNode& element) {
  if (!document_) return true;
  layout::LayoutInput input;
  input.document = document_.get();
  input.width = view_geometry().width;
  input.height = view_geometry().height;
  ReadLayoutSheets(&input);
  // The page may have gone while its script ran.
  if (!document_) return true;
  input.document = document_.get();
  input.control_text = [this](const DomNode& control) { return EditableText(control); };
  return layout::ShownElements(input).IsShown(element);
}

void RenderFrame::LayOutAndSendDisplayList() {
  if (!document_ || parent_) return;
  layout::LayoutInput input;
  input.document = document_.get();
  input.width = view_geometry().width;
  input.height = view_geometry().height;
  // A page no view shows yet has nothing to draw (until its view has a size).
  if ((input.width <= 0 || input.height <= 0) && painted_display_list_.empty()) return;
  ReadLayoutSheets(&input);
  // The page may have gone while its script ran.
  if (!document_) return;
  input.control_text = [this](const DomNode& element) { return EditableText(element); };
  if (focused_ && IsTextControl(*focused_)) {
    input.focused = focused_;
    input.caret = SelectionOf(*focused_).end;
  }
  layout::LayoutResult result = layout::LayOutPage(input);
  // Where the caret is drawn: the input method's candidates go there. A focused frame element
  // leaves that to the child frame.
  if (!focused_ || focused_->tag() != "iframe") {
    if (result.caret)
      SendTextInputState(true, static_cast<int32_t>(result.caret->x), static_cast<int32_t>(result.caret->y),
                         static_cast<int32_t>(std::ceil(result.caret->height)));
    else
      SendTextInputState(false, 0, 0, 0);
  }
  std::string bytes = WriteDisplayList(result.display_list);
  if (bytes == painted_display_list_ || bytes.size() > kMaxDisplayListBytes) return;
  painted_display_list_ = bytes;
  PayloadWriter payload;
  payload.String(bytes);
  host_.Send(kPageDisplayListMethod, std::move(payload));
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
