/*
 * Drives one load from request to consumer. StartLoad hands a copy of the request to the factory
 * and keeps the control end; the client calls then feed a queue that DeliverNext empties. A
 * successful OnComplete only marks the queue as final, and Finish runs once the consumer has taken
 * the last chunk, while an error drops the queue and finishes at once. Callbacks and the consumer
 * may delete the loader, so code that goes on after calling them checks a weak reference first.
 */
#include "engine/browser/simple_url_loader.h"

#include "engine/browser/http_url_loader.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

// The body the loader holds before it asks the load to hold back, and where it lets go again.
constexpr size_t kHoldAbove = 1024 * 1024;
// The gap between the marks keeps the load from pausing and resuming at every chunk: a queue of
// 1,048,577 bytes pauses it, and it resumes only when 262,143 or fewer are left.
constexpr size_t kReleaseBelow = 256 * 1024;

}  // namespace

std::unique_ptr<SimpleUrlLoader> SimpleUrlLoader::Create(ResourceRequest request, std::string_view annotation,
                                                         const base::SourceLocation& from) {
  return std::unique_ptr<SimpleUrlLoader>(new SimpleUrlLoader(std::move(request), std::string(annotation), from));
}

SimpleUrlLoader::SimpleUrlLoader(ResourceRequest request, std::string annotation, const base::SourceLocation& from)
    : request_(std::move(request)), annotation_(std::move(annotation)), from_(from) {}

SimpleUrlLoader::~SimpleUrlLoader() { StopLoad(); }

void SimpleUrlLoader::DownloadAsStream(base::RefPtr<UrlLoaderFactory> factory, StreamConsumer* consumer) {
  factory_ = std::move(factory);
  consumer_ = consumer;
  // A chain the caller already filled is kept, and redirects are appended to it.
  if (request_.url_chain.empty()) request_.url_chain.push_back(request_.url);
  StartLoad();
}

void SimpleUrlLoader::StartLoad() {
  StopLoad();
  client_factory_ = std::make_unique<base::WeakReferenceFactory<UrlLoaderClient>>(this);
  UrlLoaderClientRemote client(client_factory_->GetWeakReference());
  // Redirects rewrite request_ later, so the factory gets its own copy.
  ResourceRequest copy = request_;
  auto [control, pending] = CreateUrlLoaderPipe();
  control_ = std::move(control);
  UrlLoadStart start;
  start.options = static_cast<uint32_t>(factory_options_);
  factory_->CreateLoader(std::move(pending), start, std::move(copy), std::move(client));
  if (held_) control_.PauseReadingBodyFromNet();
}

void SimpleUrlLoader::StopLoad() {
  // Cuts the client's weak references, so calls still on their way from this load find no
  // receiver.
  client_factory_.reset();
  control_.reset();
}

void SimpleUrlLoader::OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) {
  if (finished_) return;
  // Counts before comparing: after SetRedirectCount(19) one more redirect passes, and the next
  // makes 21 and fails.
  if (++redirects_ > kMaxRedirects) return Finish(net::kErrTooManyRedirects);
  const PageUrl before = request_.url;
  // Not followed, and not restarted by the owner either.
  if (IsUnsafeRedirect(before, redirect.new_url)) return Finish(net::kErrUnsafeRedirect);
  std::vector<std::string> headers_to_remove;
  if (on_redirect_) {
    base::WeakReference<SimpleUrlLoader> alive = weak_factory_.GetWeakReference();
    on_redirect_.Run(before, redirect, head, &headers_to_remove);
    if (!alive) return;
  }
  // Between the network's own schemes the load follows; elsewhere it ends here and its owner
  // restarts the request.
  if (!IsNetworkScheme(redirect.new_url.scheme()) || !IsNetworkScheme(before.scheme())) return StopLoad();
  FollowRedirectArgs args;
  args.removed_headers = headers_to_remove;
  ApplyRedirectToRequest(redirect, args, &request_);
  request_.url_chain.push_back(redirect.new_url);
  control_.FollowRedirect(std::move(args));
}

void SimpleUrlLoader::OnReceiveResponse(const UrlResponseHead& head) {
  if (finished_) return;
  // A response without headers counts as 200, so it passes the error check below.
  const int32_t code = head.headers ? head.headers->response_code() : 200;
  if (!allow_http_errors_ && code >= 400) return Finish(net::kErrFailed);
  if (on_response_started_) on_response_started_.Run(request_.url, head);
}

void SimpleUrlLoader::OnReceiveBodyChunk(std::string chunk) {
  if (finished_ || chunk.empty()) return;
  queued_bytes_ += chunk.size();
  chunks_.push_back(std::move(chunk));
  if (!held_ && queued_bytes_ > kHoldAbove) {
    held_ = true;
    control_.PauseReadingBodyFromNet();
  }
  DeliverNext();
}

void SimpleUrlLoader::DeliverNext() {
  // A resume inside the consumer's call lets the running loop go on, rather than nesting.
  if (delivering_) return;
  delivering_ = true;
  base::WeakReference<SimpleUrlLoader> alive = weak_factory_.GetWeakReference();
  while (!consumer_busy_ && !finished_) {
    if (chunks_.empty()) {
      if (complete_) {
        // Cleared before Finish, because the consumer may delete the loader in OnComplete and
        // nothing may be touched after that.
        delivering_ = false;
        Finish(net_error_);
        return;
      }
      break;
    }
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    queued_bytes_ -= chunk.size();
    if (held_ && queued_bytes_ < kReleaseBelow) {
      held_ = false;
      control_.ResumeReadingBodyFromNet();
    }
    received_ += chunk.size();
    if (on_download_progress_) {
      on_download_progress_.Run(received_);
      if (!alive) return;
      if (finished_) break;
    }
    // Must be set before the call: a resume run inside it clears the flag, and setting it
    // afterwards would stall the queue.
    consumer_busy_ = true;
    consumer_->OnDataReceived(std::move(chunk), base::BindOnce(
                                         [](base::WeakReference<SimpleUrlLoader> loader) {
                                           if (SimpleUrlLoader* live = loader.get()) {
                                             live->consumer_busy_ = false;
                                             live->DeliverNext();
                                           }
                                         },
                                         alive));
    if (!alive) return;
  }
  delivering_ = false;
}

void SimpleUrlLoader::OnComplete(const UrlLoaderCompletionStatus& status) {
  if (finished_) return;
  // No later call, such as OnLoaderGone, may arrive while the queue still drains; it would turn a
  // success into kErrFailed.
  client_factory_.reset();
  control_.reset();
  complete_ = true;
  net_error_ = status.error_code;
  if (net_error_ != net::kOk) {
    chunks_.clear();
    queued_bytes_ = 0;
    return Finish(net_error_);
  }
  DeliverNext();
}

void SimpleUrlLoader::OnLoaderGone() {
  if (finished_) return;
  client_factory_.reset();
  control_.reset();
  // Chunks still queued are not delivered, as finished_ stops the loop in DeliverNext.
  Finish(net::kErrFailed);
}

void SimpleUrlLoader::OnUploadProgress(uint64_t position, uint64_t total) {
  if (!finished_ && on_upload_progress_) on_upload_progress_.Run(position, total);
}

void SimpleUrlLoader::Finish(int32_t error) {
  if (finished_) return;
  // Set first, so that calls coming back in from the consumer stop at their guards. The consumer
  // is told last, as it may delete the loader.
  finished_ = true;
  net_error_ = error;
  StopLoad();
  if (consumer_) consumer_->OnComplete(error == net::kOk);
}

}  // namespace engine
