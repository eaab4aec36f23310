#include "runtime/browser/net/proxying_loader_factory.h"

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/browser/browser_context.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"
#include "net/base/net_errors.h"

namespace runtime {
namespace {

const char kNetworkHooksKey = 0;
std::atomic<uint64_t> g_last_request_id{0};

std::string LowerExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string();
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// One intercepted load, from its first stage to its end; it deletes itself when it ends.
class InterceptedLoad : public engine::UrlLoaderClient, public engine::UrlLoaderControl {
 public:
  InterceptedLoad(base::RefPtr<engine::UrlLoaderFactory> inner, base::WeakReference<NetworkHooksInterface> hooks,
                  InterceptedRequestInfo info, engine::ResourceRequest request, engine::PendingUrlLoaderReceiver loader,
                  engine::UrlLoaderClientRemote client)
      : inner_(std::move(inner)),
        hooks_(std::move(hooks)),
        info_(std::move(info)),
        request_(std::move(request)),
        client_(std::move(client)) {
    // A consumer that drops its end of the load aborts it, in whatever stage it is.
    if (loader.is_valid()) {
      loader_receiver_.Bind(std::move(loader));
      loader_receiver_.set_disconnect_handler(
          base::BindOnce(&InterceptedLoad::Fail, weak_factory_.GetWeakReference(), int32_t{net::kErrAborted}));
    }
  }
  ~InterceptedLoad() override {
    weak_factory_.InvalidateWeakReferences();
    if (NetworkHooksInterface* hooks = hooks_.get()) hooks->ForgetWebRequest(info_);
  }

  void Start() {
    NetworkHooksInterface* hooks = hooks_.get();
    if (!hooks) return OnStartAnswer(kHooksGoOn);
    const int32_t result = hooks->DispatchWebRequestBlockingStage0(
        info_, request_, base::BindOnce(&InterceptedLoad::OnStartAnswer, weak_factory_.GetWeakReference()),
        &redirect_url_);
    if (result != kHooksWait) OnStartAnswer(result);
  }

  // engine::UrlLoaderClient, from the inner load:
  void OnReceiveRedirect(const engine::RedirectInfo& redirect, const engine::UrlResponseHead& head) override {
    info_.response_headers = head.headers;
    if (NetworkHooksInterface* hooks = hooks_.get()) hooks->DispatchWebRequestStage1(info_, request_, redirect.new_url);
    client_.SendRedirect(redirect, head);
    delete this;
  }
  void OnReceiveResponse(const engine::UrlResponseHead& head) override {
    head_ = head;
    info_.response_headers = head.headers;
    NetworkHooksInterface* hooks = hooks_.get();
    if (!hooks) return OnResponseAnswer(kHooksGoOn);
    holding_ = true;
    const int32_t result = hooks->DispatchWebRequestBlockingStage2(
        info_, request_, base::BindOnce(&InterceptedLoad::OnResponseAnswer, weak_factory_.GetWeakReference()),
        head.headers.get(), &replacement_);
    if (result != kHooksWait) OnResponseAnswer(result);
  }
  void OnReceiveBodyChunk(std::string chunk) override {
    if (holding_) {
      held_.push_back([this, chunk = std::move(chunk)]() mutable { OnReceiveBodyChunk(std::move(chunk)); });
      return;
    }
    client_.SendBodyChunk(std::move(chunk));
  }
  void OnComplete(const engine::UrlLoaderCompletionStatus& status) override {
    if (holding_) {
      held_.push_back([this, status] { OnComplete(status); });
      return;
    }
    if (status.error_code != net::kOk) return Fail(status.error_code);
    if (NetworkHooksInterface* hooks = hooks_.get()) hooks->DispatchWebRequestCompletedStage(info_, request_, net::kOk);
    client_.Complete(status);
    delete this;
  }
  void OnLoaderGone() override {
    if (holding_) {
      held_.push_back([this] { OnLoaderGone(); });
      return;
    }
    Fail(net::kErrAborted);
  }
  void OnUploadProgress(uint64_t position, uint64_t total) override { client_.SendUploadProgress(position, total); }

