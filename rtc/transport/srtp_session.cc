/*
 * Wraps one libsrtp2 context as a sending or a receiving session. SetSend and SetReceive both go
 * through Create, which checks suite and key length, fills a policy and keeps the context in
 * session_ until the destructor frees it. The protect and unprotect calls then rewrite the
 * caller's buffer in place through that context, and fail while it is null.
 */
#include "rtc/transport/srtp_session.h"

#include <srtp2/srtp.h>

#include <mutex>

#include "base/logging.h"
#include "rtc/transport/srtp_suites.h"

namespace rtc {

namespace {

// libsrtp2 is set up once for the process and never shut down (sessions may live on any thread).
bool InitializeLibSrtp() {
  // The static runs srtp_init once, even when threads race here, and remembers the outcome: after
  // a failure, later calls return false without a retry.
  static const bool ok = [] {
    const srtp_err_status_t status = srtp_init();
    if (status != srtp_err_status_ok) LOG(ERROR) << "libsrtp2 failed to initialise: " << static_cast<int>(status);
    return status == srtp_err_status_ok;
  }();
  return ok;
}

bool SetCryptoPolicies(int32_t suite, srtp_policy_t* policy) {
  switch (suite) {
    case kSrtpAes128CmSha1_80:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtcp);
      return true;
    case kSrtpAes128CmSha1_32:
      // RFC 5764: the 32-bit tag is for RTP only; SRTCP keeps the 80-bit one.
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy->rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtcp);
      return true;
    case kSrtpAeadAes128Gcm:
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy->rtp);
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy->rtcp);
      return true;
    case kSrtpAeadAes256Gcm:
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy->rtp);
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy->rtcp);
      return true;
  }
  return false;
}

}  // namespace

SrtpSession::~SrtpSession() {
  if (session_) srtp_dealloc(session_);
}

// RTP only: under the 32-bit suite a 100-byte packet grows to 104 bytes, while SRTCP still carries
// a 10-byte tag.
size_t SrtpSession::RtpAuthTagBytes(int32_t suite) {
  switch (suite) {
    case kSrtpAes128CmSha1_80: return 10;
    case kSrtpAes128CmSha1_32: return 4;
    case kSrtpAeadAes128Gcm:
    case kSrtpAeadAes256Gcm: return 16;
  }
  return 0;
}

bool SrtpSession::SetSend(int32_t suite, std::span<const uint8_t> key, const std::vector<int>& encrypted_header_ids) {
  return Create(suite, key, encrypted_header_ids, false);
}

bool SrtpSession::SetReceive(int32_t suite, std::span<const uint8_t> key,
                             const std::vector<int>& encrypted_header_ids) {
  return Create(suite, key, encrypted_header_ids, true);
}

bool SrtpSession::Create(int32_t suite, std::span<const uint8_t> key, const std::vector<int>& encrypted_header_ids,
                         bool inbound) {
  // Overwriting session_ would leak the old context and lose its rollover and replay state, so a
  // new key needs a new SrtpSession.
  if (session_) {
    LOG(ERROR) << "The SRTP session is already set";
    return false;
  }
  // The policy carries the key as a bare pointer without a length, so the size must match exactly:
  // 16 + 14 = 30 bytes for the AES-CM suites, 32 + 12 = 44 for AES-256-GCM.
  const std::optional<SrtpKeyLengths> lengths = SrtpSuiteKeyLengths(suite);
  if (!lengths || key.size() != lengths->total()) {
    LOG(ERROR) << "No SRTP session for suite " << suite << " with a key of " << key.size() << " bytes";
    return false;
  }
  if (!InitializeLibSrtp()) return false;
  srtp_policy_t policy{};
  if (!SetCryptoPolicies(suite, &policy)) return false;
  // The wildcard makes this policy a template: libsrtp starts a stream with its own replay state
  // at the first packet of each SSRC.
  policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
  policy.ssrc.value = 0;
  // libsrtp reads the key while the session is made and keeps its own derived keys.
  policy.key = const_cast<unsigned char*>(key.data());
  // RTP replay window in packets: one arriving 1024 or more behind the highest index seen is
  // refused.
  policy.window_size = 1024;
  policy.allow_repeat_tx = 1;  // retransmissions resend the same packet
  // The policy field is a non-const pointer, hence a copy, which must outlive srtp_create.
  std::vector<int> ids = encrypted_header_ids;
  policy.enc_xtn_hdr = ids.empty() ? nullptr : ids.data();
  policy.enc_xtn_hdr_count = static_cast<int>(ids.size());
  policy.next = nullptr;
  srtp_t session = nullptr;
  const srtp_err_status_t status = srtp_create(&session, &policy);
  if (status != srtp_err_status_ok) {
    LOG(ERROR) << "libsrtp2 refused the session: " << static_cast<int>(status);
    if (session) srtp_dealloc(session);
    return false;
  }
  // Stored only on success, so after a failed attempt the setter may be called again.
  session_ = session;
  suite_ = suite;
  return true;
}

bool SrtpSession::ProtectRtp(uint8_t* data, int* length, size_t capacity) {
  // 12 bytes is the fixed RTP header; testing it first also keeps a negative length out of the
  // size_t cast. srtp_protect is not told the buffer size, so room is checked here: 1200 bytes
  // need 1348.
  if (!session_ || *length < 12 || capacity < static_cast<size_t>(*length) + kMaxTrailerBytes) return false;
  const srtp_err_status_t status = srtp_protect(session_, data, length);
  LOG_IF(WARNING, status != srtp_err_status_ok) << "Failed to protect an RTP packet: " << static_cast<int>(status);
  return status == srtp_err_status_ok;
}

bool SrtpSession::ProtectRtcp(uint8_t* data, int* length, size_t capacity) {
  // 8 bytes cover the RTCP header and the sender's SSRC.
  if (!session_ || *length < 8 || capacity < static_cast<size_t>(*length) + kMaxTrailerBytes) return false;
  const srtp_err_status_t status = srtp_protect_rtcp(session_, data, length);
  LOG_IF(WARNING, status != srtp_err_status_ok) << "Failed to protect an RTCP packet: " << static_cast<int>(status);
  return status == srtp_err_status_ok;
}

bool SrtpSession::UnprotectRtp(uint8_t* data, int* length) {
  // Needs no capacity, since removing the protection only shortens the packet.
  if (!session_ || *length < 12) return false;
  const srtp_err_status_t status = srtp_unprotect(session_, data, length);
  // Replays and forgeries are expected on the open network: verbose only.
  LOG_IF(VERBOSE, status != srtp_err_status_ok) << "Failed to unprotect an SRTP packet: " << static_cast<int>(status);
  return status == srtp_err_status_ok;
}

bool SrtpSession::UnprotectRtcp(uint8_t* data, int* length) {
  if (!session_ || *length < 8) return false;
  const srtp_err_status_t status = srtp_unprotect_rtcp(session_, data, length);
  LOG_IF(VERBOSE, status != srtp_err_status_ok) << "Failed to unprotect an SRTCP packet: " << static_cast<int>(status);
  return status == srtp_err_status_ok;
}

}  // namespace rtc
