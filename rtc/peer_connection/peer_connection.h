// One negotiated media and data link with one remote peer. A connection lives on its signaling
// thread; its transport controller lives on the network thread and its media on the worker
// thread, and transport events reach it as tasks posted to the signaling thread under its safety
// flags. Created by CreatePeerConnection and handed out as a counted reference; the last
// reference destroys it on the signaling thread.
//
//   auto context = SharedRtcContext::Create({});
//   ConnectionDependencies deps;
//   deps.observer = &observer;
//   deps.allocator = std::make_unique<PortAllocator>(std::vector<std::string>{"127.0.0.1"});
//   BlockingCall(*context->signaling_thread(), [&] {
//     auto created = CreatePeerConnection(context, {}, nullptr, nullptr, configuration, std::move(deps));
//   });
#ifndef BRONTILE_RTC_PEER_CONNECTION_PEER_CONNECTION_H_
#define BRONTILE_RTC_PEER_CONNECTION_PEER_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/peer_connection/connection_configuration.h"
#include "rtc/peer_connection/connection_dependencies.h"
#include "rtc/peer_connection/ice_server_parser.h"
#include "rtc/peer_connection/media_track.h"
#include "rtc/peer_connection/offer_answer_handler.h"
#include "rtc/peer_connection/peer_connection_observer.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/peer_connection/rtp_transceiver.h"
#include "rtc/peer_connection/shared_rtc_context.h"
#include "rtc/peer_connection/transceiver_registry.h"
#include "rtc/peer_connection/usage_event_recorder.h"
#include "rtc/transport/data_channel_hub.h"
#include "rtc/transport/section_transport_controller.h"
#include "rtc/transport/transport_stats.h"

namespace rtc {

class LegacyReportCollector;
class LegacyStatsObserver;
class SctpDataTransport;
class StatsCollector;

// What a transceiver starts with when it is added.
struct TransceiverInit {
  TransceiverDirection direction = TransceiverDirection::kSendRecv;
  std::vector<std::string> stream_ids;
  std::vector<SendEncoding> send_encodings;
};

// The transport controller's connectivity over all transports, as the connection's ICE state
// follows it.
enum class TransportConnectivity : int32_t { kConnecting = 0, kFailed = 1, kConnected = 2, kCompleted = 3 };

// Whether the field trial `name` is set to a value that starts with "Enabled-" (the eight-character
// marker the offer/answer code tests its trials with).
bool FieldTrialStartsWithMarker(const RtcSettingsSource& trials, std::string_view name);

// Posts tasks to the signaling thread on the connection's behalf (the delayed usage report, the
// legacy statistics answers); its flag drops what is still queued once the connection goes.
class ConnectionMessageDispatcher {
 public:
  explicit ConnectionMessageDispatcher(RtcTaskQueue* signaling);
  void PostDelayed(base::OnceClosure task, int64_t delay_ms);
  void Post(base::OnceClosure task) { PostDelayed(std::move(task), 0); }
  const std::shared_ptr<SafetyFlag>& flag() const { return flag_; }

 private:
  RtcTaskQueue* const signaling_;
  std::shared_ptr<SafetyFlag> flag_;
};

class RtcPeerConnection final : public PeerConnectionInternal {
 public:
  // Use CreatePeerConnection.
  RtcPeerConnection(std::shared_ptr<SharedRtcContext> context, const FactoryOptions& options, bool per_transceiver,
                    std::unique_ptr<RtcEventLog> event_log, std::unique_ptr<MediaCall> call,
                    ConnectionDependencies& dependencies, bool encryption);
  ~RtcPeerConnection() override;
  RtcPeerConnection(const RtcPeerConnection&) = delete;
  RtcPeerConnection& operator=(const RtcPeerConnection&) = delete;

  // The second step of construction; run once, by CreatePeerConnection.
  RtcErrorRecord Initialize(const ConnectionConfiguration& configuration, ConnectionDependencies dependencies);

