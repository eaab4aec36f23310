// The user's side of the document's selection (_page_selection.js keeps it in each world; the
// main world's is the one the user acts on): select-all outside a text control, the copy of what
// is selected as text and markup, the desktop's selection, and the caret of a focused
// `contenteditable` element, which is the document's selection while it lies inside it; what the
// selection holds of the page's text, for the paint to light.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/strings/utf.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_clipboard_messages.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

// The world whose selection every native and frame method here asks for; other worlds reach it
// through `selectionCall`.
constexpr int kMainWorld = 0;

// These two keep a selection of their own, so DocumentSelectionIn and MirrorEditSelection turn
// them away before asking the hook.
bool IsFormControl(const DomNode& element) { return element.tag() == "input" || element.tag() == "textarea"; }

// A value crossing between worlds: text, numbers, booleans and null as they are, a node as its
// wrapper of the other world, an array (two deep: a range's description in a list) item by item;
// any other object goes as undefined.
v8::Local<v8::Value> Across(v8::Local<v8::Value> value, v8::Local<v8::Context> to, int depth) {
  // `depth` counts the array levels still allowed. From depth 2, [[node, 0, node, 3]] has its
  // outer list copied at 2, the inner one at 1, and the nodes looked up as wrappers at 0; an array
  // met at depth 0 is no wrapper and ends as undefined.
  v8::Isolate* isolate = to->GetIsolate();
  if (!value->IsObject()) return value;
  if (value->IsArray() && depth > 0) {
    v8::Local<v8::Array> from = value.As<v8::Array>();
    v8::Local<v8::Context> origin = from->GetCreationContextChecked();
    // Items past the eighth are dropped without an error, which bounds the work a caller's list
    // can cause.
    const uint32_t length = std::min<uint32_t>(from->Length(), 8);
    v8::Local<v8::Array> made = v8::Array::New(isolate, static_cast<int>(length));
    for (uint32_t i = 0; i < length; ++i) {
      v8::Local<v8::Value> item;
      // One item that cannot be read or stored gives up the whole array, so the other world never
      // gets a list with holes.
      if (!from->Get(origin, i).ToLocal(&item)) return v8::Undefined(isolate);
      if (made->Set(to, i, Across(item, to, depth - 1)).IsNothing()) return v8::Undefined(isolate);
    }
    return made;
  }
  // Only this frame's nodes cross.
  RenderFrame* keeper = nullptr;
  v8::Local<v8::Object> wrapper;
  // The wrapper is made anew for `to`, since handing over the caller's own object would let one
  // world reach into the other's.
  if (RenderFrame::NodeOfWrapper(value, &keeper) && keeper == RenderFrame::ForContext(to) &&
      RewrapForContext(value, to).ToLocal(&wrapper))
    return wrapper;
  return v8::Undefined(isolate);
}

// selectionCall(what, args): another world's call on the main world's selection (`what` a method
// or a getter's name, `args` a list): the main world's answer brought across.
void SelectionCall(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> caller = isolate->GetCurrentContext();
  RenderFrame* frame = RenderFrame::ForContext(caller);
  if (!frame || info.Length() < 2 || !info[0]->IsString() || !info[1]->IsArray()) return;
  v8::Local<v8::Context> main = frame->ScriptContextOf(kMainWorld);
  // The main world asking itself is answered with undefined: its script holds the selection
  // already and needs no crossing.
  if (main.IsEmpty() || main == caller) return;
  // Both directions use depth 2, enough for a list of range descriptions. The arguments must be
  // remade in the main world before the hook sees them, and the answer remade in the caller's
  // world before it is returned.
  v8::Local<v8::Value> argv[] = {info[0], Across(info[1], main, 2)};
  v8::Local<v8::Value> answer;
  if (!PagePlatform::CallHook(main, "selectionCall", 2, argv).ToLocal(&answer)) return;
  info.GetReturnValue().Set(Across(answer, caller, 2));
}

// selectionChanged(): `selectionchange` at the document in every world.
void SelectionChanged(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (RenderFrame* frame = RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext())) frame->FireSelectionChange();
}

}  // namespace

void AddPageSelectionNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {{"selectionCall", SelectionCall}, {"selectionChanged", SelectionChanged}};
  AddPageNatives(context, natives, kNatives);
}

