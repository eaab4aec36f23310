/*
 * Keeps one session's view of the attached USB devices and of the origins that may use them. The
 * first list request or observer connects to the device manager; a posted task then fills the
 * cache, and later attach and detach notices update it and go on to the observers. Grants take one
 * of two paths, chosen by whether the device has a serial number: the session's permission
 * manager, which works on the object form of the record, or an in-memory set of device ids per
 * origin.
 */
#include "runtime/api/device/usb_permission_context.h"

#include <utility>

#include "base/location.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "engine/browser/browser_context.h"
#include "runtime/api/device/device_chooser_context.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tree_conversion.h"

namespace runtime {
namespace {

// Only the address matters: it is the key under which the context hangs in the browser context's
// user data.
const char kUsbContextKey = 0;

// An empty serial counts as none. Grant, object form and unplugging all use this test, so they
// agree on where a device's grant lives.
bool HasSerial(const engine::UsbDeviceRecord& record) {
  return record.serial_number && !record.serial_number->empty();
}

// Also fills in the session, which the manager's calls take as an argument. Both are null when the
// context is not a SessionContext.
PermissionManager* ManagerOf(engine::BrowserContext* context, SessionContext** session) {
  *session = dynamic_cast<SessionContext*>(context);
  return *session ? (*session)->GetOrCreatePermissionManager() : nullptr;
}

}  // namespace

// One interface that is not mass storage is enough. A stick with a single class of mass storage
// stays hidden; the same stick with an added keyboard interface is shown. A configuration with no
// interfaces also shows the device.
bool IsUsbDeviceExposed(const engine::UsbDeviceRecord& record) {
  for (const engine::UsbConfigurationInfo& configuration : record.configurations) {
    if (configuration.interfaces.empty()) return true;
    for (const engine::UsbInterfaceInfo& interface : configuration.interfaces) {
      bool mass_storage = false;
      // One mass-storage alternate marks the whole interface; an interface without alternates is
      // not marked, so it exposes the device.
      for (const engine::UsbAlternateSettingInfo& setting : interface.alternates)
        mass_storage = mass_storage || setting.class_code == engine::kUsbMassStorageClass;
      if (!mass_storage) return true;
    }
  }
  return false;
}

base::VariantValue UsbDeviceToObject(const engine::UsbDeviceRecord& record) {
  base::VariantValue::Dict dict;
  dict["productName"] = base::VariantValue(record.product_name ? base::Utf16ToUtf8(*record.product_name) : "");
  dict["vendorId"] = base::VariantValue(static_cast<int>(record.vendor_id));
  dict["productId"] = base::VariantValue(static_cast<int>(record.product_id));
  if (record.manufacturer_name) dict["manufacturerName"] = base::VariantValue(base::Utf16ToUtf8(*record.manufacturer_name));
  // Left out rather than set empty, because RevokeUsbObjectPermission picks the kind of grant by
  // the presence of this key.
  if (HasSerial(record)) dict["serialNumber"] = base::VariantValue(base::Utf16ToUtf8(*record.serial_number));
  dict["deviceId"] = base::VariantValue(record.id);
  dict["usbVersionMajor"] = base::VariantValue(static_cast<int>(record.usb_version_major));
  dict["usbVersionMinor"] = base::VariantValue(static_cast<int>(record.usb_version_minor));
  dict["usbVersionSubminor"] = base::VariantValue(static_cast<int>(record.usb_version_subminor));
  dict["deviceClass"] = base::VariantValue(static_cast<int>(record.device_class));
  dict["deviceSubclass"] = base::VariantValue(static_cast<int>(record.device_subclass));
  dict["deviceProtocol"] = base::VariantValue(static_cast<int>(record.device_protocol));
  dict["deviceVersionMajor"] = base::VariantValue(static_cast<int>(record.device_version_major));
  dict["deviceVersionMinor"] = base::VariantValue(static_cast<int>(record.device_version_minor));
  dict["deviceVersionSubminor"] = base::VariantValue(static_cast<int>(record.device_version_subminor));
  return base::VariantValue(std::move(dict));
}

UsbPermissionContext::UsbPermissionContext(engine::BrowserContext* context) : context_(context) {}

UsbPermissionContext::~UsbPermissionContext() {
  // Runs first, so observers hear the connection error before the shutdown.
  OnConnectionLost();
  observers_.ForEach([](UsbObserver* observer) { observer->OnContextShutdown(); });
}

UsbPermissionContext* UsbPermissionContext::Get(engine::BrowserContext* context) {
  if (!context) return nullptr;
  if (auto* existing = static_cast<UsbPermissionContext*>(context->GetUserData(&kUsbContextKey))) return existing;
  auto created = std::make_unique<UsbPermissionContext>(context);
  // Taken before the move, since ownership passes to the browser context.
  UsbPermissionContext* raw = created.get();
  context->SetUserData(&kUsbContextKey, std::move(created));
  return raw;
}

void UsbPermissionContext::Connect() {
  // Makes repeated calls harmless: one registration and one list task per connection.
  if (manager_) return;
  manager_ = engine::GetUsbDeviceManager();
  manager_->AddObserver(this);
  // The list as the manager has it now, answered later as a pipe's answer would be.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<UsbPermissionContext> context) {
            // The context may be gone, or the connection lost, by the time this runs. The list is
            // read now, not when the task was posted.
            UsbPermissionContext* alive = context.get();
            if (alive && alive->manager_) alive->OnInitialDevices(alive->manager_->GetDevices());
          },
          weak_factory_.GetWeakReference()));
}

