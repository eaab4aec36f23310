// The editing commands of a frame's focused text control: its selection, the clipboard commands
// (the browser holds the clipboard: a copy answers the text, a paste brings it), deletion and
// replacement, and an undo list per control. There is no layout, so the commands that scroll or
// centre the selection have nothing to move.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "absl/strings/ascii.h"
#include "base/strings/utf.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

bool IsPasswordField(const DomNode& element) {
  const std::string* type = element.GetAttribute("type");
  return element.tag() == "input" && type && absl::AsciiStrToLower(*type) == "password";
}

int32_t Clamp(int64_t value, int32_t length) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, length));
}

}  // namespace

RenderFrame::TextSelection RenderFrame::SelectionOf(const DomNode& element) const {
  const auto length = static_cast<int32_t>(base::Utf8ToUtf16(EditableText(element)).size());
  // A focused editable element's selection is the document's while that lies inside it.
  TextSelection selection;
  if (!DocumentSelectionIn(element, &selection)) {
    auto it = edit_states_.find(&element);
    if (it == edit_states_.end()) return {length, length};
    selection = it->second.selection;
  }
  // The text may have been changed without a selection change: keep the ends inside it.
  selection.start = Clamp(selection.start, length);
  selection.end = Clamp(selection.end, length);
  return selection;
}

std::u16string RenderFrame::FitToMaxLength(const DomNode& element, TextSelection range,
                                           const std::u16string& text) const {
  if (element.tag() != "input" && element.tag() != "textarea") return text;
  const std::string* attribute = element.GetAttribute("maxlength");
  if (!attribute) return text;
  // A limit that is not a non-negative integer is none.
  const auto digits = absl::StripAsciiWhitespace(*attribute);
  int64_t limit = 0;
  if (digits.empty() || digits.size() > 10) return text;
  for (const char c : digits) {
    if (c < '0' || c > '9') return text;
    limit = limit * 10 + (c - '0');
  }
  const auto length = static_cast<int64_t>(base::Utf8ToUtf16(EditableText(element)).size());
  const int64_t kept = length - (range.end - range.start);
  const int64_t room = std::max<int64_t>(0, limit - kept);
  if (static_cast<int64_t>(text.size()) <= room) return text;
  auto cut = static_cast<size_t>(room);
  // A surrogate pair stays whole.
  if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  return text.substr(0, cut);
}

void RenderFrame::ReplaceSelectedText(const DomNode& element, const std::u16string& whole, const char* run_kind) {
  const std::u16string current = base::Utf8ToUtf16(EditableText(element));
  const TextSelection selection = SelectionOf(element);
  const std::u16string text = FitToMaxLength(element, selection, whole);
  if (text.empty() && selection.start == selection.end) return;
  EditState& state = edit_states_[&element];
  // Typing goes on from the caret the last typed character left; a deletion of the same way from
  // where the last one ended.
  const bool typing = run_kind && std::string_view(run_kind) == "insertText";
  const bool joins = run_kind && state.run_kind && std::string_view(run_kind) == state.run_kind && !state.undo.empty() &&
                     (typing ? selection.start == selection.end && selection.start == state.run_caret
                             : selection.start == state.run_caret || selection.end == state.run_caret);
  if (!joins) state.undo.push_back({current, selection});
  // Undoing a run of deletions selects all it took: the step's range grows with each one, back
  // over what BackSpace takes before the caret, on over what Delete takes after it.
  if (joins && !typing) {
    TextSelection& taken = state.undo.back().selection;
    if (selection.end == state.run_caret) {
      taken.start = std::min(taken.start, selection.start);
    } else {
      taken.end += selection.end - selection.start;
    }
  }
  state.redo.clear();
  std::u16string updated = current;
  updated.replace(static_cast<size_t>(selection.start), static_cast<size_t>(selection.end - selection.start), text);
  const auto caret = static_cast<int32_t>(selection.start + text.size());
  SetEditableText(element, updated, {caret, caret});
  EditState& after = edit_states_[&element];
  after.run_kind = run_kind;
  after.run_caret = caret;
}

