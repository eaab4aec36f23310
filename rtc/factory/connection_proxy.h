// The fronts other threads use: a ConnectionProxy carries each call on a connection to its
// signaling thread (its network thread for the few network-side queries) and a FactoryProxy each
// call on a connection factory to the factory's signaling thread. A call made on the target thread
// runs inline; from any other thread it is posted there while the caller waits for the result.
//
//   std::shared_ptr<FactoryProxy> factory = CreateConnectionFactory(std::move(factory_deps));
//   auto created = factory->CreateConnection(configuration, std::move(deps));   // any thread
//   created.value()->AddTransceiver(MediaType::kAudio, {});
//
// Results the connection reports later (created descriptions, applied ones, added candidates)
// reach their callbacks on the signaling thread.
#ifndef BRONTILE_RTC_FACTORY_CONNECTION_PROXY_H_
#define BRONTILE_RTC_FACTORY_CONNECTION_PROXY_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/peer_connection/peer_connection.h"
#include "rtc/peer_connection/thread_bound_proxy.h"

namespace rtc {

class ConnectionFactory;
struct ConnectionFactoryDependencies;

class ConnectionProxy final : public ThreadBoundProxy<RtcPeerConnection> {
 public:
  // `signaling` runs every operation but the network-side ones, which run on `network`.
  ConnectionProxy(RtcTaskQueue* signaling, RtcTaskQueue* network, std::shared_ptr<RtcPeerConnection> connection);

  RtcValueOrError<std::shared_ptr<RtpSenderInterface>> AddTrack(std::shared_ptr<MediaTrack> track,
                                                                const std::vector<std::string>& stream_ids);
  RtcErrorRecord RemoveTrack(std::shared_ptr<RtpSenderInterface> sender);
  RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> AddTransceiver(std::shared_ptr<MediaTrack> track,
                                                                           const TransceiverInit& init);
  RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> AddTransceiver(MediaType kind, const TransceiverInit& init);
  std::vector<std::shared_ptr<RtpSenderInterface>> GetSenders() const;
  std::vector<std::shared_ptr<RtpReceiverInterface>> GetReceivers() const;
  std::vector<std::shared_ptr<RtpTransceiverInterface>> GetTransceivers() const;

  void CreateOffer(const CreateDescriptionOptions& options, CreateDescriptionCallback done);
  void CreateAnswer(const CreateDescriptionOptions& options, CreateDescriptionCallback done);
  void SetLocalDescription(std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done);
  void SetRemoteDescription(std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done);
  void SetImplicitLocalDescription(ApplyDescriptionCallback done);
  // The candidate is the connection's from here on; one it does not keep is freed.
  void AddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate, ApplyDescriptionCallback done);
  bool RemoveIceCandidates(const std::vector<IceCandidateRecord>& candidates);

  SignalingState signaling_state() const;
  IceConnectionState ice_connection_state() const;
  PeerConnectionState connection_state() const;
  IceGatheringState ice_gathering_state() const;
  // Copies, so that nothing of the connection's own state leaves its thread.
  std::unique_ptr<TypedSessionDescription> local_description() const;
  std::unique_ptr<TypedSessionDescription> remote_description() const;
  ConnectionConfiguration configuration() const;
  // Network side: the data-channel section the transports carry.
  std::optional<std::string> network_data_channel_section_id() const;
};

class FactoryProxy final : public ThreadBoundProxy<ConnectionFactory> {
 public:
  FactoryProxy(RtcTaskQueue* signaling, RtcTaskQueue* network, std::shared_ptr<ConnectionFactory> factory);

  RtcValueOrError<std::shared_ptr<ConnectionProxy>> CreateConnection(const ConnectionConfiguration& configuration,
                                                                     ConnectionDependencies dependencies);
};

// A factory over the dependencies' context, handed out behind its proxy; null without a context.
std::shared_ptr<FactoryProxy> CreateConnectionFactory(ConnectionFactoryDependencies dependencies,
                                                      const FactoryOptions& options = {});

}  // namespace rtc

#endif  // BRONTILE_RTC_FACTORY_CONNECTION_PROXY_H_
