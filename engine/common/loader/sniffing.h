// A throttle that sends a response through a sniffing loader when its type must be sniffed: the
// loader holds the first bytes of the body, decides the type from them, lets the response go on
// with it and then passes the body on.
#ifndef BRONTILE_ENGINE_COMMON_LOADER_SNIFFING_H_
#define BRONTILE_ENGINE_COMMON_LOADER_SNIFFING_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "engine/common/loader/throttled_url_loader.h"

namespace engine {

// The no-sniff header and its token (compared without regard to case).
inline constexpr char kNoSniffHeader[] = "X-Content-Type-Options";
inline constexpr char kNoSniffToken[] = "nosniff";
// The sniffing loader decides once it holds this many bytes, or at the body's end.
inline constexpr size_t kMaxBytesToSniff = 1024;

class SniffingThrottle : public UrlLoaderThrottle {
 public:
  explicit SniffingThrottle(std::shared_ptr<base::SequencedTaskRunner> task_runner);
  ~SniffingThrottle() override;

  // Defers and intercepts a response that was not sniffed yet, has no no-sniff header and whose
  // scheme and type the sniffing rule (net::ShouldSniffMimeType) picks.
  void WillProcessResponse(const PageUrl& response_url, UrlResponseHead* head, bool* defer) override;

  // From the sniffing loader: the response goes on with `head`.
  void ResumeWithNewResponseHead(const UrlResponseHead& head);

 private:
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  base::WeakReferenceFactory<SniffingThrottle> weak_factory_{this};
};

// Between the network's load and the throttled loader while the type is sniffed. It owns itself
// and goes when the body has been passed on, when the network load goes, or when the throttled
// loader drops its control.
class SniffingLoader : public UrlLoaderControl, public UrlLoaderClient {
 public:
  enum State : int32_t { kWaitingForStart = 0, kSniffing = 1, kSending = 2, kCompleted = 3, kAborted = 4 };

  // Makes the loader; `new_loader` and `new_client` are the endpoints that take the network's
  // place in the throttled loader.
  static base::WeakReference<SniffingLoader> Create(base::WeakReference<SniffingThrottle> throttle,
                                                    const PageUrl& response_url, const UrlResponseHead& head,
                                                    std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                                    UrlLoaderRemote* new_loader,
                                                    std::unique_ptr<LoaderClientEndpoint>* new_client);
  ~SniffingLoader() override;

  // Takes over the network's endpoints (the client endpoint paused, holding what came so far) and
  // starts reading the body on the next task.
  void Start(UrlLoaderRemote network_loader, std::unique_ptr<LoaderClientEndpoint> network_client);

  State state() const { return state_; }
  const UrlResponseHead& head() const { return head_; }
  size_t bytes_remaining() const { return bytes_remaining_; }

  // UrlLoaderControl: from the throttled loader, passed to the network's load.
  void FollowRedirect(FollowRedirectArgs args) override;
  void SetPriority(int32_t priority, int32_t intra_priority) override;
  void PauseReadingBodyFromNet() override;
  void ResumeReadingBodyFromNet() override;

  // UrlLoaderClient: from the network's load.
  void OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) override;
  void OnReceiveResponse(const UrlResponseHead& head) override;
  void OnReceiveBodyChunk(std::string chunk) override;
  void OnComplete(const UrlLoaderCompletionStatus& status) override;
  void OnLoaderGone() override;

 private:
  friend void FinishSniffing(SniffingLoader* loader);
  SniffingLoader(base::WeakReference<SniffingThrottle> throttle, const PageUrl& response_url,
                 const UrlResponseHead& head, std::shared_ptr<base::SequencedTaskRunner> task_runner);
  void BeginReading();
  // Sends what is buffered and, once the network's load has completed, its status.
  void SendRemaining();
  void Abort();
  void Destroy();

  base::WeakReference<SniffingThrottle> throttle_;
  PageUrl response_url_;
  UrlResponseHead head_;
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  std::string buffered_body_;
  State state_ = kWaitingForStart;
  size_t bytes_remaining_ = 0;
  std::optional<UrlLoaderCompletionStatus> network_completion_;
  UrlLoaderRemote network_loader_;
  std::unique_ptr<LoaderClientEndpoint> network_client_;
  UrlLoaderReceiver control_receiver_{this};
  // Towards the throttled loader.
  UrlLoaderClientRemote client_;
  std::unique_ptr<SniffingLoader> self_;
  base::WeakReferenceFactory<SniffingLoader> weak_factory_{this};
};

// Decides the type from the buffered bytes ("text/plain" for an empty body), resumes the throttle
// with the new head and starts passing the body on; without the throttle the loader aborts.
void FinishSniffing(SniffingLoader* loader);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_LOADER_SNIFFING_H_
