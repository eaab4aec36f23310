#include "net/cookies/canonical_cookie.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "base/logging.h"
#include "base/strings/string_capacity.h"
#include "net/base/ip_address.h"
#include "net/base/url_host.h"
#include "net/cookies/cookie_fields_copy.h"

namespace net {

namespace {

bool IsCookieWhitespace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsCookieWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsCookieWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// As Lower(a) == Lower(b), without making either.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Control characters other than tab are refused in names and values (RFC 6265bis 5.6).
bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

struct PublicSuffixRules {
  std::set<std::string, std::less<>> exact, wildcard, exception;
  bool loaded = false;
};

const PublicSuffixRules& Rules() {
  static PublicSuffixRules* rules = [] {
    auto* r = new PublicSuffixRules;
    std::ifstream in("/usr/share/publicsuffix/public_suffix_list.dat");
    std::string line;
    while (std::getline(in, line)) {
      std::string_view rule = Trim(line);
      if (const size_t space = rule.find_first_of(" \t\r"); space != std::string_view::npos) rule = rule.substr(0, space);
      if (rule.empty() || rule.starts_with("//")) continue;
      r->loaded = true;
      // Non-ASCII rules stay as written: hosts here are ASCII (punycode rules are matched as such).
      if (rule.starts_with("!")) r->exception.insert(Lower(rule.substr(1)));
      else if (rule.starts_with("*.")) r->wildcard.insert(Lower(rule.substr(2)));
      else r->exact.insert(Lower(rule));
    }
    return r;
  }();
  return *rules;
}

}  // namespace

bool IsPublicSuffix(std::string_view domain) {
  if (domain.empty()) return false;
  const PublicSuffixRules& rules = Rules();
  if (rules.exception.contains(domain)) return false;
  if (rules.exact.contains(domain)) return true;
  const size_t dot = domain.find('.');
  // The default rule "*": every top-level label is a suffix.
  if (dot == std::string_view::npos) return true;
  return rules.wildcard.contains(domain.substr(dot + 1));
}

std::string RegistrableDomain(std::string_view host) {
  if (host.empty() || CanonicalizeHost(host).kind == HostKind::kIPv4 || host.front() == '[') return std::string(host);
  std::string_view rest = host;
  std::string_view previous;
  while (true) {
    if (IsPublicSuffix(rest)) return previous.empty() ? std::string(host) : std::string(previous);
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::string(host);
    previous = rest;
    rest = rest.substr(dot + 1);
  }
}

bool CookieUrl::IsCookieable() const {
  // A host that starts with a dot would read as a domain cookie's domain.
  return !host.empty() && host.front() != '.' && (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss");
}

bool CookieUrl::IsSecure() const {
  if (scheme == "https" || scheme == "wss") return true;
  if (scheme != "http" && scheme != "ws") return false;
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  const std::string_view literal =
      host.starts_with("[") && host.ends_with("]") ? std::string_view(host).substr(1, host.size() - 2) : host;
  const std::optional<IPAddress> address = IPAddress::FromLiteral(literal);
  return address && address->IsLoopback();
}

std::optional<CookieUrl> ParseCookieUrl(std::string_view url) {
  std::optional<ParsedUrl> parsed = ParseUrl(url);
  if (!parsed) return std::nullopt;
  CookieUrl out;
  out.scheme = parsed->scheme;
  out.host = parsed->host;
  // Cookies of an IPv6 host are kept under the bracketed form.
  const CanonicalHost canonical = CanonicalizeHost(out.host);
  out.host_is_ip = canonical.kind == HostKind::kIPv4 || canonical.kind == HostKind::kIPv6 || out.host.starts_with("[");
  std::string_view rest = parsed->rest;
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  // A path with raw control characters is no URL a request could have.
  if (HasControlCharacter(rest)) return std::nullopt;
  out.path = rest.empty() || rest.front() != '/' ? "/" : std::string(rest);
  return out;
}

std::string CookieDefaultPath(std::string_view url_path) {
  if (url_path.empty() || url_path.front() != '/') return "/";
  const size_t last = url_path.rfind('/');
  if (last == 0) return "/";
  return std::string(url_path.substr(0, last));
}

std::optional<int64_t> ParseCookieDate(std::string_view text) {
  auto is_delimiter = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x2f) || (u >= 0x3b && u <= 0x40) || (u >= 0x5b && u <= 0x60) ||
           (u >= 0x7b && u <= 0x7e);
  };
  auto digits = [](std::string_view t, size_t min, size_t max, int* out) -> size_t {
    size_t n = 0;
    int value = 0;
    while (n < t.size() && n < max && t[n] >= '0' && t[n] <= '9') value = value * 10 + (t[n++] - '0');
    if (n < min) return 0;
    *out = value;
    return n;
  };
  bool found_time = false, found_day = false, found_month = false, found_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delimiter(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !is_delimiter(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    i = end;
    if (token.empty()) continue;
    // Each production takes its first matching token; the rest of a token after the digits is free.
    if (!found_time) {
      int h = 0, m = 0, s = 0;
      size_t n = digits(token, 1, 2, &h);
      if (n && n < token.size() && token[n] == ':') {
        size_t n2 = digits(token.substr(n + 1), 1, 2, &m);
        if (n2 && n + 1 + n2 < token.size() && token[n + 1 + n2] == ':') {
          size_t n3 = digits(token.substr(n + 2 + n2), 1, 2, &s);
          const size_t used = n + 2 + n2 + n3;
          if (n3 && (used == token.size() || !(token[used] >= '0' && token[used] <= '9'))) {
            found_time = true;
            hour = h, minute = m, second = s;
            continue;
          }
        }
      }
    }
    if (!found_day) {
      int d = 0;
      size_t n = digits(token, 1, 2, &d);
      if (n && (n == token.size() || !(token[n] >= '0' && token[n] <= '9'))) {
        found_day = true;
        day = d;
        continue;
      }
    }
    if (!found_month && token.size() >= 3) {
      const std::string prefix = Lower(token.substr(0, 3));
      auto it = std::find(kMonths.begin(), kMonths.end(), prefix);
      if (it != kMonths.end()) {
        found_month = true;
        month = static_cast<int>(it - kMonths.begin()) + 1;
        continue;
      }
    }
    if (!found_year) {
      int y = 0;
      size_t n = digits(token, 2, 4, &y);
      if (n && (n == token.size() || !(token[n] >= '0' && token[n] <= '9'))) {
        found_year = true;
        year = y;
        continue;
      }
    }
  }
  if (found_year && year >= 70 && year <= 99) year += 1900;
  if (found_year && year >= 0 && year <= 69) year += 2000;
  if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDaysInMonth[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  // Days from 1970-01-01 of a civil date.
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = int64_t{era} * 146097 + doe - 719468;
  const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return seconds * 1000000 + kUnixEpochTime;
}

bool CanonicalCookie::IsDomainMatch(const std::string& host) const {
  if (IsHostOnly()) return host == domain;
  const std::string_view bare = std::string_view(domain).substr(1);
  return host == bare || (host.size() > domain.size() && host.ends_with(domain));
}

bool CanonicalCookie::IsOnPath(const std::string& url_path) const {
  if (path.empty() || !url_path.starts_with(path)) return false;
  return url_path.size() == path.size() || path.back() == '/' || url_path[path.size()] == '/';
}

bool CanonicalCookie::IsCanonical() const {
  if (HasControlCharacter(name) || HasControlCharacter(value) || (name.empty() && value.empty())) return false;
  if (name.size() + value.size() > kMaxNameValueSize) return false;
  // A default path may hold ";" (URL paths do); a Path attribute never does.
  if (path.empty() || path.front() != '/' || HasControlCharacter(path)) return false;
  if (domain.empty() || domain == "." || Lower(domain) != domain) return false;
  if (name.find('=') != std::string::npos || name.find(';') != std::string::npos ||
      value.find(';') != std::string::npos)
    return false;
  if (StartsWithNoCase(name, "__Secure-") && !secure) return false;
  if (StartsWithNoCase(name, "__Host-") && (!secure || !IsHostOnly() || path != "/")) return false;
  if (same_site == CookieSameSite::kNoRestriction && !secure) return false;
  if (priority < 0 || priority > 2) return false;
  return true;
}

CookieInclusionStatus CanonicalCookie::IncludeForRequest(const CookieUrl& url, const CookieOptions& options,
                                                         int64_t now) const {
  CookieInclusionStatus status;
  if (!url.IsCookieable()) status.Add(CookieExclusionReason::kNonCookieableScheme);
  if (http_only && !options.include_httponly) status.Add(CookieExclusionReason::kHttpOnly);
  if (secure && !url.IsSecure()) status.Add(CookieExclusionReason::kSecureOnly);
  if (!IsDomainMatch(url.host)) status.Add(CookieExclusionReason::kDomainMismatch);
  if (!IsOnPath(url.path)) status.Add(CookieExclusionReason::kNotOnPath);
  if (IsExpired(now)) status.Add(CookieExclusionReason::kExpired);
  // Strict cookies go only with same-site requests; lax ones (and those that name no rule) also
  // with top-level navigations from elsewhere.
  const bool strict_needed = same_site == CookieSameSite::kStrict;
  const bool lax_needed = same_site == CookieSameSite::kLax || same_site == CookieSameSite::kUnspecified;
  if ((strict_needed && options.same_site_context != CookieSameSiteContext::kSameSiteStrict) ||
      (lax_needed && options.same_site_context == CookieSameSiteContext::kCrossSite))
    status.Add(CookieExclusionReason::kSameSiteContext);
  return status;
}

namespace {

// The domain a cookie gets from its Domain attribute (`attribute` without its leading dot,
// lower case; empty for none): the host for a host-only cookie, "." + the attribute for a domain
// cookie. Nothing with the reason when the attribute does not fit the URL.
std::optional<std::string> CookieDomain(const CookieUrl& url, std::string attribute, CookieInclusionStatus* status) {
  if (attribute.empty()) return url.host;
  if (url.host_is_ip) {
    // An address takes only itself as a domain, and then the cookie is host-only.
    if (attribute == url.host) return url.host;
    status->Add(CookieExclusionReason::kInvalidDomain);
    return std::nullopt;
  }
  if (IsPublicSuffix(attribute)) {
    if (attribute == url.host) return url.host;
    status->Add(CookieExclusionReason::kPublicSuffix);
    status->Add(CookieExclusionReason::kInvalidDomain);
    return std::nullopt;
  }
  if (url.host != attribute && !url.host.ends_with("." + attribute)) {
    status->Add(CookieExclusionReason::kInvalidDomain);
    return std::nullopt;
  }
  return "." + attribute;
}

// The checks that a line and the factory share, once the fields are read.
std::unique_ptr<CanonicalCookie> FinishCookie(const CookieUrl& url, CanonicalCookie cookie, bool has_domain_attribute,
                                              CookieInclusionStatus* status) {
  if (cookie.secure && !url.IsSecure()) status->Add(CookieExclusionReason::kSecureOnly);
  if (cookie.same_site == CookieSameSite::kNoRestriction && !cookie.secure)
    status->Add(CookieExclusionReason::kSameSiteNoneInsecure);
  if (StartsWithNoCase(cookie.name, "__Secure-") && (!cookie.secure || !url.IsSecure()))
    status->Add(CookieExclusionReason::kInvalidPrefix);
  if (StartsWithNoCase(cookie.name, "__Host-") &&
      (!cookie.secure || !url.IsSecure() || has_domain_attribute || cookie.path != "/"))
    status->Add(CookieExclusionReason::kInvalidPrefix);
  if (!status->IsInclude()) return nullptr;
  return std::make_unique<CanonicalCookie>(std::move(cookie));
}

bool ReadUrl(std::string_view text, CookieInclusionStatus* status, CookieUrl* url) {
  std::optional<CookieUrl> parsed = ParseCookieUrl(text);
  if (!parsed) {
    status->Add(CookieExclusionReason::kInvalidDomain);
    return false;
  }
  *url = std::move(*parsed);
  if (!url->IsCookieable()) {
    status->Add(CookieExclusionReason::kNonCookieableScheme);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<CanonicalCookie> ParseSetCookieLine(std::string_view url_text, std::string_view line, int64_t now,
                                                    CookieInclusionStatus* status) {
  CookieInclusionStatus local;
  if (!status) status = &local;
  CookieUrl url;
  if (!ReadUrl(url_text, status, &url)) return nullptr;
  // A line break or NUL ends the line (RFC 6265bis 5.6, step 1).
  line = line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3)));
  // A control character anywhere else refuses the whole line (step 2).
  if (HasControlCharacter(line)) {
    status->Add(CookieExclusionReason::kMalformed);
    return nullptr;
  }
  const size_t semicolon = line.find(';');
  const std::string_view pair = line.substr(0, semicolon);
  CanonicalCookie cookie;
  if (const size_t equals = pair.find('='); equals == std::string_view::npos) {
    cookie.value = std::string(Trim(pair));
  } else {
    cookie.name = std::string(Trim(pair.substr(0, equals)));
    cookie.value = std::string(Trim(pair.substr(equals + 1)));
  }
  if ((cookie.name.empty() && cookie.value.empty()) || HasControlCharacter(cookie.name) ||
      HasControlCharacter(cookie.value)) {
    status->Add(CookieExclusionReason::kMalformed);
    return nullptr;
  }
  if (cookie.name.size() + cookie.value.size() > kMaxNameValueSize) {
    status->Add(CookieExclusionReason::kTooLarge);
    return nullptr;
  }
  std::optional<int64_t> max_age_expiry, expires;
  std::string domain_attribute;
  bool has_domain = false;
  std::string path_attribute;
  std::string_view attributes = semicolon == std::string_view::npos ? std::string_view() : line.substr(semicolon + 1);
  while (!attributes.empty()) {
    const size_t next = attributes.find(';');
    const std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
    const size_t equals = av.find('=');
    const std::string_view key = Trim(av.substr(0, equals));
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : Trim(av.substr(equals + 1));
    if (value.size() > kMaxAttributeValueSize) continue;
    if (EqualsNoCase(key, "expires")) {
      if (std::optional<int64_t> date = ParseCookieDate(value)) expires = date;
    } else if (EqualsNoCase(key, "max-age")) {
      // A leading "-" or digits, nothing else.
      std::string_view digits = value;
      const bool negative = !digits.empty() && digits.front() == '-';
      if (negative) digits.remove_prefix(1);
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      int64_t seconds = 0;
      for (char c : digits) {
        if (seconds > (std::numeric_limits<int64_t>::max() / 1000000 - 9) / 10) {
          seconds = std::numeric_limits<int64_t>::max() / 1000000;
          break;
        }
        seconds = seconds * 10 + (c - '0');
      }
      if (negative || seconds == 0) {
        max_age_expiry = int64_t{1};  // the earliest time there is
      } else {
        const int64_t micros = seconds * 1000000;
        max_age_expiry = micros > std::numeric_limits<int64_t>::max() - now ? std::numeric_limits<int64_t>::max() - 1
                                                                           : now + micros;
      }
    } else if (EqualsNoCase(key, "domain")) {
      std::string_view domain = value;
      if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
      if (domain.empty()) continue;
      has_domain = true;
      domain_attribute = Lower(domain);
    } else if (EqualsNoCase(key, "path")) {
      path_attribute = !value.empty() && value.front() == '/' ? std::string(value) : std::string();
    } else if (EqualsNoCase(key, "secure")) {
      cookie.secure = true;
    } else if (EqualsNoCase(key, "httponly")) {
      cookie.http_only = true;
    } else if (EqualsNoCase(key, "samesite")) {
      if (EqualsNoCase(value, "strict")) cookie.same_site = CookieSameSite::kStrict;
      else if (EqualsNoCase(value, "lax")) cookie.same_site = CookieSameSite::kLax;
      else if (EqualsNoCase(value, "none")) cookie.same_site = CookieSameSite::kNoRestriction;
      else cookie.same_site = CookieSameSite::kUnspecified;
    }
  }
  std::optional<std::string> domain = CookieDomain(url, domain_attribute, status);
  if (!domain) return nullptr;
  cookie.domain = std::move(*domain);
  cookie.path = path_attribute.empty() ? CookieDefaultPath(url.path) : path_attribute;
  cookie.creation = cookie.last_access = now;
  cookie.expiry = max_age_expiry ? *max_age_expiry : expires.value_or(0);
  // A server's cookie lives at most kMaxCookieLifetime, however far its Max-Age or Expires.
  if (cookie.expiry != 0 && now <= std::numeric_limits<int64_t>::max() - kMaxCookieLifetime &&
      cookie.expiry > now + kMaxCookieLifetime)
    cookie.expiry = now + kMaxCookieLifetime;
  return FinishCookie(url, std::move(cookie), has_domain, status);
}

std::unique_ptr<CanonicalCookie> CreateSanitizedCookie(std::string_view url_text, std::string_view name,
                                                       std::string_view value, std::string_view domain,
                                                       std::string_view path, int64_t creation, int64_t expiry,
                                                       int64_t last_access, bool secure, bool http_only,
                                                       CookieSameSite same_site, int32_t priority, bool party_scoped,
                                                       CookieInclusionStatus* status) {
  CookieInclusionStatus local;
  if (!status) status = &local;
  CookieUrl url;
  if (!ReadUrl(url_text, status, &url)) return nullptr;
  // Each field must survive being written into a line: no separators where a line would split.
  if ((name.empty() && value.empty()) || HasControlCharacter(name) || HasControlCharacter(value) ||
      name.find_first_of("=;") != std::string_view::npos || value.find(';') != std::string_view::npos ||
      Trim(name) != name || Trim(value) != value) {
    status->Add(CookieExclusionReason::kMalformed);
    return nullptr;
  }
  if (name.size() + value.size() > kMaxNameValueSize) {
    status->Add(CookieExclusionReason::kTooLarge);
    return nullptr;
  }
  if (!path.empty() && (path.front() != '/' || path.find_first_of(";") != std::string_view::npos ||
                        HasControlCharacter(path) || path.size() > kMaxAttributeValueSize)) {
    status->Add(CookieExclusionReason::kFailureToStore);
    return nullptr;
  }
  std::string_view domain_attribute = domain;
  if (!domain_attribute.empty() && domain_attribute.front() == '.') domain_attribute.remove_prefix(1);
  if (HasControlCharacter(domain_attribute) || domain_attribute.size() > kMaxAttributeValueSize) {
    status->Add(CookieExclusionReason::kInvalidDomain);
    return nullptr;
  }
  std::optional<std::string> cookie_domain = CookieDomain(url, Lower(domain_attribute), status);
  if (!cookie_domain) return nullptr;
  CanonicalCookie cookie;
  cookie.name = std::string(name);
  cookie.value = std::string(value);
  cookie.domain = std::move(*cookie_domain);
  cookie.path = path.empty() ? CookieDefaultPath(url.path) : std::string(path);
  cookie.creation = creation;
  cookie.expiry = expiry;
  cookie.last_access = last_access;
  cookie.secure = secure;
  cookie.http_only = http_only;
  cookie.same_site = same_site;
  cookie.priority = std::clamp(priority, 0, 2);
  cookie.party_scoped = party_scoped;
  return FinishCookie(url, std::move(cookie), !domain_attribute.empty(), status);
}

namespace {

// What a byte is to a cookie's fields: a control character (tab aside), ";" or "=", and whether a
// plain host name may not hold it (anything but lower-case letters, digits, "-", "_" and ".").
enum : uint8_t { kControlByte = 1, kSemicolonByte = 2, kEqualsByte = 4, kNotHostByte = 8 };

#if defined(__x86_64__)

// The lanes of `v` that hold a byte of a kind in `kWanted`, all ones, the others zero.
template <uint8_t kWanted>
[[gnu::always_inline]] inline __m128i WantedLanes(__m128i v) {
  __m128i hit = _mm_setzero_si128();
  if constexpr ((kWanted & kControlByte) != 0) {
    const __m128i below_space = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
    const __m128i tab = _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'));
    hit = _mm_or_si128(_mm_andnot_si128(tab, below_space), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
  }
  if constexpr ((kWanted & kSemicolonByte) != 0) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(';')));
  if constexpr ((kWanted & kEqualsByte) != 0) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
  if constexpr ((kWanted & kNotHostByte) != 0) {
    // A byte from `low` to `low + span`: its distance from `low` is at most `span`, unsigned.
    const auto within = [v](char low, char span) {
      const __m128i distance = _mm_sub_epi8(v, _mm_set1_epi8(low));
      return _mm_cmpeq_epi8(_mm_min_epu8(distance, _mm_set1_epi8(span)), distance);
    };
    const __m128i host = _mm_or_si128(_mm_or_si128(within('a', 25), within('0', 9)),
                                      _mm_or_si128(within('-', 1), _mm_cmpeq_epi8(v, _mm_set1_epi8('_'))));
    hit = _mm_or_si128(hit, _mm_andnot_si128(host, _mm_set1_epi8(-1)));
  }
  return hit;
}

// The bytes of `v` of a kind in `kWanted`, one bit a byte.
template <uint8_t kWanted>
[[gnu::always_inline]] inline int WantedBytes(__m128i v) {
  return _mm_movemask_epi8(WantedLanes<kWanted>(v));
}

template <typename T>
inline uint64_t Load(const char* at) {
  T v;
  std::memcpy(&v, at, sizeof(v));
  return v;
}

// Whether `text` holds a byte of a kind in `kWanted`, 16 bytes at a time. Only the text's own
// bytes are read: a text of 16 or more ends with a block that overlaps the one before it, a
// shorter one is read as two halves that overlap, and a byte seen twice counts once.
template <uint8_t kWanted>
[[gnu::always_inline]] inline bool HoldsAny(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16)
      if (WantedBytes<kWanted>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0) return true;
    return WantedBytes<kWanted>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))) != 0;
  }
  if (n >= 8) {
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
    return WantedBytes<kWanted>(_mm_unpacklo_epi64(first, last)) != 0;
  }
  uint64_t word = 0;
  int lanes = 0;  // the bytes of `word` that hold the text's
  if (n >= 4) {
    word = Load<uint32_t>(p) | Load<uint32_t>(p + n - 4) << 32;
    lanes = 0xff;
  } else if (n >= 2) {
    word = Load<uint16_t>(p) | Load<uint16_t>(p + n - 2) << 16;
    lanes = 0x0f;
  } else if (n == 1) {
    word = static_cast<unsigned char>(p[0]);
    lanes = 0x01;
  }
  return (WantedBytes<kWanted>(_mm_cvtsi64_si128(static_cast<int64_t>(word))) & lanes) != 0;
}

