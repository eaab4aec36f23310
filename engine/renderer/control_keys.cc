// The keys of the page's other controls, as a desktop browser handles them once nobody prevented
// the key: Tab and Shift+Tab move the focus through the document's sequential focus order,
// Return activates a focused button or link (on a check box or radio button it submits the form
// implicitly) and Space (at its release) a button, check box or radio button, the arrows move the check within a radio group and the choice of a one-line
// select, and Escape closes the topmost modal dialog. An activation is the element's click; a
// submit button's click submits its form, a file input's opens its chooser.
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "absl/strings/ascii.h"
#include "base/strings/utf.h"
#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/renderer/page_hit_test.h"
#include "engine/renderer/page_layout.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

constexpr int32_t kCommandModifiers = kControlKey | kAltKey | kMetaKey;

std::string TypeOf(const DomNode& element) {
  const std::string* type = element.GetAttribute("type");
  return type ? absl::AsciiStrToLower(*type) : std::string();
}

bool IsInput(const DomNode& element, std::initializer_list<const char*> types) {
  if (element.tag() != "input") return false;
  const std::string type = TypeOf(element);
  return std::any_of(types.begin(), types.end(), [&](const char* t) { return type == t; });
}

bool IsRadio(const DomNode& element) { return IsInput(element, {"radio"}); }

bool IsLink(const DomNode& element) {
  return (element.tag() == "a" || element.tag() == "area") && element.GetAttribute("href");
}

// What Return activates: buttons (of any type) and links.
bool ActivatedByReturn(const DomNode& element) {
  return element.tag() == "button" || element.tag() == "summary" || IsLink(element) ||
         IsInput(element, {"submit", "reset", "button", "image", "file"});
}

// What Space activates: buttons, check boxes and radio buttons (not links).
bool ActivatedBySpace(const DomNode& element) {
  return element.tag() == "button" || element.tag() == "summary" ||
         IsInput(element, {"submit", "reset", "button", "image", "file", "checkbox", "radio"});
}

bool IsSubmitButton(const DomNode& element) {
  const std::string type = TypeOf(element);
  if (element.tag() == "button") return type != "button" && type != "reset";
  return element.tag() == "input" && (type == "submit" || type == "image");
}

DomNode* FormOf(const DomNode& element) {
  for (DomNode* at = element.parent(); at; at = at->parent())
    if (at->is_element() && at->tag() == "form") return at;
  return nullptr;
}

// An element's attribute as a whole number (its leading one, as the web reads such attributes);
// nothing when absent or not a number.
std::optional<int> IntegerAttributeOf(const DomNode& element, const char* name) {
  const std::string* text = element.GetAttribute(name);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  while (!digits.empty() && absl::ascii_isspace(static_cast<unsigned char>(digits.front()))) digits.remove_prefix(1);
  while (!digits.empty() && absl::ascii_isspace(static_cast<unsigned char>(digits.back()))) digits.remove_suffix(1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end == digits.data()) return std::nullopt;
  return value;
}

std::optional<int> TabIndexOf(const DomNode& element) { return IntegerAttributeOf(element, "tabindex"); }

// An element below a `hidden` one is not shown, nor is what a closed dialog holds or a closed
// details holds besides its summary: it takes no focus from the keyboard.
bool IsHidden(const DomNode& element) {
  const DomNode* below = nullptr;
  for (const DomNode* at = &element; at; below = at, at = at->parent()) {
    if (!at->is_element()) continue;
    if (at->GetAttribute("hidden")) return true;
    if (at == &element || at->GetAttribute("open")) continue;
    if (at->tag() == "dialog") return true;
    if (at->tag() == "details") {
      const DomNode* summary = nullptr;
      for (const DomNode* child = at->first_child(); child && !summary; child = child->next_sibling())
        if (child->is_element() && child->tag() == "summary") summary = child;
      if (below != summary) return true;
    }
  }
  return false;
}

bool IsChecked(const DomNode& element) {
  return element.checked_state.value_or(element.GetAttribute("checked") != nullptr);
}

// The radio buttons of `radio`'s group (the same name and form in the same tree), in tree order; the
// button alone when it has no name.
std::vector<const DomNode*> RadioGroupOf(const DomNode& radio) {
  const std::string* name = radio.GetAttribute("name");
  if (!name || name->empty()) return {&radio};
  std::vector<const DomNode*> group;
  const DomNode* form = FormOwnerOf(radio);
  DomDocument::ForEachNodeIn(const_cast<DomNode*>(radio.Root()), [&](DomNode* other) {
    if (!other->is_element() || !IsRadio(*other)) return;
    const std::string* other_name = other->GetAttribute("name");
    if (other_name && *other_name == *name && FormOwnerOf(*other) == form) group.push_back(other);
  });
  return group;
}

}  // namespace

