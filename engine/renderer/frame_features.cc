// RenderFrame: the frame tree's lookups, script-execution requests, world policies, editing with
// text checking, inserted style sheets and the page view's scale limits.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "engine/common/page_url.h"
#include "engine/renderer/content_policy.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/page_blob_urls.h"
#include "engine/renderer/selector.h"

namespace engine {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The frame's answer to one check request: the marks go on the element when the frame, its
// document and the element's focus-independent identity still stand.
class MarkingCompletion : public TextCheckCompletion {
 public:
  using Finish = std::function<void(const std::vector<TextCheckResult>*)>;
  // `finish` is called with the results, or with null when the check is cancelled or this object
  // is destroyed unanswered.
  explicit MarkingCompletion(Finish finish) : finish_(std::move(finish)) {}
  // A request dropped without an answer still reports back, as null, so whoever waits on `finish_`
  // is not left waiting.
  ~MarkingCompletion() override {
    if (finish_) finish_(nullptr);
  }
  void DidFinishCheckingText(const std::vector<TextCheckResult>& results) override {
    if (Finish finish = std::move(finish_)) finish(&results);
    // A moved-from std::function is in an unspecified state, so it is emptied by hand; otherwise
    // the destructor could take it for an unanswered request and report a second time.
    finish_ = nullptr;
  }
  void DidCancelCheckingText() override {
    if (Finish finish = std::move(finish_)) finish(nullptr);
    finish_ = nullptr;
  }

 private:
  // Non-empty only while the request is unanswered.
  Finish finish_;
};

}  // namespace

RenderFrame* RenderFrame::top() {
  RenderFrame* frame = this;
  while (frame->parent_) frame = frame->parent_;
  return frame;
}

RenderFrame* RenderFrame::first_child() const { return children_.empty() ? nullptr : children_.front().get(); }

// Siblings follow the order of the parent's child list. The last child, like a frame without a
// parent, has none.
RenderFrame* RenderFrame::next_sibling() const {
  if (!parent_) return nullptr;
  const auto& siblings = parent_->children_;
  for (size_t i = 0; i + 1 < siblings.size(); ++i) {
    if (siblings[i].get() == this) return siblings[i + 1].get();
  }
  return nullptr;
}

// The keywords are relative to this frame, and `_parent` in a top frame means the frame itself.
// Other names are searched through the whole tree from the top, a frame before its children, so
// with duplicate names the first in that order wins. Null means no frame has the name.
RenderFrame* RenderFrame::FindFrameByName(std::string_view name) {
  if (name.empty() || name == "_self") return this;
  if (name == "_parent") return parent_ ? parent_ : this;
  if (name == "_top") return top();
  RenderFrame* found = nullptr;
  std::function<void(RenderFrame*)> walk = [&](RenderFrame* frame) {
    // Ends the remaining recursion once a match is known; without it a later duplicate would
    // replace the first.
    if (found) return;
    if (frame->name_ == name) {
      found = frame;
      return;
    }
    for (const std::unique_ptr<RenderFrame>& child : frame->children_) walk(child.get());
  };
  walk(top());
  return found;
}

// Works in two passes: the iframes are gathered first and their frames created after, so the tree
// walk is over before frame creation can change the document.
void RenderFrame::CreateFramesInserted(const std::vector<const DomNode*>& inserted) {
  if (!document_) return;
  std::vector<DomNode*> frames;
  for (const DomNode* top : inserted) {
    // Nodes that were taken out again, or belong to another tree, get no frames.
    if (top->Root() != document_->root()) continue;
    // Inert inside a template.
    bool inert = false;
    for (const DomNode* at = top; at && !inert; at = at->parent()) inert = at->is_element() && at->tag() == "template";
    if (inert) continue;
    DomDocument::ForEachNodeIn(const_cast<DomNode*>(top), [&](DomNode* node) {
      if (node->is_element() && node->tag() == "iframe") frames.push_back(node);
    });
  }
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  // The gathered pointers belong to the document of this commit. Once the count differs they must
  // not be touched, which is why the loop tests it before looking at the next element.
  const uint64_t commit = commit_count_;
  for (DomNode* element : frames) {
    if (!weak || commit_count_ != commit) return;
    // Creating an earlier frame may have removed this iframe or given it a frame already. The
    // second test also makes an iframe gathered twice harmless, as when a node and its descendant
    // are both in `inserted`.
    if (element->Root() != document_->root() || ChildFrameOwnedBy(element)) continue;
    // The element lives as long as the document that its frame belongs to.
    element->set_wrapped();
    CreateFrameFor(*element, FrameSourceOf(*element));
  }
}

