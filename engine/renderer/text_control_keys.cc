// The keys of a focused text control, as a desktop browser edits with them: the arrows, Home and
// End (with Ctrl: by word, and the whole text's ends), Shift extending the selection from where
// it began, BackSpace and Delete (with Ctrl: by word), Return (a line break in a text area, the
// form's implicit submission in a field), Ctrl+A, undo and redo, and the clipboard keys through
// the browser's clipboard. Each change of the text is the user's: "beforeinput" may cancel it and
// "input" follows it, both naming their `inputType`.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "absl/strings/ascii.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "engine/common/frame_clipboard_messages.h"
#include "engine/common/frame_messages.h"
#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/renderer/page_hit_test.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

constexpr int32_t kVkeyC = 0x43;
constexpr int32_t kVkeyV = 0x56;
constexpr int32_t kVkeyX = 0x58;
constexpr int32_t kVkeyY = 0x59;
constexpr int32_t kVkeyZ = 0x5A;

std::string TypeOf(const DomNode& element) {
  const std::string* type = element.GetAttribute("type");
  return type ? absl::AsciiStrToLower(*type) : std::string();
}

bool IsNumberField(const DomNode& element) { return element.tag() == "input" && TypeOf(element) == "number"; }

// The characters besides digits that a number field, or a field of dates and times (written as
// its value is), takes of typed or pasted text; null for a field that takes any.
const char* ExtraCharactersOf(const DomNode& element) {
  if (element.tag() != "input") return nullptr;
  const std::string type = TypeOf(element);
  if (type == "number") return ".-+eE";
  if (type == "date" || type == "month") return "-";
  if (type == "week") return "-Ww";
  if (type == "time") return ":.";
  if (type == "datetime-local") return "-:.Tt ";
  return nullptr;
}

std::u16string CharactersTaken(const std::u16string& text, std::string_view extra) {
  std::u16string kept;
  for (const char16_t c : text)
    if ((c >= '0' && c <= '9') || (c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos))
      kept.push_back(c);
  return kept;
}

// A text area and an editable element hold lines; an input holds one.
bool HoldsLines(const DomNode& element) { return element.tag() != "input"; }

// Letters, digits and the underscore make words; any unit outside ASCII does too, but for the
// spaces and punctuation of the general block.
bool IsWordUnit(char16_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return c != 0xA0 && c != 0x3000 && !(c >= 0x2000 && c <= 0x206F);
}

bool IsTrailSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One character back or on from `at`, a surrogate pair counting as one.
int32_t CharacterBefore(const std::u16string& text, int32_t at) {
  if (at <= 0) return 0;
  --at;
  if (at > 0 && IsTrailSurrogate(text[at])) --at;
  return at;
}
int32_t CharacterAfter(const std::u16string& text, int32_t at) {
  const auto length = static_cast<int32_t>(text.size());
  if (at >= length) return length;
  ++at;
  if (at < length && IsTrailSurrogate(text[at])) ++at;
  return at;
}

// The start of the word before `at` (past the spaces before it), and the end of the word after it.
int32_t WordStartBefore(const std::u16string& text, int32_t at) {
  while (at > 0 && !IsWordUnit(text[at - 1])) --at;
  while (at > 0 && IsWordUnit(text[at - 1])) --at;
  return at;
}
int32_t WordEndAfter(const std::u16string& text, int32_t at) {
  const auto length = static_cast<int32_t>(text.size());
  while (at < length && !IsWordUnit(text[at])) ++at;
  while (at < length && IsWordUnit(text[at])) ++at;
  return at;
}

int32_t LineStart(const std::u16string& text, int32_t at) {
  while (at > 0 && text[at - 1] != u'\n') --at;
  return at;
}
int32_t LineEnd(const std::u16string& text, int32_t at) {
  const auto length = static_cast<int32_t>(text.size());
  while (at < length && text[at] != u'\n') ++at;
  return at;
}
// `column` on the line `lines` above (negative) or below `at` (the line's end when it is
// shorter); the text's start above the first line, its end below the last.
int32_t LineAway(const std::u16string& text, int32_t at, int32_t lines, int32_t column) {
  int32_t start = LineStart(text, at);
  for (; lines < 0; ++lines) {
    if (start == 0) return 0;
    start = LineStart(text, start - 1);
  }
  for (; lines > 0; --lines) {
    const int32_t end = LineEnd(text, start);
    if (end == static_cast<int32_t>(text.size())) return end;
    start = end + 1;
  }
  return std::min(start + column, LineEnd(text, start));
}

// The lines Page Up and Page Down move by: the text area's `rows` (2 without a valid one); pages
// are not laid out, so a page is what the area shows at its own height.
int32_t LinesAPage(const DomNode& element) {
  const std::string* rows = element.GetAttribute("rows");
  if (element.tag() != "textarea" || !rows) return 2;
  int32_t value = 0;
  for (const char c : absl::StripAsciiWhitespace(*rows)) {
    if (c < '0' || c > '9' || value > 100000) return 2;
    value = value * 10 + (c - '0');
  }
  return value > 0 ? value : 2;
}

// The clipboard's text as a control takes it: a field keeps one line (line breaks go), a text
// area has its line breaks as "\n".
std::u16string PastedText(const std::u16string& text, bool lines) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      if (lines) out.push_back(u'\n');
    } else if (c == u'\n') {
      if (lines) out.push_back(u'\n');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The input types whose fields keep a form from submitting implicitly when it has more than one.
bool BlocksImplicitSubmission(const DomNode& element) {
  if (element.tag() != "input") return false;
  static constexpr const char* kTypes[] = {"", "text", "search", "url", "tel", "email", "password", "date",
                                           "month", "week", "time", "datetime-local", "number"};
  const std::string type = TypeOf(element);
  for (const char* known : kTypes)
    if (type == known) return true;
  // An unknown type is a text field.
  static constexpr const char* kOthers[] = {"hidden", "checkbox", "radio", "file", "submit", "image",
                                            "reset", "button", "range", "color"};
  for (const char* other : kOthers)
    if (type == other) return false;
  return true;
}

bool IsSubmitButton(const DomNode& element) {
  const std::string type = TypeOf(element);
  if (element.tag() == "button") return type != "button" && type != "reset";
  return element.tag() == "input" && (type == "submit" || type == "image");
}

}  // namespace

