/*
 * Carries one transport set through offer and answer: a description's parameters are checked, RTCP
 * multiplexing and SDES keys are negotiated, ICE credentials are handed on, and an answer settles
 * the DTLS role and remote fingerprint. The local and remote parameters are stored as they arrive,
 * because the DTLS step needs both sides and runs at the answer. DTLS and SCTP transports sit in
 * shared handles that can be emptied while others still hold them, so teardown order is set here
 * and not by the last reference. A final answer that turns multiplexing on removes the separate
 * RTCP transports, and nothing here makes them again.
 */
#include "rtc/transport/section_transport_set.h"

#include <cstdio>
#include <utility>

#include "base/logging.h"
#include "rtc/transport/sctp_transport.h"

namespace rtc {
namespace {

constexpr char kInvalidIcePrefix[] = "Invalid ICE parameters: ";  // 24 characters
static_assert(sizeof(kInvalidIcePrefix) - 1 == 24);

bool IsAnswer(SdpType type) { return type == SdpType::kAnswer || type == SdpType::kProvisionalAnswer; }

}  // namespace

// --- DtlsTransportHandle ----------------------------------------------------------------------

DtlsTransportHandle::DtlsTransportHandle(std::shared_ptr<IceTransport> ice, std::unique_ptr<DtlsTransport> dtls)
    : ice_(std::move(ice)), dtls_(std::move(dtls)) {}

DtlsTransportHandle::~DtlsTransportHandle() { Clear(); }

// The lock covers only reading the pointer. The raw pointer returned stays good until Clear runs,
// so callers must not keep it across one.
DtlsTransport* DtlsTransportHandle::dtls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dtls_.get();
}

IceTransport* DtlsTransportHandle::ice() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ice_.get();
}

void DtlsTransportHandle::Clear() {
  // Both are moved to locals under the lock and destroyed after it is released. If a destructor
  // called back into dtls() or ice() with the lock held, the non-recursive mutex would deadlock. A
  // second call finds both null and does nothing.
  std::unique_ptr<DtlsTransport> dtls;
  std::shared_ptr<IceTransport> ice;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dtls = std::move(dtls_);
    ice = std::move(ice_);
  }
  // The DTLS transport goes before the ICE transport it reads from.
  dtls.reset();
  ice.reset();
}

RtcErrorRecord DtlsTransportHandle::SetRemoteParameters(std::string_view algorithm, std::span<const uint8_t> digest,
                                                        std::optional<DtlsRole> role) {
  // dtls() takes the mutex itself, so it is called before the block below; inside it the thread
  // would lock the mutex twice.
  DtlsTransport* transport = dtls();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pushed_ = Pushed{std::string(algorithm), std::vector<uint8_t>(digest.begin(), digest.end()), role};
  }
  // Without DTLS in the descriptions the transport is given nothing: it starts no handshake and
  // takes no peer.
  if (algorithm.empty() && digest.empty()) return RtcErrorRecord::Ok();
  if (!transport) {
    return MakeRtcError(RtcErrorType::kInternalFailure, "A fingerprint was given to a transport without DTLS");
  }
  // An equal role skips SetDtlsRole, so an answer that repeats the role gets past this check after
  // the handshake has started. No role leaves the transport's own as it is.
  if (role && transport->role() != role && !transport->SetDtlsRole(*role)) {
    return MakeRtcError(RtcErrorType::kBadArgument, "The DTLS role cannot change once the handshake started");
  }
  return transport->SetRemoteParameters(algorithm, digest);
}

std::optional<DtlsTransportHandle::Pushed> DtlsTransportHandle::pushed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushed_;
}

// --- SctpTransportHandle ----------------------------------------------------------------------

SctpTransportHandle::SctpTransportHandle(std::unique_ptr<SctpDataTransport> transport)
    : transport_(std::move(transport)) {}

SctpTransportHandle::~SctpTransportHandle() { Stop(); }

void SctpTransportHandle::SetDtlsTransport(std::shared_ptr<DtlsTransportHandle> dtls) {
  if (stopped_) return;
  dtls_ = std::move(dtls);
}

