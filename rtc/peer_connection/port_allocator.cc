/*
 * Turns configuration into what gathering works from, and resolves host names without blocking the
 * caller. PortAllocator checks a whole setting before storing any of it, so a rejected call leaves
 * the previous values in force. Both resolvers follow one path: Start launches the lookup, the
 * result is posted to the reply queue, and there the addresses are stored before the completion
 * callback runs. A shared flag, cleared by the resolver's destructor, makes a late result a
 * dropped task. The two factory functions at the end choose between getaddrinfo and an adapted
 * older resolver.
 */
#include "rtc/peer_connection/port_allocator.h"

#include <netdb.h>
#include <sys/socket.h>

#include <thread>

#include "base/logging.h"

namespace rtc {

uint32_t CandidateFilterOfPolicy(int32_t ice_transport_policy) {
  switch (ice_transport_policy) {
    case 0:
      return 0;
    case 1:
      return kCandidateFilterRelay;
    case 2:
      return kCandidateFilterReflexive | kCandidateFilterRelay;
    // Policy 3 and any number outside the table land here and let all kinds through: 1 | 2 | 4 =
    // 7. Policy 2 gives 2 | 4 = 6, so host candidates are held back.
    default:
      return kCandidateFilterHost | kCandidateFilterReflexive | kCandidateFilterRelay;
  }
}

PortAllocator::PortAllocator(std::vector<std::string> host_addresses) : host_addresses_(std::move(host_addresses)) {}

bool PortAllocator::SetConfiguration(const StunServerSet& stun, const std::vector<RelayServerConfig>& relays,
                                     int32_t candidate_pool_size, int32_t relay_prune_policy,
                                     const std::string& relay_logging_id) {
  if (candidate_pool_size < 0 || candidate_pool_size > 65535) return false;
  bool numeric = false;
  for (const std::string& address : host_addresses_) {
    const std::string probe = address.find(':') == std::string::npos ? address + ":0" : "[" + address + "]:0";
    // One numeric entry is enough; entries that don't parse are tolerated, and an empty list fails
    // below.
    if (SocketAddress::Parse(probe)) numeric = true;
  }
  if (!numeric) {
    LOG(ERROR) << "The port allocator has no numeric host address to gather on";
    return false;
  }
  stun_ = stun;
  relays_ = relays;
  pool_size_ = candidate_pool_size;
  prune_policy_ = relay_prune_policy;
  relay_logging_id_ = relay_logging_id;
  return true;
}

namespace {

// One getaddrinfo on a thread of its own; the answer is posted back to the starting queue. The
// state is shared so that a resolver destroyed early leaves the thread nothing dangling.
class ThreadedResolver final : public AsyncDnsResolver {
 public:
  ~ThreadedResolver() override {
    // Null when Start was never called. The lookup itself can't be interrupted, so the destructor
    // doesn't wait for it; clearing the flag only stops the posted reply from running.
    if (state_) state_->cancelled->SetNotAlive();
  }
  void Start(const std::string& host, int32_t port, int family, RtcTaskQueue* reply_queue,
             std::function<void()> done) override {
    state_ = std::make_shared<State>();
    std::shared_ptr<State> state = state_;
    // The thread captures the shared state and never `this`, so the resolver may go away during
    // the lookup. It still posts to the raw `reply_queue` pointer afterwards, which is why the
    // queue must outlive the lookup even when the resolver doesn't.
    std::thread([state, host, port, family, reply_queue, done = std::move(done)]() mutable {
      addrinfo hints{};
      hints.ai_family = family;
      // Fixing one socket type keeps getaddrinfo from listing the same address once per type.
      hints.ai_socktype = SOCK_DGRAM;
      addrinfo* list = nullptr;
      std::vector<SocketAddress> found;
      // A failed lookup leaves `found` empty and still posts, so `done` runs either way. The list
      // is freed only on success, when there is one.
      if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) == 0) {
        for (addrinfo* it = list; it; it = it->ai_next) {
          if (auto address = SocketAddress::FromSockaddr(it->ai_addr, it->ai_addrlen)) found.push_back(*address);
        }
        freeaddrinfo(list);
      }
      reply_queue->PostTask(base::SourceLocation::Current(), SafeTask(state->cancelled, base::BindOnce(
                                                                      [](std::shared_ptr<State> s,
                                                                         std::vector<SocketAddress> addresses,
                                                                         std::function<void()> finish) {
                                                                        // Runs on the reply queue, so code reading
                                                                        // addresses() there needs no lock. The store comes
                                                                        // first because `finish` may read them.
                                                                        s->addresses = std::move(addresses);
                                                                        if (finish) finish();
                                                                      },
                                                                      state, std::move(found), std::move(done))));
    }).detach();
  }
  const std::vector<SocketAddress>& addresses() const override {
    // Gives callers a valid empty list to reference before Start has made the state.
    static const std::vector<SocketAddress> kNone;
    return state_ ? state_->addresses : kNone;
  }