bool RenderFrame::EditAsUser(const DomNode& control, TextSelection range, const std::u16string& text,
                             const char* input_type, const std::optional<std::u16string>& data) {
  // A number field takes the characters of numbers only, a date's those of dates: text with none
  // of them is no change.
  const char* extra = ExtraCharactersOf(control);
  const std::u16string taken = extra ? CharactersTaken(text, extra) : text;
  if (taken.empty() && !text.empty()) return false;
  // What `maxlength` leaves room for goes in; a change that would leave the text as it is is
  // no change at all.
  const std::u16string fitted = FitToMaxLength(control, range, taken);
  if (fitted.empty() && range.start == range.end) return false;
  const std::optional<std::u16string> fitted_data = data && *data == text ? std::optional(fitted) : data;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  auto fill = [&](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
    v8::Isolate* isolate = context->GetIsolate();
    init->Set(context, v8::String::NewFromUtf8Literal(isolate, "inputType"),
              v8::String::NewFromUtf8(isolate, input_type).ToLocalChecked())
        .Check();
    v8::Local<v8::Value> value = v8::Null(isolate);
    if (fitted_data) {
      const std::string utf8 = base::Utf16ToUtf8(*fitted_data);
      value = v8::String::NewFromUtf8(isolate, utf8.data(), v8::NewStringType::kNormal, static_cast<int>(utf8.size()))
                  .ToLocalChecked();
    }
    init->Set(context, v8::String::NewFromUtf8Literal(isolate, "data"), value).Check();
  };
  if (DispatchDomEvent("beforeinput", &control, /*cancelable=*/true, fill)) return false;
  if (!weak || commit_count_ != commit || !document_) return false;
  // The listeners may have taken the control away or changed its text: the edit is of what is left.
  if (!IsEditable(control) || control.Root() != document_->root()) return false;
  const auto length = static_cast<int32_t>(base::Utf8ToUtf16(EditableText(control)).size());
  range.start = std::clamp(range.start, 0, length);
  range.end = std::clamp(range.end, range.start, length);
  range.backward = false;
  edit_states_[&control].selection = range;
  MirrorEditSelection(control, range);
  // Typing, and deleting character by character one way, gather into one undo step.
  const std::string_view kind = input_type;
  const bool runs = kind == "insertText" || kind == "deleteContentBackward" || kind == "deleteContentForward";
  if (control.tag() == "input" || control.tag() == "textarea") {
    std::optional<std::string>& committed = edit_states_[&control].text_at_commit;
    if (!committed) committed = EditableText(control);
  }
  ReplaceSelectedText(control, fitted, runs ? input_type : nullptr);
  NotifyObservers([&](RenderFrameObserver* observer) { observer->OnTextFieldDidChange(control); });
  if (!weak || commit_count_ != commit) return false;
  DispatchDomEvent("input", &control, /*cancelable=*/false, fill);
  return weak && commit_count_ == commit;
}

void RenderFrame::StepNumberAsUser(const DomNode& field, int direction) {
  // The platform's stepping rule is the one stepUp() and stepDown() follow: the main world says
  // what the field's text becomes.
  const std::string text = EditableText(field);
  std::string written;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ScriptContextOf(kMainWorldId);
    if (context.IsEmpty()) return;
    v8::Context::Scope scope(context);
    v8::Local<v8::Value> argv[] = {WrapNode(context, kMainWorldId, &field), v8::Boolean::New(isolate_, direction < 0)};
    v8::Local<v8::Value> result;
    if (!PagePlatform::CallHook(context, "stepAsUser", 2, argv, true).ToLocal(&result) || !result->IsString()) return;
    written = PageUtf8(isolate_, result);
  }
  if (!weak || !document_ || field.Root() != document_->root() || written == text) return;
  const std::u16string updated = base::Utf8ToUtf16(written);
  const auto end = static_cast<int32_t>(updated.size());
  SetEditableText(field, updated, {end, end});
  // A step is no typing to undo; it is committed at once.
  EditState& state = edit_states_[&field];
  state.undo.clear();
  state.redo.clear();
  state.text_at_commit.reset();
  DispatchDomEvent("input", &field, /*cancelable=*/false);
  if (weak) DispatchDomEvent("change", &field, /*cancelable=*/false);
}

void RenderFrame::RunHistoryAsUser(const DomNode& control, EditCommand command) {
  const char* input_type = command == EditCommand::kUndo ? "historyUndo" : "historyRedo";
  auto fill = [&](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
    v8::Isolate* isolate = context->GetIsolate();
    init->Set(context, v8::String::NewFromUtf8Literal(isolate, "inputType"),
              v8::String::NewFromUtf8(isolate, input_type).ToLocalChecked())
        .Check();
  };
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  if (DispatchDomEvent("beforeinput", &control, /*cancelable=*/true, fill) || !weak || focused_ != &control) return;
  const std::string before = EditableText(control);
  StepHistory(control, command);
  if (!weak || focused_ != &control || EditableText(control) == before) return;
  DispatchDomEvent("input", &control, /*cancelable=*/false, fill);
}

void RenderFrame::StepHistory(const DomNode& control, EditCommand command) {
  EditState& state = edit_states_[&control];
  std::vector<EditSnapshot>& from = command == EditCommand::kUndo ? state.undo : state.redo;
  std::vector<EditSnapshot>& to = command == EditCommand::kUndo ? state.redo : state.undo;
  if (from.empty()) return;
  EditSnapshot snapshot = std::move(from.back());
  from.pop_back();
  to.push_back({base::Utf8ToUtf16(EditableText(control)), SelectionOf(control)});
  SetEditableText(control, snapshot.text, snapshot.selection);
  edit_states_[&control].run_kind = nullptr;
}

