// Authentication challenges of WWW-Authenticate and Proxy-Authenticate header values: one or more
// comma-separated challenges, each a scheme followed by a token68 or by name=value parameters
// (values as tokens or quoted strings).
#ifndef BRONTILE_NET_HTTP_HTTP_AUTH_CHALLENGE_H_
#define BRONTILE_NET_HTTP_HTTP_AUTH_CHALLENGE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct HttpAuthChallenge {
  // Lower case: "basic", "digest", ...
  std::string scheme;
  // Parameter names in lower case, values unquoted, in order.
  std::vector<std::pair<std::string, std::string>> params;
  std::string token68;

  // The value of `name` (lower case); empty when absent.
  std::string Param(std::string_view name) const;
};

// Every challenge that parses; a malformed one ends the list (those before it stay).
std::vector<HttpAuthChallenge> ParseAuthChallenges(std::string_view header_value);

// The first challenge of `header_values` whose scheme this client answers ("basic" or "digest"),
// preferring digest. False when there is none.
bool ChooseAuthChallenge(const std::vector<std::string>& header_values, HttpAuthChallenge* out);

}  // namespace net

#endif  // BRONTILE_NET_HTTP_HTTP_AUTH_CHALLENGE_H_