  // engine::UrlLoaderControl, from the consumer: passed to the inner load once it runs, dropped
  // before.
  void SetPriority(int32_t priority, int32_t intra_priority) override {
    if (inner_loader_.is_bound()) inner_loader_.SetPriority(priority, intra_priority);
  }
  void PauseReadingBodyFromNet() override {
    if (inner_loader_.is_bound()) inner_loader_.PauseReadingBodyFromNet();
  }
  void ResumeReadingBodyFromNet() override {
    if (inner_loader_.is_bound()) inner_loader_.ResumeReadingBodyFromNet();
  }

 private:
  void OnStartAnswer(int32_t result) {
    if (result != kHooksGoOn) return Fail(result);
    if (!redirect_url_.spec().empty()) return RedirectInternally();
    NetworkHooksInterface* hooks = hooks_.get();
    if (!hooks) return OnSendHeadersAnswer({}, {}, kHooksGoOn);
    const int32_t sent = hooks->DispatchWebRequestBlockingStage1(
        info_, request_, base::BindOnce(&InterceptedLoad::OnSendHeadersAnswer, weak_factory_.GetWeakReference()),
        &request_.headers);
    if (sent != kHooksWait) OnSendHeadersAnswer({}, {}, sent);
  }

  void OnSendHeadersAnswer(const std::set<std::string>&, const std::set<std::string>&, int32_t result) {
    if (result != kHooksGoOn) return Fail(result);
    if (NetworkHooksInterface* hooks = hooks_.get()) hooks->DispatchWebRequestStage0(info_, request_, request_.headers);
    engine::UrlLoaderClientRemote inner_client(
        base::WeakReference<engine::UrlLoaderClient>(weak_factory_.GetWeakReference()));
    if (loader_receiver_.is_bound()) {
      auto [remote, pending] = engine::CreateUrlLoaderPipe();
      inner_loader_ = std::move(remote);
      inner_->CreateLoader(std::move(pending), request_, std::move(inner_client));
    } else {
      inner_->CreateLoader(request_, std::move(inner_client));
    }
  }

  // The listener asked for another URL: the page's loader follows a 307 to it.
  void RedirectInternally() {
    engine::UrlResponseHead head;
    head.headers = base::MakeRefCounted<engine::HttpResponseHeaders>("HTTP/1.1 307 Internal Redirect");
    head.headers->AddHeader("Location", redirect_url_.spec());
    head.request_time = head.response_time = base::Time::Now();
    RedirectTo(307, redirect_url_, head);
  }

  // Reports a redirect to `new_url` with `head`, which ends this load: the client follows it
  // with a load of its own.
  void RedirectTo(int32_t status, const engine::PageUrl& new_url, const engine::UrlResponseHead& head) {
    engine::RedirectInfo redirect;
    redirect.status_code = status;
    redirect.new_method = request_.method;
    redirect.new_url = new_url;
    redirect.new_site_for_cookies = new_url;
    redirect.new_referrer = request_.referrer.spec();
    info_.response_headers = head.headers;
    if (NetworkHooksInterface* hooks = hooks_.get()) hooks->DispatchWebRequestStage1(info_, request_, new_url);
    client_.SendRedirect(redirect, head);
    delete this;
  }

