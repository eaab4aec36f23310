/*
 * Builds, validates, compares and converts storage partition keys. A key carries two versions of
 * its top-level site and ancestor bit: the effective ones, and those that would apply with
 * partitioning on. Equality, ordering and the text form use the effective version, while the wire
 * form carries both. The text parser accepts only the exact spelling that the serializer writes,
 * so one key has one text. The feature state is read at the time of each call and changes which
 * texts are written and accepted. Wire input passes through the same validity rules as
 * MakeStoragePartitionKey.
 */
#include "render_common/storage/storage_partition_key.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <tuple>

namespace render_common {

namespace {

// A tail field is the separator, one code character and a value. The written tails are "^0" site,
// "^1" high "^2" low, "^3" bit, and "^4" high "^5" low "^6" precursor. The parser tests codes as
// character ranges, so they have to stay consecutive.
constexpr char kSeparator = '^';
constexpr char kCodeTopLevelSite = '0';
constexpr char kCodeNonceHigh = '1';
constexpr char kCodeNonceLow = '2';
constexpr char kCodeAncestorBit = '3';
constexpr char kCodeOpaqueNonceHigh = '4';
constexpr char kCodeOpaqueNonceLow = '5';
constexpr char kCodeOpaquePrecursor = '6';

// The URL text of an origin: its serialisation and "/"; empty for an opaque origin, which has no
// URL.
std::string OriginUrlText(const net::Origin& origin) {
  return origin.opaque() ? std::string() : origin.Serialize() + "/";
}

std::string OriginDebugText(const net::Origin& origin) {
  if (!origin.opaque()) return origin.Serialize();
  const PartitionNonce nonce{origin.nonce().first, origin.nonce().second};
  return "null [internally: " + nonce.ToString() + "]";
}

std::string SiteText(const net::SchemefulSite& site) {
  if (!site.opaque()) return site.Serialize();
  const PartitionNonce nonce{site.nonce().first, site.nonce().second};
  std::string text = "null [internally: " + nonce.ToString();
  if (site.precursor()) text += " derived from " + site.PrecursorSerialization();
  return text + "]";
}

std::string_view AncestorName(int32_t bit) { return bit == kSameSiteAncestors ? "Same-Site" : "Cross-Site"; }

// An unsigned 64-bit decimal written in its one canonical form: digits only, no leading zero
// other than "0" itself, no overflow.
std::optional<uint64_t> ParseCanonicalUint64(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  uint64_t value = 0;
  // from_chars takes no leading space or plus sign and reports overflow, so 18446744073709551616
  // is refused. The end check refuses trailing characters such as those in "12x".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<PartitionNonce> ParseNonce(std::string_view high_text, std::string_view low_text) {
  const std::optional<uint64_t> high = ParseCanonicalUint64(high_text);
  const std::optional<uint64_t> low = ParseCanonicalUint64(low_text);
  if (!high || !low) return std::nullopt;
  const PartitionNonce nonce{*high, *low};
  // {0, 0} is no token.
  if (nonce.high == 0 && nonce.low == 0) return std::nullopt;
  return nonce;
}

// Whether a field starts at `at` (the position of a separator): a code character and at least
// one more character, which is not a separator.
bool FieldFollows(std::string_view text, size_t at) {
  // `at` must be a position inside the text, or the unsigned subtraction wraps. A "^6" with an
  // empty value fails this test, which is why the parser checks that field by hand.
  return text.size() - at - 1 >= 2 && text[at + 2] != kSeparator;
}

// The origin before the first separator, in its canonical URL form only.
std::optional<net::Origin> ParseOriginPart(std::string_view origin_text) {
  net::Origin origin = net::Origin::Create(origin_text);
  if (origin.opaque() || OriginUrlText(origin) != origin_text) return std::nullopt;
  return origin;
}

std::optional<net::Origin> OriginFromWire(const OriginWire& in) {
  // A nonce decides the kind of origin: when it is present, the scheme, host and port are ignored.
  if (in.opaque_nonce) {
    if (in.opaque_nonce->high == 0 && in.opaque_nonce->low == 0) return std::nullopt;
    return net::Origin::CreateOpaque({in.opaque_nonce->high, in.opaque_nonce->low});
  }
  std::optional<net::Origin> origin = net::Origin::FromTuple(in.scheme, in.host, in.port);
  // A tuple whose origin ends up with a port other than the one sent is refused.
  if (!origin || origin->port() != in.port) return std::nullopt;
  return origin;
}

OriginWire OriginToWire(const net::Origin& origin) {
  OriginWire out;
  if (origin.opaque()) {
    out.opaque_nonce = PartitionNonce{origin.nonce().first, origin.nonce().second};
    return out;
  }
  out.scheme = origin.scheme();
  out.host = origin.host();
  out.port = origin.port();
  return out;
}

std::optional<net::SchemefulSite> SiteFromWire(const SiteWire& in) {
  if (in.site.opaque_nonce) {
    std::optional<net::Origin> precursor;
    // A precursor is read only for an opaque site and has to be a tuple origin itself. For any
    // other site the field is ignored.
    if (in.precursor) {
      precursor = OriginFromWire(*in.precursor);
      if (!precursor || precursor->opaque()) return std::nullopt;
    }
    return net::SchemefulSite::Opaque({in.site.opaque_nonce->high, in.site.opaque_nonce->low}, std::move(precursor));
  }
  std::optional<net::Origin> origin = OriginFromWire(in.site);
  if (!origin) return std::nullopt;
  net::SchemefulSite site(*origin);
  // A site is its scheme and registrable domain: a host that is more than that is no site.
  if (site.domain() != origin->host()) return std::nullopt;
  return site;
}

SiteWire SiteToWire(const net::SchemefulSite& site) {
  SiteWire out;
  out.site = OriginToWire(site.ToOrigin());
  if (site.precursor()) out.precursor = OriginToWire(*site.precursor());
  return out;
}

}  // namespace

std::string PartitionNonce::ToString() const {
  // Room for 32 hex digits and the terminator: {1, 255} prints as
  // "000000000000000100000000000000FF".
  char buffer[33];
  std::snprintf(buffer, sizeof(buffer), "%016llX%016llX", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  return buffer;
}

bool IsStoragePartitioningEnabled() { return base::FeatureList::IsEnabled(kStoragePartitioningFeature); }

// Holds the rules that tie the fields of a key together. MakeStoragePartitionKey enforces them;
// the other builders here set the fields directly and have to keep to them.
bool IsValidStoragePartitionKey(const StoragePartitionKey& key) {
  const net::SchemefulSite own_site(key.origin);
  if (key.origin.opaque()) {
    // An opaque origin counts as cross-site in both versions, even under its own site.
    if (key.ancestor_bit != kCrossSiteAncestors || key.ancestor_bit_if_partitioned != kCrossSiteAncestors) return false;
  } else if (key.top_level_site != own_site || key.ancestor_bit != kSameSiteAncestors) {
    // Effective fields that already differ from the first-party ones come from partitioning being
    // on, so both versions have to agree. First-party effective fields leave the partitioned
    // version free to differ, as it does with partitioning off.
    if (key.top_level_site_if_partitioned != key.top_level_site ||
        key.ancestor_bit != key.ancestor_bit_if_partitioned)
      return false;
  }
  // The same-site value says that every ancestor shares the origin's site, which a foreign
  // top-level site contradicts.
  if (key.top_level_site != own_site && key.ancestor_bit != kCrossSiteAncestors) return false;
  if (key.top_level_site_if_partitioned != own_site && key.ancestor_bit_if_partitioned != kCrossSiteAncestors)
    return false;
  if (key.nonce) {
    // A nonce isolates the key by itself: both sites stay the origin's own and both bits are
    // cross-site. {0, 0} stands for no token and is refused.
    if (key.nonce->high == 0 && key.nonce->low == 0) return false;
    if (key.top_level_site != own_site || key.top_level_site_if_partitioned != own_site) return false;
    if (key.ancestor_bit != kCrossSiteAncestors || key.ancestor_bit_if_partitioned != kCrossSiteAncestors)
      return false;
  }
  return true;
}

StoragePartitionKey MakeFirstPartyKey(const net::Origin& origin) {
  StoragePartitionKey key;
  key.origin = origin;
  key.top_level_site = net::SchemefulSite(origin);
  key.top_level_site_if_partitioned = key.top_level_site;
  // The validity rules demand the cross-site value for an opaque origin, even in its own
  // first-party key.
  const int32_t bit = origin.opaque() ? kCrossSiteAncestors : kSameSiteAncestors;
  key.ancestor_bit = bit;
  key.ancestor_bit_if_partitioned = bit;
  return key;
}

StoragePartitionKey MakeKeyWithTopLevelSite(const net::Origin& origin, const net::SchemefulSite& site,
                                            int32_t ancestor_bit, bool partitioning_enabled) {
  StoragePartitionKey key = MakeFirstPartyKey(origin);
  key.top_level_site_if_partitioned = site;
  key.ancestor_bit_if_partitioned = ancestor_bit;
  if (partitioning_enabled) {
    key.top_level_site = site;
    key.ancestor_bit = ancestor_bit;
  }
  return key;
}

bool MakeStoragePartitionKey(const net::Origin& origin, const net::SchemefulSite& top_level_site,
                             const net::SchemefulSite& top_level_site_if_partitioned,
                             const std::optional<PartitionNonce>& nonce, int32_t ancestor_bit,
                             int32_t ancestor_bit_if_partitioned, StoragePartitionKey* out) {
  StoragePartitionKey key{origin, top_level_site, top_level_site_if_partitioned, nonce, ancestor_bit,
                          ancestor_bit_if_partitioned};
  // On failure `out` is left untouched.
  if (!IsValidStoragePartitionKey(key)) return false;
  *out = std::move(key);
  return true;
}

// The partitioned version is left out, so with partitioning off two keys of one origin under
// different sites compare equal. A caller that needs that difference has to copy those fields into
// the effective ones first, as the relation check does.
bool StoragePartitionKeysEqual(const StoragePartitionKey& a, const StoragePartitionKey& b) {
  return a.origin == b.origin && a.top_level_site == b.top_level_site && a.nonce == b.nonce &&
         a.ancestor_bit == b.ancestor_bit;
}

bool StoragePartitionKeyLess(const StoragePartitionKey& a, const StoragePartitionKey& b) {
  // Compares the same four fields as StoragePartitionKeysEqual. Adding a field to one alone would
  // make ordered containers disagree with equality.
  return std::tie(a.origin, a.top_level_site, a.nonce, a.ancestor_bit) <
         std::tie(b.origin, b.top_level_site, b.nonce, b.ancestor_bit);
}

StorageIsolationDescriptor MakeIsolationDescriptor(const StoragePartitionKey& key) {
  StorageIsolationDescriptor descriptor;
  const bool same_site = key.ancestor_bit == kSameSiteAncestors;
  // With same-site ancestors the frame's own origin serves as top-frame origin. Otherwise only the
  // top-level site is known, so its origin is used and the site for cookies keeps its default.
  descriptor.top_frame_origin = same_site ? key.origin : key.top_level_site.ToOrigin();
  descriptor.frame_origin = key.origin;
  if (same_site) descriptor.site_for_cookies = key.top_level_site;
  descriptor.nonce = key.nonce;
  return descriptor;
}

std::string DescribeStoragePartitionKey(const StoragePartitionKey& key) {
  std::string text = "{ origin: " + OriginDebugText(key.origin);
  text += ", top-level site: " + SiteText(key.top_level_site);
  text += ", nonce: " + (key.nonce ? key.nonce->ToString() : std::string("<null>"));
  text += ", ancestor chain bit: ";
  text += AncestorName(key.ancestor_bit);
  text += " }";
  return text;
}

std::string StoragePartitionKeyDumpName(const StoragePartitionKey& key, size_t limit) {
  // The text never grows past `limit`, which keeps the subtraction in `append` from wrapping.
  std::string text = key.origin.Serialize().substr(0, limit);
  auto append = [&](const std::string& part) {
    if (text.size() < limit) text += part.substr(0, limit - text.size());
  };
  append(key.top_level_site.Serialize());
  if (key.nonce) append(key.nonce->ToString());
  append(std::string(AncestorName(key.ancestor_bit)));
  for (char& c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_';
    if (!allowed) c = '_';
  }
  return text;
}

std::string SerializeStoragePartitionKey(const StoragePartitionKey& key) {
  // An opaque origin contributes an empty text, which the parser does not accept back.
  std::string text = OriginUrlText(key.origin);
  if (key.nonce) {
    text += std::string{kSeparator, kCodeNonceHigh} + std::to_string(key.nonce->high);
    text += std::string{kSeparator, kCodeNonceLow} + std::to_string(key.nonce->low);
    return text;
  }
  // With partitioning off, or with same-site ancestors, the plain origin URL is the whole text.
  if (!IsStoragePartitioningEnabled() || key.ancestor_bit != kCrossSiteAncestors) return text;
  if (key.top_level_site.opaque()) {
    text += std::string{kSeparator, kCodeOpaqueNonceHigh} + std::to_string(key.top_level_site.nonce().first);
    text += std::string{kSeparator, kCodeOpaqueNonceLow} + std::to_string(key.top_level_site.nonce().second);
    // This last field may have an empty value; the parser reads that as a site without precursor.
    text += std::string{kSeparator, kCodeOpaquePrecursor} + key.top_level_site.PrecursorSerialization();
    return text;
  }
  if (key.top_level_site == net::SchemefulSite(key.origin))
    return text + std::string{kSeparator, kCodeAncestorBit} + std::to_string(key.ancestor_bit);
  return text + std::string{kSeparator, kCodeTopLevelSite} + key.top_level_site.Serialize();
}

std::string SerializeKeyForLocalStorage(const StoragePartitionKey& key) {
  if (key.ancestor_bit == kSameSiteAncestors) return key.origin.Serialize();
  return SerializeStoragePartitionKey(key);
}

std::optional<StoragePartitionKey> DeserializeStoragePartitionKey(std::string_view text) {
  // The longest written tail has three separators, so after this test p1, p2 and p3 cover all of
  // them.
  if (std::count(text.begin(), text.end(), kSeparator) >= 4) return std::nullopt;
  const size_t p1 = text.find(kSeparator);
  if (p1 == std::string_view::npos) {
    std::optional<net::Origin> origin = ParseOriginPart(text);
    if (!origin) return std::nullopt;
    return MakeFirstPartyKey(*origin);
  }
  const size_t p2 = text.find(kSeparator, p1 + 1);
  const size_t p3 = p2 == std::string_view::npos ? p2 : text.find(kSeparator, p2 + 1);
  // Also guarantees that the code character read next exists.
  if (!FieldFollows(text, p1)) return std::nullopt;
  const char code = text[p1 + 1];
  // Codes 5 and 6 only continue a tail and are refused here. Code 2 passes this range test and
  // ends in the default case.
  if (code < kCodeTopLevelSite || code > kCodeOpaqueNonceHigh) return std::nullopt;
  std::optional<net::Origin> origin = ParseOriginPart(text.substr(0, p1));
  if (!origin) return std::nullopt;
  const net::SchemefulSite own_site(*origin);
  const bool partitioning = IsStoragePartitioningEnabled();

  switch (code) {
    case kCodeTopLevelSite: {
      // A site tail is a single field and has a meaning only with partitioning on; with it off the
      // text is refused, and IsPartitionedKeyText can tell callers why.
      if (!partitioning || p2 != std::string_view::npos) return std::nullopt;
      const std::string_view site_text = text.substr(p1 + 2);
      const net::SchemefulSite site = net::SchemefulSite::FromUrl(site_text);
      // The origin's own site is written with the ancestor tail instead.
      if (site.opaque() || site.Serialize() != site_text || site == own_site) return std::nullopt;
      return MakeKeyWithTopLevelSite(*origin, site, kCrossSiteAncestors, partitioning);
    }
    case kCodeNonceHigh: {
      if (p2 == std::string_view::npos || p3 != std::string_view::npos) return std::nullopt;
      if (!FieldFollows(text, p2) || text[p2 + 1] != kCodeNonceLow) return std::nullopt;
      std::optional<PartitionNonce> nonce = ParseNonce(text.substr(p1 + 2, p2 - p1 - 2), text.substr(p2 + 2));
      if (!nonce) return std::nullopt;
      // Built without asking for the feature, since a nonce key has the same fields in both modes.
      return StoragePartitionKey{*origin, own_site, own_site, nonce, kCrossSiteAncestors, kCrossSiteAncestors};
    }
    case kCodeAncestorBit: {
      if (!partitioning || p2 != std::string_view::npos) return std::nullopt;
      // Only the cross-site value is ever written: a same-site key has no tail.
      if (text.substr(p1 + 2) != "1") return std::nullopt;
      return StoragePartitionKey{*origin, own_site, own_site, std::nullopt, kCrossSiteAncestors, kCrossSiteAncestors};
    }
    case kCodeOpaqueNonceHigh: {
      if (!partitioning || p2 == std::string_view::npos || p3 == std::string_view::npos) return std::nullopt;
      if (!FieldFollows(text, p2) || text[p2 + 1] != kCodeOpaqueNonceLow) return std::nullopt;
      // Only the code is required here, because the precursor after it may be empty.
      if (p3 + 1 >= text.size() || text[p3 + 1] != kCodeOpaquePrecursor) return std::nullopt;
      std::optional<PartitionNonce> nonce =
          ParseNonce(text.substr(p1 + 2, p2 - p1 - 2), text.substr(p2 + 2, p3 - p2 - 2));
      if (!nonce) return std::nullopt;
      const std::string_view precursor_text = text.substr(p3 + 2);
      std::optional<net::Origin> precursor;
      if (!precursor_text.empty()) {
        net::Origin tuple = net::Origin::Create(precursor_text);
        // The precursor is written without a final slash, unlike the origin at the start of the
        // text, so it is compared with the bare serialisation.
        if (tuple.opaque() || tuple.Serialize() != precursor_text) return std::nullopt;
        precursor = std::move(tuple);
      }
      const net::SchemefulSite site = net::SchemefulSite::Opaque({nonce->high, nonce->low}, std::move(precursor));
      return MakeKeyWithTopLevelSite(*origin, site, kCrossSiteAncestors, partitioning);
    }
    default:
      return std::nullopt;
  }
}

std::optional<StoragePartitionKey> DeserializeKeyForLocalStorage(std::string_view text) {
  const net::Origin origin = net::Origin::Create(text);
  // A text with a tail may not parse as an origin at all, so failure here hands it to the general
  // parser instead of refusing it.
  if (origin.opaque()) return DeserializeStoragePartitionKey(text);
  if (origin.Serialize() == text) return MakeFirstPartyKey(origin);
  // The general form of a first-party key is not the local-storage one.
  if (OriginUrlText(origin) == text) return std::nullopt;
  return DeserializeStoragePartitionKey(text);
}

bool IsPartitionedKeyText(std::string_view text) {
  // With partitioning on, such texts can be parsed, so none is reported.
  if (IsStoragePartitioningEnabled()) return false;
  const size_t p1 = text.find(kSeparator);
  if (p1 == std::string_view::npos || !FieldFollows(text, p1)) return false;
  const char code = text[p1 + 1];
  if (code < kCodeTopLevelSite || code > kCodeOpaquePrecursor) return false;
  // Nonce texts are left out because they are readable in both modes. Only the first field is
  // looked at: a true result does not mean that the origin or the rest of the text is well formed.
  return code == kCodeTopLevelSite || code == kCodeAncestorBit || code == kCodeOpaqueNonceHigh;
}

StoragePartitionKeyWire StoragePartitionKeyToWire(const StoragePartitionKey& key) {
  StoragePartitionKeyWire out;
  out.origin = OriginToWire(key.origin);
  out.top_level_site = SiteToWire(key.top_level_site);
  out.nonce = key.nonce;
  out.ancestor_bit = key.ancestor_bit;
  // Both versions travel, so the reader can run the full validity rules without knowing the
  // sender's feature state.
  out.ancestor_bit_if_partitioned = key.ancestor_bit_if_partitioned;
  out.top_level_site_if_partitioned = SiteToWire(key.top_level_site_if_partitioned);
  return out;
}

bool ReadStoragePartitionKey(const StoragePartitionKeyWire& in, StoragePartitionKey* out) {
  // An absent origin leaves this default-constructed one in place, whereas an absent site fails
  // the read. The final validity check covers the default origin too.
  net::Origin origin;
  if (in.origin) {
    std::optional<net::Origin> read = OriginFromWire(*in.origin);
    if (!read) return false;
    origin = std::move(*read);
  }
  if (!in.top_level_site || !in.top_level_site_if_partitioned) return false;
  std::optional<net::SchemefulSite> site = SiteFromWire(*in.top_level_site);
  std::optional<net::SchemefulSite> site_if_partitioned = SiteFromWire(*in.top_level_site_if_partitioned);
  if (!site || !site_if_partitioned) return false;
  // The ancestor value is a closed enumeration.
  for (int32_t bit : {in.ancestor_bit, in.ancestor_bit_if_partitioned})
    if (bit != kSameSiteAncestors && bit != kCrossSiteAncestors) return false;
  // The nonce is checked only in this call, which refuses {0, 0}. It is also the only step that
  // writes `out`, so a failed read leaves the caller's key as it was.
  return MakeStoragePartitionKey(origin, *site, *site_if_partitioned, in.nonce, in.ancestor_bit,
                                 in.ancestor_bit_if_partitioned, out);
}

}  // namespace render_common