#else

constexpr auto kFieldBytes = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
      table[c] = kNotHostByte;
  for (int c = 0; c < 0x20; ++c)
    if (c != '\t') table[c] |= kControlByte;
  table[0x7f] |= kControlByte;
  table[';'] |= kSemicolonByte;
  table['='] |= kEqualsByte;
  return table;
}();

// Whether `text` holds a byte of a kind in `kWanted`.
template <uint8_t kWanted>
inline bool HoldsAny(std::string_view text) {
  uint8_t seen = 0;
  for (char c : text) seen |= kFieldBytes[static_cast<unsigned char>(c)];
  return (seen & kWanted) != 0;
}

#endif

// IsPlainHostName through the table: not empty, no leading dot, only the bytes a plain host name
// holds, and a last label (before one trailing dot) that does not start with a digit.
inline bool IsPlainHost(std::string_view host) {
  if (host.empty() || host.front() == '.' || HoldsAny<kNotHostByte>(host)) return false;
  std::string_view last = host.size() > 1 && host.back() == '.' ? host.substr(0, host.size() - 1) : host;
  last = last.substr(last.rfind('.') + 1);  // npos + 1 is 0
  return !last.empty() && !(last.front() >= '0' && last.front() <= '9');
}

// Whether `name` starts with "__Secure-" or "__Host-" in any case: both start with two
// underscores, which most names lack.
inline bool MayHavePrefix(std::string_view name) { return name.size() >= 7 && name[0] == '_' && name[1] == '_'; }

