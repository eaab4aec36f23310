/*
 * Takes a URL load past a list of throttles that can watch, change, defer, restart or cancel it,
 * and reports to a client what comes of it. BeginRequest asks the throttles about the start and
 * IssueRequest creates the load; its events return through a LoaderClientEndpoint to the Handle
 * methods, which ask the throttles before the client hears. When a throttle defers, the stage is
 * kept in deferred_stage_, the event is parked and the endpoint paused, until the last deferring
 * throttle's Resume leads through EndThrottleDeferral to ResumeDeferredStage. Calls to throttles
 * and the client can destroy the loader, so code that goes on afterwards checks a weak reference
 * first.
 */
#include "engine/common/loader/throttled_url_loader.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "engine/browser/http_url_loader.h"
#include "net/base/net_errors.h"
#include "tracing/client/trace_event.h"

namespace engine {

// Gives now - start, held at the limits of int64_t where the subtraction would overflow.
base::TimeDelta SaturatedTimeSince(base::TimeTicks start, base::TimeTicks now) {
  const int64_t a = now.ToInternalValue();
  const int64_t b = start.ToInternalValue();
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    // On overflow the sign of b tells the direction: taking away a negative number can only go too
    // high, taking away another only too low. With now = 1 and start = the minimum, the true
    // result is 2^63 + 1, so the maximum is returned.
    difference = b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return base::TimeDelta::FromMicroseconds(difference);
}

// The kind comes last in the parameters but before the stage in the name. start is when the hook
// was called for an execution time, and when the throttle deferred for a deferral time.
void RecordThrottleTiming(std::string_view stage, base::TimeTicks start, std::string_view kind) {
  std::string name = kThrottleHistogramPrefix;
  name.append(kind).append(kThrottleHistogramSeparator).append(stage);
  base::RecordHistogramTimes(name, SaturatedTimeSince(start, base::TimeTicks::Now()));
}

// --- LoaderClientEndpoint ----------------------------------------------------------------------

void LoaderClientEndpoint::Pause() {
  // Pauses are not counted, and a single Resume ends them. A caller that may find the endpoint
  // paused has to ask paused() first, as RunResponseStage does.
  CHECK(!paused_) << "the client connection is paused already";
  paused_ = true;
}

// Replays the held calls in the order they came, as far as it can get.
void LoaderClientEndpoint::Resume() {
  paused_ = false;
  // A replayed call can reach the client, which may destroy the loader and this endpoint with it.
  base::WeakReference<LoaderClientEndpoint> self = self_weak_factory_.GetWeakReference();
  size_t next = 0;
  // The conditions are read anew for each call because the call before may have changed them. If
  // three calls are held and the first makes a throttle defer, paused_ is set again and the other
  // two stay for the next Resume.
  while (self && !paused_ && target_ && next < held_.size()) {
    // Moved out before it runs, since a call arriving meanwhile is appended to held_ and may move
    // its elements in memory.
    base::BoundCallback<void(UrlLoaderClient*)> call = std::move(held_[next++]);
    std::move(call).Run(target_);
  }
  // The used entries are taken out at the end, not one by one: while the loop runs held_ is not
  // empty, so Deliver puts new calls behind the old ones.
  if (self) held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(next));
}

void LoaderClientEndpoint::Deliver(base::BoundCallback<void(UrlLoaderClient*)> call) {
  // Without a target (between two owners) calls wait as they do while paused.
  if (paused_ || !target_ || !held_.empty()) {
    // A call also waits when the endpoint is running again but older calls are still being
    // replayed; otherwise it would overtake them, for instance a completion ahead of the body. The
    // loop in Resume then picks it up, as it reads the size afresh.
    held_.push_back(std::move(call));
    return;
  }
  std::move(call).Run(target_);
}

// The arguments are bound as copies, because a held call may run long after the caller's objects
// are gone. The target is not bound but supplied at the run, so a call held for one owner can go
// to the next.
void LoaderClientEndpoint::OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) {
  Deliver(base::BindOnce([](RedirectInfo r, UrlResponseHead h, UrlLoaderClient* c) { c->OnReceiveRedirect(r, h); },
                         redirect, head));
}
void LoaderClientEndpoint::OnReceiveResponse(const UrlResponseHead& head) {
  Deliver(base::BindOnce([](UrlResponseHead h, UrlLoaderClient* c) { c->OnReceiveResponse(h); }, head));
}
void LoaderClientEndpoint::OnReceiveBodyChunk(std::string chunk) {
  Deliver(base::BindOnce([](std::string b, UrlLoaderClient* c) { c->OnReceiveBodyChunk(std::move(b)); },
                         std::move(chunk)));
}
void LoaderClientEndpoint::OnComplete(const UrlLoaderCompletionStatus& status) {
  Deliver(base::BindOnce([](UrlLoaderCompletionStatus s, UrlLoaderClient* c) { c->OnComplete(s); }, status));
}
// The loss takes the same queue as the data, so what arrived before it is delivered before it.
void LoaderClientEndpoint::OnLoaderGone() {
  Deliver(base::BindOnce([](UrlLoaderClient* c) { c->OnLoaderGone(); }));
}
void LoaderClientEndpoint::OnUploadProgress(uint64_t position, uint64_t total) {
  Deliver(base::BindOnce([](uint64_t p, uint64_t t, UrlLoaderClient* c) { c->OnUploadProgress(p, t); }, position,
                         total));
}
void LoaderClientEndpoint::OnTransferSizeUpdated(int32_t difference) {
  Deliver(base::BindOnce([](int32_t d, UrlLoaderClient* c) { c->OnTransferSizeUpdated(d); }, difference));
}

