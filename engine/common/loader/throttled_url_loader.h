// A URL load that a list of throttles may inspect, change, defer, restart or cancel: before the
// request starts, at each redirect, before and at the response, and at a completion with an error.
// The loader sits between its client (told of redirects, the response, the body, transfer-size
// updates and the completion) and a URL-loader factory that makes the real load. Every hook's run
// time and every deferral's length is recorded in a time histogram.
//
// Single sequence: everything happens on the task runner given at the start. A throttle may destroy
// the loader from inside a hook or through its delegate; the loops notice it.
#ifndef BRONTILE_ENGINE_COMMON_LOADER_THROTTLED_URL_LOADER_H_
#define BRONTILE_ENGINE_COMMON_LOADER_THROTTLED_URL_LOADER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/url_request.h"

namespace engine {

// Histograms: kThrottleHistogramPrefix + kind + kThrottleHistogramSeparator + stage name (and, for
// a deferral at the start or the response, once more + separator + the throttle's logging name).
inline constexpr char kThrottleHistogramPrefix[] = "Loading.UrlThrottles.";
inline constexpr char kThrottleHistogramSeparator[] = ".";
inline constexpr char kThrottleExecutionTime[] = "ExecutionTime";
inline constexpr char kThrottleDeferTime[] = "DeferTime";
inline constexpr char kThrottleStageStart[] = "BeforeLoadStarts";
inline constexpr char kThrottleStageRedirect[] = "OnRedirectOfRequest";
inline constexpr char kThrottleStageBeforeResponse[] = "BeforeResponseIsProcessed";
inline constexpr char kThrottleStageResponse[] = "ProcessingAResponse";
inline constexpr char kThrottleStageCompletion[] = "LoadCompletingWithError";
// Linear, 1 to 38 in 39 buckets; every transfer-size update adds the sample 28.
inline constexpr char kThrottleTransferSizeHistogram[] = "Loading.UrlThrottles.TransferSizeUpdate";
inline constexpr int kThrottleTransferSizeSample = 28;
// The response head text of the redirect the loader makes when a throttle changed the URL before
// the start: the status 307 and the target.
inline constexpr char kSynthesizedRedirectFormat[] =
    "HTTP/1.1 307 Internal Redirect\r\nLocation: %s\r\nNon-Authoritative-Reason: Throttle\r\n\r\n";
// On: the headers throttles set for a redirect lose the Cookie header (a throttle may not set
// cookies behind the cookie store's back).
inline constexpr base::Feature kThrottleCookieHeaderRemoval{"ThrottleCookieHeaderRemoval",
                                                            base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr char kThrottleRemovedHeader[] = "Cookie";
// The reason a loader connection is reset with when a redirect is not followed on it, and the
// code every reset with a reason carries.
inline constexpr char kFollowRedirectReason[] = "FollowRedirect";
inline constexpr uint32_t kLoaderResetReasonCode = 1;
// Boolean samples (always true) of a request whose metrics flag is set: the request going to the
// network, each redirect and the response.
inline constexpr char kThrottledRequestIssuedMetric[] = "Loading.UrlThrottles.RequestIssued";
inline constexpr char kThrottledRedirectMetric[] = "Loading.UrlThrottles.RedirectReceived";
inline constexpr char kThrottledResponseMetric[] = "Loading.UrlThrottles.ResponseReceived";
// The complete trace event around the handling of a response, with the response URL as "url".
inline constexpr char kThrottleTraceCategory[] = "loading";
inline constexpr char kThrottleResponseTraceEvent[] = "ThrottledUrlLoader::HandleResponse";

// The time since `start` as a histogram sample (now - start, saturating instead of wrapping).
base::TimeDelta SaturatedTimeSince(base::TimeTicks start, base::TimeTicks now);
// Records `kind` for `stage`: the time since `start`.
void RecordThrottleTiming(std::string_view stage, base::TimeTicks start, std::string_view kind);

// The receiving end of a load's client calls: it passes them to its target in order, or holds them
// while paused. The loader that reports to it holds the remote `BindRemote` gives.
class LoaderClientEndpoint : public UrlLoaderClient {
 public:
  explicit LoaderClientEndpoint(UrlLoaderClient* target) : target_(target) {}
  ~LoaderClientEndpoint() override = default;
  LoaderClientEndpoint(const LoaderClientEndpoint&) = delete;
  LoaderClientEndpoint& operator=(const LoaderClientEndpoint&) = delete;

  UrlLoaderClientRemote BindRemote() { return UrlLoaderClientRemote(weak_factory_.GetWeakReference()); }
  // Null: calls are held until a target is set and the endpoint resumed.
  void set_target(UrlLoaderClient* target) { target_ = target; }
  bool paused() const { return paused_; }
  // Pausing a paused endpoint is a programming error (CHECK).
  void Pause();
  // Passes the held calls on, in order, until the endpoint is paused again or goes.
  void Resume();

  void OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) override;
  void OnReceiveResponse(const UrlResponseHead& head) override;
  void OnReceiveBodyChunk(std::string chunk) override;
  void OnComplete(const UrlLoaderCompletionStatus& status) override;
  void OnLoaderGone() override;
  void OnUploadProgress(uint64_t position, uint64_t total) override;
  void OnTransferSizeUpdated(int32_t difference) override;

 private:
  void Deliver(base::BoundCallback<void(UrlLoaderClient*)> call);

  UrlLoaderClient* target_;
  bool paused_ = false;
  std::vector<base::BoundCallback<void(UrlLoaderClient*)>> held_;
  base::WeakReferenceFactory<UrlLoaderClient> weak_factory_{this};
  base::WeakReferenceFactory<LoaderClientEndpoint> self_weak_factory_{this};
};

class UrlLoaderThrottle {
 public:
  // What a throttle may ask of its loader, at any time on the loader's sequence.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Ends the load with `error` (negative), as a lost connection does.
    virtual void CancelWithError(int32_t error, std::string_view reason = {}) = 0;
    // Ends this throttle's deferral.
    virtual void Resume() = 0;
    virtual void PauseReadingBodyFromNet() = 0;
    virtual void ResumeReadingBodyFromNet() = 0;
    // Starts the request again (at the next redirect, response or error completion) with more load
    // flags; the second form goes back to the URL the request had before the throttles ran.
    virtual void RestartWithFlags(int32_t additional_load_flags) = 0;
    virtual void RestartWithUrlResetAndFlags(int32_t additional_load_flags) = 0;
    // While the response is deferred: the head the client will get.
    virtual void UpdateDeferredResponseHead(const UrlResponseHead& head) = 0;
    // While the response is deferred: puts another loader between the network and this load. The
    // new loader's control and client endpoint take the place of the network's, which come back in
    // `original_loader` and `original_client` (paused, holding the body received so far).
    virtual void InterceptResponse(UrlLoaderRemote new_loader, std::unique_ptr<LoaderClientEndpoint> new_client,
                                   UrlLoaderRemote* original_loader,
                                   std::unique_ptr<LoaderClientEndpoint>* original_client) = 0;
  };