  // Tracks, senders and transceivers (signaling thread).
  RtcValueOrError<std::shared_ptr<RtpSenderInterface>> AddTrack(std::shared_ptr<MediaTrack> track,
                                                                const std::vector<std::string>& stream_ids,
                                                                const std::vector<SendEncoding>* init_encodings = nullptr);
  RtcErrorRecord RemoveTrack(std::shared_ptr<RtpSenderInterface> sender);
  RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> AddTransceiver(std::shared_ptr<MediaTrack> track);
  RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> AddTransceiver(std::shared_ptr<MediaTrack> track,
                                                                           const TransceiverInit& init);
  RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> AddTransceiver(MediaType kind, const TransceiverInit& init);
  RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> AddTransceiver(MediaType kind,
                                                                           std::shared_ptr<MediaTrack> track,
                                                                           const TransceiverInit& init,
                                                                           bool update_negotiation_needed);
  // Legacy mode only; null on failure.
  std::shared_ptr<RtpSenderInterface> CreateLegacySender(const std::string& kind, const std::string& stream_id);
  std::vector<std::shared_ptr<RtpSenderInterface>> GetSenders() const;
  std::vector<std::shared_ptr<RtpReceiverInterface>> GetReceivers() const;
  std::vector<std::shared_ptr<RtpTransceiverInterface>> GetTransceivers() const;
  // AddTrack with the error dropped: the sender, or null.
  std::shared_ptr<RtpSenderInterface> AddTrackOrNull(std::shared_ptr<MediaTrack> track,
                                                     const std::vector<std::string>& stream_ids);

  // Offer and answer, forwarded to the offer/answer handler (signaling thread).
  void CreateOffer(const CreateDescriptionOptions& options, CreateDescriptionCallback done);
  void CreateAnswer(const CreateDescriptionOptions& options, CreateDescriptionCallback done);
  void SetLocalDescription(std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done);
  void SetRemoteDescription(std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done);
  // The older observer form (the observer hears from a later task on the signaling thread).
  void SetLocalDescription(base::RefPtr<SetDescriptionObserver> observer,
                           std::unique_ptr<TypedSessionDescription> description);
  void SetRemoteDescription(base::RefPtr<SetDescriptionObserver> observer,
                            std::unique_ptr<TypedSessionDescription> description);
  void SetImplicitLocalDescription(ApplyDescriptionCallback done) { handler_->SetImplicitLocalDescription(std::move(done)); }
  void AddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate, ApplyDescriptionCallback done);
  OfferAnswerHandler* offer_answer_handler() const { return handler_.get(); }

  // Replaces the changeable members of the configuration (ICE servers, transport policy, pool
  // size, relay pruning, candidate surfacing, relay logging id and the connectivity tuning);
  // any other difference is type 7. The stored configuration changes only on success; a failed
  // network-side apply (type 10) first sets the network side back to the stored configuration.
  RtcErrorRecord SetConfiguration(const ConnectionConfiguration& configuration);
  // Ends the connection: the observer hears ICE state 6 and connection state 5 once, the
  // offer/answer code, transceivers, transports and media go. A second call does nothing.
  void Close();
  RtcValueOrError<DataChannelHandle> CreateDataChannel(const std::string& label, const DataChannelSettings* init);
  // The index of the local description's first section of that name.
  bool GetLocalCandidateSectionIndex(const std::string& name, int32_t* index) const;
  // The DTLS role of the section's transport; false without both descriptions or a role.
  bool GetTlsRole(const std::string& name, DtlsRole* role);
  // Network thread: the statistics of each named transport (empty once the connection closed).
  std::map<std::string, TransportStats> GetTransportStatsByNames(const std::set<std::string>& names);
  // Updates the legacy statistics and posts their delivery to `observer` (the reports of `track`,
  // or all of them when it is null); false for a null observer or a track the collector does
  // not know.
  bool GetLegacyStats(LegacyStatsObserver* observer, const MediaTrack* track, int32_t level);
  // Signaling thread: the controller's connectivity, as the ICE connection state follows it.
  void OnTransportConnectivityState(TransportConnectivity state);
  // Network thread: the best connection of each transport the transceivers (and the data
  // section) use, into the usage histograms.
  void RecordTransportMetrics(const std::vector<std::shared_ptr<TransceiverProxy>>& transceivers);

  // States as the signaling thread last heard of them.
  IceConnectionState ice_connection_state() const override { return ice_connection_state_; }
  void SetIceConnectionState(IceConnectionState state) override;
  IceConnectionState standardized_ice_connection_state() const { return standard_ice_connection_state_; }
  PeerConnectionState connection_state() const { return connection_state_; }
  IceGatheringState ice_gathering_state() const { return ice_gathering_state_; }
  const UsageEventRecorder& usage() const { return usage_; }
  uint32_t allocator_setup_result() const { return allocator_setup_result_; }
  PortAllocator* port_allocator() const { return allocator_.get(); }
  AsyncDnsResolverFactory* resolver_factory() const { return resolver_factory_.get(); }
  bool encryption() const { return encryption_; }
  StatsCollector* stats_collector() const { return stats_collector_.get(); }
  const std::string& data_channel_transport_name() const { return data_channel_transport_name_; }

