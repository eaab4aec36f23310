// The key that storage a page uses (local storage among it) is filed under: the origin that owns
// the data, the top-level site it was stored under, an optional nonce, and whether the frame's
// ancestors are same-site (0) or cross-site (1). The top-level site and the ancestor value are kept
// twice: the effective ones, and the ones that apply with storage partitioning on (the
// "PartitionedStorage" feature). Only the effective fields take part in equality and
// order.
//
// Text forms: the origin's URL text ("https://a.com/"), optionally followed by one tail of fields
// that each start with '^' and a one-digit code: "^0<site>" a cross-site top-level site, "^1<high>
// ^2<low>" a nonce, "^3<1>" a cross-site ancestor under the origin's own site, "^4<high>^5<low>
// ^6<precursor>" an opaque top-level site. Parsing is strict: a text is accepted only when writing
// the parsed key out again gives the same text.
#ifndef BRONTILE_RENDER_COMMON_STORAGE_STORAGE_PARTITION_KEY_H_
#define BRONTILE_RENDER_COMMON_STORAGE_STORAGE_PARTITION_KEY_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/feature_list.h"
#include "net/base/origin.h"
#include "net/base/schemeful_site.h"

namespace render_common {

inline constexpr base::Feature kStoragePartitioningFeature{"PartitionedStorage",
                                                           base::FEATURE_DISABLED_BY_DEFAULT};

enum AncestorChainBit : int32_t { kSameSiteAncestors = 0, kCrossSiteAncestors = 1 };

// A 128-bit nonce; {0, 0} is no valid nonce.
struct PartitionNonce {
  uint64_t high = 0;
  uint64_t low = 0;
  bool operator==(const PartitionNonce&) const = default;
  auto operator<=>(const PartitionNonce&) const = default;
  // 32 upper-case hexadecimal digits, high half first.
  std::string ToString() const;
};

struct StoragePartitionKey {
  net::Origin origin;
  net::SchemefulSite top_level_site;
  net::SchemefulSite top_level_site_if_partitioned;
  std::optional<PartitionNonce> nonce;
  int32_t ancestor_bit = kCrossSiteAncestors;
  int32_t ancestor_bit_if_partitioned = kCrossSiteAncestors;
};

bool IsStoragePartitioningEnabled();

bool IsValidStoragePartitionKey(const StoragePartitionKey& key);
// The key of an origin's own data: both sites the origin's, no nonce, ancestors same-site (cross-site
// for an opaque origin).
StoragePartitionKey MakeFirstPartyKey(const net::Origin& origin);
// A key under `site`: the partitioned fields are the given ones; the effective fields too when
// `partitioning_enabled`, else those of the first-party key.
StoragePartitionKey MakeKeyWithTopLevelSite(const net::Origin& origin, const net::SchemefulSite& site,
                                            int32_t ancestor_bit, bool partitioning_enabled);
// Assembles a key and writes it to `out` only when it is valid.
bool MakeStoragePartitionKey(const net::Origin& origin, const net::SchemefulSite& top_level_site,
                             const net::SchemefulSite& top_level_site_if_partitioned,
                             const std::optional<PartitionNonce>& nonce, int32_t ancestor_bit,
                             int32_t ancestor_bit_if_partitioned, StoragePartitionKey* out);

bool StoragePartitionKeysEqual(const StoragePartitionKey& a, const StoragePartitionKey& b);
inline bool StoragePartitionKeysDiffer(const StoragePartitionKey& a, const StoragePartitionKey& b) {
  return !StoragePartitionKeysEqual(a, b);
}
bool StoragePartitionKeyLess(const StoragePartitionKey& a, const StoragePartitionKey& b);

// The network isolation a key's storage requests travel under.
struct StorageIsolationDescriptor {
  static constexpr int32_t kRequestKindOther = 2;
  int32_t request_kind = kRequestKindOther;
  net::Origin top_frame_origin;
  net::Origin frame_origin;
  // The site for cookies; nothing is the null site for cookies.
  std::optional<net::SchemefulSite> site_for_cookies;
  std::optional<std::string> party_context;  // always empty here
  std::optional<PartitionNonce> nonce;
};
StorageIsolationDescriptor MakeIsolationDescriptor(const StoragePartitionKey& key);

// "{ origin: <origin>, top-level site: <site>, nonce: <nonce or <null>>, ancestor chain bit:
// Same-Site|Cross-Site }".
std::string DescribeStoragePartitionKey(const StoragePartitionKey& key);
// A name of at most `limit` characters for memory dumps: the origin, then the top-level site, the
// nonce and the ancestor name while room is left; characters other than letters, digits, '-',
// '.' and '_' become '_'.
std::string StoragePartitionKeyDumpName(const StoragePartitionKey& key, size_t limit);

// Text forms.
std::string SerializeStoragePartitionKey(const StoragePartitionKey& key);
// The origin's serialisation (no trailing "/") for a same-site key, otherwise the general form.
std::string SerializeKeyForLocalStorage(const StoragePartitionKey& key);
std::optional<StoragePartitionKey> DeserializeStoragePartitionKey(std::string_view text);
std::optional<StoragePartitionKey> DeserializeKeyForLocalStorage(std::string_view text);
// Whether a stored text belongs to a key with a cross-site top-level part (codes 0, 3 and 4) while
// partitioning is off; always false while it is on. Callers skip such keys.
bool IsPartitionedKeyText(std::string_view text);

// The key as messages carry it. An origin or site travels as its tuple, or opaque with its nonce
// (and a site's precursor tuple, empty scheme for none); a missing origin reads as a fresh opaque
// one, a missing site fails the read.
struct OriginWire {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
  std::optional<PartitionNonce> opaque_nonce;
};
struct SiteWire {
  OriginWire site;  // the site as an origin: scheme and registrable domain, or opaque
  std::optional<OriginWire> precursor;
};
struct StoragePartitionKeyWire {
  std::optional<OriginWire> origin;
  std::optional<SiteWire> top_level_site;
  std::optional<PartitionNonce> nonce;
  int32_t ancestor_bit = 0;
  int32_t ancestor_bit_if_partitioned = 0;
  std::optional<SiteWire> top_level_site_if_partitioned;
};
StoragePartitionKeyWire StoragePartitionKeyToWire(const StoragePartitionKey& key);
bool ReadStoragePartitionKey(const StoragePartitionKeyWire& in, StoragePartitionKey* out);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_STORAGE_STORAGE_PARTITION_KEY_H_