std::vector<const DomNode*> RenderFrame::SequentialFocusOrder(bool frames) {
  if (!document_) return {};
  // Positive tabindex values first, in their order (tree order among equals), then the rest in
  // tree order. Of a radio group only the checked button takes part (the first when none is).
  // The button of each named radio group that takes part, found in one walk: the first checked
  // one, else the first.
  // A group is its name and its form.
  using Group = std::pair<std::string_view, const DomNode*>;
  std::map<Group, const DomNode*> group_stops;
  std::unordered_map<const DomNode*, Group> group_of;
  {
    std::set<Group> checked_groups;
    document_->ForEachNode([&](const DomNode* node) {
      if (!node->is_element() || !IsRadio(*node)) return;
      const std::string* name = node->GetAttribute("name");
      if (!name || name->empty()) return;
      const Group group{*name, FormOwnerOf(*node)};
      group_of.emplace(node, group);
      if (checked_groups.count(group)) return;
      if (IsChecked(*node)) {
        checked_groups.insert(group);
        group_stops[group] = node;
      } else {
        group_stops.try_emplace(group, node);
      }
    });
  }
  // While a dialog is shown modally the rest of the document is out of reach: the order is of
  // what the topmost one holds.
  const DomNode* modal = TopModalDialog();
  std::vector<std::pair<int, const DomNode*>> order;
  // What the style hides is passed by: one cascade for the whole walk.
  layout::LayoutInput input;
  input.document = document_.get();
  input.width = ViewportWidth();
  input.height = ViewportHeight();
  ReadLayoutSheets(&input);
  if (!document_) return {};
  input.document = document_.get();
  input.control_text = [this](const DomNode& control) { return EditableText(control); };
  layout::ShownElements shown(input);
  document_->ForEachNode([&](const DomNode* node) {
    if (!node->is_element() || !IsFocusable(*node)) return;
    if (node->tag() == "iframe" && (!frames || !ChildFrameOwnedBy(node))) return;
    if (modal && (node == modal || !modal->Contains(node))) return;
    const std::optional<int> tab_index = TabIndexOf(*node);
    if (tab_index && *tab_index < 0) return;
    // A tabindex that is no number leaves the element as it would be without one.
    if (node->GetAttribute("tabindex") && !tab_index && !IsEditable(*node) && !IsLink(*node) &&
        node->tag() != "button" && node->tag() != "select" && node->tag() != "input" && node->tag() != "summary")
      return;
    if (IsHidden(*node) || node->GetAttribute("inert") || IsInert(*node) || !shown.IsShown(*node)) return;
    if (IsRadio(*node)) {
      auto group = group_of.find(node);
      if (group != group_of.end() && group_stops[group->second] != node) return;
    }
    order.emplace_back(tab_index.value_or(0), node);
  });
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    const int ka = a.first > 0 ? a.first : INT32_MAX;
    const int kb = b.first > 0 ? b.first : INT32_MAX;
    return ka < kb;
  });
  std::vector<const DomNode*> nodes;
  nodes.reserve(order.size());
  for (const auto& entry : order) nodes.push_back(entry.second);
  return nodes;
}

void RenderFrame::AppendPageFocusOrder(std::vector<FocusStop>* stops, size_t depth) {
  if (depth > kMaxFramesPerPage) return;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const std::vector<const DomNode*> order = SequentialFocusOrder(/*frames=*/true);
  for (const DomNode* node : order) {
    if (!weak) return;
    if (node->tag() != "iframe") {
      stops->push_back({weak, node, false});
      continue;
    }
    RenderFrame* child = ChildFrameOwnedBy(node);
    if (!child || !child->document_) continue;
    stops->push_back({weak, node, true});
    child->AppendPageFocusOrder(stops, depth + 1);
  }
}

bool RenderFrame::MoveFocusAcrossFrames(bool back) {
  std::vector<FocusStop> stops;
  top()->AppendPageFocusOrder(&stops);
  // A page whose frames hold nothing Tab visits goes by the top frame's own order.
  const bool across = std::any_of(stops.begin(), stops.end(), [this](const FocusStop& stop) {
    return !stop.mark && stop.frame.get() != this;
  });
  if (!parent_ && !across) return false;
  const ptrdiff_t count = static_cast<ptrdiff_t>(stops.size());
  // Where the focus is: its element's stop; in a frame whose focused element is none of them, that
  // frame's mark (Tab goes on from there into it, Shift+Tab back before it).
  ptrdiff_t at = -1;
  for (ptrdiff_t i = 0; i < count; ++i)
    if (!stops[size_t(i)].mark && stops[size_t(i)].frame.get() == this && stops[size_t(i)].element == focused_) at = i;
  // From a place that is no stop (an element outside the order, or where a press left the focus on
  // nothing), the stops of this frame around it in document order; those of its iframes follow
  // their marks, so a place after an iframe goes back into it with Shift+Tab.
  const DomNode* from = FocusNavigationStart();
  if (at < 0 && from && document_) {
    auto in_frame = [this](const FocusStop& stop) {
      for (const RenderFrame* frame = stop.frame.get(); frame; frame = frame->parent_)
        if (frame == this) return true;
      return false;
    };
    ptrdiff_t first_in = -1, last_in = -1;
    for (ptrdiff_t i = 0; i < count; ++i)
      if (in_frame(stops[size_t(i)])) {
        if (first_in < 0) first_in = i;
        last_in = i;
      }
    if (first_in >= 0) {
      size_t position = 0, from_position = 0;
      std::unordered_map<const DomNode*, size_t> positions;
      document_->ForEachNode([&](const DomNode* node) {
        if (node == from) from_position = position;
        positions[node] = position++;
      });
      auto own = [&](ptrdiff_t i) { return stops[size_t(i)].frame.get() == this; };
      if (!back) {
        at = last_in;
        for (ptrdiff_t i = first_in; i <= last_in; ++i)
          if (own(i) && positions[stops[size_t(i)].element] > from_position) {
            at = i - 1;
            break;
          }
      } else {
        at = first_in;
        for (ptrdiff_t i = last_in; i >= first_in; --i)
          if (own(i) && positions[stops[size_t(i)].element] < from_position) {
            // Past the stop, and past what its iframe holds.
            at = i + 1;
            while (at <= last_in && !own(at)) ++at;
            break;
          }
      }
    }
  }
  if (at < 0 && parent_) {
    for (ptrdiff_t i = 0; i < count; ++i)
      if (stops[size_t(i)].mark && stops[size_t(i)].frame.get() == parent_ && stops[size_t(i)].element == owner_) at = i;
  }
  if (std::none_of(stops.begin(), stops.end(), [](const FocusStop& stop) { return !stop.mark; })) return true;
  ptrdiff_t next = at < 0 ? (back ? count : -1) : at;
  for (ptrdiff_t step = 0; step < count; ++step) {
    next = back ? (next <= 0 ? count - 1 : next - 1) : (next + 1 >= count ? 0 : next + 1);
    if (!stops[size_t(next)].mark) break;
  }
  RenderFrame* frame = stops[size_t(next)].frame.get();
  const DomNode* element = stops[size_t(next)].element;
  if (!frame || !frame->document_ || element->ComposedRoot() != frame->document_->root()) return true;
  base::WeakReference<RenderFrame> held = stops[size_t(next)].frame;
  frame->FocusElement(element);
  if (!held) return true;
  // A frame focused from the keys takes the page's input, as a press there gives it.
  if (frame->focused_ == element && frame->parent_ && !frame->TakeFrameFocus()) return true;
  // A text control the keyboard enters has its whole text selected.
  if (held && frame->focused_ == element && IsEditable(*element)) {
    const auto length = static_cast<int32_t>(base::Utf8ToUtf16(frame->EditableText(*element)).size());
    frame->edit_states_[element].selection = {0, length, false};
    frame->MirrorEditSelection(*element, {0, length, false});
  }
  return true;
}