// Sends the iframe's current source to its frame, or creates the frame if there is none yet.
void RenderFrame::NavigateFrameOwnedBy(const DomNode* element) {
  if (!document_ || element->Root() != document_->root()) return;
  RenderFrame* child = ChildFrameOwnedBy(element);
  if (!child) {
    // A parsed iframe the document's walk has yet to reach takes its src then.
    if (stage_ == Stage::kWalked || stage_ == Stage::kLoaded) CreateFramesInserted({element});
    return;
  }
  PayloadWriter request;
  const std::string source = FrameSourceOf(*element);
  request.String(source).Bool(false);
  // A frame moved to a blob URL of this document's shows the blob.
  if (std::optional<PageUrl> base = PageUrl::Parse(BaseUrl()); base && IsBlobUrl(source)) {
    if (std::optional<PageUrl> resolved = base->Resolve(source)) AppendNavigationBlob(this, resolved->spec(), &request);
  }
  child->host_.Send(kNavigateMethod, std::move(request));
}

// The mere presence of srcdoc wins over src, even when its value is empty. A missing or empty src
// gives the blank page, and a src that cannot be resolved is returned as written.
std::string RenderFrame::FrameSourceOf(const DomNode& element) const {
  if (element.GetAttribute("srcdoc")) return kAboutSrcdocUrl;
  const std::string* src = element.GetAttribute("src");
  if (!src || src->empty()) return kAboutBlankUrl;
  std::optional<PageUrl> base = PageUrl::Parse(BaseUrl());
  // Without a usable base only a src that is a complete URL by itself can be parsed.
  std::optional<PageUrl> resolved = base ? base->Resolve(*src) : PageUrl::Parse(*src);
  // The frame's document keeps the source's fragment (its location.hash).
  return resolved ? resolved->SpecWithFragment() : *src;
}

// A srcdoc document has no address to resolve against, so the nearest ancestor that is not srcdoc
// lends its own. With srcdoc inside srcdoc inside a page, the loop climbs twice. The reference
// points into that ancestor, so it must not be kept beyond the ancestor's life or its next URL
// change.
const std::string& RenderFrame::BaseUrl() const {
  const RenderFrame* frame = this;
  while (frame->parent_ && frame->document_url_ == kAboutSrcdocUrl) frame = frame->parent_;
  return frame->document_url_;
}

RenderFrame* RenderFrame::ChildFrameOwnedBy(const DomNode* element) const {
  for (const std::unique_ptr<RenderFrame>& child : children_) {
    // The test for null keeps a null argument from matching a child whose own owner element is
    // null.
    if (element && child->owner_element() == element) return child.get();
  }
  return nullptr;
}

// Null stands for three cases alike: no document, a selector that does not parse, and no match.
const DomNode* RenderFrame::QuerySelector(std::string_view selector) const {
  if (!document_) return nullptr;
  std::optional<SelectorList> list = SelectorList::Parse(selector);
  return list ? list->QueryFirst(*document_) : nullptr;
}

// ---- Script execution ----

void RenderFrame::RequestExecuteScript(int world_id, std::vector<ScriptSource> sources, bool user_gesture,
                                       ScriptTiming timing, bool block_load, ScriptResultsCallback callback) {
  // Counted at the time of the request, not when the script runs, so the load cannot finish while
  // the task is still queued.
  if (block_load) ++load_blockers_;
  // Shared by the synchronous and the posted path. It captures nothing and gets the frame as a
  // weak reference, because the frame can be gone by the time a posted task runs.
  auto run = [](base::WeakReference<RenderFrame> frame, uint64_t commit, int world_id, std::vector<ScriptSource> sources,
                bool user_gesture, bool block_load, ScriptResultsCallback callback) {
    RenderFrame* self = frame.get();
    // A request made for an earlier document is dropped without running its callback. It leaves
    // the blocker count alone too, since that count now belongs to the new document.
    if (!self || self->commit_count_ != commit) return;
    self->RunRequestedScripts(world_id, sources, user_gesture, std::move(callback));
    // The scripts may have destroyed the frame or replaced its document, so the pointer is fetched
    // again before any member is used.
    self = frame.get();
    if (!self || self->commit_count_ != commit || !block_load) return;
    if (self->load_blockers_ > 0) --self->load_blockers_;
    self->MaybeFinishLoading();
  };
  if (timing == ScriptTiming::kSynchronous) {
    // On this path the scripts and the callback have run by the time the call returns, and no
    // microtask checkpoint is added here.
    run(weak_factory_.GetWeakReference(), commit_count_, world_id, std::move(sources), user_gesture, block_load,
        std::move(callback));
    return;
  }
  // A task of its own, which ends with a microtask checkpoint as every engine task does.
  auto task = [run](v8::Isolate* isolate, base::WeakReference<RenderFrame> frame, uint64_t commit, int world_id,
                    std::vector<ScriptSource> sources, bool user_gesture, bool block_load,
                    ScriptResultsCallback callback) {
    run(std::move(frame), commit, world_id, std::move(sources), user_gesture, block_load, std::move(callback));
    // Goes through the isolate rather than the frame, as the frame may have been destroyed by the
    // script that just ran.
    isolate->PerformMicrotaskCheckpoint();
  };
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(task, isolate_, weak_factory_.GetWeakReference(), commit_count_, world_id, std::move(sources),
                     user_gesture, block_load, std::move(callback)));
}

