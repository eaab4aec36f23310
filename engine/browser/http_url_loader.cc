/*
 * Carries HTTP requests from a `ResourceRequest` to the client's completion report. `HttpLoad`
 * goes through a chain of asynchronous steps: conditions, proxy lookup, headers, optional token
 * operation, optional header client, then the transaction, whose callbacks it turns into client
 * messages. A redirect parks the load until its control follows it, and the chain starts over.
 * Loads own themselves and end in `delete this`, so nothing may use a member after `Fail`,
 * `Cancel` or a final report. Upload bodies are pulled piece by piece, streams through a data pipe
 * shared between two threads.
 */
#include "engine/browser/http_url_loader.h"

#include "net/http/operation_headers.h"
#include "net/tokens/token_operation_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/task/task_runner.h"
#include "engine/browser/net_log_exporter.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_network_observer.h"
#include "engine/common/handle_watcher.h"
#include "ipc/core/data_pipe.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_head.h"

namespace engine {
namespace {

// One streamed element: the source writes into a data pipe whose consumer the network thread
// reads; the source's calls and the pipe watch stay on the sequence that made the body.
class StreamPart {
 public:
  // Must run on a sequence that has a task runner, since the watch is later set up there. The size
  // and the data arrive independently: the size callback holds a weak pointer, so an answer after
  // the part is gone does nothing, and it takes the lock because `Read` may run on another thread.
  explicit StreamPart(std::unique_ptr<UploadStreamSource> source)
      : runner_(base::GetCurrentSequencedTaskRunner()), state_(std::make_shared<State>()) {
    state_->source = std::move(source);
    ipc::core::IpcHandle producer = 0, consumer = 0;
    // Without a pipe the source is never asked to read, and `failed` makes the first `Read` return
    // an error.
    if (ipc::core::CreateDataPipe(nullptr, &producer, &consumer) != ipc::core::kOk) {
      if (producer) ipc::core::Close(producer);
      if (consumer) ipc::core::Close(consumer);
      state_->failed = true;
      return;
    }
    state_->consumer = consumer;
    std::weak_ptr<State> weak = state_;
    state_->source->GetSize(base::BindOnce(
        [](std::weak_ptr<State> target, int32_t status, uint64_t size) {
          if (auto live = target.lock()) {
            std::lock_guard<std::mutex> hold(live->mutex);
            live->size_status = status;
            live->size = size;
            live->size_known = true;
          }
        },
        weak));
    state_->source->StartReading(producer);
  }
  ~StreamPart() {
    // The source and the watch belong to the sequence that made them.
    auto state = std::move(state_);
    // On the home sequence the local `state` is simply released at the end of this destructor.
    // Elsewhere the reference moves into a task, so that the source and the watcher are destroyed
    // on their own sequence.
    if (runner_ && !runner_->RunsTasksInCurrentSequence()) {
      runner_->PostTask(base::SourceLocation::Current(), base::BindOnce([](std::shared_ptr<State>) {}, std::move(state)));
    }
  }

  // Stored under the lock because the watch callback copies it on the home sequence.
  void Start(base::RepeatingClosure wake) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->wake = std::move(wake);
  }

  // Returns the number of bytes copied, 0 at the proper end, `kPending` when the pipe is empty for
  // now, or a network error. After `kPending` the `wake` closure tells the reader to try again.
  int64_t Read(uint8_t* buffer, size_t length) {
    std::unique_lock<std::mutex> hold(state_->mutex);
    if (state_->failed || !state_->consumer) return net::kErrFailed;
    // The pipe counts in 32 bits, so a larger buffer is filled over several calls.
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(length, 0x7FFFFFFF));
    const ipc::core::DataPipeCallOptions options{8, 0};
    uint32_t result = ipc::core::ReadData(state_->consumer, &options, buffer, &count);
    if (result == ipc::core::kOk) {
      state_->read += count;
      return count;
    }
    if (result == ipc::core::kShouldWait) {
      // The lock is given up first, because the watch callback takes the same mutex on its way to
      // `wake`.
      hold.unlock();
      ArmWatch();
      return net::HttpUploadBody::kPending;
    }
    // The producer closed: the end, when the source announced exactly what came.
    if (state_->size_known && state_->size_status == 0 && state_->size == state_->read) return 0;
    // A closed pipe alone does not prove success. With 10 bytes announced, 10 read is the end, but
    // 7 read is `kErrFailed`, as is a size that never came; an error the source announced is
    // passed on as it is.
    return state_->size_known && state_->size_status < 0 ? state_->size_status : net::kErrFailed;
  }

 private:
  // Shared by the part and its posted tasks. `consumer` is set in the constructor before any task
  // is posted, `watcher` is used on the home sequence, and the size fields, `read` and `wake` are
  // guarded by `mutex`.
  struct State {
    ~State() {
      // The watcher goes before the handle it watches is closed.
      watcher.reset();
      if (consumer) ipc::core::Close(consumer);
    }
    std::mutex mutex;
    std::unique_ptr<UploadStreamSource> source;
    ipc::core::IpcHandle consumer = 0;
    std::unique_ptr<HandleWatcher> watcher;
    base::RepeatingClosure wake;
    bool failed = false;
    bool size_known = false;
    int32_t size_status = 0;
    uint64_t size = 0;
    uint64_t read = 0;
  };

  // Called on the reading thread, so the work is posted to the home sequence, where the watcher is
  // made on the first wait and reused afterwards. Weak pointers keep a waiting task from
  // prolonging the part's life.
  void ArmWatch() {
    std::weak_ptr<State> weak = state_;
    auto arm = base::BindOnce(
        [](std::weak_ptr<State> target, std::shared_ptr<base::SequencedTaskRunner> runner) {
          auto live = target.lock();
          if (!live) return;
          if (!live->watcher) {
            live->watcher = std::make_unique<HandleWatcher>(base::SourceLocation::Current(),
                                                            HandleWatcher::ArmingPolicy::kManual, runner);
            live->watcher->Watch(live->consumer, ipc::core::kSignalReadable | ipc::core::kSignalPeerClosed,
                                 HandleWatcher::kConditionSatisfied,
                                 base::BindRepeating(
                                     [](std::weak_ptr<State> state, uint32_t) {
                                       if (auto ready = state.lock()) {
                                         base::RepeatingClosure wake;
                                         {
                                           // The closure is copied under the lock and run outside
                                           // it; a `wake` that led straight into `Read` would
                                           // otherwise block on the same mutex.
                                           std::lock_guard<std::mutex> hold(ready->mutex);
                                           wake = ready->wake;
                                         }
                                         if (wake) wake.Run();
                                       }
                                     },
                                     std::weak_ptr<State>(live)));
          }
          // With manual arming one arming serves one wait, so this is repeated for each
          // `kPending`.
          live->watcher->ArmOrNotify();
        },
        weak, runner_);
    runner_->PostTask(base::SourceLocation::Current(), std::move(arm));
  }

