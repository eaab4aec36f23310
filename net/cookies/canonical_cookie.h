// Cookies as the store keeps them: the canonical cookie record, the status that says why a
// cookie was refused or left out, the same-site contexts, the reading of `Set-Cookie` lines and of
// cookie dates, and the factory that builds a cookie from separate fields after checking each one.
// Times are microseconds since 1601-01-01 00:00 UTC; 0 means none (an expiry of 0 is a session
// cookie) and the largest and smallest 64-bit values stand for the infinities.
#ifndef BRONTILE_NET_COOKIES_CANONICAL_COOKIE_H_
#define BRONTILE_NET_COOKIES_CANONICAL_COOKIE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace net {

enum class CookieSameSite : int32_t {
  kUnspecified = -1,
  kNoRestriction = 0,
  kLax = 1,
  kStrict = 2,
};

// How far the request and the page that makes it are from each other.
enum class CookieSameSiteContext : int32_t {
  kCrossSite = 0,
  kSameSiteLax = 1,     // a top-level navigation from another site
  kSameSiteStrict = 2,  // the same site (the fully inclusive context)
};

struct CookieOptions {
  bool include_httponly = false;
  CookieSameSiteContext same_site_context = CookieSameSiteContext::kSameSiteStrict;
  // Options of the framework's own calls: http-only cookies included, every same-site context.
  static CookieOptions MakeAllInclusive() { return {true, CookieSameSiteContext::kSameSiteStrict}; }
};

// Why a cookie was refused or left out; a status without any reason includes the cookie. The
// first numbers are the ones the script layer names in its messages.
enum class CookieExclusionReason : int32_t {
  kHttpOnly = 1,              // an http-only cookie through a call that may not see one
  kSecureOnly = 2,            // a secure cookie for (or from) an insecure URL
  kFailureToStore = 10,       // the cookie could not be made or kept
  kNonCookieableScheme = 11,  // the URL's scheme keeps no cookies
  kInvalidDomain = 14,        // the URL cannot be read, or the domain does not fit it
  kInvalidPrefix = 15,        // a "__Secure-" or "__Host-" name without what the prefix demands
  // Ours from here on.
  kMalformed = 16,            // a name or value with control characters, or nothing at all
  kTooLarge = 17,             // name and value above 4096 bytes
  kSameSiteNoneInsecure = 18, // same-site "None" without Secure
  kPublicSuffix = 19,         // a domain cookie on a public suffix
  kOverwriteSecure = 20,      // an insecure URL replacing a secure cookie
  kOverwriteHttpOnly = 21,    // a call that may not see http-only cookies replacing one
  kSameSiteContext = 22,      // a same-site cookie in a context its rule leaves it out of
  kDomainMismatch = 23,
  kNotOnPath = 24,
  kExpired = 25,
};

class CookieInclusionStatus {
 public:
  CookieInclusionStatus() = default;
  explicit CookieInclusionStatus(CookieExclusionReason reason) { Add(reason); }

  bool IsInclude() const { return bits_ == 0; }
  bool Has(CookieExclusionReason reason) const { return (bits_ >> static_cast<int>(reason)) & 1; }
  void Add(CookieExclusionReason reason) { bits_ |= uint64_t{1} << static_cast<int>(reason); }
  bool HasOnly(CookieExclusionReason reason) const { return bits_ == (uint64_t{1} << static_cast<int>(reason)); }
  uint64_t bits() const { return bits_; }

 private:
  uint64_t bits_ = 0;
};

// The URL of a request as cookies see it.
struct CookieUrl {
  std::string scheme;  // lower case
  std::string host;    // canonical, lower case
  std::string path;    // the path without query and fragment; "/" when empty
  bool host_is_ip = false;
  // Encrypted URLs, and the loopback ones (`localhost` and names below it, 127.0.0.0/8, [::1]),
  // whose requests never leave the machine: a local server may keep secure cookies.
  bool IsSecure() const;
  // Only http, https, ws and wss URLs with a host keep cookies.
  bool IsCookieable() const;
};
std::optional<CookieUrl> ParseCookieUrl(std::string_view url);

inline constexpr int64_t kUnixEpochTime = 11644473600000000;  // 1970-01-01 in store time
inline constexpr size_t kMaxNameValueSize = 4096;
inline constexpr size_t kMaxAttributeValueSize = 1024;
// The longest a Set-Cookie line's cookie lives from its creation: 400 days.
inline constexpr int64_t kMaxCookieLifetime = int64_t{400} * 24 * 3600 * 1000000;