// Runs the sources in order and hands the callback one result per source. The callback is not run
// if the frame goes away or its document is replaced meanwhile. The results are local handles of
// this function's scope, so a callback that wants to keep one must make it persistent.
void RenderFrame::RunRequestedScripts(int world_id, const std::vector<ScriptSource>& sources, bool user_gesture,
                                      ScriptResultsCallback callback) {
  v8::HandleScope handles(isolate_);
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  std::vector<v8::Local<v8::Value>> results;
  if (user_gesture) ++user_gesture_depth_;
  for (const ScriptSource& source : sources) {
    if (!weak || commit_count_ != commit) break;
    EnsureWorld(world_id);
    // Setting up the world is treated like running a script: the frame or the document may not
    // have survived it.
    if (!weak || commit_count_ != commit) break;
    v8::Local<v8::Context> context = ScriptContextOf(world_id);
    v8::Local<v8::Value> result;
    // A world without a context, or a script that yields no value, still adds an empty handle, so
    // results[i] always belongs to sources[i]. With three sources of which the second fails, the
    // callback gets three entries, the middle one empty.
    if (!context.IsEmpty())
      std::ignore = Execute(context, base::Utf16ToUtf8(source.code), source.url.empty() ? document_url_ : source.url)
                        .ToLocal(&result);
    results.push_back(result);
  }
  if (!weak) return;
  // Fewer results than sources means the loop broke off. If the first of three scripts replaces
  // the document, there is 1 result for 3 sources. If the last one does, the sizes agree, so the
  // commit count has to be compared as well.
  const bool stopped = results.size() != sources.size();
  // Lowered before the early return, because ResetDocumentState does not touch this depth and a
  // replaced document would otherwise keep the gesture. It also comes before the callback, which
  // therefore runs outside the gesture.
  if (user_gesture) --user_gesture_depth_;
  if (stopped || commit_count_ != commit) return;
  std::move(callback).Run(results);
}

// The main world follows the page's flag, any other world its own policy. A world without info or
// with an empty policy may evaluate strings, whatever the page's flag says.
void RenderFrame::ApplyWorldPolicy(int world_id, v8::Local<v8::Context> context) {
  if (context.IsEmpty()) return;
  bool allowed = true;
  if (world_id == kMainWorldId) {
    allowed = main_world_eval_allowed_;
  } else if (const WorldInfo* info = GetWorldInfo(world_id); info && !info->csp.empty()) {
    allowed = PolicyAllowsEval(info->csp);
  }
  context->AllowCodeGenerationFromStrings(allowed);
}

// An existing context is asked directly. Before there is one, only the main world's answer is
// known, from the flag that ApplyWorldPolicy will use; other worlds count as unrestricted until
// then.
bool RenderFrame::IsEvalRestricted(int world_id) const {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = ScriptContextOf(world_id);
  if (!context.IsEmpty()) return !context->IsCodeGenerationFromStringsAllowed();
  return world_id == kMainWorldId && !main_world_eval_allowed_;
}

// ---- Editing ----

namespace {

// An input whose type edits text.
bool IsTextInput(const DomNode& element) {
  if (element.tag() != "input") return false;
  const std::string* type = element.GetAttribute("type");
  // A missing type means text, and an empty one is accepted at the end of the list below.
  const std::string kind = type ? Lower(*type) : "text";
  return kind == "text" || kind == "search" || kind == "url" || kind == "tel" || kind == "email" ||
         kind == "password" || kind == "number" || kind == "date" || kind == "month" || kind == "week" ||
         kind == "time" || kind == "datetime-local" || kind.empty();
}

}  // namespace

bool RenderFrame::IsEditable(const DomNode& element) {
  if (!element.is_element()) return false;
  // These two attributes count only on form controls; on a contenteditable element they change
  // nothing.
  if (element.GetAttribute("disabled") || element.GetAttribute("readonly")) {
    if (element.tag() == "input" || element.tag() == "textarea") return false;
  }
  if (element.tag() == "textarea") return true;
  if (element.tag() == "input") return IsTextInput(element);
  // The nearest element with the attribute decides, and any value but "false" turns editing on,
  // the empty one included. A span with contenteditable="false" inside an editable div is
  // therefore not editable. The climb ends at the first node that is no element.
  for (const DomNode* node = &element; node; node = node->parent()) {
    if (!node->is_element()) break;
    if (const std::string* editable = node->GetAttribute("contenteditable"))
      return Lower(*editable) != "false";
  }
  return false;
}