  virtual ~UrlLoaderThrottle() = default;
  // Moves the throttle to another sequence (for loads that go on elsewhere); the loader never calls it.
  virtual void DetachFromCurrentSequence() {}
  virtual void WillStartRequest(ResourceRequest* request, bool* defer) {}
  virtual std::optional<std::string> NameForLoggingWillStartRequest() { return std::nullopt; }
  virtual void WillRedirectRequest(RedirectInfo* redirect, const UrlResponseHead& head, bool* defer,
                                   std::vector<std::string>* removed_headers, HttpRequestHeaders* modified_headers,
                                   HttpRequestHeaders* modified_exempt_headers) {}
  virtual void WillProcessResponse(const PageUrl& response_url, UrlResponseHead* head, bool* defer) {}
  virtual std::optional<std::string> NameForLoggingWillProcessResponse() { return std::nullopt; }
  virtual void BeforeWillProcessResponse(const PageUrl& response_url, const UrlResponseHead& head, bool* defer) {}
  virtual void BeforeWillRedirectRequest(RedirectInfo* redirect, const UrlResponseHead& head, bool* defer,
                                         std::vector<std::string>* removed_headers,
                                         HttpRequestHeaders* modified_headers,
                                         HttpRequestHeaders* modified_exempt_headers) {}
  virtual void WillOnCompleteWithError(const UrlLoaderCompletionStatus& status, bool* defer) {}
  // Whether the throttle may send an HTTP(S) request to another scheme before the start.
  virtual bool makes_unsafe_redirect() { return false; }

