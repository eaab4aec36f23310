/*
 * Tells observers about connection, address and DNS changes, normally on the sequence where each
 * one registered. Observer lists and test overrides live in one process-wide State. WatchSystem
 * starts a thread that takes kernel reports as a cue to read the interfaces again, and it notifies
 * only when the resulting connection type differs. The Notify methods can also be called directly,
 * and overrides set for testing win over what the system says.
 */
#include "net/base/network_change_notifier.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <system_error>

#include "base/logging.h"

namespace net {
namespace {

// An observer with the sequence it is told on. `alive` is cleared on removal, so a notification
// already posted does nothing afterwards.
template <typename Observer>
struct Registration {
  // Not owned: the observer must stay alive until it is removed.
  Observer* observer;
  std::shared_ptr<base::SequencedTaskRunner> runner;
  // Shared with the posted tasks, so the flag outlives the list entry that Remove erases.
  std::shared_ptr<std::atomic<bool>> alive;
};

template <typename Observer>
class ObserverRegistry {
 public:
  // Call this on the sequence that should receive the notifications. A null runner is kept too and
  // makes Notify call the observer directly.
  void Add(Observer* observer) {
    auto runner = base::GetCurrentSequencedTaskRunner();
    std::lock_guard<std::mutex> hold(mutex_);
    list_.push_back({observer, std::move(runner), std::make_shared<std::atomic<bool>>(true)});
  }
  // When called on the observer's own sequence, this cannot overlap a posted call, and tasks still
  // queued there find the flag cleared. Removing an unknown observer does nothing.
  void Remove(Observer* observer) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::erase_if(list_, [observer](const Registration<Observer>& entry) {
      if (entry.observer != observer) return false;
      entry.alive->store(false);
      return true;
    });
  }
  void Notify(std::function<void(Observer*)> call) {
    std::vector<Registration<Observer>> copy;
    {
      // Only the copy is made under the lock. An observer called directly below may then add or
      // remove observers without deadlock.
      std::lock_guard<std::mutex> hold(mutex_);
      copy = list_;
    }
    for (const Registration<Observer>& entry : copy) {
      if (!entry.runner) {
        if (entry.alive->load()) call(entry.observer);
        continue;
      }
      // Posted even when the observer's sequence is the current one. Each task holds its own copy
      // of `call`, which may therefore outlive Notify.
      entry.runner->PostTask(base::SourceLocation::Current(),
                             base::BindOnce(
                                 [](Observer* observer, std::shared_ptr<std::atomic<bool>> alive,
                                    std::function<void(Observer*)> run) {
                                   if (alive->load()) run(observer);
                                 },
                                 entry.observer, entry.alive, call));
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Registration<Observer>> list_;
};

struct State {
  ObserverRegistry<NetworkChangeNotifier::ConnectionTypeObserver> type_observers;
  ObserverRegistry<NetworkChangeNotifier::IPAddressObserver> address_observers;
  ObserverRegistry<NetworkChangeNotifier::DnsObserver> dns_observers;
  // Guards the two test fields below; each registry has its own mutex.
  std::mutex mutex;
  std::optional<ConnectionType> test_type;
  std::map<int64_t, ConnectionType> test_network_types;
};

State& GetState() {
  // Never destroyed, because the detached watcher thread may use it until the process ends.
  static State* state = new State;
  return *state;
}

}  // namespace

ConnectionType NetworkChangeNotifier::ReadConnectionTypeFromSystem() {
  ifaddrs* list = nullptr;
  // A failed read gives unknown rather than none, so it is not taken for being offline.
  if (getifaddrs(&list) != 0) return kConnectionUnknown;
  bool non_loopback_up = false;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs may list an entry without an address; such entries do not count.
    if ((entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK) && entry->ifa_addr) {
      non_loopback_up = true;
      break;
    }
  }
  freeifaddrs(list);
  return non_loopback_up ? kConnectionUnknown : kConnectionNone;
}

void NetworkChangeNotifier::WatchSystem() {
  // A failed start counts as done as well, so later calls do not try again.
  static std::once_flag started;
  std::call_once(started, [] {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
      LOG(WARNING) << "Network changes are not watched: no netlink socket: " << std::strerror(errno);
      return;
    }
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    // Reports cover link changes and addresses added or removed in both families.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      LOG(WARNING) << "Network changes are not watched: the netlink socket does not bind: " << std::strerror(errno);
      close(fd);
      return;
    }
    // The thread lives as long as the process, blocked on the socket between the kernel's
    // reports; what it reads only says that something changed, so the interfaces are read again.
    std::thread([fd] {
      // Read after the bind: a change from here on is queued on the socket, so none falls between
      // this first reading and the first recv.
      ConnectionType last = ReadConnectionTypeFromSystem();
      char buffer[8192];
      for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        // A full socket buffer drops reports (ENOBUFS): the interfaces are read again all the same.
        if (n < 0 && errno != ENOBUFS) {
          LOG(WARNING) << "Network changes are no longer watched: " << std::strerror(errno);
          close(fd);
          return;
        }
        const ConnectionType now = ReadConnectionTypeFromSystem();
        // Many reports leave the type as it was, such as a second address on an interface that is
        // already up.
        if (now == last) continue;
        // Updated before the test check, so a change seen while a test type is set is not
        // announced later.
        last = now;
        {
          std::lock_guard<std::mutex> hold(GetState().mutex);
          // The lock ends with this block, before the notification. An observer called directly
          // may ask for GetConnectionType, which takes the same mutex.
          if (GetState().test_type) continue;
        }
        NotifyConnectionTypeChanged(now);
      }
    }).detach();
  });
}

