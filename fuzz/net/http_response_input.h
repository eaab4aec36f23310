// Response heads and authentication challenges as the HTTP client reads them off the wire: the
// input's lines go through the response-head builder one at a time, and every challenge header it
// yields (and the input as one header value) through the challenge parser. Shared by the fuzzer
// and the corpus test.
#ifndef BRONTILE_FUZZ_NET_HTTP_RESPONSE_INPUT_H_
#define BRONTILE_FUZZ_NET_HTTP_RESPONSE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "net/http/http_auth_challenge.h"
#include "net/http/http_response_head.h"

namespace fuzz {

inline void CheckChallenges(std::string_view value) {
  for (const net::HttpAuthChallenge& challenge : net::ParseAuthChallenges(value)) {
    FUZZ_ASSERT(!challenge.scheme.empty());
    for (char c : challenge.scheme) FUZZ_ASSERT(!(c >= 'A' && c <= 'Z'));
    for (const auto& [name, param] : challenge.params) FUZZ_ASSERT(!name.empty());
  }
  net::HttpAuthChallenge chosen;
  if (net::ChooseAuthChallenge({std::string(value)}, &chosen))
    FUZZ_ASSERT(chosen.scheme == "basic" || chosen.scheme == "digest");
}

inline void FeedHttpResponse(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  net::HttpResponseHeadBuilder builder;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1);
    if (builder.AddLine(line) == net::HttpResponseHeadBuilder::State::kComplete) {
      net::HttpResponseHead head = builder.TakeHead();
      FUZZ_ASSERT(head.status_code >= 0 && head.status_code <= 999);
      FUZZ_ASSERT(head.status_line.find('\n') == std::string::npos);
      FUZZ_ASSERT(head.status_line.find('\r') == std::string::npos);
      for (const auto& [name, value] : head.headers) {
        FUZZ_ASSERT(!name.empty() && name.find(':') == std::string::npos);
        FUZZ_ASSERT(value.find('\n') == std::string::npos);
        CheckChallenges(value);
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  CheckChallenges(text);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_HTTP_RESPONSE_INPUT_H_