const DomNode* RenderFrame::FocusNavigationStart() const {
  if (focused_) return focused_;
  if (!focus_start_ || !document_ || focus_start_->ComposedRoot() != document_->root()) return nullptr;
  return focus_start_;
}

const DomNode* RenderFrame::TopModalDialog() const {
  const DomNode* top = nullptr;
  if (!document_) return top;
  document_->ForEachNode([&](const DomNode* node) {
    if (node->modal_order && node->is_element() && node->tag() == "dialog" && node->GetAttribute("open") &&
        (!top || node->modal_order > top->modal_order))
      top = node;
  });
  return top;
}

bool RenderFrame::ActivateElement(const DomNode& element) {
  if (IsDisabledControl(element)) return false;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  // A click from the keyboard has no press behind it: its detail is 0.
  DispatchClick(element, [](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
    init->Set(context, v8::String::NewFromUtf8Literal(context->GetIsolate(), "detail"),
              v8::Integer::New(context->GetIsolate(), 0))
        .Check();
  });
  return static_cast<bool>(weak);
}

bool RenderFrame::DispatchClick(const DomNode& target, const DomEventFill& fill) {
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  // Every world hears the click; the change it makes is made here, once.
  const bool toggle = IsInput(target, {"checkbox", "radio"}) && !IsDisabledControl(target);
  std::vector<std::pair<DomNode*, std::optional<bool>>> before;
  const bool was = toggle && IsChecked(target);
  const bool was_indeterminate = target.indeterminate;
  if (toggle) {
    DomNode* self = const_cast<DomNode*>(&target);
    before.emplace_back(self, self->checked_state);
    if (!IsRadio(target)) self->indeterminate = false;
    if (IsRadio(target)) {
      for (const DomNode* other : RadioGroupOf(target)) {
        if (other == &target) continue;
        DomNode* node = const_cast<DomNode*>(other);
        before.emplace_back(node, node->checked_state);
        node->checked_state = false;
      }
      self->checked_state = true;
    } else {
      self->checked_state = !was;
    }
  }
  const bool prevented = DispatchDomEvent("click", &target, /*cancelable=*/true,
                                          [&](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
                                            fill(context, init);
                                            init->Set(context, v8::String::NewFromUtf8Literal(isolate_, "defaultsDone"),
                                                      v8::True(isolate_))
                                                .Check();
                                          });
  if (!weak || commit_count_ != commit) return prevented;
  if (toggle) {
    if (prevented) {
      for (auto& [node, state] : before) node->checked_state = state;
      const_cast<DomNode&>(target).indeterminate = was_indeterminate;
    } else if (IsChecked(target) != was) {
      // The user changed it (:user-valid and :user-invalid see it from now on).
      edit_states_[&target].user_edited = true;
      DispatchDomEvent("input", &target, /*cancelable=*/false);
      if (!weak || commit_count_ != commit) return prevented;
      DispatchDomEvent("change", &target, /*cancelable=*/false);
      if (!weak || commit_count_ != commit) return prevented;
    }
  }
  if (prevented) return prevented;
  // A file input's activation is its chooser (not a link it sits in).
  if (IsInput(target, {"file"}) && !IsDisabledControl(target)) {
    ChooseFiles(target);
    return prevented;
  }
  FollowActivation(target);
  return prevented;
}