  std::shared_ptr<base::SequencedTaskRunner> runner_;
  std::shared_ptr<State> state_;
};

// The elements of a body, read in order.
class ElementsUploadBody : public net::HttpUploadBody {
 public:
  // `type` decides which fields count: `bytes` for bytes, `path`, `offset` and `length` for a
  // file, `stream` for a stream.
  struct Part {
    UploadElement::Type type = UploadElement::kBytes;
    std::vector<uint8_t> bytes;
    base::FilePath path;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::unique_ptr<StreamPart> stream;
  };

  explicit ElementsUploadBody(std::vector<Part> parts) : parts_(std::move(parts)) {
    size_ = 0;
    // One stream makes the total unknown, and -1 then sticks because nothing more is added. 10
    // bytes and a 20-byte file give 30; with a stream among them the size is -1 and the body
    // cannot be rewound, as a stream is consumed by reading.
    for (const Part& part : parts_) {
      if (part.type == UploadElement::kStream) size_ = -1;
      if (size_ >= 0) size_ += static_cast<int64_t>(part.type == UploadElement::kBytes ? part.bytes.size() : part.length);
    }
    rewindable_ = size_ >= 0;
  }
  ~ElementsUploadBody() override {
    if (fd_ >= 0) close(fd_);
  }

  int64_t size() const override { return size_; }
  void Start(base::RepeatingClosure wake) override {
    for (Part& part : parts_)
      if (part.stream) part.stream->Start(wake);
  }
  int64_t Read(uint8_t* buffer, size_t length) override {
    // Returns as soon as one element yields data, so a call may fill less than `length`. An
    // element that yields 0 is finished and the loop moves on, which means 0 goes out only at the
    // end of the whole body. `length` must be above 0, or elements would be taken for finished.
    while (index_ < parts_.size()) {
      Part& part = parts_[index_];
      int64_t read = 0;
      switch (part.type) {
        case UploadElement::kBytes: {
          // With 10 bytes and `offset_` 8, a large buffer gets the last 2; the next call counts 0
          // and moves to the next element.
          size_t count = std::min(length, part.bytes.size() - static_cast<size_t>(offset_));
          std::memcpy(buffer, part.bytes.data() + offset_, count);
          read = static_cast<int64_t>(count);
          break;
        }
        case UploadElement::kFile: {
          if (offset_ >= part.length) break;
          // Opened on the first read of the element and closed when it is done, so at most one
          // file is open at a time.
          if (fd_ < 0) fd_ = open(part.path.value().c_str(), O_RDONLY | O_CLOEXEC);
          if (fd_ < 0) return net::kErrFileNotFound;
          size_t want = static_cast<size_t>(std::min<uint64_t>(length, part.length - offset_));
          // Reads at an absolute position, so the descriptor's own position plays no part: an
          // element starting at 100 with 40 bytes already read continues at 140.
          ssize_t got = pread(fd_, buffer, want, static_cast<off_t>(part.offset + offset_));
          if (got < 0) return net::kErrAccessDenied;
          // A file that became shorter than announced ends the body early: an error.
          if (got == 0) return net::kErrFailed;
          read = got;
          break;
        }
        case UploadElement::kStream:
          read = part.stream->Read(buffer, length);
          if (read < 0) return read;
          break;
        default:
          break;
      }
      if (read > 0) {
        offset_ += static_cast<uint64_t>(read);
        return read;
      }
      // This element is done: the next one.
      ++index_;
      // `offset_` counts within the current element and `fd_` belongs to it, so both must be
      // cleared before the next one is read.
      offset_ = 0;
      if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
      }
    }
    return 0;
  }
  // Goes back to the first byte for sending again. Closing the descriptor matters, since `index_`
  // may now point to a different file, which the next read opens.
  bool Rewind() override {
    if (!rewindable_) return false;
    index_ = 0;
    offset_ = 0;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return true;
  }

 private:
  std::vector<Part> parts_;
  int64_t size_ = 0;
  bool rewindable_ = true;
  size_t index_ = 0;
  uint64_t offset_ = 0;
  int fd_ = -1;
};

// Cleans the referrer for a request to `url` under `policy`: the empty text when none may go.
std::string ReferrerFor(const PageUrl& referrer, int32_t policy, const PageUrl& url) {
  // Pages that did not come over HTTP or HTTPS give no referrer under any policy, not even the one
  // named always.
  if (referrer.spec().empty() || !IsNetworkScheme(referrer.scheme())) return {};
  // A downgrade is a step from https to anything else; http to http is none.
  const bool downgrade = referrer.scheme() == "https" && url.scheme() != "https";
  const bool same_origin = referrer.Origin() == url.Origin();
  const std::string origin = referrer.Origin() + "/";
  switch (policy) {
    case kReferrerPolicyNever: return {};
    case kReferrerPolicyAlways: return referrer.spec();
    case kReferrerPolicyOrigin: return origin;
    case kReferrerPolicySameOrigin: return same_origin ? referrer.spec() : std::string();
    case kReferrerPolicyStrictOrigin: return downgrade ? std::string() : origin;
    case kReferrerPolicyOriginWhenCrossOrigin: return same_origin ? referrer.spec() : origin;
    case kReferrerPolicyNoReferrerWhenDowngrade: return downgrade ? std::string() : referrer.spec();
    case kReferrerPolicyDefault:
    case kReferrerPolicyStrictOriginWhenCrossOrigin:
    default:
      // Also the fallback for unknown policy values. The same origin gets the full URL, another
      // origin just the origin, and an https page asking an http server sends nothing.
      if (same_origin) return referrer.spec();
      return downgrade ? std::string() : origin;
  }
}

class HttpLoad;

// The loads running for each context, so that a context going away ends the loads it still has
// (they own themselves and would otherwise outlive it, waiting for calls that never come).
std::mutex g_live_loads_lock;
// Call with `g_live_loads_lock` held. The table is allocated once and never freed, so loads that
// end during process exit still find it.
std::unordered_map<const NetworkContext*, std::unordered_set<HttpLoad*>>& LiveLoads() {
  static auto* loads = new std::unordered_map<const NetworkContext*, std::unordered_set<HttpLoad*>>();
  return *loads;
}