  void set_delegate(Delegate* delegate) { delegate_ = delegate; }
  Delegate* delegate() const { return delegate_; }

 private:
  Delegate* delegate_ = nullptr;
};

// What the loader keeps of its start.
struct LoaderStartInfo {
  base::RefPtr<UrlLoaderFactory> factory;
  int32_t request_id = 0;
  uint32_t options = 0;
  ResourceRequest request;
  std::shared_ptr<base::SequencedTaskRunner> task_runner;
  std::optional<std::vector<std::string>> cors_exempt_header_names;
};

class ThrottledUrlLoader : public UrlLoaderClient {
 public:
  enum DeferredStage : int32_t {
    kDeferredNone = 0,
    kDeferredStart = 1,
    kDeferredRedirect = 2,
    kDeferredBeforeResponse = 3,
    kDeferredResponse = 4,
    kDeferredCompletion = 5,
  };

  // Makes the loader and begins the request. `client` must outlive the loader.
  static std::unique_ptr<ThrottledUrlLoader> MakeAndBeginLoader(
      base::RefPtr<UrlLoaderFactory> factory, std::vector<std::unique_ptr<UrlLoaderThrottle>> throttles,
      int32_t request_id, uint32_t options, ResourceRequest request, UrlLoaderClient* client,
      int32_t traffic_annotation, std::shared_ptr<base::SequencedTaskRunner> task_runner,
      std::optional<std::vector<std::string>> cors_exempt_header_names = std::nullopt);

  ThrottledUrlLoader(std::vector<std::unique_ptr<UrlLoaderThrottle>> throttles, UrlLoaderClient* client,
                     int32_t traffic_annotation);
  ~ThrottledUrlLoader() override;
  ThrottledUrlLoader(const ThrottledUrlLoader&) = delete;
  ThrottledUrlLoader& operator=(const ThrottledUrlLoader&) = delete;

  // After the client was told of a redirect: go on to it, with these header changes.
  void ContinueAfterRedirect(const std::vector<std::string>& removed_headers = {},
                             const HttpRequestHeaders& modified_headers = {},
                             const HttpRequestHeaders& modified_exempt_headers = {});
  // Drops the load and starts the (redirected) request again on the factory.
  void RestartAfterRedirect();
  // Takes the pending header changes into `request` and lets go of the load.
  void DropLoaderForRedirect(ResourceRequest* request, const std::vector<std::string>& removed_headers = {},
                             const HttpRequestHeaders& modified_headers = {},
                             const HttpRequestHeaders& modified_exempt_headers = {});
  // Sent at once, or once the load exists.
  void SetPriority(int32_t priority, int32_t intra_priority);

  struct Endpoints {
    UrlLoaderRemote loader;
    std::unique_ptr<LoaderClientEndpoint> client;
  };
  // Hands over the load's control and its client endpoint (retarget it); the loader uses neither
  // from here on. Detaching while the client endpoint is paused is a programming error (CHECK).
  Endpoints DetachEndpoints();

  int32_t deferred_stage() const { return deferred_stage_; }
  bool completed() const { return completed_; }
  bool response_received() const { return response_received_; }
  const PageUrl& response_url() const { return response_url_; }
  const ResourceRequest& request() const { return start_info_->request; }