 private:
  struct State {
    std::shared_ptr<SafetyFlag> cancelled = SafetyFlag::Create();
    std::vector<SocketAddress> addresses;
  };
  std::shared_ptr<State> state_;
};

class DefaultResolverFactory final : public AsyncDnsResolverFactory {
 public:
  std::unique_ptr<AsyncDnsResolver> Create() override { return std::make_unique<ThreadedResolver>(); }
};

// A resolver over the older one-call interface.
class LegacyBackedResolver final : public AsyncDnsResolver {
 public:
  explicit LegacyBackedResolver(LegacyAsyncResolverFactory* legacy) : legacy_(legacy) {}
  ~LegacyBackedResolver() override { alive_->SetNotAlive(); }
  void Start(const std::string& host, int32_t port, int family, RtcTaskQueue* reply_queue,
             std::function<void()> done) override {
    std::shared_ptr<SafetyFlag> alive = alive_;
    // `this` is captured but only used inside the guarded task; the callback itself touches just
    // the copied flag and queue, as it may run after the resolver is gone.
    legacy_->Resolve(host, port, [this, alive, family, reply_queue, done = std::move(done)](std::vector<SocketAddress> found) {
      reply_queue->PostTask(base::SourceLocation::Current(), SafeTask(alive, base::BindOnce(
                                                           [](LegacyBackedResolver* self, int wanted,
                                                              std::vector<SocketAddress> list, std::function<void()> finish) {
                                                             for (const SocketAddress& address : list) {
                                                               // The older interface takes no family, so the filter
                                                               // is applied to its results. With AF_INET, one IPv4
                                                               // and one IPv6 result leave only the IPv4 one; 0
                                                               // keeps both.
                                                               if (wanted == 0 || address.family() == wanted) {
                                                                 self->addresses_.push_back(address);
                                                               }
                                                             }
                                                             if (finish) finish();
                                                           },
                                                           this, family, std::move(found), done)));
    });
  }
  const std::vector<SocketAddress>& addresses() const override { return addresses_; }

 private:
  LegacyAsyncResolverFactory* const legacy_;
  std::shared_ptr<SafetyFlag> alive_ = SafetyFlag::Create();
  std::vector<SocketAddress> addresses_;
};

class WrappingResolverFactory final : public AsyncDnsResolverFactory {
 public:
  explicit WrappingResolverFactory(std::unique_ptr<LegacyAsyncResolverFactory> legacy) : legacy_(std::move(legacy)) {}
  // Each resolver borrows the older factory, so this object must still exist when Start is called
  // on one.
  std::unique_ptr<AsyncDnsResolver> Create() override { return std::make_unique<LegacyBackedResolver>(legacy_.get()); }

 private:
  std::unique_ptr<LegacyAsyncResolverFactory> legacy_;
};

}  // namespace

bool PortAllocator::SetPortRange(int32_t min_port, int32_t max_port) {
  // Three tests bound both ends: a minimum above 65535 fails either the second or the third. Equal
  // ends pass, giving a single port.
  if (min_port < 0 || max_port > 65535 || min_port > max_port) return false;
  min_port_ = min_port;
  max_port_ = max_port;
  return true;
}

std::unique_ptr<AsyncDnsResolverFactory> CreateDefaultResolverFactory() {
  return std::make_unique<DefaultResolverFactory>();
}

std::unique_ptr<AsyncDnsResolverFactory> WrapLegacyResolverFactory(std::unique_ptr<LegacyAsyncResolverFactory> legacy) {
  return std::make_unique<WrappingResolverFactory>(std::move(legacy));
}

std::unique_ptr<IceTransport> IceTransportFactory::Create(std::string name, int component, const SocketAddress& local,
                                                          RtcTaskQueue* network, const IceTransport::Timing& timing) {
  return IceTransport::Create(std::move(name), component, local, network, timing);
}

}  // namespace rtc
