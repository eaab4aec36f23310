/*
 * Finds a host in a sorted preload list and decodes the packed bits of the entry it hits. The
 * lookup normalises the host, then tries it and each parent domain by binary search, handing each
 * hit to the decoder along with the offset where that domain begins. The decoder tells unreadable
 * bits, which end the search, from an entry that doesn't reach down to the host, which lets the
 * search go on to the parents.
 */
#include "net/http/transport_security_static.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "net/http/transport_security_store.h"

namespace net {
namespace {

// Takes bits from the highest of each byte down: 0xA0 yields 1, 0, 1, then zeros. The count is cut
// to what the span holds, so a too large `bit_count` can't read past it.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> bits, size_t count) : bits_(bits), count_(std::min(count, bits.size() * 8)) {}
  bool Next(bool* bit) {
    if (at_ >= count_) return false;
    *bit = (bits_[at_ / 8] >> (7 - at_ % 8)) & 1;
    ++at_;
    return true;
  }
  // Highest bit first, so 0101 gives 5. On false, `*out` holds only the bits read so far.
  bool Number(int width, uint32_t* out) {
    *out = 0;
    for (int i = 0; i < width; ++i) {
      bool bit = false;
      if (!Next(&bit)) return false;
      *out = (*out << 1) | (bit ? 1 : 0);
    }
    return true;
  }

 private:
  std::span<const uint8_t> bits_;
  size_t count_;
  size_t at_ = 0;
};

}  // namespace

// Layout: a leading 1 is the whole entry, forcing HTTPS with subdomains. After a 0 come
// subdomains, force and pins, then with pins a 4-bit set id, then a pin subdomain bit if the HSTS
// one was 0. For example 0 0 1 1 0101 1 is HTTPS for the host alone, with pin set 5 covering
// subdomains too.
std::optional<PreloadMatch> ReadPreloadEntry(std::span<const uint8_t> bits, size_t bit_count, std::string_view host,
                                             size_t offset, bool* failed) {
  *failed = true;
  BitReader reader(bits, bit_count);
  PreloadMatch match;
  bool simple = false;
  if (!reader.Next(&simple)) return std::nullopt;
  if (simple) {
    match.force_https = match.hsts_include_subdomains = true;
  } else {
    if (!reader.Next(&match.hsts_include_subdomains) || !reader.Next(&match.force_https) ||
        !reader.Next(&match.has_pins))
      return std::nullopt;
    match.pkp_include_subdomains = match.hsts_include_subdomains;
    if (match.has_pins) {
      if (!reader.Number(4, &match.pin_set_id)) return std::nullopt;
      if (!match.hsts_include_subdomains && !reader.Next(&match.pkp_include_subdomains)) return std::nullopt;
    }
  }
  *failed = false;
  match.host_offset = offset;
  if (offset == 0) return match;
  // A parent must begin right after a dot. The size test comes first so that `host[offset - 1]`
  // stays in range.
  if (offset > host.size() || host[offset - 1] != '.') return std::nullopt;
  if (!match.hsts_include_subdomains && !match.pkp_include_subdomains) return std::nullopt;
  // A parent may cover subdomains for pins alone; its HTTPS rule must then not pass down to the
  // host.
  match.force_https = match.force_https && match.hsts_include_subdomains;
  return match;
}

std::optional<PreloadMatch> LookupPreloadEntry(std::string_view host) {
  return LookupPreloadEntryIn(std::span(kStaticPreloadEntries, kStaticPreloadEntryCount), host);
}

std::optional<PreloadMatch> LookupPreloadEntryIn(std::span<const StaticPreloadEntry> entries, std::string_view host) {
  if (CanonicalHostForm(host).empty()) return std::nullopt;
  std::string name(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.empty()) return std::nullopt;
  const StaticPreloadEntry* begin = entries.data();
  const StaticPreloadEntry* end = entries.data() + entries.size();
  // From the whole host up to its top-level label: the first entry found is the most specific.
  for (size_t offset = 0; offset < name.size();) {
    const std::string_view suffix = std::string_view(name).substr(offset);
    const StaticPreloadEntry* found = std::lower_bound(
        begin, end, suffix, [](const StaticPreloadEntry& entry, std::string_view key) { return entry.name < key; });
    if (found != end && found->name == suffix) {
      bool failed = false;
      // For "a.b.example.com" the offsets tried are 0, 2, 4 and 12. The first entry that covers
      // the host ends the search even if it doesn't force HTTPS, so it hides the entries of its
      // parents.
      std::optional<PreloadMatch> match = ReadPreloadEntry(found->bits, found->bit_count, name, offset, &failed);
      if (failed) return std::nullopt;
      if (match) return match;
    }
    const size_t dot = name.find('.', offset);
    if (dot == std::string::npos) break;
    offset = dot + 1;
  }
  return std::nullopt;
}

}  // namespace net