  // The network loader's client calls.
  void OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) override;
  void OnReceiveResponse(const UrlResponseHead& head) override;
  void OnReceiveBodyChunk(std::string chunk) override;
  void OnComplete(const UrlLoaderCompletionStatus& status) override;
  void OnLoaderGone() override { HandleConnectionLoss(); }
  void OnUploadProgress(uint64_t position, uint64_t total) override;
  void OnTransferSizeUpdated(int32_t difference) override;

 private:
  class ThrottleDelegate;
  struct ThrottleEntry {
    std::unique_ptr<ThrottleDelegate> delegate;
    std::unique_ptr<UrlLoaderThrottle> throttle;
  };
  struct PendingRedirect {
    RedirectInfo redirect;
    UrlResponseHead head;
  };

  void BeginRequest(base::RefPtr<UrlLoaderFactory> factory, int32_t request_id, uint32_t options,
                    ResourceRequest request, std::shared_ptr<base::SequencedTaskRunner> task_runner,
                    std::optional<std::vector<std::string>> cors_exempt_header_names);
  void IssueRequest();
  void HandleRedirect(const RedirectInfo& redirect, const UrlResponseHead& head);
  void HandleResponse(const UrlResponseHead& head);
  void HandleCompletion(const UrlLoaderCompletionStatus& status);
  void HandleConnectionLoss();
  void CancelWithError(int32_t error, std::string_view reason);
  void EndThrottleDeferral(UrlLoaderThrottle* throttle);
  void ResumeDeferredStage();

  // Forwarding once no throttle defers.
  void ForwardRedirect(const RedirectInfo& redirect, const UrlResponseHead& head);
  void RunResponseStage(UrlResponseHead head);
  // Drops both connections and issues the request again with the pending restart flags.
  void Restart();
  void CloseConnections(std::string_view reason);
  void PauseClientConnection();
  void ResumeClientConnection();
  void MergeHeaderChanges(const std::vector<std::string>& removed, const HttpRequestHeaders& modified,
                          const HttpRequestHeaders& modified_exempt);
  void ApplyPendingHeaderChanges(ResourceRequest* request);
  void ClearPendingHeaderChanges();
  void NoteDeferral(UrlLoaderThrottle* throttle, bool defer, bool* deferred);
  // Calls `hook(throttle, &defer)` on each throttle in order, timing it under `stage`; false when a
  // hook destroyed the loader or ended the load (the caller returns at once).
  template <typename Hook>
  bool RunThrottles(const char* stage, bool* deferred, Hook&& hook);

  int32_t deferred_stage_ = kDeferredNone;
  bool completed_ = false;
  bool response_received_ = false;
  std::vector<ThrottleEntry> throttles_;
  std::map<UrlLoaderThrottle*, base::TimeTicks> deferring_throttles_;
  std::set<UrlLoaderThrottle*> body_pausing_throttles_;
  UrlLoaderClient* client_;
  UrlLoaderRemote loader_;
  std::unique_ptr<LoaderClientEndpoint> client_endpoint_;
  std::unique_ptr<LoaderStartInfo> start_info_;
  std::unique_ptr<PendingRedirect> pending_redirect_;
  std::unique_ptr<UrlResponseHead> pending_response_head_;
  std::optional<UrlLoaderCompletionStatus> pending_completion_;
  std::optional<std::pair<int32_t, int32_t>> pending_priority_;
  std::optional<PageUrl> start_redirect_url_;
  std::optional<PageUrl> redirect_redirect_url_;
  bool restart_to_initial_url_ = false;
  PageUrl initial_url_;
  int32_t traffic_annotation_;
  int32_t delegate_call_depth_ = 0;
  PageUrl response_url_;
  std::vector<std::string> removed_headers_;
  HttpRequestHeaders modified_headers_;
  HttpRequestHeaders modified_exempt_headers_;
  int32_t pending_restart_flags_ = 0;
  bool restart_pending_ = false;
  base::WeakReferenceFactory<ThrottledUrlLoader> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_LOADER_THROTTLED_URL_LOADER_H_