void RenderFrame::QueueSelectEvent(const DomNode& control) {
  if (!select_pending_.insert(&control).second) return;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(&RenderFrame::FireSelectEvent, weak_factory_.GetWeakReference(), &control));
}

void RenderFrame::FireSelectEvent(const DomNode* control) {
  // A control that went meanwhile is no longer pending.
  if (select_pending_.erase(control) == 0) return;
  DispatchDomEvent("select", control, /*cancelable=*/false);
}

void RenderFrame::QueueDetailsToggle(const DomNode& details, bool was_open) {
  if (!toggle_pending_.emplace(&details, was_open).second) return;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(&RenderFrame::FireDetailsToggle, weak_factory_.GetWeakReference(), &details));
}

void RenderFrame::FireDetailsToggle(const DomNode* details) {
  auto pending = toggle_pending_.find(details);
  if (pending == toggle_pending_.end()) return;
  const bool was_open = pending->second;
  toggle_pending_.erase(pending);
  const bool open = details->GetAttribute("open") != nullptr;
  auto state = [](bool open) { return open ? "open" : "closed"; };
  DispatchDomEvent("toggle", details, /*cancelable=*/false,
                   [&](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
                     init->Set(context, v8::String::NewFromUtf8Literal(isolate_, "oldState"),
                               v8::String::NewFromUtf8(isolate_, state(was_open)).ToLocalChecked())
                         .Check();
                     init->Set(context, v8::String::NewFromUtf8Literal(isolate_, "newState"),
                               v8::String::NewFromUtf8(isolate_, state(open)).ToLocalChecked())
                         .Check();
                   });
}

// What the user selects (a password's too) is the control's "select"; the desktop's selection
// takes its text.
void RenderFrame::OfferSelection(const DomNode& control, TextSelection range) {
  if (range.start < range.end) QueueSelectEvent(control);
  if (range.start >= range.end || (control.tag() == "input" && TypeOf(control) == "password")) return;
  const std::u16string text = base::Utf8ToUtf16(EditableText(control));
  const auto end = std::min(static_cast<size_t>(range.end), text.size());
  if (static_cast<size_t>(range.start) >= end) return;
  std::string selected = base::Utf16ToUtf8(text.substr(static_cast<size_t>(range.start), end - range.start));
  if (selected.size() > kMaxClipboardWriteText) return;
  PayloadWriter request;
  request.String(selected);
  host_.Send(kClipboardWriteSelectionMethod, std::move(request));
}

void RenderFrame::SelectByClicks(const DomNode& control, int32_t clicks) {
  const std::u16string text = base::Utf8ToUtf16(EditableText(control));
  const auto length = static_cast<int32_t>(text.size());
  const TextSelection selection = SelectionOf(control);
  const int32_t caret = std::clamp(selection.backward ? selection.start : selection.end, 0, length);
  int32_t start = 0, end = length;
  const bool password = control.tag() == "input" && TypeOf(control) == "password";
  if (clicks >= 3 && HoldsLines(control)) {
    start = LineStart(text, caret);
    end = LineEnd(text, caret);
  } else if (clicks == 2 && !password && length > 0) {
    // The word the caret is in or ends (the one after it first); else the unit after the caret
    // (before it at the end) and what is of its kind around it.
    int32_t at = caret < length ? caret : length - 1;
    if (!IsWordUnit(text[at]) && caret > 0 && IsWordUnit(text[caret - 1])) at = caret - 1;
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == 0xA0 || c == 0x3000; };
    if (IsWordUnit(text[at]) || blank(text[at])) {
      const bool word = IsWordUnit(text[at]);
      auto same = [&](char16_t c) { return word ? IsWordUnit(c) : blank(c); };
      start = at;
      end = at;
      while (start > 0 && same(text[start - 1])) --start;
      while (end < length && same(text[end])) ++end;
    } else if (text[at] == u'\n') {
      return;
    } else {
      start = IsTrailSurrogate(text[at]) && at > 0 ? at - 1 : at;
      end = CharacterAfter(text, start);
    }
  }
  EditState& state = edit_states_[&control];
  state.selection = {start, end, false};
  state.goal_column = -1;
  state.upstream_caret = -1;
  MirrorEditSelection(control, state.selection);
  OfferSelection(control, state.selection);
}

namespace {

// The fields of a composition's events: its data, and for its input events their type and
// isComposing.
std::function<void(v8::Local<v8::Context>, v8::Local<v8::Object>)> CompositionFill(const std::u16string& data, const char* input_type = nullptr) {
  return [data, input_type](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
    v8::Isolate* isolate = context->GetIsolate();
    const std::string utf8 = base::Utf16ToUtf8(data);
    init->Set(context, v8::String::NewFromUtf8Literal(isolate, "data"),
              v8::String::NewFromUtf8(isolate, utf8.data(), v8::NewStringType::kNormal, static_cast<int>(utf8.size()))
                  .ToLocalChecked())
        .Check();
    if (!input_type) return;
    init->Set(context, v8::String::NewFromUtf8Literal(isolate, "inputType"),
              v8::String::NewFromUtf8(isolate, input_type).ToLocalChecked())
        .Check();
    init->Set(context, v8::String::NewFromUtf8Literal(isolate, "isComposing"), v8::True(isolate)).Check();
  };
}

bool TypesText(const render_common::KeyboardInputEvent& event) {
  const char16_t first = event.text[0];
  return first >= 0x20 && first != 0x7F;
}

}  // namespace

bool RenderFrame::CompositionHolds() const {
  const Composition& c = composition_;
  if (!c.control || !document_ || !IsEditable(*c.control) || c.control->ComposedRoot() != document_->root()) return false;
  const std::u16string text = base::Utf8ToUtf16(EditableText(*c.control));
  return c.start >= 0 && static_cast<size_t>(c.start) + c.shown.size() <= text.size() &&
         text.compare(static_cast<size_t>(c.start), c.shown.size(), c.shown) == 0;
}

