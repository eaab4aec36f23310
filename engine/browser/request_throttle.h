// The throttles of one request of a frame: a subresource load of its document (fetch and
// XMLHttpRequest) or the load of its navigation's document. The browser client makes them when the
// request is about to start (BrowserClient::CreateRequestThrottles); each, in order, may change the
// request, let it go on, hold it until it resumes, or cancel it with an error, and the request
// starts only once all have let it go. Browser UI thread only.
//
//   class HoldingThrottle : public RequestThrottle {
//     void WillStartRequest(ResourceRequest* request, bool* defer) override { *defer = true; }
//   };
//   ...later: throttle->delegate()->Resume();   or   ->CancelWithError(net::kErrAccessDenied);
#ifndef BRONTILE_ENGINE_BROWSER_REQUEST_THROTTLE_H_
#define BRONTILE_ENGINE_BROWSER_REQUEST_THROTTLE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/client_delegates.h"
#include "engine/common/url_request.h"

namespace engine {

class RequestThrottle {
 public:
  // What a throttle may ask of its request, at any time while the request has not started.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Ends the request with `error` (negative; anything else ends it with net::kErrAborted).
    virtual void CancelWithError(int32_t error) = 0;
    // Ends this throttle's hold; the next throttle is asked then.
    virtual void Resume() = 0;
  };

  RequestThrottle() = default;
  RequestThrottle(const RequestThrottle&) = delete;
  RequestThrottle& operator=(const RequestThrottle&) = delete;
  virtual ~RequestThrottle() = default;

  // The request is about to start: the throttle may change it, set `*defer` to hold it until it
  // resumes, or cancel it through its delegate (then `*defer` is not read).
  virtual void WillStartRequest(ResourceRequest* request, bool* defer) {}
  // Names the throttle in logs.
  virtual const char* NameForLogging() const { return "RequestThrottle"; }

  void set_delegate(Delegate* delegate) { delegate_ = delegate; }
  Delegate* delegate() const { return delegate_; }

 private:
  Delegate* delegate_ = nullptr;
};

using RequestThrottleList = std::vector<std::unique_ptr<RequestThrottle>>;

// The engine's own per-frame throttle: the part of the engine that holds a frame's requests installs
// a maker; the browser client asks it for a throttle for the frame (by its frame-tree node id), with
// a delegate object the throttle keeps. Without a maker, or when the maker declines, there is none.
class RequestThrottleFactory {
 public:
  using Maker = base::RepeatingCallback<std::unique_ptr<RequestThrottle>(int32_t frame_tree_node_id,
                                                                        std::unique_ptr<RequestDelegate> delegate)>;
  // Replaces the maker (an empty one removes it).
  static void SetMaker(Maker maker);
  static std::unique_ptr<RequestThrottle> MaybeCreateThrottleFor(int32_t frame_tree_node_id,
                                                                 std::unique_ptr<RequestDelegate> delegate);
};

// Runs a request's throttles in order. `done` runs once: with net::kOk and the request as the
// throttles left it when every throttle let it go, or with the error of the first that cancelled
// it. A run destroyed first never runs it (nor asks further throttles). `done` may destroy the run.
class RequestThrottleRun {
 public:
  using Done = base::BoundCallback<void(int32_t error, ResourceRequest request)>;

  RequestThrottleRun(RequestThrottleList throttles, ResourceRequest request, Done done);
  RequestThrottleRun(const RequestThrottleRun&) = delete;
  RequestThrottleRun& operator=(const RequestThrottleRun&) = delete;
  ~RequestThrottleRun();

  // Asks the first throttle; `done` may run before this returns.
  void Start();
  bool finished() const { return finished_; }
  // The throttle that holds the request now; null when none does.
  RequestThrottle* deferring_throttle() const;

 private:
  class ThrottleDelegate;

  // Asks the throttles from `next_` on until one holds or cancels the request, or all let it go.
  void Proceed();
  void OnResume(size_t index);
  void OnCancel(size_t index, int32_t error);
  void Finish(int32_t error);

  RequestThrottleList throttles_;
  std::vector<std::unique_ptr<ThrottleDelegate>> delegates_;
  ResourceRequest request_;
  Done done_;
  size_t next_ = 0;
  // The index of the throttle that holds the request, or -1.
  int64_t deferring_ = -1;
  bool asking_ = false;
  bool resumed_while_asked_ = false;
  bool finished_ = false;
  base::WeakReferenceFactory<RequestThrottleRun> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_REQUEST_THROTTLE_H_
