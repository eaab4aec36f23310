/*
 * Answers queries about network adapters, DNS settings and the host name, either from the Linux
 * system or from values a test sets. Both forms pass AdapterInfo records to WriteAdapterList,
 * which packs them as linked structures into one buffer owned by the caller. On
 * kErrorBufferOverflow the caller asks again with the size written back. The Linux form reads the
 * resolver file afresh for adapter queries and for the values of kTcpipParametersKey. The fake's
 * public queries run under its mutex.
 */
#include "platform/net/net_api.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/strings/utf.h"

namespace platform::net {
namespace {

NetApi* g_testing_api = nullptr;

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16. WriteAdapterList sizes and writes
// with the same rounding, so the two totals agree.
size_t Align(size_t n) { return (n + 7) & ~size_t{7}; }

size_t SockaddrLength(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Lays out a linked list of address entries with a copy of each address; `take` hands out space.
template <typename Entry, typename Take>
Entry* WriteAddressList(const std::vector<sockaddr_storage>& addresses, Take& take) {
  Entry* first = nullptr;
  // Points at the place where the next entry's address goes: first at the start, then the last
  // entry's next. An empty list therefore returns null.
  Entry** link = &first;
  for (const sockaddr_storage& address : addresses) {
    auto* entry = new (take(sizeof(Entry))) Entry();
    void* copy = take(sizeof(sockaddr_storage));
    std::memcpy(copy, &address, sizeof(sockaddr_storage));
    // The whole storage was copied, but the length given is that of the family's own structure: 16
    // bytes for IPv4, 28 for IPv6.
    entry->address = {static_cast<const sockaddr*>(copy), static_cast<int32_t>(SockaddrLength(address))};
    *link = entry;
    link = &entry->next;
  }
  return first;
}

}  // namespace

// Tries IPv4, then IPv6. Text that is neither leaves ss_family at AF_UNSPEC, which is how
// ParseResolvConf recognises a bad address.
sockaddr_storage MakeSocketAddress(std::string_view ip, uint16_t port) {
  sockaddr_storage storage{};
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(ip);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
  } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
  }
  return storage;
}

// Measures first and writes afterwards, so a buffer that is too small is left untouched. The
// pointers in the result lead into the buffer itself, which must stay in place while the list is
// read.
uint32_t WriteAdapterList(const std::vector<AdapterInfo>& adapters, uint32_t flags, AdapterAddresses* buffer,
                          uint32_t* size) {
  if (adapters.empty()) return kErrorNoData;
  const bool unicast = !(flags & kAdaptersSkipUnicast);
  const bool dns = !(flags & kAdaptersSkipDnsServer);
  size_t needed = 0;
  for (const AdapterInfo& adapter : adapters) {
    needed += Align(sizeof(AdapterAddresses));
    if (unicast)
      needed += adapter.unicast_addresses.size() * (Align(sizeof(AdapterUnicastAddress)) + Align(sizeof(sockaddr_storage)));
    if (dns) needed += adapter.dns_servers.size() * (Align(sizeof(AdapterDnsServerAddress)) + Align(sizeof(sockaddr_storage)));
    // The suffix needs room for its terminator: "home" takes (4 + 1) * 2 = 10 bytes, rounded to
    // 16, and an empty suffix still takes 8.
    needed += Align((adapter.dns_suffix.size() + 1) * sizeof(char16_t));
  }
  if (!buffer || *size < needed) {
    *size = static_cast<uint32_t>(needed);
    return kErrorBufferOverflow;
  }
  auto* cursor = reinterpret_cast<unsigned char*>(buffer);
  // Hands out the next piece without a bounds check, since the comparison with needed has covered
  // it. Each take below must have a matching term in the sum above.
  auto take = [&cursor](size_t bytes) {
    void* at = cursor;
    cursor += Align(bytes);
    return at;
  };
  AdapterAddresses* previous = nullptr;
  for (const AdapterInfo& info : adapters) {
    auto* adapter = new (take(sizeof(AdapterAddresses))) AdapterAddresses();
    if (previous) previous->next = adapter;
    previous = adapter;
    adapter->interface_type = info.interface_type;
    adapter->operational_status = info.operational_status;
    if (unicast) adapter->first_unicast_address = WriteAddressList<AdapterUnicastAddress>(info.unicast_addresses, take);
    if (dns) adapter->first_dns_server_address = WriteAddressList<AdapterDnsServerAddress>(info.dns_servers, take);
    auto* suffix = static_cast<char16_t*>(take((info.dns_suffix.size() + 1) * sizeof(char16_t)));
    std::memcpy(suffix, info.dns_suffix.data(), info.dns_suffix.size() * sizeof(char16_t));
    suffix[info.dns_suffix.size()] = u'\0';
    adapter->dns_suffix = suffix;
  }
  return kErrorSuccess;
}