// Wider than IsEditable by one case: a read-only, enabled text field, whose text can be selected
// though not changed.
bool RenderFrame::IsTextControl(const DomNode& element) {
  if (IsEditable(element)) return true;
  if (!element.is_element() || element.GetAttribute("disabled") || !element.GetAttribute("readonly")) return false;
  return element.tag() == "textarea" || IsTextInput(element);
}

bool RenderFrame::IsFocusable(const DomNode& element) {
  if (!element.is_element()) return false;
  if (IsEditable(element) || element.GetAttribute("tabindex")) return true;
  const std::string& tag = element.tag();
  // A link without an href is only text and takes no focus unless a tabindex gave it one above.
  if (tag == "a" || tag == "area") return element.GetAttribute("href") != nullptr;
  if (tag == "iframe" || tag == "summary") return true;
  if (tag == "button" || tag == "select" || tag == "textarea" || tag == "input") {
    if (element.GetAttribute("disabled")) return false;
    const std::string* type = element.GetAttribute("type");
    // Text fields that can be edited were accepted earlier. What arrives here is, for instance, a
    // checkbox or a read-only field, and of the inputs only the hidden type is refused.
    return tag != "input" || !type || Lower(*type) != "hidden";
  }
  return false;
}

// While a modal dialog is open, everything outside the topmost one is inert, with or without the
// attribute.
bool RenderFrame::IsInert(const DomNode& element) const {
  for (const DomNode* at = &element; at; at = at->parent())
    if (at->is_element() && at->GetAttribute("inert")) return true;
  const DomNode* modal = TopModalDialog();
  return modal && !modal->Contains(&element);
}

// Null takes the focus away. Many steps here can run page script, which may move the focus again,
// replace the document or destroy the frame. After each of them the code checks that `weak` holds
// and that `focused_` is still what this call set, and otherwise leaves the rest to the newer
// change.
void RenderFrame::FocusElement(const DomNode* element) {
  SchedulePaint();
  if (element && !IsFocusable(*element)) return;
  if (element == focused_) return;
  // The popup of the control the focus leaves goes with it.
  if (popup_.anchor && popup_.anchor != element) ClosePopup();
  // What is inert, or what the page's style hides, takes no focus.
  if (element && (IsInert(*element) || !ShownByStyle(*element))) return;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  // A composition in the control the focus leaves ends with what it shows, as typed.
  if (composition_.control) {
    KeepComposition();
    // Ending the composition may itself have brought the focus to this element, and then nothing
    // is left to do.
    if (!weak || element == focused_) return;
  }
  // The focus comes into this frame's document: the frames above hold it with the iframes on the
  // way here, and what else in the page held it loses it.
  if (element && parent_) {
    if (!FocusAncestorFrames() || !weak) return;
    // Handlers in the frames above may have focused this very element, dropped the document or
    // detached the element, so what was checked before is checked again.
    if (element == focused_ || !document_ || element->ComposedRoot() != document_->root()) return;
  }
  const DomNode* old = focused_;
  // Set before any event goes out, so that handlers see the new state and `fire` can tell, by
  // comparing, whether one of them moved the focus.
  focused_ = element;
  if (element) focus_start_ = nullptr;
  // The field that takes focus comes into view at the next paint.
  if (element) top()->reveal_focused_ = true;
  // Leaving an iframe, the focus leaves what its frame's document (and the frames inside) held.
  if (old && old != element && old->is_element() && old->tag() == "iframe") {
    if (RenderFrame* child = ChildFrameOwnedBy(old)) {
      // The child does the same for an iframe it has focused, so the focus is cleared down the
      // whole chain.
      child->FocusElement(nullptr);
      if (!weak || focused_ != element) return;
    }
  }
  // blur and focusout at the old element, then focus and focusin at the new one, each naming the
  // other as its related target.
  auto fire = [&](const char* type, const DomNode* at, const DomNode* related) {
    DispatchDomEvent(type, at, /*cancelable=*/false, [&](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
      const int world = WorldIdOf(context);
      v8::Local<v8::Value> other = related ? v8::Local<v8::Value>(WrapNode(context, world, related))
                                           : v8::Local<v8::Value>(v8::Null(isolate_));
      init->Set(context, v8::String::NewFromUtf8Literal(isolate_, "relatedTarget"), other).Check();
    });
    // False stops the sequence, so no event follows for a focus change that has been overtaken.
    return weak && focused_ == element;
  };
  // An element already taken out of the document gets neither the change commit nor the leaving
  // events.
  if (old && document_ && old->ComposedRoot() == document_->root()) {
    // What the user changed in the control it leaves is committed first (`change`, then `blur`).
    if (!CommitUserChange(*old) || !weak || focused_ != element) return;
    if (!fire("blur", old, element) || !fire("focusout", old, element)) return;
  }
  if (element && (!fire("focus", element, old) || !fire("focusin", element, old))) return;
  // The page's input comes to this frame from now on.
  if (weak && element) host_.Send(kFrameFocusedMethod, PayloadWriter());
  // A child frame's caret reaches the browser with the next paint; whether its focused element
  // takes text, at once.
  if (weak && parent_) SendTextInputState(false, 0, 0, 0);
  if (weak) NotifyObservers([&](RenderFrameObserver* observer) { observer->OnFocusChangeCompleted(focused_); });
}

