/*
 * Orders destination addresses by how well each one suits the source address the system would use
 * to reach it. Sort copies the endpoints into a reference-counted job and posts it to the thread
 * pool, where the list is read back, ranked and written to a second buffer; the reply then hands
 * the result to the callback. Ranking first gathers scope, policy and source data for each
 * endpoint, then runs a stable sort over those records, so the comparison itself makes no system
 * calls. Both job buffers use one layout, whose count must be written before any entry.
 */
#include "net/dns/address_sorter.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/logging.h"
#include "base/memory/ref_counted.h"
#include "base/task/thread_pool.h"
#include "net/dns/dns_attempt.h"

namespace net::dns {
namespace {

// One row of the policy table: an address matches when its first prefix_bits bits equal those of
// prefix. A higher precedence sorts earlier, and labels are only compared for equality between
// source and destination.
struct PolicyEntry {
  uint8_t prefix[16];
  size_t prefix_bits;
  int precedence;
  int label;
};

// The default policy table, longest prefixes first.
constexpr PolicyEntry kPolicyTable[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, 50, 0},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, 35, 4},
    {{}, 96, 1, 3},
    {{0x20, 0x01, 0, 0}, 32, 5, 5},
    {{0x20, 0x02}, 16, 30, 2},
    {{0x3f, 0xfe}, 16, 1, 12},
    {{0xfe, 0xc0}, 10, 1, 11},
    {{0xfc}, 7, 3, 13},
    {{}, 0, 40, 1},
};

// These values share the scale of the scope nibble in an IPv6 multicast address, so ScopeOf can
// return either kind and the results stay comparable.
constexpr int kScopeLinkLocal = 2;
constexpr int kScopeSiteLocal = 5;
constexpr int kScopeGlobal = 14;

// Puts both families in one 16-byte form so that a single table and prefix count serve them. IPv4
// becomes ::ffff:a.b.c.d, and an address of neither family stays all zero.
std::array<uint8_t, 16> AsIPv6(const IPAddress& address) {
  std::array<uint8_t, 16> bytes{};
  if (address.IsIPv4()) {
    bytes[10] = bytes[11] = 0xff;
    std::copy(address.bytes().begin(), address.bytes().end(), bytes.begin() + 12);
  } else if (address.IsIPv6()) {
    std::copy(address.bytes().begin(), address.bytes().end(), bytes.begin());
  }
  return bytes;
}

// Counts the equal leading bits, from 0 to 128.
size_t CommonPrefixBits(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b) {
  size_t bits = 0;
  for (size_t i = 0; i < 16; ++i) {
    uint8_t diff = a[i] ^ b[i];
    if (diff == 0) {
      bits += 8;
      continue;
    }
    // diff is widened to 32 bits before the count, hence the 24 taken off: 0x20 against 0x30
    // differs by 0x10, which has 27 leading zeros, so 3 more bits match. Zero never gets here,
    // which matters because __builtin_clz(0) is undefined.
    bits += static_cast<size_t>(__builtin_clz(diff) - 24);
    break;
  }
  return bits;
}

// Returns the first matching row, which is the longest match only because the table runs from long
// prefixes to short. ::1 also matches the zero /96 row, but the 128-bit row is met first. fd00::1
// differs from 0xfc in the last bit of the first byte, so 7 bits match and the /7 row applies.
const PolicyEntry& PolicyFor(const IPAddress& address) {
  std::array<uint8_t, 16> bytes = AsIPv6(address);
  for (const PolicyEntry& entry : kPolicyTable) {
    std::array<uint8_t, 16> prefix{};
    std::copy(std::begin(entry.prefix), std::end(entry.prefix), prefix.begin());
    if (CommonPrefixBits(bytes, prefix) >= entry.prefix_bits) return entry;
  }
  // The last row asks for 0 bits and matches everything, so the loop has already returned by this
  // point.
  return kPolicyTable[std::size(kPolicyTable) - 1];
}

int ScopeOf(const IPAddress& address) {
  if (address.IsIPv4()) {
    std::span<const uint8_t> b = address.bytes();
    if (b[0] == 127 || (b[0] == 169 && b[1] == 254)) return kScopeLinkLocal;
    return kScopeGlobal;
  }
  std::span<const uint8_t> b = address.bytes();
  if (b[0] == 0xff) return b[1] & 0x0f;  // multicast carries its scope
  if (address.IsLoopback()) return kScopeLinkLocal;
  // Masking with 0xc0 keeps the two top bits of the second byte, which makes this a /10 test: fe80
  // through febf pass, and fec0 falls to the site-local test below.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return kScopeLinkLocal;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return kScopeSiteLocal;
  return kScopeGlobal;
}

