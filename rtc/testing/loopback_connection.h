// Connections the tests, the test programs and the fuzzers make: an observer, a port allocator
// that gathers on 127.0.0.1 only, and the offer/answer handler they ask for.
#ifndef BRONTILE_RTC_TESTING_LOOPBACK_CONNECTION_H_
#define BRONTILE_RTC_TESTING_LOOPBACK_CONNECTION_H_

#include <memory>

#include "rtc/peer_connection/peer_connection.h"
#include "rtc/signaling/session_description_handler.h"

namespace rtc {

// The observer (not owned), an allocator on 127.0.0.1 and the handler's factory.
ConnectionDependencies LoopbackDependencies(PeerConnectionObserver* observer,
                                            OfferAnswerHandlerFactory offer_answer_handler_factory);

// A connection of `context` with LoopbackDependencies. Call on the context's signaling thread.
RtcValueOrError<std::shared_ptr<RtcPeerConnection>> CreateLoopbackConnection(
    const std::shared_ptr<SharedRtcContext>& context, const ConnectionConfiguration& configuration,
    PeerConnectionObserver* observer, OfferAnswerHandlerFactory offer_answer_handler_factory);

// Puts `handler` in `state` and runs the checks it makes before applying a copy of `description`
// as a description of `type` from `source`. Call on the signaling thread.
RtcErrorRecord ValidateInState(SessionDescriptionHandler& handler, SignalingState state, ContentSource source,
                               DescriptionType type, const SessionDescription& description);

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTING_LOOPBACK_CONNECTION_H_
