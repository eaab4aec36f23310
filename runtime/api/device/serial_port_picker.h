// Serial ports pages ask for: one picker per requesting frame, which offers the ports the
// request's filters admit to the application (the session event "select-serial-port" with the
// ports, the page and a one-time function taking a portId) and tells it of ports added and
// removed while it lives; and the engine's serial delegate, which answers the policy questions
// from the session's port registry under the origin of the frame's page. A sub-frame of another
// origin than its page gets no port and has none granted. UI thread.
#ifndef BRONTILE_RUNTIME_API_DEVICE_SERIAL_PORT_PICKER_H_
#define BRONTILE_RUNTIME_API_DEVICE_SERIAL_PORT_PICKER_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/browser/device/serial_access.h"
#include "engine/browser/page_contents.h"
#include "runtime/api/device/serial_port_registry.h"
#include "runtime/browser/observer_list.h"

namespace runtime {

class SerialAccessDelegate;

inline constexpr char kSelectSerialPortEvent[] = "select-serial-port";
inline constexpr char kSerialPortAddedEvent[] = "serial-port-added";
inline constexpr char kSerialPortRemovedEvent[] = "serial-port-removed";

class SerialPortPicker : public engine::PageContentsObserver, public SerialRegistryObserver {
 public:
  SerialPortPicker(engine::FrameHost* frame, std::vector<engine::PortFilterRecord> filters,
                   engine::SerialPortPickCallback callback, engine::PageContents* page,
                   base::WeakReference<SerialAccessDelegate> delegate);
  // Answers with no port when not answered yet.
  ~SerialPortPicker() override;

  void OnPortList(engine::SerialPortRecordList ports);
  void PickPort(const std::string& port_id);
  bool answered() const { return !callback_; }
  const engine::SerialPortRecordList& candidates() const { return candidates_; }

  // SerialRegistryObserver:
  void OnPortAdded(const engine::SerialPortRecord& port) override;
  void OnPortRemoved(const engine::SerialPortRecord& port) override;
  void OnRegistryShutdown() override;
  // engine::PageContentsObserver:
  void RenderFrameDeleted(engine::FrameHost* frame) override;
  void OnPageDestroyed(engine::PageContents* page) override;

 private:
  void RunAnswer(std::unique_ptr<engine::SerialPortRecord> port);
  void EmitPortEvent(const char* name, const engine::SerialPortRecord& port);

  std::vector<engine::PortFilterRecord> filters_;
  engine::SerialPortPickCallback callback_;
  std::string origin_;
  base::WeakReference<SerialPortRegistry> registry_;
  bool observing_ = false;
  engine::SerialPortRecordList candidates_;
  base::WeakReference<SerialAccessDelegate> delegate_;
  engine::PageContents* page_;
  engine::FrameHost* frame_key_;
  int32_t frame_process_id_ = 0;
  uint32_t frame_routing_id_ = 0;
  base::WeakReferenceFactory<SerialPortPicker> weak_factory_{this};
};

// Relays one session's port notices to the engine's observers of it.
class SerialContextObservation : public SerialRegistryObserver {
 public:
  SerialContextObservation(SerialAccessDelegate* delegate, engine::BrowserContext* context);
  ~SerialContextObservation() override;
  void AddObserver(engine::SerialPortObserver* observer);
  void RemoveObserver(engine::SerialPortObserver* observer);

  void OnPortAdded(const engine::SerialPortRecord& port) override;
  void OnPortRemoved(const engine::SerialPortRecord& port) override;
  void OnRegistryShutdown() override;

 private:
  SerialAccessDelegate* delegate_;
  engine::BrowserContext* context_;
  SerialPortRegistry* registry_;
  ObserverList<engine::SerialPortObserver> observers_;
};

class SerialAccessDelegate final : public engine::SerialAccessDelegate {
 public:
  SerialAccessDelegate();
  ~SerialAccessDelegate() override;

  // Replaces the frame's picker: the old one answers with no port.
  std::unique_ptr<engine::DeviceChooserHandle> OpenPortPicker(engine::FrameHost* frame,
                                                              std::vector<engine::PortFilterRecord> filters,
                                                              engine::SerialPortPickCallback callback) override;
  bool MayRequestPortAccess(engine::FrameHost* frame) override;
  bool IsPortGrantedToFrame(engine::FrameHost* frame, const engine::SerialPortRecord& port) override;
  void WithdrawPortGrantForFrame(engine::FrameHost* frame, const std::string& token) override;
  const engine::SerialPortRecord* GetPortRecordForFrame(engine::FrameHost* frame, const std::string& token) override;
  engine::SerialPortManager* PortManagerForFrame(engine::FrameHost* frame) override;
  // Observers are kept per session: each hears its own frame's session only.
  void AddPortObserver(engine::FrameHost* frame, engine::SerialPortObserver* observer) override;
  void RemovePortObserver(engine::FrameHost* frame, engine::SerialPortObserver* observer) override;

  void DeletePickerForFrame(engine::FrameHost* frame);
  void DeleteObservation(engine::BrowserContext* context);
  SerialPortPicker* GetPickerForTesting(engine::FrameHost* frame) const;
  size_t observation_count() const { return observations_.size(); }
  base::WeakReference<SerialAccessDelegate> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  std::vector<std::pair<engine::BrowserContext*, std::unique_ptr<SerialContextObservation>>> observations_;
  std::unordered_map<engine::FrameHost*, std::unique_ptr<SerialPortPicker>> pickers_;
  base::WeakReferenceFactory<SerialAccessDelegate> weak_factory_{this};
};

// The origin of the frame's page when the frame may use ports under it: the frame is the main
// frame or of the same origin. False for a frame outside a page or a cross-origin sub-frame.
bool PortOriginForFrame(engine::FrameHost* frame, engine::PageContents** page, std::string* origin);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DEVICE_SERIAL_PORT_PICKER_H_
