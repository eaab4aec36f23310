// The two SRTP kinds of RTP transport of a media section. `SdesSrtpTransport` takes its keys from
// the SDES crypto records of the descriptions (set once per direction); `DtlsSrtpMediaTransport`
// takes them from the handshake of the DTLS transports attached to it. Packets sent are protected
// before they reach the packet transport; packets received are checked and unprotected before the
// demultiplexer sees them, and those that fail are dropped. Network thread only.
//
//   SdesSrtpTransport srtp("audio");
//   srtp.SetRtpPacketTransport(udp.get());
//   srtp.SetSdesSendKeys(local_record);    // RtcErrorRecord
//   srtp.SetSdesReceiveKeys(remote_record);
//   srtp.SendRtpPacket(packet);
#ifndef BRONTILE_RTC_TRANSPORT_SRTP_TRANSPORT_H_
#define BRONTILE_RTC_TRANSPORT_SRTP_TRANSPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/peer_connection/rtc_error.h"
#include "rtc/transport/dtls_transport.h"
#include "rtc/transport/rtp_media_transport.h"
#include "rtc/transport/sdes_key_buffer.h"
#include "rtc/transport/sdes_negotiator.h"
#include "rtc/transport/srtp_session.h"

namespace rtc {

class SdesSrtpTransport : public RtpMediaTransport {
 public:
  explicit SdesSrtpTransport(std::string content_name = {});
  ~SdesSrtpTransport() override;

  // Once each; the two directions must use one suite.
  RtcErrorRecord SetSdesSendKeys(const SdesCryptoRecord& record);
  RtcErrorRecord SetSdesReceiveKeys(const SdesCryptoRecord& record);

  // Both directions have their sessions.
  bool IsSrtpActive() const override;
  // Drops the sessions (the keys stay); nothing is sent or taken until they are made again.
  void ResetSrtpParameters();

  bool SendRtpPacket(std::span<const uint8_t> packet) override;
  bool SendRtcpPacket(std::span<const uint8_t> packet) override;

  const std::string& content_name() const { return content_name_; }
  const std::optional<SdesCryptoRecord>& send_record() const { return send_record_; }
  const std::optional<SdesCryptoRecord>& receive_record() const { return receive_record_; }
  std::optional<int32_t> send_suite_id() const { return send_suite_; }
  std::optional<int32_t> receive_suite_id() const { return receive_suite_; }
  int32_t abs_send_time_extension_id() const { return abs_send_time_extension_id_; }
  void set_abs_send_time_extension_id(int32_t id) { abs_send_time_extension_id_ = id; }

  // Packets dropped for failing to unprotect, and packets that could not be protected.
  uint64_t unprotect_failures() const { return unprotect_failures_; }
  uint64_t protect_failures() const { return protect_failures_; }

 protected:
  void OnRtpPacketReceived(std::span<const uint8_t> packet, int64_t arrival_time_us) override;
  void OnRtcpPacketReceived(std::span<const uint8_t> packet, int64_t arrival_time_us) override;

  // Makes the RTP or RTCP session of one direction from `key` (master key then salt); false when
  // libsrtp refuses it.
  bool CreateSession(bool send, bool rtcp, int32_t suite, std::span<const uint8_t> key,
                     const std::vector<int>& encrypted_ids);

 private:
  bool Protect(bool rtcp, std::span<const uint8_t> packet);

  std::string content_name_;
  std::unique_ptr<SrtpSession> send_session_;
  std::unique_ptr<SrtpSession> receive_session_;
  std::unique_ptr<SrtpSession> send_rtcp_session_;
  std::unique_ptr<SrtpSession> receive_rtcp_session_;
  std::optional<SdesCryptoRecord> send_record_;
  std::optional<SdesCryptoRecord> receive_record_;
  std::optional<int32_t> send_suite_;
  std::optional<int32_t> receive_suite_;
  SdesKeyBuffer send_key_;
  SdesKeyBuffer receive_key_;
  int32_t abs_send_time_extension_id_ = -1;
  std::vector<uint8_t> scratch_;
  uint64_t unprotect_failures_ = 0;
  uint64_t protect_failures_ = 0;
};

class DtlsSrtpMediaTransport final : public SdesSrtpTransport {
 public:
  using DtlsStateCallback = std::function<void()>;

  explicit DtlsSrtpMediaTransport(std::string content_name = {}, bool active_reset = false);
  ~DtlsSrtpMediaTransport() override;

  // Attaches the DTLS transports (either may be none) as this transport's packet transports; a
  // change of the RTP one (or any attach, with the active-reset flag) while SRTP is active drops
  // the sessions. Replacing the RTCP transport of an active SRTP transport is a programming error.
  // Then tries to make the sessions from the handshake.
  void AttachDtlsTransports(DtlsTransport* rtp, DtlsTransport* rtcp);
  // Told of every DTLS state change of the attached transports; an empty callable clears it.
  void SetDtlsStateCallback(DtlsStateCallback callback);

  // The encrypted header extension ids of each description side (RFC 6904).
  void UpdateSendEncryptedHeaderExtensionIds(std::vector<int> ids);
  void UpdateReceiveEncryptedHeaderExtensionIds(std::vector<int> ids);

  DtlsTransport* rtp_dtls_transport() const { return rtp_dtls_; }
  DtlsTransport* rtcp_dtls_transport() const { return rtcp_dtls_; }
  bool active_reset() const { return active_reset_; }

 private:
  void OnDtlsState();
  // Makes the sessions once the attached transports are connected with DTLS-SRTP.
  void MaybeSetUpDtlsSrtp();
  bool SetUpFrom(DtlsTransport* transport, bool rtcp_only);

  DtlsTransport* rtp_dtls_ = nullptr;
  DtlsTransport* rtcp_dtls_ = nullptr;
  std::optional<std::vector<int>> send_encrypted_ids_;
  std::optional<std::vector<int>> receive_encrypted_ids_;
  bool active_reset_ = false;
  DtlsStateCallback dtls_state_callback_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_SRTP_TRANSPORT_H_