void SctpTransportHandle::Stop() {
  // The owning set's destructor calls Stop, and this handle's destructor calls it again, possibly
  // much later when another holder outlives the set.
  if (stopped_) return;
  stopped_ = true;
  // The SCTP transport reads from the DTLS one: it goes first.
  transport_.reset();
  dtls_.reset();
}

// --- RtcpMuxNegotiator ------------------------------------------------------------------------

bool RtcpMuxNegotiator::ExpectsAnswerFrom(ContentSource source) const {
  // kProvisionalActive no longer says which side offered, so that is read from offer_state_, saved
  // when the offer came.
  const State offer = offer_state_;
  if (state_ == State::kProvisionalActive) {
    return (offer == State::kSentOffer && source == ContentSource::kRemote) ||
           (offer == State::kReceivedOffer && source == ContentSource::kLocal);
  }
  return (state_ == State::kSentOffer && source == ContentSource::kRemote) ||
         (state_ == State::kReceivedOffer && source == ContentSource::kLocal);
}

// Local offer with mux, remote provisional answer with mux, remote final answer with mux: the
// states are kSentOffer, kProvisionalActive, kActive, and only the last step sets activated. A
// final answer without mux goes to kInit instead, from where a new offer can start over. Outside
// kActive, an answer with no pending offer is refused.
bool RtcpMuxNegotiator::Negotiate(bool enabled, SdpType type, ContentSource source, bool* activated) {
  *activated = false;
  if (state_ == State::kActive) {
    // Once on, every later description must keep it on.
    return enabled;
  }
  if (type == SdpType::kOffer) {
    // Glare: the other side's offer waits for this side's answer.
    if (ExpectsAnswerFrom(source)) return false;
    offer_enabled_ = enabled;
    state_ = source == ContentSource::kLocal ? State::kSentOffer : State::kReceivedOffer;
    offer_state_ = state_;
    return true;
  }
  if (!ExpectsAnswerFrom(source)) return false;
  if (enabled && !offer_enabled_) return false;
  if (type == SdpType::kProvisionalAnswer) {
    // Declining provisionally goes back to the offer's state, so the final answer from that side
    // is still expected and may still enable multiplexing.
    state_ = enabled ? State::kProvisionalActive : offer_state_;
    return true;
  }
  state_ = enabled ? State::kActive : State::kInit;
  *activated = enabled;
  return true;
}

// --- DTLS roles -------------------------------------------------------------------------------

RtcErrorRecord NegotiateDtlsRole(SdpType local_type, ConnectionRole local_role, ConnectionRole remote_role,
                                 std::optional<DtlsRole>* role) {
  // Worked case: we offer actpass and the peer answers active. we_answer is false and
  // answerer_is_client is true, they differ, so we are the server. Had we answered active, both
  // would be true and we would be the client.
  const bool we_answer = local_type != SdpType::kOffer;
  const ConnectionRole offer_role = we_answer ? remote_role : local_role;
  ConnectionRole answer_role = we_answer ? local_role : remote_role;
  if (answer_role == ConnectionRole::kNone) answer_role = ConnectionRole::kActive;
  if (offer_role == ConnectionRole::kHoldconn) {
    return MakeRtcError(RtcErrorType::kBadArgument, "An offer with DTLS setup holdconn cannot be answered");
  }
  if (answer_role == ConnectionRole::kActpass || answer_role == ConnectionRole::kHoldconn) {
    return MakeRtcError(RtcErrorType::kBadArgument, "An answer must choose DTLS setup active or passive");
  }
  // Both ends active or both passive would leave two clients or two servers. An actpass offer
  // cannot match here, since an actpass answer was refused above.
  if (answer_role == offer_role) {
    return MakeRtcError(RtcErrorType::kBadArgument, "The answer takes the DTLS setup role the offer took");
  }
  // The active end is the DTLS client.
  const bool answerer_is_client = answer_role == ConnectionRole::kActive;
  *role = (we_answer == answerer_is_client) ? DtlsRole::kClient : DtlsRole::kServer;
  return RtcErrorRecord::Ok();
}

