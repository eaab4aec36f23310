// The network-side helpers a connection is given: the port allocator (which local addresses host
// candidates are gathered on, and the STUN and relay servers configured), the resolvers of
// candidate host names, and the factory of ICE transports.
#ifndef BRONTILE_RTC_PEER_CONNECTION_PORT_ALLOCATOR_H_
#define BRONTILE_RTC_PEER_CONNECTION_PORT_ALLOCATOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/peer_connection/ice_server_parser.h"
#include "rtc/transport/ice_transport.h"
#include "rtc/transport/udp_packet_transport.h"

namespace rtc {

// Candidate kinds a connection may surface (bit set): 1 host, 2 reflexive, 4 relay.
inline constexpr uint32_t kCandidateFilterHost = 1;
inline constexpr uint32_t kCandidateFilterReflexive = 2;
inline constexpr uint32_t kCandidateFilterRelay = 4;
// The filter of an ICE transport policy (0 none, 1 relay only, 2 no host, 3 all).
uint32_t CandidateFilterOfPolicy(int32_t ice_transport_policy);

// Network thread only once the connection has it.
class PortAllocator {
 public:
  // Numeric addresses (IPv4 or IPv6) host candidates are gathered on; the first is used for every
  // ICE transport of the connection.
  explicit PortAllocator(std::vector<std::string> host_addresses);
  virtual ~PortAllocator() = default;

  const std::vector<std::string>& host_addresses() const { return host_addresses_; }

  // The configured servers and pool; false (nothing changed) for a pool size outside 0 to 65535
  // or an address list that holds no numeric address.
  bool SetConfiguration(const StunServerSet& stun, const std::vector<RelayServerConfig>& relays,
                        int32_t candidate_pool_size, int32_t relay_prune_policy,
                        const std::string& relay_logging_id);
  const StunServerSet& stun_servers() const { return stun_; }
  const std::vector<RelayServerConfig>& relays() const { return relays_; }
  int32_t candidate_pool_size() const { return pool_size_; }
  int32_t relay_prune_policy() const { return prune_policy_; }

  void set_candidate_filter(uint32_t filter) { filter_ = filter; }
  uint32_t candidate_filter() const { return filter_; }
  // Flags the connection's network-side start-up sets (1: IPv6 disabled, 2: link-local networks
  // disabled); the set-up answers them.
  void set_flags(uint32_t flags) { flags_ = flags; }
  uint32_t flags() const { return flags_; }

  // The local ports sockets are bound in, both ends included; 0 and 0 (the default) lets the
  // system pick. False, and nothing changed, for a range outside 0 to 65535 or one whose minimum
  // is above its maximum.
  bool SetPortRange(int32_t min_port, int32_t max_port);
  int32_t min_port() const { return min_port_; }
  int32_t max_port() const { return max_port_; }
  // Kinds of network (a bit set of the factory options) and names of networks not gathered on.
  void set_network_ignore_mask(int32_t mask) { network_ignore_mask_ = mask; }
  int32_t network_ignore_mask() const { return network_ignore_mask_; }
  void set_excluded_networks(std::vector<std::string> names) { excluded_networks_ = std::move(names); }
  const std::vector<std::string>& excluded_networks() const { return excluded_networks_; }

 private:
  std::vector<std::string> host_addresses_;
  StunServerSet stun_;
  std::vector<RelayServerConfig> relays_;
  int32_t pool_size_ = 0;
  int32_t prune_policy_ = 0;
  std::string relay_logging_id_;
  uint32_t filter_ = kCandidateFilterHost | kCandidateFilterReflexive | kCandidateFilterRelay;
  uint32_t flags_ = 0;
  int32_t min_port_ = 0;
  int32_t max_port_ = 0;
  int32_t network_ignore_mask_ = 0;
  std::vector<std::string> excluded_networks_;
};

// Resolves one host name; the callback runs on `reply_queue`, which must outlive the request (a
// resolver destroyed first only drops its callback).
class AsyncDnsResolver {
 public:
  virtual ~AsyncDnsResolver() = default;
  // `family` 0 (any), AF_INET or AF_INET6.
  virtual void Start(const std::string& host, int32_t port, int family, RtcTaskQueue* reply_queue,
                     std::function<void()> done) = 0;
  // After `done`: the addresses found (empty when the name did not resolve).
  virtual const std::vector<SocketAddress>& addresses() const = 0;
};

class AsyncDnsResolverFactory {
 public:
  virtual ~AsyncDnsResolverFactory() = default;
  virtual std::unique_ptr<AsyncDnsResolver> Create() = 0;
};

// The older resolver kind some embedders still hand in: one call that answers on a callback.
class LegacyAsyncResolverFactory {
 public:
  virtual ~LegacyAsyncResolverFactory() = default;
  virtual void Resolve(const std::string& host, int32_t port,
                       std::function<void(std::vector<SocketAddress>)> done) = 0;
};

// getaddrinfo on a thread of its own per request.
std::unique_ptr<AsyncDnsResolverFactory> CreateDefaultResolverFactory();
// Serves the newer interface over an older factory, which it owns.
std::unique_ptr<AsyncDnsResolverFactory> WrapLegacyResolverFactory(std::unique_ptr<LegacyAsyncResolverFactory> legacy);

// Makes the ICE transports of the connection's sections.
class IceTransportFactory {
 public:
  virtual ~IceTransportFactory() = default;
  virtual std::unique_ptr<IceTransport> Create(std::string name, int component, const SocketAddress& local,
                                               RtcTaskQueue* network, const IceTransport::Timing& timing);
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_PORT_ALLOCATOR_H_
