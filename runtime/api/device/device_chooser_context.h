// A session's human-interface devices: the connection to the device service's manager, the table
// of connected devices, the access grants and the observers that hear of devices coming, going
// and changing. A device with both a serial number and a product name is persistent: its grants
// go through the session's permission manager (type 39) into the session's device grants, or to
// the application's device handler. Any other device's grants live here, by origin, and vanish
// when it is unplugged or the manager connection is lost. Also the devices' script forms and the
// session events about them. UI thread.
#ifndef BRONTILE_RUNTIME_API_DEVICE_DEVICE_CHOOSER_CONTEXT_H_
#define BRONTILE_RUNTIME_API_DEVICE_DEVICE_CHOOSER_CONTEXT_H_

#include <v8.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "base/values/variant_value.h"
#include "engine/browser/device/device_manager.h"
#include "engine/browser/device_access.h"
#include "runtime/browser/observer_list.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

class Session;

// Shows devices the service blocks, and every security key, to every origin.
inline constexpr char kDisableHidBlocklistSwitch[] = "disable-hid-blocklist";
// The session event of a revoked grant: {device, origin}.
inline constexpr char kHidDeviceRevokedEvent[] = "hid-device-revoked";
// Keys of the devices' script forms and of the events' details.
inline constexpr char kHidDeviceKey[] = "device";
inline constexpr char kHidOriginKey[] = "origin";
inline constexpr char kHidNameKey[] = "name";
inline constexpr char kHidGuidKey[] = "guid";
inline constexpr char kHidDeviceIdKey[] = "deviceId";
inline constexpr char kHidSecurityOriginKey[] = "securityOrigin";
// A device without a product name is shown by its ids.
inline constexpr char kUnknownDeviceText[] = "Unknown Device ($1)";
// The scheme of the framework's add-ons, and the add-ons of it that may use security keys.
inline constexpr char kDeviceAccessScheme[] = "brontile-add-ons";
inline constexpr const char* kSecurityKeyHosts[] = {"security-key-bridge"};

// What hears of a context's devices.
class DeviceObserver : public CheckedObserver {
 public:
  virtual ~DeviceObserver() = default;
  virtual void OnDeviceAdded(const engine::DeviceRecord& record) {}
  virtual void OnDeviceRemoved(const engine::DeviceRecord& record) {}
  virtual void OnDeviceChanged(const engine::DeviceRecord& record) {}
  virtual void OnDeviceManagerConnectionError() {}
  virtual void OnChooserContextShutdown() {}
};

class DeviceChooserContext : public base::SupportsUserData::Data, public engine::DeviceManagerClient {
 public:
  explicit DeviceChooserContext(engine::BrowserContext* context);
  DeviceChooserContext(const DeviceChooserContext&) = delete;
  DeviceChooserContext& operator=(const DeviceChooserContext&) = delete;
  // Observers hear OnChooserContextShutdown first.
  ~DeviceChooserContext() override;

  // The context's chooser context, made on first request; null for a null context.
  static DeviceChooserContext* Get(engine::BrowserContext* context);

  bool HasDeviceAccess(const std::string& origin, const engine::DeviceRecord& record);
  void GrantDeviceAccess(const std::string& origin, const engine::DeviceRecord& record);
  // Also emits kHidDeviceRevokedEvent on the session (whether or not there was a grant).
  void RevokeDeviceAccess(const std::string& origin, const engine::DeviceRecord& record);
  bool AllowsFidoDevicesForOrigin(const std::string& origin) const;

  engine::DeviceManagerRemote* GetDeviceManager();
  void EnsureDeviceManagerConnection();
  // Every device in id order once the first list has arrived (at once when it has).
  void GetDevices(engine::DeviceManagerProxy::DevicesCallback callback);

  void AddDeviceObserver(DeviceObserver* observer);
  void RemoveDeviceObserver(DeviceObserver* observer);
  const engine::DeviceRecord* GetDeviceRecord(const std::string& device_id) const;
  base::WeakReference<DeviceChooserContext> GetWeakPointer() { return weak_factory_.GetWeakReference(); }

  engine::BrowserContext* browser_context() const { return context_; }
  bool initialised() const { return initialised_; }
  size_t ephemeral_grant_count() const;

  // engine::DeviceManagerClient:
  void OnDeviceAdded(engine::DeviceRecordPtr record) override;
  void OnDeviceRemoved(engine::DeviceRecordPtr record) override;
  void OnDeviceChanged(engine::DeviceRecordPtr record) override;

 private:
  void OnInitialDevices(engine::DeviceRecordList records);
  void OnDeviceManagerConnectionError();
  engine::DeviceRecordList CloneTable() const;

  engine::BrowserContext* context_;
  bool initialised_ = false;
  std::deque<engine::DeviceManagerProxy::DevicesCallback> pending_list_requests_;
  std::map<std::string, std::set<std::string>> ephemeral_grants_;
  std::map<std::string, engine::DeviceRecordPtr> devices_;
  engine::DeviceManagerRemote device_manager_;
  bool client_bound_ = false;
  ObserverList<DeviceObserver> observers_;
  base::WeakReferenceFactory<DeviceChooserContext> weak_factory_{this};
};

// The group a device belongs to: its physical device id, or its id when that is empty.
std::string DeviceGroupId(const engine::DeviceRecord& record);
// The product name, or kUnknownDeviceText with "vvvv:pppp" (hexadecimal ids).
std::u16string DeviceDisplayName(const engine::DeviceRecord& record);
// {name, vendorId, productId, then serialNumber (persistent) or guid (the id)}.
base::VariantValue DevicePermissionDictionary(const engine::DeviceRecord& record);
// The permission dictionary with deviceId (the group id).
v8::Local<v8::Value> DeviceToScript(v8::Isolate* isolate, const engine::DeviceRecord& record);
// Emits `name` on the session's script object with a new event, `details` and, when given,
// `callback` as a one-time function; whether a listener prevented the default. False without a
// live script object.
bool EmitSessionEventWithDictionary(Session* session, const char* name, v8::Local<v8::Object> details,
                                    v8::Local<v8::Function> callback = v8::Local<v8::Function>());
// Emits `name` on the context's session with a new event and the values `make` builds (in the
// session's script context); whether a listener prevented the default. False, nothing made,
// without a session with a live script object.
bool EmitSessionEventWithValues(engine::BrowserContext* context, const char* name,
                                const std::function<std::vector<v8::Local<v8::Value>>(v8::Isolate*)>& make);
// Emits `name` on the context's session with {device: the record's script form, `key`: what
// `value` makes}; nothing without a session with a live script object.
void EmitDeviceSessionEvent(engine::BrowserContext* context, const char* name, const engine::DeviceRecord& record,
                            const char* key, const std::function<v8::Local<v8::Value>(v8::Isolate*)>& value);
// The origin of a URL ("file://" for files, "null" for none).
std::string DeviceOriginOf(const std::string& url);
// The origin's scheme and host.
bool SplitOrigin(const std::string& origin, std::string* scheme, std::string* host);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DEVICE_DEVICE_CHOOSER_CONTEXT_H_
