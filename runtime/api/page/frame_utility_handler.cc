#include "runtime/api/page/frame_utility_handler.h"

#include "engine/browser/renderer_host.h"
#include <bit>
#include <cmath>

#include "runtime/api/page/page_event_emitters.h"
#include "runtime/api/page/page_services.h"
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
  if (method == kSetFrameZoomLevelMethod || method == kGetFrameZoomLevelMethod) {
    uint64_t bits = 0;
    if (method == kSetFrameZoomLevelMethod && !payload.U64(&bits)) return false;
    if (!payload.AtEnd()) return false;
    engine::FrameHost* frame = engine::FrameHost::FromId(process_id_, routing_id_);
    ZoomHelper* zoom = nullptr;
    if (frame && frame->page()) {
      zoom = ZoomHelper::FromPage(frame->page());
      if (!zoom) zoom = ZoomHelper::CreateForPage(frame->page());
    }
    if (method == kSetFrameZoomLevelMethod) {
      // A level that is not a finite number is not one.
      const double level = std::bit_cast<double>(bits);
      if (zoom && std::isfinite(level)) zoom->SetZoomLevel(level);
      return true;
    }
    engine::PayloadWriter reply;
    reply.U64(std::bit_cast<uint64_t>(zoom ? zoom->zoom_level() : 0.0));
    responder.Reply(reply.TakeBytes());
    return true;
  }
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
