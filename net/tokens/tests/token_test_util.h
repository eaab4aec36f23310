// Helpers of the token tests.
#ifndef BRONTILE_NET_TOKENS_TESTS_TOKEN_TEST_UTIL_H_
#define BRONTILE_NET_TOKENS_TESTS_TOKEN_TEST_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/strings/base64.h"
#include "base/testing/command_output.h"

namespace net {

// What `command` (run by the shell) writes to its standard output.
inline std::string RunCommand(const std::string& command) { return base::testing::CommandOutput(command); }

// Two digits come out for each byte, so a byte of value 10 gives "0a", or "0A" with `upper`. Empty
// input gives an empty string.
inline std::string Hex(std::string_view bytes, bool upper = false) {
  std::string out;
  char digits[3];
  // Reading the bytes as unsigned matters: a negative char 0x80 would widen to ffffff80 and be cut
  // to "ff" by the three-byte buffer.
  for (unsigned char c : bytes) {
    snprintf(digits, sizeof digits, upper ? "%02X" : "%02x", c);
    out += digits;
  }
  return out;
}

inline constexpr char kSecret[] = "5c8ab490dd79154767ff4be934d5c7a2424524f5352ce648f4e124293b14822ddce46f8a3548fa9509f1c29943f520";
inline constexpr uint32_t kKeyId = 7;

// The issuer of data/token_issuer.js (with the tests' own key and secret) under node with npm
// @noble/curves and cbor.
class NodeIssuer {
 public:
  // Checks the environment without starting node. `why` is written only when the answer is false.
  static bool Available(std::string* why) {
    const char* modules = std::getenv("NET_TOKENS_NODE_MODULES");
    const char* node = std::getenv("NET_TOKENS_NODE");
    if (!modules || !node || !std::filesystem::exists(node)) {
      *why = "node is not set up for the tests";
      return false;
    }
    for (const char* package : {"@noble/curves", "@noble/hashes", "cbor"})
      if (!std::filesystem::exists(std::string(modules) + "/" + package + "/package.json")) {
        *why = std::string(package) + " is not installed in " + modules + " (scripts/setup installs it)";
        return false;
      }
    return true;
  }

  // The paths are in single quotes so that spaces survive the shell, while `arguments` goes in as
  // it stands and must bring its own quoting. The three environment variables must be set, as a
  // null pointer cannot be appended to a string.
  static std::string Run(const std::string& arguments) {
    return RunCommand(std::string("NODE_PATH='") + std::getenv("NET_TOKENS_NODE_MODULES") + "' '" +
                      std::getenv("NET_TOKENS_NODE") + "' '" + std::getenv("NET_TOKENS_TEST_DATA") +
                      "/token_issuer.js' " + arguments);
  }
  // The script's base64 output is decoded here, so callers get raw key bytes.
  static std::string Key(uint32_t id = kKeyId) {
    return *base::Base64Decode(Run("key " + std::to_string(id) + " " + kSecret));
  }
  // `request` must contain no single quote, which would end its shell argument. The output is
  // returned undecoded, unlike that of Key.
  static std::string Issue(const std::string& request, const std::string& mode = "", uint32_t id = kKeyId) {
    return Run("issue " + std::to_string(id) + " " + kSecret + " '" + request + "' " + mode);
  }
};

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_TESTS_TOKEN_TEST_UTIL_H_