// --- SectionTransportSet ----------------------------------------------------------------------

SectionTransportSet::SectionTransportSet(std::string transport_name, std::shared_ptr<RtcCertificate> certificate,
                                         std::shared_ptr<IceTransport> ice, std::shared_ptr<IceTransport> rtcp_ice,
                                         std::unique_ptr<RtpMediaTransport> unencrypted,
                                         std::unique_ptr<SdesSrtpTransport> sdes,
                                         std::unique_ptr<DtlsSrtpMediaTransport> dtls_srtp,
                                         std::unique_ptr<DtlsTransport> rtp_dtls,
                                         std::unique_ptr<DtlsTransport> rtcp_dtls,
                                         std::unique_ptr<SctpDataTransport> sctp,
                                         RtcpMuxActiveCallback on_rtcp_mux_active)
    : transport_name_(std::move(transport_name)),
      local_certificate_(std::move(certificate)),
      ice_(std::move(ice)),
      rtcp_ice_(std::move(rtcp_ice)),
      unencrypted_(std::move(unencrypted)),
      sdes_(std::move(sdes)),
      dtls_srtp_(std::move(dtls_srtp)),
      on_rtcp_mux_active_(std::move(on_rtcp_mux_active)) {
  // rtp_transport() and the parameter steps test these pointers in turn and rely on one being set
  // and the others null.
  CHECK_EQ((unencrypted_ ? 1 : 0) + (sdes_ ? 1 : 0) + (dtls_srtp_ ? 1 : 0), 1)
      << "a transport set has exactly one RTP transport";
  rtp_dtls_ = std::make_shared<DtlsTransportHandle>(ice_, std::move(rtp_dtls));
  // The handle exists whenever RTCP has its own ICE transport, even with no DTLS inside. A null
  // rtcp_dtls_ therefore means RTCP has no transport of its own.
  if (rtcp_ice_) rtcp_dtls_ = std::make_shared<DtlsTransportHandle>(rtcp_ice_, std::move(rtcp_dtls));
  if (sctp) {
    CHECK(sctp->dtls() == rtp_dtls_->dtls()) << "the SCTP transport of a set runs over its RTP DTLS transport";
    sctp_ = std::make_shared<SctpTransportHandle>(std::move(sctp));
    sctp_->SetDtlsTransport(rtp_dtls_);
  }
}

SectionTransportSet::~SectionTransportSet() {
  // The data channels' transport stops before the DTLS transport it runs over goes.
  if (sctp_) sctp_->Stop();
  // The RTP transport lets go of its packet transports before they go.
  if (dtls_srtp_) dtls_srtp_->AttachDtlsTransports(nullptr, nullptr);
  if (RtpMediaTransport* rtp = unencrypted_ ? unencrypted_.get() : static_cast<RtpMediaTransport*>(sdes_.get())) {
    rtp->SetRtpPacketTransport(nullptr);
    rtp->SetRtcpPacketTransport(nullptr);
  }
  // Cleared rather than just released: a holder that outlives the set then reads null from the
  // handle instead of keeping the DTLS transport alive.
  if (rtp_dtls_) rtp_dtls_->Clear();
  if (rtcp_dtls_) rtcp_dtls_->Clear();
}

RtpMediaTransport* SectionTransportSet::rtp_transport() const {
  if (unencrypted_) return unencrypted_.get();
  if (sdes_) return sdes_.get();
  return dtls_srtp_.get();
}

IceCredentialSet SectionTransportSet::ReadIceCredentials(const TransportDescription& description) {
  IceCredentialSet credentials{description.ice_ufrag, description.ice_pwd, false};
  for (const std::string& option : description.transport_options) {
    if (option == "renomination") credentials.renomination = true;
  }
  return credentials;
}

