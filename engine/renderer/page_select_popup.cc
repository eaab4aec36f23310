// An open select's options as a popup window the browser shows over the page's window, so that a
// long list can reach past the window as a desktop's drop-down does. The frame sends the options
// (labels, option groups, disabled ones, the selected one) with the select's place, font size and
// colours; the browser's answer, when the popup goes, is the pick. Where the browser can make no
// window (no display, a page no view draws), the frame draws its own list in the page.
//
// A child frame's popup goes the same way, through the top frame's channel (the browser shows one
// popup window per page): its place is the control's in the frame moved by the frame's origin in
// the view (the iframes' boxes and their parents' scrolls), and the top frame hands the answer to
// the frame that asked. A frame that shows one takes the page's popup window from another.
#include "engine/renderer/page_select_popup.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "engine/common/frame_channel.h"
#include "engine/common/frame_messages.h"
#include "engine/common/page_display_list.h"
#include "engine/renderer/page_hit_test.h"
#include "engine/renderer/page_layout.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

// A label as the list shows it: the `label` attribute, else the text, its blanks collapsed.
std::string ShownLabel(const DomNode& node, bool group) {
  const std::string* label = node.GetAttribute("label");
  const std::string text = group ? (label ? *label : std::string())
                                 : (label && !label->empty() ? *label : node.TextContent());
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  // Cut on a character's first byte.
  if (out.size() > kMaxSelectPopupLabelBytes) {
    size_t cut = kMaxSelectPopupLabelBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

bool Disabled(const DomNode& option) {
  if (option.GetAttribute("disabled")) return true;
  const DomNode* group = option.parent();
  return group && group->is_element() && group->tag() == "optgroup" && group->GetAttribute("disabled");
}

std::vector<DomNode*> Options(const DomNode& select) {
  std::vector<DomNode*> options;
  DomDocument::ForEachNodeIn(const_cast<DomNode*>(&select), [&](DomNode* node) {
    if (node->is_element() && node->tag() == "option") options.push_back(node);
  });
  return options;
}

// The option a one-line select shows: the last one chosen, else the first that is enabled, unless
// a script chose none (-1).
ptrdiff_t Chosen(const DomNode& select, const std::vector<DomNode*>& options) {
  ptrdiff_t chosen = -1;
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i]->checked_state.value_or(options[i]->GetAttribute("selected") != nullptr))
      chosen = static_cast<ptrdiff_t>(i);
  if (chosen >= 0 || select.checked_state == true) return chosen;
  for (size_t i = 0; i < options.size(); ++i)
    if (!Disabled(*options[i])) return static_cast<ptrdiff_t>(i);
  return -1;
}

// A coordinate the browser takes: within the limit, 0 for one that is no number.
float AnchorCoordinate(float value, float least) {
  constexpr float kMost = kMaxPopupAnchorCoordinate - 1;
  return std::isnan(value) ? std::max(0.f, least) : std::clamp(value, least, kMost);
}

}  // namespace

void WriteSelectPopupList(const SelectPopupList& list, PayloadWriter* out) {
  constexpr float kLeast = -(kMaxPopupAnchorCoordinate - 1);
  const size_t count = std::min<size_t>(list.items.size(), kMaxSelectPopupItems);
  int32_t selected = list.selected;
  if (selected < 0 || size_t(selected) >= count || list.items[size_t(selected)].group) selected = -1;
  out->F32(AnchorCoordinate(list.x, kLeast)).F32(AnchorCoordinate(list.y, kLeast))
      .F32(AnchorCoordinate(list.width, 0)).F32(AnchorCoordinate(list.height, 0))
      .F32(std::isnan(list.font_size) ? 13.f : std::clamp(list.font_size, 1.f, 1000.f))
      .U32(list.color).U32(list.background).I32(selected).U32(uint32_t(count));
  for (size_t i = 0; i < count; ++i) {
    const SelectPopupList::Item& item = list.items[i];
    out->Bool(item.group).Bool(item.disabled).String(DisplayText(item.label, kMaxSelectPopupLabelBytes));
  }
}

