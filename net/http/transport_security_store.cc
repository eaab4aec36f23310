#include "net/http/transport_security_store.h"

#include <openssl/sha.h>

#include <limits>

#include "net/dns/dns_names.h"
#include "net/http/transport_security_header.h"

namespace net {
namespace {

HashedHost HashHost(std::string_view canonical) {
  HashedHost hashed;
  SHA256(reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size(), hashed.data());
  return hashed;
}

// now + seconds, held at the largest time.
base::Time AddSaturated(base::Time now, int64_t seconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t base = now.ToInternalValue();
  if (seconds > (kMax - base) / 1000000) return base::Time::FromInternalValue(kMax);
  return base::Time::FromInternalValue(base + seconds * 1000000);
}

}  // namespace

std::string CanonicalHostForm(std::string_view host) {
  std::string lower(host);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!dns::IsValidDnsDomain(lower)) return {};
  std::optional<std::string> wire = dns::DottedNameToWire(lower);
  return wire ? *wire : std::string();
}

TransportSecurityStore::TransportSecurityStore(const std::vector<std::string>& hsts_bypass_list)
    : hsts_bypass_list_(hsts_bypass_list.begin(), hsts_bypass_list.end()), now_([] { return base::Time::Now(); }) {}

bool TransportSecurityStore::ApplyHstsHeader(std::string_view host, std::string_view value) {
  const base::Time now = now_();
  HstsHeader header;
  if (!ParseHstsHeader(value, &header)) return false;
  const uint32_t mode = header.max_age == 0 ? HstsEntry::kDefault : HstsEntry::kForceHttps;
  SetHstsEntry(host, mode, AddSaturated(now, header.max_age), header.include_subdomains);
  return true;
}

void TransportSecurityStore::SetHstsEntry(std::string_view host, uint32_t upgrade_mode, base::Time expiry,
                                          bool include_subdomains) {
  const std::string canonical = CanonicalHostForm(host);
  if (canonical.empty()) return;
  HstsEntry entry;
  entry.last_observed = now_();
  entry.expiry = expiry;
  entry.upgrade_mode = upgrade_mode;
  entry.include_subdomains = include_subdomains;
  const HashedHost key = HashHost(canonical);
  if (upgrade_mode == HstsEntry::kForceHttps) hsts_[key] = std::move(entry);
  else hsts_.erase(key);
  Changed();
}

void TransportSecurityStore::SetPinEntry(std::string_view host, PinEntry entry) {
  const std::string canonical = CanonicalHostForm(host);
  if (canonical.empty()) return;
  entry.last_observed = now_();
  entry.domain.clear();
  const HashedHost key = HashHost(canonical);
  if (entry.HasPins()) pins_[key] = std::move(entry);
  else pins_.erase(key);
  Changed();
}

template <typename Entry>
bool TransportSecurityStore::FindDynamic(std::map<HashedHost, Entry>* map, std::string_view host, Entry* out) {
  const std::string canonical = CanonicalHostForm(host);
  if (canonical.empty()) return false;
  const base::Time now = now_();
  // Each label boundary, from the whole host up to the top-level label (the last is the root).
  for (size_t at = 0; at < canonical.size() && canonical[at] != 0; at += 1 + static_cast<uint8_t>(canonical[at])) {
    const std::string_view suffix = std::string_view(canonical).substr(at);
    auto found = map->find(HashHost(suffix));
    if (found == map->end()) continue;
    if (now > found->second.expiry) {
      map->erase(found);
      Changed();
      continue;
    }
    if (at != 0 && !found->second.include_subdomains) continue;
    std::optional<std::string> dotted = dns::WireNameToDotted(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(suffix.data()), suffix.size()), true);
    if (!dotted) return false;
    *out = found->second;
    out->domain = *dotted;
    return true;
  }
  return false;
}

bool TransportSecurityStore::FindDynamicHsts(std::string_view host, HstsEntry* out) {
  return FindDynamic(&hsts_, host, out);
}

bool TransportSecurityStore::FindDynamicPins(std::string_view host, PinEntry* out) {
  return FindDynamic(&pins_, host, out);
}

void TransportSecurityStore::Changed() {
  if (delegate_) delegate_->OnTransportSecurityStateChanged();
}

}  // namespace net
