// A page's WebSocket handshake before the session's request listeners: the before-request stage
// (which may cancel it; a redirect is refused, a WebSocket cannot follow one), the send-headers
// stage (which may change its headers) and headers sent; then, once the connection tells how its
// opening went, completed (handed on) or failed. Its resource type is the WebSocket one. Browser
// main thread; owned by the page's socket.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTED_WEBSOCKET_H_
#define BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTED_WEBSOCKET_H_

#include <cstdint>

#include "base/memory/weak_reference.h"
#include "engine/main/engine_client.h"
#include "runtime/browser/net/network_hooks.h"

namespace runtime {

class InterceptedWebSocket : public engine::WebSocketHandshakeWatcher {
 public:
  InterceptedWebSocket(base::WeakReference<NetworkHooksInterface> hooks, int32_t process_id, int32_t frame_routing_id,
                       engine::ResourceRequest request, engine::WebSocketHandshakeReady ready);
  ~InterceptedWebSocket() override;

  // Runs the first stage; `ready` may run before this returns.
  void Start();
  void Finished(int32_t result) override;

  const InterceptedRequestInfo& info() const { return info_; }

 private:
  void AfterBeforeRequest(int32_t result);
  void AfterSendHeaders(int32_t result);
  void Refuse(int32_t error);

  base::WeakReference<NetworkHooksInterface> hooks_;
  engine::ResourceRequest request_;
  InterceptedRequestInfo info_;
  engine::WebSocketHandshakeReady ready_;
  engine::PageUrl redirect_url_;
  bool finished_ = false;
  base::WeakReferenceFactory<InterceptedWebSocket> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTED_WEBSOCKET_H_
