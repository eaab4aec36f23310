/*
 * Turns events on a frame's form fields into show and hide messages for the browser's popup, and
 * the browser's answer into a field value. Text changes, arrow keys and completed focus moves lead
 * to OfferSuggestions, which checks the field, its text and caret, gathers the options and sends
 * them; text changes get there through a posted task, the others directly. A pointer press must be
 * reported before the focus completion it leads to, since it only sets a flag read there.
 */
#include "engine/renderer/suggestion_agent.h"

#include <algorithm>

#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "engine/renderer/dom_document.h"

namespace engine {
namespace {

// When each hook offers suggestions.
constexpr SuggestionShowOptions kOnTextChange{/*show_on_empty_value=*/false, /*caret_at_end_only=*/true};
constexpr SuggestionShowOptions kOnArrowKey{true, false};
constexpr SuggestionShowOptions kOnFocusClick{true, false};

constexpr int32_t kKeyUp = 38, kKeyDown = 40;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool IsInput(const DomNode& element) { return element.is_element() && element.tag() == "input"; }

// The input types whose fields take text.
bool IsTextField(const DomNode& element) {
  if (!IsInput(element)) return false;
  const std::string* type = element.GetAttribute("type");
  // A missing type counts as text, and so does an empty one; case is folded first, so "EMAIL" is
  // accepted as "email".
  const std::string kind = type ? Lower(*type) : "text";
  for (const char* text_type : {"text", "search", "email", "url", "tel", "number", ""})
    if (kind == text_type) return true;
  return false;
}

bool IsFormControl(const DomNode& element) {
  if (!element.is_element()) return false;
  const std::string& tag = element.tag();
  return tag == "input" || tag == "textarea" || tag == "select";
}

// An option's value and label as the page's script sees them: their attributes, else its text.
std::u16string OptionText(const DomNode& option) {
  std::string text = option.TextContent();
  // White space collapsed and trimmed, as for an option's text.
  std::string collapsed;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      // White space only notes that a space is due and the next other character writes it, which
      // drops trailing space; the empty test drops leading space. "  a   b " gives "a b".
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(c);
  }
  return base::Utf8ToUtf16(collapsed);
}

void Cut(std::u16string* text) {
  if (text->size() > kMaxSuggestionTextLength) text->resize(kMaxSuggestionTextLength);
}

PayloadWriter& WriteList(PayloadWriter& payload, const std::vector<std::u16string>& list) {
  payload.U32(static_cast<uint32_t>(list.size()));
  for (const std::u16string& text : list) payload.String(base::Utf16ToUtf8(text));
  return payload;
}

}  // namespace

DataListSuggestions CollectDataListSuggestions(const DomDocument& document, const DomNode& field) {
  DataListSuggestions out;
  const std::string* list_id = field.GetAttribute("list");
  DomNode* list = list_id ? document.GetElementById(*list_id) : nullptr;
  if (!list || !list->is_element() || list->tag() != "datalist") return out;
  DomDocument::ForEachNodeIn(list, [&](DomNode* node) {
    if (!node->is_element() || node->tag() != "option" || node->GetAttribute("disabled")) return true;
    const std::string* value_attribute = node->GetAttribute("value");
    const std::string* label_attribute = node->GetAttribute("label");
    std::u16string value = value_attribute ? base::Utf8ToUtf16(*value_attribute) : OptionText(*node);
    std::u16string label = label_attribute ? base::Utf8ToUtf16(*label_attribute) : OptionText(*node);
    if (label == value) label.clear();
    out.values.push_back(std::move(value));
    out.labels.push_back(std::move(label));
    // The walk ends with the push that makes kMaxSuggestionEntries. Each option adds one value and
    // one label, so the lists stay parallel.
    return out.values.size() < kMaxSuggestionEntries;
  });
  for (std::u16string& value : out.values) Cut(&value);
  for (std::u16string& label : out.labels) Cut(&label);
  return out;
}

// The browser's end of kSuggestionReceiverInterface.
class SuggestionAgent::Receiver : public ChannelReceiver {
 public:
  explicit Receiver(base::WeakReference<SuggestionAgent> agent) : agent_(std::move(agent)) {}
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder) override {
    std::string text;
    // A message must be the accept method with exactly one string and nothing after it, else the
    // answer is false. A well-formed one that comes after the agent is gone is dropped but still
    // answers true.
    if (method != kAcceptDataListSuggestionMethod || !payload.String(&text) || !payload.AtEnd()) return false;
    if (SuggestionAgent* agent = agent_.get()) agent->AcceptDataListSuggestion(base::Utf8ToUtf16(text));
    return true;
  }

 private:
  base::WeakReference<SuggestionAgent> agent_;
};

// The caller must not delete the result: the agent deletes itself in OnFrameDestroyed.
SuggestionAgent* SuggestionAgent::Create(RenderFrame* frame) { return new SuggestionAgent(frame); }

SuggestionAgent::SuggestionAgent(RenderFrame* frame) : frame_(frame) { frame_->AddObserver(this); }

SuggestionAgent::~SuggestionAgent() = default;