// The result says whether this frame is still alive, not whether a parent took the focus: a top
// frame, or one whose iframe is detached, returns true with nothing done.
bool RenderFrame::FocusAncestorFrames() {
  if (!parent_) return true;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  RenderFrame* parent = parent_;
  if (!owner_ || !parent->document_ || owner_->ComposedRoot() != parent->document_->root()) return true;
  if (parent->focused_ != owner_) {
    parent->FocusElement(owner_);
  } else {
    // FocusElement returns early when the element already has the focus, so the climb must go on
    // from here, or frames further up could keep their focus elsewhere.
    parent->FocusAncestorFrames();
  }
  return static_cast<bool>(weak);
}

// Claims the focus for the frame as a whole and leaves `focused_` as it is.
bool RenderFrame::TakeFrameFocus() {
  if (!FocusAncestorFrames()) return false;
  // The page's input comes to this frame from now on.
  host_.Send(kFrameFocusedMethod, PayloadWriter());
  return true;
}

// Puts the caret behind the filled text, counted in UTF-16 units, so "Ana" gives the selection {3,
// 3}. As the text goes through SetEditableText, the field then counts as changed by the user.
void RenderFrame::SetAutofilledValue(const DomNode& element, const std::u16string& text) {
  if (!IsEditable(element)) return;
  const auto end = static_cast<int32_t>(text.size());
  SetEditableText(element, text, {end, end});
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  DispatchDomEvent("input", &element, /*cancelable=*/false);
  // A handler of the input event may have destroyed the frame.
  if (weak) DispatchDomEvent("change", &element, /*cancelable=*/false);
}

bool RenderFrame::UserChanged(const DomNode& element) const {
  auto state = edit_states_.find(&element);
  return state != edit_states_.end() && state->second.user_edited;
}

// Text stored by an edit comes before the markup, as SetEditableText leaves the value attribute
// and the textarea's content untouched.
std::string RenderFrame::EditableText(const DomNode& element) const {
  auto it = edited_text_.find(&element);
  if (it != edited_text_.end()) return it->second;
  if (element.tag() == "input") {
    const std::string* value = element.GetAttribute("value");
    return value ? *value : std::string();
  }
  if (element.tag() == "textarea") return element.TextContent();
  // An editable element's line breaks are its br elements.
  std::string text;
  // Must gather the same nodes in the same order as WriteIntoTextNodes, since offsets into this
  // text are offsets into the segments there.
  DomDocument::ForEachNodeIn(const_cast<DomNode*>(&element), [&](DomNode* node) {
    if (node->type() == DomNode::Type::kText)
      text += node->text();
    else if (node != &element && node->is_element() && node->tag() == "br")
      text += '\n';
  });
  return text;
}

void RenderFrame::CommitText(const std::string& text) {
  const DomNode* element = focused_;
  if (!element || !IsEditable(*element)) return;
  ReplaceSelectedText(*element, base::Utf8ToUtf16(text));
}