// What the comparison needs to know about one destination. The source fields and prefix_bits keep
// their zeros when source is empty, and Precedes decides such cases before reading them.
struct DestinationInfo {
  IPEndpoint endpoint;
  std::optional<IPAddress> source;
  int scope = 0;
  int precedence = 0;
  int label = 0;
  int source_scope = 0;
  int source_label = 0;
  size_t prefix_bits = 0;
};

// True when `a` goes before `b`.
bool Precedes(const DestinationInfo& a, const DestinationInfo& b) {
  // Rule 1: avoid unusable destinations.
  if (a.source.has_value() != b.source.has_value()) return a.source.has_value();
  // Both lack a source here, so they tie and keep their input order.
  if (!a.source) return false;
  // Rule 2: prefer matching scope.
  bool a_scope = a.scope == a.source_scope;
  bool b_scope = b.scope == b.source_scope;
  if (a_scope != b_scope) return a_scope;
  // Rule 5: prefer matching label.
  bool a_label = a.label == a.source_label;
  bool b_label = b.label == b.source_label;
  if (a_label != b_label) return a_label;
  // Rule 6: prefer higher precedence.
  if (a.precedence != b.precedence) return a.precedence > b.precedence;
  // Rule 8: prefer smaller scope.
  if (a.scope != b.scope) return a.scope < b.scope;
  // Rule 9: longest matching prefix, within one family.
  if (a.endpoint.address().IsIPv6() == b.endpoint.address().IsIPv6() && a.prefix_bits != b.prefix_bits)
    return a.prefix_bits > b.prefix_bits;
  // Rule 10: otherwise leave the order unchanged.
  return false;
}

// The sort of one list, shared by the posted task and its reply.
class SortJob : public base::RefCountedThreadSafe<SortJob> {
 public:
  // size_ is declared before the two buffers and so is initialised first, which the calloc calls
  // depend on. The count goes into the input header at once because Put locates its storage area
  // from it.
  SortJob(size_t count, SystemAddressSorter::CallbackType callback, SourceAddressLookup source_lookup)
      : callback_(std::move(callback)),
        size_(static_cast<uint32_t>(SockaddrListSize(count))),
        input_(static_cast<uint8_t*>(std::calloc(size_, 1))),
        output_(static_cast<uint8_t*>(std::calloc(size_, 1))),
        source_lookup_(std::move(source_lookup)) {
    CHECK(input_ && output_) << "address list allocation failed";
    int32_t count32 = static_cast<int32_t>(count);
    std::memcpy(input_, &count32, sizeof(count32));
  }

  uint32_t buffer_size() const { return size_; }

  void Put(size_t index, const IPEndpoint& endpoint) { WriteEntry(input_, index, endpoint); }

  // The worker step: read the input list, sort it, write the output list.
  void Run() {
    std::vector<IPEndpoint> endpoints = ReadList(input_);
    SortDestinations(&endpoints, source_lookup_);
    // The sort keeps the number of endpoints, so the output fits a buffer of the input's size. The
    // count must precede the WriteEntry calls, which read it back from the header.
    int32_t count = static_cast<int32_t>(endpoints.size());
    std::memcpy(output_, &count, sizeof(count));
    for (size_t i = 0; i < endpoints.size(); ++i) WriteEntry(output_, i, endpoints[i]);
    success_ = true;
  }

  // Consumes the callback, so it may run only once. If Run did not finish, the callback gets false
  // and an empty list.
  void Reply() {
    std::vector<IPEndpoint> sorted;
    if (success_) sorted = ReadList(output_);
    std::move(callback_).Run(success_, std::move(sorted));
  }

 private:
  friend class base::RefCountedThreadSafe<SortJob>;
  ~SortJob() {
    std::free(input_);
    std::free(output_);
  }

  // The layout is a header, then count fixed-size entries, then count storage areas. With 3
  // endpoints, the area for index 2 lies after the header, 3 entries and 2 areas.
  size_t StorageOffset(size_t count, size_t index) const {
    return kSockaddrListHeader + count * kSockaddrListEntry + index * kSockaddrStorageArea;
  }

  void WriteEntry(uint8_t* list, size_t index, const IPEndpoint& endpoint) {
    int32_t count;
    std::memcpy(&count, list, sizeof(count));
    sockaddr_storage storage{};
    socklen_t length = 0;
    // A failed conversion still fills its slot, with length 0, so later indexes do not shift.
    if (!EndpointToSockaddr(endpoint, &storage, &length)) length = 0;
    CHECK_LE(static_cast<size_t>(length), kSockaddrStorageArea);
    uint8_t* area = list + StorageOffset(static_cast<size_t>(count), index);
    std::memcpy(area, &storage, length);
    uint8_t* entry = list + kSockaddrListHeader + index * kSockaddrListEntry;
    // The entry holds an absolute pointer into the same buffer, so a list must not be moved or
    // reallocated once written. memcpy avoids any alignment demand on the entry.
    std::memcpy(entry, &area, sizeof(area));
    int32_t length32 = static_cast<int32_t>(length);
    std::memcpy(entry + sizeof(area), &length32, sizeof(length32));
  }

