// Turns the media sections of applied session descriptions into transports: checks and tracks
// the bundle groups, makes a transport set for each section that needs its own, binds the other
// members of a bundle group to their tagged section's set, and hands each set its section's ICE,
// DTLS and SRTP parameters. Also adds and withdraws remote candidates and reports the local ones.
// One controller per peer connection, living on its network thread; the record-returning
// operations may be called from any thread and block until the network thread ran them.
//
//   SectionTransportController controller(config, network_thread);
//   controller.SetLocalCertificate(RtcCertificate::Generate());
//   controller.SubscribeCandidatesGathered([](const std::string& mid, const std::vector<IceCandidateRecord>&) {});
//   RtcErrorRecord result = controller.ApplyLocalDescription(SdpType::kOffer, offer, nullptr);
#ifndef BRONTILE_RTC_TRANSPORT_SECTION_TRANSPORT_CONTROLLER_H_
#define BRONTILE_RTC_TRANSPORT_SECTION_TRANSPORT_CONTROLLER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/sdp/session_description.h"
#include "rtc/transport/bundle_groups.h"
#include "rtc/transport/ice_transport.h"
#include "rtc/transport/section_transport_registry.h"
#include "rtc/transport/section_transport_set.h"
#include "rtc/transport/transport_stats.h"

namespace rtc {

class DataChannelTransport;

// The RTCP multiplexing policy that requires it.
inline constexpr int32_t kRtcpMuxPolicyRequire = 1;

struct TransportCryptoOptions {
  bool enable_gcm_suites = true;
  bool enable_aes128_sha1_32 = false;
  bool enable_aes128_sha1_80 = true;
  bool encrypt_rtp_header_extensions = false;
  bool operator==(const TransportCryptoOptions&) const = default;
};

struct TransportControllerConfig {
  TransportCryptoOptions crypto_options;
  int32_t bundle_policy = 0;
  int32_t rtcp_mux_policy = kRtcpMuxPolicyRequire;
  // The address host candidates are gathered on (one socket per ICE transport).
  std::string host_address = "127.0.0.1";
  // The local ports ICE sockets are bound in, both ends included; 0 and 0 lets the system pick.
  uint16_t min_port = 0;
  uint16_t max_port = 0;
  // Sections whose description asks for neither DTLS nor SDES run without encryption when set;
  // otherwise they get DTLS-SRTP.
  bool allow_unencrypted = false;
  IceTransport::Timing ice_timing;
  // Told of a DTLS handshake that failed, with the transport's state code.
  std::function<void(int32_t)> on_dtls_handshake_error;
  // Given to every RTP transport made: RTCP packets, and RTP packets no sink took.
  std::function<void(std::span<const uint8_t>, int64_t)> on_rtcp_packet;
  std::function<void(const RtpPacketReceived&)> on_unhandled_rtp_packet;
  // Makes the SCTP transport every DTLS-keyed set carries for data channels (not started), over
  // the set's RTP DTLS transport; unset, sets carry none.
  std::function<std::unique_ptr<SctpDataTransport>(const std::string& name, DtlsTransport* dtls)> make_data_transport;
};

// A candidate that could not be gathered.
struct IceCandidateErrorRecord {
  std::string address;
  int32_t port = 0;
  std::string url;
  int32_t error_code = 0;
  std::string error_text;
};

// The pair an ICE transport now sends on.
struct SelectedPairChange {
  IceCandidateRecord local;
  IceCandidateRecord remote;
  int64_t last_data_received_ms = 0;
  std::string reason;
  int64_t estimated_disconnected_time_ms = 0;
};

// The states over all of a controller's transports, numbered as a connection reports them.
// ICE connection: 0 new, 1 checking, 2 connected, 3 completed, 4 failed, 5 disconnected, 6 closed.
// Connection (ICE and DTLS together): 0 new, 1 connecting, 2 connected, 3 disconnected, 4 failed,
// 5 closed. Gathering: 0 new, 1 gathering, 2 complete.
struct AggregateTransportStates {
  int32_t ice_connection = 0;
  int32_t standard_ice_connection = 0;
  int32_t connection = 0;
  int32_t gathering = 0;
  bool operator==(const AggregateTransportStates&) const = default;
};

// Ordered lists of subscribed callbacks.
template <typename... Args>
class NotificationList {
 public:
  using Callback = std::function<void(Args...)>;
  void Subscribe(Callback callback) { callbacks_.push_back(std::move(callback)); }
  void Notify(Args... args) const {
    for (const Callback& callback : callbacks_) callback(args...);
  }
  size_t size() const { return callbacks_.size(); }

