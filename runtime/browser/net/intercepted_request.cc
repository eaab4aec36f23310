#include "runtime/browser/net/intercepted_request.h"

#include <utility>

#include "engine/browser/http_url_loader.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "runtime/browser/net/intercepting_loader_factory.h"
#include "runtime/browser/net/proxying_loader_factory.h"

namespace runtime {
namespace {

// The follow a listener's redirect makes: a 307 to the URL, with a Location header naming it.
constexpr char kInternalRedirectHeaders[] =
    "HTTP/1.1 %d Internal Redirect\r\nLocation: %s\r\nNon-Authoritative-Reason: Request Hooks\r\n\r\n";

std::string FormatInternalRedirect(int status, const std::string& url) {
  std::string text(kInternalRedirectHeaders);
  text.replace(text.find("%d"), 2, std::to_string(status));
  text.replace(text.find("%s"), 2, url);
  return text;
}

// Two halves of a one-shot callback of which only the first run counts.
template <typename... Args>
std::pair<base::BoundCallback<void(Args...)>, base::BoundCallback<void(Args...)>> SplitOnce(
    base::BoundCallback<void(Args...)> callback) {
  auto shared = std::make_shared<base::BoundCallback<void(Args...)>>(std::move(callback));
  auto run = [](std::shared_ptr<base::BoundCallback<void(Args...)>> held, Args... args) {
    if (*held) std::move(*held).Run(std::forward<Args>(args)...);
  };
  return {base::BindOnce(run, shared), base::BindOnce(run, shared)};
}

// A fresh opaque origin's text.
std::string NewOpaqueOrigin() { return "null"; }

}  // namespace

InterceptedRequest::InterceptedRequest(InterceptingLoaderFactory* factory, uint64_t web_request_id,
                                       int32_t frame_routing_id, const engine::UrlLoadStart& start,
                                       engine::ResourceRequest request, engine::PendingUrlLoaderReceiver loader,
                                       engine::UrlLoaderClientRemote client)
    : factory_(factory),
      factory_hold_(factory),
      request_(std::move(request)),
      creation_initiator_(request_.request_initiator),
      web_request_id_(web_request_id),
      network_request_id_(start.request_id),
      frame_routing_id_(frame_routing_id),
      options_(start.options),
      traffic_annotation_(start.traffic_annotation),
      client_(std::move(client)),
      is_preflight_(false),
      header_client_wanted_(start.request_id != 0) {
  if (loader.is_valid()) {
    client_loader_receiver_.Bind(std::move(loader));
    client_loader_receiver_.set_disconnect_handler(
        base::BindOnce(&InterceptedRequest::FailRequest, weak_factory_.GetWeakReference(), int32_t{net::kErrAborted}));
  }
}

InterceptedRequest::InterceptedRequest(InterceptingLoaderFactory* factory, uint64_t web_request_id,
                                       int32_t frame_routing_id, engine::ResourceRequest request)
    : factory_(factory),
      factory_hold_(factory),
      request_(std::move(request)),
      creation_initiator_(request_.request_initiator),
      web_request_id_(web_request_id),
      network_request_id_(0),
      frame_routing_id_(frame_routing_id),
      options_(0),
      traffic_annotation_(-1),
      is_preflight_(true),
      header_client_wanted_(true) {}

InterceptedRequest::~InterceptedRequest() {
  weak_factory_.InvalidateWeakReferences();
  if (request_info_)
    if (NetworkHooksInterface* listeners = hooks()) listeners->ForgetWebRequest(*request_info_);
  // What the network still waits for is answered as aborted.
  if (before_send_headers_answer_) std::move(before_send_headers_answer_).Run(net::kErrAborted, std::nullopt);
  if (headers_received_answer_)
    std::move(headers_received_answer_).Run(net::kErrAborted, std::nullopt, engine::PageUrl());
}

NetworkHooksInterface* InterceptedRequest::hooks() const { return factory_->hooks(); }

void InterceptedRequest::RebuildRequestInfo() {
  // The record shows the request as it is now, with the initiator it was created with (the
  // record carries no initiator of its own yet, so nothing else of the request is copied).
  InterceptedRequestInfo info;
  info.id = web_request_id_;
  info.url = request_.url.spec();
  info.process_id = factory_->process_id();
  info.frame_routing_id = frame_routing_id_;
  info.method = request_.method;
  info.resource_type = ResourceTypeForLoad(factory_->purpose(), request_.url);
  request_info_ = std::move(info);
  uses_header_client_ = factory_->has_header_client() && (is_preflight_ || network_request_id_ != 0) &&
                        header_client_wanted_;
}

void InterceptedRequest::RunBeforeRequestStage() {
  base::BoundCallback<void(int32_t)> continuation;
  if (uses_header_client_) {
    continuation = base::BindOnce(&InterceptedRequest::StartRealLoad, weak_factory_.GetWeakReference());
  } else if (is_preflight_) {
    return;
  } else {
    continuation = base::BindOnce(&InterceptedRequest::RunBeforeSendHeadersStage, weak_factory_.GetWeakReference());
  }
  redirect_url_ = engine::PageUrl();
  NetworkHooksInterface* listeners = hooks();
  if (!listeners) return std::move(continuation).Run(net::kOk);
  // The answer comes through the weak continuation; a request gone by then hears nothing.
  auto [first, second] = SplitOnce(std::move(continuation));
  const int32_t result = listeners->DispatchWebRequestBlockingStage0(*request_info_, request_, std::move(first),
                                                                     &redirect_url_);
  if (result == kHooksWait) {
    PauseNetwork();
    header_client_receiver_.Pause();
    return;
  }
  std::move(second).Run(result);
}

void InterceptedRequest::StartRealLoad(int32_t error) {
  if (error != net::kOk) return FailRequest(error);
  if (uses_header_client_ && !redirect_url_.spec().empty()) {
    if (is_preflight_) return FailRequest(net::kErrFailed);
    return SynthesizeInternalRedirect();
  }
  ResumeNetwork();
  header_client_receiver_.Resume();
  if (is_preflight_) return;
  if (network_loader_.is_bound() || !factory_->real_factory()) return;
  network_client_factory_ = std::make_unique<base::WeakReferenceFactory<engine::UrlLoaderClient>>(this);
  auto [control, pending] = engine::CreateUrlLoaderPipe();
  network_loader_ = std::move(control);
  engine::UrlLoadStart start;
  start.request_id = network_request_id_;
  start.options = options_ | (header_client_wanted_ ? kLoadOptionHeaderClient : 0u);
  start.traffic_annotation = traffic_annotation_;
  factory_->real_factory()->CreateLoader(std::move(pending), start, request_,
                                         engine::UrlLoaderClientRemote(network_client_factory_->GetWeakReference()));
}

void InterceptedRequest::RunBeforeSendHeadersStage(int32_t error) {
  if (error != net::kOk) return FailRequest(error);
  if (!uses_header_client_ && !redirect_url_.spec().empty()) {
    if (is_preflight_) return FailRequest(net::kErrFailed);
    return SynthesizeInternalRedirect();
  }
  ResumeNetwork();
  NetworkHooksInterface* listeners = hooks();
  if (!listeners) return FinishSendHeadersStage({}, {}, net::kOk);
  auto [first, second] = SplitOnce(
      base::BindOnce(&InterceptedRequest::FinishSendHeadersStage, weak_factory_.GetWeakReference()));
  const int32_t result =
      listeners->DispatchWebRequestBlockingStage1(*request_info_, request_, std::move(first), &request_.headers);
  if (result == kHooksWait) return;
  std::move(second).Run({}, {}, result);
}

void InterceptedRequest::FinishSendHeadersStage(const std::set<std::string>& removed, const std::set<std::string>& set,
                                                int32_t error) {
  if (error != net::kOk) return FailRequest(error);
  if (uses_header_client_) {
    if (before_send_headers_answer_) std::move(before_send_headers_answer_).Run(net::kOk, request_.headers);
  } else if (pending_redirect_args_) {
    // The follow waited for this stage: it carries the stage's changes to the real load.
    for (const std::string& name : removed) pending_redirect_args_->removed_headers.push_back(name);
    for (const std::string& name : set) {
      const std::string* value = request_.headers.GetHeader(name);
      if (!value) {
        LOG(WARNING) << "request " << web_request_id_ << ": header " << name << " reported set but absent";
        continue;
      }
      pending_redirect_args_->modified_headers.SetHeader(name, *value);
    }
    std::unique_ptr<PendingRedirectArgs> args = std::move(pending_redirect_args_);
    if (network_loader_.is_bound()) network_loader_.FollowRedirect(std::move(*args));
  }
  ResumeNetwork();
  if (NetworkHooksInterface* listeners = hooks()) listeners->DispatchWebRequestStage0(*request_info_, request_, request_.headers);
  if (!uses_header_client_) StartRealLoad(net::kOk);
}

void InterceptedRequest::SynthesizeInternalRedirect() {
  ResetNetwork();
  engine::RedirectInfo redirect;
  redirect.status_code = 307;
  redirect.new_method = request_.method;
  redirect.new_url = redirect_url_;
  redirect.new_site_for_cookies = engine::SiteForCookiesAfterRedirect(request_, redirect_url_);
  redirect.new_referrer = request_.referrer.spec();
  redirect.new_referrer_policy = request_.referrer_policy;
  engine::UrlResponseHead head;
  head.headers = engine::HttpResponseHeaders::FromRawText(FormatInternalRedirect(307, redirect_url_.spec()));
  head.request_time = head.response_time = base::Time::Now();
  head.encoded_data_length = 0;
  // A cross-origin hop of a request a cross-origin page made loses its initiator.
  if (request_.request_initiator && redirect_url_.Origin() != request_.url.Origin() &&
      *request_.request_initiator != request_.url.Origin())
    request_.request_initiator = NewOpaqueOrigin();
  held_response_ = std::move(head);
  DeliverRedirect(redirect, net::kOk);
}

void InterceptedRequest::FollowRedirect(engine::FollowRedirectArgs args) {
  if (args.new_url) request_.url = *args.new_url;
  for (const std::string& name : args.removed_headers) request_.headers.RemoveHeader(name);
  for (const auto& [name, value] : args.modified_headers.headers()) request_.headers.SetHeader(name, value);
  RebuildRequestInfo();
  if (network_loader_.is_bound()) {
    if (uses_header_client_)
      network_loader_.FollowRedirect(std::move(args));
    else
      pending_redirect_args_ = std::make_unique<PendingRedirectArgs>(std::move(args));
  }
  RunBeforeRequestStage();
}

void InterceptedRequest::SetPriority(int32_t priority, int32_t intra_priority) {
  if (network_loader_.is_bound()) network_loader_.SetPriority(priority, intra_priority);
}

void InterceptedRequest::PauseReadingBodyFromNet() {
  if (network_loader_.is_bound()) network_loader_.PauseReadingBodyFromNet();
}

void InterceptedRequest::ResumeReadingBodyFromNet() {
  if (network_loader_.is_bound()) network_loader_.ResumeReadingBodyFromNet();
}

void InterceptedRequest::BindHeaderClient(engine::PendingHeaderClientReceiver receiver) {
  header_client_receiver_.reset();
  header_client_receiver_.Bind(std::move(receiver));
  if (is_preflight_)
    header_client_receiver_.set_disconnect_handler(
        base::BindOnce(&InterceptedRequest::FailRequest, weak_factory_.GetWeakReference(), int32_t{net::kErrFailed}));
}

void InterceptedRequest::RequestHeadersReady(engine::HttpRequestHeaders headers, RequestHeadersAnswer answer) {
  if (!uses_header_client_) return std::move(answer).Run(net::kOk, std::nullopt);
  request_.headers = std::move(headers);
  before_send_headers_answer_ = std::move(answer);
  RunBeforeSendHeadersStage(net::kOk);
}

// --- the response side ---------------------------------------------------------------------------

void InterceptedRequest::AddResponseToInfo() {
  if (!request_info_) return;
  request_info_->response_headers = held_response_.headers;
}

void InterceptedRequest::HoldOrRun(base::OnceClosure call) {
  if (network_paused_) return network_held_.push_back(std::move(call));
  std::move(call).Run();
}

void InterceptedRequest::PauseNetwork() {
  if (network_bound()) network_paused_ = true;
}

void InterceptedRequest::ResumeNetwork() {
  if (!network_paused_) return;
  network_paused_ = false;
  base::WeakReference<InterceptedRequest> alive = weak_factory_.GetWeakReference();
  std::vector<base::OnceClosure> held = std::move(network_held_);
  for (size_t i = 0; i < held.size(); ++i) {
    if (!alive) return;
    if (network_paused_) {
      // Paused again inside a call: the rest waits, in order, before anything newer.
      for (size_t j = i; j < held.size(); ++j) network_held_.push_back(std::move(held[j]));
      return;
    }
    std::move(held[i]).Run();
  }
}

void InterceptedRequest::ResetNetwork() {
  network_client_factory_.reset();
  network_held_.clear();
  network_paused_ = false;
  network_loader_.reset();
  header_client_receiver_.reset();
}

void InterceptedRequest::OnReceiveResponse(const engine::UrlResponseHead& head) {
  // Inside the real load's delivery: the consumer hears at once.
  engine::UrlLoaderClientRemote::ScopedInPlaceDelivery in_place(client_);
  if (network_paused_)
    return network_held_.push_back(base::BindOnce(
        [](base::WeakReference<InterceptedRequest> self, engine::UrlResponseHead h) {
          if (InterceptedRequest* live = self.get()) live->OnReceiveResponse(h);
        },
        weak_factory_.GetWeakReference(), head));
  if (uses_header_client_) {
    // The headers the header client saw (and the listeners may have replaced) stand.
    base::RefPtr<engine::HttpResponseHeaders> headers = held_response_.headers;
    held_response_ = head;
    held_response_.headers = std::move(headers);
    return DeliverResponse(net::kOk);
  }
  held_response_ = head;
  RunHeadersReceivedStage(base::BindOnce(&InterceptedRequest::DeliverResponse, weak_factory_.GetWeakReference()));
}

void InterceptedRequest::RunHeadersReceivedStage(base::BoundCallback<void(int32_t)> continuation) {
  replacement_headers_ = nullptr;
  redirect_url_ = engine::PageUrl();
  AddResponseToInfo();
  NetworkHooksInterface* listeners = hooks();
  if (!listeners) return std::move(continuation).Run(net::kOk);
  auto [first, second] = SplitOnce(std::move(continuation));
  const int32_t result = listeners->DispatchWebRequestBlockingStage2(
      *request_info_, request_, std::move(first), held_response_.headers.get(), &replacement_headers_);
  if (result == kHooksWait) return PauseNetwork();
  std::move(second).Run(result);
}

void InterceptedRequest::DeliverResponse(int32_t error) {
  if (error != net::kOk) return FailRequest(error);
  if (replacement_headers_) {
    held_response_.headers = replacement_headers_;
    std::string location;
    if (replacement_headers_->IsRedirect(&location)) {
      // Replacement headers that name a redirect turn the response into one; the real load is
      // abandoned. The Location is resolved against the request's URL.
      std::optional<engine::PageUrl> new_url = request_.url.Resolve(location);
      if (!new_url) return FailRequest(net::kErrFailed);
      engine::RedirectInfo redirect;
      redirect.status_code = replacement_headers_->response_code();
      redirect.new_method = request_.method;
      redirect.new_url = *new_url;
      redirect.new_site_for_cookies = engine::SiteForCookiesAfterRedirect(request_, *new_url);
      redirect.new_referrer = request_.referrer.spec();
      redirect.new_referrer_policy = request_.referrer_policy;
      held_response_.mime_type.clear();
      held_response_.charset.clear();
      replacement_headers_->GetMimeTypeAndCharset(&held_response_.mime_type, &held_response_.charset);
      ResetNetwork();
      return DeliverRedirect(redirect, net::kOk);
    }
    held_response_.mime_type.clear();
    held_response_.charset.clear();
    replacement_headers_->GetMimeTypeAndCharset(&held_response_.mime_type, &held_response_.charset);
  }
  AddResponseToInfo();
  if (NetworkHooksInterface* listeners = hooks()) listeners->DispatchWebRequestStage2(*request_info_, request_);
  client_.SendResponse(held_response_);
  // The body and the end the real load sent meanwhile follow, in order.
  ResumeNetwork();
}

void InterceptedRequest::OnReceiveRedirect(const engine::RedirectInfo& redirect, const engine::UrlResponseHead& head) {
  // Inside the real load's delivery: the consumer hears at once.
  engine::UrlLoaderClientRemote::ScopedInPlaceDelivery in_place(client_);
  if (network_paused_)
    return network_held_.push_back(base::BindOnce(
        [](base::WeakReference<InterceptedRequest> self, engine::RedirectInfo r, engine::UrlResponseHead h) {
          if (InterceptedRequest* live = self.get()) live->OnReceiveRedirect(r, h);
        },
        weak_factory_.GetWeakReference(), redirect, head));
  if (uses_header_client_) {
    base::RefPtr<engine::HttpResponseHeaders> headers = held_response_.headers;
    held_response_ = head;
    if (headers) held_response_.headers = std::move(headers);
    return DeliverRedirect(redirect, net::kOk);
  }
  held_response_ = head;
  RunHeadersReceivedStage(base::BindOnce(
      [](base::WeakReference<InterceptedRequest> self, engine::RedirectInfo r, int32_t error) {
        if (InterceptedRequest* live = self.get()) live->DeliverRedirect(r, error);
      },
      weak_factory_.GetWeakReference(), redirect));
}

void InterceptedRequest::DeliverRedirect(const engine::RedirectInfo& redirect, int32_t error) {
  if (error != net::kOk) return FailRequest(error);
  AddResponseToInfo();
  ResumeNetwork();
  if (NetworkHooksInterface* listeners = hooks()) listeners->DispatchWebRequestStage1(*request_info_, request_, redirect.new_url);
  client_.SendRedirect(redirect, held_response_);
  engine::NoteRedirectHopSite(&request_);
  request_.url = redirect.new_url;
  request_.method = redirect.new_method;
  request_.site_for_cookies = redirect.new_site_for_cookies;
  std::optional<engine::PageUrl> referrer = engine::PageUrl::Parse(redirect.new_referrer);
  request_.referrer = referrer ? *referrer : engine::PageUrl();
  request_.referrer_policy = redirect.new_referrer_policy;
  if (redirect.new_method == kBodylessRedirectMethod) request_.body = nullptr;
  // Nobody can follow a load without a control: the redirect was its last report.
  if (!client_loader_receiver_.is_bound()) {
    client_.DetachAfterRedirect();
    Remove();
  }
}

void InterceptedRequest::ResponseHeadersArrived(std::string raw_headers, std::string remote_endpoint,
                                                ResponseHeadersAnswer answer) {
  if (!uses_header_client_) {
    std::move(answer).Run(net::kOk, std::nullopt, engine::PageUrl());
    if (is_preflight_) Remove();
    return;
  }
  headers_received_answer_ = std::move(answer);
  held_response_ = engine::UrlResponseHead();
  held_response_.headers = engine::HttpResponseHeaders::FromRawText(raw_headers);
  held_response_.remote_endpoint = std::move(remote_endpoint);
  if (request_info_) request_info_->response_text = held_response_.remote_endpoint;
  RunHeadersReceivedStage(base::BindOnce(&InterceptedRequest::AnswerHeadersReceived, weak_factory_.GetWeakReference()));
}

void InterceptedRequest::AnswerHeadersReceived(int32_t error) {
  if (error != net::kOk) return FailRequest(error);
  std::optional<std::string> replacement;
  if (replacement_headers_) {
    replacement = replacement_headers_->ToRawText();
    held_response_.headers = replacement_headers_;
  }
  if (is_preflight_ && !redirect_url_.spec().empty()) return FailRequest(net::kErrFailed);
  if (headers_received_answer_) std::move(headers_received_answer_).Run(net::kOk, replacement, redirect_url_);
  replacement_headers_ = nullptr;
  if (is_preflight_) {
    AddResponseToInfo();
    // Proxy authentication goes on with the network: the preflight stays.
    if (held_response_.headers && held_response_.headers->response_code() == 407) return;
    if (NetworkHooksInterface* listeners = hooks()) {
      listeners->DispatchWebRequestStage2(*request_info_, request_);
      listeners->DispatchWebRequestCompletedStage(*request_info_, request_, net::kOk);
    }
    return Remove();
  }
  ResumeNetwork();
}

void InterceptedRequest::OnReceiveBodyChunk(std::string chunk) {
  // Inside the real load's delivery: the consumer hears at once.
  engine::UrlLoaderClientRemote::ScopedInPlaceDelivery in_place(client_);
  if (network_paused_)
    return network_held_.push_back(base::BindOnce(
        [](base::WeakReference<InterceptedRequest> self, std::string c) {
          if (InterceptedRequest* live = self.get()) live->OnReceiveBodyChunk(std::move(c));
        },
        weak_factory_.GetWeakReference(), std::move(chunk)));
  client_.SendBodyChunk(std::move(chunk));
}

void InterceptedRequest::OnComplete(const engine::UrlLoaderCompletionStatus& status) {
  // Inside the real load's delivery: the consumer hears at once.
  engine::UrlLoaderClientRemote::ScopedInPlaceDelivery in_place(client_);
  if (network_paused_)
    return network_held_.push_back(base::BindOnce(
        [](base::WeakReference<InterceptedRequest> self, engine::UrlLoaderCompletionStatus s) {
          if (InterceptedRequest* live = self.get()) live->OnComplete(s);
        },
        weak_factory_.GetWeakReference(), status));
  if (status.error_code != net::kOk) return FailRequest(status.error_code);
  client_.Complete(status);
  if (NetworkHooksInterface* listeners = hooks()) listeners->DispatchWebRequestCompletedStage(*request_info_, request_, net::kOk);
  Remove();
}

void InterceptedRequest::OnLoaderGone() {
  if (network_paused_)
    return network_held_.push_back(base::BindOnce(
        [](base::WeakReference<InterceptedRequest> self) {
          if (InterceptedRequest* live = self.get()) live->OnLoaderGone();
        },
        weak_factory_.GetWeakReference()));
  // A real load that let go after its redirect was reported waits for the follow.
  if (!network_loader_.is_bound()) return;
  FailRequest(net::kErrAborted);
}

void InterceptedRequest::OnUploadProgress(uint64_t position, uint64_t total) {
  // Inside the real load's delivery: the consumer hears at once.
  engine::UrlLoaderClientRemote::ScopedInPlaceDelivery in_place(client_);
  client_.SendUploadProgress(position, total);
}

void InterceptedRequest::FailRequest(int32_t error) {
  if (client_.is_bound()) client_.Complete(error);
  if (request_info_)
    if (NetworkHooksInterface* listeners = hooks()) listeners->DispatchWebRequestFailedStage(*request_info_, request_, error);
  Remove();
}

void InterceptedRequest::Remove() { factory_->RemoveInterceptedRequest(network_request_id_, web_request_id_); }

}  // namespace runtime