void RenderFrame::FollowActivation(const DomNode& element) {
  if (!document_ || element.Root() != document_->root() || IsDisabledControl(element)) return;
  if (IsSubmitButton(element)) {
    if (DomNode* form = FormOf(element)) SubmitForm(form, &element);
    return;
  }
  // A details' summary opens or closes it, a label passes the click on to its control: the main
  // world's platform does either, once.
  if (element.is_element()) {
    base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ScriptContextOf(kMainWorldId);
    if (!context.IsEmpty()) {
      v8::Local<v8::Value> argv[] = {WrapNode(context, kMainWorldId, &element)};
      std::ignore = PagePlatform::CallHook(context, "followActivation", 1, argv, true);
    }
    if (!weak || !document_) return;
  }
  FollowLink(element);
}

void RenderFrame::FollowLink(const DomNode& element) {
  // A link (or an element inside one) leads where it points: one that downloads is stored, one
  // that names another window opens it.
  for (const DomNode* at = &element; at; at = at->parent()) {
    if (!at->is_element() || !IsLink(*at)) continue;
    const std::string& href = *at->GetAttribute("href");
    const std::string* target = at->GetAttribute("target");
    const std::string window = target ? absl::AsciiStrToLower(*target) : std::string();
    std::string scheme = href.substr(0, href.find(':') == std::string::npos ? 0 : href.find(':') + 1);
    scheme.erase(std::remove_if(scheme.begin(), scheme.end(), [](char c) { return c == '\t' || c == '\n' || c == ' '; }),
                 scheme.end());
    if (absl::AsciiStrToLower(scheme) == "javascript:") return;
    if (at->GetAttribute("download")) return DownloadLink(*at);
    if (!window.empty() && window != "_self" && window != "_top" && window != "_parent") {
      // A link that names another window opens it as window.open would, with the activation the
      // click gave; rel's noopener and noreferrer keep the new page from its opener.
      const std::string* rel = at->GetAttribute("rel");
      const std::string relation = rel ? absl::AsciiStrToLower(*rel) : std::string();
      const bool alone = relation.find("noopener") != std::string::npos || relation.find("noreferrer") != std::string::npos;
      const bool blocked = !ConsumeWindowOpenActivation();
      OpenWindow(href, *target, alone ? "noopener" : "", /*token=*/0, blocked);
      return;
    }
    if (!window.empty() && window != "_self" && parent_) return;
    NavigateTo(href, /*replace=*/false);
    return;
  }
}

bool RenderFrame::IsDisabledControl(const DomNode& element) {
  const std::string& tag = element.tag();
  if (tag != "button" && tag != "input" && tag != "select" && tag != "textarea" && tag != "option") return false;
  if (element.GetAttribute("disabled")) return true;
  // A control in a disabled fieldset is disabled too, but for one in its first legend.
  for (const DomNode* at = element.parent(), *child = &element; at; child = at, at = at->parent()) {
    if (!at->is_element() || at->tag() != "fieldset" || !at->GetAttribute("disabled")) continue;
    const DomNode* legend = nullptr;
    for (const DomNode* c = at->first_child(); c && !legend; c = c->next_sibling())
      if (c->is_element() && c->tag() == "legend") legend = c;
    if (child != legend) return true;
  }
  return false;
}

