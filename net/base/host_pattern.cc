/*
 * Matches a host against a wildcard pattern with constant extra memory, going back to the latest
 * star on a mismatch.
 */
#include "net/base/host_pattern.h"

#include "absl/strings/ascii.h"

namespace net {

bool MatchHostPattern(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with backtracking to the last "*".
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (absl::ascii_tolower(pattern[p]) == absl::ascii_tolower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // The star takes one more character: "*.a" on "b.c.a" fails at "c", then matches from the
      // second dot.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace net