ConnectionType NetworkChangeNotifier::GetConnectionTypeOfNetwork(int64_t network) {
  State& state = GetState();
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    if (auto it = state.test_network_types.find(network); it != state.test_network_types.end()) return it->second;
  }
  char name[IF_NAMESIZE] = {};
  // `network` is an interface index. The range is checked before the cast, which would otherwise
  // turn 4294967298 into 2 and name the wrong interface.
  if (network <= 0 || network > std::numeric_limits<unsigned>::max() ||
      !if_indextoname(static_cast<unsigned>(network), name))
    return kConnectionNone;
  bool up = false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return kConnectionUnknown;
  // An interface can appear once per address, so one matching entry that is up is enough.
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next)
    if (entry->ifa_name && std::strcmp(entry->ifa_name, name) == 0 && (entry->ifa_flags & IFF_UP)) up = true;
  freeifaddrs(list);
  if (!up) return kConnectionNone;
  // With an error code, exists() returns false instead of throwing, so an unreadable path gives
  // unknown.
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path("/sys/class/net") / name / "wireless", error) ? kConnectionWifi
                                                                                                     : kConnectionUnknown;
}

// An empty `type` drops the override. Observers are not notified either way.
void NetworkChangeNotifier::SetNetworkConnectionTypeForTesting(int64_t network, std::optional<ConnectionType> type) {
  State& state = GetState();
  std::lock_guard<std::mutex> hold(state.mutex);
  if (type)
    state.test_network_types[network] = *type;
  else
    state.test_network_types.erase(network);
}

ConnectionType NetworkChangeNotifier::GetConnectionType() {
  State& state = GetState();
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    // Copied out under the lock; the slower system read below runs without it.
    if (state.test_type) return *state.test_type;
  }
  return ReadConnectionTypeFromSystem();
}

void NetworkChangeNotifier::AddConnectionTypeObserver(ConnectionTypeObserver* o) { GetState().type_observers.Add(o); }
void NetworkChangeNotifier::RemoveConnectionTypeObserver(ConnectionTypeObserver* o) {
  GetState().type_observers.Remove(o);
}
void NetworkChangeNotifier::AddIPAddressObserver(IPAddressObserver* o) { GetState().address_observers.Add(o); }
void NetworkChangeNotifier::RemoveIPAddressObserver(IPAddressObserver* o) { GetState().address_observers.Remove(o); }
void NetworkChangeNotifier::AddDnsObserver(DnsObserver* o) { GetState().dns_observers.Add(o); }
void NetworkChangeNotifier::RemoveDnsObserver(DnsObserver* o) { GetState().dns_observers.Remove(o); }

void NetworkChangeNotifier::NotifyConnectionTypeChanged(ConnectionType type) {
  GetState().type_observers.Notify([type](ConnectionTypeObserver* o) { o->OnConnectionTypeChanged(type); });
}

void NetworkChangeNotifier::NotifyIPAddressChanged() {
  GetState().address_observers.Notify([](IPAddressObserver* o) { o->OnIPAddressChanged(); });
}

void NetworkChangeNotifier::NotifyDnsChanged() {
  // True marks a change of the system's DNS configuration; TriggerNonSystemDnsChange passes false.
  GetState().dns_observers.Notify([](DnsObserver* o) { o->OnDnsChanged(true); });
}

void NetworkChangeNotifier::TriggerNonSystemDnsChange() {
  GetState().dns_observers.Notify([](DnsObserver* o) { o->OnDnsChanged(false); });
}

void NetworkChangeNotifier::SetConnectionTypeForTesting(std::optional<ConnectionType> type) {
  State& state = GetState();
  // Read before locking, since GetConnectionType takes the same mutex. If the system gives
  // unknown, setting Wi-Fi notifies once, setting it again does not, and clearing it notifies with
  // unknown.
  ConnectionType before = GetConnectionType();
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    state.test_type = type;
  }
  ConnectionType after = GetConnectionType();
  if (after != before) NotifyConnectionTypeChanged(after);
}

}  // namespace net
