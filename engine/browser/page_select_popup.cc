// A main frame's open select as a popup of the page's view host: the renderer's description read
// and checked, the popup's pick sent back as the answer once it goes.
#include <memory>
#include <utility>

#include "base/strings/utf.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/page_widget_view.h"
#include "engine/common/frame_channel.h"
#include "engine/common/frame_messages.h"

namespace engine {

// On false, `params` may be partly filled, so the caller must not use it.
bool ReadSelectPopupParams(PayloadReader* payload, SelectPopupParams* params) {
  float x = 0, y = 0, width = 0, height = 0;
  uint32_t count = 0;
  // The count is checked before the loop, which bounds how many items a message can make the
  // browser read and store.
  if (!payload->F32(&x) || !payload->F32(&y) || !payload->F32(&width) || !payload->F32(&height) ||
      !payload->F32(&params->font_size) || !payload->U32(&params->color) || !payload->U32(&params->background) ||
      !payload->I32(&params->selected) || !payload->U32(&count) || count > kMaxSelectPopupItems)
    return false;
  // A box the view could hold, a font a list can show.
  for (float v : {x, y, width, height})
    if (!(v > -kMaxPopupAnchorCoordinate && v < kMaxPopupAnchorCoordinate)) return false;
  // The tests are written as negated ranges because each comparison with NaN is false, so a NaN is
  // refused too.
  if (!(width >= 0 && height >= 0) || !(params->font_size >= 1 && params->font_size <= 1000)) return false;
  // Fractions are cut toward zero (10.9 becomes 10). The range check has to come first, since
  // converting a float that does not fit an int32_t is undefined.
  params->anchor = {int32_t(x), int32_t(y), int32_t(width), int32_t(height)};
  for (uint32_t i = 0; i < count; ++i) {
    SelectPopupItem item;
    if (!payload->Bool(&item.group) || !payload->Bool(&item.disabled) || !payload->String(&item.label) ||
        item.label.size() > kMaxSelectPopupLabelBytes || !base::IsValidUtf8(item.label))
      return false;
    params->items.push_back(std::move(item));
  }
  // -1 stands for no selection; with 3 items, -1 to 2 pass. The group test needs the items, so it
  // follows the loop, and the range test before it keeps the index valid.
  if (params->selected < -1 || params->selected >= int32_t(count) ||
      (params->selected >= 0 && params->items[size_t(params->selected)].group))
    return false;
  // Bytes left over make the message malformed.
  return payload->AtEnd();
}

// False means a malformed message, with no reply sent. A popup that could not be shown is a normal
// outcome: the reply carries false and the method returns true.
bool ShowPageSelectPopup(FrameHost* frame, PayloadReader* payload, ChannelResponder responder) {
  uint64_t request = 0;
  SelectPopupParams params;
  if (!payload->U64(&request) || !ReadSelectPopupParams(payload, &params)) return false;
  PageWidgetView* view = PageWidgetView::FromPage(frame->page());
  const bool shown =
      view && view->host()->ShowSelectPopup(
                  params, base::BindOnce(
                              [](base::WeakReference<FrameHost> frame, uint64_t request, int32_t picked) {
                                // The popup may close after the frame has gone, and the pick is
                                // then dropped.
                                if (FrameHost* host = frame.get()) host->SendSelectPopupClosed(request, picked);
                              },
                              frame->GetWeakReference(), request));
  PayloadWriter reply;
  reply.Bool(shown);
  responder.Reply(reply.TakeBytes());
  return true;
}

// `request` goes back as it came in, which ties the pick to the ask that opened the popup.
void FrameHost::SendSelectPopupClosed(uint64_t request, int32_t picked) {
  PayloadWriter payload;
  payload.U64(request).I32(picked);
  frame_.Send(kSelectPopupClosedMethod, std::move(payload));
}

void HidePageSelectPopup(PageContents* page) {
  if (PageWidgetView* view = PageWidgetView::FromPage(page)) view->host()->HideSelectPopup();
}

// Follows the same contract as ShowPageSelectPopup. An empty message is well formed but shows
// nothing, so the reply is false.
bool ShowPageValidationBubble(PageContents* page, PayloadReader* payload, ChannelResponder responder) {
  float x = 0, y = 0, width = 0, height = 0;
  std::string message;
  // 1048576, exclusive on both sides; a float holds it exactly and every value inside fits an
  // int32_t.
  constexpr float kLimit = 1 << 20;
  if (!payload->F32(&x) || !payload->F32(&y) || !payload->F32(&width) || !payload->F32(&height) ||
      !payload->String(&message) || !payload->AtEnd() || message.size() > kMaxValidationBubbleBytes ||
      !base::IsValidUtf8(message))
    return false;
  for (float v : {x, y, width, height})
    if (!(v > -kLimit && v < kLimit)) return false;
  PageWidgetView* view = PageWidgetView::FromPage(page);
  const bool shown = view && !message.empty() &&
                     view->host()->ShowValidationBubble({int32_t(x), int32_t(y), int32_t(width), int32_t(height)}, message);
  PayloadWriter reply;
  reply.Bool(shown);
  responder.Reply(reply.TakeBytes());
  return true;
}

void HidePageValidationBubble(PageContents* page) {
  if (PageWidgetView* view = PageWidgetView::FromPage(page)) view->host()->HideValidationBubble();
}

}  // namespace engine
