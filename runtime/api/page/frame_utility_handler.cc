#include "runtime/api/page/frame_utility_handler.h"

#include <bit>
#include <cmath>

#include "engine/browser/renderer_host.h"

#include "runtime/api/page/page_event_emitters.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/binder_holder.h"
#include "runtime/browser/window/native_window.h"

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
  uint64_t level_bits = 0;
  switch (method) {
    case kUpdateDraggableRegionsMethod:
      if (!ReadDragRegionRecords(&payload, &regions)) return false;
      break;
    case kFirstMeaningfulLayoutMethod:
    case kGetFrameZoomLevelMethod:
      if (!payload.AtEnd()) return false;
      break;
    case kSetFrameZoomLevelMethod:
      if (!payload.U64(&level_bits) || !payload.AtEnd()) return false;
      break;
    default:
      return false;
  }
  engine::FrameHost* frame = engine::FrameHost::FromId(process_id_, routing_id_);
  if (!frame) return true;
  if (method == kFirstMeaningfulLayoutMethod && frame->is_main_frame())
    PageFrameFacts::GetOrCreate(frame->page())->had_first_layout_ = true;
  PageObject* object = FindPageObjectForContents(frame->page());
  // The responder goes unanswered: the renderer hears an empty reply.
  if (!object) return true;
  switch (method) {
    case kUpdateDraggableRegionsMethod:
      if (frame->is_main_frame()) SetPageRegions(object, std::move(regions));
      break;
    case kFirstMeaningfulLayoutMethod:
      EmitMainFrameEvent(object, frame);
      break;
    case kSetFrameZoomLevelMethod:
      SetPageLevel(object, std::bit_cast<double>(level_bits));
      break;
    case kGetFrameZoomLevelMethod: {
      engine::PayloadWriter reply;
      reply.U64(std::bit_cast<uint64_t>(GetPageLevel(object)));
      responder.Reply(reply.TakeBytes());
      break;
    }
  }
  return true;
}

void SetPageRegions(PageObject* object, std::vector<DragRegionRecord> regions) {
  if (!object || !object->page()) return;
  if (NativeWindow* window = object->owner_window(); window && window->has_frame()) return;
  PageFrameFacts::GetOrCreate(object->page())->draggable_regions_ = std::move(regions);
}

void SetPageLevel(PageObject* object, double level) {
  // A level that is not a finite number is not one.
  if (!object || !object->page() || !std::isfinite(level)) return;
  if (PageZoomController* controller = PageZoomController::GetOrCreateForPage(object->page()))
    controller->SetZoomLevel(level);
}

double GetPageLevel(PageObject* object) {
  PageZoomController* controller = object && object->page() ? PageZoomController::FromPage(object->page()) : nullptr;
  return controller ? controller->GetZoomLevel() : 0;
}

}  // namespace runtime
