// The choices the session-description code makes once, for the model, the SDP writer and the
// parser alike: which protocols are RTP and which are SCTP over DTLS, valid payload types,
// attribute names (the standards' texts, and our own for the three attributes no standard
// names), the fmtp-parameter test and the fingerprint hash names.
#ifndef BRONTILE_RTC_SDP_SDP_CONSTANTS_H_
#define BRONTILE_RTC_SDP_SDP_CONSTANTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rtc {

// RTP/AVP, RTP/AVPF, RTP/SAVP and RTP/SAVPF, alone or after "UDP/TLS/" or "TCP/DTLS/".
bool IsRtpProtocol(std::string_view protocol);
// UDP/DTLS/SCTP, TCP/DTLS/SCTP and DTLS/SCTP.
bool IsDtlsSctpProtocol(std::string_view protocol);
// 0 to 127.
bool IsValidRtpPayloadType(int64_t payload_type);
// Every codec parameter belongs in an fmtp line but ptime and maxptime.
bool IsFmtpParameter(std::string_view name);

// Line types.
inline constexpr char kLineTypeVersion = 'v';
inline constexpr char kLineTypeOrigin = 'o';
inline constexpr char kLineTypeSessionName = 's';
inline constexpr char kLineTypeSessionInfo = 'i';
inline constexpr char kLineTypeUri = 'u';
inline constexpr char kLineTypeEmail = 'e';
inline constexpr char kLineTypePhone = 'p';
inline constexpr char kLineTypeConnection = 'c';
inline constexpr char kLineTypeBandwidth = 'b';
inline constexpr char kLineTypeTiming = 't';
inline constexpr char kLineTypeRepeat = 'r';
inline constexpr char kLineTypeTimeZone = 'z';
inline constexpr char kLineTypeEncryptionKey = 'k';
inline constexpr char kLineTypeMedia = 'm';
inline constexpr char kLineTypeAttribute = 'a';

// Attributes of the standards.
inline constexpr std::string_view kAttributeGroup = "group";
inline constexpr std::string_view kAttributeMid = "mid";
inline constexpr std::string_view kAttributeBundleOnly = "bundle-only";
inline constexpr std::string_view kAttributeCandidate = "candidate";
inline constexpr std::string_view kAttributeIceUfrag = "ice-ufrag";
inline constexpr std::string_view kAttributeIcePwd = "ice-pwd";
inline constexpr std::string_view kAttributeIceLite = "ice-lite";
inline constexpr std::string_view kAttributeIceOptions = "ice-options";
inline constexpr std::string_view kAttributeFingerprint = "fingerprint";
inline constexpr std::string_view kAttributeSetup = "setup";
inline constexpr std::string_view kAttributeMsidSemantics = "msid-semantic";
inline constexpr std::string_view kAttributeExtmapAllowMixed = "extmap-allow-mixed";
inline constexpr std::string_view kAttributeExtmap = "extmap";
inline constexpr std::string_view kAttributeFmtp = "fmtp";
inline constexpr std::string_view kAttributeSctpPort = "sctp-port";
inline constexpr std::string_view kAttributeMaxMessageSize = "max-message-size";
inline constexpr std::string_view kAttributeSctpmap = "sctpmap";
inline constexpr std::string_view kAttributeRtcpMux = "rtcp-mux";
inline constexpr std::string_view kAttributeRtcpReducedSize = "rtcp-rsize";
inline constexpr std::string_view kAttributeSsrcGroup = "ssrc-group";
inline constexpr std::string_view kAttributeSsrc = "ssrc";
inline constexpr std::string_view kAttributeCrypto = "crypto";
inline constexpr std::string_view kAttributeRtpmap = "rtpmap";
inline constexpr std::string_view kAttributeMaxPtime = "maxptime";
inline constexpr std::string_view kAttributePtime = "ptime";
inline constexpr std::string_view kAttributeRtcpFb = "rtcp-fb";
inline constexpr std::string_view kAttributeSendRecv = "sendrecv";
inline constexpr std::string_view kAttributeSendOnly = "sendonly";
inline constexpr std::string_view kAttributeRecvOnly = "recvonly";
inline constexpr std::string_view kAttributeInactive = "inactive";
inline constexpr std::string_view kAttributeMsid = "msid";
inline constexpr std::string_view kAttributeRid = "rid";
inline constexpr std::string_view kAttributeSimulcast = "simulcast";
inline constexpr std::string_view kAttributeRtcp = "rtcp";

// The three attributes no standard names: texts of our own.
inline constexpr std::string_view kAttributeRemoteEstimate = "rtcp-rate-estimator";
inline constexpr std::string_view kAttributeConferenceMode = "session-class";
inline constexpr std::string_view kConferenceModeWord = "conference";
inline constexpr std::string_view kAttributePacketization = "packetization";
static_assert(kAttributeRemoteEstimate.size() == 19);
static_assert(kAttributeConferenceMode.size() == 13 && kConferenceModeWord.size() == 10);
static_assert(kAttributePacketization.size() == 13);

// RFC 8841's data-channel format token and RFC 6904's header-extension encryption URI.
inline constexpr std::string_view kDataChannelFormatToken = "webrtc-datachannel";
inline constexpr std::string_view kExtmapEncryptionUri = "urn:ietf:params:rtp-hdrext:encrypt";
static_assert(kExtmapEncryptionUri.size() == 34);

// The msid-semantic token that means streams are signalled.
inline constexpr std::string_view kMsidSemanticStreams = "WMS";
// The BUNDLE group semantics.
inline constexpr std::string_view kGroupSemanticsBundle = "BUNDLE";

// What the offer/answer code reads of the parse: the redundancy codec's name and its parameter
// (a list without a name, such as 111/111), and the source-group semantics.
inline constexpr std::string_view kRedCodecName = "red";
inline constexpr std::string_view kRedParameterName = "";
inline constexpr std::string_view kSourceGroupSemanticsFid = "FID";
inline constexpr std::string_view kSourceGroupSemanticsFecFr = "FEC-FR";
inline constexpr std::string_view kSourceGroupSemanticsSim = "SIM";

// RFC 8122's hash names and their digest lengths; absent for another name.
std::optional<size_t> FingerprintDigestLength(std::string_view lower_case_name);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_SDP_CONSTANTS_H_