bool RenderFrame::HandleCompositionKey(const render_common::KeyboardInputEvent& event, bool prevented) {
  // Only the keys of a sequence take part; another key (a modifier's) leaves the composition.
  if (!(event.modifiers & kIsComposing)) return false;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  if (!EndBrokenComposition()) return true;
  const DomNode* control = focused_;
  // A number or date field takes no accents: the sequence's result is typed (or not) as any text.
  if (!control || !IsEditable(*control) || ExtraCharactersOf(*control)) return false;
  const bool dead = DomKeyOf(event) == kDomKeyDead;
  if (prevented) {
    // A listener that prevents a key of the sequence ends it, nothing typed.
    if (composition_.control) CancelComposition();
    return true;
  }
  if (!dead) {
    if (!composition_.control) return false;
    // The key that ends the sequence: its char holds what it made; one without ends it empty
    // (and does nothing else: the sequence had it).
    if (TypesText(event)) {
      composition_commit_pending_ = true;
      return true;
    }
    CancelComposition();
    // A command (a key held with Ctrl or Alt) still does what it does once the composition is gone.
    if (event.modifiers & (kControlKey | kAltKey | kMetaKey)) return !weak || focused_ != control;
    suppress_next_char_ = true;
    return true;
  }
  std::u16string shown;
  for (const char16_t unit : event.text) {
    if (!unit) break;
    shown.push_back(unit);
  }
  if (shown.empty()) return true;
  ShowComposition(control, shown, static_cast<int32_t>(shown.size()));
  return true;
}

void RenderFrame::ShowComposition(const DomNode* control, const std::u16string& shown, int32_t caret_in_shown) {
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  auto alive = [&] { return weak && commit_count_ == commit && document_ && focused_ == control; };
  if (!composition_.control) {
    // The composition takes the selection's place; compositionstart names what it replaces.
    const TextSelection selection = SelectionOf(*control);
    const std::u16string text = base::Utf8ToUtf16(EditableText(*control));
    const auto start = static_cast<size_t>(std::clamp<int32_t>(selection.start, 0, static_cast<int32_t>(text.size())));
    const auto end = static_cast<size_t>(std::clamp<int32_t>(selection.end, static_cast<int32_t>(start),
                                                             static_cast<int32_t>(text.size())));
    const std::u16string replaced = text.substr(start, end - start);
    DispatchDomEvent("compositionstart", control, /*cancelable=*/true, CompositionFill(replaced));
    if (!alive() || !IsEditable(*control)) return;
    // What the listeners did to the text meanwhile stands; the composition begins at the
    // selection they left.
    TextSelection now = SelectionOf(*control);
    const std::u16string current = base::Utf8ToUtf16(EditableText(*control));
    now.start = std::clamp<int32_t>(now.start, 0, static_cast<int32_t>(current.size()));
    now.end = std::clamp<int32_t>(now.end, now.start, static_cast<int32_t>(current.size()));
    const std::u16string taken = current.substr(static_cast<size_t>(now.start), static_cast<size_t>(now.end - now.start));
    composition_ = {control, now.start, taken, taken, now};
  }
  DispatchDomEvent("compositionupdate", control, /*cancelable=*/false, CompositionFill(shown));
  if (!alive()) return;
  DispatchDomEvent("beforeinput", control, /*cancelable=*/false, CompositionFill(shown, "insertCompositionText"));
  if (!alive()) return;
  if (!CompositionHolds()) {
    composition_ = {};
    return;
  }
  // The composition's text is shown, not yet typed: it is no step of the undo list.
  std::u16string text = base::Utf8ToUtf16(EditableText(*control));
  text.replace(static_cast<size_t>(composition_.start), composition_.shown.size(), shown);
  const auto caret = static_cast<int32_t>(composition_.start) +
                     std::clamp<int32_t>(caret_in_shown, 0, static_cast<int32_t>(shown.size()));
  composition_.shown = shown;
  const EditState& before = edit_states_[control];
  const char* run_kind = before.run_kind;
  const int32_t run_caret = before.run_caret;
  SetEditableText(*control, text, {caret, caret});
  // Showing it breaks no run of typing: the result joins the typing before it.
  edit_states_[control].run_kind = run_kind;
  edit_states_[control].run_caret = run_caret;
  NotifyObservers([&](RenderFrameObserver* observer) { observer->OnTextFieldDidChange(*control); });
  if (!alive()) return;
  DispatchDomEvent("input", control, /*cancelable=*/false, CompositionFill(shown, "insertCompositionText"));
}

bool RenderFrame::EndBrokenComposition() {
  if (!composition_.control || (composition_.control == focused_ && CompositionHolds())) return true;
  // A script changed the text the composition stood in (or the focus moved): it ends there, with
  // nothing.
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const DomNode* old = composition_.control;
  composition_ = {};
  if (document_ && old->ComposedRoot() == document_->root())
    DispatchDomEvent("compositionend", old, /*cancelable=*/false, CompositionFill(u""));
  return static_cast<bool>(weak);
}

void RenderFrame::ImeSetComposition(const std::u16string& text, int32_t caret) {
  NoteUserActivation();
  if (!EndBrokenComposition()) return;
  if (text.empty()) {
    CancelComposition();
    return;
  }
  const DomNode* control = focused_;
  if (!control || !IsEditable(*control)) return;
  ShowComposition(control, text, caret);
}

void RenderFrame::ImeCommitText(const std::u16string& text) {
  NoteUserActivation();
  if (!EndBrokenComposition()) return;
  if (composition_.control) {
    CommitComposition(text);
    return;
  }
  // Committed without a composition: typed as text is.
  const DomNode* control = focused_;
  if (!control || !IsEditable(*control) || text.empty()) return;
  EditAsUser(*control, SelectionOf(*control), text, "insertText", text);
}

