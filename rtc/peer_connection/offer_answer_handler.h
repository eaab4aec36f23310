// The two interfaces between a connection and its offer/answer code. OfferAnswerHandler is what
// the connection calls (every call on the signaling thread); PeerConnectionInternal is the
// connection as the handler and the transceiver registry see it.
#ifndef BRONTILE_RTC_PEER_CONNECTION_OFFER_ANSWER_HANDLER_H_
#define BRONTILE_RTC_PEER_CONNECTION_OFFER_ANSWER_HANDLER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/offer_answer/transceiver_direction.h"
#include "rtc/peer_connection/connection_configuration.h"
#include "rtc/peer_connection/connection_dependencies.h"
#include "rtc/peer_connection/peer_connection_observer.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/peer_connection/set_description_observer.h"
#include "rtc/peer_connection/typed_description.h"
#include "rtc/transport/dtls_transport.h"

namespace rtc {

class DataChannelHub;
class LegacyReportCollector;
class PeerConnectionObserver;
class RtcMediaEngine;
class SectionTransportController;
class SharedRtcContext;
class TransceiverRegistry;

// The options of one create-offer or create-answer request.
struct CreateDescriptionOptions {
  int32_t offer_to_receive_audio = -1;  // -1: as the transceivers say
  int32_t offer_to_receive_video = -1;
  bool voice_activity_detection = true;
  bool ice_restart = false;
  bool use_rtp_mux = true;
  bool raw_packetization_for_video = false;
  int32_t num_simulcast_layers = 1;
  bool use_obsolete_sctp_sdp = false;
};

using CreateDescriptionCallback = std::function<void(RtcValueOrError<std::unique_ptr<TypedSessionDescription>>)>;
using ApplyDescriptionCallback = std::function<void(RtcErrorRecord)>;

// Signaling states: 0 stable, 1 have-local-offer, 2 have-local-pranswer, 3 have-remote-offer,
// 4 have-remote-pranswer, 5 closed.
enum class SignalingState : int32_t {
  kStable = 0,
  kHaveLocalOffer = 1,
  kHaveLocalProvisionalAnswer = 2,
  kHaveRemoteOffer = 3,
  kHaveRemoteProvisionalAnswer = 4,
  kClosed = 5,
};

class OfferAnswerHandler {
 public:
  virtual ~OfferAnswerHandler() = default;

  // Requests of the application, forwarded by the connection. Results may come later, always
  // on the signaling thread.
  virtual void CreateOffer(const CreateDescriptionOptions& options, CreateDescriptionCallback done) = 0;
  virtual void CreateAnswer(const CreateDescriptionOptions& options, CreateDescriptionCallback done) = 0;
  virtual void SetLocalDescription(std::unique_ptr<TypedSessionDescription> description,
                                   ApplyDescriptionCallback done) = 0;
  virtual void SetRemoteDescription(std::unique_ptr<TypedSessionDescription> description,
                                    ApplyDescriptionCallback done) = 0;
  // The older observer form: the observer hears through the connection's message handler, after
  // the call returned; not at all when the handler went first.
  virtual void SetLocalDescription(base::RefPtr<SetDescriptionObserver> observer,
                                   std::unique_ptr<TypedSessionDescription> description) = 0;
  virtual void SetRemoteDescription(base::RefPtr<SetDescriptionObserver> observer,
                                    std::unique_ptr<TypedSessionDescription> description) = 0;
  // Creates the description the signaling state calls for (an offer, or an answer to a remote
  // offer) and sets it as the local one. A handler without it refuses with type 1.
  virtual void SetImplicitLocalDescription(ApplyDescriptionCallback done) {
    if (done) done(RtcErrorRecord(RtcErrorType::kOperationNotSupported, "Implicit SetLocalDescription is not supported."));
  }
  // Takes the candidate; the outcome goes to `done` (possibly after queued requests ran).
  virtual void AddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate, ApplyDescriptionCallback done) = 0;
  virtual bool RemoveIceCandidates(const std::vector<IceCandidateRecord>& candidates) = 0;
  virtual void RestartIce() = 0;