// The factory's checks of the fields of a cookie whose host is plain, once the bytes of its name,
// value and path are judged (`bytes_refused`: one of them holds a byte the factory refuses there).
[[gnu::always_inline]] inline CookieFieldsVerdict FinishPlainHostFields(std::string_view name, std::string_view value,
                                                                        std::string* domain, std::string* path,
                                                                        bool bytes_refused, bool secure,
                                                                        CookieSameSite same_site) {
  // From here on the factory's URL would be read with the host as its host, not an address, with the
  // scheme the secure flag names; a path that starts with "/" cannot move the host, and every path
  // the URL read refuses (a control character before "?" or "#") the path check below refuses too.
  const bool domain_cookie = domain->front() == '.';  // a plain host is never empty
  const auto padded = [](std::string_view text) {
    return !text.empty() && (IsCookieWhitespace(text.front()) || IsCookieWhitespace(text.back()));
  };
  if ((name.empty() && value.empty()) || bytes_refused || padded(name) || padded(value))
    return CookieFieldsVerdict::kRefused;
  if (name.size() + value.size() > kMaxNameValueSize) return CookieFieldsVerdict::kRefused;
  if (!path->empty() && (path->front() != '/' || path->size() > kMaxAttributeValueSize))
    return CookieFieldsVerdict::kRefused;
  // The Domain attribute is the host itself, so it always fits; on a public suffix the cookie
  // stays host-only.
  if (domain_cookie && domain->size() - 1 > kMaxAttributeValueSize) return CookieFieldsVerdict::kRefused;
  const bool path_is_root = path->empty() || *path == "/";
  if (same_site == CookieSameSite::kNoRestriction && !secure) return CookieFieldsVerdict::kRefused;
  if (MayHavePrefix(name)) {
    if (StartsWithNoCase(name, "__Secure-") && !secure) return CookieFieldsVerdict::kRefused;
    if (StartsWithNoCase(name, "__Host-") && (!secure || domain_cookie || !path_is_root))
      return CookieFieldsVerdict::kRefused;
  }
  if (domain_cookie && IsPublicSuffix(std::string_view(*domain).substr(1))) domain->erase(0, 1);
  if (path->empty()) path->push_back('/');
  return CookieFieldsVerdict::kAccepted;
}

