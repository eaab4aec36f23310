// Two helpers shared by the save handler, the desktop shell layer and generated message code.
#ifndef BRONTILE_RUNTIME_BROWSER_STRING_PAIR_HELPERS_H_
#define BRONTILE_RUNTIME_BROWSER_STRING_PAIR_HELPERS_H_

#include <cstdint>
#include <limits>
#include <string>

#include "base/logging.h"

namespace runtime {

// A new string: `first`, then `second` up to its NUL. A total beyond what a string can hold ends
// the process.
inline std::u16string ConcatWideStrings(const std::u16string& first, const char16_t* second) {
  const std::u16string_view tail = second ? std::u16string_view(second) : std::u16string_view();
  constexpr uint64_t kMaxLength = (uint64_t{1} << 63) - 17;
  CHECK(tail.size() <= kMaxLength && first.size() <= kMaxLength - tail.size()) << "string too long";
  std::u16string result;
  result.reserve(first.size() + tail.size());
  result.append(first);
  result.append(tail);
  return result;
}

// A {value, present} pair of bytes.
struct FlagPair {
  uint8_t value = 0;
  uint8_t present = 0;
};

// Both bytes cleared.
inline FlagPair ResetFlagPair(FlagPair pair) {
  pair.value = 0;
  pair.present = 0;
  return pair;
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_STRING_PAIR_HELPERS_H_
