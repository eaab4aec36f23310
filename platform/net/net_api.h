// The system calls the resolver's configuration reader makes: the adapter list (with its buffer-size
// negotiation), registry values of the TCP/IP and DNS-client settings, the computer's DNS host name,
// the hosts file's path and change watches. LinuxNetApi answers them from the system's own sources;
// FakeNetApi is scripted by tests.
#ifndef BRONTILE_PLATFORM_NET_NET_API_H_
#define BRONTILE_PLATFORM_NET_NET_API_H_

#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorBufferOverflow = 111;
inline constexpr uint32_t kErrorNoData = 232;

inline constexpr uint32_t kIfTypePpp = 23;
inline constexpr uint32_t kIfTypeSoftwareLoopback = 24;
inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfOperStatusUp = 1;
inline constexpr uint32_t kIfOperStatusDown = 2;

inline constexpr uint32_t kAdaptersSkipUnicast = 0x1;
inline constexpr uint32_t kAdaptersSkipAnycast = 0x2;
inline constexpr uint32_t kAdaptersSkipMulticast = 0x4;
inline constexpr uint32_t kAdaptersSkipDnsServer = 0x8;
inline constexpr uint32_t kAdaptersSkipFriendlyName = 0x20;

// Registry keys (below the local-machine hive) and values of the DNS settings.
inline constexpr char kTcpipParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
inline constexpr char kTcpip6ParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters";
inline constexpr char kDnscacheParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters";
inline constexpr char kDnsClientPolicyKey[] = "SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient";
inline constexpr char kPrimaryDnsSuffixPolicyKey[] = "SOFTWARE\\Policies\\Microsoft\\System\\DNSClient";
inline constexpr char kDnsClientPolicyRulesKey[] =
    "SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient\\DnsPolicyConfig";
inline constexpr char kDnscachePolicyRulesKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters\\DnsPolicyConfig";
inline constexpr char kDnsConnectionsKey[] = "SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters\\DnsConnections";
inline constexpr char kDnsConnectionsProxiesKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters\\DnsConnectionsProxies";
inline constexpr char kSearchListValue[] = "SearchList";
inline constexpr char kDomainValue[] = "Domain";
inline constexpr char kUseDevolutionValue[] = "UseDomainNameDevolution";
inline constexpr char kDevolutionLevelValue[] = "DomainNameDevolutionLevel";
inline constexpr char kAppendToMultiLabelNameValue[] = "AppendToMultiLabelName";
inline constexpr char kPrimaryDnsSuffixValue[] = "PrimaryDnsSuffix";

struct SocketAddress {
  const sockaddr* address = nullptr;
  int32_t length = 0;
};

struct AdapterDnsServerAddress {
  AdapterDnsServerAddress* next = nullptr;
  SocketAddress address;
};

struct AdapterUnicastAddress {
  AdapterUnicastAddress* next = nullptr;
  SocketAddress address;
};

// One adapter of the list the system returns; the list and everything it points to live in the
// caller's buffer.
struct AdapterAddresses {
  AdapterAddresses* next = nullptr;
  uint32_t interface_type = 0;
  uint32_t operational_status = 0;
  AdapterUnicastAddress* first_unicast_address = nullptr;
  AdapterDnsServerAddress* first_dns_server_address = nullptr;
  const char16_t* dns_suffix = nullptr;  // NUL-terminated; may be empty
};

// An adapter as the system knows it, before it is laid out in a caller's buffer.
struct AdapterInfo {
  uint32_t interface_type = kIfTypeEthernet;
  uint32_t operational_status = kIfOperStatusUp;
  std::vector<sockaddr_storage> unicast_addresses;
  std::vector<sockaddr_storage> dns_servers;
  std::u16string dns_suffix;
};

// Lays `adapters` out in `buffer` (`*size` bytes). A buffer that is too small answers
// kErrorBufferOverflow with the size needed in `*size`; no adapters answer kErrorNoData.
uint32_t WriteAdapterList(const std::vector<AdapterInfo>& adapters, uint32_t flags, AdapterAddresses* buffer,
                          uint32_t* size);

sockaddr_storage MakeSocketAddress(std::string_view ip, uint16_t port);

class NetApi {
 public:
  virtual ~NetApi() = default;