bool RenderFrame::HandleControlKey(const KeyboardInputEvent& event, bool key_down) {
  const int32_t key_code = KeyCodeOf(event);
  const int32_t m = event.modifiers;
  const DomNode* focused = focused_;
  if (!key_down) {
    // Space activates at its release, when the element it went down on still has the focus.
    if (key_code != kVkeySpace || !space_down_target_) return false;
    const DomNode* pressed = space_down_target_;
    space_down_target_ = nullptr;
    if (pressed != focused || !focused) return false;
    ActivateElement(*focused);
    return true;
  }
  if (key_code == kVkeySpace) space_down_target_ = nullptr;
  // Space, F4, and Alt with Up or Down open a one-line select's options.
  if (focused && focused->tag() == "select" && !focused->GetAttribute("multiple") &&
      IntegerAttributeOf(*focused, "size").value_or(0) <= 1 && !IsDisabledControl(*focused) &&
      ((key_code == kVkeySpace && !(m & kCommandModifiers)) || (key_code == kVkeyF1 + 3 && !(m & kCommandModifiers)) ||
       ((key_code == kVkeyDown || key_code == kVkeyUp) && (m & kAltKey)))) {
    OpenSelectPopup(*focused);
    return true;
  }
  if (key_code == kVkeyTab && !(m & kCommandModifiers)) {
    // Through the page's frames, when any holds what Tab visits.
    if (!top()->children().empty() && MoveFocusAcrossFrames(m & kShiftKey)) return true;
    const std::vector<const DomNode*> order = SequentialFocusOrder();
    if (order.empty()) return true;
    const bool back = m & kShiftKey;
    auto at = focused ? std::find(order.begin(), order.end(), focused) : order.end();
    const DomNode* next = nullptr;
    if (at == order.end()) {
      // From nothing focused, the first (Shift: the last); from an element outside the order (or
      // where a press left the focus on nothing), the first after it in tree order (Shift: the
      // last before it).
      focused = FocusNavigationStart();
      if (focused && document_) {
        size_t position = 0, focused_position = 0;
        std::unordered_map<const DomNode*, size_t> positions;
        document_->ForEachNode([&](const DomNode* node) {
          if (node == focused) focused_position = position;
          positions[node] = position++;
        });
        for (const DomNode* candidate : order) {
          const bool after = positions[candidate] > focused_position;
          if (back ? !after : after) {
            next = candidate;
            if (!back) break;
          }
        }
      }
      if (!next) next = back ? order.back() : order.front();
    } else if (back) {
      next = at == order.begin() ? order.back() : *(at - 1);
    } else {
      next = at + 1 == order.end() ? order.front() : *(at + 1);
    }
    FocusElement(next);
    // A text control the keyboard enters has its whole text selected.
    if (focused_ == next && IsEditable(*next)) {
      const auto length = static_cast<int32_t>(base::Utf8ToUtf16(EditableText(*next)).size());
      edit_states_[next].selection = {0, length, false};
      MirrorEditSelection(*next, {0, length, false});
    }
    return true;
  }
  // Escape asks the topmost modal dialog to close (its cancel event first).
  if (key_code == kVkeyEscape && !(m & (kCommandModifiers | kShiftKey)) && TopModalDialog()) {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ScriptContextOf(kMainWorldId);
    if (!context.IsEmpty()) std::ignore = PagePlatform::CallHook(context, "cancelModalDialog", 0, nullptr, true);
    return true;
  }
  if (!focused || (m & kCommandModifiers)) return false;
  if (key_code == kVkeyReturn && ActivatedByReturn(*focused)) {
    ActivateElement(*focused);
    return true;
  }
  // A check box or radio button takes the form's implicit submission as a text field does (it
  // toggles nothing).
  if (key_code == kVkeyReturn && IsInput(*focused, {"checkbox", "radio"}) && !IsDisabledControl(*focused)) {
    SubmitImplicitly(*focused);
    return true;
  }
  if (key_code == kVkeySpace && ActivatedBySpace(*focused) && !IsDisabledControl(*focused)) {
    space_down_target_ = focused;
    return true;
  }
  const bool up = key_code == kVkeyUp || key_code == kVkeyLeft;
  const bool down = key_code == kVkeyDown || key_code == kVkeyRight;
  if ((up || down) && IsRadio(*focused)) {
    // The next (or previous) enabled button of the group, round the end, takes the focus and is
    // clicked, which checks it.
    const std::vector<const DomNode*> group = RadioGroupOf(*focused);
    auto at = std::find(group.begin(), group.end(), focused);
    if (at == group.end() || group.size() < 2) return true;
    const auto count = static_cast<ptrdiff_t>(group.size());
    ptrdiff_t index = at - group.begin();
    for (ptrdiff_t step = 1; step < count; ++step) {
      const DomNode* candidate = group[static_cast<size_t>((index + (down ? step : count - step)) % count)];
      if (IsDisabledControl(*candidate) || IsHidden(*candidate)) continue;
      FocusElement(candidate);
      if (focused_ == candidate) ActivateElement(*candidate);
      break;
    }
    return true;
  }
  // A range moves by its step with the arrows (Right and Up up), by a tenth of its span with Page
  // Up and Page Down, and to its ends with Home and End; each move is an input and a change.
  if (IsInput(*focused, {"range"}) && !IsDisabledControl(*focused) &&
      (up || down || key_code == kVkeyHome || key_code == kVkeyEnd || key_code == kVkeyPrior ||
       key_code == kVkeyNext)) {
    const char* move = key_code == kVkeyHome  ? "min"
                       : key_code == kVkeyEnd ? "max"
                       : key_code == kVkeyPrior ? "bigUp"
                       : key_code == kVkeyNext  ? "bigDown"
                       : (key_code == kVkeyUp || key_code == kVkeyRight) ? "up"
                                                                         : "down";
    base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
    bool moved = false;
    {
      v8::HandleScope handles(isolate_);
      v8::Local<v8::Context> context = ScriptContextOf(kMainWorldId);
      if (context.IsEmpty()) return true;
      v8::Local<v8::Value> argv[] = {WrapNode(context, kMainWorldId, focused),
                                     v8::String::NewFromUtf8(isolate_, move).ToLocalChecked()};
      v8::Local<v8::Value> result;
      moved = PagePlatform::CallHook(context, "moveRange", 2, argv, true).ToLocal(&result) && result->IsTrue();
    }
    if (!weak || !moved) return true;
    DispatchDomEvent("input", focused, /*cancelable=*/false);
    if (weak) DispatchDomEvent("change", focused, /*cancelable=*/false);
    return true;
  }
  if (focused->tag() == "select" && !focused->GetAttribute("multiple") && !IsDisabledControl(*focused) &&
      (up || down || key_code == kVkeyHome || key_code == kVkeyEnd || key_code == kVkeyPrior ||
       key_code == kVkeyNext)) {
    if (key_code == kVkeyLeft || key_code == kVkeyRight) return false;
    return StepSelect(*focused, key_code);
  }
  return false;
}

