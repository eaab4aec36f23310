// A schemeful site: the scheme and registrable domain of an origin (its host's public suffix and
// one label more, from the system's public-suffix list; the port is dropped), the unit that
// storage and cookies are partitioned by. An opaque origin gives an opaque site, which carries the
// origin's nonce and, when known, the precursor scheme-host-port tuple it was derived from; it is
// equal only to sites of the same nonce and precursor.
#ifndef BRONTILE_NET_BASE_SCHEMEFUL_SITE_H_
#define BRONTILE_NET_BASE_SCHEMEFUL_SITE_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/base/origin.h"

namespace net {

class SchemefulSite {
 public:
  // A fresh opaque site with no precursor.
  SchemefulSite();
  explicit SchemefulSite(const Origin& origin);
  // The site of the origin of a URL text.
  static SchemefulSite FromUrl(std::string_view url_text);
  // An opaque site of a given nonce; `precursor`, when given, must be a tuple origin.
  static SchemefulSite Opaque(std::pair<uint64_t, uint64_t> nonce, std::optional<Origin> precursor);

  bool opaque() const { return opaque_; }
  // The scheme and registrable domain; empty for an opaque site.
  const std::string& scheme() const { return scheme_; }
  const std::string& domain() const { return domain_; }
  // The nonce of an opaque site; {0, 0} for a tuple site.
  std::pair<uint64_t, uint64_t> nonce() const { return nonce_; }
  // The tuple an opaque site came from, when known.
  const std::optional<Origin>& precursor() const { return precursor_; }
  // The precursor's serialisation; empty when there is none.
  std::string PrecursorSerialization() const;

  // "scheme://domain"; "null" for an opaque site.
  std::string Serialize() const;
  // The URL text of the site, "scheme://domain/"; "null" for an opaque site.
  std::string UrlText() const;
  // The tuple origin "scheme://domain" (default port); an opaque origin of the site's nonce for an
  // opaque site.
  Origin ToOrigin() const;

  bool operator==(const SchemefulSite& other) const;
  // Opaque sites sort before tuple sites, among themselves by nonce then precursor.
  std::strong_ordering operator<=>(const SchemefulSite& other) const;

 private:
  bool opaque_ = true;
  std::string scheme_;
  std::string domain_;
  std::pair<uint64_t, uint64_t> nonce_{0, 0};
  std::optional<Origin> precursor_;
};

}  // namespace net

#endif  // BRONTILE_NET_BASE_SCHEMEFUL_SITE_H_