// Calls the main world's "selection" hook with five arguments: `what`, the element or null, start,
// end and backward. An empty handle means there was no context, an argument could not be made or
// the hook failed, so callers test IsEmpty() before the answer's type.
v8::Local<v8::Value> RenderFrame::CallSelectionHook(const char* what, const DomNode* element,
                                                    TextSelection selection) {
  // The answer is escaped into the caller's handle scope, so each caller has to open a HandleScope
  // before calling.
  v8::EscapableHandleScope handles(isolate_);
  v8::Local<v8::Context> context = ScriptContextOf(kMainWorld);
  if (context.IsEmpty()) return v8::Local<v8::Value>();
  v8::Context::Scope scope(context);
  v8::Local<v8::Value> argv[] = {
      PageText(isolate_, what),
      element ? v8::Local<v8::Value>(WrapNode(context, kMainWorld, element)) : v8::Local<v8::Value>(v8::Null(isolate_)),
      v8::Integer::New(isolate_, selection.start), v8::Integer::New(isolate_, selection.end),
      v8::Boolean::New(isolate_, selection.backward)};
  // An empty handle must not reach script as an argument, so a failed wrapper or string stops the
  // call here.
  for (v8::Local<v8::Value>& arg : argv)
    if (arg.IsEmpty()) return v8::Local<v8::Value>();
  v8::Local<v8::Value> result;
  if (!PagePlatform::CallHook(context, "selection", 5, argv).ToLocal(&result)) return v8::Local<v8::Value>();
  return handles.Escape(result);
}

// Gives, for each text node the selection touches, the byte range [from, to) of its UTF-8 text.
// The hook's two boundary points are turned into places in tree order and the nodes between them
// are walked; any failure on the way gives an empty map.
std::unordered_map<const DomNode*, std::pair<size_t, size_t>> RenderFrame::SelectedTextInDocument() {
  std::unordered_map<const DomNode*, std::pair<size_t, size_t>> selected;
  if (!document_) return selected;
  v8::HandleScope handles(isolate_);
  const v8::Local<v8::Value> found = CallSelectionHook("range", nullptr, {});
  v8::Local<v8::Context> context = ExistingContextOf(kMainWorld);
  // The hook runs script, so the document is tested again before its nodes are used.
  if (found.IsEmpty() || !found->IsArray() || context.IsEmpty() || !document_) return selected;
  v8::Local<v8::Array> ends = found.As<v8::Array>();
  const DomNode* containers[2] = {nullptr, nullptr};
  int64_t offsets[2] = {0, 0};
  for (uint32_t i = 0; i < 2; ++i) {
    v8::Local<v8::Value> node, offset;
    RenderFrame* keeper = nullptr;
    // The answer is flat: container and offset of the start at 0 and 1, those of the end at 2 and
    // 3.
    if (!ends->Get(context, 2 * i).ToLocal(&node) || !ends->Get(context, 2 * i + 1).ToLocal(&offset)) return selected;
    containers[i] = NodeOfWrapper(node, &keeper);
    // A container that is no node, or a node kept by another frame, has no place in this
    // document's order.
    if (!containers[i] || keeper != this) return selected;
    offsets[i] = offset->IntegerValue(context).FromMaybe(0);
  }
  // Every node's place in tree order; a boundary point as a place before a node (or in a text).
  std::unordered_map<const DomNode*, int64_t> order;
  // `nodes` and `order` are inverse to each other: nodes[order[n]] is n. Both hold raw pointers
  // and are valid only while the tree stays as it is, so no script may run from here to the end.
  std::vector<const DomNode*> nodes;
  document_->ForEachNode([&](const DomNode* node) {
    order.emplace(node, int64_t(nodes.size()));
    nodes.push_back(node);
  });
  // -1 stands for a node the walk did not meet, such as one no longer in the document.
  auto index_of = [&](const DomNode* node) -> int64_t {
    auto at = order.find(node);
    return at == order.end() ? -1 : at->second;
  };
  // Tests proper descendants: a node is not inside itself.
  auto inside = [](const DomNode* node, const DomNode* around) {
    for (const DomNode* up = node->parent(); up; up = up->parent())
      if (up == around) return true;
    return false;
  };
  struct Point {
    int64_t index = -1;
    size_t offset = 0;
  };
  // For a text container the point is that node and a byte offset in it. For any other container
  // it is the node the boundary lies before, with offset 0.
  auto point = [&](const DomNode* container, int64_t offset) {
    Point at{index_of(container), 0};
    if (at.index < 0) return at;
    if (container->type() == DomNode::Type::kText) {
      // Script counts UTF-16 units while the tree stores UTF-8, so the part before the offset is
      // converted back and measured. In "aéb" offset 2 covers "aé", which is 3 bytes.
      const std::u16string text = base::Utf8ToUtf16(container->text());
      const auto units = size_t(std::clamp<int64_t>(offset, 0, int64_t(text.size())));
      at.offset = base::Utf16ToUtf8(text.substr(0, units)).size();
      return at;
    }
    const auto children = container->children();
    // The tree may hold fewer children than the offset says, so it is clamped; an offset equal to
    // the count means after the last child.
    const auto child = size_t(std::clamp<int64_t>(offset, 0, int64_t(children.size())));
    if (child < children.size()) {
      at.index = index_of(children[child].get());
      return at;
    }
    // Past the last child, the point is the first node after the container's whole subtree. With
    // the container at 4 and its descendants at 5 to 7 it is 8, which may equal nodes.size().
    int64_t after = at.index + 1;
    while (after < int64_t(nodes.size()) && inside(nodes[size_t(after)], container)) ++after;
    at.index = after;
    return at;
  };
  const Point start = point(containers[0], offsets[0]), end = point(containers[1], offsets[1]);
  if (start.index < 0 || end.index < 0) return selected;
  // The end's node is included because a text there may be partly selected. With the start in text
  // 3 at byte 2 and the end in text 6 at byte 4, text 3 is taken from byte 2 on, those between
  // whole, and text 6 up to byte 4. A start beyond the end gives no steps.
  for (int64_t i = start.index; i <= end.index && i < int64_t(nodes.size()); ++i) {
    const DomNode* node = nodes[size_t(i)];
    if (node->type() != DomNode::Type::kText) continue;
    const size_t from = i == start.index ? start.offset : 0;
    const size_t to = i == end.index ? end.offset : node->text().size();
    // When the end lies before a text node its offset is 0, so that node yields an empty range and
    // is left out here.
    if (from < to) selected[node] = {from, to};
  }
  return selected;
}

