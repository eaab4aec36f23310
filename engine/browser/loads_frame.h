// What a frame's own loads and stores (page_loads.h) need of their frame: its session and page,
// its document, its renderer, its request rules and its channel. FrameHost (page_contents.h) is
// one; the loads never reach for the frame host or its page themselves, so that the page's code
// can hold them. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_LOADS_FRAME_H_
#define BRONTILE_ENGINE_BROWSER_LOADS_FRAME_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/browser/network_context.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_channel.h"
#include "engine/main/engine_client.h"

namespace engine {

class BrowserContext;
class FrameLoginObserver;
class PageUrl;

class LoadsFrame {
 public:
  // The session of the frame's page.
  virtual BrowserContext* LoadsBrowserContext() const = 0;
  // The frame's page, only as a key (a page's sockets are counted together).
  virtual const void* LoadsPageKey() const = 0;
  // The committed URL of the page's main frame; none while the page has no main frame.
  virtual std::optional<std::string> LoadsMainFrameUrl() const = 0;
  // The frame's committed URL and its document's origin (FrameHost::DocumentOrigin).
  virtual const std::string& LoadsCommittedUrl() const = 0;
  virtual const std::string& LoadsDocumentOrigin() const = 0;
  // Whether the document gets the web's rules (FrameHost::UsesWebRules).
  virtual bool LoadsUseWebRules() const = 0;
  virtual int32_t LoadsFrameTreeNodeId() const = 0;
  // The frame's renderer process (0 without one) and its routing id there.
  virtual int32_t LoadsRendererProcessId() const = 0;
  // Whether that renderer runs in a process of its own (not on a thread of the browser's).
  virtual bool LoadsRendererInChild() const = 0;
  virtual uint32_t LoadsRoutingId() const = 0;
  // The network observer of the frame's own loads.
  virtual FrameLoginObserver* LoadsLoginObserver() = 0;
  // The frame's subresource factories, whether its renderer may ask for `url` with them, and the
  // report of a refused one (FrameHost::MayRendererRequest, ReportRefusedRequest).
  virtual LoaderFactoryMap LoadsSubresourceFactories() const = 0;
  virtual bool LoadsMayRequest(const PageUrl& url, const LoaderFactoryMap& factories) const = 0;
  virtual void LoadsReportRefusedRequest(const PageUrl& url) const = 0;
  // A message for the frame's console, as its renderer would send one.
  virtual void LoadsConsoleMessage(int32_t level, std::string message, uint32_t line, std::string source) = 0;
  // A message to the frame's renderer.
  virtual void LoadsSend(uint32_t method, PayloadWriter payload) = 0;
  // A sender of messages to the frame's renderer from any thread (see ChannelDirectSender); empty
  // once the frame's channel is closed.
  virtual ChannelDirectSender LoadsDirectSender() = 0;
  // The renderer broke the protocol on a pipe of the frame's other than its channel (a socket's):
  // the channel closes as for a malformed message on it, with `reason`.
  virtual void LoadsBadMessage(std::string reason) = 0;
  // The embedder's look at a WebSocket handshake of the frame's
  // (BrowserClient::WillStartWebSocketHandshake); null without a client, or when it does not look.
  virtual std::unique_ptr<WebSocketHandshakeWatcher> LoadsWatchWebSocketHandshake(ResourceRequest request,
                                                                                  WebSocketHandshakeReady ready) = 0;
  // Visits every live frame (of any page).
  virtual void ForEachLiveLoadsFrame(const std::function<void(LoadsFrame*)>& visit) const = 0;

 protected:
  ~LoadsFrame() = default;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_LOADS_FRAME_H_
