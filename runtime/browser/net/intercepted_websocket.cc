#include "runtime/browser/net/intercepted_websocket.h"

#include <memory>
#include <utility>

#include "base/logging.h"
#include "net/base/net_errors.h"
#include "runtime/browser/net/proxying_loader_factory.h"

namespace runtime {

InterceptedWebSocket::InterceptedWebSocket(base::WeakReference<NetworkHooksInterface> hooks, int32_t process_id,
                                           int32_t frame_routing_id, engine::ResourceRequest request,
                                           engine::WebSocketHandshakeReady ready)
    : hooks_(std::move(hooks)), request_(std::move(request)), ready_(std::move(ready)) {
  info_.id = NextInterceptedRequestId();
  info_.url = request_.url.spec();
  info_.process_id = process_id;
  info_.frame_routing_id = frame_routing_id;
  info_.method = request_.method;
  info_.resource_type = kResourceWebSocket;
}

InterceptedWebSocket::~InterceptedWebSocket() {
  weak_factory_.InvalidateWeakReferences();
  if (NetworkHooksInterface* hooks = hooks_.get()) hooks->ForgetWebRequest(info_);
}

void InterceptedWebSocket::Start() {
  NetworkHooksInterface* hooks = hooks_.get();
  if (!hooks) return AfterSendHeaders(net::kOk);
  // The answer comes through whichever of the two runs first; a socket gone by then hears nothing.
  auto once = std::make_shared<bool>(false);
  auto continuation = [once](base::WeakReference<InterceptedWebSocket> weak, int32_t result) {
    if (*once) return;
    *once = true;
    if (InterceptedWebSocket* socket = weak.get()) socket->AfterBeforeRequest(result);
  };
  const int32_t result = hooks->DispatchWebRequestBlockingStage0(
      info_, request_, base::BindOnce(continuation, weak_factory_.GetWeakReference()), &redirect_url_);
  if (result != kHooksWait) continuation(weak_factory_.GetWeakReference(), result);
}

void InterceptedWebSocket::AfterBeforeRequest(int32_t result) {
  if (result != net::kOk) return Refuse(result);
  if (!redirect_url_.spec().empty()) {
    LOG(WARNING) << "WebSocket to " << info_.url << ": the request hooks' redirect to " << redirect_url_.spec()
                 << " is refused";
    return Refuse(net::kErrUnsafeRedirect);
  }
  NetworkHooksInterface* hooks = hooks_.get();
  if (!hooks) return AfterSendHeaders(net::kOk);
  auto once = std::make_shared<bool>(false);
  auto continuation = [once](base::WeakReference<InterceptedWebSocket> weak, const std::set<std::string>&,
                             const std::set<std::string>&, int32_t result) {
    if (*once) return;
    *once = true;
    if (InterceptedWebSocket* socket = weak.get()) socket->AfterSendHeaders(result);
  };
  const int32_t answer = hooks->DispatchWebRequestBlockingStage1(
      info_, request_, base::BindOnce(continuation, weak_factory_.GetWeakReference()), &request_.headers);
  if (answer != kHooksWait) continuation(weak_factory_.GetWeakReference(), {}, {}, answer);
}

void InterceptedWebSocket::AfterSendHeaders(int32_t result) {
  if (result != net::kOk) return Refuse(result);
  if (NetworkHooksInterface* hooks = hooks_.get()) hooks->DispatchWebRequestStage0(info_, request_, request_.headers);
  engine::WebSocketHandshakeReady ready = std::move(ready_);
  if (ready) std::move(ready).Run(net::kOk, request_.headers);
}

void InterceptedWebSocket::Refuse(int32_t error) {
  finished_ = true;
  if (NetworkHooksInterface* hooks = hooks_.get()) hooks->DispatchWebRequestFailedStage(info_, request_, error);
  // `ready` may drop this object.
  engine::WebSocketHandshakeReady ready = std::move(ready_);
  if (ready) std::move(ready).Run(error, engine::HttpRequestHeaders());
}

void InterceptedWebSocket::Finished(int32_t result) {
  if (finished_) return;
  finished_ = true;
  NetworkHooksInterface* hooks = hooks_.get();
  if (!hooks) return;
  if (result == net::kOk)
    hooks->DispatchWebRequestCompletedStage(info_, request_, kWebSocketHandedOn);
  else
    hooks->DispatchWebRequestFailedStage(info_, request_, result);
}

}  // namespace runtime