#if defined(__x86_64__)

// The longest text copied through a register: what a string holds in its own buffer.
constexpr size_t kShortText = 15;

// Sixteen lanes kept, then sixteen cleared: from `16 - n` on, the mask that keeps the first n.
alignas(16) constexpr signed char kKeepLanes[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// All ones in the first n (at most 16) lanes, zeros above.
[[gnu::always_inline]] inline __m128i FirstLanes(size_t n) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeepLanes + 16 - n));
}

// The n (at most 15) bytes at `p` in the low lanes, zeros above. Sixteen bytes are read from `p`
// when `readable_end` leaves room for them (always when kRoomy: the caller has found room for
// every text), the text's own bytes alone otherwise.
template <bool kRoomy>
[[gnu::always_inline]] inline __m128i LoadShortText(const char* p, size_t n, const char* readable_end) {
  if (!kRoomy && readable_end - p < 16) [[unlikely]] {
    alignas(16) char bytes[16] = {};
    std::memcpy(bytes, p, n);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
  }
  return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), FirstLanes(n));
}

// What the string's own contract says it holds, told to the compiler, which cannot tell that the
// bytes stored into a string leave its size alone.
[[gnu::always_inline]] inline void HoldsBytes(const std::string& text, size_t n) {
  if (text.size() != n) __builtin_unreachable();
}

