// What the network stack knows about the machine's connection: its type, and notifications when
// the type, the IP addresses or the DNS configuration change. Observers are told on their own
// sequence. The type is read from the interfaces that are up (only loopback up: kConnectionNone);
// tests set it.
#ifndef BRONTILE_NET_BASE_NETWORK_CHANGE_NOTIFIER_H_
#define BRONTILE_NET_BASE_NETWORK_CHANGE_NOTIFIER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/task/task_runner.h"

namespace net {

enum ConnectionType : int32_t {
  kConnectionUnknown = 0,
  kConnectionEthernet = 1,
  kConnectionWifi = 2,
  kConnection2G = 3,
  kConnection3G = 4,
  kConnection4G = 5,
  kConnectionNone = 6,
  kConnectionBluetooth = 7,
  kConnection5G = 8,
};

class NetworkChangeNotifier {
 public:
  class ConnectionTypeObserver {
   public:
    virtual ~ConnectionTypeObserver() = default;
    virtual void OnConnectionTypeChanged(ConnectionType type) = 0;
  };
  class IPAddressObserver {
   public:
    virtual ~IPAddressObserver() = default;
    virtual void OnIPAddressChanged() = 0;
  };
  class DnsObserver {
   public:
    virtual ~DnsObserver() = default;
    // The system's DNS configuration changed, or (from_system false) the resolver's own servers
    // became unusable.
    virtual void OnDnsChanged(bool from_system) = 0;
  };

  // The current type: the one a test set, else read from the interfaces that are up.
  static ConnectionType GetConnectionType();
  // Reads the interfaces: kConnectionNone when no interface but loopback is up, kConnectionUnknown
  // otherwise (Linux tells no medium that matters here).
  static ConnectionType ReadConnectionTypeFromSystem();

  // The type of one network, by its handle (the index of its interface): the one a test set, else
  // kConnectionNone when the interface is gone or down, kConnectionWifi for a wireless one and
  // kConnectionUnknown for any other.
  static ConnectionType GetConnectionTypeOfNetwork(int64_t network);

  // Observers are told on the sequence that added them, and never after removal; one added where
  // there is no sequence is told in place, on the thread that raises the notification.
  static void AddConnectionTypeObserver(ConnectionTypeObserver* observer);
  static void RemoveConnectionTypeObserver(ConnectionTypeObserver* observer);
  static void AddIPAddressObserver(IPAddressObserver* observer);
  static void RemoveIPAddressObserver(IPAddressObserver* observer);
  static void AddDnsObserver(DnsObserver* observer);
  static void RemoveDnsObserver(DnsObserver* observer);

  // Starts the system watcher (once per process; later calls do nothing): a thread that follows
  // the kernel's link and address changes and raises a connection-type change whenever the type
  // read from the interfaces changes. Without it the type is read only when asked.
  static void WatchSystem();

  // Raises the notifications (the platform watcher, and tests).
  static void NotifyConnectionTypeChanged(ConnectionType type);
  static void NotifyIPAddressChanged();
  static void NotifyDnsChanged();
  // The resolver's DNS servers became unusable: not a change of the system's configuration.
  static void TriggerNonSystemDnsChange();

  // Fixes the type (and tells the observers when it changes); nullopt goes back to the system's.
  static void SetConnectionTypeForTesting(std::optional<ConnectionType> type);
  // Fixes the type of one network; nullopt goes back to the system's.
  static void SetNetworkConnectionTypeForTesting(int64_t network, std::optional<ConnectionType> type);
};

}  // namespace net

#endif  // BRONTILE_NET_BASE_NETWORK_CHANGE_NOTIFIER_H_