// --- the throttles' delegate -------------------------------------------------------------------

// Counts itself into the loader's delegate-call depth while it calls it, so that a loader
// destroyed by the call leaves the throttles (one of which is running) to be destroyed later.
class ThrottledUrlLoader::ThrottleDelegate : public UrlLoaderThrottle::Delegate {
 public:
  ThrottleDelegate(ThrottledUrlLoader* loader, UrlLoaderThrottle* throttle) : loader_(loader), throttle_(throttle) {}
  // Called by the loader's destructor when it leaves the throttles alive; from then on the
  // delegate's calls do nothing.
  void Detach() { loader_ = nullptr; }

  void CancelWithError(int32_t error, std::string_view reason) override {
    Call([&](ThrottledUrlLoader* l) { l->CancelWithError(error, reason); });
  }
  // The throttle's pointer is the key under which NoteDeferral listed it, so a throttle can end
  // its own deferral and no other's.
  void Resume() override {
    Call([&](ThrottledUrlLoader* l) { l->EndThrottleDeferral(throttle_); });
  }
  void PauseReadingBodyFromNet() override {
    Call([&](ThrottledUrlLoader* l) {
      const bool first = l->body_pausing_throttles_.empty();
      l->body_pausing_throttles_.insert(throttle_);
      // One pause is enough for the load however many throttles ask. If there is no load yet,
      // IssueRequest finds the set filled and pauses the new one.
      if (first && l->loader_.is_bound()) l->loader_.PauseReadingBodyFromNet();
    });
  }
  void ResumeReadingBodyFromNet() override {
    Call([&](ThrottledUrlLoader* l) {
      // Reading goes on when the last pausing throttle resumes. If A and B paused, A's resume does
      // nothing and B's reaches the load; a throttle that had not paused changes nothing, as erase
      // returns 0.
      if (l->body_pausing_throttles_.erase(throttle_) && l->body_pausing_throttles_.empty() && l->loader_.is_bound()) {
        l->loader_.ResumeReadingBodyFromNet();
      }
    });
  }
  // Just notes the wish. It is acted on after the hooks before a redirect, before a response and
  // on an error completion have run, or when the deferral of one of the latter two ends.
  void RestartWithFlags(int32_t additional_load_flags) override {
    Call([&](ThrottledUrlLoader* l) {
      l->restart_pending_ = true;
      l->pending_restart_flags_ |= additional_load_flags;
    });
  }
  void RestartWithUrlResetAndFlags(int32_t additional_load_flags) override {
    Call([&](ThrottledUrlLoader* l) {
      l->restart_pending_ = true;
      // IssueRequest turns this mark into a redirect to initial_url_, so the client hears of the
      // change of URL before the load starts.
      l->restart_to_initial_url_ = true;
      l->pending_restart_flags_ |= additional_load_flags;
    });
  }
  void UpdateDeferredResponseHead(const UrlResponseHead& head) override {
    Call([&](ThrottledUrlLoader* l) {
      // The head can be replaced while the response stage is deferred; outside it the call has no
      // effect.
      if (l->deferred_stage_ == kDeferredResponse && l->pending_response_head_) *l->pending_response_head_ = head;
    });
  }
  void InterceptResponse(UrlLoaderRemote new_loader, std::unique_ptr<LoaderClientEndpoint> new_client,
                         UrlLoaderRemote* original_loader,
                         std::unique_ptr<LoaderClientEndpoint>* original_client) override {
    // Swaps the running load for the throttle's own: the old ends go out through the two pointers,
    // and the new ones take their place in the loader.
    Call([&](ThrottledUrlLoader* l) {
      *original_loader = std::move(l->loader_);
      *original_client = std::move(l->client_endpoint_);
      // The old endpoint must not call this loader any more. Without a target it keeps its calls
      // until its new owner sets one.
      if (*original_client) (*original_client)->set_target(nullptr);
      l->loader_ = std::move(new_loader);
      l->client_endpoint_ = std::move(new_client);
      // The new endpoint may be null. Otherwise it reports to this loader and takes over the old
      // one's pause, which ResumeDeferredStage will end.
      if (l->client_endpoint_) {
        l->client_endpoint_->set_target(l);
        // The load's connection stays paused until the deferral ends.
        if (*original_client && (*original_client)->paused()) l->client_endpoint_->Pause();
      }
    });
  }