 private:
  std::vector<Callback> callbacks_;
};

class SectionTransportController {
 public:
  SectionTransportController(TransportControllerConfig config, RtcTaskQueue* network);
  ~SectionTransportController();
  SectionTransportController(const SectionTransportController&) = delete;
  SectionTransportController& operator=(const SectionTransportController&) = delete;

  // Section names and the RTP DTLS transport each is bound to (null where none is).
  using RtpDtlsByName = std::map<std::string, std::shared_ptr<DtlsTransportHandle>>;
  // With `rtp_dtls`, a successful apply also gives the RTP DTLS transport of every name it holds,
  // found on the same visit to the network thread (the caller then needs no second visit to look
  // them up); a failed one leaves it empty.
  RtcErrorRecord ApplyLocalDescription(SdpType type, const SessionDescription* local,
                                       const SessionDescription* remote, RtpDtlsByName* rtp_dtls = nullptr);
  RtcErrorRecord ApplyRemoteDescription(SdpType type, const SessionDescription* local,
                                        const SessionDescription* remote, RtpDtlsByName* rtp_dtls = nullptr);
  // A pending offer is undone: the bundle groups and section bindings go back to the last
  // answer, and sets no binding uses any more are destroyed. Type 10 when a binding could not be
  // restored.
  RtcErrorRecord RollbackTransports();
  // For tests: the next rollback fails with this error and changes nothing.
  void FailNextRollbackForTesting(RtcErrorRecord error) { rollback_failure_ = std::move(error); }
  // The remote candidates of one section (by its name) go to its set's ICE transports.
  RtcErrorRecord AddPeerCandidates(const std::string& transport_name, const std::vector<IceCandidateRecord>& candidates);
  RtcErrorRecord RemovePeerCandidates(const std::vector<IceCandidateRecord>& candidates);
  void OnLocalCandidateGathered(IceTransport* transport, const IceCandidateRecord& candidate);

  // Before the first description; every set made later uses it.
  void SetLocalCertificate(std::shared_ptr<RtcCertificate> certificate);
  const std::shared_ptr<RtcCertificate>& local_certificate() const { return certificate_; }

  std::vector<DtlsTransport*> ListDtlsTransports() const;
  std::vector<DtlsTransport*> ListBoundDtlsTransports() const;
  // The RTP transport and the set a section uses, or null.
  RtpMediaTransport* GetRtpTransport(std::string_view name) const;
  SectionTransportSet* GetTransportSet(std::string_view name) const;
  // Gives each name of `rtp_dtls` the RTP DTLS transport its set has (null without one); on the
  // network thread.
  void FillRtpDtls(RtpDtlsByName& rtp_dtls) const;
  // The statistics of the transport of that name (a set's transport name, or a section bound to
  // it): one channel per ICE component; absent for an unknown name.
  std::optional<TransportStats> GetTransportStats(std::string_view name) const;
  // Every set restarts ICE at the next local offer.
  void SetNeedsIceRestart();
  uint64_t ice_restart_requests() const { return ice_restart_requests_; }

  // Calls the configuration's handshake-error callback; an empty one is a failed invariant.
  std::function<void(int32_t)> HandshakeErrorForwarder();

  // The lists the connection subscribes to: ICE state, ICE gathering state, DTLS state, the
  // RTP transport of a section changed, candidates gathered (transport name, candidates),
  // candidate error, candidates removed, selected pair changed.
  void SubscribeIceState(std::function<void(const std::string&, IceTransportState)> callback) {
    ice_state_.Subscribe(std::move(callback));
  }
  void SubscribeDtlsState(std::function<void(const std::string&, DtlsTransportState)> callback) {
    dtls_state_.Subscribe(std::move(callback));
  }
  void SubscribeCandidatesGathered(
      std::function<void(const std::string&, const std::vector<IceCandidateRecord>&)> callback) {
    candidates_gathered_.Subscribe(std::move(callback));
  }
  void SubscribeRtpTransportChanged(std::function<void(const std::string&, RtpMediaTransport*)> callback) {
    rtp_transport_changed_.Subscribe(std::move(callback));
  }
  // The aggregate states (see AggregateTransportStates), each told when it changes.
  void SubscribeIceConnectionState(std::function<void(int32_t)> callback) {
    ice_connection_state_.Subscribe(std::move(callback));
  }
  void SubscribeStandardIceConnectionState(std::function<void(int32_t)> callback) {
    standard_ice_connection_state_.Subscribe(std::move(callback));
  }
  void SubscribeConnectionState(std::function<void(int32_t)> callback) {
    connection_state_.Subscribe(std::move(callback));
  }
  void SubscribeIceGatheringState(std::function<void(int32_t)> callback) {
    ice_gathering_state_.Subscribe(std::move(callback));
  }
  void SubscribeCandidateError(std::function<void(const IceCandidateErrorRecord&)> callback) {
    candidate_error_.Subscribe(std::move(callback));
  }
  void SubscribeCandidatesRemoved(std::function<void(const std::vector<IceCandidateRecord>&)> callback) {
    candidates_removed_.Subscribe(std::move(callback));
  }
  void SubscribeSelectedPairChanged(std::function<void(const SelectedPairChange&)> callback) {
    selected_pair_changed_.Subscribe(std::move(callback));
  }
  const AggregateTransportStates& aggregate_states() const { return aggregate_; }

