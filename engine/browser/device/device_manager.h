// The device service's manager of human-interface devices and its interface over a message pipe.
// A back end (`DeviceManager`: hidraw devices from sysfs, or the scripted fake of tests) keeps the
// device list and reports changes; `DeviceManagerHost` serves it on the far end of a pipe, and
// `DeviceManagerRemote` is the near end its callers hold: the device list, and with a client set
// the added, changed and removed notices in the order they happened. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_DEVICE_MANAGER_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_DEVICE_MANAGER_H_

#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/device_access.h"
#include "engine/common/frame_channel.h"

namespace engine {

// The interfaces and methods on the manager's pipe. The manager: GetDevices: nothing -> reply:
// the records (device_access.h). GetDevicesAndSetClient: the same, and from then on the notices
// go to the client interface, which the host binds on the same pipe. The client: DeviceAdded,
// DeviceRemoved, DeviceChanged: one record each.
inline constexpr char kDeviceManagerInterface[] = "brontile.DeviceManager";
inline constexpr char kDeviceManagerClientInterface[] = "brontile.DeviceManagerClient";
inline constexpr uint32_t kGetDevicesMethod = 1;
inline constexpr uint32_t kGetDevicesAndSetClientMethod = 2;
inline constexpr uint32_t kDeviceAddedMethod = 1;
inline constexpr uint32_t kDeviceRemovedMethod = 2;
inline constexpr uint32_t kDeviceChangedMethod = 3;

// A back end of the service.
class DeviceManager {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnDeviceAdded(const DeviceRecord& record) = 0;
    virtual void OnDeviceRemoved(const DeviceRecord& record) = 0;
    virtual void OnDeviceChanged(const DeviceRecord& record) = 0;
  };

  virtual ~DeviceManager() = default;
  virtual DeviceRecordList GetDevices() = 0;
  virtual void AddObserver(Observer* observer) = 0;
  virtual void RemoveObserver(Observer* observer) = 0;
  // The device's node opened for reading and writing; -1 when there is no such device or it
  // cannot be opened. Callers open a device only for an origin that holds a grant for it.
  virtual int OpenDevice(const std::string& device_id) { return -1; }
};

// Receives the manager's notices.
class DeviceManagerClient {
 public:
  virtual ~DeviceManagerClient() = default;
  virtual void OnDeviceAdded(DeviceRecordPtr record) = 0;
  virtual void OnDeviceRemoved(DeviceRecordPtr record) = 0;
  virtual void OnDeviceChanged(DeviceRecordPtr record) = 0;
};

// Serves `manager` on the far end of a pipe until the pipe closes or the host goes.
class DeviceManagerHost : public DeviceManager::Observer {
 public:
  DeviceManagerHost(DeviceManager* manager, ipc::core::IpcHandle pipe);
  DeviceManagerHost(const DeviceManagerHost&) = delete;
  DeviceManagerHost& operator=(const DeviceManagerHost&) = delete;
  ~DeviceManagerHost() override;

  bool is_closed() const { return channel_->is_closed(); }
  // Runs once when the pipe closes.
  void set_closed_callback(base::OnceClosure callback) { closed_callback_ = std::move(callback); }

  // DeviceManager::Observer:
  void OnDeviceAdded(const DeviceRecord& record) override { Notify(kDeviceAddedMethod, record); }
  void OnDeviceRemoved(const DeviceRecord& record) override { Notify(kDeviceRemovedMethod, record); }
  void OnDeviceChanged(const DeviceRecord& record) override { Notify(kDeviceChangedMethod, record); }

 private:
  class Receiver;
  void Notify(uint32_t method, const DeviceRecord& record);
  std::string DevicesReply();
  void SetClient();

  DeviceManager* manager_;
  std::unique_ptr<FrameChannel> channel_;
  ChannelRemote client_;
  bool observing_ = false;
  base::OnceClosure closed_callback_;
  base::WeakReferenceFactory<DeviceManagerHost> weak_factory_{this};
};

// The near end of a manager pipe.
class DeviceManagerRemote : public DeviceManagerProxy {
 public:
  DeviceManagerRemote() = default;
  DeviceManagerRemote(const DeviceManagerRemote&) = delete;
  DeviceManagerRemote& operator=(const DeviceManagerRemote&) = delete;
  ~DeviceManagerRemote() override;

  // Takes over the near end of a pipe whose far end is (or will be) served by a host.
  void Bind(ipc::core::IpcHandle pipe);
  bool is_bound() const { return channel_ != nullptr; }
  // Closes the pipe; no disconnect handler runs.
  void Reset();
  // Runs once when the far end goes (not after Reset()).
  void set_disconnect_handler(base::OnceClosure handler) { disconnect_handler_ = std::move(handler); }

  // DeviceManagerProxy:
  void GetDevices(DevicesCallback callback) override;
  // The list, then the notices to `client` (which must outlive the binding or Reset() it first).
  void GetDevicesAndSetClient(DeviceManagerClient* client, DevicesCallback callback);

 private:
  class ClientReceiver;
  void Call(uint32_t method, DevicesCallback callback);
  void OnClosed();

  std::unique_ptr<FrameChannel> channel_;
  ChannelRemote manager_;
  DeviceManagerClient* client_ = nullptr;
  base::OnceClosure disconnect_handler_;
  base::WeakReferenceFactory<DeviceManagerRemote> weak_factory_{this};
};

// The device list a back end keeps, with its notices: what both back ends share.
class DeviceListManager : public DeviceManager {
 public:
  DeviceRecordList GetDevices() override;
  void AddObserver(Observer* observer) override;
  void RemoveObserver(Observer* observer) override;

 protected:
  // A new id is added (and announced); a known one is replaced and announced as changed.
  void PutDevice(const DeviceRecord& record);
  // Nothing for an unknown id.
  void TakeDevice(const std::string& device_id);
  const DeviceRecord* Find(const std::string& device_id) const;
  const DeviceRecordList& devices() const { return devices_; }
  // A notice alone, the list untouched (0 added, 1 removed, 2 changed).
  void Announce(int kind, const DeviceRecord& record);

 private:
  DeviceRecordList devices_;
  std::vector<Observer*> observers_;
};

// The scripted back end of tests.
class FakeDeviceManager : public DeviceListManager {
 public:
  void AddDevice(const DeviceRecord& record) { PutDevice(record); }
  void ChangeDevice(const DeviceRecord& record) { PutDevice(record); }
  void RemoveDevice(const std::string& device_id) { TakeDevice(device_id); }
  // An added notice for a record the list may already hold under its id.
  void AnnounceAddedAgain(const DeviceRecord& record) { Announce(0, record); }
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_DEVICE_MANAGER_H_