 private:
  template <typename F>
  void Call(F&& call) {
    if (!loader_) return;
    // A count and not a flag, because a delegate call can lead to another before it returns. The
    // destructor reads it to learn that a throttle is on the stack.
    ++loader_->delegate_call_depth_;
    ThrottledUrlLoader* loader = loader_;
    call(loader);
    // A loader destroyed by the call has detached this delegate.
    if (loader_) --loader_->delegate_call_depth_;
  }

  // Null once the loader is gone.
  ThrottledUrlLoader* loader_;
  UrlLoaderThrottle* const throttle_;
};

// --- ThrottledUrlLoader ------------------------------------------------------------------------

std::unique_ptr<ThrottledUrlLoader> ThrottledUrlLoader::MakeAndBeginLoader(
    base::RefPtr<UrlLoaderFactory> factory, std::vector<std::unique_ptr<UrlLoaderThrottle>> throttles,
    int32_t request_id, uint32_t options, ResourceRequest request, UrlLoaderClient* client,
    int32_t traffic_annotation, std::shared_ptr<base::SequencedTaskRunner> task_runner,
    std::optional<std::vector<std::string>> cors_exempt_header_names) {
  auto loader = std::make_unique<ThrottledUrlLoader>(std::move(throttles), client, traffic_annotation);
  // The start hooks run in here, so a throttle that cancels makes the client hear OnComplete
  // before the caller has been given the loader.
  loader->BeginRequest(std::move(factory), request_id, options, std::move(request), std::move(task_runner),
                       std::move(cors_exempt_header_names));
  return loader;
}

ThrottledUrlLoader::ThrottledUrlLoader(std::vector<std::unique_ptr<UrlLoaderThrottle>> throttles,
                                       UrlLoaderClient* client, int32_t traffic_annotation)
    : client_(client), traffic_annotation_(traffic_annotation) {
  throttles_.reserve(throttles.size());
  for (std::unique_ptr<UrlLoaderThrottle>& throttle : throttles) {
    ThrottleEntry entry;
    // The delegate lives on the heap, so the address given to the throttle stays valid when the
    // entry is moved into the vector or, in the destructor, out of the loader.
    entry.delegate = std::make_unique<ThrottleDelegate>(this, throttle.get());
    throttle->set_delegate(entry.delegate.get());
    entry.throttle = std::move(throttle);
    throttles_.push_back(std::move(entry));
  }
}

ThrottledUrlLoader::~ThrottledUrlLoader() {
  if (delegate_call_depth_ > 0) {
    // A throttle is inside a delegate call that destroyed this loader: it goes later.
    for (ThrottleEntry& entry : throttles_) entry.delegate->Detach();
    // start_info_ is still null when the loader goes during the start hooks, as BeginRequest fills
    // it after them; the current sequence serves then.
    std::shared_ptr<base::SequencedTaskRunner> runner =
        start_info_ && start_info_->task_runner ? start_info_->task_runner : base::GetCurrentSequencedTaskRunner();
    // The whole entries go along, delegates included, since a throttle may still call its delegate
    // until it is destroyed.
    auto entries = std::make_unique<std::vector<ThrottleEntry>>(std::move(throttles_));
    if (runner) {
      runner->DeleteSoon(base::SourceLocation::Current(), std::move(entries));
    } else {
      // No sequence to post to: keep them rather than destroy a running throttle.
      (void)entries.release();
    }
  }
}

// Only ever sets deferred and does not clear it, so after a loop it tells whether one throttle or
// more deferred. The time noted here is the start of the deferral's measurement.
void ThrottledUrlLoader::NoteDeferral(UrlLoaderThrottle* throttle, bool defer, bool* deferred) {
  if (!defer) return;
  deferring_throttles_.emplace(throttle, base::TimeTicks::Now());
  *deferred = true;
}

// Asks the throttles in turn and returns false when the caller must stop, because the loader is
// gone or the load has ended. A deferral does not stop the loop: with three throttles of which the
// first defers, the other two are still asked, but if the second cancels, the third is not.
template <typename Hook>
bool ThrottledUrlLoader::RunThrottles(const char* stage, bool* deferred, Hook&& hook) {
  base::WeakReference<ThrottledUrlLoader> self = weak_factory_.GetWeakReference();
  for (ThrottleEntry& entry : throttles_) {
    bool defer = false;
    const base::TimeTicks start = base::TimeTicks::Now();
    hook(entry.throttle.get(), &defer);
    // Comes before the other checks because completed_ is a member and must not be read once the
    // loader is destroyed.
    if (!self) return false;
    RecordThrottleTiming(stage, start, kThrottleExecutionTime);
    if (completed_) return false;
    NoteDeferral(entry.throttle.get(), defer, deferred);
  }
  return true;
}

