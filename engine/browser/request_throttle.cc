#include "engine/browser/request_throttle.h"

#include <utility>

#include "base/logging.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

RequestThrottleFactory::Maker& InstalledMaker() {
  static auto* maker = new RequestThrottleFactory::Maker();
  return *maker;
}

}  // namespace

void RequestThrottleFactory::SetMaker(Maker maker) { InstalledMaker() = std::move(maker); }

std::unique_ptr<RequestThrottle> RequestThrottleFactory::MaybeCreateThrottleFor(
    int32_t frame_tree_node_id, std::unique_ptr<RequestDelegate> delegate) {
  const Maker& maker = InstalledMaker();
  if (!maker) return nullptr;
  return maker.Run(frame_tree_node_id, std::move(delegate));
}

// One throttle's delegate: its answers reach the run only while the run lives and the request has
// not started, and only the throttle that holds the request may resume it.
class RequestThrottleRun::ThrottleDelegate : public RequestThrottle::Delegate {
 public:
  ThrottleDelegate(base::WeakReference<RequestThrottleRun> run, size_t index) : run_(std::move(run)), index_(index) {}
  void CancelWithError(int32_t error) override {
    if (RequestThrottleRun* run = run_.get()) run->OnCancel(index_, error);
  }
  void Resume() override {
    if (RequestThrottleRun* run = run_.get()) run->OnResume(index_);
  }

 private:
  base::WeakReference<RequestThrottleRun> run_;
  const size_t index_;
};

RequestThrottleRun::RequestThrottleRun(RequestThrottleList throttles, ResourceRequest request, Done done)
    : throttles_(std::move(throttles)), request_(std::move(request)), done_(std::move(done)) {
  // A null entry asks nothing.
  std::erase(throttles_, nullptr);
  for (size_t i = 0; i < throttles_.size(); ++i) {
    delegates_.push_back(std::make_unique<ThrottleDelegate>(weak_factory_.GetWeakReference(), i));
    throttles_[i]->set_delegate(delegates_[i].get());
  }
}

RequestThrottleRun::~RequestThrottleRun() {
  weak_factory_.InvalidateWeakReferences();
  for (const std::unique_ptr<RequestThrottle>& throttle : throttles_) throttle->set_delegate(nullptr);
}

void RequestThrottleRun::Start() { Proceed(); }

RequestThrottle* RequestThrottleRun::deferring_throttle() const {
  return deferring_ < 0 ? nullptr : throttles_[static_cast<size_t>(deferring_)].get();
}

void RequestThrottleRun::Proceed() {
  base::WeakReference<RequestThrottleRun> weak = weak_factory_.GetWeakReference();
  while (!finished_ && next_ < throttles_.size()) {
    const size_t index = next_++;
    bool defer = false;
    asking_ = true;
    resumed_while_asked_ = false;
    throttles_[index]->WillStartRequest(&request_, &defer);
    // The throttle's answer may have ended the run, or the request.
    if (!weak) return;
    asking_ = false;
    if (finished_) return;
    if (defer && !resumed_while_asked_) {
      deferring_ = static_cast<int64_t>(index);
      return;
    }
  }
  if (!finished_) Finish(net::kOk);
}

void RequestThrottleRun::OnResume(size_t index) {
  if (finished_) return;
  if (deferring_ != static_cast<int64_t>(index)) {
    // A throttle that resumes while it is being asked lets the request go on, whatever it answers.
    if (asking_ && next_ == index + 1)
      resumed_while_asked_ = true;
    else
      LOG(WARNING) << throttles_[index]->NameForLogging() << " resumed a request it does not hold";
    return;
  }
  deferring_ = -1;
  Proceed();
}

void RequestThrottleRun::OnCancel(size_t index, int32_t error) {
  if (finished_) return;
  LOG(INFO) << throttles_[index]->NameForLogging() << " cancelled the request for " << request_.url.spec() << " ("
            << error << ")";
  deferring_ = -1;
  Finish(error < 0 ? error : net::kErrAborted);
}

void RequestThrottleRun::Finish(int32_t error) {
  finished_ = true;
  Done done = std::move(done_);
  // `done` may destroy the run: nothing of it is touched afterwards.
  if (done) std::move(done).Run(error, std::move(request_));
}

}  // namespace engine
