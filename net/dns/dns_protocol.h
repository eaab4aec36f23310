// Numbers of the DNS message format.
#ifndef BRONTILE_NET_DNS_DNS_PROTOCOL_H_
#define BRONTILE_NET_DNS_DNS_PROTOCOL_H_

#include <cstddef>
#include <cstdint>

namespace net::dns {

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxNameLength = 255;  // wire bytes of a name, with its length bytes
inline constexpr size_t kMaxLabelLength = 63;
inline constexpr uint8_t kLabelPointerMask = 0xC0;
inline constexpr uint16_t kOffsetMask = 0x3FFF;

inline constexpr uint16_t kFlagResponse = 0x8000;
inline constexpr uint16_t kFlagAuthoritative = 0x0400;
inline constexpr uint16_t kFlagTruncated = 0x0200;
inline constexpr uint16_t kFlagRecursionDesired = 0x0100;
inline constexpr uint16_t kRcodeMask = 0x000F;

inline constexpr uint8_t kRcodeNoError = 0;
inline constexpr uint8_t kRcodeServerFailure = 2;
inline constexpr uint8_t kRcodeNameError = 3;

inline constexpr uint16_t kClassIn = 1;
// In multicast DNS the top bit of a record's class asks receivers to flush their cache.
inline constexpr uint16_t kFlagCacheFlush = 0x8000;

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeCname = 5;
inline constexpr uint16_t kTypeSoa = 6;
inline constexpr uint16_t kTypePtr = 12;
inline constexpr uint16_t kTypeTxt = 16;
inline constexpr uint16_t kTypeAaaa = 28;
inline constexpr uint16_t kTypeSrv = 33;
inline constexpr uint16_t kTypeOpt = 41;
inline constexpr uint16_t kTypeNsec = 47;
inline constexpr uint16_t kTypeHttps = 65;

// The UDP payload size that our queries advertise in their OPT record.
inline constexpr uint16_t kEdnsUdpPayloadSize = 4096;
// Padded queries are rounded up to a multiple of this many bytes.
inline constexpr size_t kPaddingBlockSize = 128;

// EDNS option codes.
inline constexpr uint16_t kEdnsPadding = 12;
inline constexpr uint16_t kEdnsExtendedError = 15;

// Service parameter keys of HTTPS records.
inline constexpr uint16_t kSvcKeyMandatory = 0;
inline constexpr uint16_t kSvcKeyAlpn = 1;
inline constexpr uint16_t kSvcKeyNoDefaultAlpn = 2;
inline constexpr uint16_t kSvcKeyPort = 3;
inline constexpr uint16_t kSvcKeyIPv4Hint = 4;
inline constexpr uint16_t kSvcKeyEch = 5;
inline constexpr uint16_t kSvcKeyIPv6Hint = 6;

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_DNS_PROTOCOL_H_