void RenderFrame::FireSelectionChange() {
  // The event goes last because its listeners run page script; nothing of the frame is used after
  // it.
  if (!document_) return;
  // The page's selection is drawn lit.
  SchedulePaint(/*relayout=*/false);
  // It does not bubble.
  DispatchDomEvent("selectionchange", nullptr, /*cancelable=*/false,
                   [](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
                     init->Set(context, PageText(context->GetIsolate(), "bubbles"), v8::False(context->GetIsolate()))
                         .Check();
                   });
}

bool RenderFrame::SelectAllInDocument(bool by_user) {
  if (!document_ || !document_->body()) return false;
  // Listeners of `selectstart` may remove the frame or load another document. The weak reference
  // is tested before commit_count_, which is a member and cannot be read once the frame is gone.
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  // A listener may keep the selection from starting.
  if (DispatchDomEvent("selectstart", document_->body(), /*cancelable=*/true) || !weak || commit_count_ != commit)
    return false;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Value> done = CallSelectionHook("selectAll", nullptr, {});
  if (done.IsEmpty() || !done->IsTrue()) return false;
  // Only a select-all by the user replaces the desktop's selection; one made by script leaves it
  // alone.
  if (by_user) OfferDocumentSelection();
  return true;
}

// A null `html` asks the hook for "text" instead of "data". Either way the answer has to be a list
// of exactly two strings, text then markup; for anything else the result is false and the outputs
// stay untouched.
bool RenderFrame::DocumentSelectionData(std::string* text, std::string* html) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Value> data = CallSelectionHook(html ? "data" : "text", nullptr, {});
  v8::Local<v8::Context> context = ScriptContextOf(kMainWorld);
  if (data.IsEmpty() || !data->IsArray() || context.IsEmpty()) return false;
  v8::Local<v8::Array> pair = data.As<v8::Array>();
  v8::Local<v8::Value> plain, markup;
  if (pair->Length() != 2 || !pair->Get(context, 0).ToLocal(&plain) || !pair->Get(context, 1).ToLocal(&markup) ||
      !plain->IsString() || !markup->IsString())
    return false;
  *text = *v8::String::Utf8Value(isolate_, plain);
  if (html) *html = *v8::String::Utf8Value(isolate_, markup);
  return true;
}

