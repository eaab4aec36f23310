#include "runtime/browser/net/intercepted_websocket.h"

#include <memory>
#include <utility>

#include "base/logging.h"
#include "net/base/net_errors.h"
#include "runtime/browser/net/proxying_loader_factory.h"

namespace runtime {
namespace {

// A stage's continuation and the answer the stage gives at once: whichever comes first goes on,
// to a socket still alive.
template <typename Method>
struct Once {
  base::WeakReference<InterceptedWebSocket> socket;
  Method method;
  std::shared_ptr<bool> ran = std::make_shared<bool>(false);

  void Run(int32_t result) const {
    if (*ran) return;
    *ran = true;
    if (InterceptedWebSocket* live = socket.get()) (live->*method)(result);
  }
  HooksResultCallback Callback() const {
    return base::BindOnce([](Once once, int32_t result) { once.Run(result); }, *this);
  }
  HooksHeadersCallback HeadersCallback() const {
    return base::BindOnce([](Once once, const std::set<std::string>&, const std::set<std::string>&,
                             int32_t result) { once.Run(result); },
                          *this);
  }
};

}  // namespace

InterceptedWebSocket::InterceptedWebSocket(base::WeakReference<NetworkHooksInterface> hooks, int32_t process_id,
                                           int32_t frame_routing_id, engine::ResourceRequest request,
                                           engine::WebSocketHandshakeReady ready, bool header_client)
    : hooks_(std::move(hooks)), request_(std::move(request)), ready_(std::move(ready)), header_client_(header_client) {
  info_.id = NextInterceptedRequestId();
  info_.url = request_.url.spec();
  info_.process_id = process_id;
  info_.frame_routing_id = frame_routing_id;
  info_.method = request_.method;
  info_.resource_type = kResourceWebSocket;
  request_headers_ = request_.headers;
}

InterceptedWebSocket::~InterceptedWebSocket() {
  // What the network side still waits for is refused.
  if (before_send_headers_answer_) std::move(before_send_headers_answer_).Run(net::kErrAborted, {});
  if (proceed_answer_) std::move(proceed_answer_).Run(net::kErrAborted);
  weak_factory_.InvalidateWeakReferences();
  if (NetworkHooksInterface* hooks = hooks_.get()) hooks->ForgetWebRequest(info_);
}

engine::HttpRequestHeaders InterceptedWebSocket::MergeHeaders(const engine::HttpRequestHeaders& request,
                                                             const engine::HttpRequestHeaders& additional) {
  engine::HttpRequestHeaders merged = request;
  for (const auto& [name, value] : additional.headers())
    if (!request.GetHeader(name)) merged.SetHeader(name, value);
  return merged;
}

std::unique_ptr<InterceptedWebSocket> OpenInterceptedWebSocket(base::WeakReference<NetworkHooksInterface> hooks,
                                                               int32_t process_id, int32_t frame_routing_id,
                                                               engine::ResourceRequest request,
                                                               engine::WebSocketHandshakeReady ready,
                                                               bool header_client) {
  auto socket = std::make_unique<InterceptedWebSocket>(std::move(hooks), process_id, frame_routing_id,
                                                       std::move(request), std::move(ready), header_client);
  socket->Start();
  return socket;
}

void InterceptedWebSocket::Start() {
  NetworkHooksInterface* hooks = hooks_.get();
  if (!hooks) return StartConnection();
  using Step = Once<void (InterceptedWebSocket::*)(int32_t)>;
  Step step{weak_factory_.GetWeakReference(), &InterceptedWebSocket::AfterBeforeRequest};
  const int32_t result = hooks->DispatchWebRequestBlockingStage0(info_, request_, step.Callback(), &redirect_url_);
  if (result != kHooksWait) step.Run(result);
}

void InterceptedWebSocket::AfterBeforeRequest(int32_t result) {
  if (result != net::kOk) return Fail(result);
  if (!redirect_url_.spec().empty()) {
    LOG(WARNING) << "WebSocket to " << info_.url << ": the request hooks' redirect to " << redirect_url_.spec()
                 << " is refused";
    return Fail(net::kErrUnsafeRedirect);
  }
  // In header-client mode the connection asks about the headers itself (BeforeSendHeaders).
  if (header_client_ && hooks_.get()) return StartConnection();
  ProceedToBeforeSendHeaders(net::kOk);
}

void InterceptedWebSocket::ProceedToBeforeSendHeaders(int32_t result) {
  if (result != net::kOk) return Fail(result);
  NetworkHooksInterface* hooks = hooks_.get();
  if (!hooks) return ProceedToSendHeaders(net::kOk);
  AddResponseToInfo();
  using Step = Once<void (InterceptedWebSocket::*)(int32_t)>;
  Step step{weak_factory_.GetWeakReference(), &InterceptedWebSocket::ProceedToSendHeaders};
  const int32_t answer =
      hooks->DispatchWebRequestBlockingStage1(info_, request_, step.HeadersCallback(), &request_headers_);
  if (answer != kHooksWait) step.Run(answer);
}

void InterceptedWebSocket::ProceedToSendHeaders(int32_t result) {
  if (result != net::kOk) return Fail(result);
  if (header_client_ && started_) {
    CHECK(before_send_headers_answer_) << "the send-headers stage of a WebSocket ran without its question";
    std::move(before_send_headers_answer_).Run(net::kOk, MergeHeaders(request_headers_, request_.cors_exempt_headers));
  }
  AddResponseToInfo();
  if (NetworkHooksInterface* hooks = hooks_.get()) hooks->DispatchWebRequestStage0(info_, request_, request_headers_);
  if (!started_) StartConnection();
}

void InterceptedWebSocket::StartConnection() {
  started_ = true;
  engine::WebSocketHandshakeReady ready = std::move(ready_);
  // `ready` may drop this object.
  if (ready)
    std::move(ready).Run(net::kOk, MergeHeaders(request_headers_, request_.cors_exempt_headers),
                         header_client_ && hooks_.get());
}

void InterceptedWebSocket::BeforeSendHeaders(engine::HttpRequestHeaders headers, engine::WebSocketHeadersAnswer answer) {
  if (finished_) return std::move(answer).Run(net::kErrAborted, {});
  before_send_headers_answer_ = std::move(answer);
  ProceedToBeforeSendHeaders(net::kOk);
}

void InterceptedWebSocket::ConnectionEstablished(base::RefPtr<engine::HttpResponseHeaders> headers,
                                                 std::string remote_endpoint, engine::WebSocketProceedAnswer proceed) {
  // From now on no failed stage fires.
  finished_ = true;
  response_headers_ = std::move(headers);
  remote_endpoint_ = std::move(remote_endpoint);
  proceed_answer_ = std::move(proceed);
  RunHeadersReceivedStage();
}

void InterceptedWebSocket::RunHeadersReceivedStage() {
  NetworkHooksInterface* hooks = hooks_.get();
  if (!hooks) return ProceedAfterHeaders(net::kOk);
  AddResponseToInfo();
  using Step = Once<void (InterceptedWebSocket::*)(int32_t)>;
  Step step{weak_factory_.GetWeakReference(), &InterceptedWebSocket::ProceedAfterHeaders};
  const int32_t answer = hooks->DispatchWebRequestBlockingStage2(info_, request_, step.Callback(),
                                                                 response_headers_.get(), &override_headers_);
  if (answer != kHooksWait) step.Run(answer);
}

void InterceptedWebSocket::ProceedAfterHeaders(int32_t result) {
  if (result != net::kOk) return Fail(result);
  // The replacement is what the response-started listeners see; the page's connection is as the
  // server answered.
  if (override_headers_) response_headers_ = std::move(override_headers_);
  override_headers_ = nullptr;
  AddResponseToInfo();
  if (NetworkHooksInterface* hooks = hooks_.get()) hooks->DispatchWebRequestStage2(info_, request_);
  CompleteHandshake();
}

void InterceptedWebSocket::CompleteHandshake() {
  done_ = true;
  if (NetworkHooksInterface* hooks = hooks_.get())
    hooks->DispatchWebRequestCompletedStage(info_, request_, kWebSocketHandedOn);
  engine::WebSocketProceedAnswer proceed = std::move(proceed_answer_);
  if (proceed) std::move(proceed).Run(net::kOk);
}

void InterceptedWebSocket::AuthRequired(const net::HttpAuthChallengeInfo& challenge,
                                        base::RefPtr<engine::HttpResponseHeaders> headers, std::string remote_endpoint,
                                        engine::WebSocketAuthAnswer answer) {
  if (!answer) return Fail(net::kErrFailed);
  response_headers_ = std::move(headers);
  remote_endpoint_ = std::move(remote_endpoint);
  auth_answer_ = std::move(answer);
  NetworkHooksInterface* hooks = hooks_.get();
  if (!hooks) return ProceedAfterAuthHeaders(net::kOk);
  AddResponseToInfo();
  using Step = Once<void (InterceptedWebSocket::*)(int32_t)>;
  Step step{weak_factory_.GetWeakReference(), &InterceptedWebSocket::ProceedAfterAuthHeaders};
  const int32_t result = hooks->DispatchWebRequestBlockingStage2(info_, request_, step.Callback(),
                                                                 response_headers_.get(), &override_headers_);
  if (result != kHooksWait) step.Run(result);
}

void InterceptedWebSocket::ProceedAfterAuthHeaders(int32_t result) {
  if (result != net::kOk) return Fail(result);
  AddResponseToInfo();
  // Nothing gives credentials for a WebSocket: the challenge is answered once, without any, and
  // the handshake ends with the challenge's response.
  engine::WebSocketAuthAnswer answer = std::move(auth_answer_);
  if (answer) std::move(answer).Run(std::nullopt);
}

void InterceptedWebSocket::AddResponseToInfo() {
  info_.response_headers = response_headers_;
  info_.response_text = remote_endpoint_;
}

void InterceptedWebSocket::Finished(int32_t result) {
  if (finished_ || done_) return;
  Fail(result == net::kOk ? net::kErrConnectionClosed : result);
}

void InterceptedWebSocket::Fail(int32_t error) {
  if (!finished_) {
    finished_ = true;
    if (NetworkHooksInterface* hooks = hooks_.get()) hooks->DispatchWebRequestFailedStage(info_, request_, error);
  }
  // Each of these may drop this object: they are taken first, then answered.
  engine::WebSocketHandshakeReady ready = std::move(ready_);
  engine::WebSocketHeadersAnswer headers = std::move(before_send_headers_answer_);
  engine::WebSocketProceedAnswer proceed = std::move(proceed_answer_);
  engine::WebSocketAuthAnswer auth = std::move(auth_answer_);
  if (ready) std::move(ready).Run(error, engine::HttpRequestHeaders(), false);
  if (headers) std::move(headers).Run(error, engine::HttpRequestHeaders());
  if (proceed) std::move(proceed).Run(error);
  if (auth) std::move(auth).Run(std::nullopt);
}

}  // namespace runtime