// `out` made the n (at most 15) bytes in the low lanes of `v`, whose other lanes are zero. With
// kFresh `out` is as its constructor left it and holds nothing to release: it is made again where
// it lies, so that the compiler knows where its bytes are and stores them there without looking the
// place up after every byte it writes.
template <bool kFresh>
[[gnu::always_inline]] inline void StoreShortText(__m128i v, size_t n, std::string* out) {
  if constexpr (kFresh) {
    DCHECK(out->empty() && out->capacity() == std::string().capacity()) << "a string that has held bytes";
    std::construct_at(out);
  } else {
    out->clear();
  }
  HoldsBytes(*out, 0);
  base::AssumeMinimumCapacity(*out);
  out->resize(kShortText);  // within the string's own buffer, so nothing is allocated
  // The sixteenth byte, a zero, lands on the terminator.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out->data()), v);
  HoldsBytes(*out, kShortText);
  out->resize(n);
}

// Copies `text` into `out`, each byte read once; the lanes of the text's bytes of a kind in
// kWanted (of a text longer than a register: every lane when it holds one, none otherwise), so
// that the verdicts of several texts take one test.
template <uint8_t kWanted, bool kRoomy, bool kFresh>
[[gnu::always_inline]] inline __m128i CopyTextFindingAny(std::string_view text, const char* readable_end,
                                                         std::string* out) {
  const size_t n = text.size();
  if (n > kShortText) {
    out->assign(text);
    return HoldsAny<kWanted>(text) ? _mm_set1_epi8(-1) : _mm_setzero_si128();
  }
  const __m128i v = LoadShortText<kRoomy>(text.data(), n, readable_end);
  StoreShortText<kFresh>(v, n, out);
  return _mm_and_si128(WantedLanes<kWanted>(v), FirstLanes(n));
}