  void OnResponseAnswer(int32_t result) {
    holding_ = false;
    if (result != kHooksGoOn) return Fail(result);
    if (replacement_) {
      head_.headers = replacement_;
      info_.response_headers = replacement_;
      head_.mime_type.clear();
      head_.charset.clear();
      replacement_->GetMimeTypeAndCharset(&head_.mime_type, &head_.charset);
      // Replacement headers that name a redirect turn the response into one; the inner load is
      // abandoned. The Location is resolved against the request's URL.
      std::string location;
      if (replacement_->IsRedirect(&location)) {
        std::optional<engine::PageUrl> new_url = request_.url.Resolve(location);
        if (!new_url) return Fail(net::kErrFailed);
        return RedirectTo(replacement_->response_code(), *new_url, head_);
      }
    }
    if (NetworkHooksInterface* hooks = hooks_.get()) hooks->DispatchWebRequestStage2(info_, request_);
    client_.SendResponse(head_);
    // What the inner load sent meanwhile, in order; the last of it may end this load.
    std::vector<std::function<void()>> held = std::move(held_);
    base::WeakReference<InterceptedLoad> alive = weak_factory_.GetWeakReference();
    for (std::function<void()>& event : held) {
      if (!alive) return;
      event();
    }
  }

  void Fail(int32_t net_error) {
    if (NetworkHooksInterface* hooks = hooks_.get()) hooks->DispatchWebRequestFailedStage(info_, request_, net_error);
    client_.Complete(net_error);
    delete this;
  }

  base::RefPtr<engine::UrlLoaderFactory> inner_;
  base::WeakReference<NetworkHooksInterface> hooks_;
  InterceptedRequestInfo info_;
  engine::ResourceRequest request_;
  engine::UrlLoaderClientRemote client_;
  // The consumer's end of the load (unbound when it gave none) and the inner load's.
  engine::UrlLoaderReceiver loader_receiver_{this};
  engine::UrlLoaderRemote inner_loader_;
  engine::PageUrl redirect_url_;
  engine::UrlResponseHead head_;
  base::RefPtr<engine::HttpResponseHeaders> replacement_;
  // While the response stage waits: the inner load's later calls, kept for after the answer.
  bool holding_ = false;
  std::vector<std::function<void()>> held_;
  base::WeakReferenceFactory<InterceptedLoad> weak_factory_{this};
};

class ProxyingLoaderFactory : public engine::UrlLoaderFactory {
 public:
  ProxyingLoaderFactory(base::RefPtr<engine::UrlLoaderFactory> inner, base::WeakReference<NetworkHooksInterface> hooks,
                        ProxiedLoadPurpose purpose, int32_t process_id, int32_t frame_routing_id)
      : inner_(std::move(inner)),
        hooks_(std::move(hooks)),
        purpose_(purpose),
        process_id_(process_id),
        frame_routing_id_(frame_routing_id) {}

  engine::UrlLoadResult Load(std::string_view url) override { return inner_->Load(url); }
  void CreateLoader(engine::ResourceRequest request, engine::UrlLoaderClientRemote client) override {
    if (!Intercepts()) return inner_->CreateLoader(std::move(request), std::move(client));
    Intercept(std::move(request), std::move(client));
  }
  void CreateLoader(engine::PendingUrlLoaderReceiver loader, engine::ResourceRequest request,
                    engine::UrlLoaderClientRemote client) override {
    if (!Intercepts()) return inner_->CreateLoader(std::move(loader), std::move(request), std::move(client));
    Intercept(std::move(request), std::move(client));
  }
  base::RefPtr<engine::UrlLoadControl> StartLoad(engine::ResourceRequest request, engine::UrlLoaderClientRemote client,
                                                 int32_t options) override {
    if (!Intercepts()) return inner_->StartLoad(std::move(request), std::move(client), options);
    Intercept(std::move(request), std::move(client));
    return base::MakeRefCounted<engine::UrlLoadControl>();
  }

 private:
  ~ProxyingLoaderFactory() override = default;

  bool Intercepts() const {
    NetworkHooksInterface* hooks = hooks_.get();
    return hooks && hooks->WebRequestHasListeners();
  }

  void Intercept(engine::ResourceRequest request, engine::UrlLoaderClientRemote client) {
    StartInterceptedLoad(inner_, hooks_, purpose_, process_id_, frame_routing_id_, std::move(request), {},
                         std::move(client));
  }