  std::vector<IPEndpoint> ReadList(const uint8_t* list) const {
    int32_t count;
    std::memcpy(&count, list, sizeof(count));
    std::vector<IPEndpoint> endpoints;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* entry = list + kSockaddrListHeader + static_cast<size_t>(i) * kSockaddrListEntry;
      const sockaddr* address;
      int32_t length;
      std::memcpy(&address, entry, sizeof(address));
      std::memcpy(&length, entry + sizeof(address), sizeof(length));
      endpoints.push_back(SockaddrToEndpoint(address, static_cast<socklen_t>(length)));
    }
    return endpoints;
  }

  SystemAddressSorter::CallbackType callback_;
  uint32_t size_;
  uint8_t* input_;
  uint8_t* output_;
  std::atomic<bool> success_{false};
  SourceAddressLookup source_lookup_;
};

}  // namespace

// Connecting a datagram socket sends no packet; it makes the kernel pick a route and local
// address, which getsockname then reads. A failure at any step gives no source, which ranks the
// destination last.
std::optional<IPAddress> SystemSourceAddressFor(const IPEndpoint& destination) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!EndpointToSockaddr(destination, &address, &length)) return std::nullopt;
  int fd = socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<IPAddress> source;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
    sockaddr_storage local{};
    socklen_t local_length = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0)
      source = SockaddrToEndpoint(reinterpret_cast<sockaddr*>(&local), local_length).address();
  }
  close(fd);
  return source;
}

void SortDestinations(std::vector<IPEndpoint>* endpoints, const SourceAddressLookup& source_for) {
  std::vector<DestinationInfo> infos;
  infos.reserve(endpoints->size());
  for (const IPEndpoint& endpoint : *endpoints) {
    DestinationInfo info;
    info.endpoint = endpoint;
    const PolicyEntry& policy = PolicyFor(endpoint.address());
    info.scope = ScopeOf(endpoint.address());
    info.precedence = policy.precedence;
    info.label = policy.label;
    info.source = source_for ? source_for(endpoint) : std::nullopt;
    // An empty address counts as no source, which also keeps ScopeOf from indexing an empty byte
    // span.
    if (info.source && info.source->empty()) info.source.reset();
    if (info.source) {
      info.source_scope = ScopeOf(*info.source);
      info.source_label = PolicyFor(*info.source).label;
      info.prefix_bits = CommonPrefixBits(AsIPv6(*info.source), AsIPv6(endpoint.address()));
    }
    infos.push_back(std::move(info));
  }
  // Stability is what carries out rule 10: where Precedes is false both ways, the input order
  // survives.
  std::stable_sort(infos.begin(), infos.end(), Precedes);
  for (size_t i = 0; i < infos.size(); ++i) (*endpoints)[i] = infos[i].endpoint;
}

SystemAddressSorter::SystemAddressSorter(SourceAddressLookup source_lookup) : source_lookup_(std::move(source_lookup)) {}

SystemAddressSorter::~SystemAddressSorter() = default;

void SystemAddressSorter::Sort(const std::vector<IPEndpoint>& endpoints, CallbackType callback) const {
  // Bounds the count so that the byte size fits the job's uint32_t; the second check covers the
  // int32_t count in the header.
  constexpr size_t kMaxEndpoints = (std::numeric_limits<uint32_t>::max() - 24) / (kSockaddrListEntry + kSockaddrStorageArea);
  CHECK_LE(endpoints.size(), kMaxEndpoints) << "too many endpoints to sort";
  CHECK_LE(endpoints.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  base::RefPtr<SortJob> job(new SortJob(endpoints.size(), std::move(callback), source_lookup_));
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const IPEndpoint& endpoint = endpoints[i];
    job->Put(i, endpoint.address().IsIPv4MappedIPv6()
                    ? IPEndpoint(endpoint.address().StripIPv4Mapping(), endpoint.port())
                    : endpoint);
  }
  // Each bound callback holds its own reference, so the job and its buffers outlive this call and
  // do not depend on the sorter, whose lookup was copied in.
  base::PostTaskAndReplyToThreadPool(base::SourceLocation::Current(),
                                     base::BindOnce([](base::RefPtr<SortJob> j) { j->Run(); }, job),
                                     base::BindOnce([](base::RefPtr<SortJob> j) { j->Reply(); }, job));
}

std::unique_ptr<SystemAddressSorter> CreateSystemAddressSorter() { return std::make_unique<SystemAddressSorter>(); }

}  // namespace net::dns
