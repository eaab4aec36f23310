// A random 128-bit identifier, {high, low}, never {0, 0}.
#ifndef BRONTILE_BASE_RANDOM_TOKEN_H_
#define BRONTILE_BASE_RANDOM_TOKEN_H_

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace base {

struct RandomToken {
  uint64_t high = 0;
  uint64_t low = 0;

  bool is_empty() const { return high == 0 && low == 0; }
  bool operator==(const RandomToken&) const = default;

  // Sixteen bytes from getrandom(2), drawn again in the (2^-128) case of {0, 0}. A failing
  // source of randomness ends the process: a guessable token is worse than none.
  static RandomToken Create() {
    RandomToken token;
    while (token.is_empty()) {
      uint64_t words[2];
      size_t filled = 0;
      while (filled < sizeof(words)) {
        const ssize_t n = ::getrandom(reinterpret_cast<char*>(words) + filled,
                                      sizeof(words) - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();
        filled += static_cast<size_t>(n);
      }
      token.high = words[0];
      token.low = words[1];
    }
    return token;
  }
};

}  // namespace base

#endif  // BRONTILE_BASE_RANDOM_TOKEN_H_
