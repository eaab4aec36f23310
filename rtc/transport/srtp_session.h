// One direction of SRTP/SRTCP protection over libsrtp2: a send session protects, a receive session
// checks and removes the protection. Any SSRC is accepted (the key is shared by the streams of
// one media section). Not thread-safe; the network thread owns it.
//
//   SrtpSession send;
//   send.SetSend(kSrtpAes128CmSha1_80, key, {});
//   packet.resize(size + SrtpSession::kMaxTrailerBytes);
//   int length = size;
//   send.ProtectRtp(packet.data(), &length, packet.size());
#ifndef BRONTILE_RTC_TRANSPORT_SRTP_SESSION_H_
#define BRONTILE_RTC_TRANSPORT_SRTP_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct srtp_ctx_t_;  // libsrtp2's session

namespace rtc {

class SrtpSession {
 public:
  // Room a protected packet may need past its plain length (tag and the SRTCP index).
  static constexpr size_t kMaxTrailerBytes = 16 + 128 + 4;

  SrtpSession() = default;
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;
  ~SrtpSession();

  // Sets the suite and the master key plus salt (libsrtp copies what it needs; the caller wipes
  // its own). `encrypted_header_ids`: RFC 6904 header extensions to encrypt. False for an unknown
  // suite, a key of the wrong length, or a session already set.
  bool SetSend(int32_t suite, std::span<const uint8_t> key, const std::vector<int>& encrypted_header_ids);
  bool SetReceive(int32_t suite, std::span<const uint8_t> key, const std::vector<int>& encrypted_header_ids);
  bool is_set() const { return session_ != nullptr; }

  // In place: `*length` bytes at `data` become the protected packet; `capacity` is the room at
  // `data` (at least *length + kMaxTrailerBytes). False when the packet cannot be protected.
  bool ProtectRtp(uint8_t* data, int* length, size_t capacity);
  bool ProtectRtcp(uint8_t* data, int* length, size_t capacity);
  // In place; false for a packet that fails authentication, is replayed or is malformed.
  bool UnprotectRtp(uint8_t* data, int* length);
  bool UnprotectRtcp(uint8_t* data, int* length);

  // The tag length of RTP packets under `suite` (0 for an unknown one).
  static size_t RtpAuthTagBytes(int32_t suite);

 private:
  bool Create(int32_t suite, std::span<const uint8_t> key, const std::vector<int>& encrypted_header_ids,
              bool inbound);

  ::srtp_ctx_t_* session_ = nullptr;
  int32_t suite_ = 0;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_SRTP_SESSION_H_
