#include "rtc/factory/connection_proxy.h"

#include <utility>

#include "rtc/factory/connection_factory.h"

namespace rtc {

ConnectionProxy::ConnectionProxy(RtcTaskQueue* signaling, RtcTaskQueue* network,
                                 std::shared_ptr<RtcPeerConnection> connection)
    : ThreadBoundProxy(signaling, std::move(connection), network) {}

RtcValueOrError<std::shared_ptr<RtpSenderInterface>> ConnectionProxy::AddTrack(std::shared_ptr<MediaTrack> track,
                                                                               const std::vector<std::string>& stream_ids) {
  RTC_PROXY_TRACE("ConnectionProxy::AddTrack");
  return MarshalWith([&](RtcPeerConnection& connection) { return connection.AddTrack(std::move(track), stream_ids); });
}

RtcErrorRecord ConnectionProxy::RemoveTrack(std::shared_ptr<RtpSenderInterface> sender) {
  RTC_PROXY_TRACE("ConnectionProxy::RemoveTrack");
  return MarshalWith([&](RtcPeerConnection& connection) { return connection.RemoveTrack(std::move(sender)); });
}

RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> ConnectionProxy::AddTransceiver(
    std::shared_ptr<MediaTrack> track, const TransceiverInit& init) {
  RTC_PROXY_TRACE("ConnectionProxy::AddTransceiverWithTrack");
  return MarshalWith([&](RtcPeerConnection& connection) { return connection.AddTransceiver(std::move(track), init); });
}

RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> ConnectionProxy::AddTransceiver(MediaType kind,
                                                                                          const TransceiverInit& init) {
  RTC_PROXY_TRACE("ConnectionProxy::AddTransceiverOfKind");
  return MarshalWith([&](RtcPeerConnection& connection) { return connection.AddTransceiver(kind, init); });
}

std::vector<std::shared_ptr<RtpSenderInterface>> ConnectionProxy::GetSenders() const {
  RTC_PROXY_TRACE("ConnectionProxy::GetSenders");
  return Marshal(&RtcPeerConnection::GetSenders);
}

std::vector<std::shared_ptr<RtpReceiverInterface>> ConnectionProxy::GetReceivers() const {
  RTC_PROXY_TRACE("ConnectionProxy::GetReceivers");
  return Marshal(&RtcPeerConnection::GetReceivers);
}

std::vector<std::shared_ptr<RtpTransceiverInterface>> ConnectionProxy::GetTransceivers() const {
  RTC_PROXY_TRACE("ConnectionProxy::GetTransceivers");
  return Marshal(&RtcPeerConnection::GetTransceivers);
}

void ConnectionProxy::CreateOffer(const CreateDescriptionOptions& options, CreateDescriptionCallback done) {
  RTC_PROXY_TRACE("ConnectionProxy::CreateOffer");
  MarshalWith([&](RtcPeerConnection& connection) { connection.CreateOffer(options, std::move(done)); });
}

void ConnectionProxy::CreateAnswer(const CreateDescriptionOptions& options, CreateDescriptionCallback done) {
  RTC_PROXY_TRACE("ConnectionProxy::CreateAnswer");
  MarshalWith([&](RtcPeerConnection& connection) { connection.CreateAnswer(options, std::move(done)); });
}

void ConnectionProxy::SetLocalDescription(std::unique_ptr<TypedSessionDescription> description,
                                          ApplyDescriptionCallback done) {
  RTC_PROXY_TRACE("ConnectionProxy::SetLocalDescription");
  MarshalWith([&](RtcPeerConnection& connection) {
    connection.SetLocalDescription(std::move(description), std::move(done));
  });
}

void ConnectionProxy::SetRemoteDescription(std::unique_ptr<TypedSessionDescription> description,
                                           ApplyDescriptionCallback done) {
  RTC_PROXY_TRACE("ConnectionProxy::SetRemoteDescription");
  MarshalWith([&](RtcPeerConnection& connection) {
    connection.SetRemoteDescription(std::move(description), std::move(done));
  });
}

void ConnectionProxy::SetImplicitLocalDescription(ApplyDescriptionCallback done) {
  RTC_PROXY_TRACE("ConnectionProxy::SetImplicitLocalDescription");
  MarshalWith([&](RtcPeerConnection& connection) { connection.SetImplicitLocalDescription(std::move(done)); });
}

void ConnectionProxy::AddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate, ApplyDescriptionCallback done) {
  RTC_PROXY_TRACE("ConnectionProxy::AddIceCandidate");
  MarshalWith([&](RtcPeerConnection& connection) { connection.AddIceCandidate(std::move(candidate), std::move(done)); });
  // Whatever the connection did not take goes here, on the caller's thread.
  candidate.reset();
}

