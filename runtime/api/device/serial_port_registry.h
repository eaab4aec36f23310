// A session's serial ports: the ports the device service's serial manager reports, the origins'
// grants and the observers of ports coming and going. A port with a display name and a device
// instance id is granted persistently through the session's permission manager (type 38); any
// other is granted here until the manager is lost, the page gives it up or the port is reported
// again. UI thread.
#ifndef BRONTILE_RUNTIME_API_DEVICE_SERIAL_PORT_REGISTRY_H_
#define BRONTILE_RUNTIME_API_DEVICE_SERIAL_PORT_REGISTRY_H_

#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "base/values/variant_value.h"
#include "engine/browser/device/serial_ports.h"
#include "runtime/browser/observer_list.h"

namespace engine {
class BrowserContext;
class FrameHost;
}  // namespace engine

namespace runtime {

inline constexpr char kSerialPortRevokedEvent[] = "serial-port-revoked";

class SerialRegistryObserver : public CheckedObserver {
 public:
  virtual ~SerialRegistryObserver() = default;
  virtual void OnPortAdded(const engine::SerialPortRecord& port) {}
  virtual void OnPortRemoved(const engine::SerialPortRecord& port) {}
  virtual void OnRegistryShutdown() {}
};

// A display name and a device instance id: the port can be recognised again.
bool IsPortPersistable(const engine::SerialPortRecord& port);
// {name: the display name or the path, persistentDeviceId: the instance id} for a persistable
// port, else {name, token}.
base::VariantValue PortToStoredValue(const engine::SerialPortRecord& port);
// The page's view: {portId, portName, displayName?, vendorId?, productId?, serialNumber?,
// deviceInstanceId?}, the ids as four lower-case hexadecimal digits.
base::VariantValue PortToObject(const engine::SerialPortRecord& port);

class SerialPortRegistry : public base::SupportsUserData::Data, public engine::SerialPortManager::Observer {
 public:
  explicit SerialPortRegistry(engine::BrowserContext* context);
  SerialPortRegistry(const SerialPortRegistry&) = delete;
  SerialPortRegistry& operator=(const SerialPortRegistry&) = delete;
  // Observers hear the shutdown.
  ~SerialPortRegistry() override;

  // Made on first request; null only for a null context.
  static SerialPortRegistry* Get(engine::BrowserContext* context);

  // Connects first when needed: the registry then observes the manager and takes its list
  // (answered later, as a pipe's answer would be).
  engine::SerialPortManager* ConnectedPortManager();
  void RecordPortGrant(const std::string& origin, const engine::SerialPortRecord& port, engine::FrameHost* frame);
  bool IsPortGranted(const std::string& origin, const engine::SerialPortRecord& port, engine::FrameHost* frame);
  // For a known port also emits kSerialPortRevokedEvent {port, frame, origin} on the session.
  void WithdrawPortGrant(const std::string& origin, const std::string& token, engine::FrameHost* frame);
  const engine::SerialPortRecord* GetPortRecord(const std::string& token) const;
  void AddRegistryObserver(SerialRegistryObserver* observer);
  void RemoveRegistryObserver(SerialRegistryObserver* observer);

  // The manager going: the known ports and the ephemeral grants go, observers are not told.
  void OnConnectionLost();
  bool initial_enumeration_done() const { return initial_enumeration_done_; }
  base::WeakReference<SerialPortRegistry> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  // engine::SerialPortManager::Observer:
  void OnSerialPortAdded(const engine::SerialPortRecord& port) override;
  void OnSerialPortRemoved(const engine::SerialPortRecord& port) override;

 private:
  void OnInitialPorts(engine::SerialPortRecordList ports);

  bool initial_enumeration_done_ = false;
  std::map<std::string, std::set<std::string>> ephemeral_grants_;
  std::map<std::string, std::unique_ptr<engine::SerialPortRecord>> ports_;
  engine::SerialPortManager* manager_ = nullptr;
  ObserverList<SerialRegistryObserver> observers_;
  engine::BrowserContext* context_;
  base::WeakReferenceFactory<SerialPortRegistry> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DEVICE_SERIAL_PORT_REGISTRY_H_
