// SDES crypto entries (RFC 4568): one entry with a fresh master key and salt in "inline:" form,
// the suites an audio or video offer proposes, and the test that a named section is RTP.
// Keys are never logged; a random source that fails yields no entry rather than a weaker key.
#ifndef BRONTILE_RTC_OFFER_ANSWER_SDES_CRYPTO_H_
#define BRONTILE_RTC_OFFER_ANSWER_SDES_CRYPTO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/offer_answer/offer_answer_options.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

// Fills `out` with exactly `length` bytes of the cryptographic random source; false (and `out`
// emptied) when the source fails.
bool FillRandomBytes(size_t length, std::string* out);

// What FillRandomBytes draws from; the default is OpenSSL's RAND_bytes. Tests swap in a failing
// source to see that a failure is reported, never papered over.
using RandomBytesSource = bool (*)(uint8_t* bytes, size_t length);
class ScopedRandomBytesSource {
 public:
  explicit ScopedRandomBytesSource(RandomBytesSource source);
  ~ScopedRandomBytesSource();
  ScopedRandomBytesSource(const ScopedRandomBytesSource&) = delete;
  ScopedRandomBytesSource& operator=(const ScopedRandomBytesSource&) = delete;

 private:
  RandomBytesSource previous_;
};

// Tag, suite and "inline:" followed by the Base64 of a new master key and salt of the suite's
// lengths. False, and `entry` unchanged, for an unknown suite or a failed random source.
bool CreateCryptoAttribute(int32_t tag, std::string_view suite_name, SdesCryptoParams& entry);

// Suite ids an offer proposes: audio 2 (with the 32-bit tag enabled), 1, then 8 and 7 (with GCM
// enabled); video the same without 2.
void AudioSdesSuites(const CryptoOptions& options, std::vector<int32_t>& suites);
void VideoSdesSuites(const CryptoOptions& options, std::vector<int32_t>& suites);
using SdesSuiteListRoutine = void (*)(const CryptoOptions&, std::vector<int32_t>&);
// Appends the names of the suites `routine` gives, in order.
void CollectSdesSuiteNames(SdesSuiteListRoutine routine, const CryptoOptions& options, std::vector<std::string>& names);

// The description has a section of that name with a description whose protocol is RTP.
bool IsRtpSection(const SessionDescription& description, std::string_view name);

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_SDES_CRYPTO_H_
