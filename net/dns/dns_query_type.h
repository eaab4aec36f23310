// The query types of host lookups and the DNS record types they ask for.
#ifndef BRONTILE_NET_DNS_DNS_QUERY_TYPE_H_
#define BRONTILE_NET_DNS_DNS_QUERY_TYPE_H_

#include <cstdint>
#include <string_view>

namespace net::dns {

enum class DnsQueryType : uint8_t {
  kUnspecified = 0,
  kA = 1,
  kAaaa = 2,
  kTxt = 3,
  kPtr = 4,
  kSrv = 5,
  kReserved6 = 6,
  kHttps = 7,
};

inline constexpr int kDnsQueryTypeCount = 8;

// The DNS record type a query type asks for; 0 for the types that name no record type.
constexpr uint16_t DnsQueryTypeToRecordType(DnsQueryType type) {
  switch (type) {
    case DnsQueryType::kA: return 1;
    case DnsQueryType::kAaaa: return 28;
    case DnsQueryType::kTxt: return 16;
    case DnsQueryType::kPtr: return 12;
    case DnsQueryType::kSrv: return 33;
    case DnsQueryType::kHttps: return 65;
    default: return 0;
  }
}

// A name for every query type, for logs.
constexpr std::string_view DnsQueryTypeName(DnsQueryType type) {
  switch (type) {
    case DnsQueryType::kUnspecified: return "UNSPECIFIED";
    case DnsQueryType::kA: return "A";
    case DnsQueryType::kAaaa: return "AAAA";
    case DnsQueryType::kTxt: return "TXT";
    case DnsQueryType::kPtr: return "PTR";
    case DnsQueryType::kSrv: return "SRV";
    case DnsQueryType::kReserved6: return "TYPE6";
    case DnsQueryType::kHttps: return "HTTPS";
  }
  return "UNKNOWN";
}

// A set of query types: bit n stands for type n.
class QueryTypeSet {
 public:
  constexpr QueryTypeSet() = default;
  constexpr bool Has(DnsQueryType type) const { return bits_ & (1u << static_cast<unsigned>(type)); }
  constexpr void Put(DnsQueryType type) { bits_ = static_cast<uint8_t>(bits_ | (1u << static_cast<unsigned>(type))); }
  constexpr void Remove(DnsQueryType type) {
    bits_ = static_cast<uint8_t>(bits_ & ~(1u << static_cast<unsigned>(type)));
  }
  constexpr uint8_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }

 private:
  uint8_t bits_ = 0;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_DNS_QUERY_TYPE_H_