namespace {

// An option's label as type-ahead matches it: its `label`, else its text, blanks collapsed, in
// lower case.
std::string TypeAheadLabel(const DomNode& option) {
  const std::string* label = option.GetAttribute("label");
  const std::string text = label && !label->empty() ? *label : option.TextContent();
  std::string out;
  for (const char c : text) {
    if (absl::ascii_isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(absl::ascii_tolower(static_cast<unsigned char>(c)));
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The option elements of a select, in document order.
std::vector<DomNode*> OptionsOf(const DomNode& select) {
  std::vector<DomNode*> options;
  DomDocument::ForEachNodeIn(const_cast<DomNode*>(&select), [&](DomNode* node) {
    if (node->is_element() && node->tag() == "option") options.push_back(node);
  });
  return options;
}

// The index of the chosen option: the last one chosen by script or the user, else by its selected
// attribute; -1 when none is.
ptrdiff_t ChosenOption(const std::vector<DomNode*>& options) {
  ptrdiff_t chosen = -1;
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i]->checked_state.value_or(options[i]->GetAttribute("selected") != nullptr))
      chosen = static_cast<ptrdiff_t>(i);
  return chosen;
}

}  // namespace

void RenderFrame::ChooseSelectOption(const DomNode& select, const std::vector<DomNode*>& options, size_t to) {
  for (size_t i = 0; i < options.size(); ++i) options[i]->checked_state = i == to;
  const_cast<DomNode&>(select).checked_state.reset();
  edit_states_[&select].user_edited = true;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  DispatchDomEvent("input", &select, /*cancelable=*/false);
  if (weak) DispatchDomEvent("change", &select, /*cancelable=*/false);
}

bool RenderFrame::TypeAheadSelect(const DomNode& select, const std::string& typed) {
  if (select.tag() != "select" || select.GetAttribute("multiple") || IsDisabledControl(select)) return false;
  const base::TimeTicks now = base::TimeTicks::Now();
  if (type_ahead_select_ != &select || now - type_ahead_time_ > base::Seconds(1)) type_ahead_.clear();
  // A blank starts no search (it is part of one under way).
  if (type_ahead_.empty() && typed == " ") return false;
  type_ahead_select_ = &select;
  type_ahead_time_ = now;
  type_ahead_ += absl::AsciiStrToLower(typed);
  const std::vector<DomNode*> options = OptionsOf(select);
  const auto count = static_cast<ptrdiff_t>(options.size());
  if (count == 0) return true;
  ptrdiff_t selected = ChosenOption(options);
  // One character, however often typed, goes on from the chosen option; a longer text looks
  // from the chosen option itself.
  const bool one_character = type_ahead_.find_first_not_of(type_ahead_[0]) == std::string::npos;
  const std::string wanted = one_character ? type_ahead_.substr(0, 1) : type_ahead_;
  const ptrdiff_t from = one_character ? selected + 1 : std::max<ptrdiff_t>(selected, 0);
  ptrdiff_t to = -1;
  for (ptrdiff_t step = 0; step < count && to < 0; ++step) {
    const ptrdiff_t i = ((from + step) % count + count) % count;
    const DomNode* option = options[static_cast<size_t>(i)];
    if (!option->GetAttribute("disabled") && TypeAheadLabel(*option).starts_with(wanted)) to = i;
  }
  if (to < 0 || to == selected) return true;
  ChooseSelectOption(select, options, static_cast<size_t>(to));
  return true;
}

void RenderFrame::FocusAutofocusElement() {
  if (parent_ || focused_ || !document_) return;
  const DomNode* candidate = nullptr;
  DomDocument::ForEachNodeIn(document_->root(), [&](DomNode* node) {
    if (candidate || !node->is_element() || !node->GetAttribute("autofocus")) return;
    for (const DomNode* at = node->parent(); at; at = at->parent())
      if (at->is_element() && at->tag() == "template") return;
    if (IsFocusable(*node) && !IsDisabledControl(*node) && !IsHidden(*node)) candidate = node;
  });
  if (candidate) FocusElement(candidate);
}

bool RenderFrame::StepSelect(const DomNode& select, int32_t key_code) {
  const std::vector<DomNode*> options = OptionsOf(select);
  if (options.empty()) return true;
  // The selected option is the last one chosen, else, in a drop-down, the first that is enabled. A
  // list box (a size above 1) with none chosen, and a drop-down whose script chose none, show none:
  // an arrow there chooses the first enabled option.
  ptrdiff_t selected = ChosenOption(options);
  auto enabled = [&](ptrdiff_t i) { return !options[static_cast<size_t>(i)]->GetAttribute("disabled"); };
  const auto count = static_cast<ptrdiff_t>(options.size());
  const bool shows_none = selected < 0 && (IntegerAttributeOf(select, "size").value_or(0) > 1 || select.checked_state == true);
  if (selected < 0 && !shows_none)
    for (ptrdiff_t i = 0; i < count && selected < 0; ++i)
      if (enabled(i)) selected = i;
  ptrdiff_t to = selected;
  if (shows_none && (key_code == kVkeyUp || key_code == kVkeyDown)) {
    for (ptrdiff_t i = 0; i < count && to < 0; ++i)
      if (enabled(i)) to = i;
  } else if (key_code == kVkeyUp || key_code == kVkeyDown) {
    // The next enabled option that way; the choice stays at either end.
    const ptrdiff_t step = key_code == kVkeyDown ? 1 : -1;
    for (ptrdiff_t i = selected + step; i >= 0 && i < count; i += step)
      if (enabled(i)) {
        to = i;
        break;
      }
  } else {
    // Home and Page Up: the first enabled option; End and Page Down: the last.
    const bool first = key_code == kVkeyHome || key_code == kVkeyPrior;
    for (ptrdiff_t i = first ? 0 : count - 1; i >= 0 && i < count; i += first ? 1 : -1)
      if (enabled(i)) {
        to = i;
        break;
      }
  }
  if (to < 0 || to == selected) return true;
  ChooseSelectOption(select, options, static_cast<size_t>(to));
  return true;
}

// ---- The popup over the page ----

void RenderFrame::ShowValidationMessage(const DomNode& control, const std::string& message) {
  if (message.empty()) return;
  SendPopupHidden();
  popup_ = {};
  popup_.kind = PagePopup::Kind::kMessage;
  popup_.anchor = &control;
  popup_.message = message;
  ShowNativeValidationBubble(control);
  SchedulePaint(/*relayout=*/false);
}

void RenderFrame::OpenSelectPopup(const DomNode& select) {
  if (IsDisabledControl(select)) return;
  const std::vector<DomNode*> options = OptionsOf(select);
  if (options.empty()) return;
  SendPopupHidden();
  popup_ = {};
  popup_.kind = PagePopup::Kind::kOptions;
  popup_.anchor = &select;
  const ptrdiff_t chosen = ChosenOption(options);
  popup_.highlighted = options[static_cast<size_t>(std::max<ptrdiff_t>(chosen, 0))];
  // A window of its own where the browser can show one; the page's own list where it cannot.
  ShowNativeSelectPopup(select);
  SchedulePaint(/*relayout=*/false);
}

void RenderFrame::ClosePopup() {
  if (popup_.kind == PagePopup::Kind::kNone) return;
  SendPopupHidden();
  popup_ = {};
  SchedulePaint(/*relayout=*/false);
}

namespace {

bool OptionDisabled(const DomNode& option) {
  if (option.GetAttribute("disabled")) return true;
  const DomNode* group = option.parent();
  return group && group->is_element() && group->tag() == "optgroup" && group->GetAttribute("disabled");
}

}  // namespace

bool RenderFrame::HandlePopupInput(const render_common::InputEventBase& event, float view_x, float view_y,
                                   const std::string& typed) {
  if (popup_.kind == PagePopup::Kind::kNone) return false;
  const bool key_down = event.type == kRawKeyDown || event.type == kKeyDown;
  // A message goes with the next press or key; Escape is its own.
  if (popup_.kind == PagePopup::Kind::kMessage) {
    if (event.type == kMouseDown || key_down) {
      const bool escape = key_down && KeyCodeOf(static_cast<const KeyboardInputEvent&>(event)) == kVkeyEscape;
      ClosePopup();
      return escape;
    }
    return false;
  }
  const DomNode* select = popup_.anchor;
  // The select went (out of the tree, disabled, or lost the focus): so does its list.
  if (!select || !document_ || select->ComposedRoot() != document_->root() || IsDisabledControl(*select) ||
      focused_ != select) {
    ClosePopup();
    return false;
  }
  // The browser's window has the keys; a press in the page closes it.
  if (popup_.native) {
    if (event.type == kMouseDown) {
      mouse_down_target_ = nullptr;
      ClosePopup();
      return true;
    }
    return event.type == kChar || IsKeyboardEventType(event.type);
  }
  const std::vector<DomNode*> options = OptionsOf(*select);
  auto choose = [&](const DomNode* option) {
    ClosePopup();
    if (!option || OptionDisabled(*option)) return;
    const auto at = std::find(options.begin(), options.end(), option);
    if (at == options.end()) return;
    const size_t index = static_cast<size_t>(at - options.begin());
    if (static_cast<ptrdiff_t>(index) == ChosenOption(options)) return;
    ChooseSelectOption(*select, options, index);
  };
  const bool mouse = event.type == kMouseDown || event.type == kMouseUp || event.type == kMouseMove ||
                     event.type == kMouseWheel || event.type == kContextMenu;
  if (mouse) {
    const layout::LaidOutOption* under = nullptr;
    bool inside = false;
    if (geometry_) {
      const float x = view_x + scroll_x_, y = view_y + scroll_y_;
      const layout::LayoutResult& result = geometry_->result();
      if (result.popup)
        inside = x >= result.popup->x && x < result.popup->x + result.popup->width && y >= result.popup->y &&
                 y < result.popup->y + result.popup->height;
      for (const layout::LaidOutOption& row : result.options)
        if (row.popup && x >= row.x && x < row.x + row.width && y >= row.y && y < row.y + row.height) under = &row;
    }
    if (event.type == kMouseMove) {
      if (under && !under->disabled && under->option != popup_.highlighted) {
        popup_.highlighted = under->option;
        SchedulePaint(/*relayout=*/false);
      }
      return true;
    }
    if (event.type == kMouseDown) {
      // A press on an option chooses it; one outside the list closes it and goes no further.
      mouse_down_target_ = nullptr;
      if (under && !under->disabled) choose(under->option);
      else if (!inside) ClosePopup();
      return true;
    }
    return true;
  }
  if (event.type == kChar) {
    if (typed.empty() || typed == " ") return true;
    // Typing lights the next option whose label starts with what was typed in the last second.
    const base::TimeTicks now = base::TimeTicks::Now();
    if (now - popup_.typed_time > base::Seconds(1)) popup_.typed.clear();
    popup_.typed_time = now;
    popup_.typed += absl::AsciiStrToLower(typed);
    const auto count = static_cast<ptrdiff_t>(options.size());
    ptrdiff_t lit = 0;
    for (ptrdiff_t i = 0; i < count; ++i)
      if (options[static_cast<size_t>(i)] == popup_.highlighted) lit = i;
    const bool one_character = popup_.typed.find_first_not_of(popup_.typed[0]) == std::string::npos;
    const std::string wanted = one_character ? popup_.typed.substr(0, 1) : popup_.typed;
    const ptrdiff_t from = one_character ? lit + 1 : lit;
    for (ptrdiff_t step = 0; step < count; ++step) {
      const DomNode* option = options[static_cast<size_t>(((from + step) % count + count) % count)];
      if (!OptionDisabled(*option) && TypeAheadLabel(*option).starts_with(wanted)) {
        popup_.highlighted = option;
        SchedulePaint(/*relayout=*/false);
        break;
      }
    }
    return true;
  }
  if (!IsKeyboardEventType(event.type)) return false;
  if (!key_down) return true;
  const auto& key = static_cast<const KeyboardInputEvent&>(event);
  const int32_t code = KeyCodeOf(key);
  if (code == kVkeyEscape || code == kVkeyF1 + 3 || ((code == kVkeyUp || code == kVkeyDown) && (key.modifiers & kAltKey))) {
    ClosePopup();
    return true;
  }
  if (code == kVkeyReturn || code == kVkeySpace) {
    choose(popup_.highlighted);
    return true;
  }
  // Tab chooses nothing: the list closes and the focus moves on.
  if (code == kVkeyTab) {
    ClosePopup();
    return false;
  }
  const auto count = static_cast<ptrdiff_t>(options.size());
  ptrdiff_t lit = -1;
  for (ptrdiff_t i = 0; i < count; ++i)
    if (options[static_cast<size_t>(i)] == popup_.highlighted) lit = i;
  ptrdiff_t to = -1;
  auto enabled = [&](ptrdiff_t i) { return !OptionDisabled(*options[static_cast<size_t>(i)]); };
  if (code == kVkeyUp || code == kVkeyDown) {
    const ptrdiff_t step = code == kVkeyDown ? 1 : -1;
    for (ptrdiff_t i = lit + step; i >= 0 && i < count && to < 0; i += step)
      if (enabled(i)) to = i;
  } else if (code == kVkeyHome || code == kVkeyEnd || code == kVkeyPrior || code == kVkeyNext) {
    // Home and End go to either end; Page Up and Page Down a page of the list's rows that way.
    constexpr ptrdiff_t kPage = 19;
    const bool back = code == kVkeyHome || code == kVkeyPrior;
    ptrdiff_t target = code == kVkeyHome ? 0 : code == kVkeyEnd ? count - 1 : std::clamp(lit + (back ? -kPage : kPage), ptrdiff_t{0}, count - 1);
    for (ptrdiff_t i = target; i >= 0 && i < count && to < 0; i += back ? 1 : -1)
      if (enabled(i)) to = i;
  }
  if (to >= 0 && options[static_cast<size_t>(to)] != popup_.highlighted) {
    popup_.highlighted = options[static_cast<size_t>(to)];
    SchedulePaint(/*relayout=*/false);
  }
  return true;
}

void RenderFrame::PressSelect(const DomNode& select, float view_x, float view_y, int32_t modifiers) {
  if (IsDisabledControl(select)) return;
  if (!select.GetAttribute("multiple") && IntegerAttributeOf(select, "size").value_or(0) <= 1) {
    OpenSelectPopup(select);
    return;
  }
  if (!geometry_) return;
  const float x = view_x + scroll_x_, y = view_y + scroll_y_;
  const DomNode* pressed = nullptr;
  for (const layout::LaidOutOption& row : geometry_->result().options)
    if (!row.popup && row.select == &select && x >= row.x && x < row.x + row.width && y >= row.y && y < row.y + row.height)
      pressed = row.disabled ? nullptr : row.option;
  if (!pressed) return;
  const std::vector<DomNode*> options = OptionsOf(select);
  const auto at = std::find(options.begin(), options.end(), pressed);
  if (at == options.end()) return;
  const size_t index = static_cast<size_t>(at - options.begin());
  if (!select.GetAttribute("multiple")) {
    if (static_cast<ptrdiff_t>(index) != ChosenOption(options)) ChooseSelectOption(select, options, index);
    return;
  }
  // A multiple one: the options' selectedness as the press leaves it.
  std::vector<bool> chosen(options.size());
  for (size_t i = 0; i < options.size(); ++i)
    chosen[i] = options[i]->checked_state.value_or(options[i]->GetAttribute("selected") != nullptr);
  const std::vector<bool> before = chosen;
  const auto anchor = std::find(options.begin(), options.end(), list_box_anchor_);
  if ((modifiers & kShiftKey) && anchor != options.end()) {
    const size_t from = std::min(index, static_cast<size_t>(anchor - options.begin()));
    const size_t to = std::max(index, static_cast<size_t>(anchor - options.begin()));
    for (size_t i = 0; i < options.size(); ++i) chosen[i] = i >= from && i <= to && !OptionDisabled(*options[i]);
  } else if (modifiers & kControlKey) {
    chosen[index] = !chosen[index];
    list_box_anchor_ = pressed;
  } else {
    for (size_t i = 0; i < options.size(); ++i) chosen[i] = i == index;
    list_box_anchor_ = pressed;
  }
  if (chosen == before) return;
  for (size_t i = 0; i < options.size(); ++i) options[i]->checked_state = chosen[i];
  const_cast<DomNode&>(select).checked_state.reset();
  edit_states_[&select].user_edited = true;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  SchedulePaint(/*relayout=*/false);
  DispatchDomEvent("input", &select, /*cancelable=*/false);
  if (weak) DispatchDomEvent("change", &select, /*cancelable=*/false);
}

}  // namespace engine