namespace {

// An editable element that is no form control keeps its text in its text nodes, a line break as
// a br element: the change from its text to `text` goes into them, the nodes before and after the
// changed part as they were. A line break the change brings is a new br, never a "\n" in a text.
void WriteIntoTextNodes(DomDocument* document, DomNode& element, const std::u16string& text) {
  // One text node or one br in document order. A br stands for a single "\n", so it takes up one
  // position in every offset below.
  struct Segment {
    DomNode* node;
    std::u16string text;
    bool line_break;
  };
  std::vector<Segment> segments;
  std::u16string old;
  DomDocument::ForEachNodeIn(&element, [&](DomNode* node) {
    if (node->type() == DomNode::Type::kText)
      segments.push_back({node, base::Utf8ToUtf16(node->text()), false});
    else if (node != &element && node->is_element() && node->tag() == "br")
      segments.push_back({node, u"\n", true});
    else
      return;
    old += segments.back().text;
  });
  // Leaves the nodes alone when nothing changed.
  if (old == text) return;
  // The changed part: [from, old_to) of the old text becomes [from, new_to) of the new.
  size_t from = 0;
  while (from < old.size() && from < text.size() && old[from] == text[from]) ++from;
  // The common end may not reach back into the common start. From "aa" to "aaa" the start matches
  // 2, which leaves 0 for the end, and the inserted text is the one remaining "a".
  size_t same_after = 0;
  while (same_after < old.size() - from && same_after < text.size() - from &&
         old[old.size() - 1 - same_after] == text[text.size() - 1 - same_after])
    ++same_after;
  // From "hello world" to "hello big world", `from` is 6 and `same_after` 5, so `old_to` is 11 - 5
  // = 6: nothing is removed and "big " is inserted.
  const size_t old_to = old.size() - same_after;
  const std::u16string inserted = text.substr(from, text.size() - same_after - from);
  // The inserted text as runs between its line breaks.
  std::vector<std::u16string> runs(1);
  // There is always one run more than there are breaks: "a\nb" gives "a" and "b", a lone "\n" two
  // empty runs.
  for (const char16_t c : inserted) {
    if (c == u'\n')
      runs.emplace_back();
    else
      runs.back().push_back(c);
  }
  auto make_text = [&](const std::u16string& run) {
    DomNode* node = document->CreateNode(DomNode::Type::kText, "#text");
    node->set_text(base::Utf16ToUtf8(run));
    return node;
  };
  // The nodes of the runs after the first, each after a br; `tail` joins the last run.
  auto later_nodes = [&](const std::u16string& tail) {
    // Creates the nodes without inserting them. Runs "a" and "b" with the tail "c" give a br and
    // the text "bc"; a single run gives nothing, so its tail is left to the caller.
    std::vector<DomNode*> nodes;
    for (size_t i = 1; i < runs.size(); ++i) {
      nodes.push_back(document->CreateNode(DomNode::Type::kElement, "br"));
      const std::u16string run = i + 1 == runs.size() ? runs[i] + tail : runs[i];
      if (!run.empty()) nodes.push_back(make_text(run));
    }
    return nodes;
  };
  // The inserted text goes where the change starts: into the text node it starts in (at its end
  // when it starts between two nodes), else beside the br there, else at the element's end.
  size_t anchor = segments.size();
  // Picks the first segment that ends at or after `from`. With "ab" and "cd" and `from` 2, that is
  // "ab", so typing between two nodes extends the earlier one. `from` never exceeds the total
  // length, so no anchor is found only when there are no segments at all.
  for (size_t i = 0, at = 0; i < segments.size(); ++i) {
    at += segments[i].text.size();
    if (from <= at) {
      anchor = i;
      break;
    }
  }
  size_t at = 0;
  std::vector<DomNode*> gone;
  // Goes over the segments saved at the start, so nodes inserted on the way are not visited.
  for (size_t i = 0; i < segments.size(); ++i) {
    Segment& segment = segments[i];
    const size_t start = at, end = at + segment.text.size();
    at = end;
    // The part of the change that falls into this segment, in the segment's own offsets. For a
    // segment over [3, 8) and a change over [5, 12), the cut is [2, 5); for one outside the change
    // both ends are equal.
    const size_t cut_from = std::clamp(from, start, end) - start;
    const size_t cut_to = std::clamp(old_to, start, end) - start;
    if (segment.line_break) {
      if (i == anchor && !inserted.empty()) {
        // Before the br when the change starts there, else after it.
        DomNode* parent = segment.node->parent();
        // The change can start in front of an anchoring br only if that br is the first segment,
        // because otherwise the segment before it would be the anchor.
        const DomNode* reference = from == start ? segment.node : segment.node->next_sibling();
        std::vector<DomNode*> nodes;
        if (!runs[0].empty()) nodes.push_back(make_text(runs[0]));
        for (DomNode* node : later_nodes(std::u16string())) nodes.push_back(node);
        for (DomNode* node : nodes) document->Insert(parent, node, reference);
      }
      // Only noted here and removed after the loop, since a br still in the tree may serve as the
      // reference for an insertion.
      if (cut_to > cut_from) gone.push_back(segment.node);
      continue;
    }
    // The anchor goes on even with nothing to cut, as it takes the inserted text.
    if (cut_from == cut_to && i != anchor) continue;
    std::u16string part = segment.text;
    std::u16string tail;
    if (i == anchor) {
      // Saved before `part` is shortened in the next statement, which would lose it.
      tail = part.substr(cut_to);
      part = part.substr(0, cut_from) + runs[0];
      if (runs.size() == 1) {
        part += tail;
      } else {
        // With a break in the insertion, the tail moves behind the last break: "\n" put into
        // "abcd" at 2 leaves "ab" here, then a br and a new "cd". The reference is taken once, so
        // the new nodes keep their order.
        DomNode* reference = segment.node->next_sibling();
        for (DomNode* node : later_nodes(tail)) document->Insert(segment.node->parent(), node, reference);
      }
    } else {
      // Further segments only lose their share of the change. A text node emptied this way stays
      // in the tree.
      part.erase(cut_from, cut_to - cut_from);
    }
    segment.node->set_text(base::Utf16ToUtf8(part));
  }
  for (DomNode* node : gone) document->Remove(node);
  // Reached only for an element that had neither text nor a br.
  if (anchor == segments.size() && !inserted.empty()) {
    std::vector<DomNode*> nodes;
    if (!runs[0].empty()) nodes.push_back(make_text(runs[0]));
    for (DomNode* node : later_nodes(std::u16string())) nodes.push_back(node);
    for (DomNode* node : nodes) document->Insert(&element, node, nullptr);
  }
}

}  // namespace