bool SectionTransportSet::NegotiateRtcpMux(bool enabled, SdpType type, ContentSource source) {
  // Negotiation runs on a copy, so a refusal here or below leaves rtcp_mux_ as it was.
  RtcpMuxNegotiator trial = rtcp_mux_;
  bool activated = false;
  if (!trial.Negotiate(enabled, type, source, &activated)) return false;
  // Turning multiplexing on drops the RTCP transport; an SRTP transport whose keys came over that
  // transport keeps it for good.
  if (activated && rtcp_dtls_ && dtls_srtp_ && dtls_srtp_->IsSrtpActive() && dtls_srtp_->rtcp_dtls_transport()) {
    LOG(WARNING) << "RTCP multiplexing of " << transport_name_ << " cannot start on active SRTP with its own RTCP";
    return false;
  }
  rtcp_mux_ = trial;
  rtp_transport()->SetRtcpMuxEnabled(rtcp_mux_.IsActive());
  // activated is set by a final answer only, so a provisional one keeps the RTCP transport in case
  // the final answer declines. Sets made without one have nothing to switch and give no callback.
  if (activated && rtcp_dtls_) SwitchToRtcpMux();
  return true;
}

// The negotiator sees the cryptos of offers and answers alike, but keys reach the SRTP transport
// on a final answer alone, and only when the negotiator is active. A negotiation that ends
// inactive is a success that sets no keys.
bool SectionTransportSet::ApplySdes(const SectionTransportParams& params, SdpType type, ContentSource source) {
  if (!sdes_negotiator_.ProcessSdesDescription(type, params.cryptos, source)) return false;
  if (type != SdpType::kAnswer || !sdes_negotiator_.IsActive()) return true;
  const SdesCryptoRecord& send = sdes_negotiator_.applied_send_record();
  const SdesCryptoRecord& receive = sdes_negotiator_.applied_receive_record();
  if (sdes_->send_record() != send && !sdes_->SetSdesSendKeys(send).ok()) return false;
  if (sdes_->receive_record() != receive && !sdes_->SetSdesReceiveKeys(receive).ok()) return false;
  return true;
}

// RTP and RTCP components use the same credentials. rtcp_dtls_ is null once RTCP is multiplexed,
// and a cleared handle has no ICE transport, hence both checks.
void SectionTransportSet::GiveCredentials(const IceCredentialSet& credentials, bool remote) {
  for (const std::shared_ptr<DtlsTransportHandle>& handle : {rtp_dtls_, rtcp_dtls_}) {
    if (!handle) continue;
    IceTransport* ice = handle->ice();
    if (!ice) continue;
    if (remote) {
      ice->SetRemoteIceParameters({credentials.ufrag, credentials.pwd});
    } else {
      ice->SetIceParameters({credentials.ufrag, credentials.pwd});
    }
  }
}

// A failure in the credential, multiplexing or SDES steps keeps the previously stored parameters.
// A fingerprint or DTLS setup failure clears them, and AddPeerCandidatesToSection then refuses
// candidates until local parameters are stored again.
RtcErrorRecord SectionTransportSet::ApplyLocalParams(const SectionTransportParams& params, SdpType type) {
  const IceCredentialSet credentials = ReadIceCredentials(params.description);
  RtcErrorRecord check = CheckIceCredentials({credentials.ufrag, credentials.pwd});
  if (!check.ok()) return MakeRtcError(RtcErrorType::kBadArgument, kInvalidIcePrefix + check.message());
  if (!NegotiateRtcpMux(params.rtcp_mux_enabled, type, ContentSource::kLocal)) {
    return MakeRtcError(RtcErrorType::kBadArgument, "Failed to set up RTCP mux.");
  }
  if (sdes_) {
    if (!ApplySdes(params, type, ContentSource::kLocal)) {
      return MakeRtcError(RtcErrorType::kBadArgument, "Failed to set up SDES crypto parameters.");
    }
  } else if (dtls_srtp_) {
    send_encrypted_ids_ = params.encrypted_header_extension_ids;
    dtls_srtp_->UpdateSendEncryptedHeaderExtensionIds(
        std::vector<int>(params.encrypted_header_extension_ids.begin(), params.encrypted_header_extension_ids.end()));
  }
  // Worked out before local_params_ is overwritten, or the new credentials would be compared with
  // themselves. The first description has nothing before it and is no restart.
  const bool ice_restart =
      local_params_ && IceCredentialsChanged({local_params_->description.ice_ufrag, local_params_->description.ice_pwd},
                                             {credentials.ufrag, credentials.pwd});
  local_params_ = std::make_unique<SectionTransportParams>(params);
  if (const CertificateFingerprint* fingerprint = params.description.identity_fingerprint.get()) {
    RtcErrorRecord verified = VerifyLocalFingerprint(local_certificate_.get(), fingerprint);
    if (!verified.ok()) {
      local_params_.reset();
      return verified;
    }
  } else {
    local_certificate_.reset();
  }
  GiveCredentials(credentials, false);
  if (IsAnswer(type)) {
    RtcErrorRecord negotiated = NegotiateDtlsSetup(type);
    if (!negotiated.ok()) {
      local_params_.reset();
      return negotiated;
    }
  }
  // The flag stays up through descriptions that keep ufrag and pwd, and falls only when new
  // credentials replaced stored ones and the steps above succeeded.
  if (needs_ice_restart_ && ice_restart) {
    needs_ice_restart_ = false;
    LOG(VERBOSE) << "needs-ice-restart flag cleared for transport " << transport_name_;
  }
  return RtcErrorRecord::Ok();
}

