// A small offer/answer handler for tests and tools: it takes descriptions the caller built and
// applies them as they are (no offer or answer is made here): to the transport controller on the
// network thread, then to the transceivers' section channels on the worker thread, which it makes
// for the RTP sections it finds transceivers for. Negotiation-needed is told to the observer
// every time it is asked.
#ifndef BRONTILE_RTC_PEER_CONNECTION_STAND_IN_OFFER_ANSWER_HANDLER_H_
#define BRONTILE_RTC_PEER_CONNECTION_STAND_IN_OFFER_ANSWER_HANDLER_H_

#include <memory>

#include "rtc/peer_connection/offer_answer_handler.h"

namespace rtc {

std::unique_ptr<OfferAnswerHandler> CreateStandInOfferAnswerHandler(PeerConnectionInternal* connection,
                                                                    const ConnectionConfiguration& configuration,
                                                                    ConnectionDependencies& dependencies,
                                                                    SharedRtcContext* context);

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_STAND_IN_OFFER_ANSWER_HANDLER_H_
