/*
 * Gives a connection's port allocator the loopback address alone, and runs a description handler's
 * checks from a chosen signaling state. CreateLoopbackConnection hands the result of
 * LoopbackDependencies straight to CreatePeerConnection, while ValidateInState works on a handler
 * the caller already has.
 */
#include "rtc/testing/loopback_connection.h"

#include <string>
#include <utility>
#include <vector>

#include "rtc/signaling/description_checks.h"

namespace rtc {

ConnectionDependencies LoopbackDependencies(PeerConnectionObserver* observer,
                                            OfferAnswerHandlerFactory offer_answer_handler_factory) {
  ConnectionDependencies dependencies;
  dependencies.observer = observer;
  dependencies.allocator = std::make_unique<PortAllocator>(std::vector<std::string>{"127.0.0.1"});
  dependencies.offer_answer_handler_factory = std::move(offer_answer_handler_factory);
  return dependencies;
}

RtcValueOrError<std::shared_ptr<RtcPeerConnection>> CreateLoopbackConnection(
    const std::shared_ptr<SharedRtcContext>& context, const ConnectionConfiguration& configuration,
    PeerConnectionObserver* observer, OfferAnswerHandlerFactory offer_answer_handler_factory) {
  return CreatePeerConnection(context, FactoryOptions(), nullptr, nullptr, configuration,
                              LoopbackDependencies(observer, std::move(offer_answer_handler_factory)));
}

RtcErrorRecord ValidateInState(SessionDescriptionHandler& handler, SignalingState state, ContentSource source,
                               DescriptionType type, const SessionDescription& description) {
  // The state is set before the checks run and is not put back here afterwards.
  handler.SetSignalingState(state);
  // The handler receives a non-const pointer, so it gets a clone and the caller's description
  // stays unchanged.
  TypedSessionDescription typed(type, description.Clone());
  return handler.ValidateDescription(&typed, source, CollectBundleGroupsBySection(*typed.description()));
}

}  // namespace rtc
