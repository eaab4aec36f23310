/*
 * Puts a self-owned loader between the network load and the throttled loader when a response's
 * type has to be worked out from its body. WillProcessResponse defers the response, swaps the
 * endpoints through the delegate and calls Start with the network's ones. Body chunks then gather
 * in buffered_body_ until the limit or the end of the body, when FinishSniffing fixes the type and
 * releases the response through the throttle. Only after that do the held bytes go on, then later
 * chunks, and last the completion status. The two objects hold just weak references to each other,
 * so either may go first.
 */
#include "engine/common/loader/sniffing.h"

#include <utility>

#include "net/base/net_errors.h"
#include "net/http/http_response_head.h"
#include "net/http/http_util.h"

namespace engine {

SniffingThrottle::SniffingThrottle(std::shared_ptr<base::SequencedTaskRunner> task_runner)
    : task_runner_(std::move(task_runner)) {}

SniffingThrottle::~SniffingThrottle() = default;

void SniffingThrottle::WillProcessResponse(const PageUrl& response_url, UrlResponseHead* head, bool* defer) {
  // FinishSniffing sets this flag on the head it sends on, so a head that was already decided is
  // not sniffed a second time.
  if (head->did_mime_sniff) return;
  if (head->headers) {
    const std::string* no_sniff = head->headers->GetHeader(kNoSniffHeader);
    if (no_sniff && net::EqualsIgnoringAsciiCase(*no_sniff, kNoSniffToken)) return;
  }
  // Checked before anything is created: without a delegate nobody could take the new endpoints,
  // and the response passes undeferred.
  if (!net::ShouldSniffMimeType(response_url.scheme(), head->mime_type) || !delegate()) return;
  *defer = true;
  UrlLoaderRemote new_loader;
  std::unique_ptr<LoaderClientEndpoint> new_client;
  base::WeakReference<SniffingLoader> loader = SniffingLoader::Create(
      weak_factory_.GetWeakReference(), response_url, *head, task_runner_, &new_loader, &new_client);
  UrlLoaderRemote network_loader;
  std::unique_ptr<LoaderClientEndpoint> network_client;
  delegate()->InterceptResponse(std::move(new_loader), std::move(new_client), &network_loader, &network_client);
  // The loader is split into Create and Start because its endpoints must exist before the
  // exchange, while the network's are only known after it. The weak reference covers a loader that
  // went away during InterceptResponse.
  if (loader) loader->Start(std::move(network_loader), std::move(network_client));
}

void SniffingThrottle::ResumeWithNewResponseHead(const UrlResponseHead& head) {
  if (!delegate()) return;
  // The head is replaced before the resume, so that the response released is the one with the
  // sniffed type.
  delegate()->UpdateDeferredResponseHead(head);
  delegate()->Resume();
}

base::WeakReference<SniffingLoader> SniffingLoader::Create(base::WeakReference<SniffingThrottle> throttle,
                                                           const PageUrl& response_url, const UrlResponseHead& head,
                                                           std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                                           UrlLoaderRemote* new_loader,
                                                           std::unique_ptr<LoaderClientEndpoint>* new_client) {
  std::unique_ptr<SniffingLoader> loader(
      new SniffingLoader(std::move(throttle), response_url, head, std::move(task_runner)));
  SniffingLoader* raw = loader.get();
  auto [remote, receiver] = CreateUrlLoaderPipe();
  *new_loader = std::move(remote);
  raw->control_receiver_.Bind(std::move(receiver));
  // The throttled loader dropped its control: the load ends.
  raw->control_receiver_.set_disconnect_handler(
      base::BindOnce(&SniffingLoader::Destroy, raw->weak_factory_.GetWeakReference()));
  // The throttled loader sets itself as the endpoint's target.
  *new_client = std::make_unique<LoaderClientEndpoint>(nullptr);
  raw->client_ = (*new_client)->BindRemote();
  // From here the loader keeps itself alive until Destroy gives self_ away; callers hold no more
  // than a weak reference.
  raw->self_ = std::move(loader);
  return raw->weak_factory_.GetWeakReference();
}

SniffingLoader::SniffingLoader(base::WeakReference<SniffingThrottle> throttle, const PageUrl& response_url,
                               const UrlResponseHead& head, std::shared_ptr<base::SequencedTaskRunner> task_runner)
    : throttle_(std::move(throttle)),
      response_url_(response_url),
      head_(head),
      task_runner_(task_runner ? std::move(task_runner) : base::GetCurrentSequencedTaskRunner()) {}

SniffingLoader::~SniffingLoader() = default;

void SniffingLoader::Start(UrlLoaderRemote network_loader, std::unique_ptr<LoaderClientEndpoint> network_client) {
  network_loader_ = std::move(network_loader);
  network_client_ = std::move(network_client);
  if (!network_client_) {
    Abort();
    return;
  }
  network_client_->set_target(this);
  // Must be set before reading resumes: OnReceiveBodyChunk drops chunks that come in
  // kWaitingForStart.
  state_ = kSniffing;
  // Not from inside the throttle's hook: the throttle's deferral is noted once the hook returns.
  task_runner_->PostTask(base::SourceLocation::Current(),
                         base::BindOnce(&SniffingLoader::BeginReading, weak_factory_.GetWeakReference()));
}

void SniffingLoader::BeginReading() {
  if (network_client_) network_client_->Resume();
}

// network_loader_ is unbound until Start and again after Destroy, so this call and the three below
// it do nothing in those spans.
void SniffingLoader::FollowRedirect(FollowRedirectArgs args) {
  if (network_loader_.is_bound()) network_loader_.FollowRedirect(std::move(args));
}
void SniffingLoader::SetPriority(int32_t priority, int32_t intra_priority) {
  if (network_loader_.is_bound()) network_loader_.SetPriority(priority, intra_priority);
}
void SniffingLoader::PauseReadingBodyFromNet() {
  if (network_loader_.is_bound()) network_loader_.PauseReadingBodyFromNet();
}
void SniffingLoader::ResumeReadingBodyFromNet() {
  if (network_loader_.is_bound()) network_loader_.ResumeReadingBodyFromNet();
}

// A network load that reports a second head after its response is broken.
void SniffingLoader::OnReceiveRedirect(const RedirectInfo&, const UrlResponseHead&) { Abort(); }
void SniffingLoader::OnReceiveResponse(const UrlResponseHead&) { Abort(); }

void SniffingLoader::OnReceiveBodyChunk(std::string chunk) {
  if (state_ == kSniffing) {
    buffered_body_ += chunk;
    // With chunks of 600 bytes, the first is held (600 < 1024) and the second brings 1200, which
    // decides the type; all 1200 bytes are then sent as one chunk.
    if (buffered_body_.size() >= kMaxBytesToSniff) FinishSniffing(this);
    return;
  }
  if (state_ == kSending) client_.SendBodyChunk(std::move(chunk));
}

void SniffingLoader::OnComplete(const UrlLoaderCompletionStatus& status) {
  if (state_ != kSniffing && state_ != kSending) return;
  // Stored before FinishSniffing, which ends in SendRemaining: a short body is sent and completed
  // in that one call.
  network_completion_ = status;
  if (state_ == kSniffing) {
    // The body ended before enough bytes came: decide from what there is.
    FinishSniffing(this);
    return;
  }
  SendRemaining();
}

void SniffingLoader::OnLoaderGone() {
  if (state_ == kCompleted || state_ == kAborted) return;
  Abort();
}

void SniffingLoader::SendRemaining() {
  if (state_ != kSending) return;
  // An empty body sends no chunk at all, only the completion below.
  if (bytes_remaining_ > 0) {
    client_.SendBodyChunk(std::move(buffered_body_));
    buffered_body_.clear();
    bytes_remaining_ = 0;
  }
  if (network_completion_) {
    state_ = kCompleted;
    client_.Complete(*network_completion_);
    Destroy();
  }
}

void SniffingLoader::Abort() {
  if (state_ == kCompleted || state_ == kAborted) return;
  // Set before the client is told, so that a call back into Abort or OnLoaderGone from there
  // returns at once.
  state_ = kAborted;
  if (client_.is_bound()) client_.Complete(net::kErrAborted);
  Destroy();
}

void SniffingLoader::Destroy() {
  network_loader_.reset();
  // Deletion is posted because callers up the stack are still inside this object's methods. A
  // second call finds self_ empty and posts nothing.
  if (self_) task_runner_->DeleteSoon(base::SourceLocation::Current(), std::move(self_));
}

void FinishSniffing(SniffingLoader* loader) {
  if (loader->buffered_body_.empty()) {
    loader->head_.mime_type = "text/plain";
  } else {
    loader->head_.mime_type = net::SniffDeclaredMimeType(loader->head_.mime_type, loader->buffered_body_);
  }
  loader->head_.did_mime_sniff = true;
  loader->state_ = SniffingLoader::kSending;
  loader->bytes_remaining_ = loader->buffered_body_.size();
  if (!loader->throttle_) {
    loader->Abort();
    return;
  }
  base::WeakReference<SniffingLoader> self = loader->weak_factory_.GetWeakReference();
  loader->throttle_->ResumeWithNewResponseHead(loader->head_);
  // Resuming runs code that may end the loader, hence the weak check. If it was aborted but not
  // yet deleted, SendRemaining stops at its state check.
  if (self) loader->SendRemaining();
}

}  // namespace engine
