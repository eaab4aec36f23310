/*
 * Reduces an origin to its site and turns a site back into text or an origin. Each site is in one
 * of two states: opaque, where the nonce and precursor identify it, or tuple, where scheme and
 * domain do. Comparison and serialisation branch on that flag first.
 */
#include "net/base/schemeful_site.h"

#include "net/cookies/canonical_cookie.h"

namespace net {

// A default Origin draws a random nonce; only that is kept.
SchemefulSite::SchemefulSite() : nonce_(Origin().nonce()) {}

SchemefulSite::SchemefulSite(const Origin& origin) {
  if (origin.opaque()) {
    nonce_ = origin.nonce();
    return;
  }
  opaque_ = false;
  scheme_ = origin.scheme();
  domain_ = RegistrableDomain(origin.host());
}

SchemefulSite SchemefulSite::FromUrl(std::string_view url_text) { return SchemefulSite(Origin::Create(url_text)); }

SchemefulSite SchemefulSite::Opaque(std::pair<uint64_t, uint64_t> nonce, std::optional<Origin> precursor) {
  SchemefulSite site;
  site.nonce_ = nonce;
  // An opaque precursor is dropped, not refused, and leaves a site with none.
  if (precursor && !precursor->opaque()) site.precursor_ = std::move(precursor);
  return site;
}

std::string SchemefulSite::PrecursorSerialization() const {
  return precursor_ ? precursor_->Serialize() : std::string();
}

std::string SchemefulSite::Serialize() const { return opaque_ ? "null" : scheme_ + "://" + domain_; }

std::string SchemefulSite::UrlText() const { return opaque_ ? "null" : Serialize() + "/"; }

Origin SchemefulSite::ToOrigin() const {
  // The precursor is lost here: opaque sites that differ only in it give equal origins.
  if (opaque_) return Origin::CreateOpaque(nonce_);
  std::optional<Origin> origin = Origin::FromTuple(scheme_, domain_, std::nullopt);
  return origin ? std::move(*origin) : Origin::CreateOpaque(nonce_);
}

bool SchemefulSite::operator==(const SchemefulSite& other) const {
  if (opaque_ != other.opaque_) return false;
  if (opaque_) return nonce_ == other.nonce_ && precursor_ == other.precursor_;
  return scheme_ == other.scheme_ && domain_ == other.domain_;
}

std::strong_ordering SchemefulSite::operator<=>(const SchemefulSite& other) const {
  if (opaque_ != other.opaque_) return opaque_ ? std::strong_ordering::less : std::strong_ordering::greater;
  if (opaque_) {
    if (auto c = nonce_ <=> other.nonce_; c != 0) return c;
    // With equal nonces, the site without a precursor sorts first. Past this check both sides have
    // one or neither has, so testing one side is enough.
    if (precursor_.has_value() != other.precursor_.has_value())
      return precursor_ ? std::strong_ordering::greater : std::strong_ordering::less;
    return precursor_ ? *precursor_ <=> *other.precursor_ : std::strong_ordering::equal;
  }
  if (auto c = scheme_ <=> other.scheme_; c != 0) return c;
  return domain_ <=> other.domain_;
}

}  // namespace net