  virtual uint32_t GetAdaptersAddresses(uint32_t family, uint32_t flags, AdapterAddresses* buffer,
                                        uint32_t* size) = 0;
  // Registry keys below the local-machine hive, by path.
  virtual bool OpenKey(std::string_view key) = 0;
  virtual uint32_t QueryStringValue(std::string_view key, std::string_view name, std::u16string* value) = 0;
  virtual uint32_t QueryDwordValue(std::string_view key, std::string_view name, uint32_t* value) = 0;
  virtual uint32_t CountSubkeys(std::string_view key, uint32_t* count) = 0;
  virtual bool GetComputerDnsHostName(std::u16string* name) = 0;
  virtual std::string HostsFilePath() = 0;
  // Paths whose change means that the DNS settings changed.
  virtual std::vector<std::string> SettingsFilePaths() = 0;
};

// The process's interface: the Linux one unless a test installed another.
NetApi* GetNetApi();
// Installs `api` (not owned) until called again with null.
void SetNetApiForTesting(NetApi* api);

// From getifaddrs, /etc/resolv.conf (nameserver, search, domain) and gethostname.
class LinuxNetApi : public NetApi {
 public:
  explicit LinuxNetApi(std::string resolv_conf_path = "/etc/resolv.conf", std::string hosts_path = "/etc/hosts");

  uint32_t GetAdaptersAddresses(uint32_t family, uint32_t flags, AdapterAddresses* buffer, uint32_t* size) override;
  bool OpenKey(std::string_view key) override;
  uint32_t QueryStringValue(std::string_view key, std::string_view name, std::u16string* value) override;
  uint32_t QueryDwordValue(std::string_view key, std::string_view name, uint32_t* value) override;
  uint32_t CountSubkeys(std::string_view key, uint32_t* count) override;
  bool GetComputerDnsHostName(std::u16string* name) override;
  std::string HostsFilePath() override { return hosts_path_; }
  std::vector<std::string> SettingsFilePaths() override { return {resolv_conf_path_}; }

  struct ResolvConf {
    std::vector<sockaddr_storage> nameservers;
    std::vector<std::string> search;
    std::string domain;
  };
  static ResolvConf ParseResolvConf(std::string_view text);

 private:
  ResolvConf ReadResolvConf() const;

  std::string resolv_conf_path_;
  std::string hosts_path_;
};

// Scripted answers for tests.
class FakeNetApi : public NetApi {
 public:
  struct Value {
    std::optional<std::u16string> text;
    std::optional<uint32_t> number;
    uint32_t error = kErrorSuccess;  // answered instead of the value when not success
  };
  struct Key {
    std::map<std::string, Value, std::less<>> values;
    uint32_t subkeys = 0;
  };

  uint32_t GetAdaptersAddresses(uint32_t family, uint32_t flags, AdapterAddresses* buffer, uint32_t* size) override;
  bool OpenKey(std::string_view key) override {
    std::lock_guard lock(mutex);
    return keys.count(std::string(key)) != 0;
  }
  uint32_t QueryStringValue(std::string_view key, std::string_view name, std::u16string* value) override;
  uint32_t QueryDwordValue(std::string_view key, std::string_view name, uint32_t* value) override;
  uint32_t CountSubkeys(std::string_view key, uint32_t* count) override;
  bool GetComputerDnsHostName(std::u16string* name) override;
  std::string HostsFilePath() override { return hosts_path; }
  std::vector<std::string> SettingsFilePaths() override { return settings_paths; }

  std::vector<AdapterInfo> adapters;
  // Sizes that the next calls ask for with an overflow answer, whatever the buffer.
  std::deque<uint32_t> forced_overflow_sizes;
  std::vector<uint32_t> adapter_call_sizes;  // the buffer size of every call
  std::map<std::string, Key, std::less<>> keys;
  std::optional<std::u16string> computer_name;
  std::string hosts_path;
  std::vector<std::string> settings_paths;
  // Held by every call: reads run on pool threads.
  std::mutex mutex;

 private:
  // The value, or null with the error to answer.
  const Value* FindValue(std::string_view key, std::string_view name, uint32_t* error) const;
};

}  // namespace platform::net

#endif  // BRONTILE_PLATFORM_NET_NET_API_H_