RenderFrame* RenderFrame::FindFrameWithFocusedEditable() {
  if (focused_ && IsEditable(*focused_)) return this;
  for (const std::unique_ptr<RenderFrame>& child : children_) {
    if (RenderFrame* found = child->FindFrameWithFocusedEditable()) return found;
  }
  return nullptr;
}

RenderFrame::EditOutcome RenderFrame::RunEditCommand(EditCommand command, const std::u16string& text, int32_t start,
                                                     int32_t end) {
  EditOutcome outcome;
  const DomNode* element = focused_;
  if (!element || !IsEditable(*element)) return outcome;
  const std::u16string current = base::Utf8ToUtf16(EditableText(*element));
  const auto length = static_cast<int32_t>(current.size());
  const TextSelection selection = SelectionOf(*element);
  const std::u16string selected =
      current.substr(static_cast<size_t>(selection.start), static_cast<size_t>(selection.end - selection.start));
  EditState& state = edit_states_[element];
  state.selection = selection;
  switch (command) {
    // The changes go in as the user's: `beforeinput` (which may keep the text as it is), then
    // `input`, as the keys that do the same make them. The listeners may change anything, so
    // nothing of `state` is used after them.
    case EditCommand::kUndo:
    case EditCommand::kRedo:
      if ((command == EditCommand::kUndo ? state.undo : state.redo).empty()) break;
      RunHistoryAsUser(*element, command);
      break;
    case EditCommand::kCut:
    case EditCommand::kCopy:
      // A password is not given away.
      if (selected.empty() || IsPasswordField(*element)) break;
      outcome.copied = true;
      outcome.text = base::Utf16ToUtf8(selected);
      if (command == EditCommand::kCut) EditAsUser(*element, selection, std::u16string(), "deleteByCut", std::nullopt);
      break;
    case EditCommand::kPaste:
    case EditCommand::kPasteAndMatchStyle:
      // Plain text has no style of its own to match; a field drops the line breaks.
      PasteTextIntoTextControl(base::Utf16ToUtf8(text));
      break;
    case EditCommand::kReplaceSelection:
      if (!text.empty()) EditAsUser(*element, selection, text, "insertReplacementText", text);
      break;
    case EditCommand::kDelete:
      EditAsUser(*element, selection, std::u16string(), "deleteContent", std::nullopt);
      break;
    case EditCommand::kSelectAll:
      state.selection = {0, length};
      MirrorEditSelection(*element, state.selection);
      break;
    case EditCommand::kCollapseSelection:
      state.selection = {selection.end, selection.end};
      MirrorEditSelection(*element, state.selection);
      break;
    case EditCommand::kAdjustSelection: {
      int32_t new_start = Clamp(int64_t{selection.start} + start, length);
      int32_t new_end = Clamp(int64_t{selection.end} + end, length);
      if (new_end < new_start) std::swap(new_start, new_end);
      state.selection = {new_start, new_end};
      MirrorEditSelection(*element, state.selection);
      if (new_start < new_end && (new_start != selection.start || new_end != selection.end)) QueueSelectEvent(*element);
      break;
    }
    case EditCommand::kReplaceMisspelling: {
      // The misspelled word the caret is in (or at either end of).
      if (std::optional<TextCheckResult> mark = MisspellingAtCaret(*element))
        EditAsUser(*element, {mark->location, mark->location + mark->length}, text, "insertReplacementText", text);
      break;
    }
    case EditCommand::kCenterSelection:
    case EditCommand::kScrollToTop:
    case EditCommand::kScrollToBottom:
      break;
  }
  return outcome;
}

void RenderFrame::SetTimerThrottling(bool throttled) { top()->timers_throttled_ = throttled; }

bool RenderFrame::timers_throttled() const {
  const RenderFrame* root = this;
  while (root->parent_) root = root->parent_;
  return root->timers_throttled_;
}

}  // namespace engine