void RenderFrame::CommitComposition(const std::u16string& typed) {
  const DomNode* control = composition_.control;
  if (!control) return;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  auto alive = [&] { return weak && commit_count_ == commit && document_ && composition_.control == control; };
  DispatchDomEvent("compositionupdate", control, /*cancelable=*/false, CompositionFill(typed));
  if (!alive()) return;
  DispatchDomEvent("beforeinput", control, /*cancelable=*/false, CompositionFill(typed, "insertCompositionText"));
  if (!alive()) return;
  if (CompositionHolds()) {
    // The control as it was before the composition, then the result typed in place of the
    // selection it replaced: one change, undone with the typing around it.
    const Composition c = composition_;
    std::u16string text = base::Utf8ToUtf16(EditableText(*control));
    text.replace(static_cast<size_t>(c.start), c.shown.size(), c.replaced);
    const TextSelection replaced{c.start, static_cast<int32_t>(c.start + c.replaced.size()), false};
    EditState& state = edit_states_[control];
    const char* run_kind = state.run_kind;
    const int32_t run_caret = state.run_caret;
    SetEditableText(*control, text, replaced);
    EditState& restored = edit_states_[control];
    restored.run_kind = run_kind;
    restored.run_caret = run_caret;
    if (control->tag() == "input" || control->tag() == "textarea") {
      std::optional<std::string>& committed = restored.text_at_commit;
      if (!committed) committed = base::Utf16ToUtf8(text);
    }
    ReplaceSelectedText(*control, typed, "insertText");
    NotifyObservers([&](RenderFrameObserver* observer) { observer->OnTextFieldDidChange(*control); });
    if (!alive()) return;
  }
  composition_ = {};
  DispatchDomEvent("input", control, /*cancelable=*/false, CompositionFill(typed, "insertCompositionText"));
  if (!weak || commit_count_ != commit) return;
  DispatchDomEvent("compositionend", control, /*cancelable=*/false, CompositionFill(typed));
}

void RenderFrame::CancelComposition() {
  const DomNode* control = composition_.control;
  if (!control) return;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  auto alive = [&] { return weak && commit_count_ == commit && document_ && composition_.control == control; };
  DispatchDomEvent("compositionupdate", control, /*cancelable=*/false, CompositionFill(u""));
  if (!alive()) return;
  DispatchDomEvent("beforeinput", control, /*cancelable=*/false, CompositionFill(u"", "insertCompositionText"));
  if (!alive()) return;
  if (CompositionHolds()) {
    // The control's text and selection as they were before the composition.
    const Composition c = composition_;
    std::u16string text = base::Utf8ToUtf16(EditableText(*control));
    text.replace(static_cast<size_t>(c.start), c.shown.size(), c.replaced);
    EditState& state = edit_states_[control];
    const char* run_kind = state.run_kind;
    const int32_t run_caret = state.run_caret;
    SetEditableText(*control, text, c.selection_before);
    edit_states_[control].run_kind = run_kind;
    edit_states_[control].run_caret = run_caret;
    NotifyObservers([&](RenderFrameObserver* observer) { observer->OnTextFieldDidChange(*control); });
    if (!alive()) return;
  }
  composition_ = {};
  DispatchDomEvent("input", control, /*cancelable=*/false, CompositionFill(u"", "insertCompositionText"));
  if (!weak || commit_count_ != commit) return;
  DispatchDomEvent("compositionend", control, /*cancelable=*/false, CompositionFill(u""));
}

void RenderFrame::KeepComposition() {
  const DomNode* control = composition_.control;
  if (!control) return;
  const std::u16string shown = composition_.shown;
  if (CompositionHolds()) {
    // What the composition shows becomes the control's text as if typed (its undo step too).
    const Composition c = composition_;
    std::u16string text = base::Utf8ToUtf16(EditableText(*control));
    text.replace(static_cast<size_t>(c.start), c.shown.size(), c.replaced);
    SetEditableText(*control, text, {c.start, static_cast<int32_t>(c.start + c.replaced.size()), false});
    if (control->tag() == "input" || control->tag() == "textarea") {
      std::optional<std::string>& committed = edit_states_[control].text_at_commit;
      if (!committed) committed = base::Utf16ToUtf8(text);
    }
    ReplaceSelectedText(*control, shown, "insertText");
  }
  composition_ = {};
  DispatchDomEvent("compositionend", control, /*cancelable=*/false, CompositionFill(shown));
}

bool RenderFrame::PasteDesktopSelection() {
  const DomNode* control = focused_;
  if (!control || !IsEditable(*control)) return false;
  const std::string reply = host_.CallSync(kClipboardReadSelectionMethod, PayloadWriter());
  PayloadReader reader(reply);
  std::string pasted;
  if (!reader.String(&pasted) || !reader.AtEnd() || pasted.empty()) return false;
  if (focused_ != control || !IsEditable(*control)) return false;
  const std::u16string inserted = PastedText(base::Utf8ToUtf16(pasted), HoldsLines(*control));
  const TextSelection selection = SelectionOf(*control);
  EditAsUser(*control, {selection.end, selection.end}, inserted, "insertFromPaste", inserted);
  return true;
}

bool RenderFrame::CopyTextControlSelection(bool cut) {
  const DomNode* control = focused_;
  if (!control || !IsTextControl(*control) || (cut && !IsEditable(*control))) return false;
  // A password is not given away.
  if (control->tag() == "input" && TypeOf(*control) == "password") return false;
  const TextSelection selection = SelectionOf(*control);
  if (selection.start == selection.end) return false;
  const std::u16string text = base::Utf8ToUtf16(EditableText(*control));
  const std::string selected = base::Utf16ToUtf8(
      text.substr(static_cast<size_t>(selection.start), static_cast<size_t>(selection.end - selection.start)));
  // The browser takes no more than this: past it the clipboard keeps what it had.
  if (selected.size() > kMaxClipboardWriteText) return false;
  PayloadWriter request;
  request.String(selected);
  host_.Send(kClipboardWriteTextMethod, std::move(request));
  if (cut) EditAsUser(*control, selection, std::u16string(), "deleteByCut", std::nullopt);
  return true;
}

bool RenderFrame::PasteIntoTextControl() {
  const DomNode* control = focused_;
  if (!control || !IsEditable(*control)) return false;
  std::string pasted;
  if (!ReadClipboardText(&pasted)) return false;
  return focused_ == control && PasteTextIntoTextControl(pasted);
}