engine::UsbDeviceRecordList UsbPermissionContext::CloneCache() const {
  engine::UsbDeviceRecordList copies;
  for (const auto& [id, record] : cache_) copies.push_back(record->Clone());
  return copies;
}

void UsbPermissionContext::OnInitialDevices(engine::UsbDeviceRecordList records) {
  for (auto& record : records) {
    if (!IsUsbDeviceExposed(*record)) continue;
    const std::string id = record->id;
    // A device announced between connecting and this list is already cached; emplace keeps that
    // entry.
    cache_.emplace(id, std::move(record));
  }
  // Set before the queue is drained, so a callback that asks for the list again gets a posted
  // answer instead of joining the queue being emptied.
  initialized_ = true;
  while (!pending_.empty()) {
    engine::UsbDevicesCallback next = std::move(pending_.front());
    pending_.pop_front();
    std::move(next).Run(CloneCache());
  }
}

void UsbPermissionContext::GetUsbDevices(engine::UsbDevicesCallback callback) {
  if (!initialized_) {
    Connect();
    pending_.push_back(std::move(callback));
    return;
  }
  // Posted so that callers see the same late answer as on the queued path. The clones are taken at
  // the time of the call, so later changes don't show in them.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce([](engine::UsbDevicesCallback callback, engine::UsbDeviceRecordList devices) {
        std::move(callback).Run(std::move(devices));
      }, std::move(callback), CloneCache()));
}

// The pointer belongs to the cache and lasts until the device is removed or the connection is
// lost. Null for hidden devices and before the list has arrived.
const engine::UsbDeviceRecord* UsbPermissionContext::GetUsbDeviceRecord(const std::string& device_id) const {
  auto it = cache_.find(device_id);
  return it == cache_.end() ? nullptr : it->second.get();
}

void UsbPermissionContext::GrantUsbPermission(const std::string& origin, const engine::UsbDeviceRecord& record) {
  if (HasSerial(record)) {
    SessionContext* session = nullptr;
    if (PermissionManager* manager = ManagerOf(context_, &session))
      manager->GrantDevicePermission(kPermissionUsbDevice, origin, UsbDeviceToObject(record), session);
    return;
  }
  ephemeral_grants_[origin].insert(record.id);
}

bool UsbPermissionContext::HasUsbPermission(const std::string& origin, const engine::UsbDeviceRecord& record) {
  // The in-memory grants are looked at first; failing that, the permission manager is asked, with
  // or without a serial.
  if (auto it = ephemeral_grants_.find(origin); it != ephemeral_grants_.end() && it->second.count(record.id))
    return true;
  SessionContext* session = nullptr;
  PermissionManager* manager = ManagerOf(context_, &session);
  return manager && manager->CheckDevicePermission(kPermissionUsbDevice, origin, UsbDeviceToObject(record), session);
}