void ThrottledUrlLoader::BeginRequest(base::RefPtr<UrlLoaderFactory> factory, int32_t request_id, uint32_t options,
                                      ResourceRequest request, std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                      std::optional<std::vector<std::string>> cors_exempt_header_names) {
  bool deferred = false;
  if (!throttles_.empty()) {
    base::WeakReference<ThrottledUrlLoader> self = weak_factory_.GetWeakReference();
    initial_url_ = request.url;
    for (size_t i = 0; i < throttles_.size(); ++i) {
      UrlLoaderThrottle* throttle = throttles_[i].throttle.get();
      bool defer = false;
      const base::TimeTicks start = base::TimeTicks::Now();
      throttle->WillStartRequest(&request, &defer);
      if (!self) return;
      RecordThrottleTiming(kThrottleStageStart, start, kThrottleExecutionTime);
      if (request.url.spec() != initial_url_.spec()) {
        // Leaving the network schemes, say from http to file, is refused unless the throttle
        // declares such redirects; the load then keeps its URL.
        if (IsNetworkScheme(initial_url_.scheme()) && !IsNetworkScheme(request.url.scheme()) &&
            !throttle->makes_unsafe_redirect()) {
          base::ReportNotReached();
        } else {
          // If several throttles change the URL, the last change wins.
          start_redirect_url_ = request.url;
        }
        // Every throttle sees the URL the request came with.
        request.url = initial_url_;
      }
      // After a cancel start_info_ is left null; the methods that handle events check completed_
      // before they use it.
      if (completed_) return;
      NoteDeferral(throttle, defer, &deferred);
    }
  }
  // Filled after the hooks, so the stored request has what the throttles changed in it apart from
  // the URL.
  start_info_ = std::make_unique<LoaderStartInfo>();
  start_info_->factory = std::move(factory);
  start_info_->request_id = request_id;
  start_info_->options = options;
  start_info_->request = std::move(request);
  start_info_->task_runner = task_runner ? std::move(task_runner) : base::GetCurrentSequencedTaskRunner();
  start_info_->cors_exempt_header_names = std::move(cors_exempt_header_names);
  if (deferred) {
    deferred_stage_ = kDeferredStart;
    // No load exists yet. ResumeDeferredStage calls IssueRequest when the last throttle has
    // resumed.
    return;
  }
  IssueRequest();
}

// Creates the load for the stored request, or first reports a redirect if the URL is to change. It
// is reached from a start, a restart and a continued redirect of the loader's own.
void ThrottledUrlLoader::IssueRequest() {
  if (restart_to_initial_url_) {
    start_redirect_url_ = initial_url_;
    restart_to_initial_url_ = false;
  }
  ResourceRequest& request = start_info_->request;
  // start_redirect_url_ stays set through this branch: ContinueAfterRedirect takes it as the sign
  // that no network load is waiting, clears it and comes back here for the real request.
  if (start_redirect_url_) {
    // A throttle changed the URL before the start: the client sees a redirect to it first.
    RedirectInfo redirect = ComputeRedirectInfo(request, 307, *start_redirect_url_);
    if (ApplyRedirectToMethodAndHeaders(redirect, {}, &request.method, &request.headers)) request.body = nullptr;
    request.url = redirect.new_url;
    const std::string target = redirect.new_url.spec();
    std::vector<char> text(sizeof(kSynthesizedRedirectFormat) + target.size());
    const int length = std::snprintf(text.data(), text.size(), kSynthesizedRedirectFormat, target.c_str());
    // snprintf returns a negative length on failure; clamped to 0 it gives an empty text and not a
    // huge size.
    const std::string raw(text.data(), static_cast<size_t>(std::max(length, 0)));
    UrlResponseHead head;
    head.headers = HttpResponseHeaders::FromRawText(raw);
    head.encoded_data_length = static_cast<int64_t>(raw.size());
    // Posted and not called, so that the caller has its loader before the client hears of the
    // redirect. The weak reference turns the task into nothing if the loader is gone by then.
    start_info_->task_runner->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce([](base::WeakReference<ThrottledUrlLoader> self, RedirectInfo r,
                          UrlResponseHead h) { if (self) self->HandleRedirect(r, h); },
                       weak_factory_.GetWeakReference(), std::move(redirect), std::move(head)));
    return;
  }
  // Below the return above, so a redirect made here is not counted as a request.
  if (request.record_metrics) base::RecordHistogramBoolean(kThrottledRequestIssuedMetric, true);
  auto [loader, receiver] = CreateUrlLoaderPipe();
  loader_ = std::move(loader);
  client_endpoint_ = std::make_unique<LoaderClientEndpoint>(this);
  UrlLoadStart start;
  start.request_id = start_info_->request_id;
  start.options = start_info_->options;
  start.traffic_annotation = traffic_annotation_;
  UrlLoaderClientRemote client = client_endpoint_->BindRemote();
  // The set outlives a load, so a throttle's pause from before the start or before a restart also
  // holds for the new load.
  if (!body_pausing_throttles_.empty()) loader_.PauseReadingBodyFromNet();
  // A priority set while there was no load is sent to the first one created after it.
  if (pending_priority_) {
    loader_.SetPriority(pending_priority_->first, pending_priority_->second);
    pending_priority_.reset();
  }
  response_url_ = request.url;
  // The factory gets a copy of the request; the stored one is needed again for restarts and
  // redirects.
  start_info_->factory->CreateLoader(std::move(receiver), start, request, std::move(client));
}

