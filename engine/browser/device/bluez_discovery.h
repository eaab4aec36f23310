// The scan chooser's engine side: a discovery scan of the system's wireless device service
// (BlueZ, on the system bus) that drives a ScanChooser. It tells the chooser the adapter's
// presence (kAdapterAbsent without the service, kAdapterMissing when it has no adapter,
// kAdapterPoweredOff, kAdapterReady), then for a ready adapter the discovery states: scanning
// while the list is refreshed from what the service already knows, scanning again once discovery
// runs (each device it finds or renames reported by address and name), and finished after the
// scan time; kDiscoveryFailedToStart when discovery cannot start. The bus work runs on a thread of
// its own; the chooser hears of it on the sequence that made this object. libsystemd is loaded on
// first use.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_BLUEZ_DISCOVERY_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_BLUEZ_DISCOVERY_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/memory/weak_reference.h"
#include "engine/browser/device_access.h"

namespace engine {

inline constexpr int64_t kDefaultDiscoveryScanMs = 10000;

struct DiscoveryOptions {
  // How long discovery runs before the scan counts as finished.
  int64_t scan_ms = kDefaultDiscoveryScanMs;
  // The bus to use; empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
  std::string bus_address;
};

class BluezDiscovery {
 public:
  // `chooser` must outlive this object; destroying it ends the scan (discovery is stopped).
  BluezDiscovery(ScanChooser* chooser, DiscoveryOptions options);
  BluezDiscovery(const BluezDiscovery&) = delete;
  BluezDiscovery& operator=(const BluezDiscovery&) = delete;
  ~BluezDiscovery();

  // The state the bus thread shares with this object.
  struct Shared;

 private:
  void Deliver(int kind, int32_t value, std::string id, std::u16string name);

  friend struct Shared;
  ScanChooser* chooser_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  base::WeakReferenceFactory<BluezDiscovery> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_BLUEZ_DISCOVERY_H_
