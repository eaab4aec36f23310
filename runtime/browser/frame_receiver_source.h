// Page data that serves one interface per frame of its page: the binders find it on the page by
// its key and let it make the frame's receiver. Without the page data the request is dropped.
#ifndef BRONTILE_RUNTIME_BROWSER_FRAME_RECEIVER_SOURCE_H_
#define BRONTILE_RUNTIME_BROWSER_FRAME_RECEIVER_SOURCE_H_

#include <memory>

#include "base/supports_user_data.h"
#include "engine/common/frame_channel.h"
#include "engine/common/frame_messages.h"

namespace engine {
class FrameHost;
class PageContents;
}  // namespace engine

namespace runtime {

class FrameReceiverSource : public base::SupportsUserData::Data {
 public:
  // Null when the frame is not served (the request is dropped).
  virtual std::unique_ptr<engine::ChannelReceiver> BindFrameReceiver(engine::FrameHost* frame) = 0;
};

// The keys: the page's form-suggestion tracker, and the window layer's object of the page.
inline constexpr char kAutofillPageTrackerKey[] = "autofill-page-tracker";
inline constexpr char kPageFrameReceiverKey[] = "page-frame-receiver";
// The interfaces they serve.
inline constexpr const char* kAutofillFrameInterface = engine::kSuggestionPopupInterface;
inline constexpr char kPageFrameInterface[] = "brontile.PageFrame";

// What `page` carries under `key` (one of the two above); null without page or data.
FrameReceiverSource* FindFrameReceiverSource(engine::PageContents* page, const char* key);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_FRAME_RECEIVER_SOURCE_H_