// Copies `domain` into `out`, each byte read once; whether the host it names (a domain cookie's
// without its dot) is plain, as IsPlainHost judges it.
template <bool kRoomy, bool kFresh>
[[gnu::always_inline]] inline bool CopyDomainOfPlainHost(std::string_view domain, const char* readable_end,
                                                         std::string* out) {
  const size_t n = domain.size();
  if (n > kShortText) {
    out->assign(domain);
    return IsPlainHost(domain.substr(domain.front() == '.' ? 1 : 0));
  }
  const __m128i v = LoadShortText<kRoomy>(domain.data(), n, readable_end);
  StoreShortText<kFresh>(v, n, out);
  if (n == 0) return false;
  // The host's lanes: all of the domain's but a domain cookie's dot.
  const unsigned start = domain[0] == '.' ? 1 : 0;
  const uint32_t host = ((1u << n) - 1) & ~uint32_t{start};
  if (host == 0 || (WantedBytes<kNotHostByte>(v) & host) != 0) return false;
  const uint32_t dots = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))) & host;
  if ((dots >> start) & 1) return false;
  // The last label: after the last dot before one trailing dot (of a host of more than one byte).
  const unsigned end = static_cast<unsigned>(n - start > 1 && ((dots >> (n - 1)) & 1) ? n - 1 : n);
  const uint32_t before = dots & ((1u << end) - 1);
  const unsigned label = before != 0 ? static_cast<unsigned>(std::bit_width(before)) : start;
  return label < end && !(domain[label] >= '0' && domain[label] <= '9');
}