  // The descriptions (null when there is none): the pending one when set, else the current one.
  virtual const TypedSessionDescription* local_description() const = 0;
  virtual const TypedSessionDescription* remote_description() const = 0;
  virtual const TypedSessionDescription* current_local_description() const = 0;
  virtual const TypedSessionDescription* current_remote_description() const = 0;
  virtual const TypedSessionDescription* pending_local_description() const = 0;
  virtual const TypedSessionDescription* pending_remote_description() const = 0;
  virtual SignalingState signaling_state() const = 0;
  // The origin's session id of the descriptions this side writes.
  virtual std::string session_id() const = 0;

  // Asks again whether the application must negotiate; tells the observer when so.
  virtual void UpdateNegotiationNeeded() = 0;
  // The DTLS role a data channel takes before the transport says: absent without a data section.
  virtual std::optional<DtlsRole> GuessDataChannelTlsRole() const = 0;

  // Shutdown, in the connection's order: Close, then DestroyMediaChannels and
  // DestroyDescriptionFactoryState, then PrepareForShutdown.
  virtual void Close() = 0;
  virtual void DestroyMediaChannels() = 0;
  // Answers every create request still waiting with a failure and releases the description factory.
  virtual void DestroyDescriptionFactoryState() = 0;
  virtual void PrepareForShutdown() = 0;
};

class PeerConnectionInternal {
 public:
  virtual ~PeerConnectionInternal() = default;

  virtual RtcTaskQueue* signaling_thread() const = 0;
  virtual RtcTaskQueue* network_thread() const = 0;
  virtual RtcTaskQueue* worker_thread() const = 0;
  virtual SharedRtcContext* context() const = 0;

  virtual bool IsClosed() const = 0;
  // The origin's session id of the descriptions this side writes (digits, fixed at creation).
  virtual const std::string& session_id() const = 0;
  // One media section per transceiver (the semantics selector is 1).
  virtual bool IsUnifiedMode() const = 0;
  virtual bool IsConfiguredForMedia() const = 0;
  virtual TransceiverRegistry* transceivers() = 0;
  virtual void NoteUsageEvent(uint32_t event) = 0;
  virtual void ClearStatsCache() = 0;

  virtual const ConnectionConfiguration& configuration() const = 0;
  virtual const FactoryOptions& factory_options() const = 0;
  // Null once the connection closed.
  virtual PeerConnectionObserver* observer() const = 0;
  // Tells the older set-description observers; lives as long as the connection.
  virtual PeerConnectionMessageHandler* message_handler() = 0;
  virtual LegacyReportCollector* legacy_collector() = 0;
  // Lives on the network thread; null before the connection initialised.
  virtual SectionTransportController* transport_controller() = 0;
  virtual DataChannelHub* data_channel_hub() = 0;
  virtual MediaCall* call() const = 0;
  virtual const RtcSettingsSource& settings() const = 0;

  // Whether DTLS protects the connection (encryption on and not SDES alone).
  virtual bool dtls_enabled() const = 0;
  virtual bool srtp_required() const = 0;
  virtual TransportCryptoOptions crypto_options() const = 0;

  // The data-channel transport: its section (signaling side) and the set-up steps.
  virtual std::optional<std::string> data_channel_section_id() const = 0;
  virtual void StartDataChannelTransport(int32_t local_port, int32_t remote_port, int32_t max_message_size) = 0;
  virtual bool SetUpDataChannelTransport(const std::string& mid) = 0;
  virtual void DestroyDataChannelTransport(RtcErrorRecord error) = 0;
  // Posts the candidate to the section's transport on the network thread.
  virtual void AddRemoteCandidate(const std::string& mid, const IceCandidateRecord& candidate) = 0;
  // A transceiver of `kind` without a track, with the direction given, as the application's
  // add-transceiver makes it; with the flag clear the negotiation-needed update does not run.
  virtual RtcErrorRecord AddTransceiverOfKind(MediaType kind, TransceiverDirection direction,
                                              bool update_negotiation_needed) = 0;
  // The ICE connection state as the signaling thread knows it; a remote answer moves it from new
  // to checking.
  virtual IceConnectionState ice_connection_state() const = 0;
  virtual void SetIceConnectionState(IceConnectionState state) = 0;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_OFFER_ANSWER_HANDLER_H_
