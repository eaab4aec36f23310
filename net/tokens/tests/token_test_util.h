// Helpers of the token tests.
#ifndef BRONTILE_NET_TOKENS_TESTS_TOKEN_TEST_UTIL_H_
#define BRONTILE_NET_TOKENS_TESTS_TOKEN_TEST_UTIL_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace net {

// What `command` (run by the shell) writes to its standard output.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

inline std::string Hex(std::string_view bytes, bool upper = false) {
  std::string out;
  char digits[3];
  for (unsigned char c : bytes) {
    snprintf(digits, sizeof digits, upper ? "%02X" : "%02x", c);
    out += digits;
  }
  return out;
}

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_TESTS_TOKEN_TEST_UTIL_H_