// A profile's rate as a whole number of bytes per second; 0 for no limit.
int64_t ThroughputLimit(double bytes_per_second) {
  // Written so that NaN fails the test too. Rates below 1, such as 0.5, come out as 0 and
  // therefore mean no limit, while 1500.7 becomes 1500.
  if (!(bytes_per_second >= 1)) return 0;
  // `INT64_MAX` is about 9.22e18, and converting a larger double to `int64_t` is undefined, so
  // such rates are capped first.
  if (bytes_per_second >= 9.2e18) return INT64_MAX;
  return static_cast<int64_t>(bytes_per_second);
}

// One load on the caller's sequence; deletes itself when it ends. Its consumer's control follows
// its redirects (the same load goes on to the new URL), pauses and resumes its body; dropping the
// control cancels it.
class HttpLoad : public net::HttpTransactionDelegate, public ProxyLookupClient, public UrlLoaderControl {
 public:
  // Sets the load up without starting it; `Start` must follow. Registration in the live table
  // comes first, and the destructor undoes it.
  HttpLoad(NetworkContext* context, PendingUrlLoaderReceiver loader, const UrlLoadStart& start,
           ResourceRequest request, UrlLoaderClientRemote client,
           base::WeakReference<UrlLoaderFactoryHeaderClient> factory_header_client)
      : context_(context->GetWeakReference()),
        owner_(context),
        start_(start),
        request_(std::move(request)),
        client_(std::move(client)),
        factory_header_client_(std::move(factory_header_client)) {
    {
      std::lock_guard<std::mutex> hold(g_live_loads_lock);
      LiveLoads()[owner_].insert(this);
    }
    // The matching end event is logged by the destructor, so one span covers all redirects of the
    // load.
    net_log_.BeginEvent(kNetLogEventRequestAlive, [this] {
      Json::Value params(Json::objectValue);
      params["url"] = request_.url.spec();
      params["method"] = request_.method;
      return params;
    });
    if (loader.is_valid()) {
      receiver_.Bind(std::move(loader));
      // Losing the control cancels the load. The handler holds a weak reference, so it does
      // nothing once the load has ended by itself.
      receiver_.set_disconnect_handler(base::BindOnce(
          [](base::WeakReference<HttpLoad> load) {
            if (HttpLoad* live = load.get()) live->Cancel();
          },
          GetWeakReference()));
    }
    // The request's header client, under the load's id, for the whole load (redirects included).
    if ((start_.options & kUrlLoadOptionHeaderClient) && start_.request_id != 0) {
      // If the factory's header client is already gone, `header_client_` stays unbound and headers
      // go out and come in without being shown.
      if (UrlLoaderFactoryHeaderClient* header_client = factory_header_client_.get()) {
        auto [remote, pending] = CreateHeaderClientPipe();
        header_client_ = std::move(remote);
        header_client->AttachHeaderClient(start_.request_id, std::move(pending));
      }
    }
  }

  base::WeakReference<HttpLoad> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  // UrlLoaderControl:
  void FollowRedirect(FollowRedirectArgs args) override {
    // A call without a reported redirect is ignored.
    if (!redirect_) return;
    RedirectInfo redirect = std::move(*redirect_);
    // Must be empty before the next transaction starts, because `OnComplete` drops its report
    // while a redirect is waiting.
    redirect_.reset();
    ApplyRedirectToRequest(redirect, args, &request_);
    // The network follows its own schemes only.
    if (!IsNetworkScheme(request_.url.scheme())) return Fail(net::kErrUnsafeRedirect);
    // Time and byte count belong to one hop. The header client, `token_done_` and
    // `fetch_site_rank_` deliberately stay as they are.
    started_ = base::Time::Now();
    received_ = 0;
    Start();
  }
  void PauseReadingBodyFromNet() override { Pause(); }
  void ResumeReadingBodyFromNet() override { Resume(); }

  // Entry point for the first request and again for each followed redirect, so every hop checks
  // the conditions anew.
  void Start() {
    // No cache is consulted here, so a request that accepts nothing else is a miss.
    if (request_.load_flags & kLoadOnlyFromCache) return Fail(net::kErrCacheMiss);
    NetworkContext* context = context_.get();
    if (!context) return Fail(net::kErrContextShutDown);
    // The session's network profile, as it is when the load starts.
    if (const NetworkConditions* conditions = context->GetNetworkConditions(context->profile_token())) {
      if (conditions->offline) return Fail(net::kErrInternetDisconnected);
      // Copied, so that a profile changed later does not alter the limits of this load.
      conditions_ = *conditions;
      // Latency is added once per hop, before the proxy lookup. If there is no runner or the task
      // cannot be posted, the load goes on at once instead of hanging.
      if (conditions_.latency > base::TimeDelta()) {
        std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
        if (runner && runner->PostDelayedTask(base::SourceLocation::Current(),
                                              base::BindOnce(
                                                  [](base::WeakReference<HttpLoad> load) {
                                                    if (HttpLoad* live = load.get()) live->LookUpProxy();
                                                  },
                                                  GetWeakReference()),
                                              conditions_.latency))
          return;
      }
    }
    LookUpProxy();
  }

  void LookUpProxy() {
    // Checked again in each asynchronous step, since the context may go away between them.
    NetworkContext* context = context_.get();
    if (!context) return Fail(net::kErrContextShutDown);
    context->LookUpProxyForUrl(request_.url.spec(), {}, ProxyLookupClientRemote(proxy_weak_factory_.GetWeakReference()));
  }