bool RenderFrame::ShowNativeSelectPopup(const DomNode& select) {
  if (!page_drawn() || !document_ || popup_.kind != PagePopup::Kind::kOptions || popup_.anchor != &select)
    return false;
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry || popup_.anchor != &select) return false;
  const layout::LaidOutBox* box = nullptr;
  for (const layout::LaidOutBox& laid : geometry->result().boxes)
    if (laid.element == &select) box = &laid;
  float origin_x = 0, origin_y = 0;
  if (!box || !ViewportOrigin(&origin_x, &origin_y)) return false;
  TakePagePopup();
  // The items in the list's order: a group's label, then its options.
  std::vector<const DomNode*> items;
  SelectPopupList list;
  const std::vector<DomNode*> options = Options(select);
  const ptrdiff_t chosen = Chosen(select, options);
  DomDocument::ForEachNodeIn(const_cast<DomNode*>(&select), [&](DomNode* node) {
    if (!node->is_element() || list.items.size() >= kMaxSelectPopupItems) return;
    const bool group = node->tag() == "optgroup";
    if (!group && node->tag() != "option") return;
    if (!group && chosen >= 0 && options[static_cast<size_t>(chosen)] == node) list.selected = int32_t(list.items.size());
    list.items.push_back(
        {group, group ? node->GetAttribute("disabled") != nullptr : Disabled(*node), ShownLabel(*node, group)});
    items.push_back(group ? nullptr : node);
  });
  list.x = box->x - scroll_x_ + origin_x;
  list.y = box->y - scroll_y_ + origin_y;
  list.width = box->width;
  list.height = box->height;
  list.font_size = box->font_size;
  list.color = box->color;
  list.background = box->background >> 24 ? box->background : 0xFFFFFFFFu;
  // Numbered page-wide: the answer comes to the top frame, whichever frame asked.
  const uint64_t request = ++top()->popup_requests_;
  PayloadWriter payload;
  payload.U64(request);
  WriteSelectPopupList(list, &payload);
  // Asked and answered at once, so the page knows whether to draw the list itself.
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const std::string reply = top()->host_.CallSync(kShowSelectPopupMethod, std::move(payload));
  if (!weak) return false;
  PayloadReader reader(reply);
  bool shown = false;
  if (!reader.Bool(&shown) || !reader.AtEnd() || !shown) return false;
  // The page may have changed while the browser answered.
  if (popup_.kind != PagePopup::Kind::kOptions || popup_.anchor != &select) {
    top()->host_.Send(kHideSelectPopupMethod, PayloadWriter());
    return false;
  }
  popup_.native = true;
  top()->native_popup_owner_ = weak;
  popup_.request = request;
  popup_.items = std::move(items);
  return true;
}

void RenderFrame::AnswerSelectPopup(uint64_t request, int32_t picked) {
  // The browser answers the top frame: the popup may be a child frame's.
  if (!parent_)
    if (RenderFrame* owner = native_popup_owner_.get(); owner && owner != this)
      return owner->AnswerSelectPopup(request, picked);
  if (popup_.kind != PagePopup::Kind::kOptions || !popup_.native || popup_.request != request) return;
  if (top()->native_popup_owner_.get() == this) top()->native_popup_owner_ = {};
  const DomNode* select = popup_.anchor;
  const DomNode* option = picked >= 0 && size_t(picked) < popup_.items.size() ? popup_.items[size_t(picked)] : nullptr;
  popup_ = {};
  SchedulePaint(/*relayout=*/false);
  // A pick for a select that went, or of an option that did, picks nothing.
  if (!option || !select || !document_ || select->ComposedRoot() != document_->root() || IsDisabledControl(*select) ||
      Disabled(*option))
    return;
  const std::vector<DomNode*> options = Options(*select);
  const auto at = std::find(options.begin(), options.end(), option);
  if (at == options.end()) return;
  const size_t index = static_cast<size_t>(at - options.begin());
  if (static_cast<ptrdiff_t>(index) == Chosen(*select, options)) return;
  ChooseSelectOption(*select, options, index);
}

bool RenderFrame::ShowNativeValidationBubble(const DomNode& control) {
  if (!page_drawn() || !document_ || popup_.kind != PagePopup::Kind::kMessage || popup_.anchor != &control)
    return false;
  const layout::PageGeometry* geometry = CurrentGeometry();
  if (!geometry || popup_.anchor != &control) return false;
  const layout::LaidOutBox* box = nullptr;
  for (const layout::LaidOutBox& laid : geometry->result().boxes)
    if (laid.element == &control) box = &laid;
  float origin_x = 0, origin_y = 0;
  if (!box || !ViewportOrigin(&origin_x, &origin_y)) return false;
  TakePagePopup();
  std::string message = popup_.message;
  if (message.size() > kMaxValidationBubbleBytes) {
    size_t cut = kMaxValidationBubbleBytes;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message.resize(cut);
  }
  PayloadWriter payload;
  payload.F32(box->x - scroll_x_ + origin_x).F32(box->y - scroll_y_ + origin_y).F32(box->width).F32(box->height)
      .String(message);
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const std::string reply = top()->host_.CallSync(kShowValidationBubbleMethod, std::move(payload));
  if (!weak) return false;
  PayloadReader reader(reply);
  bool shown = false;
  if (!reader.Bool(&shown) || !reader.AtEnd() || !shown) return false;
  if (popup_.kind != PagePopup::Kind::kMessage || popup_.anchor != &control) {
    top()->host_.Send(kHideValidationBubbleMethod, PayloadWriter());
    return false;
  }
  popup_.native = true;
  top()->native_popup_owner_ = weak;
  return true;
}

void RenderFrame::TakePagePopup() {
  RenderFrame* top_frame = top();
  RenderFrame* owner = top_frame->native_popup_owner_.get();
  if (!owner || owner == this) return;
  // The page shows one popup window: another frame's goes.
  owner->SendPopupHidden();
  owner->popup_ = {};
  owner->SchedulePaint(/*relayout=*/false);
}

void RenderFrame::SendPopupHidden() {
  if (!popup_.native) return;
  // Only the frame whose popup the browser shows hides it.
  RenderFrame* top_frame = top();
  if (top_frame->native_popup_owner_.get() != this) return;
  top_frame->native_popup_owner_ = {};
  top_frame->host_.Send(popup_.kind == PagePopup::Kind::kMessage ? kHideValidationBubbleMethod
                                                                 : kHideSelectPopupMethod,
                        PayloadWriter());
}

}  // namespace engine
