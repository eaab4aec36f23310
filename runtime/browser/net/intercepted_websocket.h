// A page's WebSocket handshake before the session's request listeners, with the request id from
// the counter URL loads use and the WebSocket resource type: the before-request stage (which may
// cancel it; a redirect is refused, a WebSocket cannot follow one), then the send-headers stage
// (which may change the page's headers) and headers sent, then the headers-received stage with the
// upgrade's response (which may replace the headers the response-started listeners see) and
// response started, then completed with kWebSocketHandedOn as the page gets the connection; a
// failure on the way fires the failed stage once. A challenge of the server goes through the
// headers-received stage and is then answered once, without credentials (the handshake fails with
// the challenge's response).
//
// In header-client mode the connection starts right after the before-request stage and asks about
// its headers once it is made; otherwise it starts once the send-headers stage has answered. The
// headers sent are the page's (as the listeners changed them), then the network's own (cookies,
// user agent) whose names, in any letter case, are not among them. Browser main thread; owned by
// the page's socket.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTED_WEBSOCKET_H_
#define BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTED_WEBSOCKET_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/main/engine_client.h"
#include "runtime/browser/net/network_hooks.h"

namespace runtime {

class InterceptedWebSocket;

// The interception of one handshake, its before-request stage run: `ready` may have run (the real
// connection started, or was refused) before this returns.
std::unique_ptr<InterceptedWebSocket> OpenInterceptedWebSocket(base::WeakReference<NetworkHooksInterface> hooks,
                                                               int32_t process_id, int32_t frame_routing_id,
                                                               engine::ResourceRequest request,
                                                               engine::WebSocketHandshakeReady ready,
                                                               bool header_client = true);

class InterceptedWebSocket : public engine::WebSocketHandshakeWatcher {
 public:
  InterceptedWebSocket(base::WeakReference<NetworkHooksInterface> hooks, int32_t process_id, int32_t frame_routing_id,
                       engine::ResourceRequest request, engine::WebSocketHandshakeReady ready,
                       bool header_client = true);
  ~InterceptedWebSocket() override;

  // engine::WebSocketHandshakeWatcher:
  void BeforeSendHeaders(engine::HttpRequestHeaders headers, engine::WebSocketHeadersAnswer answer) override;
  void ConnectionEstablished(base::RefPtr<engine::HttpResponseHeaders> headers, std::string remote_endpoint,
                             engine::WebSocketProceedAnswer proceed) override;
  void AuthRequired(const net::HttpAuthChallengeInfo& challenge, base::RefPtr<engine::HttpResponseHeaders> headers,
                    std::string remote_endpoint, engine::WebSocketAuthAnswer answer) override;
  void Finished(int32_t result) override;

  const InterceptedRequestInfo& info() const { return info_; }

  // The headers a handshake sends: `request` in order, then those of `additional` whose names
  // (ASCII case ignored) `request` does not have.
  static engine::HttpRequestHeaders MergeHeaders(const engine::HttpRequestHeaders& request,
                                                 const engine::HttpRequestHeaders& additional);

 private:
  friend std::unique_ptr<InterceptedWebSocket> OpenInterceptedWebSocket(
      base::WeakReference<NetworkHooksInterface> hooks, int32_t process_id, int32_t frame_routing_id,
      engine::ResourceRequest request, engine::WebSocketHandshakeReady ready, bool header_client);

  // Runs the first stage; `ready` may run before this returns.
  void Start();
  void AfterBeforeRequest(int32_t result);
  void ProceedToBeforeSendHeaders(int32_t result);
  void ProceedToSendHeaders(int32_t result);
  void StartConnection();
  void RunHeadersReceivedStage();
  void ProceedAfterHeaders(int32_t result);
  void CompleteHandshake();
  void ProceedAfterAuthHeaders(int32_t result);
  void AddResponseToInfo();
  // Fires the failed stage once (not after the connection was established) and refuses whatever
  // the network side still waits for.
  void Fail(int32_t error);

  base::WeakReference<NetworkHooksInterface> hooks_;
  engine::ResourceRequest request_;
  InterceptedRequestInfo info_;
  engine::WebSocketHandshakeReady ready_;
  const bool header_client_;
  // The page's headers, as the send-headers listeners change them.
  engine::HttpRequestHeaders request_headers_;
  base::RefPtr<engine::HttpResponseHeaders> response_headers_;
  std::string remote_endpoint_;
  base::RefPtr<engine::HttpResponseHeaders> override_headers_;
  engine::PageUrl redirect_url_;
  engine::WebSocketHeadersAnswer before_send_headers_answer_;
  engine::WebSocketProceedAnswer proceed_answer_;
  engine::WebSocketAuthAnswer auth_answer_;
  bool started_ = false;
  bool finished_ = false;
  bool done_ = false;
  base::WeakReferenceFactory<InterceptedWebSocket> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTED_WEBSOCKET_H_