bool RenderFrame::HasDocumentSelection() {
  // Tells only whether the hook answered with a pair; whether the text is empty is not looked at,
  // unlike in OfferDocumentSelection.
  std::string text;
  return DocumentSelectionData(&text, nullptr);
}

bool RenderFrame::CopyDocumentSelection() {
  std::string text, html;
  if (!DocumentSelectionData(&text, &html)) return false;
  ClipboardItems items;
  items.emplace_back("text/plain", std::move(text));
  items.emplace_back("text/html", std::move(html));
  // More than the browser takes leaves the clipboard as it was.
  return WriteClipboardItems(items);
}

bool RenderFrame::CopyEditableSelection(bool cut) {
  const DomNode* element = focused_;
  TextSelection selection;
  // A caret alone (start equal to end) has nothing to copy and returns false, leaving the
  // clipboard as it was.
  if (!element || !DocumentSelectionIn(*element, &selection) || selection.start == selection.end) return false;
  if (!CopyDocumentSelection()) return false;
  // Copying ran script, which may have moved the focus or ended the editing, so both are tested
  // again and the selection is read afresh for the deletion. The pointers are compared before
  // `element` is dereferenced. If the test fails the copy stands and the result is still true.
  if (cut && focused_ == element && IsEditable(*element))
    EditAsUser(*element, SelectionOf(*element), std::u16string(), "deleteByCut", std::nullopt);
  return true;
}

void RenderFrame::OfferDocumentSelection() {
  std::string text;
  // Empty text is not sent, so collapsing the selection does not wipe what the desktop holds. Text
  // of exactly kMaxClipboardWriteText bytes still goes; longer text is dropped whole, not cut.
  if (!DocumentSelectionData(&text, nullptr) || text.empty() || text.size() > kMaxClipboardWriteText) return;
  PayloadWriter request;
  request.String(text);
  host_.Send(kClipboardWriteSelectionMethod, std::move(request));
}

// Reads the selection as offsets within `element`, which must be the focused editable element. The
// offsets come in order, with the direction apart: one running back from 5 to 2 is start 2, end 5,
// backward true.
bool RenderFrame::DocumentSelectionIn(const DomNode& element, TextSelection* selection) const {
  if (focused_ != &element || IsFormControl(element) || !IsEditable(element)) return false;
  RenderFrame* self = const_cast<RenderFrame*>(this);
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Value> found = self->CallSelectionHook("get", &element, {});
  v8::Local<v8::Context> context = ScriptContextOf(kMainWorld);
  if (found.IsEmpty() || !found->IsArray() || context.IsEmpty()) return false;
  v8::Local<v8::Array> ends = found.As<v8::Array>();
  v8::Local<v8::Value> start, end, backward;
  if (ends->Length() != 3 || !ends->Get(context, 0).ToLocal(&start) || !ends->Get(context, 1).ToLocal(&end) ||
      !ends->Get(context, 2).ToLocal(&backward) || !start->IsInt32() || !end->IsInt32())
    return false;
  // `selection` is filled before the order is checked, so callers may use it only when the result
  // is true.
  selection->start = start.As<v8::Int32>()->Value();
  selection->end = end.As<v8::Int32>()->Value();
  selection->backward = backward->IsTrue();
  return selection->start <= selection->end;
}

// The reverse of DocumentSelectionIn, under the same conditions: it hands offsets to the hook to
// be made the document's selection. The hook's answer is ignored, so a failure is not reported.
void RenderFrame::MirrorEditSelection(const DomNode& element, TextSelection selection) {
  if (focused_ != &element || IsFormControl(element) || !IsEditable(element)) return;
  v8::HandleScope handles(isolate_);
  CallSelectionHook("set", &element, selection);
}

}  // namespace engine
