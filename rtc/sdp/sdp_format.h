// Choices of the SDP text format that every part of the SDP code shares: the attribute names, the
// protocols, payload types, decimal numbers, codec parameters and fingerprints.
#ifndef BRONTILE_RTC_SDP_SDP_FORMAT_H_
#define BRONTILE_RTC_SDP_SDP_FORMAT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rtc/sdp/session_description.h"

namespace rtc {

// Attribute names (RFC texts, and our own for the three no standard names).
inline constexpr char kAttributeGroup[] = "group";
inline constexpr char kAttributeMid[] = "mid";
inline constexpr char kAttributeBundleOnly[] = "bundle-only";
inline constexpr char kAttributeCandidate[] = "candidate";
inline constexpr char kAttributeIceUfrag[] = "ice-ufrag";
inline constexpr char kAttributeIcePwd[] = "ice-pwd";
inline constexpr char kAttributeIceLite[] = "ice-lite";
inline constexpr char kAttributeIceOptions[] = "ice-options";
inline constexpr char kAttributeFingerprint[] = "fingerprint";
inline constexpr char kAttributeSetup[] = "setup";
inline constexpr char kAttributeMsidSemantic[] = "msid-semantic";
inline constexpr char kAttributeExtmapAllowMixed[] = "extmap-allow-mixed";
inline constexpr char kAttributeExtmap[] = "extmap";
inline constexpr char kAttributeFmtp[] = "fmtp";
inline constexpr char kAttributeSctpPort[] = "sctp-port";
inline constexpr char kAttributeMaxMessageSize[] = "max-message-size";
inline constexpr char kAttributeSctpmap[] = "sctpmap";
inline constexpr char kAttributeRtcpMux[] = "rtcp-mux";
inline constexpr char kAttributeRtcpReducedSize[] = "rtcp-rsize";
inline constexpr char kAttributeSsrcGroup[] = "ssrc-group";
inline constexpr char kAttributeSsrc[] = "ssrc";
inline constexpr char kAttributeCrypto[] = "crypto";
inline constexpr char kAttributeRtpmap[] = "rtpmap";
inline constexpr char kAttributeMaxPacketTime[] = "maxptime";
inline constexpr char kAttributePacketTime[] = "ptime";
inline constexpr char kAttributeRtcpFeedback[] = "rtcp-fb";
inline constexpr char kAttributeSendRecv[] = "sendrecv";
inline constexpr char kAttributeSendOnly[] = "sendonly";
inline constexpr char kAttributeRecvOnly[] = "recvonly";
inline constexpr char kAttributeInactive[] = "inactive";
inline constexpr char kAttributeMsid[] = "msid";
inline constexpr char kAttributeRid[] = "rid";
inline constexpr char kAttributeSimulcast[] = "simulcast";
inline constexpr char kAttributeRtcp[] = "rtcp";
// The section's remote-estimate flag.
inline constexpr char kAttributeRemoteEstimate[] = "remote-estimate-bwe";
static_assert(sizeof(kAttributeRemoteEstimate) - 1 == 19);
// The conference-mode flag and its one word.
inline constexpr char kAttributeConferenceMode[] = "content-layer";
static_assert(sizeof(kAttributeConferenceMode) - 1 == 13);
inline constexpr char kConferenceModeWord[] = "conference";
static_assert(sizeof(kConferenceModeWord) - 1 == 10);
// A video codec's packetization word.
inline constexpr char kAttributePacketization[] = "packetization";
static_assert(sizeof(kAttributePacketization) - 1 == 13);

// RFC 8841's data-channel format token and RFC 6904's encryption URI.
inline constexpr char kDataChannelFormat[] = "webrtc-datachannel";
inline constexpr char kEncryptedHeaderExtensionUri[] = "urn:ietf:params:rtp-hdrext:encrypt";
static_assert(sizeof(kEncryptedHeaderExtensionUri) - 1 == 34);

// RTP/AVP, RTP/AVPF, RTP/SAVP, RTP/SAVPF, alone or after "UDP/TLS/" or "TCP/DTLS/".
bool IsRtpProtocol(std::string_view protocol);
// UDP/DTLS/SCTP, TCP/DTLS/SCTP, DTLS/SCTP.
bool IsDtlsSctpProtocol(std::string_view protocol);
// 0 to 127.
bool IsValidRtpPayloadType(int32_t payload_type);

// Decimal numbers: ASCII digits only (one leading minus for the signed reader), in range.
std::optional<int32_t> ReadDecimalInt32(std::string_view text);
std::optional<uint32_t> ReadDecimalUint32(std::string_view text);
std::optional<uint16_t> ReadDecimalUint16(std::string_view text);

// Whether a codec parameter belongs on an fmtp line: all but ptime and maxptime.
bool IsFmtpParameter(std::string_view name);

// RFC 8122 fingerprints: md2, md5, sha-1, sha-224, sha-256, sha-384 or sha-512 (any case), then
// colon-separated hex pairs (either case) of exactly the digest's length. None otherwise.
std::unique_ptr<CertificateFingerprint> MakeCertificateFingerprint(std::string_view algorithm,
                                                                   std::string_view text);
// The digest as upper-case hex pairs joined by colons.
std::string FingerprintToRfc8122Text(const CertificateFingerprint& fingerprint);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_SDP_FORMAT_H_