  // Builds the request that goes out. The request's own headers come first and the context's
  // defaults fill the gaps, so what the caller set wins. What follows depends on the request: a
  // token operation, then a header client, then the transaction.
  void OnProxyLookupComplete(int32_t net_error, const std::optional<net::ProxyList>& proxy_info) override {
    NetworkContext* context = context_.get();
    if (!context) return Fail(net::kErrContextShutDown);
    net::HttpRequestInfo info;
    info.method = request_.method;
    info.url = request_.url.spec();
    // Partitioned by the site the request is made for; without one, by the requested URL.
    info.partition_key = NetworkContext::PartitionKeyTextForSite(
        request_.site_for_cookies.host().empty() ? request_.url : request_.site_for_cookies);
    bool has_referer = false, has_user_agent = false, has_accept_language = false, has_cookie = false;
    for (const auto& [name, value] : request_.headers.headers()) {
      // Presence is what counts, not content: a header given with an empty value still keeps the
      // default out.
      if (net::EqualsIgnoringAsciiCase(name, "cookie")) has_cookie = true;
      if (net::EqualsIgnoringAsciiCase(name, "referer")) has_referer = true;
      if (net::EqualsIgnoringAsciiCase(name, "user-agent")) has_user_agent = true;
      if (net::EqualsIgnoringAsciiCase(name, "accept-language")) has_accept_language = true;
      info.headers.emplace_back(name, value);
    }
    // The context's user agent and languages unless the request names its own (an empty one sends
    // none).
    if (!has_user_agent && !context->params().user_agent.empty())
      info.headers.emplace_back("User-Agent", context->params().user_agent);
    if (!has_accept_language && !context->params().accept_language.empty())
      info.headers.emplace_back("Accept-Language", context->params().accept_language);
    // The context's cookies for the URL, unless the request brings its own header.
    if (!has_cookie && UsesCookies()) {
      std::string cookies = context->GetCookieStore()->GetCookieHeader(request_.url.spec(), CookieOptionsFor());
      if (!cookies.empty()) info.headers.emplace_back("Cookie", std::move(cookies));
    }
    if (!has_referer) {
      // Worked out for the current URL, so a redirect to another origin may shorten or drop the
      // referrer.
      std::string referrer = ReferrerFor(request_.referrer, request_.referrer_policy, request_.url);
      if (!referrer.empty()) info.headers.emplace_back("Referer", referrer);
    }
    // A request a document asked for says how its initiator stands to the place it goes, the
    // furthest of its chain: local servers (the debugging endpoint among them) tell a page's
    // requests from their own clients' by it.
    if (request_.request_initiator && !request_.headers.GetHeader("Sec-Fetch-Site") &&
        !request_.cors_exempt_headers.GetHeader("Sec-Fetch-Site")) {
      static constexpr const char* kFetchSites[] = {"same-origin", "same-site", "cross-site"};
      const std::string& initiator = *request_.request_initiator;
      std::optional<PageUrl> initiator_url = PageUrl::Parse(initiator);
      const int rank = initiator == request_.url.Origin()                                    ? 0
                       : initiator_url && IsSameSiteForCookies(request_.url, *initiator_url) ? 1
                                                                                             : 2;
      // The rank only rises. Hops of rank 0, 2 and 0 send same-origin, cross-site and again
      // cross-site, so passing through another site cannot be hidden by returning.
      fetch_site_rank_ = std::max(fetch_site_rank_, rank);
      info.headers.emplace_back("Sec-Fetch-Site", kFetchSites[fetch_site_rank_]);
    }
    info.body = MakeHttpUploadBody(request_.body);
    // A failed lookup does not fail the load; `info.proxies` then keeps its initial value.
    if (net_error == net::kOk && proxy_info) info.proxies = proxy_info->servers;
    info.tls.version_min = context->ssl_config().version_min;
    info.tls.version_max = context->ssl_config().version_max;
    info.tls.disabled_cipher_suites = context->ssl_config().disabled_cipher_suites;
    std::sort(info.tls.disabled_cipher_suites.begin(), info.tls.disabled_cipher_suites.end());
    info.max_receive_bytes_per_second = ThroughputLimit(conditions_.download_throughput);
    info.max_send_bytes_per_second = ThroughputLimit(conditions_.upload_throughput);
    // A renderer's requests wait for connections in turn with other renderers'.
    info.requester = request_.frame_process_id;
    for (const auto& [name, value] : request_.cors_exempt_headers.headers()) info.headers.emplace_back(name, value);
    // A token operation adds its headers first (once: a redirected request goes on without it).
    if (request_.token_params && !token_handler_ && !token_done_) return BeginTokenOperation(std::move(info));
    SendOrAskHeaderClient(std::move(info));
  }

  // The request's token operation: a handler for its kind, whose begin step may add headers.
  void BeginTokenOperation(net::HttpRequestInfo info) {
    // The finished request is parked in `pending_info_` while the store opens. The header client
    // step uses the same slot later; the two do not collide because `OnTokenBegin` empties it
    // first.
    NetworkContext* context = context_.get();
    if (!context) return Fail(net::kErrContextShutDown);
    pending_info_ = std::make_unique<net::HttpRequestInfo>(std::move(info));
    context->WithTokenStore(base::BindOnce(&HttpLoad::OnTokenStore, GetWeakReference()));
  }

  void OnTokenStore(net::TokenStore* store) {
    NetworkContext* context = context_.get();
    if (!context) return Fail(net::kErrContextShutDown);
    auto params = std::make_unique<net::TokenOperationParams>(*request_.token_params);
    // What a page supplies never counts as trusted; the browser's own requests carry trusted
    // parameters.
    params->trusted = params->trusted && request_.trusted_params.has_value();
    // The top-level page is taken from the site for cookies, else from the initiator, else from
    // the requested URL itself. If the choice does not make a suitable origin, the operation is
    // refused and the load fails.
    const std::string top_level_url =
        !request_.site_for_cookies.spec().empty() ? request_.site_for_cookies.spec()
        : request_.request_initiator                ? *request_.request_initiator
                                                    : request_.url.spec();
    std::optional<net::SuitableTokenOrigin> top_level = net::MakeSuitableTokenOrigin(top_level_url);
    if (!top_level) {
      net::LogHandlerCreationOutcome(net_log_, params->kind, net::HandlerCreationOutcome::kNotAllowedHere);
      return Fail(net::kErrTokenOperationFailed);
    }
    // The callback writes through a plain pointer to `token_handler_`, and the check right after
    // expects the answer already there. Creation therefore has to call back before it returns.
    net::CreateTokenOperationHandler(
        *top_level, std::move(params), net_log_,
        base::BindOnce(
            [](std::unique_ptr<net::TimedOperationHandler>* out, net::HandlerCreationResult result) {
              *out = std::move(result.handler);
            },
            &token_handler_),
        store, context->GetKeyCommitmentGetter());
    if (!token_handler_) return Fail(net::kErrTokenOperationFailed);
    token_handler_->Begin(pending_info_->url, base::BindOnce(&HttpLoad::OnTokenBegin, GetWeakReference()));
  }