void ThrottledUrlLoader::MergeHeaderChanges(const std::vector<std::string>& removed,
                                            const HttpRequestHeaders& modified,
                                            const HttpRequestHeaders& modified_exempt) {
  // Changes from several throttles and from the client add up here until the redirect is followed.
  // A name given twice is kept once.
  for (const std::string& name : removed) {
    if (std::find(removed_headers_.begin(), removed_headers_.end(), name) == removed_headers_.end()) {
      removed_headers_.push_back(name);
    }
  }
  for (const auto& [name, value] : modified.headers()) modified_headers_.SetHeader(name, value);
  for (const auto& [name, value] : modified_exempt.headers()) modified_exempt_headers_.SetHeader(name, value);
  // With the feature on, this one header is taken out of the changes, so a value a throttle or the
  // client gave for it is not applied.
  if (base::FeatureList::IsEnabled(kThrottleCookieHeaderRemoval)) modified_headers_.RemoveHeader(kThrottleRemovedHeader);
}

void ThrottledUrlLoader::ApplyPendingHeaderChanges(ResourceRequest* request) {
  // Removals come before the settings, so a header that is both removed and set ends up with its
  // new value.
  for (const std::string& name : removed_headers_) {
    request->headers.RemoveHeader(name);
    request->cors_exempt_headers.RemoveHeader(name);
  }
  for (const auto& [name, value] : modified_headers_.headers()) request->headers.SetHeader(name, value);
  for (const auto& [name, value] : modified_exempt_headers_.headers()) {
    request->cors_exempt_headers.SetHeader(name, value);
  }
}

void ThrottledUrlLoader::ClearPendingHeaderChanges() {
  removed_headers_.clear();
  modified_headers_ = HttpRequestHeaders();
  modified_exempt_headers_ = HttpRequestHeaders();
}

void ThrottledUrlLoader::Restart() {
  // The old ends go first, so nothing more of the old load reaches this loader, calls held in the
  // endpoint included.
  loader_.reset();
  client_endpoint_.reset();
  // The flags are added to the stored request and stay there for later restarts.
  // restart_to_initial_url_ is left as it is, for IssueRequest to use up.
  start_info_->request.load_flags |= pending_restart_flags_;
  pending_restart_flags_ = 0;
  restart_pending_ = false;
  IssueRequest();
}

void ThrottledUrlLoader::OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) {
  HandleRedirect(redirect, head);
}

// Takes redirects from the network as well as the ones IssueRequest makes up.
void ThrottledUrlLoader::HandleRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) {
  if (completed_) return;
  if (start_info_->request.record_metrics) base::RecordHistogramBoolean(kThrottledRedirectMetric, true);
  if (!throttles_.empty()) {
    base::WeakReference<ThrottledUrlLoader> self = weak_factory_.GetWeakReference();
    // Forgets a wish left from an earlier stage, so that just the hooks below can cause a restart
    // here.
    restart_pending_ = false;
    for (ThrottleEntry& entry : throttles_) {
      RedirectInfo copy = redirect;
      bool scratch_defer = false;
      std::vector<std::string> scratch_removed;
      HttpRequestHeaders scratch_modified, scratch_exempt;
      // What this hook writes goes into scratch values and is thrown away; a restart asked for
      // through the delegate is what counts.
      entry.throttle->BeforeWillRedirectRequest(&copy, head, &scratch_defer, &scratch_removed, &scratch_modified,
                                                &scratch_exempt);
      if (!self) return;
    }
    if (restart_pending_) {
      // The stored request still has the URL from before the redirect, so that URL is loaded
      // again.
      Restart();
      return;
    }
    bool deferred = false;
    for (size_t i = 0; i < throttles_.size(); ++i) {
      UrlLoaderThrottle* throttle = throttles_[i].throttle.get();
      // A fresh copy per throttle, so none of them sees another's change of the target.
      RedirectInfo copy = redirect;
      bool defer = false;
      std::vector<std::string> removed;
      HttpRequestHeaders modified, modified_exempt;
      const base::TimeTicks start = base::TimeTicks::Now();
      throttle->WillRedirectRequest(&copy, head, &defer, &removed, &modified, &modified_exempt);
      if (!self) return;
      RecordThrottleTiming(kThrottleStageRedirect, start, kThrottleExecutionTime);
      // The last change wins. It is kept apart from the redirect, which the client gets with its
      // own URL.
      if (copy.new_url.spec() != redirect.new_url.spec()) redirect_redirect_url_ = copy.new_url;
      if (completed_) return;
      NoteDeferral(throttle, defer, &deferred);
      MergeHeaderChanges(removed, modified, modified_exempt);
    }
    if (deferred) {
      deferred_stage_ = kDeferredRedirect;
      pending_redirect_ = std::make_unique<PendingRedirect>(PendingRedirect{redirect, head});
      // There is no endpoint when the redirect was made up by IssueRequest; the call then does
      // nothing.
      PauseClientConnection();
      return;
    }
  }
  ForwardRedirect(redirect, head);
}

