// The older observer of set-local and set-remote description, and the connection's message
// handler that tells it. The handler never calls such an observer itself: its outcome is handed to
// the connection's message handler, which tells the observer from a task of its own on the
// signaling thread, so the observer always hears after the call that set the description returned.
//
//   connection->SetLocalDescription(observer, std::move(offer));   // observer hears later
#ifndef BRONTILE_RTC_PEER_CONNECTION_SET_DESCRIPTION_OBSERVER_H_
#define BRONTILE_RTC_PEER_CONNECTION_SET_DESCRIPTION_OBSERVER_H_

#include <memory>

#include "base/memory/ref_counted.h"
#include "rtc/base/rtc_thread.h"
#include "rtc/peer_connection/rtc_error.h"

namespace rtc {

class SetDescriptionObserver : public base::RefCountedThreadSafe<SetDescriptionObserver> {
 public:
  virtual void OnSuccess() = 0;
  virtual void OnFailure(RtcErrorRecord error) = 0;

 protected:
  friend class base::RefCountedThreadSafe<SetDescriptionObserver>;
  SetDescriptionObserver() = default;
  virtual ~SetDescriptionObserver() = default;
};

// Delivers set-description outcomes on the signaling thread, each from a posted task. What is
// still on its way when the handler goes is dropped with it (the observers are released unheard).
class PeerConnectionMessageHandler {
 public:
  explicit PeerConnectionMessageHandler(RtcTaskQueue* signaling);
  ~PeerConnectionMessageHandler();
  PeerConnectionMessageHandler(const PeerConnectionMessageHandler&) = delete;
  PeerConnectionMessageHandler& operator=(const PeerConnectionMessageHandler&) = delete;

  void DeliverSetDescriptionSuccess(base::RefPtr<SetDescriptionObserver> observer);
  void DeliverSetDescriptionFailure(base::RefPtr<SetDescriptionObserver> observer, RtcErrorRecord error);

 private:
  RtcTaskQueue* signaling_;
  std::shared_ptr<SafetyFlag> alive_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_SET_DESCRIPTION_OBSERVER_H_
