// DTLS 1.2 over a packet transport, in either role, through OpenSSL with memory BIOs: the
// handshake with its retransmissions on the network thread's clock, the peer's certificate checked
// against the fingerprint of the remote description, and the RFC 5764 export of SRTP keys. Once
// connected, RTP and RTCP (already SRTP-protected) pass beside DTLS on the same packet transport;
// other packets travel as DTLS application data.
//
//   DtlsTransport dtls("audio", udp.get(), certificate, network_queue);
//   dtls.SetDtlsRole(DtlsRole::kClient);
//   dtls.SetSrtpSuites({kSrtpAes128CmSha1_80});
//   dtls.SetRemoteParameters("sha-256", remote_digest);   // starts the handshake
//
// A peer whose certificate does not match the remote fingerprint is refused, and without a remote
// fingerprint no handshake is started and no peer is taken.
#ifndef BRONTILE_RTC_TRANSPORT_DTLS_TRANSPORT_H_
#define BRONTILE_RTC_TRANSPORT_DTLS_TRANSPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/sdp/session_description.h"
#include "rtc/transport/packet_transport.h"
#include "rtc/transport/rtc_certificate.h"
#include "rtc/transport/sdes_key_buffer.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
typedef struct x509_st X509;

namespace rtc {

enum class DtlsRole : int32_t { kClient = 0, kServer = 1 };
enum class DtlsTransportState : int32_t { kNew = 0, kConnecting = 1, kConnected = 2, kClosed = 3, kFailed = 4 };
std::string_view DtlsTransportStateName(DtlsTransportState state);

// The SRTP keys of a connected DTLS transport, from this end's point of view.
struct DtlsSrtpKeys {
  int32_t suite = 0;
  SdesKeyBuffer send;     // master key then salt
  SdesKeyBuffer receive;
};

class DtlsTransport final : public PacketTransport {
 public:
  using StateCallback = std::function<void(DtlsTransportState)>;

  // `packet_transport` must outlive this transport; `queue` is the network thread's, for the
  // retransmission timer.
  DtlsTransport(std::string name, PacketTransport* packet_transport, std::shared_ptr<RtcCertificate> certificate,
                RtcTaskQueue* queue);
  ~DtlsTransport() override;

  // Before the handshake starts.
  bool SetDtlsRole(DtlsRole role);
  // The SRTP protection profiles offered (client) or accepted (server), by suite number; none
  // means no DTLS-SRTP.
  bool SetSrtpSuites(const std::vector<int32_t>& suites);
  // The remote description's fingerprint: the peer's certificate must have it. Starts the
  // handshake once the role is set (the client also waits for a writable packet transport).
  // BadArgument for an unknown hash or an empty or wrongly sized digest; a different fingerprint
  // once the handshake started is OperationNotSupported.
  RtcErrorRecord SetRemoteParameters(std::string_view algorithm, std::span<const uint8_t> digest);

  DtlsTransportState state() const { return state_; }
  std::optional<DtlsRole> role() const { return role_; }
  void SetStateCallback(StateCallback callback) { on_state_ = std::move(callback); }
  // Why the handshake failed (OpenSSL's reason), empty otherwise.
  const std::string& failure_reason() const { return failure_reason_; }

  // The negotiated SRTP suite; absent before connected or without DTLS-SRTP.
  std::optional<int32_t> GetSrtpSuite() const;
  // The negotiated TLS cipher suite (its IANA number) and its standard name; absent and empty
  // before connected.
  std::optional<int32_t> GetTlsCipherSuite() const;
  std::string GetTlsCipherName() const;
  // The negotiated protocol version (0xFEFD for DTLS 1.2); absent before connected.
  std::optional<uint16_t> GetTlsVersion() const;
  // The peer's certificate in DER; empty before connected.
  std::vector<uint8_t> GetPeerCertificateDer() const;
  // The fingerprint the peer's certificate was checked against; absent before connected.
  std::optional<CertificateFingerprint> GetPeerFingerprint() const {
    return state_ == DtlsTransportState::kConnected ? remote_fingerprint_ : std::nullopt;
  }
  // RFC 5705 keying material (false before connected).
  bool ExportKeyingMaterial(std::string_view label, uint8_t* out, size_t length) const;
  // The RFC 5764 split of "EXTRACTOR-dtls_srtp" into this end's send and receive keys.
  bool GetSrtpKeys(DtlsSrtpKeys* keys) const;

  bool writable() const override;
  int SendPacket(std::span<const uint8_t> bytes) override;
  int SetOption(int option, int value) override { return packet_transport_->SetOption(option, value); }
  // Application data (SCTP) apart from RTP: once a callback is set, what the peer sends as DTLS
  // application data goes to it instead of the packet callback, and SendApplicationData writes
  // through DTLS whatever the bytes look like. -1 before connected.
  void SetApplicationDataCallback(PacketCallback callback) { on_application_data_ = std::move(callback); }
  int SendApplicationData(std::span<const uint8_t> bytes);

  PacketTransport* packet_transport() const { return packet_transport_; }
  const std::shared_ptr<RtcCertificate>& certificate() const { return certificate_; }

  // For the certificate check (an OpenSSL callback).
  bool CheckPeerCertificate(X509* certificate);

 private:
  void MaybeStart();
  void OnPacket(std::span<const uint8_t> bytes, int64_t arrival_us);
  void ContinueHandshake();
  void ReadApplicationData();
  void FlushOutgoing();
  void ScheduleTimer();
  void OnTimer(uint64_t generation);
  void SetState(DtlsTransportState state);
  void Fail(std::string reason);

  PacketTransport* packet_transport_;
  std::shared_ptr<RtcCertificate> certificate_;
  RtcTaskQueue* queue_;
  std::optional<DtlsRole> role_;
  std::vector<int32_t> srtp_suites_;
  std::optional<CertificateFingerprint> remote_fingerprint_;
  DtlsTransportState state_ = DtlsTransportState::kNew;
  std::string failure_reason_;
  StateCallback on_state_;
  PacketCallback on_application_data_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* incoming_ = nullptr;  // owned by ssl_
  BIO* outgoing_ = nullptr;  // owned by ssl_
  // A server's first packets, kept until the remote fingerprint is known.
  std::vector<std::vector<uint8_t>> early_packets_;
  uint64_t timer_generation_ = 0;
  std::vector<uint8_t> read_buffer_;
  std::shared_ptr<SafetyFlag> safety_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_DTLS_TRANSPORT_H_