RtcErrorRecord SectionTransportSet::ApplyRemoteParams(const SectionTransportParams& params, SdpType type) {
  const IceCredentialSet credentials = ReadIceCredentials(params.description);
  RtcErrorRecord check = CheckIceCredentials({credentials.ufrag, credentials.pwd});
  if (!check.ok()) {
    // Invalid remote credentials also drop the parameters stored before, unlike a failed
    // multiplexing or SDES step, which leaves them.
    remote_params_.reset();
    return MakeRtcError(RtcErrorType::kBadArgument, kInvalidIcePrefix + check.message());
  }
  if (!NegotiateRtcpMux(params.rtcp_mux_enabled, type, ContentSource::kRemote)) {
    return MakeRtcError(RtcErrorType::kBadArgument, "Failed to set up RTCP mux.");
  }
  if (sdes_) {
    if (!ApplySdes(params, type, ContentSource::kRemote)) {
      return MakeRtcError(RtcErrorType::kBadArgument, "Failed to set up SDES crypto parameters.");
    }
    sdes_->set_abs_send_time_extension_id(params.abs_send_time_extension_id);
  } else if (dtls_srtp_) {
    receive_encrypted_ids_ = params.encrypted_header_extension_ids;
    dtls_srtp_->UpdateReceiveEncryptedHeaderExtensionIds(
        std::vector<int>(params.encrypted_header_extension_ids.begin(), params.encrypted_header_extension_ids.end()));
    dtls_srtp_->set_abs_send_time_extension_id(params.abs_send_time_extension_id);
  }
  remote_params_ = std::make_unique<SectionTransportParams>(params);
  GiveCredentials(credentials, true);
  if (IsAnswer(type)) {
    // kOffer is passed because it is the local side's type: a remote answer means the local
    // description was the offer. Passing the answer's type would swap client and server.
    RtcErrorRecord negotiated = NegotiateDtlsSetup(SdpType::kOffer);
    if (!negotiated.ok()) {
      remote_params_.reset();
      return negotiated;
    }
  }
  return RtcErrorRecord::Ok();
}

RtcErrorRecord SectionTransportSet::VerifyLocalFingerprint(const RtcCertificate* certificate,
                                                           const CertificateFingerprint* fingerprint) {
  if (!fingerprint) return MakeRtcError(RtcErrorType::kBadArgument, "No fingerprint");
  if (!certificate) {
    return MakeRtcError(RtcErrorType::kBadArgument, "Fingerprint provided but no identity available.");
  }
  // The digest is computed with the algorithm the description names, so that like is compared with
  // like. No result counts as a mismatch and leaves Expected blank in the message.
  std::optional<CertificateFingerprint> computed = certificate->Fingerprint(fingerprint->algorithm);
  if (computed && computed->algorithm == fingerprint->algorithm && computed->digest == fingerprint->digest) {
    return RtcErrorRecord::Ok();
  }
  char message[1024];
  std::snprintf(message, sizeof(message), "Local fingerprint does not match identity. Expected: %s Got: %s",
                computed ? computed->GetRfc8122Text().c_str() : "", fingerprint->GetRfc8122Text().c_str());
  return MakeRtcError(RtcErrorType::kBadArgument, message);
}

