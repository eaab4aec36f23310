/*
 * Keeps up to four SRTP sessions, RTP and RTCP in each direction, and runs packets through them
 * between the media layer and the packet transports. The sessions are filled either from SDES
 * records, one setter per direction, or from the keys of a finished DTLS handshake; both ways end
 * in CreateSession. Sending needs all four sessions, while receiving needs just the one for the
 * packet's kind. Both paths work in place on the shared scratch_ buffer, so they must stay on one
 * thread. In the DTLS variant, attaching transports and each later state change lead to the same
 * setup attempt, which does nothing once SRTP is active.
 */
#include "rtc/transport/srtp_transport.h"

#include <cstring>
#include <sstream>
#include <utility>

#include "base/logging.h"
#include "rtc/transport/srtp_suites.h"

namespace rtc {

namespace {

// How a DTLS transport shows in the log: its name and its address.
std::string Identify(const DtlsTransport* transport) {
  if (!transport) return "null";
  std::ostringstream text;
  text << transport->transport_name() << " (" << static_cast<const void*>(transport) << ")";
  return text.str();
}

}  // namespace

SdesSrtpTransport::SdesSrtpTransport(std::string content_name) : content_name_(std::move(content_name)) {}

SdesSrtpTransport::~SdesSrtpTransport() = default;  // keys wipe themselves

RtcErrorRecord SdesSrtpTransport::SetSdesSendKeys(const SdesCryptoRecord& record) {
  // send_record_ is stored as the last step of a successful call, so a failed attempt does not
  // count as the one allowed setting.
  if (send_record_) {
    return MakeRtcError(RtcErrorType::kOperationNotSupported, "Setting the SRTP send keys twice is not supported");
  }
  // Whichever direction is set second is held to the suite of the first. The names are compared as
  // text, before either is looked up.
  if (receive_record_ && receive_record_->crypto_suite != record.crypto_suite) {
    return MakeRtcError(RtcErrorType::kOperationNotSupported,
                        "The SRTP send and receive keys must use the same crypto suite");
  }
  send_suite_ = SrtpSuiteFromName(record.crypto_suite);
  if (*send_suite_ == kSrtpSuiteUnknown) {
    return RtcErrorRecord(RtcErrorType::kBadArgument, "Unsupported SRTP send crypto suite");
  }
  const std::optional<SrtpKeyLengths> lengths = SrtpSuiteKeyLengths(*send_suite_);
  if (!lengths) return RtcErrorRecord(RtcErrorType::kBadArgument, "No key length for the SRTP send crypto suite");
  // One buffer holds the master key followed by the salt. For AES_CM_128_HMAC_SHA1_80 that is 16 +
  // 14 = 30 bytes, the size the inline key is decoded against.
  send_key_.Allocate(lengths->total());
  if (!DecodeInlineKey(record.key_params, send_key_.data(), send_key_.size())) {
    return RtcErrorRecord(RtcErrorType::kBadArgument, "Failed to read the SRTP send key parameters");
  }
  // The same master key serves RTP and RTCP, since SRTP derives separate session keys for each.
  // SDES setup passes no encrypted header extension ids.
  if (!CreateSession(true, false, *send_suite_, send_key_.bytes(), {}) ||
      !CreateSession(true, true, *send_suite_, send_key_.bytes(), {})) {
    return RtcErrorRecord(RtcErrorType::kBadArgument, "Failed to set the SRTP send parameters");
  }
  send_record_ = record;
  return RtcErrorRecord::Ok();
}

RtcErrorRecord SdesSrtpTransport::SetSdesReceiveKeys(const SdesCryptoRecord& record) {
  if (receive_record_) {
    return MakeRtcError(RtcErrorType::kOperationNotSupported,
                        "Setting the SRTP receive keys twice is not supported");
  }
  // Mirror of the check in SetSdesSendKeys, so the order in which the two directions are set does
  // not matter.
  if (send_record_ && send_record_->crypto_suite != record.crypto_suite) {
    return MakeRtcError(RtcErrorType::kOperationNotSupported,
                        "The SRTP send and receive keys must use the same crypto suite");
  }
  receive_suite_ = SrtpSuiteFromName(record.crypto_suite);
  if (*receive_suite_ == kSrtpSuiteUnknown) {
    return RtcErrorRecord(RtcErrorType::kBadArgument, "Unsupported SRTP receive crypto suite");
  }
  const std::optional<SrtpKeyLengths> lengths = SrtpSuiteKeyLengths(*receive_suite_);
  if (!lengths) return RtcErrorRecord(RtcErrorType::kBadArgument, "No key length for the SRTP receive crypto suite");
  receive_key_.Allocate(lengths->total());
  if (!DecodeInlineKey(record.key_params, receive_key_.data(), receive_key_.size())) {
    return RtcErrorRecord(RtcErrorType::kBadArgument, "Failed to read the SRTP receive key parameters");
  }
  if (!CreateSession(false, false, *receive_suite_, receive_key_.bytes(), {}) ||
      !CreateSession(false, true, *receive_suite_, receive_key_.bytes(), {})) {
    return RtcErrorRecord(RtcErrorType::kBadArgument, "Failed to set the SRTP receive parameters");
  }
  // From here on a second call is refused, and SetSdesSendKeys compares its suite with this
  // record.
  receive_record_ = record;
  return RtcErrorRecord::Ok();
}

bool SdesSrtpTransport::CreateSession(bool send, bool rtcp, int32_t suite, std::span<const uint8_t> key,
                                      const std::vector<int>& encrypted_ids) {
  std::unique_ptr<SrtpSession>& slot =
      send ? (rtcp ? send_rtcp_session_ : send_session_) : (rtcp ? receive_rtcp_session_ : receive_session_);
  // The new session is built aside and moved into its slot after libsrtp accepts it, so a refusal
  // leaves the slot as it was.
  auto session = std::make_unique<SrtpSession>();
  const bool ok = send ? session->SetSend(suite, key, encrypted_ids) : session->SetReceive(suite, key, encrypted_ids);
  if (!ok) return false;
  slot = std::move(session);
  return true;
}

bool SdesSrtpTransport::IsSrtpActive() const {
  return send_session_ && receive_session_ && send_rtcp_session_ && receive_rtcp_session_;
}

void SdesSrtpTransport::ResetSrtpParameters() {
  // The key buffers, records and suite ids are left alone. The DTLS subclass can fill the slots
  // again through MaybeSetUpDtlsSrtp, which acts while IsSrtpActive is false.
  send_session_.reset();
  receive_session_.reset();
  send_rtcp_session_.reset();
  receive_rtcp_session_.reset();
  LOG(INFO) << "SRTP parameters of " << content_name_ << " reset";
}

bool SdesSrtpTransport::Protect(bool rtcp, std::span<const uint8_t> packet) {
  SrtpSession* session = rtcp ? send_rtcp_session_.get() : send_session_.get();
  // Having the session for this kind of packet is not enough: until the receive side is keyed too,
  // sends fail and are counted.
  if (!session || !IsSrtpActive()) {
    ++protect_failures_;
    return false;  // nothing leaves in the clear
  }
  // Protection happens in place and makes the packet longer, so the buffer gets room for the
  // largest trailer first. A 1200-byte RTP packet with an 80-bit tag comes out as 1210 bytes;
  // length goes in as 1200 and returns as 1210, and just that much is sent.
  scratch_.resize(packet.size() + SrtpSession::kMaxTrailerBytes);
  std::memcpy(scratch_.data(), packet.data(), packet.size());
  int length = static_cast<int>(packet.size());
  const bool ok = rtcp ? session->ProtectRtcp(scratch_.data(), &length, scratch_.size())
                       : session->ProtectRtp(scratch_.data(), &length, scratch_.size());
  if (!ok) {
    ++protect_failures_;
    return false;
  }
  return SendOnPacketTransport(rtcp, std::span<const uint8_t>(scratch_.data(), static_cast<size_t>(length)));
}

bool SdesSrtpTransport::SendRtpPacket(std::span<const uint8_t> packet) {
  // The dump is taken before protection, so it shows the packet in plain form.
  if (RtcPacketDumpsEnabled()) DumpRtpPacket(true, packet.data(), packet.size());
  return Protect(false, packet);
}

bool SdesSrtpTransport::SendRtcpPacket(std::span<const uint8_t> packet) { return Protect(true, packet); }

void SdesSrtpTransport::OnRtpPacketReceived(std::span<const uint8_t> packet, int64_t arrival_time_us) {
  if (!receive_session_) {
    ++unprotect_failures_;
    return;
  }
  // The incoming span is read-only and unprotecting rewrites the bytes, hence the copy. length
  // shrinks by what SRTP added, and the span handed on covers the plain packet. It points into
  // scratch_, which the next packet overwrites.
  scratch_.assign(packet.begin(), packet.end());
  int length = static_cast<int>(scratch_.size());
  if (!receive_session_->UnprotectRtp(scratch_.data(), &length)) {
    ++unprotect_failures_;
    return;
  }
  DemuxIncomingRtp(std::span<const uint8_t>(scratch_.data(), static_cast<size_t>(length)), arrival_time_us);
}

void SdesSrtpTransport::OnRtcpPacketReceived(std::span<const uint8_t> packet, int64_t arrival_time_us) {
  if (!receive_rtcp_session_) {
    ++unprotect_failures_;
    return;
  }
  scratch_.assign(packet.begin(), packet.end());
  int length = static_cast<int>(scratch_.size());
  if (!receive_rtcp_session_->UnprotectRtcp(scratch_.data(), &length)) {
    ++unprotect_failures_;
    return;
  }
  DeliverRtcpPacket(std::span<const uint8_t>(scratch_.data(), static_cast<size_t>(length)), arrival_time_us);
}

DtlsSrtpMediaTransport::DtlsSrtpMediaTransport(std::string content_name, bool active_reset)
    : SdesSrtpTransport(std::move(content_name)), active_reset_(active_reset) {}

DtlsSrtpMediaTransport::~DtlsSrtpMediaTransport() {
  // The callbacks capture this object, so they must be gone before it is. The transports are not
  // owned here and must still be alive at this point.
  if (rtp_dtls_) rtp_dtls_->SetStateCallback({});
  if (rtcp_dtls_) rtcp_dtls_->SetStateCallback({});
}

void DtlsSrtpMediaTransport::AttachDtlsTransports(DtlsTransport* rtp, DtlsTransport* rtcp) {
  // This has to come before the check below: when the RTP transport changes, the sessions are
  // dropped first, and the RTCP transport may then change in the same call.
  if (IsSrtpActive() && (rtp != rtp_dtls_ || active_reset_)) ResetSrtpParameters();
  const std::string name = rtp ? rtp->transport_name() : "null";
  if (rtcp && rtcp != rtcp_dtls_) {
    // Callers never swap the RTCP transport of an active SRTP transport.
    CHECK(!IsSrtpActive()) << "The RTCP DTLS transport of an active SRTP transport cannot change";
  }
  if (rtcp) LOG(INFO) << "Setting the RTCP DTLS transport of " << name << " to " << Identify(rtcp);
  // A transport that is leaving loses its callback, but one that merely changes role, from RTCP to
  // RTP, keeps it and is registered again below.
  if (rtcp_dtls_ && rtcp_dtls_ != rtcp && rtcp_dtls_ != rtp) rtcp_dtls_->SetStateCallback({});
  rtcp_dtls_ = rtcp;
  SetRtcpPacketTransport(rtcp);
  LOG(INFO) << "Setting the RTP DTLS transport of " << name << " to " << Identify(rtp);
  if (rtp_dtls_ && rtp_dtls_ != rtp && rtp_dtls_ != rtcp) rtp_dtls_->SetStateCallback({});
  rtp_dtls_ = rtp;
  SetRtpPacketTransport(rtp);
  for (DtlsTransport* transport : {rtp_dtls_, rtcp_dtls_}) {
    if (transport) transport->SetStateCallback([this](DtlsTransportState) { OnDtlsState(); });
  }
  // The transports may have connected before they were attached, in which case no state change
  // would come to start the setup.
  MaybeSetUpDtlsSrtp();
}

void DtlsSrtpMediaTransport::SetDtlsStateCallback(DtlsStateCallback callback) {
  dtls_state_callback_ = std::move(callback);
}

void DtlsSrtpMediaTransport::UpdateSendEncryptedHeaderExtensionIds(std::vector<int> ids) {
  // The ids are read when sessions are made, in SetUpFrom; sessions that already exist keep the
  // ids they were built with.
  send_encrypted_ids_ = std::move(ids);
}

void DtlsSrtpMediaTransport::UpdateReceiveEncryptedHeaderExtensionIds(std::vector<int> ids) {
  receive_encrypted_ids_ = std::move(ids);
}

void DtlsSrtpMediaTransport::OnDtlsState() {
  // Setup runs before the listener is told, so the listener sees the result in IsSrtpActive.
  MaybeSetUpDtlsSrtp();
  if (dtls_state_callback_) dtls_state_callback_();
}

void DtlsSrtpMediaTransport::MaybeSetUpDtlsSrtp() {
  if (IsSrtpActive() || !rtp_dtls_ || rtp_dtls_->state() != DtlsTransportState::kConnected) return;
  // RTCP needs keys of its own when it has a different transport and is not multiplexed. Otherwise
  // the RTP handshake keys both.
  const bool separate_rtcp = rtcp_dtls_ && rtcp_dtls_ != rtp_dtls_ && !rtcp_mux_enabled();
  if (separate_rtcp && rtcp_dtls_->state() != DtlsTransportState::kConnected) return;
  // This call fills all four slots from the RTP handshake. With a separate RTCP transport, the
  // next call replaces the two RTCP sessions with ones from its own handshake.
  if (!SetUpFrom(rtp_dtls_, false)) return;
  // If the RTCP keys fail, the sessions just made from the RTP keys would still make SRTP count as
  // active, with RTCP under the wrong keys. All four are dropped instead.
  if (separate_rtcp && !SetUpFrom(rtcp_dtls_, true)) ResetSrtpParameters();
}

bool DtlsSrtpMediaTransport::SetUpFrom(DtlsTransport* transport, bool rtcp_only) {
  DtlsSrtpKeys keys;
  if (!transport->GetSrtpKeys(&keys)) {
    LOG(ERROR) << "No DTLS-SRTP keys from " << transport->transport_name();
    return false;
  }
  // Static, so the references below can bind to it when no ids were set, without copying a vector.
  static const std::vector<int> kNone;
  const std::vector<int>& send_ids = send_encrypted_ids_ ? *send_encrypted_ids_ : kNone;
  const std::vector<int>& receive_ids = receive_encrypted_ids_ ? *receive_encrypted_ids_ : kNone;
  // The chain stops at the first refusal. With rtcp_only set, the RTP sessions are not touched.
  bool ok = CreateSession(true, true, keys.suite, keys.send.bytes(), send_ids) &&
            CreateSession(false, true, keys.suite, keys.receive.bytes(), receive_ids);
  if (!rtcp_only) {
    ok = ok && CreateSession(true, false, keys.suite, keys.send.bytes(), send_ids) &&
         CreateSession(false, false, keys.suite, keys.receive.bytes(), receive_ids);
  }
  if (!ok) LOG(ERROR) << "Failed to make the DTLS-SRTP sessions of " << content_name();
  return ok;
}

}  // namespace rtc
