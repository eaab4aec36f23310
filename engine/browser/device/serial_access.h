// What the engine asks its browser client about the serial ports pages want: the port picker's
// answer, the engine's observers of a frame's ports and the delegate that answers every policy
// question. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_SERIAL_ACCESS_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_SERIAL_ACCESS_H_

#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "engine/browser/device/serial_ports.h"
#include "engine/browser/device_access.h"

namespace engine {

class FrameHost;

// The picked port, or null for none.
using SerialPortPickCallback = base::BoundCallback<void(std::unique_ptr<SerialPortRecord>)>;

class SerialPortObserver {
 public:
  virtual ~SerialPortObserver() = default;
  virtual void OnPortAdded(const SerialPortRecord& port) {}
  virtual void OnPortRemoved(const SerialPortRecord& port) {}
  // The session the ports came from is going.
  virtual void OnPortManagerConnectionError() {}
};

class SerialAccessDelegate {
 public:
  virtual ~SerialAccessDelegate() = default;
  // The picker lives with the delegate: no handle.
  virtual std::unique_ptr<DeviceChooserHandle> OpenPortPicker(FrameHost* frame, std::vector<PortFilterRecord> filters,
                                                              SerialPortPickCallback callback) = 0;
  virtual bool MayRequestPortAccess(FrameHost* frame) = 0;
  virtual bool IsPortGrantedToFrame(FrameHost* frame, const SerialPortRecord& port) = 0;
  virtual void WithdrawPortGrantForFrame(FrameHost* frame, const std::string& token) = 0;
  virtual const SerialPortRecord* GetPortRecordForFrame(FrameHost* frame, const std::string& token) = 0;
  virtual SerialPortManager* PortManagerForFrame(FrameHost* frame) = 0;
  virtual void AddPortObserver(FrameHost* frame, SerialPortObserver* observer) = 0;
  virtual void RemovePortObserver(FrameHost* frame, SerialPortObserver* observer) = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_SERIAL_ACCESS_H_