RtcErrorRecord SectionTransportSet::NegotiateDtlsSetup(SdpType local_type) {
  if (!local_params_ || !remote_params_) {
    return MakeRtcError(RtcErrorType::kWrongState, "Applying answer transport description without applying any offer.");
  }
  const TransportDescription& local = local_params_->description;
  const TransportDescription& remote = remote_params_->description;
  // Stays empty unless both sides gave a fingerprint. When we offered DTLS and the peer answered
  // without it, the empty value and the absent role are pushed on, which SetRemoteParameters
  // accepts as no DTLS.
  CertificateFingerprint remote_fingerprint;
  std::optional<DtlsRole> role;
  if (local.identity_fingerprint && remote.identity_fingerprint) {
    remote_fingerprint = *remote.identity_fingerprint;
    RtcErrorRecord negotiated = NegotiateDtlsRole(local_type, local.connection_role, remote.connection_role, &role);
    if (!negotiated.ok()) return negotiated;
  } else if (local_type == SdpType::kAnswer && local.identity_fingerprint) {
    return MakeRtcError(RtcErrorType::kBadArgument,
                        "Local fingerprint supplied when caller didn't offer DTLS.");
  }
  RtcErrorRecord pushed = PushDtlsParameters(*rtp_dtls_, role, remote_fingerprint);
  if (!pushed.ok()) return pushed;
  if (rtcp_dtls_ && rtcp_dtls_->dtls()) return PushDtlsParameters(*rtcp_dtls_, role, remote_fingerprint);
  return pushed;
}

RtcErrorRecord SectionTransportSet::PushDtlsParameters(DtlsTransportHandle& transport, std::optional<DtlsRole> role,
                                                       const CertificateFingerprint& fingerprint) {
  return transport.SetRemoteParameters(fingerprint.algorithm, fingerprint.digest, role);
}

RtcErrorRecord SectionTransportSet::AddPeerCandidatesToSection(const std::vector<IceCandidateRecord>& candidates) {
  if (!local_params_ || !remote_params_) {
    return MakeRtcError(RtcErrorType::kWrongState,
                        transport_name_ + " is not ready to use the remote candidate because the local or remote"
                                          " description is not set.");
  }
  for (const IceCandidateRecord& candidate : candidates) {
    // Component 1 is RTP; any other number is taken as RTCP. After multiplexing starts rtcp_dtls_
    // is null, so a component 2 candidate ends the call with an error, while those before it in
    // the list have already been handed on.
    std::shared_ptr<DtlsTransportHandle> handle = candidate.component == 1 ? rtp_dtls_ : rtcp_dtls_;
    if (!handle) {
      return MakeRtcError(RtcErrorType::kBadArgument, "Candidate has an unknown component: " +
                                                          IceCandidateLogText(candidate) + " for mid " +
                                                          transport_name_);
    }
    if (IceTransport* ice = handle->ice()) ice->AddRemoteCandidate(candidate);
  }
  return RtcErrorRecord::Ok();
}

void SectionTransportSet::SwitchToRtcpMux() {
  // The RTP transport is detached from the RTCP one before that is destroyed, or it would be left
  // pointing at a dead transport.
  if (dtls_srtp_) {
    dtls_srtp_->AttachDtlsTransports(rtp_dtls_->dtls(), nullptr);
  } else {
    rtp_transport()->SetRtcpPacketTransport(nullptr);
  }
  if (rtcp_dtls_) rtcp_dtls_->Clear();
  rtcp_dtls_.reset();
  rtcp_ice_.reset();
  // The callback comes last, so a listener that reads the set finds the RTCP transport already
  // gone.
  CHECK(on_rtcp_mux_active_) << "the RTCP-multiplexing-activated callback of " << transport_name_ << " is empty";
  on_rtcp_mux_active_();
}

}  // namespace rtc
