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

// What the pin check found, and whether the chain met the transparency requirement.
enum PinStatus : int32_t { kPinsViolated = 0, kPinsOk = 1, kPinsBypassed = 2 };
enum CtRequirementStatus : int32_t { kCtNotRequired = 0, kCtRequirementsMet = 1, kCtRequirementsNotMet = 2 };
// A report status of 0 lets violations be reported.
inline constexpr int32_t kPinReportsAllowed = 0;
inline constexpr char kPinReportContentType[] = "application/json; charset=utf-8";
inline constexpr size_t kMaxSentReports = 50;
// Whether the pins of a chain from a known root passed (true) or not.
inline constexpr char kPinCheckHistogram[] = "Net.PublicKeyPinSuccess";

// The SHA-256 of each DER certificate's public key, in chain order; a certificate that does not
// read is left out.
std::vector<SpkiHash> SpkiHashesOfChain(const std::vector<std::string>& der_chain);
// "sha256/<Base64>".
std::string SpkiHashText(const SpkiHash& hash);
// Whether the chain's keys satisfy the pins: no bad key, and an accepted one when there are any.
// A failure says why in `failure_log`.
bool PinsMatchChain(const PinEntry& pins, const std::vector<SpkiHash>& chain, std::string* failure_log);

// Whether certificate-transparency requirements are enforced at all.
inline constexpr base::Feature kCertificateTransparencyEnforcement{"CertificateTransparencyEnforcement",
                                                                   base::FEATURE_ENABLED_BY_DEFAULT};
// The process-wide flag that requires transparency of every chain (clear by default).
void SetCtRequiredForAllChains(bool required);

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

  // Sends a pin-violation report; what becomes of it is not heard.
  class ReportSender {
   public:
    virtual ~ReportSender() = default;
    virtual void Send(const std::string& report_uri, const std::string& content_type, const std::string& body,
                      const std::string& network_isolation_key) = 0;
  };
  // Whether a chain for a host must carry transparency evidence: 0 means required.
  class CtRequirementDelegate {
   public:
    virtual ~CtRequirementDelegate() = default;
    virtual int32_t GetRequirementLevel(const std::string& host, const std::vector<std::string>& validated_chain,
                                        const std::vector<SpkiHash>& chain_hashes) = 0;
  };

  // Hosts the store never upgrades for.
  explicit TransportSecurityStore(const std::vector<std::string>& hsts_bypass_list = {});

  void SetDelegate(Delegate* delegate) { delegate_ = delegate; }
  void SetReportSender(ReportSender* sender) { report_sender_ = sender; }
  void SetCtRequirementDelegate(CtRequirementDelegate* delegate) { ct_delegate_ = delegate; }
  void SetPinBypassForLocalAnchors(bool enabled) { pin_bypass_for_local_anchors_ = enabled; }
  void SetCtEmergencyDisable(bool disabled) { ct_emergency_disable_ = disabled; }
  // Reports go over HTTPS only and never to a loopback, private or link-local address (nor a
  // "localhost" name); tests let them reach their own loopback server.
  void AllowLocalReportAddressesForTesting() { local_reports_allowed_ = true; }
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

  // The pin status of a verified chain for `host`:`port` (chains DER, the server's first); a
  // violation is reported to the pins' report URI, the same report at most once an hour.
  int32_t VerifyKeyPins(const std::string& host, uint16_t port, bool issued_by_known_root,
                        const std::vector<SpkiHash>& chain_hashes, const std::vector<std::string>& served_chain,
                        const std::vector<std::string>& validated_chain, int32_t report_status,
                        const std::string& network_isolation_key, std::string* failure_log);
  // `compliance` is the caller's policy verdict: 0 and 3 comply.
  int32_t EvaluateCtRequirement(const std::string& host, uint16_t port, bool issued_by_known_root,
                                const std::vector<SpkiHash>& chain_hashes,
                                const std::vector<std::string>& validated_chain, int32_t compliance);

  // Tests: what the store takes as now.
  void SetClockForTesting(std::function<base::Time()> now) { now_ = std::move(now); }
  void SetTickClockForTesting(std::function<base::TimeTicks()> ticks) { ticks_ = std::move(ticks); }

 private:
  template <typename Entry>
  bool FindDynamic(std::map<HashedHost, Entry>* map, std::string_view host, Entry* out);
  void Changed();
  int32_t CheckPinsAndReport(const std::string& host, uint16_t port, bool issued_by_known_root, const PinEntry& pins,
                             const std::vector<SpkiHash>& chain_hashes, const std::vector<std::string>& served_chain,
                             const std::vector<std::string>& validated_chain, int32_t report_status,
                             const std::string& network_isolation_key, std::string* failure_log);
  bool MayReportTo(const std::string& report_uri) const;

  HstsMap hsts_;
  std::map<HashedHost, PinEntry> pins_;
  Delegate* delegate_ = nullptr;
  ReportSender* report_sender_ = nullptr;
  bool static_pins_enabled_ = false;
  bool pin_bypass_for_local_anchors_ = true;
  CtRequirementDelegate* ct_delegate_ = nullptr;
  std::map<HashedHost, base::TimeTicks> sent_reports_;
  std::set<std::string> hsts_bypass_list_;
  bool ct_emergency_disable_ = false;
  bool local_reports_allowed_ = false;
  struct HostPins {
    const PinSetRecord* pin_set;
    bool include_subdomains;
  };
  std::optional<std::map<std::string, HostPins>> updated_host_pins_;
  base::Time last_pin_list_update_;
  std::vector<PinSetRecord> updated_pin_sets_;
  bool pin_list_always_timely_ = false;
  std::function<base::Time()> now_;
  std::function<base::TimeTicks()> ticks_;
};

}  // namespace net

#endif  // BRONTILE_NET_HTTP_TRANSPORT_SECURITY_STORE_H_
