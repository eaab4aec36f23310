// The SRTP protection suites this code speaks, by their SDES names (RFC 4568, RFC 7714) and by
// their numbers, which are the DTLS-SRTP protection profile ids (RFC 5764, RFC 7714), with the
// master key and salt lengths of each.
#ifndef BRONTILE_RTC_TRANSPORT_SRTP_SUITES_H_
#define BRONTILE_RTC_TRANSPORT_SRTP_SUITES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rtc {

inline constexpr int32_t kSrtpSuiteUnknown = 0;
inline constexpr int32_t kSrtpAes128CmSha1_80 = 1;
inline constexpr int32_t kSrtpAes128CmSha1_32 = 2;
inline constexpr int32_t kSrtpAeadAes128Gcm = 7;
inline constexpr int32_t kSrtpAeadAes256Gcm = 8;

// The suite number of an SDES suite name (exact bytes); kSrtpSuiteUnknown for any other name.
int32_t SrtpSuiteFromName(std::string_view name);
// The SDES name of a suite number; empty for an unknown one.
std::string_view SrtpSuiteName(int32_t suite);

struct SrtpKeyLengths {
  size_t key = 0;
  size_t salt = 0;
  size_t total() const { return key + salt; }
};
// The master key and salt lengths of a suite; absent for an unknown one.
std::optional<SrtpKeyLengths> SrtpSuiteKeyLengths(int32_t suite);

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_SRTP_SUITES_H_
