/*
 * Parses URL match patterns into scheme, host, port and path, and tests URLs against those parts.
 * Parse clears the object, fills the parts only once all checks have passed, and builds the
 * normal-form text from them. Matching goes from the cheap tests to the costly one: scheme, host,
 * port, then the wildcard over path and query. The scheme mask acts at both stages, limiting what
 * a pattern may name and which URLs it may admit, and it survives a new Parse.
 */
#include "engine/common/url_pattern.h"

#include <algorithm>
#include <optional>
#include <cctype>
#include <vector>

#include <absl/strings/ascii.h>

#include "base/strings/string_util.h"

namespace engine {
namespace {

// The first character must be a letter, so "1x" is refused although digits may follow later. The
// casts matter because the ctype functions are undefined for negative char values.
bool IsSchemeText(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// The length limit comes before std::stoi, so the number always fits an int and the call cannot
// throw. 99999 passes the length and digit checks and fails only the range.
bool IsPortText(std::string_view port) {
  if (port == "*") return true;
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoi(std::string(port)) <= 65535;
}

// Splits "host:port" (a bracketed IPv6 address keeps its colons).
void SplitHostPort(std::string_view authority, std::string_view* host, std::string_view* port) {
  // Only a colon after the last bracket separates a port. In "[::1]:80" the bracket is at 4 and
  // the colon at 5, giving "[::1]" and "80"; in "[::1]" the last colon comes before the bracket,
  // so all of it is host and the port is empty.
  const size_t close = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    *host = authority.substr(0, colon);
    *port = authority.substr(colon + 1);
  } else {
    *host = authority;
    *port = {};
  }
}

}  // namespace

// Schemes without a bit of their own, such as app, share kSchemeOther, so a mask admits or refuses
// them together.
uint32_t UrlSchemeBit(std::string_view scheme) {
  const std::string lower = absl::AsciiStrToLower(base::AbslView(scheme));
  if (lower == "http") return UrlPattern::kSchemeHttp;
  if (lower == "https") return UrlPattern::kSchemeHttps;
  if (lower == "file") return UrlPattern::kSchemeFile;
  if (lower == "ws") return UrlPattern::kSchemeWs;
  if (lower == "wss") return UrlPattern::kSchemeWss;
  if (lower == "data") return UrlPattern::kSchemeData;
  return UrlPattern::kSchemeOther;
}

std::string_view UrlPatternParseResultText(UrlPattern::ParseResult result) {
  switch (result) {
    case UrlPattern::ParseResult::kSuccess:
      return "Success.";
    case UrlPattern::ParseResult::kMissingSchemeSeparator:
      return "Missing scheme separator.";
    case UrlPattern::ParseResult::kInvalidScheme:
      return "Invalid scheme.";
    case UrlPattern::ParseResult::kWrongSchemeSeparator:
      return "Wrong scheme type.";
    case UrlPattern::ParseResult::kEmptyHost:
      return "Host can not be empty.";
    case UrlPattern::ParseResult::kInvalidHostWildcard:
      return "Invalid host wildcard.";
    case UrlPattern::ParseResult::kEmptyPath:
      return "Empty path.";
    case UrlPattern::ParseResult::kInvalidPort:
      return "Invalid port.";
    case UrlPattern::ParseResult::kInvalidHost:
      return "Invalid host.";
  }
  return "Unknown error.";
}

bool MatchesWildcard(std::string_view pattern, std::string_view text) {
  // Greedy with one back-track point: linear for the patterns rules are written with.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Only the latest star is remembered. Whatever came before it has matched as early as
      // possible, so retrying an older star could not help.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character of the text, and the pattern starts
      // again right after that star.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so what is left of the pattern may only be stars, skipped just above:
  // "/a*" matches "/a", but "/a*b" does not.
  return p == pattern.size();
}

bool UrlPattern::SchemeAllowed(std::string_view scheme) const { return (UrlSchemeBit(scheme) & valid_schemes_) != 0; }

UrlPattern::ParseResult UrlPattern::Parse(std::string_view pattern) {
  *this = UrlPattern(valid_schemes_);
  // Compared exactly, before any splitting, because this form has no colon and would fail the next
  // check.
  if (pattern == kAllUrlsPattern) {
    parsed_ = match_all_ = true;
    text_ = std::string(kAllUrlsPattern);
    return ParseResult::kSuccess;
  }
  const size_t colon = pattern.find(':');
  if (colon == std::string_view::npos) return ParseResult::kMissingSchemeSeparator;
  const std::string scheme = absl::AsciiStrToLower(base::AbslView(pattern.substr(0, colon)));
  // "*" passes without asking the mask, which is applied to each URL's own scheme when matching.
  if (scheme != "*" && (!IsSchemeText(scheme) || !SchemeAllowed(scheme))) return ParseResult::kInvalidScheme;
  std::string_view rest = pattern.substr(colon + 1);
  if (!rest.starts_with("//")) return ParseResult::kWrongSchemeSeparator;
  rest.remove_prefix(2);
  const size_t slash = rest.find('/');
  // Without a slash this takes all the rest, which does no harm because the next line returns.
  const std::string_view authority = rest.substr(0, slash);
  if (slash == std::string_view::npos) return ParseResult::kEmptyPath;
  std::string host, port;
  bool subdomains = false;
  if (scheme == "file") {
    // Local files have no host ("file:///...").
    if (!authority.empty()) return ParseResult::kInvalidHost;
  } else {
    if (authority.empty()) return ParseResult::kEmptyHost;
    std::string_view host_part, port_part;
    SplitHostPort(authority, &host_part, &port_part);
    // A colon promises a port, so "a.test:" fails on its empty port. An authority ending in ']' is
    // a bare IPv6 address whose colons belong to the host.
    if (authority.find(':') != std::string_view::npos && authority.back() != ']' && !IsPortText(port_part))
      return ParseResult::kInvalidPort;
    if (host_part.empty()) return ParseResult::kEmptyHost;
    // A lone star is stored as an empty host, which MatchesHost takes as any host.
    if (host_part == "*") {
      host_part = {};
    } else if (host_part.starts_with("*.")) {
      subdomains = true;
      host_part.remove_prefix(2);
      if (host_part.empty()) return ParseResult::kEmptyHost;
    }
    // The permitted stars, a whole "*" or a leading "*.", are gone by now, so any star still here
    // is misplaced.
    if (host_part.find('*') != std::string_view::npos) return ParseResult::kInvalidHostWildcard;
    if (host_part.find_first_of(" /?#@\\") != std::string_view::npos) return ParseResult::kInvalidHost;
    host = absl::AsciiStrToLower(base::AbslView(host_part));
    port = std::string(port_part);
  }
  // No member is set before this point, so an early return leaves the cleared state.
  scheme_ = scheme;
  host_ = host;
  match_subdomains_ = subdomains;
  port_ = port;
  // Starts at the slash itself, so the path is never empty, and its case is kept.
  path_ = std::string(rest.substr(slash));
  parsed_ = true;
  std::string host_text = host_;
  if (match_subdomains_) host_text = "*." + host_;
  else if (host_.empty() && scheme_ != "file") host_text = "*";
  text_ = scheme_ + "://" + host_text + (port_.empty() ? "" : ":" + port_) + path_;
  return ParseResult::kSuccess;
}

bool UrlPattern::MatchesHost(std::string_view host) const {
  if (host_.empty()) return true;
  const std::string lower = absl::AsciiStrToLower(base::AbslView(host));
  if (lower == host_) return true;
  if (!match_subdomains_) return false;
  // The character before the suffix must be a dot. For "a.test", the host "b.a.test" has it at
  // index 8 - 6 - 1 = 1, while "xa.test" has 'x' at index 0. The size comparison comes first so
  // that the index cannot wrap below zero.
  return lower.size() > host_.size() && lower.ends_with(host_) && lower[lower.size() - host_.size() - 1] == '.';
}

bool UrlPattern::MatchesUrl(const PageUrl& url) const {
  // The mask is checked before match_all_, so "<all_urls>" is still limited to the allowed
  // schemes.
  if (!parsed_ || !SchemeAllowed(url.scheme())) return false;
  if (match_all_) return true;
  if (scheme_ == "*") {
    // Any scheme that has hosts; files match only a pattern that names them.
    if (!url.has_authority() || url.scheme() == kFileScheme) return false;
  } else if (url.scheme() != scheme_) {
    return false;
  }
  if (scheme_ == "file") {
    if (!url.host().empty()) return false;
  } else {
    std::string_view host, port;
    // The URL's host still carries its port, so it is split by the same rule as the pattern's.
    SplitHostPort(url.host(), &host, &port);
    if (!MatchesHost(host)) return false;
    // Ports are compared as text. A pattern with no port or with "*" accepts any port, including
    // none.
    if (!port_.empty() && port_ != "*" && port != port_) return false;
  }
  std::string path = url.path().empty() ? "/" : url.path();
  if (!url.query().empty()) path += "?" + url.query();
  return MatchesWildcard(path_, path);
}

bool UrlPattern::MatchesUrl(std::string_view url) const {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  // A text that is not a valid URL matches nothing, not even "<all_urls>".
  return parsed && MatchesUrl(*parsed);
}

}  // namespace engine