  // The controller's notifications (network thread): each copies its arguments and posts them to
  // the signaling thread under the signaling-thread flag. `list` 0 ICE connection state,
  // 1 standard ICE connection state, 2 connection state, 3 gathering state.
  void RelayStateNotification(int list, int32_t state);
  void RelayCandidatesGathered(const std::string& transport_name, const std::vector<IceCandidateRecord>& candidates);
  void RelayCandidateError(const IceCandidateErrorRecord& error);
  void RelayCandidatesRemoved(const std::vector<IceCandidateRecord>& candidates);
  void RelaySelectedPairChanged(const SelectedPairChange& change);
  // The transports bound to a section changed (network thread): the channels of that section move
  // to the new RTP transport (the answer is the last one's), and the data section's transport goes
  // to the data-channel hub.
  bool OnSectionTransportChanged(const std::string& name, RtpMediaTransport* rtp,
                                 std::shared_ptr<DtlsTransportHandle> dtls, DataChannelTransport* data);
  // The handshake-error callback the controller gets: it holds the connection weakly, so a report
  // after the connection is gone records nothing.
  std::function<void(int32_t)> MakeHandshakeErrorCallback();
  // The network-side data-channel section id (network thread).
  const std::optional<std::string>& network_data_channel_section_id() const { return network_data_section_id_; }
  void set_network_data_channel_section_id(std::optional<std::string> mid) { network_data_section_id_ = std::move(mid); }

  // PeerConnectionInternal.
  RtcTaskQueue* signaling_thread() const override;
  RtcTaskQueue* network_thread() const override;
  RtcTaskQueue* worker_thread() const override;
  SharedRtcContext* context() const override { return context_.get(); }
  bool IsClosed() const override;
  const std::string& session_id() const override { return session_id_; }
  bool IsUnifiedMode() const override { return per_transceiver_; }
  bool IsConfiguredForMedia() const override;
  TransceiverRegistry* transceivers() override { return registry_.get(); }
  void NoteUsageEvent(uint32_t event) override;
  void ClearStatsCache() override;
  const ConnectionConfiguration& configuration() const override { return configuration_; }
  const FactoryOptions& factory_options() const override { return options_; }
  PeerConnectionObserver* observer() const override { return observer_; }
  LegacyReportCollector* legacy_collector() override { return legacy_collector_.get(); }
  PeerConnectionMessageHandler* message_handler() override { return &message_handler_; }
  SectionTransportController* transport_controller() override { return transport_controller_.get(); }
  DataChannelHub* data_channel_hub() override { return data_channel_hub_.get(); }
  MediaCall* call() const override { return call_.get(); }
  const RtcSettingsSource& settings() const override;
  bool dtls_enabled() const override;
  bool srtp_required() const override;
  TransportCryptoOptions crypto_options() const override;
  std::optional<std::string> data_channel_section_id() const override { return signaling_data_section_id_; }
  void StartDataChannelTransport(int32_t local_port, int32_t remote_port, int32_t max_message_size) override;
  bool SetUpDataChannelTransport(const std::string& mid) override;
  void DestroyDataChannelTransport(RtcErrorRecord error) override;
  void AddRemoteCandidate(const std::string& mid, const IceCandidateRecord& candidate) override;
  RtcErrorRecord AddTransceiverOfKind(MediaType kind, TransceiverDirection direction,
                                      bool update_negotiation_needed) override;

 private:
  friend class ConnectionTestPeer;

