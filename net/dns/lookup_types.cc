/*
 * Implements the value operations that lookups rely on: moving and printing targets, ordering job
 * keys, narrowing error codes and normalising names. The key's ordering decides which lookups
 * count as the same, so it must cover each field that can change an answer. The free functions
 * keep no state and can be called in any order.
 */
#include "net/dns/lookup_types.h"

#include "absl/strings/ascii.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/base/url_host.h"
#include "net/dns/dns_names.h"
#include "net/dns/lookup_context.h"

namespace net::dns {

// A moved-from string has unspecified contents, so the strings are cleared explicitly. The source
// keeps its form and, for the plain form, its port: moving "a.test" with port 80 leaves "" with
// port 80.
LookupTarget::LookupTarget(LookupTarget&& other) noexcept : value_(std::move(other.value_)) {
  if (auto* shp = std::get_if<SchemeHostPort>(&other.value_)) {
    shp->scheme.clear();
    shp->host.clear();
  } else {
    std::get<HostAndPort>(other.value_).host.clear();
  }
}

LookupTarget& LookupTarget::operator=(LookupTarget&& other) noexcept {
  // Without this check a self-move would clear the target's own strings.
  if (this != &other) {
    value_ = std::move(other.value_);
    if (auto* shp = std::get_if<SchemeHostPort>(&other.value_)) {
      shp->scheme.clear();
      shp->host.clear();
    } else {
      std::get<HostAndPort>(other.value_).host.clear();
    }
  }
  return *this;
}

uint16_t LookupTarget::port() const {
  return HasScheme() ? scheme_host_port().port : host_port().port;
}

std::string LookupTarget::HostnameWithoutBrackets() const {
  if (!HasScheme()) return host_port().host;
  const std::string& host = scheme_host_port().host;
  // "[::1]" has five characters, so the three after the first are kept, giving "::1"; "[]" is too
  // short and stays as it is.
  if (host.size() >= 3 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string LookupTarget::ToString() const {
  if (HasScheme()) {
    const SchemeHostPort& shp = scheme_host_port();
    return shp.scheme + "://" + shp.host + ":" + std::to_string(shp.port);
  }
  return host_port().host + ":" + std::to_string(host_port().port);
}

// The target starts as an empty scheme form, so host() is empty until a real target is assigned.
LookupJobKey::LookupJobKey(LookupContext* context) : target(SchemeHostPort{}) {
  CHECK(context) << "a job key needs a lookup context";
  this->context = context->GetWeakReference();
}

// The reference points into the key and must not be used after the target is replaced or moved
// from.
const std::string& LookupJobKey::host() const {
  if (const auto* shp = std::get_if<SchemeHostPort>(&target)) return shp->host;
  return std::get<std::string>(target);
}

// The first differing field decides. Equality is built on this, so a field left out here would
// merge lookups that differ in it.
std::strong_ordering operator<=>(const LookupJobKey& a, const LookupJobKey& b) {
  if (auto c = a.target <=> b.target; c != 0) return c;
  if (auto c = a.partition_key <=> b.partition_key; c != 0) return c;
  if (auto c = a.query_types.bits() <=> b.query_types.bits(); c != 0) return c;
  if (auto c = a.flags <=> b.flags; c != 0) return c;
  if (auto c = a.source <=> b.source; c != 0) return c;
  if (auto c = a.secure_dns_mode <=> b.secure_dns_mode; c != 0) return c;
  // Gives unrelated pointers a consistent total order, which the built-in comparison does not
  // promise.
  return std::compare_three_way()(a.context.get(), b.context.get());
}

int CollapseLookupError(int result) {
  switch (result) {
    case kOk:
    case kErrPending:
    case kErrNameNotResolved:
    case kErrUncollapsedFirst:
    case kErrUncollapsedSecond:
      return result;
    default:
      return kErrNameNotResolved;
  }
}

bool IsLocalHostName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string lower = absl::AsciiStrToLower(std::string(name));
  constexpr std::string_view kLocalhost = "localhost";
  constexpr std::string_view kSuffix = ".localhost";
  // The length test needs at least one character before the suffix: "a.localhost." matches after
  // losing its dot, while ".localhost" and "mylocalhost" do not.
  return lower == kLocalhost ||
         (lower.size() > kSuffix.size() && lower.compare(lower.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0);
}

std::set<std::string> CanonicalizeNameSet(const std::set<std::string>& names) {
  std::set<std::string> result;
  for (const std::string& name : names) {
    if (!IsValidDnsDomain(name)) continue;
    CanonicalHost canonical = CanonicalizeHost(name);
    if (canonical.kind == HostKind::kBroken) continue;
    // Names that share a canonical text merge into one element, so the result can be smaller than
    // the input.
    result.insert(canonical.text);
  }
  return result;
}

DnsQueryType FamilyToQueryType(int32_t family) {
  switch (family) {
    case kAddressFamilyIPv4: return DnsQueryType::kA;
    case kAddressFamilyIPv6: return DnsQueryType::kAaaa;
    case kAddressFamilyUnspecified: return DnsQueryType::kUnspecified;
    default:
      base::ReportNotReached();
      return DnsQueryType::kUnspecified;
  }
}

}  // namespace net::dns