// CopyCookieFieldsOfPlainHost's work, with kRoomy when 16 bytes from every text's start can be read
// and kFresh for a cookie whose texts are as its constructor left them.
template <bool kRoomy, bool kFresh>
[[gnu::always_inline]] inline CookieFieldsVerdict CopyFieldsOfPlainHost(std::string_view name, std::string_view value,
                                                                        std::string_view domain, std::string_view path,
                                                                        const char* readable_end,
                                                                        CanonicalCookie* cookie) {
  const bool plain = CopyDomainOfPlainHost<kRoomy, kFresh>(domain, readable_end, &cookie->domain);
  const __m128i name_found = CopyTextFindingAny<kControlByte | kSemicolonByte | kEqualsByte, kRoomy, kFresh>(
      name, readable_end, &cookie->name);
  const __m128i value_found =
      CopyTextFindingAny<kControlByte | kSemicolonByte, kRoomy, kFresh>(value, readable_end, &cookie->value);
  const __m128i path_found =
      CopyTextFindingAny<kControlByte | kSemicolonByte, kRoomy, kFresh>(path, readable_end, &cookie->path);
  const bool bytes_refused = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(name_found, value_found), path_found)) != 0;
  if (!plain) return CookieFieldsVerdict::kNotPlain;
  return FinishPlainHostFields(cookie->name, cookie->value, &cookie->domain, &cookie->path, bytes_refused,
                               cookie->secure, cookie->same_site);
}

