/*
 * Keeps learnt HSTS and pin entries in two hash-keyed maps and answers lookups from them and from
 * static data. Both maps share one lookup, which walks up the host's wire form. Static answers
 * come from the preload list or, for pins, from the last list update once there has been one, and
 * are given only while that data is recent enough. The upgrade and fatal-error decisions ask the
 * learnt state first. Storing, removing or expiring an entry notifies the delegate, so a lookup
 * can do so too.
 */
#include "net/http/transport_security_store.h"

#include <openssl/sha.h>

#include <cstring>
#include <limits>

#include "net/base/net_log.h"
#include "net/dns/dns_names.h"
#include "net/http/transport_security_header.h"
#include "net/http/transport_security_static.h"

namespace net {
namespace {

// Expects the wire form with its closing zero byte. Setters and lookups must hash the same bytes,
// or stored entries would no longer be found.
HashedHost HashHost(std::string_view canonical) {
  HashedHost hashed;
  SHA256(reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size(), hashed.data());
  return hashed;
}

// now + seconds, held at the largest time.
base::Time AddSaturated(base::Time now, int64_t seconds) {
  // Times are in microseconds. For a base of zero or more, dividing the room left, rather than
  // multiplying `seconds` first, finds an overflow without causing one.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t base = now.ToInternalValue();
  if (seconds > (kMax - base) / 1000000) return base::Time::FromInternalValue(kMax);
  return base::Time::FromInternalValue(base + seconds * 1000000);
}

// Counts whole days: 69 days and 23 hours is still timely, 70 days is not. A `since` later than
// now also counts as timely.
bool WithinTimelyDays(base::Time now, base::Time since) {
  return (now - since).InSeconds() / 86400 < kStaticDataTimelyDays;
}

// The dotted counterpart of `CanonicalHostForm`, without its validity check. It serves as the key
// for the bypass list and updated pins, and matches the name form that preload offsets refer to.
std::string Normalised(std::string_view host) {
  std::string name(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

void AddDigests(const StaticDigest* digests, size_t count, std::vector<SpkiHash>* out) {
  for (size_t i = 0; i < count; ++i) {
    SpkiHash hash;
    std::memcpy(hash.digest.data(), digests[i].bytes, hash.digest.size());
    out->push_back(hash);
  }
}

void AddRecordDigests(const std::vector<std::string>& digests, std::vector<SpkiHash>* out) {
  for (const std::string& digest : digests) {
    // A digest of another length is skipped, since the copy below reads exactly 32 bytes.
    if (digest.size() != 32) continue;
    SpkiHash hash;
    std::memcpy(hash.digest.data(), digest.data(), hash.digest.size());
    out->push_back(hash);
  }
}

}  // namespace

base::Time StaticDataBuildTime() { return base::Time::FromTimeT(kStaticDataBuildTime); }

// "Example.com" becomes the bytes 7 "example" 3 "com" 0. Callers take an empty result to mean that
// the host can have no state.
std::string CanonicalHostForm(std::string_view host) {
  std::string lower(host);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!dns::IsValidDnsDomain(lower)) return {};
  std::optional<std::string> wire = dns::DottedNameToWire(lower);
  return wire ? *wire : std::string();
}

// Bypass names are kept as given but looked up in normalised form, so they need to be lower case
// without a trailing dot to match.
TransportSecurityStore::TransportSecurityStore(const std::vector<std::string>& hsts_bypass_list)
    : hsts_bypass_list_(hsts_bypass_list.begin(), hsts_bypass_list.end()),
      now_([] { return base::Time::Now(); }),
      ticks_([] { return base::TimeTicks::Now(); }) {}

bool TransportSecurityStore::ApplyHstsHeader(std::string_view host, std::string_view value) {
  const base::Time now = now_();
  HstsHeader header;
  if (!ParseHstsHeader(value, &header)) return false;
  // `SetHstsEntry` erases for any mode but `kForceHttps`, so `kDefault` is how a max-age of 0
  // removes the host's entry.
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
  // Only forcing entries are stored, so finding a learnt entry already means upgrade. `domain`
  // stays empty here; the lookup fills it in.
  if (upgrade_mode == HstsEntry::kForceHttps) hsts_[key] = std::move(entry);
  else hsts_.erase(key);
  Changed();
}

void TransportSecurityStore::SetPinEntry(std::string_view host, PinEntry entry) {
  const std::string canonical = CanonicalHostForm(host);
  if (canonical.empty()) return;
  entry.last_observed = now_();
  // The map knows a host only by its hash, and `FindDynamic` sets the domain from the name being
  // looked up, so a caller's value is dropped.
  entry.domain.clear();
  const HashedHost key = HashHost(canonical);
  // An entry with neither accepted nor rejected hashes removes what the host had.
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
    // An entry is still good at the exact moment of its expiry. Once it is erased the walk goes
    // on, as a parent may still cover the host.
    if (now > found->second.expiry) {
      map->erase(found);
      Changed();
      continue;
    }
    // An entry for a parent alone doesn't end the search; one higher up may include subdomains.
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

void TransportSecurityStore::UpdatePinList(std::vector<PinSetRecord> pin_sets, std::vector<PinSetHostRecord> host_pins,
                                           base::Time update_time) {
  // Host entries point into this vector, so it is filled before they are built and must not change
  // until the next update.
  updated_pin_sets_ = std::move(pin_sets);
  // Even an update without hosts engages the map, and from then on the compiled-in pins are no
  // longer consulted.
  updated_host_pins_.emplace();
  for (const PinSetHostRecord& record : host_pins) {
    for (const PinSetRecord& pin_set : updated_pin_sets_) {
      // The first set of that name wins. A host whose set isn't found gets no entry, and for a
      // repeated host the last usable record stands.
      if (pin_set.name != record.pin_set) continue;
      (*updated_host_pins_)[Normalised(record.host)] = {&pin_set, record.include_subdomains};
      break;
    }
  }
  last_pin_list_update_ = update_time;
}

bool TransportSecurityStore::IsBuildTimely() const { return WithinTimelyDays(now_(), StaticDataBuildTime()); }

// An update brings its own time, so pins can stay usable after the build itself, which
// `FindStaticHsts` goes by, has become too old.
bool TransportSecurityStore::IsStaticPinListTimely() const {
  if (pin_list_always_timely_) return true;
  if (updated_host_pins_) return WithinTimelyDays(now_(), last_pin_list_update_);
  return WithinTimelyDays(now_(), base::Time::FromTimeT(kStaticPinListTimestamp));
}

bool TransportSecurityStore::FindStaticHsts(std::string_view host, HstsEntry* out) const {
  if (!IsBuildTimely()) return false;
  std::optional<PreloadMatch> match = LookupPreloadEntry(host);
  // The bypass test is for the exact host, not its parents, and affects this static lookup only;
  // learnt entries still count.
  if (!match || hsts_bypass_list_.count(Normalised(host)) || !match->force_https) return false;
  *out = HstsEntry();
  // `host_offset` was measured in the normalised name, so the cut must be made there too, not in
  // the caller's `host`.
  out->domain = Normalised(host).substr(match->host_offset);
  out->include_subdomains = match->hsts_include_subdomains;
  out->last_observed = StaticDataBuildTime();
  out->upgrade_mode = HstsEntry::kForceHttps;
  return true;
}

bool TransportSecurityStore::FindStaticPins(std::string_view host, PinEntry* out) const {
  if (!static_pins_enabled_ || !IsStaticPinListTimely() ||
      !base::FeatureList::IsEnabled(kStaticKeyPinningEnforcement))
    return false;
  if (updated_host_pins_) {
    if (CanonicalHostForm(host).empty()) return false;
    const std::string whole = Normalised(host);
    if (whole.empty()) return false;
    std::string_view name = whole;
    for (;;) {
      auto found = updated_host_pins_->find(std::string(name));
      // Equal sizes mean no label has been removed yet, so this is the host's own record and needs
      // no subdomain flag. A parent's record without the flag is passed over.
      if (found != updated_host_pins_->end() && (found->second.include_subdomains || name.size() == whole.size())) {
        *out = PinEntry();
        out->domain = std::string(name);
        out->last_observed = last_pin_list_update_;
        out->include_subdomains = found->second.include_subdomains;
        out->report_uri = found->second.pin_set->report_uri;
        AddRecordDigests(found->second.pin_set->accepted, &out->spki_hashes);
        AddRecordDigests(found->second.pin_set->rejected, &out->bad_spki_hashes);
        return true;
      }
      const size_t dot = name.find('.');
      if (dot == std::string_view::npos) return false;
      name.remove_prefix(dot + 1);
    }
  }
  std::optional<PreloadMatch> match = LookupPreloadEntry(host);
  // The id is read from 4 bits and can be up to 15, so it is checked against the table's size
  // before indexing.
  if (!match || !match->has_pins || match->pin_set_id >= kStaticPinSetCount) return false;
  const StaticPinSet& pin_set = kStaticPinSets[match->pin_set_id];
  *out = PinEntry();
  out->domain = Normalised(host).substr(match->host_offset);
  out->include_subdomains = match->pkp_include_subdomains;
  out->last_observed = StaticDataBuildTime();
  out->report_uri = pin_set.report_uri;
  AddDigests(pin_set.accepted, pin_set.accepted_count, &out->spki_hashes);
  AddDigests(pin_set.rejected, pin_set.rejected_count, &out->bad_spki_hashes);
  return true;
}

bool TransportSecurityStore::MustUpgradeToHttps(std::string_view host, const NetLogWithSource& net_log) {
  HstsEntry entry;
  // A learnt entry ends the search, so static data is consulted only when none covers the host.
  const bool found = FindDynamicHsts(host, &entry) || FindStaticHsts(host, &entry);
  const bool upgrade = found && entry.ShouldUpgrade();
  if (net_log.IsCapturing()) {
    // Worked out for the log alone; the decision has already been made.
    const bool bypassed = hsts_bypass_list_.count(Normalised(host)) > 0;
    net_log.AddEvent(kNetLogHstsUpgradeDecision, NetLogPhase::kNone, [&] {
      Json::Value params(Json::objectValue);
      params["host"] = std::string(host);
      params["is_hsts_state_found"] = found;
      params["should_upgrade_to_ssl"] = upgrade;
      params["is_host_in_hsts_bypass_list"] = bypassed;
      return params;
    });
  }
  return upgrade;
}

// Pins count even where HTTPS isn't forced. Static pins add to this only while `FindStaticPins`
// has them enabled and timely.
bool TransportSecurityStore::AreSecurityErrorsFatal(std::string_view host) {
  HstsEntry hsts;
  PinEntry pins;
  return FindDynamicHsts(host, &hsts) || FindStaticHsts(host, &hsts) || FindDynamicPins(host, &pins) ||
         FindStaticPins(host, &pins);
}

void TransportSecurityStore::Changed() {
  if (delegate_) delegate_->OnTransportSecurityStateChanged();
}

}  // namespace net
