#include "rtc/peer_connection/set_description_observer.h"

#include <utility>

#include "base/location.h"

namespace rtc {

PeerConnectionMessageHandler::PeerConnectionMessageHandler(RtcTaskQueue* signaling)
    : signaling_(signaling), alive_(SafetyFlag::Create()) {}

PeerConnectionMessageHandler::~PeerConnectionMessageHandler() { alive_->SetNotAlive(); }

void PeerConnectionMessageHandler::DeliverSetDescriptionSuccess(base::RefPtr<SetDescriptionObserver> observer) {
  if (!observer) return;
  signaling_->PostTask(base::SourceLocation::Current(),
                       SafeTask(alive_, base::BindOnce([](base::RefPtr<SetDescriptionObserver> observer) {
                                  observer->OnSuccess();
                                },
                                                       std::move(observer))));
}

void PeerConnectionMessageHandler::DeliverSetDescriptionFailure(base::RefPtr<SetDescriptionObserver> observer,
                                                                RtcErrorRecord error) {
  if (!observer) return;
  signaling_->PostTask(base::SourceLocation::Current(),
                       SafeTask(alive_, base::BindOnce(
                                            [](base::RefPtr<SetDescriptionObserver> observer, RtcErrorRecord error) {
                                              observer->OnFailure(std::move(error));
                                            },
                                            std::move(observer), std::move(error))));
}

}  // namespace rtc