NetApi* GetNetApi() {
  if (g_testing_api) return g_testing_api;
  // Built on first use and never destroyed, so it can still be used while other statics are torn
  // down.
  static LinuxNetApi* linux_api = new LinuxNetApi();
  return linux_api;
}

// Null brings the Linux form back. The pointer is not owned, so the object must outlive its use
// here.
void SetNetApiForTesting(NetApi* api) { g_testing_api = api; }

LinuxNetApi::LinuxNetApi(std::string resolv_conf_path, std::string hosts_path)
    : resolv_conf_path_(std::move(resolv_conf_path)), hosts_path_(std::move(hosts_path)) {}

LinuxNetApi::ResolvConf LinuxNetApi::ParseResolvConf(std::string_view text) {
  ResolvConf conf;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    const size_t comment = line.find_first_of("#;");
    // A comment is cut off wherever it starts in the line; a line left without words is passed
    // over.
    if (comment != std::string::npos) line.resize(comment);
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    if (keyword == "nameserver") {
      std::string address;
      if (!(words >> address)) continue;
      sockaddr_storage storage = MakeSocketAddress(address, 53);
      if (storage.ss_family != AF_UNSPEC) conf.nameservers.push_back(storage);
    } else if (keyword == "search") {
      // The last search or domain line wins, as the system resolver reads them.
      conf.search.clear();
      conf.domain.clear();
      std::string name;
      while (words >> name) conf.search.push_back(name);
    } else if (keyword == "domain") {
      // As search and domain displace each other, at most one of them is filled. "search
      // a.example" followed by "domain b.example" leaves only the domain b.example.
      conf.search.clear();
      words >> conf.domain;
    }
  }
  return conf;
}