  void OnTokenBegin(std::optional<net::TokenRequestHeaders> headers, net::TokenOperationStatus status) {
    if (!pending_info_) return;
    // The record being stored already means there is nothing to fetch: the load ends with its own
    // error code and no request is sent.
    if (status == net::TokenOperationStatus::kRecordAlreadyStored)
      return Fail(net::kErrTokenOperationAnsweredLocally);
    if (status != net::TokenOperationStatus::kOk || !headers) return Fail(net::kErrTokenOperationFailed);
    net::HttpRequestInfo info = std::move(*pending_info_);
    pending_info_.reset();
    net::RequestHeaderList list = std::move(info.headers);
    // The operation's headers are merged in after the request's own, and before the header client
    // sees the list.
    for (const auto& [name, value] : *headers) net::SetRequestHeader(&list, name, value);
    info.headers = std::move(list);
    SendOrAskHeaderClient(std::move(info));
  }

  void SendOrAskHeaderClient(net::HttpRequestInfo info) {
    if (!header_client_.is_bound()) return StartTransaction(std::move(info));
    // The header client sees (and may change) the headers as they would go out.
    HttpRequestHeaders headers;
    for (const auto& [name, value] : info.headers) headers.SetHeader(name, value);
    // Parked until the answer; method, URL and body wait here while a copy of the headers goes to
    // the client.
    pending_info_ = std::make_unique<net::HttpRequestInfo>(std::move(info));
    header_client_.RequestHeadersReady(
        std::move(headers), base::BindOnce(&HttpLoad::OnRequestHeadersAnswer, GetWeakReference()));
  }

  void OnRequestHeadersAnswer(int32_t net_error, std::optional<HttpRequestHeaders> headers) {
    if (net_error != net::kOk) return Fail(net_error);
    if (!pending_info_) return;
    net::HttpRequestInfo info = std::move(*pending_info_);
    pending_info_.reset();
    // An answer with headers replaces the whole list, so a header the client left out is not sent.
    // No list means the headers stay as they were.
    if (headers) {
      info.headers.clear();
      for (const auto& [name, value] : headers->headers()) info.headers.emplace_back(name, value);
    }
    StartTransaction(std::move(info));
  }

  void StartTransaction(net::HttpRequestInfo info) {
    NetworkContext* context = context_.get();
    if (!context) return Fail(net::kErrContextShutDown);
    // Each transaction reaches this load through references of its own, dropped with it.
    net_log_.AddEvent(kNetLogEventSendRequestHeaders, net::NetLogPhase::kNone, [&info] {
      Json::Value params(Json::objectValue);
      params["line"] = info.method + " " + info.url;
      Json::Value& headers = params["headers"] = Json::Value(Json::arrayValue);
      for (const auto& [name, value] : info.headers) headers.append(name + ": " + value);
      return params;
    });
    transaction_weak_factory_ = std::make_unique<base::WeakReferenceFactory<net::HttpTransactionDelegate>>(this);
    transaction_ = context->GetHttpClient()->Start(std::move(info), transaction_weak_factory_->GetWeakReference());
    // A pause may arrive before there is a transaction, for example during the proxy lookup; it is
    // remembered in `paused_` and applied here.
    if (paused_) transaction_->PauseReading();
  }

  void Pause() {
    paused_ = true;
    if (transaction_) transaction_->PauseReading();
  }
  void Resume() {
    paused_ = false;
    if (transaction_) transaction_->ResumeReading();
  }
  // Ends the load without a completion report. `net_error_` still has its initial `kErrAborted`,
  // unless set earlier, and that is what the log shows. The object is gone on return.
  void Cancel() {
    if (transaction_) transaction_->Cancel();
    client_.reset();
    delete this;
  }

  // Answer of the header client about the response headers: they may be replaced, or the request
  // sent elsewhere.
  void OnResponseHeadersAnswer(net::HttpResponseHead head, int32_t net_error, std::optional<std::string> replacement,
                               PageUrl redirect_url) {
    if (net_error != net::kOk) return Fail(net_error);
    UrlResponseHead response = MakeUrlResponseHead(head);
    if (replacement) {
      // A replacement that cannot be parsed is ignored and the server's headers stand. Otherwise
      // type and charset are worked out again, because the old values came from the replaced
      // headers.
      if (base::RefPtr<HttpResponseHeaders> parsed = HttpResponseHeaders::FromRawText(*replacement)) {
        response.headers = parsed;
        response.mime_type.clear();
        response.charset.clear();
        parsed->GetMimeTypeAndCharset(&response.mime_type, &response.charset);
      }
    }
    DeliverHead(std::move(response), redirect_url);
  }

  // net::HttpTransactionDelegate:
  void OnAuthRequired(const net::HttpAuthChallengeInfo& info, CredentialsCallback callback) override {
    // The key keeps challenges apart by proxy or server, address, scheme and realm, so credentials
    // given to a proxy are not offered to a server at the same address.
    const HttpAuthCacheKey key{info.is_proxy,
                               info.challenger_scheme + "://" + info.challenger_host + ":" +
                                   std::to_string(info.challenger_port),
                               info.scheme, info.realm};
    UrlLoaderNetworkObserver* observer = Observer();
    if (!observer) {
      // Without anybody to ask, what an observer answered before for this challenger and realm,
      // once.
      NetworkContext* context = context_.get();
      // Remembered credentials are tried once per load. If they are rejected, the next challenge
      // gets no credentials, which prevents an endless exchange.
      const net::HttpCredentials* cached = context && !tried_cache_ ? context->FindCachedCredentials(key) : nullptr;
      tried_cache_ = true;
      return std::move(callback).Run(cached ? std::optional<net::HttpCredentials>(*cached) : std::nullopt);
    }
    observer->OnAuthRequired(
        request_.url, info,
        base::BindOnce(
            [](base::WeakReference<NetworkContext> context, HttpAuthCacheKey key, CredentialsCallback callback,
               std::optional<net::HttpCredentials> credentials) {
              // The answer is stored through the weak context and not through the load, which may
              // have ended while the observer was deciding.
              if (NetworkContext* live = context.get(); live && credentials) live->StoreCredentials(key, *credentials);
              std::move(callback).Run(std::move(credentials));
            },
            context_, key, std::move(callback)));
  }
  void OnCertificateError(int32_t net_error, const std::string& url, CertificateCallback callback) override {
    UrlLoaderNetworkObserver* observer = Observer();
    // With nobody to ask, the error itself is the answer, so the certificate is not accepted.
    if (!observer) return std::move(callback).Run(net_error);
    observer->OnCertificateError(request_.url, net_error, std::move(callback));
  }
  // First sight of a response head. It passes the token operation, then the header client, then
  // `DeliverHead`, and steps the request has no use for are left out.
  void OnResponseStarted(net::HttpResponseHead head) override {
    if (token_handler_ && !token_done_) {
      // The token operation reads (and removes) its response headers first; the body and the
      // end wait meanwhile.
      holding_ = true;
      // Kept in a member because `Finalize` works on the pointer until its callback runs.
      token_head_ = std::make_unique<net::HttpResponseHead>(std::move(head));
      token_handler_->Finalize(token_head_.get(), base::BindOnce(&HttpLoad::OnTokenFinalized, GetWeakReference()));
      return;
    }
    ProcessResponseHead(std::move(head));
  }