bool RenderFrame::PasteTextIntoTextControl(const std::string& pasted) {
  const DomNode* control = focused_;
  if (!control || !IsEditable(*control) || pasted.empty()) return false;
  const std::u16string inserted = PastedText(base::Utf8ToUtf16(pasted), HoldsLines(*control));
  EditAsUser(*control, SelectionOf(*control), inserted, "insertFromPaste", inserted);
  return true;
}

bool RenderFrame::SelectAllInTextControl() {
  const DomNode* control = focused_;
  if (!control || !IsTextControl(*control)) return false;
  const auto length = static_cast<int32_t>(base::Utf8ToUtf16(EditableText(*control)).size());
  edit_states_[control].selection = {0, length, false};
  MirrorEditSelection(*control, {0, length, false});
  return true;
}

bool RenderFrame::WriteClipboardText(const std::string& text) {
  if (text.size() > kMaxClipboardWriteText) return false;
  PayloadWriter request;
  request.String(text);
  host_.Send(kClipboardWriteTextMethod, std::move(request));
  return true;
}

bool RenderFrame::ReadClipboardText(std::string* text) {
  text->clear();
  const std::string reply = host_.CallSync(kClipboardReadTextMethod, PayloadWriter());
  PayloadReader reader(reply);
  // A closed channel answers empty.
  if (!reader.String(text) || !reader.AtEnd()) {
    text->clear();
    return false;
  }
  return true;
}

bool RenderFrame::WriteClipboardItems(const ClipboardItems& items) {
  size_t bytes = 0;
  for (const auto& [format, data] : items) bytes += data.size();
  if (bytes > kMaxClipboardWriteText) return false;
  PayloadWriter request;
  request.U32(static_cast<uint32_t>(items.size()));
  for (const auto& [format, data] : items) {
    request.String(format);
    request.String(data);
  }
  host_.Send(kClipboardWriteItemsMethod, std::move(request));
  return true;
}

bool RenderFrame::ReadClipboardItems(ClipboardItems* items, bool images) {
  items->clear();
  PayloadWriter request;
  request.Bool(images);
  const std::string reply = host_.CallSync(kClipboardReadItemsMethod, std::move(request));
  PayloadReader reader(reply);
  uint32_t count = 0;
  bool read = reader.U32(&count) && count <= std::size(kClipboardItemFormats);
  for (uint32_t i = 0; read && i < count; ++i) {
    std::string format, data;
    read = reader.String(&format) && reader.String(&data);
    if (read) items->emplace_back(std::move(format), std::move(data));
  }
  // A closed channel answers nothing.
  if (!read || !reader.AtEnd()) {
    items->clear();
    return false;
  }
  return true;
}

bool RenderFrame::FireClipboardEvent(const char* type, const ClipboardItems& offered, ClipboardItems* set) {
  if (set) set->clear();
  const DomNode* target = focused_ ? focused_ : (document_ ? document_->body() : nullptr);
  auto fill = [&](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
    v8::Local<v8::Object> items = v8::Object::New(isolate_);
    for (const auto& [format, data] : offered) {
      if (format != "image/png") {
        items->Set(context, PageText(isolate_, format), PageText(isolate_, data)).Check();
        continue;
      }
      // An image is the paste's file, of its bytes.
      v8::Local<v8::ArrayBuffer> bytes = v8::ArrayBuffer::New(isolate_, data.size());
      if (!data.empty()) std::memcpy(bytes->GetBackingStore()->Data(), data.data(), data.size());
      init->Set(context, PageText(isolate_, "clipboardImage"), bytes).Check();
    }
    init->Set(context, PageText(isolate_, "clipboardItems"), items).Check();
  };
  // The page platform leaves what the listeners set as clipboardItems (format -> text).
  auto after = [&](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
    v8::Local<v8::Value> items;
    v8::Local<v8::Array> formats;
    if (!set || !init->Get(context, PageText(isolate_, "clipboardItems")).ToLocal(&items) || !items->IsObject() ||
        !items.As<v8::Object>()->GetOwnPropertyNames(context).ToLocal(&formats))
      return;
    for (uint32_t i = 0; i < formats->Length(); ++i) {
      v8::Local<v8::Value> format, data;
      if (!formats->Get(context, i).ToLocal(&format) || !items.As<v8::Object>()->Get(context, format).ToLocal(&data) ||
          !data->IsString())
        continue;
      v8::String::Utf8Value format_text(isolate_, format), data_text(isolate_, data);
      std::string name(*format_text, format_text.length());
      std::string value(*data_text, data_text.length());
      auto found = std::find_if(set->begin(), set->end(), [&](const auto& item) { return item.first == name; });
      if (found != set->end()) {
        found->second = std::move(value);
      } else {
        set->emplace_back(std::move(name), std::move(value));
      }
    }
  };
  return DispatchDomEvent(type, target, /*cancelable=*/true, fill, after);
}

bool RenderFrame::CopyFromPage(bool cut) {
  // A copy, cut or paste asked for from inside a clipboard event's listener does nothing.
  if (clipboard_event_running_) return false;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  ClipboardItems set;
  clipboard_event_running_ = true;
  const bool prevented = FireClipboardEvent(cut ? "cut" : "copy", {}, &set);
  if (!weak) return false;
  clipboard_event_running_ = false;
  if (commit_count_ != commit) return false;
  // A focused contenteditable element's selection goes with its markup; nothing selected in a
  // text control, a copy takes the document's selection.
  if (!prevented) return CopyEditableSelection(cut) || CopyTextControlSelection(cut) || (!cut && CopyDocumentSelection());
  // The listeners' data in place of the selection: of what they set, the formats the clipboard
  // takes from a page.
  ClipboardItems items;
  for (const char* format : kClipboardItemFormats) {
    auto found = std::find_if(set.begin(), set.end(), [&](const auto& item) { return item.first == format; });
    if (found != set.end() && std::string_view(format) != "image/png") items.push_back(std::move(*found));
  }
  if (!items.empty()) WriteClipboardItems(items);
  return true;
}