void ThrottledUrlLoader::ForwardRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) {
  // The stored request is brought up to date before the client is told, because the client may
  // continue, restart or read the request from inside its callback.
  ResourceRequest& request = start_info_->request;
  request.url = redirect.new_url;
  request.method = redirect.new_method;
  request.site_for_cookies = redirect.new_site_for_cookies;
  // A referrer that does not parse becomes an empty URL.
  request.referrer = PageUrl::Parse(redirect.new_referrer).value_or(PageUrl());
  request.referrer_policy = redirect.new_referrer_policy;
  if (request.trusted_params) {
    request.trusted_params->isolation_info =
        request.trusted_params->isolation_info.CreateForRedirect(net::Origin::Create(redirect.new_url.spec()));
  }
  response_url_ = redirect.new_url;
  // Stays last: the client may destroy the loader in it.
  client_->OnReceiveRedirect(redirect, head);
}

void ThrottledUrlLoader::ContinueAfterRedirect(const std::vector<std::string>& removed_headers,
                                               const HttpRequestHeaders& modified_headers,
                                               const HttpRequestHeaders& modified_exempt_headers) {
  MergeHeaderChanges(removed_headers, modified_headers, modified_exempt_headers);
  if (start_redirect_url_) {
    // The redirect was ours: the real request starts now.
    start_redirect_url_.reset();
    ApplyPendingHeaderChanges(&start_info_->request);
    IssueRequest();
    return;
  }
  if (loader_.is_bound()) {
    FollowRedirectArgs args;
    args.removed_headers = removed_headers_;
    args.modified_headers = modified_headers_;
    args.modified_exempt_headers = modified_exempt_headers_;
    // Empty unless a throttle changed the target.
    args.new_url = redirect_redirect_url_;
    loader_.FollowRedirect(std::move(args));
  }
  // Cleared once handed over, so the changes are not applied to a later redirect.
  redirect_redirect_url_.reset();
  ClearPendingHeaderChanges();
}

void ThrottledUrlLoader::RestartAfterRedirect() {
  // The reason has to be given while the connection is still bound; the plain reset after it has
  // none.
  if (loader_.is_bound()) loader_.ResetWithReason(kLoaderResetReasonCode, kFollowRedirectReason);
  loader_.reset();
  client_endpoint_.reset();
  // The new load goes to the URL in the stored request, where a throttle's other target is not
  // entered and would be lost.
  CHECK(!redirect_redirect_url_) << "a restart after a throttle changed the redirect's target";
  ApplyPendingHeaderChanges(&start_info_->request);
  ClearPendingHeaderChanges();
  IssueRequest();
}

void ThrottledUrlLoader::DropLoaderForRedirect(ResourceRequest* request,
                                               const std::vector<std::string>& removed_headers,
                                               const HttpRequestHeaders& modified_headers,
                                               const HttpRequestHeaders& modified_exempt_headers) {
  MergeHeaderChanges(removed_headers, modified_headers, modified_exempt_headers);
  // Writes into the caller's request, while the stored one stays as it was.
  ApplyPendingHeaderChanges(request);
  if (loader_.is_bound()) loader_.ResetWithReason(kLoaderResetReasonCode, kFollowRedirectReason);
  loader_.reset();
}

void ThrottledUrlLoader::SetPriority(int32_t priority, int32_t intra_priority) {
  if (loader_.is_bound()) {
    loader_.SetPriority(priority, intra_priority);
    return;
  }
  // A later call replaces a priority that is still waiting, so the newest is sent.
  pending_priority_.emplace(priority, intra_priority);
}

void ThrottledUrlLoader::OnReceiveResponse(const UrlResponseHead& head) { HandleResponse(head); }