  void OnTokenFinalized(net::TokenOperationStatus status) {
    // Set even on failure, and it stays set across redirects, so the operation runs once per load.
    token_done_ = true;
    token_handler_.reset();
    if (status != net::TokenOperationStatus::kOk) {
      if (transaction_) transaction_->Cancel();
      return Fail(net::kErrTokenOperationFailed);
    }
    // Cleared before the head moves on, because `ProcessResponseHead` may set it again for the
    // header client. Events queued so far stay in `held_` until `DeliverHead`.
    holding_ = false;
    net::HttpResponseHead head = std::move(*token_head_);
    token_head_.reset();
    // Delivering the head lets the held calls go (or the header client holds them on).
    ProcessResponseHead(std::move(head));
  }

  void ProcessResponseHead(net::HttpResponseHead head) {
    net_log_.AddEvent(kNetLogEventReadResponseHeaders, net::NetLogPhase::kNone, [&head] {
      Json::Value params(Json::objectValue);
      Json::Value& headers = params["headers"] = Json::Value(Json::arrayValue);
      headers.append(head.status_line);
      for (const auto& [name, value] : head.headers) headers.append(name + ": " + value);
      return params;
    });
    // Nobody is left to receive the response, so the load ends here, before cookies are stored.
    if (!client_.is_connected()) return Cancel();
    // Cookies a response sets are kept even when it redirects.
    if (NetworkContext* context = context_.get(); context && UsesCookies()) {
      for (const auto& [name, value] : head.headers)
        if (net::EqualsIgnoringAsciiCase(name, "set-cookie"))
          context->GetCookieStore()->SetCookieFromLine(request_.url.spec(), value, CookieOptionsFor());
    }
    if (header_client_.is_bound()) {
      // The body and the end wait for the header client's answer.
      holding_ = true;
      // Rebuilds the head as text in wire form: status line, one line per header, each ended by CR
      // LF, then an empty line.
      std::string raw = head.status_line + "\r\n";
      for (const auto& [name, value] : head.headers) raw += name + ": " + value + "\r\n";
      raw += "\r\n";
      // The callback carries its own copy of the head, as the local one is gone by the time the
      // answer comes.
      header_client_.ResponseHeadersArrived(std::move(raw), request_.url.host(),
                                            base::BindOnce(&HttpLoad::OnResponseHeadersAnswer, GetWeakReference(), head));
      return;
    }
    DeliverHead(MakeUrlResponseHead(head), PageUrl());
  }

  // A response that came whole goes to the client in one report, unless the token operation or the
  // header client has the head first.
  bool OnWholeResponse(net::HttpResponseHead& head, std::string& body) override {
    // Refuses before anything is moved, so `head` and `body` are still intact for the caller.
    if ((token_handler_ && !token_done_) || header_client_.is_bound() || holding_ || redirect_) return false;
    // Points at the caller's string and is valid during this call only; `DeliverHead` takes the
    // text out and clears the pointer.
    whole_body_ = &body;
    // Processing normally ends with the load deleting itself, so the weak reference has to be
    // asked before a member is touched.
    base::WeakReference<HttpLoad> alive = GetWeakReference();
    ProcessResponseHead(std::move(head));
    // Still here: the head was a redirect, whose body nobody reads.
    if (alive) whole_body_ = nullptr;
    return true;
  }

  // Decides between redirect, whole response and streamed response. The first waits or ends the
  // load, the second ends it, and the third reports the head and then releases what was held back.
  void DeliverHead(UrlResponseHead response, const PageUrl& redirect_url) {
    response.request_time = started_;
    response.response_time = base::Time::Now();
    std::string location;
    std::optional<PageUrl> target;
    int32_t code = 0;
    if (!redirect_url.spec().empty()) {
      target = redirect_url;
      // A redirect asked for by the header client acts as a 307, which leaves the request method
      // as it is.
      code = 307;
    } else if (response.headers && response.headers->IsRedirect(&location)) {
      // `Location` may be relative, so it is resolved against the current URL.
      target = request_.url.Resolve(location);
      if (!target) return Fail(net::kErrInvalidUrl);
      // A server may not send the load to a local file or another non-network scheme.
      if (IsUnsafeRedirect(request_.url, *target)) return Fail(net::kErrUnsafeRedirect);
      code = response.headers->response_code();
    }
    if (target) {
      RedirectInfo redirect = ComputeRedirectInfo(request_, code, *target);
      // The body of a redirect is not read. Dropping the reference factory cuts off late calls of
      // the old transaction, and the events it queued are thrown away.
      if (transaction_) transaction_->Cancel();
      transaction_.reset();
      transaction_weak_factory_.reset();
      held_.clear();
      holding_ = false;
      client_.SendRedirect(redirect, response);
      // Without a control nobody follows: the redirect ends the load.
      if (!receiver_.is_bound()) {
        client_.DetachAfterRedirect();
        delete this;
        return;
      }
      // From here on the load is idle until `FollowRedirect` or the loss of its control.
      redirect_ = std::move(redirect);
      return;
    }
    if (whole_body_) {
      std::string body = std::move(*whole_body_);
      whole_body_ = nullptr;
      // Body and completion go out with the head, so `OnData` and `OnComplete` play no part and
      // the counting is done here.
      received_ += static_cast<int64_t>(body.size());
      net_error_ = net::kOk;
      UrlLoaderCompletionStatus status;
      status.encoded_body_length = status.decoded_body_length = received_;
      status.encoded_data_length = received_;
      client_.SendWholeResponse(response, std::move(body), status);
      delete this;
      return;
    }
    client_.SendResponse(response);
    // Must come before the replay, or the replayed events would be put back into the queue.
    holding_ = false;
    // Moved to a local because a replayed `OnComplete` deletes the load, and the list must outlive
    // it. `alive` is checked before each event for the same reason.
    std::vector<base::OnceClosure> held = std::move(held_);
    base::WeakReference<HttpLoad> alive = GetWeakReference();
    for (base::OnceClosure& event : held) {
      if (!alive) return;
      std::move(event).Run();
    }
  }