bool RenderFrame::PasteIntoPage() {
  if (clipboard_event_running_) return false;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  // The event's data: the text and HTML, and an image as a file.
  ClipboardItems offered;
  ReadClipboardItems(&offered, /*images=*/true);
  if (!weak || commit_count_ != commit) return false;
  return PasteItemsIntoPage(offered);
}

bool RenderFrame::PasteItemsIntoPage(const ClipboardItems& offered) {
  if (clipboard_event_running_) return false;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  clipboard_event_running_ = true;
  const bool prevented = FireClipboardEvent("paste", offered, nullptr);
  if (!weak) return false;
  clipboard_event_running_ = false;
  if (commit_count_ != commit) return false;
  if (prevented) return true;
  auto text = std::find_if(offered.begin(), offered.end(), [](const auto& item) { return item.first == "text/plain"; });
  return text != offered.end() && PasteTextIntoTextControl(text->second);
}

bool RenderFrame::CommitUserChange(const DomNode& control) {
  auto state = edit_states_.find(&control);
  if (state == edit_states_.end() || !state->second.text_at_commit) return true;
  const bool changed = *state->second.text_at_commit != EditableText(control);
  state->second.text_at_commit.reset();
  if (!changed) return true;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  DispatchDomEvent("change", &control, /*cancelable=*/false);
  return static_cast<bool>(weak);
}

void RenderFrame::SubmitImplicitly(const DomNode& field) {
  // The field's change is committed before its form goes, as on leaving it.
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  if (!CommitUserChange(field) || !weak || commit_count_ != commit || focused_ != &field) return;
  DomNode* form = nullptr;
  for (DomNode* at = field.parent(); at && !form; at = at->parent())
    if (at->is_element() && at->tag() == "form") form = at;
  if (!form) return;
  DomNode* default_button = nullptr;
  int blocking = 0;
  DomDocument::ForEachNodeIn(form, [&](DomNode* node) {
    if (!node->is_element()) return;
    if (!default_button && IsSubmitButton(*node)) default_button = node;
    if (BlocksImplicitSubmission(*node)) ++blocking;
  });
  if (default_button) {
    // The default button is clicked; its activation submits the form.
    ActivateElement(*default_button);
    return;
  }
  if (blocking > 1) return;
  SubmitForm(form, nullptr);
}

int32_t RenderFrame::TextAreaLinesAPage(const DomNode& control) {
  const layout::PageGeometry* geometry = CurrentGeometry();
  const layout::LaidOutControlText* laid = geometry ? geometry->ControlTextOf(&control) : nullptr;
  const layout::LaidOutScroller* box = geometry ? geometry->ScrollerOf(&control) : nullptr;
  if (!laid || !box || !(laid->line_height > 0)) return LinesAPage(control);
  return std::max(1, static_cast<int32_t>(std::min(box->client_height / laid->line_height, 100000.f)));
}

bool RenderFrame::MoveTextAreaCaret(const DomNode& control, int32_t lines, int32_t line_end, bool extend) {
  if (control.tag() != "textarea") return false;
  const layout::PageGeometry* geometry = CurrentGeometry();
  const layout::LaidOutControlText* laid = geometry ? geometry->ControlTextOf(&control) : nullptr;
  const std::string current = EditableText(control);
  if (!laid || laid->lines.empty() || laid->placeholder || laid->text != current) return false;
  const std::u16string value = base::Utf8ToUtf16(current);
  const auto length = static_cast<int32_t>(value.size());
  const TextSelection selection = SelectionOf(control);
  const int32_t anchor = selection.backward ? selection.end : selection.start;
  const int32_t focus = selection.backward ? selection.start : selection.end;
  const bool upstream = CaretUpstream(control);
  const size_t line = layout::ControlLineOf(laid->lines, focus, upstream);
  const EditState& before = edit_states_[&control];
  int32_t to = focus;
  bool to_upstream = false;
  float goal = -1;
  if (lines == 0) {
    // The line's own ends: where it wraps, its end is the caret at its end, not the next line's start.
    const layout::ControlLine& on = laid->lines[line];
    to = line_end < 0 ? on.start : on.end;
    to_upstream = line_end > 0 && on.soft;
  } else {
    // The place along the line the first of a row of these moves started from; the text's start
    // above the first line, its end below the last.
    goal = before.goal_x >= 0 && before.goal_caret == focus ? before.goal_x
                                                            : layout::CaretOffsetOf(*laid, focus, upstream);
    const int64_t target = static_cast<int64_t>(line) + lines;
    if (target < 0) to = 0;
    else if (target >= static_cast<int64_t>(laid->lines.size())) to = length;
    else to = layout::CaretIndexOnLine(*laid, value, static_cast<size_t>(target), laid->left + goal, &to_upstream);
  }
  to = std::clamp(to, 0, length);
  TextSelection moved{to, to, false};
  if (extend) moved = {std::min(anchor, to), std::max(anchor, to), to < anchor};
  EditState& state = edit_states_[&control];
  state.selection = moved;
  state.goal_column = -1;
  state.goal_x = goal;
  state.goal_caret = to;
  state.upstream_caret = to_upstream ? to : -1;
  MirrorEditSelection(control, moved);
  if (extend) OfferSelection(control, moved);
  SchedulePaint(/*relayout=*/false);
  return true;
}