bool ConnectionProxy::RemoveIceCandidates(const std::vector<IceCandidateRecord>& candidates) {
  RTC_PROXY_TRACE("ConnectionProxy::RemoveIceCandidates");
  return MarshalWith([&](RtcPeerConnection& connection) {
    OfferAnswerHandler* handler = connection.offer_answer_handler();
    return handler && handler->RemoveIceCandidates(candidates);
  });
}

SignalingState ConnectionProxy::signaling_state() const {
  RTC_PROXY_TRACE("ConnectionProxy::signaling_state");
  return MarshalWith([](RtcPeerConnection& connection) {
    OfferAnswerHandler* handler = connection.offer_answer_handler();
    return handler ? handler->signaling_state() : SignalingState::kClosed;
  });
}

IceConnectionState ConnectionProxy::ice_connection_state() const {
  RTC_PROXY_TRACE("ConnectionProxy::ice_connection_state");
  return Marshal(&RtcPeerConnection::ice_connection_state);
}

PeerConnectionState ConnectionProxy::connection_state() const {
  RTC_PROXY_TRACE("ConnectionProxy::connection_state");
  return Marshal(&RtcPeerConnection::connection_state);
}

IceGatheringState ConnectionProxy::ice_gathering_state() const {
  RTC_PROXY_TRACE("ConnectionProxy::ice_gathering_state");
  return Marshal(&RtcPeerConnection::ice_gathering_state);
}

std::unique_ptr<TypedSessionDescription> ConnectionProxy::local_description() const {
  RTC_PROXY_TRACE("ConnectionProxy::local_description");
  return MarshalWith([](RtcPeerConnection& connection) -> std::unique_ptr<TypedSessionDescription> {
    OfferAnswerHandler* handler = connection.offer_answer_handler();
    const TypedSessionDescription* local = handler ? handler->local_description() : nullptr;
    return local ? local->Clone() : nullptr;
  });
}

std::unique_ptr<TypedSessionDescription> ConnectionProxy::remote_description() const {
  RTC_PROXY_TRACE("ConnectionProxy::remote_description");
  return MarshalWith([](RtcPeerConnection& connection) -> std::unique_ptr<TypedSessionDescription> {
    OfferAnswerHandler* handler = connection.offer_answer_handler();
    const TypedSessionDescription* remote = handler ? handler->remote_description() : nullptr;
    return remote ? remote->Clone() : nullptr;
  });
}

ConnectionConfiguration ConnectionProxy::configuration() const {
  RTC_PROXY_TRACE("ConnectionProxy::configuration");
  return MarshalWith([](RtcPeerConnection& connection) { return connection.configuration(); });
}

std::optional<std::string> ConnectionProxy::network_data_channel_section_id() const {
  RTC_PROXY_TRACE("ConnectionProxy::network_data_channel_section_id");
  return MarshalSecondary(&RtcPeerConnection::network_data_channel_section_id);
}

FactoryProxy::FactoryProxy(RtcTaskQueue* signaling, RtcTaskQueue* network, std::shared_ptr<ConnectionFactory> factory)
    : ThreadBoundProxy(signaling, std::move(factory), network) {}

RtcValueOrError<std::shared_ptr<ConnectionProxy>> FactoryProxy::CreateConnection(
    const ConnectionConfiguration& configuration, ConnectionDependencies dependencies) {
  RTC_PROXY_TRACE("FactoryProxy::CreateConnection");
  return MarshalWith([&](ConnectionFactory& factory) {
    return factory.CreateConnection(configuration, std::move(dependencies));
  });
}

std::shared_ptr<FactoryProxy> CreateConnectionFactory(ConnectionFactoryDependencies dependencies,
                                                      const FactoryOptions& options) {
  if (!dependencies.context) return nullptr;
  std::shared_ptr<SharedRtcContext> context = dependencies.context;
  auto factory = std::make_shared<ConnectionFactory>(std::move(dependencies), options);
  return std::make_shared<FactoryProxy>(context->signaling_thread(), context->network_thread(), std::move(factory));
}

}  // namespace rtc
