// Runs Debian's protoc --decode_raw over encoded bytes, for checking what the writers produce.
#ifndef BRONTILE_TRACING_TESTS_PROTOC_TEXT_H_
#define BRONTILE_TRACING_TESTS_PROTOC_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tracing::testing {

// protoc's text of the message, or nothing when protoc refuses the input. A missing protoc fails the
// calling test.
std::optional<std::string> DecodeRaw(std::string_view bytes);
inline std::optional<std::string> DecodeRaw(const std::vector<uint8_t>& bytes) {
  return DecodeRaw(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tracing::testing

#endif  // BRONTILE_TRACING_TESTS_PROTOC_TEXT_H_
