// The browser end of a page's messages: the frame's handler of the framework's browser interface
// finds the page object of its page and calls one of the five entry points, which emit internal
// events on the page object's wrapper for the framework's script to pass on:
//
//   internal-message       (event, internal, channel, value)
//   internal-invoke        (event, internal, channel, value)          event.replyTarget answers
//   internal-port-message  (event, false, channel, value, [ports])
//   internal-sync-message  (event, internal, channel, value)          event.replyTarget answers
//   internal-host-message  (event, channel, value)
//
// The event carries senderFrameId and senderProcessId when the sending frame is known.
#ifndef BRONTILE_RUNTIME_API_PAGE_PAGE_MESSAGES_H_
#define BRONTILE_RUNTIME_API_PAGE_PAGE_MESSAGES_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/browser/page_contents.h"
#include "engine/common/frame_channel.h"
#include "engine/common/serialized_value_message.h"
#include "runtime/api/page/reply_channel.h"

namespace runtime {

class PageObject;

inline constexpr char kInternalMessageEvent[] = "internal-message";
inline constexpr char kInternalInvokeEvent[] = "internal-invoke";
inline constexpr char kInternalPortMessageEvent[] = "internal-port-message";
inline constexpr char kInternalSyncMessageEvent[] = "internal-sync-message";
inline constexpr char kInternalHostMessageEvent[] = "internal-host-message";
// The framework's synchronous request of a frame's renderer for its page scripts, answered here
// rather than by script: arguments [withSources], answer [{path, source?}] in running order, the
// sources (read from files or application archives) only when asked for and readable.
inline constexpr char kPageScriptsChannel[] = "brontile:page-scripts";

// Each consumes its message. `frame` may be null (the sender is then not named on the event).
void OnPageMessage(PageObject* object, bool internal, const std::string& channel,
                   engine::SerializedValueMessage message, engine::FrameHost* frame);
void OnPageInvoke(PageObject* object, bool internal, const std::string& channel,
                  engine::SerializedValueMessage message, PageReplyCallback reply, engine::FrameHost* frame);
void OnPagePortMessage(PageObject* object, const std::string& channel, engine::TransferableValueMessage message,
                       engine::FrameHost* frame);
void OnPageSyncMessage(PageObject* object, bool internal, const std::string& channel,
                       engine::SerializedValueMessage message, PageReplyCallback reply, engine::FrameHost* frame);
void OnPageHostMessage(PageObject* object, const std::string& channel, engine::SerializedValueMessage message,
                       engine::FrameHost* frame);

// The browser end of the framework's browser interface for one frame: reads each message (a
// malformed one closes the frame's channel) and forwards it to the entry points of the page's
// object, with the frame looked up by its id (null once it is gone). Messages for a page without
// a page object are dropped, replies with them (the renderer then hears an empty reply). The
// frame's channel owns the handler: it goes when the renderer closes its end, or with the frame.
class FrameIpcHandler : public engine::ChannelReceiver, private engine::PageContentsObserver {
 public:
  explicit FrameIpcHandler(engine::FrameHost* frame);
  ~FrameIpcHandler() override;

  // Adds the handler's binder to a frame host's registry: main frames always get a handler,
  // sub-frames when their page's preferences run the framework in sub-frames.
  static void BindForFrame(engine::FrameHost* frame, engine::InterfaceRegistry* registry);
  // Handlers alive in this process (tests).
  static int live_count();

  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override;

  // The five methods, in the interface's order.
  void SendMessage(bool internal, const std::string& channel, engine::SerializedValueMessage arguments);
  void Invoke(bool internal, const std::string& channel, engine::SerializedValueMessage arguments,
              PageReplyCallback reply);
  void PostMessage(const std::string& channel, engine::TransferableValueMessage message);
  void SendMessageSync(bool internal, const std::string& channel, engine::SerializedValueMessage arguments,
                       PageReplyCallback reply);
  void SendMessageToHost(const std::string& channel, engine::SerializedValueMessage arguments);

 private:
  PageObject* FindPageObject() const;
  engine::FrameHost* FindFrame() const { return engine::FrameHost::FromId(process_id_, routing_id_); }
  void OnPageDestroyed(engine::PageContents* page) override;
  void WillDispatchBeforeUnload() override;

  const int32_t process_id_;
  const uint32_t routing_id_;
  engine::PageContents* page_ = nullptr;
  // The answers of the frame's synchronous messages, owned by their reply callbacks (a callback
  // dropped unrun answers empty, as its responder goes): the first to answer (the application, or
  // the close with its error) empties it.
  using PendingAnswer = std::shared_ptr<std::optional<engine::ChannelResponder>>;
  std::vector<std::weak_ptr<std::optional<engine::ChannelResponder>>> pending_sync_answers_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PAGE_MESSAGES_H_