std::unique_ptr<ChannelReceiver> SuggestionAgent::OnInterfaceRequest(const std::string& name) {
  if (name != kSuggestionReceiverInterface) return nullptr;
  return std::make_unique<Receiver>(weak_factory_.GetWeakReference());
}

void SuggestionAgent::OnFrameDestroyed() {
  frame_->RemoveObserver(this);
  // Invalidated before the deletion, so that a pending text change or a late receiver message
  // finds no agent. With a task runner the object outlives this call; without one it is gone on
  // return.
  text_change_factory_.InvalidateWeakReferences();
  weak_factory_.InvalidateWeakReferences();
  if (base::HasCurrentTaskRunner())
    base::GetCurrentTaskRunner()->DeleteSoon(base::SourceLocation::Current(), std::unique_ptr<SuggestionAgent>(this));
  else
    delete this;
}

bool SuggestionAgent::IsLive(const DomNode* node) const {
  const DomDocument* document = frame_->document();
  // A node taken out of the tree has another root than the document and so fails here.
  return node && document && node->Root() == document->root();
}

void SuggestionAgent::OnTextFieldDidChange(const DomNode& element) {
  // A later change replaces a pending one.
  text_change_factory_.InvalidateWeakReferences();
  if (!base::HasCurrentTaskRunner()) return;
  // Text changes have their own factory, so cancelling an offer leaves the receiver's reference
  // valid. Three changes before the task runs give one offer, made from the text as it is then.
  base::GetCurrentTaskRunner()->PostTask(base::SourceLocation::Current(),
                                         base::BindOnce(
                                             [](base::WeakReference<SuggestionAgent> weak, const DomNode* element) {
                                               SuggestionAgent* agent = weak.get();
                                               if (agent && agent->IsLive(element))
                                                 agent->OfferSuggestions(*element, kOnTextChange);
                                             },
                                             text_change_factory_.GetWeakReference(), &element));
}

void SuggestionAgent::OnTextFieldKeyDown(const DomNode& element, int32_t key_code) {
  if (key_code == kKeyDown || key_code == kKeyUp) OfferSuggestions(element, kOnArrowKey);
}

void SuggestionAgent::OnPointerDownInNode(const DomNode* node) {
  clicked_in_focused_node_ = node && node == frame_->focused_element();
}

void SuggestionAgent::OnFocusChangeCompleted(const DomNode* focused) {
  if (focused && IsFormControl(*focused)) {
    // Offers only if the press hit the element that already had focus and a form control completed
    // a focus before; the first such completion just sets the flag. A press counts for one
    // completion, being cleared below whatever the outcome.
    if (clicked_in_focused_node_ && was_focused_before_ && IsInput(*focused)) OfferSuggestions(*focused, kOnFocusClick);
    was_focused_before_ = true;
  }
  clicked_in_focused_node_ = false;
}

void SuggestionAgent::OfferSuggestions(const DomNode& element, SuggestionShowOptions options) {
  if (!frame_->document() || !IsFormControl(element)) return;
  if (element.GetAttribute("disabled") || element.GetAttribute("readonly")) return;
  if (IsInput(element) && !IsTextField(element)) return;
  const std::u16string value = base::Utf8ToUtf16(frame_->EditableText(element));
  const RenderFrame::TextSelection selection = frame_->SelectionOf(element);
  // After typing "abc", a caret at 3 passes, while a caret at 1 or the selection 0 to 3 hides the
  // popup. Arrow keys and focus clicks skip the caret and empty-text tests, but not the length
  // limit.
  if (value.size() > kMaxSuggestionTextLength || (!options.show_on_empty_value && value.empty()) ||
      (options.caret_at_end_only &&
       (selection.start != selection.end || selection.end != static_cast<int32_t>(value.size())))) {
    HidePopup();
    return;
  }
  DataListSuggestions suggestions;
  if (IsInput(element)) suggestions = CollectDataListSuggestions(*frame_->document(), element);
  // Nothing is laid out here: the field has no box of its own.
  const float bounds[] = {-1, -1, -1, -1};
  PayloadWriter payload;
  // The reader must follow this order: four floats, then the values, then the labels, each list as
  // a count followed by that many UTF-8 strings.
  for (float side : bounds) payload.F32(side);
  WriteList(payload, suggestions.values);
  WriteList(payload, suggestions.labels);
  ++show_requests_;
  Popup().Send(kShowSuggestionPopupMethod, std::move(payload));
}

void SuggestionAgent::HidePopup() {
  ++hide_requests_;
  Popup().Send(kHideSuggestionPopupMethod, PayloadWriter());
}

ChannelRemote& SuggestionAgent::Popup() {
  // The interface is asked for once per agent, by whichever of show and hide comes first.
  if (!popup_bound_) {
    popup_ = frame_->interface_provider()->GetInterface(kSuggestionPopupInterface);
    popup_bound_ = true;
  }
  return popup_;
}

void SuggestionAgent::AcceptDataListSuggestion(const std::u16string& text) {
  const DomNode* focused = frame_->focused_element();
  // The text goes to the input focused when the answer arrives; with no such input in the document
  // it is dropped.
  if (!focused || !IsInput(*focused) || !IsLive(focused)) return;
  frame_->SetAutofilledValue(*focused, text);
}

}  // namespace engine