void ThrottledUrlLoader::HandleResponse(const UrlResponseHead& head) {
  if (completed_) return;
  TRACE_EVENT1(kThrottleTraceCategory, kThrottleResponseTraceEvent, "url", response_url_.spec());
  if (start_info_->request.record_metrics) base::RecordHistogramBoolean(kThrottledResponseMetric, true);
  response_received_ = true;
  if (throttles_.empty()) {
    client_->OnReceiveResponse(head);
    return;
  }
  // Wishes and flags left from before this response are dropped.
  restart_pending_ = false;
  pending_restart_flags_ = 0;
  bool deferred = false;
  if (!RunThrottles(kThrottleStageBeforeResponse, &deferred, [&](UrlLoaderThrottle* throttle, bool* defer) {
        throttle->BeforeWillProcessResponse(response_url_, head, defer);
      })) {
    return;
  }
  if (deferred) {
    deferred_stage_ = kDeferredBeforeResponse;
    pending_response_head_ = std::make_unique<UrlResponseHead>(head);
    // The body and the completion wait in the endpoint, so the client cannot get them ahead of the
    // head.
    PauseClientConnection();
    return;
  }
  if (restart_pending_) {
    // The client has heard nothing of this response yet, so it will see one response in all.
    Restart();
    return;
  }
  RunResponseStage(head);
}

// Takes the head by value because the throttles may change it. They share this one copy, so a
// later throttle sees what an earlier one changed.
void ThrottledUrlLoader::RunResponseStage(UrlResponseHead head) {
  base::WeakReference<ThrottledUrlLoader> self = weak_factory_.GetWeakReference();
  bool deferred = false;
  if (!RunThrottles(kThrottleStageResponse, &deferred, [&](UrlLoaderThrottle* throttle, bool* defer) {
        throttle->WillProcessResponse(response_url_, &head, defer);
      })) {
    return;
  }
  if (deferred) {
    deferred_stage_ = kDeferredResponse;
    pending_response_head_ = std::make_unique<UrlResponseHead>(std::move(head));
    // When a deferral before the response has just ended, the endpoint is still paused, and a
    // second Pause would fail its CHECK.
    if (!client_endpoint_ || !client_endpoint_->paused()) PauseClientConnection();
    return;
  }
  client_->OnReceiveResponse(head);
  // That same pause ends here, after the client has the head; resumed earlier, the endpoint would
  // deliver held body chunks first.
  if (self && client_endpoint_ && client_endpoint_->paused()) ResumeClientConnection();
}

void ThrottledUrlLoader::OnReceiveBodyChunk(std::string chunk) {
  if (!completed_) client_->OnReceiveBodyChunk(std::move(chunk));
}

void ThrottledUrlLoader::OnUploadProgress(uint64_t position, uint64_t total) {
  if (!completed_) client_->OnUploadProgress(position, total);
}

void ThrottledUrlLoader::OnTransferSizeUpdated(int32_t difference) {
  base::RecordHistogramEnumeration(kThrottleTransferSizeHistogram, kThrottleTransferSizeSample, 38);
  client_->OnTransferSizeUpdated(difference);
}

void ThrottledUrlLoader::OnComplete(const UrlLoaderCompletionStatus& status) { HandleCompletion(status); }

void ThrottledUrlLoader::HandleCompletion(const UrlLoaderCompletionStatus& status) {
  if (completed_) return;
  // A load that ended well goes past the throttles.
  if (!throttles_.empty() && status.error_code != net::kOk) {
    restart_pending_ = false;
    pending_restart_flags_ = 0;
    bool deferred = false;
    if (!RunThrottles(kThrottleStageCompletion, &deferred, [&](UrlLoaderThrottle* throttle, bool* defer) {
          throttle->WillOnCompleteWithError(status, defer);
        })) {
      return;
    }
    if (deferred) {
      deferred_stage_ = kDeferredCompletion;
      pending_completion_ = status;
      PauseClientConnection();
      return;
    }
    // A failed load can be replaced by a new one without the client hearing of the failure.
    if (restart_pending_) {
      Restart();
      return;
    }
  }
  // Set before the client is called, as nothing of the loader may be touched after that.
  completed_ = true;
  client_->OnComplete(status);
}

// Has no reason to give, so the control connection is closed without one.
void ThrottledUrlLoader::HandleConnectionLoss() { CancelWithError(net::kErrAborted, {}); }

void ThrottledUrlLoader::CancelWithError(int32_t error, std::string_view reason) {
  if (completed_) return;
  UrlLoaderCompletionStatus status;
  status.error_code = error;
  // With no stage left, a throttle's later Resume neither records a time nor resumes anything.
  deferred_stage_ = kDeferredNone;
  // Closing comes first because the client may destroy the loader in OnComplete.
  CloseConnections(reason);
  client_->OnComplete(status);
}

