/*
 * Looks up SRTP suites in one constant table by name or number, so a suite's name and key lengths
 * cannot disagree between the lookups.
 */
#include "rtc/transport/srtp_suites.h"

namespace rtc {

namespace {

struct SuiteRow {
  int32_t suite;
  std::string_view name;
  SrtpKeyLengths lengths;
};

// Lengths are master key, then salt, in bytes.
constexpr SuiteRow kSuites[] = {
    {kSrtpAes128CmSha1_80, "AES_CM_128_HMAC_SHA1_80", {16, 14}},
    {kSrtpAes128CmSha1_32, "AES_CM_128_HMAC_SHA1_32", {16, 14}},
    {kSrtpAeadAes128Gcm, "AEAD_AES_128_GCM", {16, 12}},
    {kSrtpAeadAes256Gcm, "AEAD_AES_256_GCM", {32, 12}},
};

}  // namespace

// The match is exact and case-sensitive.
int32_t SrtpSuiteFromName(std::string_view name) {
  for (const SuiteRow& row : kSuites) {
    if (row.name == name) return row.suite;
  }
  return kSrtpSuiteUnknown;
}

// The view points at a string literal, so it never dangles; an unknown suite gives an empty one.
std::string_view SrtpSuiteName(int32_t suite) {
  for (const SuiteRow& row : kSuites) {
    if (row.suite == suite) return row.name;
  }
  return {};
}

std::optional<SrtpKeyLengths> SrtpSuiteKeyLengths(int32_t suite) {
  for (const SuiteRow& row : kSuites) {
    if (row.suite == suite) return row.lengths;
  }
  return std::nullopt;
}

}  // namespace rtc
