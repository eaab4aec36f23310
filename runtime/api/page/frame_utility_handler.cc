#include "runtime/api/page/frame_utility_handler.h"

#include "engine/browser/renderer_host.h"
#include "runtime/api/page/page_event_emitters.h"
#include "runtime/browser/binder_holder.h"

namespace runtime {
namespace {

const char kPageFrameFactsKey = 0;

}  // namespace

PageFrameFacts* PageFrameFacts::FromPage(engine::PageContents* page) {
  return page ? static_cast<PageFrameFacts*>(page->GetUserData(&kPageFrameFactsKey)) : nullptr;
}

PageFrameFacts* PageFrameFacts::GetOrCreate(engine::PageContents* page) {
  if (PageFrameFacts* facts = FromPage(page)) return facts;
  page->SetUserData(&kPageFrameFactsKey, std::unique_ptr<PageFrameFacts>(new PageFrameFacts()));
  return FromPage(page);
}

FrameUtilityHandler::FrameUtilityHandler(engine::FrameHost* frame)
    : process_id_(frame->renderer()->id()), routing_id_(frame->routing_id()) {}

void FrameUtilityHandler::BindForFrame(engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
  registry->AddInterface(kFrameUtilityInterface,
                         HoldFrameBinder(frame, [](engine::FrameHost* host) -> std::unique_ptr<engine::ChannelReceiver> {
                           return std::make_unique<FrameUtilityHandler>(host);
                         }));
}

bool FrameUtilityHandler::OnChannelMessage(uint32_t method, engine::PayloadReader& payload,
                                           engine::ChannelResponder responder) {
  std::vector<DragRegionRecord> regions;
  switch (method) {
    case kUpdateDraggableRegionsMethod:
      if (!ReadDragRegionRecords(&payload, &regions)) return false;
      break;
    case kFirstMeaningfulLayoutMethod:
      if (!payload.AtEnd()) return false;
      break;
    default:
      return false;
  }
  engine::FrameHost* frame = engine::FrameHost::FromId(process_id_, routing_id_);
  if (!frame || !frame->is_main_frame()) return true;
  PageFrameFacts* facts = PageFrameFacts::GetOrCreate(frame->page());
  if (method == kUpdateDraggableRegionsMethod) {
    facts->draggable_regions_ = std::move(regions);
  } else {
    facts->had_first_layout_ = true;
    EmitMainFrameEvent(FindPageObjectForContents(frame->page()), frame);
  }
  return true;
}

}  // namespace runtime
