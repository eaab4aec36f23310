// The system's DNS settings gathered in one pass (the adapter list with its name servers and
// suffixes, and the TCP/IP, DNS-cache and DNS-client policy values), and their translation into a
// ResolverConfig.
#ifndef BRONTILE_NET_DNS_SYSTEM_DNS_SETTINGS_H_
#define BRONTILE_NET_DNS_SYSTEM_DNS_SETTINGS_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/dns/resolver_config.h"
#include "platform/net/net_api.h"

namespace net::dns {

struct DomainDevolutionSetting {
  std::optional<uint32_t> enabled;
  std::optional<uint32_t> level;
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

struct WindowsDnsSettings {
  WindowsDnsSettings();
  WindowsDnsSettings(WindowsDnsSettings&&) noexcept;
  WindowsDnsSettings& operator=(WindowsDnsSettings&&) noexcept;
  WindowsDnsSettings(const WindowsDnsSettings&) = delete;
  WindowsDnsSettings& operator=(const WindowsDnsSettings&) = delete;
  ~WindowsDnsSettings();

  std::unique_ptr<platform::net::AdapterAddresses, FreeDeleter> addresses;
  std::optional<std::u16string> policy_search_list;
  std::optional<std::u16string> tcpip_search_list;
  std::optional<std::u16string> tcpip_domain;
  std::optional<std::u16string> primary_dns_suffix;
  DomainDevolutionSetting policy_devolution;
  DomainDevolutionSetting dnscache_devolution;
  DomainDevolutionSetting tcpip_devolution;
  std::optional<uint32_t> append_to_multi_label_name;
  bool have_name_resolution_policy = false;
  bool have_proxy = false;
};

// Absent when the adapter list cannot be had or a value exists but cannot be read.
std::optional<WindowsDnsSettings> ReadWindowsDnsSettings(platform::net::NetApi* api = platform::net::GetNetApi());

// Asks for the adapter list starting with `initial_size` bytes, following the size the system asks
// for, at most three calls. Null on failure.
std::unique_ptr<platform::net::AdapterAddresses, FreeDeleter> ReadAdapterList(platform::net::NetApi* api,
                                                                              uint32_t flags, uint32_t initial_size);

// The address (and port) of a socket address the system reported; nothing for other families.
std::optional<IPEndpoint> SocketAddressToEndpoint(const platform::net::SocketAddress& address);

// Compatibility bits recorded per translation; any of them marks the configuration unhandled.
enum ConfigCompatibility : uint32_t {
  kCompatibilityNameResolutionPolicy = 1,
  kCompatibilityProxy = 2,
  kCompatibilityVpn = 4,
  kCompatibilityAdapterSpecificNameservers = 8,
};
inline constexpr char kConfigCompatibilityHistogram[] = "Net.DNS.SystemConfig.Compatibility";

// The ASCII form of a domain name: ASCII names as they are, others through IDNA to-ASCII; empty
// when that fails.
std::string ParseDomainAscii(std::u16string_view name);
// Comma-separated suffixes; the first that converts to nothing ends the list.
std::vector<std::string> ParseSearchList(std::u16string_view list);
std::optional<ResolverConfig> SettingsToResolverConfig(const WindowsDnsSettings& settings);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_SYSTEM_DNS_SETTINGS_H_
