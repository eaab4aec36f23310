/*
 * Turns the system's DNS settings into a resolver configuration in two separate steps.
 * ReadWindowsDnsSettings does the blocking work, collecting the adapter list and the stored values
 * into one WindowsDnsSettings, and gives nothing if any read fails. SettingsToResolverConfig then
 * works on that snapshot alone, without calling the system: it picks the name servers from one
 * adapter, records which features the configuration cannot express, and builds the suffix search
 * list. Names from either source pass through ParseDomainAscii, where an empty result means "no
 * usable name".
 */
#include "net/dns/system_dns_settings.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <netinet/in.h>

#include <cstring>
#include <set>
#include <utility>

#include "base/location.h"
#include "base/metrics/histogram.h"
#include "base/native_library.h"
#include "base/strings/utf.h"
#include "base/threading/scoped_blocking_call.h"
#include "net/dns/endpoint_helpers.h"

namespace net::dns {
namespace pn = platform::net;
namespace {

// libidn2 (and libunistring under it) is loaded by the first name outside ASCII, not at every
// process start; null when it cannot be loaded, and such names then have no ASCII form.
struct Idn2Functions {
  decltype(&::idn2_to_ascii_8z) to_ascii_8z;
  decltype(&::idn2_free) free;
};

const Idn2Functions* LoadIdn2() {
  // The function-local static makes the load happen once, on first call, and a failed load is
  // remembered as null instead of being tried again.
  static const Idn2Functions* const functions = base::LoadNativeLibraryTable<Idn2Functions>(
      "libidn2.so.0", "Names outside ASCII are not converted", [](Idn2Functions& f, auto bind) {
        bind(f.to_ascii_8z, "idn2_to_ascii_8z");
        bind(f.free, "idn2_free");
      });
  return functions;
}

constexpr uint32_t kInitialAdapterBufferSize = 15000;
constexpr int kMaxAdapterCalls = 3;
constexpr char16_t kSearchListSeparator = u',';

// Stops the read at a failure other than "not found".
bool ReadString(pn::NetApi* api, bool key_open, const char* key, const char* name,
                std::optional<std::u16string>* out) {
  // A key that did not open counts as a successful read with no value, so the output stays absent
  // and the caller goes on.
  if (!key_open) return true;
  std::u16string value;
  const uint32_t error = api->QueryStringValue(key, name, &value);
  if (error == pn::kErrorSuccess) {
    *out = std::move(value);
    return true;
  }
  return error == pn::kErrorFileNotFound;
}

// Follows the same three outcomes as ReadString: a value, an absent value (still true), or a
// failure that ends the whole read.
bool ReadDword(pn::NetApi* api, bool key_open, const char* key, const char* name, std::optional<uint32_t>* out) {
  if (!key_open) return true;
  uint32_t value = 0;
  const uint32_t error = api->QueryDwordValue(key, name, &value);
  if (error == pn::kErrorSuccess) {
    *out = value;
    return true;
  }
  return error == pn::kErrorFileNotFound;
}

bool ReadDevolution(pn::NetApi* api, bool key_open, const char* key, DomainDevolutionSetting* out) {
  return ReadDword(api, key_open, key, pn::kUseDevolutionValue, &out->enabled) &&
         ReadDword(api, key_open, key, pn::kDevolutionLevelValue, &out->level);
}

// Unlike the value readers, this has no failure outcome: a key that cannot be opened or counted is
// reported as having no subkeys.
bool HasSubkeys(pn::NetApi* api, const char* key) {
  uint32_t count = 0;
  return api->OpenKey(key) && api->CountSubkeys(key, &count) == pn::kErrorSuccess && count > 0;
}

}  // namespace

std::optional<IPEndpoint> SocketAddressToEndpoint(const pn::SocketAddress& address) {
  if (!address.address) return std::nullopt;
  // The length is checked before the cast, so a truncated structure gives nothing rather than a
  // read past its end. The address bytes are already in network order and are taken as they are;
  // only the port is converted.
  if (address.address->sa_family == AF_INET && address.length >= static_cast<int32_t>(sizeof(sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address.address);
    return IPEndpoint(IPAddress(std::span(reinterpret_cast<const uint8_t*>(&v4->sin_addr), 4)), ntohs(v4->sin_port));
  }
  if (address.address->sa_family == AF_INET6 && address.length >= static_cast<int32_t>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.address);
    return IPEndpoint(IPAddress(std::span(reinterpret_cast<const uint8_t*>(&v6->sin6_addr), 16)), ntohs(v6->sin6_port));
  }
  return std::nullopt;
}

namespace {

// Returns a narrower view of the caller's characters without copying them, so the result must not
// outlive the text passed in.
std::u16string_view TrimWhitespace(std::u16string_view text) {
  auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

WindowsDnsSettings::WindowsDnsSettings() = default;
WindowsDnsSettings::WindowsDnsSettings(WindowsDnsSettings&&) noexcept = default;
WindowsDnsSettings& WindowsDnsSettings::operator=(WindowsDnsSettings&&) noexcept = default;
WindowsDnsSettings::~WindowsDnsSettings() = default;

std::unique_ptr<pn::AdapterAddresses, FreeDeleter> ReadAdapterList(pn::NetApi* api, uint32_t flags,
                                                                   uint32_t initial_size) {
  // In and out: each call is told the buffer's size and may raise it, and the next round allocates
  // that much. The list can grow between calls, hence a loop rather than a single second try; an
  // overflow on the last round ends in null.
  uint32_t size = initial_size;
  for (int call = 0; call < kMaxAdapterCalls; ++call) {
    std::unique_ptr<pn::AdapterAddresses, FreeDeleter> buffer(static_cast<pn::AdapterAddresses*>(std::calloc(1, size)));
    if (!buffer) return nullptr;
    const uint32_t error = api->GetAdaptersAddresses(AF_UNSPEC, flags, buffer.get(), &size);
    if (error == pn::kErrorSuccess) return buffer;
    if (error != pn::kErrorBufferOverflow) return nullptr;
  }
  return nullptr;
}

std::optional<WindowsDnsSettings> ReadWindowsDnsSettings(pn::NetApi* api) {
  base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
  WindowsDnsSettings settings;
  settings.addresses = ReadAdapterList(
      api, pn::kAdaptersSkipUnicast | pn::kAdaptersSkipAnycast | pn::kAdaptersSkipMulticast | pn::kAdaptersSkipFriendlyName,
      kInitialAdapterBufferSize);
  if (!settings.addresses) return std::nullopt;

  const bool tcpip = api->OpenKey(pn::kTcpipParametersKey);
  api->OpenKey(pn::kTcpip6ParametersKey);  // opened, not read
  const bool dnscache = api->OpenKey(pn::kDnscacheParametersKey);
  const bool policy = api->OpenKey(pn::kDnsClientPolicyKey);
  const bool primary = api->OpenKey(pn::kPrimaryDnsSuffixPolicyKey);

  // The chain stops at the first value that exists but cannot be read, and everything gathered so
  // far is dropped, so a caller never sees partly read settings. Missing values do not stop it.
  if (!ReadString(api, policy, pn::kDnsClientPolicyKey, pn::kSearchListValue, &settings.policy_search_list) ||
      !ReadString(api, tcpip, pn::kTcpipParametersKey, pn::kSearchListValue, &settings.tcpip_search_list) ||
      !ReadString(api, tcpip, pn::kTcpipParametersKey, pn::kDomainValue, &settings.tcpip_domain) ||
      !ReadDevolution(api, policy, pn::kDnsClientPolicyKey, &settings.policy_devolution) ||
      !ReadDevolution(api, dnscache, pn::kDnscacheParametersKey, &settings.dnscache_devolution) ||
      !ReadDevolution(api, tcpip, pn::kTcpipParametersKey, &settings.tcpip_devolution) ||
      !ReadDword(api, policy, pn::kDnsClientPolicyKey, pn::kAppendToMultiLabelNameValue,
                 &settings.append_to_multi_label_name) ||
      !ReadString(api, primary, pn::kPrimaryDnsSuffixPolicyKey, pn::kPrimaryDnsSuffixValue,
                  &settings.primary_dns_suffix)) {
    return std::nullopt;
  }
  settings.have_name_resolution_policy =
      HasSubkeys(api, pn::kDnsClientPolicyRulesKey) || HasSubkeys(api, pn::kDnscachePolicyRulesKey);
  settings.have_proxy = HasSubkeys(api, pn::kDnsConnectionsKey) || HasSubkeys(api, pn::kDnsConnectionsProxiesKey);
  return settings;
}

std::string ParseDomainAscii(std::u16string_view name) {
  if (name.empty()) return std::string();
  bool ascii = true;
  for (char16_t c : name) ascii = ascii && c < 0x80;
  // Every unit is below 0x80 here, so narrowing each one to a char loses nothing. This path also
  // keeps plain names from loading the library.
  if (ascii) return std::string(name.begin(), name.end());
  const Idn2Functions* idn2 = LoadIdn2();
  if (!idn2) return std::string();
  const std::string utf8 = base::Utf16ToUtf8(name);
  char* converted = nullptr;
  // Nontransitional processing keeps characters such as the German sharp s distinct: "faß.de"
  // becomes "xn--fa-hia.de", not "fass.de".
  const int rc = idn2->to_ascii_8z(utf8.c_str(), &converted, IDN2_NONTRANSITIONAL);
  std::string result;
  if (rc == IDN2_OK && converted) result = converted;
  // Runs on failure too; converted starts as null, so there is nothing to release if no output was
  // produced.
  idn2->free(converted);
  return result;
}

std::vector<std::string> ParseSearchList(std::u16string_view list) {
  std::vector<std::string> result;
  if (list.empty()) return result;
  size_t start = 0;
  while (true) {
    const size_t end = list.find(kSearchListSeparator, start);
    const std::string piece = ParseDomainAscii(TrimWhitespace(list.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start)));
    // An empty piece ends the list instead of being skipped: "a.com, b.com,,c.com" gives a.com and
    // b.com, and c.com is never reached. A trailing comma ends it the same way.
    if (piece.empty()) break;
    result.push_back(piece);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return result;
}

// Gives nothing when a server address cannot be understood or no suitable adapter has a name
// server; every other gap in the settings falls back to a default.
std::optional<ResolverConfig> SettingsToResolverConfig(const WindowsDnsSettings& settings) {
  ResolverConfig config;
  bool vpn = false;
  bool adapter_specific = false;
  std::optional<std::set<IPEndpoint>> previous;

  // The loop goes through all adapters even after the name servers are chosen, because the VPN and
  // adapter-specific checks need to see the rest.
  for (const pn::AdapterAddresses* adapter = settings.addresses.get(); adapter; adapter = adapter->next) {
    if (adapter->interface_type == pn::kIfTypePpp) vpn = true;
    std::vector<IPEndpoint> servers;
    for (const pn::AdapterDnsServerAddress* server = adapter->first_dns_server_address; server; server = server->next) {
      std::optional<IPEndpoint> endpoint = SocketAddressToEndpoint(server->address);
      // One address of an unknown family rejects the whole translation, even when its adapter is
      // down.
      if (!endpoint) return std::nullopt;
      if (IsPlaceholderDnsAddress(endpoint->address())) continue;
      if (endpoint->port() == 0) endpoint = IPEndpoint(endpoint->address(), 53);
      servers.push_back(*endpoint);
    }
    const bool up = adapter->operational_status == pn::kIfOperStatusUp;
    if (!servers.empty() && up) {
      // Compared as sets, so order and repeats do not count as a difference. Comparing each
      // adapter with the one before is enough: if any two differ, some neighbouring pair differs.
      std::set<IPEndpoint> set(servers.begin(), servers.end());
      if (previous && *previous != set) adapter_specific = true;
      previous = std::move(set);
    }
    // The first adapter that is up, is not loopback and has servers supplies them all; servers of
    // different adapters are never merged. An adapter without servers leaves the list empty, so
    // the next one is still considered.
    if (!up || adapter->interface_type == pn::kIfTypeSoftwareLoopback || !config.nameservers.empty()) continue;
    config.nameservers = std::move(servers);
    if (config.nameservers.empty()) continue;
    const std::string suffix = ParseDomainAscii(adapter->dns_suffix ? std::u16string_view(adapter->dns_suffix) : u"");
    if (!suffix.empty()) config.search.push_back(suffix);
  }
  if (config.nameservers.empty()) return std::nullopt;

  config.ndots = 1;
  config.append_to_multi_label_name =
      settings.append_to_multi_label_name.has_value() && *settings.append_to_multi_label_name != 0;
  if (settings.have_name_resolution_policy) config.use_local_ipv6 = true;

  uint32_t compatibility = 0;
  if (settings.have_name_resolution_policy) compatibility |= kCompatibilityNameResolutionPolicy;
  if (settings.have_proxy) compatibility |= kCompatibilityProxy;
  if (vpn) compatibility |= kCompatibilityVpn;
  if (adapter_specific) compatibility |= kCompatibilityAdapterSpecificNameservers;
  // The four bits add up to at most 15, which is why the bound is 16. A name resolution policy
  // together with a VPN, for example, records 1 + 4 = 5.
  base::RecordHistogramEnumeration(kConfigCompatibilityHistogram, static_cast<int>(compatibility), 16);
  config.unhandled_options = compatibility != 0;

  // A usable list replaces the adapter's suffix and skips devolution. The choice depends on
  // presence, not content: a policy list that parses to nothing still hides the TCP/IP list, and
  // control falls through to the primary suffix.
  if (settings.policy_search_list) {
    std::vector<std::string> search = ParseSearchList(*settings.policy_search_list);
    if (!search.empty()) {
      config.search = std::move(search);
      return config;
    }
  } else if (settings.tcpip_search_list) {
    std::vector<std::string> search = ParseSearchList(*settings.tcpip_search_list);
    if (!search.empty()) {
      config.search = std::move(search);
      return config;
    }
  }

  std::string primary;
  if (settings.primary_dns_suffix) primary = ParseDomainAscii(*settings.primary_dns_suffix);
  if (primary.empty() && settings.tcpip_domain) primary = ParseDomainAscii(*settings.tcpip_domain);
  if (primary.empty()) return config;
  // Goes ahead of the adapter's suffix, so the order is primary, adapter, then the devolved
  // parents added below.
  config.search.insert(config.search.begin(), primary);

  // Tests whether a value is present, not whether it is nonzero, so a policy value of 0 overrides
  // the later sources. The two fields are looked up separately and may come from different
  // sources.
  auto first_present = [&settings](std::optional<uint32_t> DomainDevolutionSetting::*field) {
    for (const DomainDevolutionSetting* setting :
         {&settings.policy_devolution, &settings.dnscache_devolution, &settings.tcpip_devolution}) {
      if (setting->*field) return setting->*field;
    }
    return std::optional<uint32_t>();
  };
  const std::optional<uint32_t> enabled = first_present(&DomainDevolutionSetting::enabled);
  // Only an explicit 0 turns devolution off here; an absent value does not. The level, in
  // contrast, must be present and at least 2.
  if (enabled && *enabled == 0) return config;
  const std::optional<uint32_t> level = first_present(&DomainDevolutionSetting::level);
  if (!level || *level < 2) return config;

  size_t dots = 0;
  for (char c : primary) dots += c == '.';
  size_t offset = 0;
  // Strips one leading label per round and stops when the shortest suffix has as many labels as
  // the level. With "corp.eu.example.com" (3 dots) and level 2 it adds "eu.example.com" and
  // "example.com"; with level 3 only "eu.example.com".
  while (dots >= *level) {
    const size_t dot = primary.find('.', offset + 1);
    if (dot == std::string::npos) break;
    config.search.push_back(primary.substr(dot + 1));
    offset = dot;
    --dots;
  }
  return config;
}

}  // namespace net::dns
