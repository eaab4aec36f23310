// The static transport security data compiled into the program (generated at build time from
// net/http/transport_security_static.json by generate_transport_security_static.py): the preload
// list of host names with their entry bits, the pin sets, the build time and the pin list's own
// time. The preload lookup reads an entry's bits as the generator wrote them.
#ifndef BRONTILE_NET_HTTP_TRANSPORT_SECURITY_STATIC_H_
#define BRONTILE_NET_HTTP_TRANSPORT_SECURITY_STATIC_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace net {

struct StaticDigest {
  uint8_t bytes[32];
};
struct StaticPinSet {
  const char* report_uri;  // "" for none
  const StaticDigest* accepted;
  size_t accepted_count;
  const StaticDigest* rejected;
  size_t rejected_count;
};
struct StaticPreloadEntry {
  const char* name;  // lower case, no trailing dot
  uint8_t bits[2];
  uint8_t bit_count;
};

extern const StaticPinSet kStaticPinSets[];
extern const size_t kStaticPinSetCount;
extern const StaticPreloadEntry kStaticPreloadEntries[];
extern const size_t kStaticPreloadEntryCount;
// Seconds since 1970.
extern const int64_t kStaticDataBuildTime;
extern const int64_t kStaticPinListTimestamp;

// What the preload list says of a host.
struct PreloadMatch {
  uint32_t pin_set_id = 0;
  // Where the matched entry's domain begins in the host looked up.
  size_t host_offset = 0;
  bool hsts_include_subdomains = false;
  bool pkp_include_subdomains = false;
  bool force_https = false;
  bool has_pins = false;
};

// Reads one entry's bits for a domain starting at `offset` of `host`: none when the bits run out
// (`*failed` set) or when the entry, a parent's, covers no subdomains.
std::optional<PreloadMatch> ReadPreloadEntry(std::span<const uint8_t> bits, size_t bit_count, std::string_view host,
                                             size_t offset, bool* failed);
// The most specific entry of the list that covers the host (trailing dots left out, letter case
// not counted); none for a host that is no name.
std::optional<PreloadMatch> LookupPreloadEntry(std::string_view host);
// The same over another list, sorted by name as the generator writes it.
std::optional<PreloadMatch> LookupPreloadEntryIn(std::span<const StaticPreloadEntry> entries, std::string_view host);

}  // namespace net

#endif  // BRONTILE_NET_HTTP_TRANSPORT_SECURITY_STATIC_H_