void UsbPermissionContext::RevokeUsbPermission(const std::string& origin, const engine::UsbDeviceRecord& record) {
  RevokeUsbObjectPermission(origin, UsbDeviceToObject(record));
}

// Takes the object form, so it works without a cached record. A value that is not a dictionary
// changes no grant, yet the event is still emitted.
void UsbPermissionContext::RevokeUsbObjectPermission(const std::string& origin, const base::VariantValue& device) {
  const base::VariantValue::Dict* dict = device.is_dict() ? &device.GetDict() : nullptr;
  if (dict && dict->count("serialNumber")) {
    SessionContext* session = nullptr;
    if (PermissionManager* manager = ManagerOf(context_, &session))
      manager->RevokeDevicePermission(kPermissionUsbDevice, origin, device, session);
  } else if (dict) {
    auto id = dict->find("deviceId");
    auto it = ephemeral_grants_.find(origin);
    if (id != dict->end() && id->second.is_string() && it != ephemeral_grants_.end()) {
      it->second.erase(id->second.GetString());
      // Drops the origin with its last device.
      if (it->second.empty()) ephemeral_grants_.erase(it);
    }
  }
  EmitSessionEventWithValues(context_, kUsbPermissionRevokedEvent,
                             [&](v8::Isolate* isolate) -> std::vector<v8::Local<v8::Value>> {
                               ScriptDictionary details = ScriptDictionary::CreateEmpty(isolate);
                               details.SetValue("device", VariantValueViewToScript(isolate, device));
                               details.Set("origin", origin);
                               return {details.object()};
                             });
}

void UsbPermissionContext::AddUsbObserver(UsbObserver* observer) {
  // Observers hear of changes only through the connection; devices in the initial list are not
  // announced to them.
  Connect();
  if (!observers_.HasObserver(observer)) observers_.AddObserver(observer);
}

void UsbPermissionContext::RemoveUsbObserver(UsbObserver* observer) { observers_.RemoveObserver(observer); }

// Counts pairs of origin and device: one device granted to two origins gives 2.
size_t UsbPermissionContext::ephemeral_grant_count() const {
  size_t count = 0;
  for (const auto& [origin, ids] : ephemeral_grants_) count += ids.size();
  return count;
}

void UsbPermissionContext::OnUsbDeviceAdded(const engine::UsbDeviceRecord& record) {
  if (!IsUsbDeviceExposed(record)) return;
  // A known id keeps its cached record, but observers are told all the same.
  if (!cache_.count(record.id)) cache_.emplace(record.id, record.Clone());
  observers_.ForEach([&](UsbObserver* observer) { observer->OnDeviceAdded(record); });
}

void UsbPermissionContext::OnUsbDeviceRemoved(const engine::UsbDeviceRecord& record) {
  if (!IsUsbDeviceExposed(record)) return;
  cache_.erase(record.id);
  // Observers run after the cache entry is gone but before the in-memory grants are dropped, so
  // HasUsbPermission can still answer true for the device inside OnDeviceRemoved.
  observers_.ForEach([&](UsbObserver* observer) { observer->OnDeviceRemoved(record); });
  if (HasSerial(record)) return;
  for (auto& [origin, ids] : ephemeral_grants_) ids.erase(record.id);
}

void UsbPermissionContext::OnConnectionLost() {
  if (manager_) manager_->RemoveObserver(this);
  // Null lets the next Connect register again. State is cleared before observers are told, so one
  // that asks for devices in its handler starts a fresh connection. Grants held by the permission
  // manager are untouched.
  manager_ = nullptr;
  cache_.clear();
  initialized_ = false;
  ephemeral_grants_.clear();
  observers_.ForEach([](UsbObserver* observer) { observer->OnDeviceManagerConnectionError(); });
  // Requests still waiting stay queued: the next connection's list serves them.
}

}  // namespace runtime