void ThrottledUrlLoader::CloseConnections(std::string_view reason) {
  // Calls still held in the endpoint go with it and do not reach the client.
  client_endpoint_.reset();
  if (!reason.empty() && loader_.is_bound()) loader_.ResetWithReason(kLoaderResetReasonCode, std::string(reason));
  loader_.reset();
  completed_ = true;
}

void ThrottledUrlLoader::PauseClientConnection() {
  if (client_endpoint_) client_endpoint_->Pause();
}

void ThrottledUrlLoader::ResumeClientConnection() {
  if (client_endpoint_) client_endpoint_->Resume();
}

void ThrottledUrlLoader::EndThrottleDeferral(UrlLoaderThrottle* throttle) {
  auto it = deferring_throttles_.find(throttle);
  // A throttle that is not deferring, or has resumed already, is ignored.
  if (it == deferring_throttles_.end()) return;
  if (deferred_stage_ != kDeferredNone) {
    const char* stage = "";
    switch (deferred_stage_) {
      case kDeferredStart: stage = kThrottleStageStart; break;
      case kDeferredRedirect: stage = kThrottleStageRedirect; break;
      case kDeferredBeforeResponse: stage = kThrottleStageBeforeResponse; break;
      case kDeferredResponse: stage = kThrottleStageResponse; break;
      case kDeferredCompletion: stage = kThrottleStageCompletion; break;
      default: base::ReportNotReached();
    }
    RecordThrottleTiming(stage, it->second, kThrottleDeferTime);
    std::optional<std::string> name;
    // Only the start and the response have logging names. A start deferred by a throttle named
    // "first" gives a second sample, under the stage's name with the throttle's name appended.
    if (deferred_stage_ == kDeferredStart) name = throttle->NameForLoggingWillStartRequest();
    if (deferred_stage_ == kDeferredResponse) name = throttle->NameForLoggingWillProcessResponse();
    if (name) {
      RecordThrottleTiming(std::string(stage) + kThrottleHistogramSeparator + *name, it->second, kThrottleDeferTime);
    }
  }
  deferring_throttles_.erase(it);
  // The stage goes on when the last throttle lets go, unless the load was ended in the meantime.
  if (deferring_throttles_.empty() && !completed_) ResumeDeferredStage();
}

void ThrottledUrlLoader::ResumeDeferredStage() {
  const int32_t stage = deferred_stage_;
  // Cleared before the stage goes on, because going on can defer again: the end of a deferral
  // before the response runs the response hooks, which may set kDeferredResponse.
  deferred_stage_ = kDeferredNone;
  base::WeakReference<ThrottledUrlLoader> self = weak_factory_.GetWeakReference();
  switch (stage) {
    case kDeferredStart:
      IssueRequest();
      break;
    case kDeferredRedirect: {
      // Moved into a local, so the redirect outlives the loader if the client destroys it.
      std::unique_ptr<PendingRedirect> pending = std::move(pending_redirect_);
      ResumeClientConnection();
      // The endpoint's held calls have run by now and may have destroyed the loader, hence the
      // check.
      if (self && pending) ForwardRedirect(pending->redirect, pending->head);
      break;
    }
    case kDeferredBeforeResponse: {
      std::unique_ptr<UrlResponseHead> head = std::move(pending_response_head_);
      // The endpoint is left paused in this case. Restart replaces it, and RunResponseStage
      // resumes it after the head or keeps the pause for a new deferral.
      if (restart_pending_) {
        Restart();
      } else if (head) {
        RunResponseStage(std::move(*head));
      }
      break;
    }
    case kDeferredResponse: {
      std::unique_ptr<UrlResponseHead> head = std::move(pending_response_head_);
      // The head goes first; the held body and completion follow when the endpoint resumes.
      if (head) client_->OnReceiveResponse(*head);
      if (self) ResumeClientConnection();
      break;
    }
    case kDeferredCompletion: {
      std::optional<UrlLoaderCompletionStatus> status = std::move(pending_completion_);
      if (restart_pending_) {
        Restart();
        break;
      }
      completed_ = true;
      // The load is over, so the paused endpoint is dropped and not resumed.
      client_endpoint_.reset();
      if (status) client_->OnComplete(*status);
      break;
    }
    default:
      break;
  }
}

ThrottledUrlLoader::Endpoints ThrottledUrlLoader::DetachEndpoints() {
  // An endpoint given away while paused would take a deferral along that this loader could no
  // longer end.
  CHECK(!client_endpoint_ || !client_endpoint_->paused()) << "endpoints detached while the client connection is paused";
  Endpoints endpoints;
  endpoints.loader = std::move(loader_);
  endpoints.client = std::move(client_endpoint_);
  // Calls that arrive before the new owner sets a target wait in the endpoint and are not lost.
  if (endpoints.client) endpoints.client->set_target(nullptr);
  return endpoints;
}

}  // namespace engine
