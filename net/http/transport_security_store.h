// Per-host transport security learnt during the run: whether plain HTTP to a host must become
// HTTPS (Strict-Transport-Security, RFC 6797) and which public-key pins its chains must satisfy
// (RFC 7469). Entries are kept under the SHA-256 of the host's canonical form (lower case, DNS
// wire form), so that each parent domain of a host has a key of its own; a lookup walks from the
// host towards its top-level label, dropping expired entries on the way. The network thread only.
#ifndef BRONTILE_NET_HTTP_TRANSPORT_SECURITY_STORE_H_
#define BRONTILE_NET_HTTP_TRANSPORT_SECURITY_STORE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/time/time.h"

namespace net {

using HashedHost = std::array<uint8_t, 32>;

struct HstsEntry {
  enum UpgradeMode : uint32_t { kForceHttps = 0, kDefault = 1 };
  base::Time last_observed;
  base::Time expiry;
  uint32_t upgrade_mode = kDefault;
  bool include_subdomains = false;
  // The host or parent domain the state belongs to, dotted.
  std::string domain;
  bool ShouldUpgrade() const { return upgrade_mode == kForceHttps; }
};

struct SpkiHash {
  enum Tag : uint32_t { kSha256 = 0 };
  uint32_t tag = kSha256;
  std::array<uint8_t, 32> digest{};
  bool operator==(const SpkiHash&) const = default;
};

struct PinEntry {
  base::Time last_observed;
  base::Time expiry;
  std::vector<SpkiHash> spki_hashes;
  std::vector<SpkiHash> bad_spki_hashes;
  bool include_subdomains = false;
  std::string domain;
  // Empty: violations are not reported.
  std::string report_uri;
  bool HasPins() const { return !spki_hashes.empty() || !bad_spki_hashes.empty(); }
};

// A pin set of a list update, and a host that uses one.
struct PinSetRecord {
  PinSetRecord(std::string name, std::vector<std::string> accepted, std::vector<std::string> rejected,
               std::string report_uri)
      : name(std::move(name)),
        accepted(std::move(accepted)),
        rejected(std::move(rejected)),
        report_uri(std::move(report_uri)) {}
  std::string name;
  std::vector<std::string> accepted, rejected;
  std::string report_uri;
};
struct PinSetHostRecord {
  PinSetHostRecord(std::string host, std::string pin_set, bool include_subdomains)
      : host(std::move(host)), pin_set(std::move(pin_set)), include_subdomains(include_subdomains) {}
  std::string host;
  std::string pin_set;
  bool include_subdomains;
};

// The host lower-cased in DNS wire form (length-prefixed labels, a zero byte last); empty unless
// it is a valid Internet host name (labels of letters, digits, hyphens and underscores).
std::string CanonicalHostForm(std::string_view host);

class NetLogWithSource;

// Whether static pins are enforced at all.
inline constexpr base::Feature kStaticKeyPinningEnforcement{"StaticKeyPinningEnforcement",
                                                            base::FEATURE_ENABLED_BY_DEFAULT};
// The net-log event of an upgrade decision: {host, found, upgrade, bypassed}.
inline constexpr int32_t kNetLogHstsUpgradeDecision = 529;
// Static data is used while fewer whole days than this have passed since it was made.
inline constexpr int64_t kStaticDataTimelyDays = 70;

// The time the compiled-in data was made.
base::Time StaticDataBuildTime();

class TransportSecurityStore {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The dynamic state changed (an entry stored, replaced or removed).
    virtual void OnTransportSecurityStateChanged() = 0;
  };

  // Hosts the store never upgrades for.
  explicit TransportSecurityStore(const std::vector<std::string>& hsts_bypass_list = {});

  void SetDelegate(Delegate* delegate) { delegate_ = delegate; }
  const std::set<std::string>& hsts_bypass_list() const { return hsts_bypass_list_; }

  // Learns the state of `host` from its Strict-Transport-Security header; false when the header
  // does not parse. max-age 0 removes the host's state.
  bool ApplyHstsHeader(std::string_view host, std::string_view value);
  void SetHstsEntry(std::string_view host, uint32_t upgrade_mode, base::Time expiry, bool include_subdomains);
  void SetPinEntry(std::string_view host, PinEntry entry);

  // The state that covers `host`: its own, or a parent's that includes subdomains, with `domain`
  // set to whose it is.
  bool FindDynamicHsts(std::string_view host, HstsEntry* out);
  bool FindDynamicPins(std::string_view host, PinEntry* out);

  // Static state (the compiled-in list, and pin-list updates).
  void EnableStaticPins(bool enabled) { static_pins_enabled_ = enabled; }
  void SetPinListAlwaysTimely(bool timely) { pin_list_always_timely_ = timely; }
  // Replaces the pin data of the compiled-in list by what an update brought.
  void UpdatePinList(std::vector<PinSetRecord> pin_sets, std::vector<PinSetHostRecord> host_pins, base::Time update_time);
  bool IsBuildTimely() const;
  bool IsStaticPinListTimely() const;
  bool FindStaticHsts(std::string_view host, HstsEntry* out) const;
  bool FindStaticPins(std::string_view host, PinEntry* out) const;

  // Whether a plain HTTP request to `host` must become HTTPS: dynamic state first, then static.
  bool MustUpgradeToHttps(std::string_view host, const NetLogWithSource& net_log);
  // Whether certificate errors for `host` must not be passed over: it has any HSTS or pin state.
  bool AreSecurityErrorsFatal(std::string_view host);

  using HstsMap = std::map<HashedHost, HstsEntry>;
  HstsMap::const_iterator hsts_begin() const { return hsts_.begin(); }
  HstsMap::const_iterator hsts_end() const { return hsts_.end(); }

  // Tests: what the store takes as now.
  void SetClockForTesting(std::function<base::Time()> now) { now_ = std::move(now); }

 private:
  template <typename Entry>
  bool FindDynamic(std::map<HashedHost, Entry>* map, std::string_view host, Entry* out);
  void Changed();

  HstsMap hsts_;
  std::map<HashedHost, PinEntry> pins_;
  Delegate* delegate_ = nullptr;
  bool static_pins_enabled_ = false;
  std::set<std::string> hsts_bypass_list_;
  struct HostPins {
    const PinSetRecord* pin_set;
    bool include_subdomains;
  };
  std::optional<std::map<std::string, HostPins>> updated_host_pins_;
  base::Time last_pin_list_update_;
  std::vector<PinSetRecord> updated_pin_sets_;
  bool pin_list_always_timely_ = false;
  std::function<base::Time()> now_;
};

}  // namespace net

#endif  // BRONTILE_NET_HTTP_TRANSPORT_SECURITY_STORE_H_
