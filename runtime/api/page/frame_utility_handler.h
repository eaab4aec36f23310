// The browser's end of a frame's FrameUtilityInterface: what the renderer reports about the
// page (its draggable regions, its first visually non-empty layout, its level) and its question
// for the page's level. Each call goes to the page's script object, looked up anew: a page the
// application has no object for ignores them (a level question gets the empty reply).
#ifndef BRONTILE_RUNTIME_API_PAGE_FRAME_UTILITY_HANDLER_H_
#define BRONTILE_RUNTIME_API_PAGE_FRAME_UTILITY_HANDLER_H_

#include <cstdint>
#include <vector>

#include "base/supports_user_data.h"
#include "engine/browser/page_contents.h"
#include "engine/common/frame_channel.h"
#include "runtime/common/framework_interfaces.h"

namespace runtime {

class PageObject;

// The page's main-frame facts, on the page's user data.
class PageFrameFacts : public base::SupportsUserData::Data {
 public:
  // The page's facts; null until its main frame reported something.
  static PageFrameFacts* FromPage(engine::PageContents* page);

  const std::vector<DragRegionRecord>& draggable_regions() const { return draggable_regions_; }
  bool had_first_layout() const { return had_first_layout_; }

 private:
  friend class FrameUtilityHandler;
  friend void SetPageRegions(PageObject* object, std::vector<DragRegionRecord> regions);
  static PageFrameFacts* GetOrCreate(engine::PageContents* page);

  std::vector<DragRegionRecord> draggable_regions_;
  bool had_first_layout_ = false;
};

// The page's regions, replacing the previous ones, unless the page's owner window takes none (a
// window with a frame of its own moves by its title bar).
void SetPageRegions(PageObject* object, std::vector<DragRegionRecord> regions);
// The page's level, as its frames report it, and back.
void SetPageLevel(PageObject* object, double level);
double GetPageLevel(PageObject* object);

class FrameUtilityHandler : public engine::ChannelReceiver {
 public:
  explicit FrameUtilityHandler(engine::FrameHost* frame);

  // Adds the handler's binder to a frame host's registry.
  static void BindForFrame(engine::FrameHost* frame, engine::InterfaceRegistry* registry);

  // A malformed message closes the frame's channel. Sub frames' regions are read and dropped (the
  // window follows its main document), and only the main frame's first layout is the page's.
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override;

 private:
  const int32_t process_id_;
  const uint32_t routing_id_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_FRAME_UTILITY_HANDLER_H_