  void OnUploadProgress(uint64_t position, uint64_t total) override { client_.SendUploadProgress(position, total); }
  void OnData(std::string chunk) override {
    // Chunks that come while the head is being examined are queued, so the client sees the head
    // before any body data and keeps the order.
    if (holding_) {
      held_.push_back(base::BindOnce(
          [](base::WeakReference<HttpLoad> load, std::string c) {
            if (HttpLoad* live = load.get()) live->OnData(std::move(c));
          },
          GetWeakReference(), std::move(chunk)));
      return;
    }
    received_ += static_cast<int64_t>(chunk.size());
    client_.SendBodyChunk(std::move(chunk));
  }
  void OnComplete(int32_t net_error) override {
    if (redirect_) return;  // the redirected transaction's end; the load waits to be followed
    // The end is queued behind the chunks; reporting it now would delete the load before its body
    // was delivered.
    if (holding_) {
      held_.push_back(base::BindOnce(
          [](base::WeakReference<HttpLoad> load, int32_t e) {
            if (HttpLoad* live = load.get()) live->OnComplete(e);
          },
          GetWeakReference(), net_error));
      return;
    }
    // Failures are reported to the context under the request's origin; success and cancellation
    // are not.
    if (net_error < 0 && net_error != net::kErrAborted)
      if (NetworkContext* context = context_.get())
        context->AddConnectionErrorReport({request_.url.Origin(), net_error, base::Time::Now()});
    net_error_ = net_error;
    UrlLoaderCompletionStatus status;
    status.error_code = net_error;
    // Both lengths are the bytes received, as the body is passed on undecoded here.
    status.encoded_body_length = status.decoded_body_length = received_;
    status.encoded_data_length = received_;
    client_.Complete(status);
    delete this;
  }

 private:
  // Private, so outside code cannot delete a load and has to go through `Cancel` or the control.
  ~HttpLoad() override {
    net_log_.EndEventWithNetErrorCode(kNetLogEventRequestAlive, net_error_);
    std::lock_guard<std::mutex> hold(g_live_loads_lock);
    auto found = LiveLoads().find(owner_);
    // The entry is missing when `CancelHttpLoadsOf` has already taken the set out; then nothing is
    // left to undo.
    if (found == LiveLoads().end()) return;
    found->second.erase(this);
    if (found->second.empty()) LiveLoads().erase(found);
  }

  // Whether the request's credentials mode lets it carry cookies.
  bool UsesCookies() const {
    // Omit sends and stores none. Same-origin needs the initiator to equal the URL's origin, and a
    // request without an initiator passes. Other modes allow cookies.
    if (request_.credentials_mode == kCredentialsOmit) return false;
    if (request_.credentials_mode == kCredentialsSameOrigin)
      return !request_.request_initiator || *request_.request_initiator == request_.url.Origin();
    return true;
  }
  // A request without a site for cookies is the browser's own (every same-site cookie goes);
  // otherwise it is same-site when both have one scheme and one registrable domain.
  net::CookieOptions CookieOptionsFor() const {
    net::CookieOptions options;
    // HttpOnly cookies are hidden from scripts, not from the network, so they are included.
    options.include_httponly = true;
    if (request_.site_for_cookies.spec().empty()) return options;
    // `redirected_cross_site` outlasts the hop that caused it, so a chain that returns to the
    // first site still counts as cross-site.
    if (request_.redirected_cross_site || !IsSameSiteForCookies(request_.url, request_.site_for_cookies))
      options.same_site_context = net::CookieSameSiteContext::kCrossSite;
    return options;
  }

  // Only requests with trusted parameters can have an observer; for others the authentication and
  // certificate callbacks take their fallbacks.
  UrlLoaderNetworkObserver* Observer() const {
    return request_.trusted_params ? request_.trusted_params->observer.get() : nullptr;
  }
  // Reports the error and deletes the load, so callers must return at once without touching a
  // member.
  void Fail(int32_t error) {
    net_error_ = error;
    client_.Complete(error);
    delete this;
  }

  // The load in the network log, from its start to its end (kErrAborted: cancelled).
  const net::NetLogWithSource net_log_ = net::NetLogWithSource::Make(net::NetLog::Get(), kNetLogSourceUrlRequest);
  int32_t net_error_ = net::kErrAborted;
  base::WeakReference<NetworkContext> context_;
  // The context the load counts under in the live-load table (only compared, never called).
  const NetworkContext* const owner_;
  const UrlLoadStart start_;
  ResourceRequest request_;
  UrlLoaderClientRemote client_;
  base::WeakReference<UrlLoaderFactoryHeaderClient> factory_header_client_;
  HeaderClientRemote header_client_;
  UrlLoaderReceiver receiver_{this};
  // The redirect reported and not yet followed.
  std::optional<RedirectInfo> redirect_;
  // How far from its initiator the request has been: same origin, same site, another site.
  int fetch_site_rank_ = 0;
  // The request waiting for the header client's answer about its headers.
  std::unique_ptr<net::HttpRequestInfo> pending_info_;
  // The request's token operation until its finalize step is done, and the head it reads.
  std::unique_ptr<net::TimedOperationHandler> token_handler_;
  std::unique_ptr<net::HttpResponseHead> token_head_;
  bool token_done_ = false;
  // While the header client looks at the response headers: the transaction's later calls.
  bool holding_ = false;
  std::vector<base::OnceClosure> held_;
  std::shared_ptr<net::HttpTransaction> transaction_;
  std::unique_ptr<base::WeakReferenceFactory<net::HttpTransactionDelegate>> transaction_weak_factory_;
  bool paused_ = false;
  bool tried_cache_ = false;
  NetworkConditions conditions_;
  int64_t received_ = 0;
  // While a whole response's head is processed: its body, sent with the head.
  std::string* whole_body_ = nullptr;
  base::Time started_ = base::Time::Now();
  base::WeakReferenceFactory<ProxyLookupClient> proxy_weak_factory_{this};
  // Declared last and hence destroyed first, so weak references are dead before the other members
  // go.
  base::WeakReferenceFactory<HttpLoad> weak_factory_{this};
};

}  // namespace

void CancelHttpLoadsOf(const NetworkContext* context) {
  std::unordered_set<HttpLoad*> loads;
  {
    std::lock_guard<std::mutex> hold(g_live_loads_lock);
    auto found = LiveLoads().find(context);
    if (found == LiveLoads().end()) return;
    // The set is taken out under the lock and the loads are cancelled after it is released: the
    // destructor takes the same mutex, which is not recursive, and would erase from the set being
    // walked.
    loads.swap(found->second);
    LiveLoads().erase(found);
  }
  for (HttpLoad* load : loads) load->Cancel();
}