// Form controls keep their edited text in `edited_text_`, other elements in their nodes. Either
// way the edit state is updated before the text check is requested, and the marks come later
// through the completion.
void RenderFrame::SetEditableText(const DomNode& element, const std::u16string& text, TextSelection selection) {
  const DomNode* node = &element;
  if (element.tag() != "input" && element.tag() != "textarea") {
    if (document_) WriteIntoTextNodes(document_.get(), const_cast<DomNode&>(element), text);
  } else {
    edited_text_[node] = base::Utf16ToUtf8(text);
  }
  SchedulePaint();
  EditState& state = edit_states_[node];
  state.selection = selection;
  state.user_edited = true;
  state.run_kind = nullptr;
  state.goal_column = -1;
  MirrorEditSelection(element, selection);
  if (!text_check_client_) return;
  if (!IsSpellCheckable(element)) {
    // The element or an ancestor may have turned checking off since the last edit, so its old
    // marks go.
    spelling_marks_.erase(node);
    return;
  }
  // The completion holds a bare node pointer, which is meaningful only as long as this document
  // stands.
  const uint64_t commit = commit_count_;
  auto completion = std::make_unique<MarkingCompletion>(
      [weak = weak_factory_.GetWeakReference(), commit, node](const std::vector<TextCheckResult>* results) {
        RenderFrame* frame = weak.get();
        // Null results mean the check was cancelled or dropped; the marks from before then stay.
        if (!frame || frame->commit_count_ != commit || !results) return;
        frame->spelling_marks_[node] = *results;
      });
  text_check_client_->RequestCheckingOfText(text, std::move(completion));
}

std::vector<TextCheckResult> RenderFrame::SpellingMarks(const DomNode& element) const {
  auto it = spelling_marks_.find(&element);
  return it == spelling_marks_.end() ? std::vector<TextCheckResult>() : it->second;
}

// A caret touching either end of the word counts. For a mark at 4 with length 3 that is any
// position from 4 to 7. The end of the selection is taken as the caret.
std::optional<TextCheckResult> RenderFrame::MisspellingAtCaret(const DomNode& element) const {
  const auto length = static_cast<int64_t>(base::Utf8ToUtf16(EditableText(element)).size());
  const int32_t caret = SelectionOf(element).end;
  for (const TextCheckResult& mark : SpellingMarks(element)) {
    // Marks describe the text as it was checked, so those that no longer fit the current text are
    // passed over. The sum is made in 64 bits, as two large 32-bit values could overflow.
    if (mark.kind != TextCheckResult::Kind::kSpelling || mark.location < 0 || mark.length <= 0 ||
        int64_t{mark.location} + mark.length > length)
      continue;
    if (caret < mark.location || caret > mark.location + mark.length) continue;
    return mark;
  }
  return std::nullopt;
}

void RenderFrame::RemoveSpellingMarksIf(const std::function<bool(const std::u16string& word)>& spelled) {
  for (auto& [node, marks] : spelling_marks_) {
    const std::u16string text = base::Utf8ToUtf16(EditableText(*node));
    std::erase_if(marks, [&](const TextCheckResult& mark) {
      // Tested before substr, which throws when the start lies past the end of the text. Marks out
      // of range are kept, not judged.
      if (mark.location < 0 || mark.length <= 0 || int64_t{mark.location} + mark.length > static_cast<int64_t>(text.size()))
        return false;
      return spelled(text.substr(static_cast<size_t>(mark.location), static_cast<size_t>(mark.length)));
    });
  }
}

bool RenderFrame::IsSpellCheckable(const DomNode& element) {
  if (element.tag() == "input") {
    const std::string* type = element.GetAttribute("type");
    std::string kind = type ? *type : std::string();
    std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
    // Only plain text and search inputs are checked, which leaves out passwords and addresses, for
    // example.
    if (!kind.empty() && kind != "text" && kind != "search") return false;
  }
  for (const DomNode* node = &element; node; node = node->parent()) {
    if (!node->is_element()) continue;
    // The nearest recognised value decides; any other value is ignored and the climb goes on to
    // the parent. Without a decision, checking is on.
    if (const std::string* value = node->GetAttribute("spellcheck")) {
      std::string lower = *value;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower == "false") return false;
      if (lower.empty() || lower == "true") return true;
    }
  }
  return true;
}