  // Told, on the network thread, when the transports a section uses change: its name, its RTP
  // transport, its RTP DTLS handle and its data transport (each may be none). The controller
  // passes on the answer as the binding's.
  using SectionTransportObserver = std::function<bool(const std::string&, RtpMediaTransport*,
                                                      std::shared_ptr<DtlsTransportHandle>, DataChannelTransport*)>;
  void SetSectionTransportObserver(SectionTransportObserver observer) { section_observer_ = std::move(observer); }

  // The ICE timing of transports made from now on.
  void SetIceTiming(const IceTransport::Timing& timing) { config_.ice_timing = timing; }

  std::optional<bool> initial_offerer() const { return initial_offerer_; }
  IceRole ice_role() const { return ice_role_; }
  uint64_t ice_tiebreaker() const { return ice_tiebreaker_; }
  const BundleGroupTracker& bundle_tracker() const { return bundle_tracker_; }
  const SectionTransportRegistry& registry() const { return registry_; }
  const TransportControllerConfig& config() const { return config_; }

 private:
  RtcErrorRecord ApplyDescriptionOnNetwork(bool local, SdpType type, const SessionDescription* local_description,
                                           const SessionDescription* remote_description);
  RtcErrorRecord ApplySections(bool local, SdpType type, const SessionDescription& description);
  RtcErrorRecord EnsureTransport(const MediaSectionEntry& entry, const SessionDescription& description);
  // Bound to a free port of the configured range (any port without one); null when none is free.
  std::shared_ptr<IceTransport> CreateIceTransportInRange(const std::string& name, int component,
                                                          const SocketAddress& host);
  void DropRejectedSection(const MediaSectionEntry& entry);
  RtcErrorRecord CheckSectionRtcpMux(const MediaSectionEntry& entry) const;
  std::vector<int32_t> SectionEncryptedExtensionIds(const MediaSectionEntry& entry) const;
  std::map<const SectionGroup*, std::vector<int32_t>> CollectGroupEncryptedExtensionIds(
      const SessionDescription& description) const;
  IceRole DetermineIceRole(const TransportInfo& info, SdpType type, bool local) const;
  void SetIceRole(IceRole role);
  bool OnBindingChanged(const std::string& name, SectionTransportSet* set);
  void OnTransportsChanged();
  void UpdateAggregateStates();

  NotificationList<const std::string&, IceTransportState> ice_state_;
  NotificationList<int32_t> ice_connection_state_;
  NotificationList<int32_t> standard_ice_connection_state_;
  NotificationList<int32_t> connection_state_;
  NotificationList<int32_t> ice_gathering_state_;
  NotificationList<const std::string&, DtlsTransportState> dtls_state_;
  NotificationList<const std::string&, RtpMediaTransport*> rtp_transport_changed_;
  NotificationList<const std::string&, const std::vector<IceCandidateRecord>&> candidates_gathered_;
  NotificationList<const IceCandidateErrorRecord&> candidate_error_;
  NotificationList<const std::vector<IceCandidateRecord>&> candidates_removed_;
  NotificationList<const SelectedPairChange&> selected_pair_changed_;
  SectionTransportObserver section_observer_;
  AggregateTransportStates aggregate_;
  // The ICE transports that reported their host candidate.
  std::set<const IceTransport*> gathered_;
  RtcTaskQueue* network_;
  SectionTransportRegistry registry_;
  std::optional<RtcErrorRecord> rollback_failure_;
  TransportControllerConfig config_;
  std::optional<bool> initial_offerer_;
  IceRole ice_role_ = IceRole::kControlling;
  uint64_t ice_tiebreaker_;
  std::shared_ptr<RtcCertificate> certificate_;
  BundleGroupTracker bundle_tracker_;
  uint64_t ice_restart_requests_ = 0;
  std::shared_ptr<SafetyFlag> safety_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_SECTION_TRANSPORT_CONTROLLER_H_
