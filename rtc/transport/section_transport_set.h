// Everything one transport of a peer connection is made of: the ICE transports, the DTLS
// transports over them, one kind of RTP transport (plain, SDES-keyed SRTP or DTLS-keyed SRTP),
// the data-channel slot, and the negotiation state of RTCP multiplexing and SDES keys. A set
// serves one media section, or a whole bundle group through its tagged section, and takes that
// section's parameters from each local and remote description. Network thread only, except the
// DTLS handles, which other threads read under their locks.
#ifndef BRONTILE_RTC_TRANSPORT_SECTION_TRANSPORT_SET_H_
#define BRONTILE_RTC_TRANSPORT_SECTION_TRANSPORT_SET_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/peer_connection/rtc_error.h"
#include "rtc/sdp/session_description.h"
#include "rtc/transport/dtls_transport.h"
#include "rtc/transport/ice_transport.h"
#include "rtc/transport/rtc_certificate.h"
#include "rtc/transport/rtp_media_transport.h"
#include "rtc/transport/sdes_negotiator.h"
#include "rtc/transport/sdp_type.h"
#include "rtc/transport/srtp_transport.h"

namespace rtc {

// What one section's description gives its set.
struct SectionTransportParams {
  bool rtcp_mux_enabled = false;
  std::vector<SdesCryptoRecord> cryptos;
  std::vector<int32_t> encrypted_header_extension_ids;
  int32_t abs_send_time_extension_id = -1;
  TransportDescription description;
};

// ICE credentials as a description carries them, with the renomination option.
struct IceCredentialSet {
  std::string ufrag;
  std::string pwd;
  bool renomination = false;
};

// The DTLS transport of a set over its ICE transport, shared with other threads: the inner
// transport is read under the handle's lock. A set in SDES or plain mode without a certificate
// has no DTLS transport, only the ICE one.
class DtlsTransportHandle {
 public:
  DtlsTransportHandle(std::shared_ptr<IceTransport> ice, std::unique_ptr<DtlsTransport> dtls);
  ~DtlsTransportHandle();
  DtlsTransportHandle(const DtlsTransportHandle&) = delete;
  DtlsTransportHandle& operator=(const DtlsTransportHandle&) = delete;

  DtlsTransport* dtls() const;
  IceTransport* ice() const;
  // Destroys the DTLS transport and lets the ICE transport go.
  void Clear();

  // The remote parameters last given (an empty algorithm and digest when a description pair had
  // no DTLS), for what reads them back.
  struct Pushed {
    std::string algorithm;
    std::vector<uint8_t> digest;
    std::optional<DtlsRole> role;
  };
  RtcErrorRecord SetRemoteParameters(std::string_view algorithm, std::span<const uint8_t> digest,
                                     std::optional<DtlsRole> role);
  std::optional<Pushed> pushed() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<IceTransport> ice_;
  std::unique_ptr<DtlsTransport> dtls_;
  std::optional<Pushed> pushed_;
};

class SctpDataTransport;

// The data-channel transport of a set: the SCTP transport it owns, over the set's RTP DTLS handle.
// Stop destroys the SCTP transport (its association goes with it) and lets the handle go; a
// stopped wrapper stays stopped. Network thread only.
class SctpTransportHandle {
 public:
  explicit SctpTransportHandle(std::unique_ptr<SctpDataTransport> transport);
  ~SctpTransportHandle();
  SctpTransportHandle(const SctpTransportHandle&) = delete;
  SctpTransportHandle& operator=(const SctpTransportHandle&) = delete;

  void SetDtlsTransport(std::shared_ptr<DtlsTransportHandle> dtls);
  void Stop();

  // Null once stopped.
  SctpDataTransport* transport() const { return transport_.get(); }
  const std::shared_ptr<DtlsTransportHandle>& dtls_transport() const { return dtls_; }
  bool stopped() const { return stopped_; }

 private:
  std::unique_ptr<SctpDataTransport> transport_;
  std::shared_ptr<DtlsTransportHandle> dtls_;
  bool stopped_ = false;
};

// RFC 5761 offer/answer of RTCP multiplexing: an answer may turn it on only when the offer did,
// and once on it stays on (an offer or answer without it is refused).
class RtcpMuxNegotiator {
 public:
  // False when the description may not be taken; `*activated` tells a final activation.
  bool Negotiate(bool enabled, SdpType type, ContentSource source, bool* activated);
  bool IsActive() const { return state_ == State::kActive || state_ == State::kProvisionalActive; }
  bool IsFullyActive() const { return state_ == State::kActive; }

 private:
  enum class State { kInit, kSentOffer, kReceivedOffer, kProvisionalActive, kActive };
  bool ExpectsAnswerFrom(ContentSource source) const;

  State state_ = State::kInit;
  State offer_state_ = State::kInit;  // the offer a provisional answer answered
  bool offer_enabled_ = false;
};

// RFC 8842 setup values: the DTLS role of this end from the type of the local description and
// both setup attributes. An answer without a setup attribute counts as active (RFC 4145's
// default); actpass or holdconn in an answer, an answer that takes the role the offer took, and an
// offer of holdconn are refused with BadArgument.
RtcErrorRecord NegotiateDtlsRole(SdpType local_type, ConnectionRole local_role, ConnectionRole remote_role,
                                 std::optional<DtlsRole>* role);

class SectionTransportSet {
 public:
  using RtcpMuxActiveCallback = std::function<void()>;