LinuxNetApi::ResolvConf LinuxNetApi::ReadResolvConf() const {
  // A file that cannot be opened reads as empty text, giving an empty configuration and no error.
  std::ifstream in(resolv_conf_path_, std::ios::binary);
  return ParseResolvConf(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Builds one AdapterInfo per interface name, then packs them all. The interfaces are listed anew
// on each call, so a retry after an overflow may need more than the size it was told.
uint32_t LinuxNetApi::GetAdaptersAddresses(uint32_t family, uint32_t flags, AdapterAddresses* buffer, uint32_t* size) {
  if (family != AF_UNSPEC && family != AF_INET && family != AF_INET6) return kErrorInvalidParameter;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return kErrorNoData;
  const ResolvConf conf = ReadResolvConf();
  std::vector<AdapterInfo> adapters;
  std::map<std::string, size_t> by_name;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs gives an interface one entry per address, so entries with the same name are
    // gathered: eth0 with an IPv4 and an IPv6 address becomes one adapter with two unicast
    // addresses. The map keeps an index because push_back can move the elements.
    auto [it, inserted] = by_name.emplace(entry->ifa_name, adapters.size());
    if (inserted) {
      AdapterInfo info;
      if (entry->ifa_flags & IFF_LOOPBACK) {
        info.interface_type = kIfTypeSoftwareLoopback;
      } else if (entry->ifa_flags & IFF_POINTOPOINT) {
        info.interface_type = kIfTypePpp;
      }
      const bool up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
      info.operational_status = up ? kIfOperStatusUp : kIfOperStatusDown;
      // The resolver file applies to the whole system, so each running adapter other than loopback
      // gets its servers and domain, whatever family was asked for.
      if (up && info.interface_type != kIfTypeSoftwareLoopback) {
        info.dns_servers = conf.nameservers;
        info.dns_suffix = base::Utf8ToUtf16(conf.domain);
      }
      adapters.push_back(std::move(info));
    }
    // An entry may have no address. Its adapter was added above all the same, so an interface
    // without a matching address is still listed.
    if (!entry->ifa_addr) continue;
    const int address_family = entry->ifa_addr->sa_family;
    if (address_family != AF_INET && address_family != AF_INET6) continue;
    if (family != AF_UNSPEC && static_cast<uint32_t>(address_family) != family) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, entry->ifa_addr, address_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    adapters[it->second].unicast_addresses.push_back(storage);
  }
  // Names and addresses have been copied by now, so the list can go.
  freeifaddrs(list);
  return WriteAdapterList(adapters, flags, buffer, size);
}

// Accepts any key; whether it holds something shows only when a value is queried.
bool LinuxNetApi::OpenKey(std::string_view) { return true; }

uint32_t LinuxNetApi::QueryStringValue(std::string_view key, std::string_view name, std::u16string* value) {
  if (key != kTcpipParametersKey) return kErrorFileNotFound;
  const ResolvConf conf = ReadResolvConf();
  if (name == kSearchListValue) {
    if (conf.search.empty()) return kErrorFileNotFound;
    std::string joined;
    // Joins the suffixes with commas and no spaces, as in "a.example,b.example".
    for (const std::string& suffix : conf.search) joined += (joined.empty() ? "" : ",") + suffix;
    *value = base::Utf8ToUtf16(joined);
    return kErrorSuccess;
  }
  if (name == kDomainValue) {
    if (conf.domain.empty()) return kErrorFileNotFound;
    *value = base::Utf8ToUtf16(conf.domain);
    return kErrorSuccess;
  }
  return kErrorFileNotFound;
}

// There are no numeric values here, so the output is left untouched.
uint32_t LinuxNetApi::QueryDwordValue(std::string_view, std::string_view, uint32_t*) { return kErrorFileNotFound; }

uint32_t LinuxNetApi::CountSubkeys(std::string_view, uint32_t* count) {
  *count = 0;
  return kErrorSuccess;
}

bool LinuxNetApi::GetComputerDnsHostName(std::u16string* name) {
  char host[256] = {};
  // Holding back one byte keeps the zero-filled array terminated even when the name fills the
  // rest.
  if (gethostname(host, sizeof(host) - 1) != 0) return false;
  *name = base::Utf8ToUtf16(host);
  return true;
}

// Ignores the family. Each call uses up one forced size, even when the buffer is already large
// enough and the list is written as usual. With forced sizes 20000 and 30000, a call with 15000 is
// told 20000, a retry with 20000 is told 30000, and a third with 30000 reaches WriteAdapterList.
uint32_t FakeNetApi::GetAdaptersAddresses(uint32_t, uint32_t flags, AdapterAddresses* buffer, uint32_t* size) {
  std::lock_guard lock(mutex);
  adapter_call_sizes.push_back(*size);
  if (!forced_overflow_sizes.empty()) {
    const uint32_t asked = forced_overflow_sizes.front();
    forced_overflow_sizes.pop_front();
    if (*size < asked) {
      *size = asked;
      return kErrorBufferOverflow;
    }
  }
  return WriteAdapterList(adapters, flags, buffer, size);
}

// Takes no lock itself: the caller must hold the mutex, also while it uses the returned pointer,
// which leads into keys.
const FakeNetApi::Value* FakeNetApi::FindValue(std::string_view key, std::string_view name, uint32_t* error) const {
  auto k = keys.find(key);
  // For an unknown key, v is just an empty iterator; the test below looks at k first and so never
  // compares it.
  auto v = k == keys.end() ? decltype(k->second.values.end()){} : k->second.values.find(name);
  if (k == keys.end() || v == k->second.values.end()) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  *error = v->second.error;
  return v->second.error == kErrorSuccess ? &v->second : nullptr;
}

uint32_t FakeNetApi::QueryStringValue(std::string_view key, std::string_view name, std::u16string* value) {
  std::lock_guard lock(mutex);
  uint32_t error = kErrorSuccess;
  const Value* found = FindValue(key, name, &error);
  if (!found) return error;
  // An error set on the value has already been returned above; this answers a value that exists
  // but has no text.
  if (!found->text) return kErrorInvalidParameter;
  *value = *found->text;
  return kErrorSuccess;
}

uint32_t FakeNetApi::QueryDwordValue(std::string_view key, std::string_view name, uint32_t* value) {
  std::lock_guard lock(mutex);
  uint32_t error = kErrorSuccess;
  const Value* found = FindValue(key, name, &error);
  if (!found) return error;
  if (!found->number) return kErrorInvalidParameter;
  *value = *found->number;
  return kErrorSuccess;
}

uint32_t FakeNetApi::CountSubkeys(std::string_view key, uint32_t* count) {
  std::lock_guard lock(mutex);
  auto k = keys.find(key);
  // Unlike the Linux form, which counts 0 for any key, an unknown key is an error here.
  if (k == keys.end()) return kErrorFileNotFound;
  *count = k->second.subkeys;
  return kErrorSuccess;
}

bool FakeNetApi::GetComputerDnsHostName(std::u16string* name) {
  std::lock_guard lock(mutex);
  // Leaving computer_name unset lets a test play a failed lookup.
  if (!computer_name) return false;
  *name = *computer_name;
  return true;
}

}  // namespace platform::net