bool IsNetworkScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Judges the kind of scheme only: http to file is refused, https to http is not.
bool IsUnsafeRedirect(const PageUrl& from, const PageUrl& to) {
  return IsNetworkScheme(from.scheme()) && !IsNetworkScheme(to.scheme());
}

// Returns no pointer, since the load may already have failed and deleted itself inside `Start`.
// Later control goes through `loader`.
void StartHttpLoad(NetworkContext* context, PendingUrlLoaderReceiver loader, const UrlLoadStart& start,
                   ResourceRequest request, UrlLoaderClientRemote client,
                   base::WeakReference<UrlLoaderFactoryHeaderClient> header_client) {
  (new HttpLoad(context, std::move(loader), start, std::move(request), std::move(client), std::move(header_client)))
      ->Start();
}

std::unique_ptr<net::HttpUploadBody> MakeHttpUploadBody(const base::RefPtr<UploadBody>& body) {
  // No body and a body without elements both give null, so the request goes out without an upload.
  if (!body || body->elements().empty()) return nullptr;
  std::vector<ElementsUploadBody::Part> parts;
  for (UploadElement& element : body->elements()) {
    ElementsUploadBody::Part part;
    part.type = element.type;
    switch (element.type) {
      case UploadElement::kBytes:
        part.bytes = element.bytes;
        break;
      case UploadElement::kFile: {
        part.path = element.path;
        part.offset = element.offset;
        struct stat status {};
        uint64_t file_size = stat(element.path.value().c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
        // The length is fixed now and clamped to the file. For a file of 100 bytes and offset 30,
        // to the end gives 70, a length of 50 stays 50 and 90 becomes 70; an offset of 120 gives
        // 0.
        uint64_t available = file_size > element.offset ? file_size - element.offset : 0;
        part.length = element.length == UploadElement::kToTheEnd ? available : std::min(element.length, available);
        break;
      }
      case UploadElement::kStream:
        if (!element.stream) continue;
        // Takes the source out of the element, as a stream can be read by one body only.
        part.stream = std::make_unique<StreamPart>(std::move(element.stream));
        break;
      default:
        // Data-pipe elements of blobs are not read by this network.
        continue;
    }
    parts.push_back(std::move(part));
  }
  return std::make_unique<ElementsUploadBody>(std::move(parts));
}

RedirectInfo ComputeRedirectInfo(const ResourceRequest& request, int32_t status_code, const PageUrl& new_url) {
  RedirectInfo redirect;
  redirect.new_referrer_policy = request.referrer_policy;
  redirect.status_code = status_code;
  redirect.new_method = request.method;
  // 303 turns every method but HEAD into GET, while 301 and 302 do so for POST alone. A PUT thus
  // stays PUT after a 302 and becomes GET after a 303; 307 and 308 change nothing.
  if (status_code == 303 && request.method != "HEAD") redirect.new_method = "GET";
  if ((status_code == 301 || status_code == 302) && request.method == "POST") redirect.new_method = "GET";
  redirect.new_url = new_url;
  redirect.new_site_for_cookies = SiteForCookiesAfterRedirect(request, new_url);
  redirect.new_referrer = ReferrerFor(request.referrer, request.referrer_policy, new_url);
  return redirect;
}

bool IsSameSiteForCookies(const PageUrl& url, const PageUrl& site) {
  // A URL that cannot be parsed is never the same site. Scheme and registrable domain must both
  // match, so http and https of one host differ, while two subdomains of one domain match.
  std::optional<net::CookieUrl> parsed_site = net::ParseCookieUrl(site.spec());
  std::optional<net::CookieUrl> parsed_url = net::ParseCookieUrl(url.spec());
  return parsed_site && parsed_url && parsed_site->scheme == parsed_url->scheme &&
         net::RegistrableDomain(parsed_site->host) == net::RegistrableDomain(parsed_url->host);
}

PageUrl SiteForCookiesAfterRedirect(const ResourceRequest& request, const PageUrl& new_url) {
  // A top-level navigation takes its site along to the new origin. Any other request keeps the
  // site of the page that made it.
  if (!request.top_level_site) return request.site_for_cookies;
  std::optional<PageUrl> site = PageUrl::Parse(new_url.Origin());
  return site ? *site : new_url;
}

void NoteRedirectHopSite(ResourceRequest* request) {
  // Top-level requests are skipped because their site moves with them, and requests without a site
  // have nothing to compare. The mark is set but never cleared, so it has to be taken for each hop
  // while `url` is that hop.
  if (request->top_level_site || request->site_for_cookies.spec().empty()) return;
  if (!IsSameSiteForCookies(request->url, request->site_for_cookies)) request->redirected_cross_site = true;
}

bool ApplyRedirectToMethodAndHeaders(const RedirectInfo& redirect, const std::vector<std::string>& headers_to_remove,
                                     std::string* method, HttpRequestHeaders* headers) {
  for (const std::string& name : headers_to_remove) headers->RemoveHeader(name);
  bool drop_body = false;
  // Body headers are removed only when the method really changes to GET or HEAD: POST to GET drops
  // them and returns true, so the caller drops the body. With an unchanged method the result is
  // false. `headers_to_remove` applies either way.
  if (redirect.new_method != *method) {
    if (redirect.new_method == "GET" || redirect.new_method == "HEAD") {
      drop_body = true;
      for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location", "Origin"})
        headers->RemoveHeader(name);
    }
    *method = redirect.new_method;
  }
  return drop_body;
}

UrlResponseHead MakeUrlResponseHead(const net::HttpResponseHead& head) {
  UrlResponseHead response;
  response.headers = base::MakeRefCounted<HttpResponseHeaders>(head.status_line);
  for (const auto& [name, value] : head.headers) response.headers->AddHeader(name, value);
  response.headers->GetMimeTypeAndCharset(&response.mime_type, &response.charset);
  if (const std::string* length = head.FindHeader("content-length")) {
    char* end = nullptr;
    long long value = std::strtoll(length->c_str(), &end, 10);
    // The number must reach the end of the text and not be negative: "12abc" and "-5" are ignored,
    // and `content_length` keeps its default.
    if (end && *end == '\0' && value >= 0) response.content_length = value;
  }
  return response;
}

}  // namespace engine
