/*
 * Answers a frame's renderer when it asks for the user agent. The factory at the end captures the
 * frame's ids and browser context, not the frame itself, and each request looks the frame up again
 * by those ids before the context is used.
 */
#include "runtime/browser/net/frame_network_receiver.h"

#include <string>

#include "engine/browser/page_contents.h"
#include "engine/browser/renderer_host.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/session_context.h"

namespace runtime {
namespace {

class FrameNetworkReceiver : public engine::ChannelReceiver {
 public:
  FrameNetworkReceiver(int32_t process_id, uint32_t routing_id, engine::BrowserContext* context)
      : process_id_(process_id), routing_id_(routing_id), context_(context) {}

  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override {
    // Trailing bytes count as a malformed request: false is returned and no reply is sent.
    if (method != kGetUserAgentMethod || !payload.AtEnd()) return false;
    engine::PayloadWriter reply;
    reply.String(UserAgent());
    responder.Reply(reply.TakeBytes());
    return true;
  }

 private:
  std::string UserAgent() const {
    // The frame is looked up again: its session may be gone with it.
    if (engine::FrameHost::FromId(process_id_, routing_id_)) {
      // context_ is a raw pointer, so it is touched only after the frame is found. A null context,
      // or one that is no SessionContext, makes the cast null and falls through to the
      // application's hooks.
      if (auto* session = dynamic_cast<SessionContext*>(context_)) return session->GetSessionUserAgent();
    }
    BrowserHooks* hooks = GetBrowserHooks();
    return hooks ? hooks->GetUserAgent() : std::string();
  }

  const int32_t process_id_;
  const uint32_t routing_id_;
  engine::BrowserContext* const context_;
};

}  // namespace

std::unique_ptr<engine::ChannelReceiver> CreateFrameNetworkReceiver(engine::FrameHost* frame) {
  engine::PageContents* page = frame->page();
  return std::make_unique<FrameNetworkReceiver>(frame->renderer() ? frame->renderer()->id() : 0, frame->routing_id(),
                                                page ? page->browser_context() : nullptr);
}

}  // namespace runtime
