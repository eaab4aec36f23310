// Random text for identifiers (STUN transaction ids, ICE credentials): characters of a
// 64-letter alphabet drawn from the system's cryptographic random source.
#ifndef BRONTILE_RTC_BASE_RANDOM_TEXT_H_
#define BRONTILE_RTC_BASE_RANDOM_TEXT_H_

#include <cstddef>
#include <string>

namespace rtc {

// Letters, digits, '+' and '/'.
inline constexpr char kRandomTextAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `length` random characters of the alphabet. A random source that fails is a failed invariant.
std::string CreateRandomText(size_t length);

}  // namespace rtc

#endif  // BRONTILE_RTC_BASE_RANDOM_TEXT_H_