bool RenderFrame::HandleEditingKey(const KeyboardInputEvent& event) {
  const DomNode* control = focused_;
  if (!control || !IsTextControl(*control)) return false;
  // A read-only control's caret and selection move and its selection copies; nothing changes its
  // text (a field's Return still submits its form).
  const bool read_only = !IsEditable(*control);
  const int32_t m = event.modifiers;
  if (m & (kAltKey | kMetaKey)) return false;
  const bool shift = m & kShiftKey;
  const bool ctrl = m & kControlKey;
  const std::u16string text = base::Utf8ToUtf16(EditableText(*control));
  const auto length = static_cast<int32_t>(text.size());
  const bool lines = HoldsLines(*control);
  const TextSelection selection = SelectionOf(*control);
  const bool collapsed = selection.start == selection.end;
  const int32_t anchor = selection.backward ? selection.end : selection.start;
  const int32_t focus = selection.backward ? selection.start : selection.end;
  // The caret goes to `to`; with Shift the selection runs from its anchor to there.
  auto move = [&](int32_t to) {
    TextSelection moved{to, to, false};
    if (shift) moved = {std::min(anchor, to), std::max(anchor, to), to < anchor};
    EditState& state = edit_states_[control];
    state.selection = moved;
    state.goal_column = -1;
    state.goal_x = -1;
    state.upstream_caret = -1;
    MirrorEditSelection(*control, moved);
    if (shift) OfferSelection(*control, moved);
    return true;
  };
  // Up, Down, Page Up and Page Down: `lines` away, at the column the first of a row of them
  // started from.
  auto move_lines = [&](int32_t lines) {
    const EditState& state = edit_states_[control];
    const int32_t column = state.goal_column >= 0 && state.goal_caret == focus ? state.goal_column
                                                                                : focus - LineStart(text, focus);
    move(LineAway(text, focus, lines, column));
    EditState& moved = edit_states_[control];
    moved.goal_column = column;
    moved.goal_caret = moved.selection.backward ? moved.selection.start : moved.selection.end;
    return true;
  };
  auto copy = [&](bool cut) {
    CopyFromPage(cut);
    return true;
  };
  auto paste = [&] {
    PasteIntoPage();
    return true;
  };
  auto history = [&](EditCommand command) {
    RunHistoryAsUser(*control, command);
    return true;
  };
  if (read_only) {
    switch (KeyCodeOf(event)) {
      case kVkeyBack:
      case kVkeyDelete:
      case kVkeyV:
      case kVkeyX:
      case kVkeyZ:
      case kVkeyY:
        // Taken, so that nothing else acts on them; the text stays.
        return ctrl || KeyCodeOf(event) == kVkeyBack || KeyCodeOf(event) == kVkeyDelete;
      case kVkeyInsert:
        if (shift && !ctrl) return true;
        break;
      case kVkeyReturn:
        if (lines) return !ctrl;
        break;
    }
  }
  // Up and Down step a number field's value.
  const int32_t key = KeyCodeOf(event);
  if ((key == kVkeyUp || key == kVkeyDown) && !ctrl && !read_only && IsNumberField(*control)) {
    StepNumberAsUser(*control, key == kVkeyUp ? 1 : -1);
    return true;
  }
  switch (KeyCodeOf(event)) {
    case kVkeyLeft:
      if (!collapsed && !shift && !ctrl) return move(selection.start);
      return move(ctrl ? WordStartBefore(text, focus) : CharacterBefore(text, focus));
    case kVkeyRight:
      if (!collapsed && !shift && !ctrl) return move(selection.end);
      return move(ctrl ? WordEndAfter(text, focus) : CharacterAfter(text, focus));
    case kVkeyHome:
      if (!ctrl && lines && MoveTextAreaCaret(*control, 0, -1, shift)) return true;
      return move(ctrl || !lines ? 0 : LineStart(text, focus));
    case kVkeyEnd:
      if (!ctrl && lines && MoveTextAreaCaret(*control, 0, 1, shift)) return true;
      return move(ctrl || !lines ? length : LineEnd(text, focus));
    case kVkeyUp:
      if (ctrl) return false;
      if (lines && MoveTextAreaCaret(*control, -1, 0, shift)) return true;
      return lines ? move_lines(-1) : move(0);
    case kVkeyDown:
      if (ctrl) return false;
      if (lines && MoveTextAreaCaret(*control, 1, 0, shift)) return true;
      return lines ? move_lines(1) : move(length);
    case kVkeyPrior:
      if (!ctrl && lines && MoveTextAreaCaret(*control, -TextAreaLinesAPage(*control), 0, shift)) return true;
      return !ctrl && lines && move_lines(-LinesAPage(*control));
    case kVkeyNext:
      if (!ctrl && lines && MoveTextAreaCaret(*control, TextAreaLinesAPage(*control), 0, shift)) return true;
      return !ctrl && lines && move_lines(LinesAPage(*control));
    case kVkeyBack: {
      TextSelection range = selection;
      if (collapsed) {
        if (focus == 0) return true;
        range = {ctrl ? WordStartBefore(text, focus) : CharacterBefore(text, focus), focus};
      }
      EditAsUser(*control, range, std::u16string(), ctrl && collapsed ? "deleteWordBackward" : "deleteContentBackward",
                 std::nullopt);
      return true;
    }
    case kVkeyDelete: {
      if (shift && !ctrl) return copy(/*cut=*/true);
      TextSelection range = selection;
      if (collapsed) {
        if (focus == length) return true;
        range = {focus, ctrl ? WordEndAfter(text, focus) : CharacterAfter(text, focus)};
      }
      EditAsUser(*control, range, std::u16string(), ctrl && collapsed ? "deleteWordForward" : "deleteContentForward",
                 std::nullopt);
      return true;
    }
    case kVkeyReturn:
      if (ctrl) return false;
      if (!lines) {
        SubmitImplicitly(*control);
        return true;
      }
      EditAsUser(*control, selection, u"\n", "insertLineBreak", std::nullopt);
      return true;
    case kVkeyInsert:
      if (ctrl && !shift) return copy(/*cut=*/false);
      if (shift && !ctrl) return paste();
      return false;
    case kVkeyA:
      if (!ctrl || shift) return false;
      edit_states_[control].selection = {0, length, false};
      MirrorEditSelection(*control, {0, length, false});
      OfferSelection(*control, {0, length, false});
      return true;
    case kVkeyC:
      return ctrl && !shift && copy(/*cut=*/false);
    case kVkeyX:
      return ctrl && !shift && copy(/*cut=*/true);
    case kVkeyV:
      return ctrl && paste();
    case kVkeyZ:
      return ctrl && history(shift ? EditCommand::kRedo : EditCommand::kUndo);
    case kVkeyY:
      return ctrl && !shift && history(EditCommand::kRedo);
  }
  return false;
}

}  // namespace engine