  base::RefPtr<engine::UrlLoaderFactory> inner_;
  base::WeakReference<NetworkHooksInterface> hooks_;
  const ProxiedLoadPurpose purpose_;
  const int32_t process_id_;
  const int32_t frame_routing_id_;
};

}  // namespace

const void* NetworkHooksUserDataKey() { return &kNetworkHooksKey; }

base::WeakReference<NetworkHooksInterface> GetNetworkHooksForContext(engine::BrowserContext* context) {
  auto* link = context ? static_cast<NetworkHooksLink*>(context->GetUserData(&kNetworkHooksKey)) : nullptr;
  return link ? link->hooks : nullptr;
}

uint64_t NextInterceptedRequestId() { return g_last_request_id.fetch_add(1) + 1; }

uint8_t ResourceTypeForLoad(ProxiedLoadPurpose purpose, const engine::PageUrl& url) {
  switch (purpose) {
    case ProxiedLoadPurpose::kMainFrameNavigation:
      return kResourcePage;
    case ProxiedLoadPurpose::kSubFrameNavigation:
      return kResourceSubframe;
    case ProxiedLoadPurpose::kWorker:
    case ProxiedLoadPurpose::kServiceWorkerScript:
      return kResourceWorker;
    case ProxiedLoadPurpose::kSubresource:
      break;
  }
  const std::string extension = LowerExtension(url.path());
  static constexpr std::pair<const char*, uint8_t> kByExtension[] = {
      {"js", kResourceScript},    {"mjs", kResourceScript},  {"css", kResourceStylesheet}, {"png", kResourceImage},
      {"jpg", kResourceImage},    {"jpeg", kResourceImage},  {"gif", kResourceImage},      {"webp", kResourceImage},
      {"svg", kResourceImage},    {"ico", kResourceImage},   {"bmp", kResourceImage},      {"woff", kResourceFont},
      {"woff2", kResourceFont},   {"ttf", kResourceFont},    {"otf", kResourceFont},       {"mp4", kResourceMedia},
      {"webm", kResourceMedia},   {"ogg", kResourceMedia},   {"mp3", kResourceMedia},      {"wav", kResourceMedia},
      {"json", kResourceFetch},   {"txt", kResourceFetch},
  };
  for (const auto& [name, type] : kByExtension)
    if (extension == name) return type;
  return kResourceTypeUnknown;
}

base::RefPtr<engine::UrlLoaderFactory> CreateProxyingLoaderFactory(base::RefPtr<engine::UrlLoaderFactory> inner,
                                                                  base::WeakReference<NetworkHooksInterface> hooks,
                                                                  ProxiedLoadPurpose purpose, int32_t process_id,
                                                                  int32_t frame_routing_id) {
  return base::MakeRefCounted<ProxyingLoaderFactory>(std::move(inner), std::move(hooks), purpose, process_id,
                                                     frame_routing_id);
}

void StartInterceptedLoad(base::RefPtr<engine::UrlLoaderFactory> inner, base::WeakReference<NetworkHooksInterface> hooks,
                          ProxiedLoadPurpose purpose, int32_t process_id, int32_t frame_routing_id,
                          engine::ResourceRequest request, engine::PendingUrlLoaderReceiver loader,
                          engine::UrlLoaderClientRemote client) {
  InterceptedRequestInfo info;
  info.id = NextInterceptedRequestId();
  info.url = request.url.spec();
  info.process_id = process_id;
  info.frame_routing_id = frame_routing_id;
  info.method = request.method;
  info.resource_type = ResourceTypeForLoad(purpose, request.url);
  (new InterceptedLoad(std::move(inner), std::move(hooks), std::move(info), std::move(request), std::move(loader),
                       std::move(client)))
      ->Start();
}

}  // namespace runtime
