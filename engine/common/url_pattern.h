// URL match patterns: which URLs a rule applies to.
//
//   "<all_urls>"                 every URL of a permitted scheme
//   "<scheme>://<host><path>"    scheme "*" (any permitted scheme) or one scheme; host "*" (any
//                                host), "*.<suffix>" (the suffix and every name under it) or one
//                                host, each with an optional ":<port>" (":*" any port); path from
//                                the first "/" on, "*" matching any run of characters (the query
//                                is part of what it is matched against)
//   "file:///<path>"             local files: no host
//
// Schemes and hosts compare without regard to ASCII case, paths exactly. A pattern is built with a
// mask of the schemes it may name at all; parsing answers a result whose text says what was wrong.
#ifndef BRONTILE_ENGINE_COMMON_URL_PATTERN_H_
#define BRONTILE_ENGINE_COMMON_URL_PATTERN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/page_url.h"

namespace engine {

class UrlPattern {
 public:
  // Scheme bits of a mask. Every scheme without a bit of its own falls under kSchemeOther.
  enum SchemeBits : uint32_t {
    kSchemeHttp = 1u << 0,
    kSchemeHttps = 1u << 1,
    kSchemeFile = 1u << 2,
    kSchemeWs = 1u << 3,
    kSchemeWss = 1u << 4,
    kSchemeData = 1u << 5,
    kSchemeOther = 1u << 31,
    kSchemeAll = ~0u,
  };

  enum class ParseResult {
    kSuccess = 0,
    kMissingSchemeSeparator,
    kInvalidScheme,
    kWrongSchemeSeparator,
    kEmptyHost,
    kInvalidHostWildcard,
    kEmptyPath,
    kInvalidPort,
    kInvalidHost,
  };

  inline static constexpr std::string_view kAllUrlsPattern = "<all_urls>";

  explicit UrlPattern(uint32_t valid_schemes) : valid_schemes_(valid_schemes) {}

  // Replaces the pattern; on failure the pattern matches nothing.
  ParseResult Parse(std::string_view pattern);

  bool MatchesUrl(const PageUrl& url) const;
  bool MatchesUrl(std::string_view url) const;

  // The pattern in its normal form (scheme and host lower case).
  const std::string& text() const { return text_; }
  uint32_t valid_schemes() const { return valid_schemes_; }

  // Patterns order by their normal form; equal forms are the same pattern.
  bool operator<(const UrlPattern& other) const { return text_ < other.text_; }
  bool operator==(const UrlPattern& other) const { return text_ == other.text_; }

 private:
  bool SchemeAllowed(std::string_view scheme) const;
  bool MatchesHost(std::string_view host) const;

  uint32_t valid_schemes_;
  bool parsed_ = false;
  bool match_all_ = false;
  std::string text_;
  std::string scheme_;  // "*" for any
  std::string host_;    // "" for any (or for files)
  bool match_subdomains_ = false;
  std::string port_;    // "*" for any, "" for the scheme's default
  std::string path_;
};

// The scheme's bit of a mask (kSchemeOther for a scheme without one).
uint32_t UrlSchemeBit(std::string_view scheme);

// What a parse result means, as a sentence.
std::string_view UrlPatternParseResultText(UrlPattern::ParseResult result);

// Whether `text` matches `pattern`, where "*" in the pattern matches any run of characters.
bool MatchesWildcard(std::string_view pattern, std::string_view text);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_URL_PATTERN_H_