struct CanonicalCookie {
  // Every member has its initialiser; a constructor of our own keeps a value-initialised cookie
  // (a vector's new element) from being zero-filled before they run.
  CanonicalCookie() {}

  std::string name, value, domain, path;
  int64_t creation = 0, expiry = 0, last_access = 0;
  bool secure = false;
  bool http_only = false;
  CookieSameSite same_site = CookieSameSite::kUnspecified;
  int32_t priority = 1;  // 0 low, 1 medium, 2 high
  bool party_scoped = false;

  bool IsHostOnly() const { return domain.empty() || domain[0] != '.'; }
  bool IsPersistent() const { return expiry != 0; }
  bool IsExpired(int64_t now) const { return expiry != 0 && expiry <= now; }
  // Name, domain and path identify a cookie in the store.
  bool IsEquivalent(const CanonicalCookie& other) const {
    return name == other.name && domain == other.domain && path == other.path;
  }
  // The fields are each of a form the factories make: a lower-case domain, a path that starts with
  // "/", no control characters, a secure flag where the name's prefix or "None" demand one.
  bool IsCanonical() const;
  bool IsDomainMatch(const std::string& host) const;
  bool IsOnPath(const std::string& url_path) const;
  // Whether a request to `url` with `options` sends this cookie (reasons added when it does not).
  CookieInclusionStatus IncludeForRequest(const CookieUrl& url, const CookieOptions& options, int64_t now) const;
  bool operator==(const CanonicalCookie&) const = default;
};

// Reads a `Set-Cookie` line received for `url` at `now`. Null with the reasons when the line is
// refused. An expiry (Max-Age or Expires) beyond kMaxCookieLifetime from `now` is cut to it.
std::unique_ptr<CanonicalCookie> ParseSetCookieLine(std::string_view url, std::string_view line, int64_t now,
                                                    CookieInclusionStatus* status);

// A cookie from separate fields, each checked as a `Set-Cookie` line would be (the domain as its
// Domain attribute, an empty one for a host-only cookie; an empty path gives the URL's default
// path). Null with the reasons when a field is refused.
std::unique_ptr<CanonicalCookie> CreateSanitizedCookie(std::string_view url, std::string_view name,
                                                       std::string_view value, std::string_view domain,
                                                       std::string_view path, int64_t creation, int64_t expiry,
                                                       int64_t last_access, bool secure, bool http_only,
                                                       CookieSameSite same_site, int32_t priority, bool party_scoped,
                                                       CookieInclusionStatus* status);

// What CreateSanitizedCookie makes of a cookie's own fields when its URL is "https://" (secure) or
// "http://", the domain without its leading dot, and the path ("/" when empty), with the domain as
// its Domain attribute when it starts with a dot. The fields are checked where they stand, without
// a URL: kAccepted with `domain` and `path` brought to the factory's forms, kRefused when it
// refuses them, kNotPlain (nothing changed) when the host is not a plain lower-case name that the
// URL would leave as it is (upper case, escapes, an address, a last label that starts with a
// digit, ...): those take the factory itself.
enum class CookieFieldsVerdict { kAccepted, kRefused, kNotPlain };
CookieFieldsVerdict SanitizeCookieFieldsOfPlainHost(std::string_view name, std::string_view value, std::string* domain,
                                                    std::string* path, bool secure, CookieSameSite same_site);
// The same check of texts that lie elsewhere (in a message being read), copied into `cookie`'s
// name, value, domain and path as they are judged, so that each byte is read once; `cookie`'s secure
// flag and same-site rule are the ones judged. Bytes from each text's start up to `readable_end`
// may be read (those past the text count for nothing). The texts are copied whatever the verdict:
// kAccepted leaves the factory's forms in `cookie`, kNotPlain the texts as they stand.
CookieFieldsVerdict CopyCookieFieldsOfPlainHost(std::string_view name, std::string_view value, std::string_view domain,
                                                std::string_view path, const char* readable_end,
                                                CanonicalCookie* cookie);

// The cookie-date form of RFC 6265 (section 5.1.1) in store time; nothing for text that holds no
// valid date.
std::optional<int64_t> ParseCookieDate(std::string_view text);

// The default path of a request path: up to, not including, its last "/" ("/" when that is the
// first character or there is none).
std::string CookieDefaultPath(std::string_view url_path);

// Whether `domain` (lower case, no leading dot) is a public suffix; from the system's list.
bool IsPublicSuffix(std::string_view domain);
// The registrable domain of a host (its public suffix and one label more); the host itself when
// it is an address or has no known suffix.
std::string RegistrableDomain(std::string_view host);

}  // namespace net

#endif  // BRONTILE_NET_COOKIES_CANONICAL_COOKIE_H_