  // Builds the transport controller on the network thread.
  std::unique_ptr<SectionTransportController> SetUpTransportController(const ConnectionConfiguration& configuration);
  uint32_t InitializeOnNetwork(const StunServerSet& stun, const std::vector<RelayServerConfig>& relays,
                               const ConnectionConfiguration& configuration);
  std::optional<std::string> SetUpDataChannelTransportOnNetwork(const std::string& mid);
  void TearDownDataChannelTransportOnNetwork(const RtcErrorRecord& error);
  // Network thread: starts the SCTP association once its DTLS transport is connected.
  void StartSctpWhenDtlsIsUp(int attempt);
  void AddRemoteCandidateOnNetwork(const std::string& mid, const IceCandidateRecord& candidate);
  void ReportUsagePattern();
  void RecordSendEncodingCount(size_t count);
  bool ApplyConfigurationOnNetwork(bool ice_restart, const IceSettings& settings, const StunServerSet& stun,
                                   const std::vector<RelayServerConfig>& relays,
                                   const ConnectionConfiguration& candidate, bool has_local_description);
  void TearDownOnNetwork();

  // Signaling-side bodies of the relayed notifications.
  void OnStateNotification(int list, int32_t state);
  void OnCandidatesGathered(const std::string& transport_name, const std::vector<IceCandidateRecord>& candidates);
  void OnCandidateError(const IceCandidateErrorRecord& error);
  void OnCandidatesRemoved(const std::vector<IceCandidateRecord>& candidates);
  void OnSelectedPairChanged(const SelectedPairChange& change);
  void OnRemoteCandidateAdded(const IceCandidateRecord& candidate);

  // Member order is destruction order reversed; see the destructor.
  std::shared_ptr<SharedRtcContext> context_;
  std::unique_ptr<RtcEventLog> event_log_;
  std::unique_ptr<MediaCall> call_;
  FactoryOptions options_;
  PeerConnectionObserver* observer_ = nullptr;
  IceConnectionState ice_connection_state_ = IceConnectionState::kNew;
  IceConnectionState standard_ice_connection_state_ = IceConnectionState::kNew;
  PeerConnectionState connection_state_ = PeerConnectionState::kNew;
  IceGatheringState ice_gathering_state_ = IceGatheringState::kNew;
  ConnectionConfiguration configuration_;
  std::unique_ptr<PortAllocator> allocator_;
  std::unique_ptr<AsyncDnsResolverFactory> resolver_factory_;
  std::unique_ptr<IceTransportFactory> ice_transport_factory_;
  std::shared_ptr<SafetyFlag> signaling_safety_;
  std::shared_ptr<SafetyFlag> network_safety_;
  std::shared_ptr<SafetyFlag> worker_safety_;
  std::unique_ptr<LegacyReportCollector> legacy_collector_;
  PeerConnectionMessageHandler message_handler_;
  std::shared_ptr<StatsCollector> stats_collector_;
  std::unique_ptr<SectionTransportController> transport_controller_;
  uint32_t allocator_setup_result_ = 0;
  std::optional<std::string> signaling_data_section_id_;
  std::optional<std::string> network_data_section_id_;
  // The data section's SCTP transport, owned by its transport set (network thread).
  SctpDataTransport* sctp_transport_ = nullptr;
  std::string data_channel_transport_name_;
  std::unique_ptr<OfferAnswerHandler> handler_;
  const std::string session_id_;
  const bool per_transceiver_;
  const bool encryption_;
  bool closed_ = false;
  UsageEventRecorder usage_;
  std::shared_ptr<DataChannelHub> data_channel_hub_;
  ConnectionMessageDispatcher dispatcher_;
  std::unique_ptr<TransceiverRegistry> registry_;
  // The weak-pointer factory: callbacks bound through it check the flag, then the pointer.
  std::shared_ptr<SafetyFlag> weak_flag_;
};

// Creates and initialises a connection on the signaling thread. Fails with type 3 without a port
// allocator, without an observer, or with both resolver factory kinds; with the ICE settings'
// validation error; or with the initialisation's error. Everything passed in is released on
// every failure.
RtcValueOrError<std::shared_ptr<RtcPeerConnection>> CreatePeerConnection(
    std::shared_ptr<SharedRtcContext> context, const FactoryOptions& options, std::unique_ptr<RtcEventLog> event_log,
    std::unique_ptr<MediaCall> call, const ConnectionConfiguration& configuration,
    ConnectionDependencies dependencies);

// The configured ICE servers into STUN addresses and at most 32 relays (a warning when more are
// given), each relay with the configuration's relay logging id; notes the usage events for STUN
// and relay servers.
RtcErrorRecord ParseIceServersAndCapRelays(const ConnectionConfiguration& configuration, StunServerSet* stun,
                                           std::vector<RelayServerConfig>* relays, UsageEventRecorder* usage);

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_PEER_CONNECTION_H_