#endif

}  // namespace

CookieFieldsVerdict SanitizeCookieFieldsOfPlainHost(std::string_view name, std::string_view value, std::string* domain,
                                                    std::string* path, bool secure, CookieSameSite same_site) {
  const bool domain_cookie = !domain->empty() && domain->front() == '.';
  const std::string_view host = domain_cookie ? std::string_view(*domain).substr(1) : std::string_view(*domain);
  if (!IsPlainHost(host)) return CookieFieldsVerdict::kNotPlain;
  // The factory's checks of the bytes of the name, value and path, one pass over each.
  const bool bytes_refused = HoldsAny<kControlByte | kSemicolonByte | kEqualsByte>(name) ||
                             HoldsAny<kControlByte | kSemicolonByte>(value) ||
                             HoldsAny<kControlByte | kSemicolonByte>(*path);
  return FinishPlainHostFields(name, value, domain, path, bytes_refused, secure, same_site);
}

namespace {

template <bool kFresh>
[[gnu::always_inline]] inline CookieFieldsVerdict CopyFieldsOfPlainHostInto(std::string_view name,
                                                                            std::string_view value,
                                                                            std::string_view domain,
                                                                            std::string_view path,
                                                                            const char* readable_end,
                                                                            CanonicalCookie* cookie) {
#if defined(__x86_64__)
  // One test for all four texts: the room from the one that starts last (a text that starts past
  // `readable_end` gives none).
  const auto start = [](std::string_view text) { return reinterpret_cast<uintptr_t>(text.data()); };
  const uintptr_t last = std::max({start(name), start(value), start(domain), start(path)});
  if (static_cast<intptr_t>(reinterpret_cast<uintptr_t>(readable_end) - last) >= 16)
    return CopyFieldsOfPlainHost<true, kFresh>(name, value, domain, path, readable_end, cookie);
  return CopyFieldsOfPlainHost<false, kFresh>(name, value, domain, path, readable_end, cookie);
#else
  (void)readable_end;
  cookie->name.assign(name);
  cookie->value.assign(value);
  cookie->domain.assign(domain);
  cookie->path.assign(path);
  return SanitizeCookieFieldsOfPlainHost(cookie->name, cookie->value, &cookie->domain, &cookie->path, cookie->secure,
                                         cookie->same_site);
#endif
}

}  // namespace

CookieFieldsVerdict CopyCookieFieldsOfPlainHost(std::string_view name, std::string_view value, std::string_view domain,
                                                std::string_view path, const char* readable_end,
                                                CanonicalCookie* cookie) {
  return CopyFieldsOfPlainHostInto<false>(name, value, domain, path, readable_end, cookie);
}

CookieFieldsVerdict CopyCookieFieldsOfPlainHostIntoNew(std::string_view name, std::string_view value,
                                                       std::string_view domain, std::string_view path,
                                                       const char* readable_end, CanonicalCookie* cookie) {
  return CopyFieldsOfPlainHostInto<true>(name, value, domain, path, readable_end, cookie);
}

}  // namespace net
