/*
 * Carries page notifications between a frame and the embedder's notification service. The receiver
 * parses the frame's messages, derives an id, records it with the dispatcher and only then has the
 * service display the notification. Events come back by id: the dispatcher finds the recorded
 * target, looks the frame up again and sends it the token with the event kind. A target stays
 * recorded until its close or error event.
 */
#include <utility>

#include "base/strings/utf.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/platform_notification_service.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/frame_channel.h"
#include "engine/common/notification_messages.h"

namespace engine {
namespace {

// Close messages carry only the token, so the id must come out the same each time for one frame
// and token. Renderer 4, frame 7 and token 2 give 4:7:2; the colons keep 1:12:3 apart from 11:2:3.
std::string NotificationId(FrameHost* frame, uint32_t token) {
  return std::to_string(frame->renderer() ? frame->renderer()->id() : 0) + ":" + std::to_string(frame->routing_id()) +
         ":" + std::to_string(token);
}

PlatformNotificationService* ServiceOf(FrameHost* frame) {
  BrowserContext* context = frame->page() ? frame->page()->browser_context() : nullptr;
  return context ? context->GetPlatformNotificationService() : nullptr;
}

class NotificationServiceReceiver : public ChannelReceiver {
 public:
  explicit NotificationServiceReceiver(FrameHost* frame) : frame_(frame->GetWeakReference()) {}

  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override {
    FrameHost* frame = frame_.get();
    switch (method) {
      case kShowNotificationMethod: {
        uint32_t token = 0;
        std::string title, body;
        PlatformNotificationData data;
        // Each read consumes the payload in turn, so the order of the fields is part of the
        // message format. Token 0 or leftover bytes refuse the message. The limits count UTF-8
        // bytes before conversion, and a text of exactly the limit passes.
        if (!payload.U32(&token) || token == 0 || !payload.String(&title) || !payload.String(&body) ||
            !payload.String(&data.tag) || !payload.String(&data.icon_url) || !payload.Bool(&data.silent) ||
            !payload.Bool(&data.require_interaction) || !payload.AtEnd() || title.size() > kMaxNotificationText ||
            body.size() > kMaxNotificationText || data.tag.size() > kMaxNotificationTag ||
            data.icon_url.size() > kMaxNotificationIconUrl)
          return false;
        // Checked after the parsing, so a malformed message is refused even when the frame is
        // gone, while a well-formed one is accepted and dropped.
        if (!frame) return true;
        PlatformNotificationService* service = ServiceOf(frame);
        data.title = base::Utf8ToUtf16(title);
        data.body = base::Utf8ToUtf16(body);
        const std::string id = NotificationId(frame, token);
        // Recorded before the service is called, because an event dispatched from inside
        // DisplayWebNotification, or the error below, would otherwise find no target and be lost.
        NotificationEventDispatcher::GetInstance()->RegisterNonPersistentNotification(
            id, frame->renderer() ? frame->renderer()->id() : 0, frame->routing_id(), token);
        // An embedder without notifications: the page's notification hears its error.
        if (!service) {
          NotificationEventDispatcher::GetInstance()->DispatchNonPersistentErrorEvent(id);
          return true;
        }
        service->DisplayWebNotification(frame, id, std::string(), std::string(), data, NotificationResources());
        return true;
      }
      case kCloseNotificationMethod: {
        uint32_t token = 0;
        if (!payload.U32(&token) || !payload.AtEnd()) return false;
        if (!frame) return true;
        // The target stays recorded here; it goes when the close event is dispatched.
        if (PlatformNotificationService* service = ServiceOf(frame)) service->CloseWebNotification(NotificationId(frame, token));
        return true;
      }
      case kRequestNotificationPermissionMethod: {
        if (!payload.AtEnd()) return false;
        auto answer = [](ChannelResponder responder, bool granted) {
          PayloadWriter reply;
          reply.Bool(granted);
          responder.Reply(reply.TakeBytes());
        };
        // A frame that is gone counts as a refusal, so the request still gets its answer.
        PlatformNotificationService* service = frame ? ServiceOf(frame) : nullptr;
        if (!service) {
          answer(std::move(responder), false);
          return true;
        }
        service->RequestWebNotificationPermission(frame, base::BindOnce(answer, std::move(responder)));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  base::WeakReference<FrameHost> frame_;
};

}  // namespace

NotificationEventDispatcher* NotificationEventDispatcher::GetInstance() {
  static NotificationEventDispatcher* const dispatcher = new NotificationEventDispatcher();
  return dispatcher;
}

void NotificationEventDispatcher::RegisterNonPersistentNotification(const std::string& id, int32_t process_id,
                                                                    uint32_t routing_id, uint32_t token) {
  targets_[id] = Target{process_id, routing_id, token};
}

void NotificationEventDispatcher::Dispatch(const std::string& id, int32_t kind, bool last) {
  auto found = targets_.find(id);
  if (found == targets_.end()) return;
  // Copied, since the erase below ends the entry. The erase comes before the frame lookup, so a
  // last event removes the target even when the frame is gone.
  const Target target = found->second;
  if (last) targets_.erase(found);
  FrameHost* frame = FrameHost::FromId(target.process_id, target.routing_id);
  if (!frame) return;
  ChannelRemote listener = frame->BindRendererInterface(kNotificationListenerInterface);
  PayloadWriter payload;
  payload.U32(target.token);
  payload.I32(kind);
  listener.Send(kNotificationEventMethod, std::move(payload));
}

void NotificationEventDispatcher::DispatchNonPersistentShowEvent(const std::string& id) {
  Dispatch(id, static_cast<int32_t>(NotificationEventKind::kShow), false);
}

// done runs also for an unknown id or a vanished frame, and does not wait for the page to handle
// the event.
void NotificationEventDispatcher::DispatchNonPersistentClickEvent(const std::string& id, base::OnceClosure done) {
  Dispatch(id, static_cast<int32_t>(NotificationEventKind::kClick), false);
  std::move(done).Run();
}

void NotificationEventDispatcher::DispatchNonPersistentCloseEvent(const std::string& id, base::OnceClosure done) {
  Dispatch(id, static_cast<int32_t>(NotificationEventKind::kClose), true);
  std::move(done).Run();
}

void NotificationEventDispatcher::DispatchNonPersistentErrorEvent(const std::string& id) {
  Dispatch(id, static_cast<int32_t>(NotificationEventKind::kError), true);
}

std::unique_ptr<ChannelReceiver> CreateNotificationServiceReceiver(FrameHost* frame) {
  return std::make_unique<NotificationServiceReceiver>(frame);
}

}  // namespace engine