  // Exactly one of the three RTP transports; the RTCP ICE and DTLS handles may be null, and so may
  // the SCTP transport (a set without data channels). The SCTP transport must run over `rtp_dtls`.
  SectionTransportSet(std::string transport_name, std::shared_ptr<RtcCertificate> certificate,
                      std::shared_ptr<IceTransport> ice, std::shared_ptr<IceTransport> rtcp_ice,
                      std::unique_ptr<RtpMediaTransport> unencrypted, std::unique_ptr<SdesSrtpTransport> sdes,
                      std::unique_ptr<DtlsSrtpMediaTransport> dtls_srtp, std::unique_ptr<DtlsTransport> rtp_dtls,
                      std::unique_ptr<DtlsTransport> rtcp_dtls, std::unique_ptr<SctpDataTransport> sctp,
                      RtcpMuxActiveCallback on_rtcp_mux_active);
  ~SectionTransportSet();
  SectionTransportSet(const SectionTransportSet&) = delete;
  SectionTransportSet& operator=(const SectionTransportSet&) = delete;

  RtcErrorRecord ApplyLocalParams(const SectionTransportParams& params, SdpType type);
  RtcErrorRecord ApplyRemoteParams(const SectionTransportParams& params, SdpType type);
  RtcErrorRecord AddPeerCandidatesToSection(const std::vector<IceCandidateRecord>& candidates);
  void SwitchToRtcpMux();

  static IceCredentialSet ReadIceCredentials(const TransportDescription& description);
  static RtcErrorRecord VerifyLocalFingerprint(const RtcCertificate* certificate,
                                               const CertificateFingerprint* fingerprint);
  RtcErrorRecord NegotiateDtlsSetup(SdpType local_type);
  static RtcErrorRecord PushDtlsParameters(DtlsTransportHandle& transport, std::optional<DtlsRole> role,
                                           const CertificateFingerprint& fingerprint);

  const std::string& transport_name() const { return transport_name_; }
  bool needs_ice_restart() const { return needs_ice_restart_; }
  void set_needs_ice_restart(bool needs) { needs_ice_restart_ = needs; }
  const std::shared_ptr<RtcCertificate>& local_certificate() const { return local_certificate_; }
  const SectionTransportParams* local_params() const { return local_params_.get(); }
  const SectionTransportParams* remote_params() const { return remote_params_.get(); }
  const std::shared_ptr<IceTransport>& ice_transport() const { return ice_; }
  const std::shared_ptr<IceTransport>& rtcp_ice_transport() const { return rtcp_ice_; }
  RtpMediaTransport* rtp_transport() const;
  SdesSrtpTransport* sdes_transport() const { return sdes_.get(); }
  DtlsSrtpMediaTransport* dtls_srtp_transport() const { return dtls_srtp_.get(); }
  const std::shared_ptr<DtlsTransportHandle>& rtp_dtls() const { return rtp_dtls_; }
  const std::shared_ptr<DtlsTransportHandle>& rtcp_dtls() const { return rtcp_dtls_; }
  const std::shared_ptr<SctpTransportHandle>& sctp() const { return sctp_; }
  // The SCTP transport, null without one or once stopped.
  SctpDataTransport* sctp_transport() const { return sctp_ ? sctp_->transport() : nullptr; }
  const SdesNegotiator& sdes_negotiator() const { return sdes_negotiator_; }
  const RtcpMuxNegotiator& rtcp_mux_negotiator() const { return rtcp_mux_; }

 private:
  bool NegotiateRtcpMux(bool enabled, SdpType type, ContentSource source);
  bool ApplySdes(const SectionTransportParams& params, SdpType type, ContentSource source);
  void GiveCredentials(const IceCredentialSet& credentials, bool remote);

  std::string transport_name_;
  bool needs_ice_restart_ = false;
  std::shared_ptr<RtcCertificate> local_certificate_;
  std::unique_ptr<SectionTransportParams> local_params_;
  std::unique_ptr<SectionTransportParams> remote_params_;
  std::shared_ptr<IceTransport> ice_;
  std::shared_ptr<IceTransport> rtcp_ice_;
  std::unique_ptr<RtpMediaTransport> unencrypted_;
  std::unique_ptr<SdesSrtpTransport> sdes_;
  std::unique_ptr<DtlsSrtpMediaTransport> dtls_srtp_;
  std::shared_ptr<DtlsTransportHandle> rtp_dtls_;
  std::shared_ptr<DtlsTransportHandle> rtcp_dtls_;
  std::shared_ptr<SctpTransportHandle> sctp_;
  SdesNegotiator sdes_negotiator_;
  RtcpMuxNegotiator rtcp_mux_;
  std::optional<std::vector<int32_t>> send_encrypted_ids_;
  std::optional<std::vector<int32_t>> receive_encrypted_ids_;
  RtcpMuxActiveCallback on_rtcp_mux_active_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_SECTION_TRANSPORT_SET_H_