// ---- Style sheets ----

std::string RenderFrame::InsertStyleSheet(const std::string& css, StyleSheetOrigin origin) {
  // Frame 7 with the counter at 3 gives "sheet-7-3", and the next sheet "sheet-7-4".
  // ResetDocumentState does not restart the counter, so a key kept from an earlier document does
  // not match a later sheet.
  InsertedSheet sheet{"sheet-" + std::to_string(frame_id_) + "-" + std::to_string(next_sheet_id_++), css, origin};
  inserted_sheets_.push_back(sheet);
  ++inserted_sheets_version_;
  return sheet.key;
}

// Replaces a sheet of the same key and origin and moves it to the end of the list. The same key
// under the other origin is untouched. A replacement raises the version by 2, once in the removal
// and once here.
void RenderFrame::InsertStyleSheetWithKey(const std::string& key, const std::string& css, StyleSheetOrigin origin) {
  RemoveInsertedStyleSheet(key, origin);
  inserted_sheets_.push_back(InsertedSheet{key, css, origin});
  ++inserted_sheets_version_;
}

// Key and origin must both match. When nothing does, the version stays as it is.
bool RenderFrame::RemoveInsertedStyleSheet(const std::string& key, StyleSheetOrigin origin) {
  auto it = std::find_if(inserted_sheets_.begin(), inserted_sheets_.end(), [&](const InsertedSheet& sheet) {
    return sheet.key == key && sheet.origin == origin;
  });
  if (it == inserted_sheets_.end()) return false;
  inserted_sheets_.erase(it);
  ++inserted_sheets_version_;
  return true;
}

// The returned commit count is the ticket that ReleaseLoadEvent needs; every hold wants one
// release.
uint64_t RenderFrame::HoldLoadEvent() {
  ++load_blockers_;
  return commit_count_;
}

void RenderFrame::ReleaseLoadEvent(uint64_t commit) {
  // A hold taken at commit 4 and released at commit 5 does nothing, so it cannot finish the load
  // of a document it never held.
  if (commit != commit_count_ || load_blockers_ == 0) return;
  --load_blockers_;
  MaybeFinishLoading();
}

// Copies in insertion order, which a replacement through InsertStyleSheetWithKey changes.
std::vector<std::pair<std::string, StyleSheetOrigin>> RenderFrame::InsertedStyleSheets() const {
  std::vector<std::pair<std::string, StyleSheetOrigin>> sheets;
  for (const InsertedSheet& sheet : inserted_sheets_) sheets.emplace_back(sheet.css, sheet.origin);
  return sheets;
}

size_t RenderFrame::StyleSheetCount(StyleSheetOrigin origin) const {
  size_t count = 0;
  for (const InsertedSheet& sheet : inserted_sheets_) count += sheet.origin == origin;
  // The document's own style and link elements are author sheets, so they add to that origin
  // alone. The rel value is compared as a whole, ignoring case.
  if (origin == StyleSheetOrigin::kAuthor && document_) {
    document_->ForEachNode([&](const DomNode* node) {
      if (!node->is_element()) return;
      const std::string* rel = node->GetAttribute("rel");
      if (node->tag() == "style" || (node->tag() == "link" && rel && Lower(*rel) == "stylesheet")) ++count;
    });
  }
  return count;
}

// ---- Page scale ----

void RenderFrame::SetDefaultPageScaleLimits(float minimum, float maximum) {
  // The limits live on the top frame alone, so a call on any frame sets them for the whole tree
  // and the getters below read the same pair.
  RenderFrame* main = top();
  main->minimum_page_scale_ = minimum;
  main->maximum_page_scale_ = maximum;
}

// The cast is needed because top() is not const; nothing is modified.
float RenderFrame::minimum_page_scale() const { return const_cast<RenderFrame*>(this)->top()->minimum_page_scale_; }
float RenderFrame::maximum_page_scale() const { return const_cast<RenderFrame*>(this)->top()->maximum_page_scale_; }

// Drops what belongs to one document, above all the maps keyed by its node pointers, which must
// not outlive the nodes. No blur or change events are sent for the focus cleared here.
void RenderFrame::ResetDocumentState() {
  load_blockers_ = 0;
  focused_ = nullptr;
  composition_ = {};
  composition_commit_pending_ = false;
  edited_text_.clear();
  edit_states_.clear();
  spelling_marks_.clear();
  select_pending_.clear();
  toggle_pending_.clear();
  inserted_sheets_.clear();
  // Raised even if the list was empty, so a version remembered from the previous document no
  // longer matches.
  ++inserted_sheets_version_;
  rejections_.Clear();
}

}  // namespace engine
