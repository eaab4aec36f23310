#include "runtime/api/device/device_chooser_context.h"

#include <cstdio>
#include <utility>

#include "base/command_line.h"
#include "base/strings/string_util.h"
#include "base/strings/utf.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/device/device_service.h"
#include "ipc/core/core.h"
#include "net/base/url_host.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/isolate_environment.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/session_names.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tree_conversion.h"

namespace runtime {
namespace {

const char kChooserContextKey = 0;

bool BlocklistOverridden() { return base::CommandLine::ForCurrentProcess()->HasSwitch(kDisableHidBlocklistSwitch); }

PermissionManager* ManagerOf(engine::BrowserContext* context, SessionContext** session) {
  *session = dynamic_cast<SessionContext*>(context);
  return *session ? (*session)->GetOrCreatePermissionManager() : nullptr;
}

}  // namespace

std::string DeviceOriginOf(const std::string& url) {
  std::optional<net::ParsedUrl> parsed = net::ParseUrl(url);
  if (!parsed || parsed->host.empty()) {
    if (parsed && parsed->scheme == "file") return "file://";
    return "null";
  }
  std::string origin = parsed->scheme + "://" + parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

bool SplitOrigin(const std::string& origin, std::string* scheme, std::string* host) {
  const size_t separator = origin.find("://");
  if (separator == std::string::npos) return false;
  *scheme = origin.substr(0, separator);
  *host = origin.substr(separator + 3);
  if (const size_t colon = host->rfind(':'); colon != std::string::npos) host->resize(colon);
  return true;
}

std::string DeviceGroupId(const engine::DeviceRecord& record) {
  return record.physical_device_id.empty() ? record.id : record.physical_device_id;
}

std::u16string DeviceDisplayName(const engine::DeviceRecord& record) {
  if (!record.product_name.empty()) return base::Utf8ToUtf16(record.product_name);
  char ids[16];
  std::snprintf(ids, sizeof(ids), "%04x:%04x", record.vendor_id, record.product_id);
  return base::Utf8ToUtf16(base::ReplaceStringPlaceholders(kUnknownDeviceText, std::vector<std::string>{ids}));
}

base::VariantValue DevicePermissionDictionary(const engine::DeviceRecord& record) {
  base::VariantValue::Dict dict;
  dict[kHidNameKey] = base::VariantValue(base::Utf16ToUtf8(DeviceDisplayName(record)));
  dict[kDeviceVendorIdKey] = base::VariantValue(static_cast<int>(record.vendor_id));
  dict[kDeviceProductIdKey] = base::VariantValue(static_cast<int>(record.product_id));
  if (engine::IsPersistentDevice(record))
    dict[kDeviceSerialNumberKey] = base::VariantValue(record.serial_number);
  else
    dict[kHidGuidKey] = base::VariantValue(record.id);
  return base::VariantValue(std::move(dict));
}

v8::Local<v8::Value> DeviceToScript(v8::Isolate* isolate, const engine::DeviceRecord& record) {
  base::VariantValue dict = DevicePermissionDictionary(record);
  dict.GetDict()[kHidDeviceIdKey] = base::VariantValue(DeviceGroupId(record));
  return VariantValueViewToScript(isolate, dict);
}

bool EmitSessionEventWithDictionary(Session* session, const char* name, v8::Local<v8::Object> details,
                                    v8::Local<v8::Function> callback) {
  if (!session) return false;
  std::vector<v8::Local<v8::Value>> values{details};
  if (!callback.IsEmpty()) values.push_back(callback);
  return session->EmitSessionEvent(name, std::move(values));
}

bool EmitSessionEventWithValues(engine::BrowserContext* context, const char* name,
                                const std::function<std::vector<v8::Local<v8::Value>>(v8::Isolate*)>& make) {
  Session* session = GetSessionForContext(context);
  v8::Isolate* isolate = session ? GetScriptIsolate() : nullptr;
  if (!isolate) return false;
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper = session->GetExistingWrapper();
  if (wrapper.IsEmpty()) return false;
  v8::Context::Scope scope(wrapper->GetCreationContextChecked());
  return session->EmitSessionEvent(name, make(isolate));
}

void EmitDeviceSessionEvent(engine::BrowserContext* context, const char* name, const engine::DeviceRecord& record,
                            const char* key, const std::function<v8::Local<v8::Value>(v8::Isolate*)>& value) {
  EmitSessionEventWithValues(context, name, [&](v8::Isolate* isolate) -> std::vector<v8::Local<v8::Value>> {
    ScriptDictionary details = ScriptDictionary::CreateEmpty(isolate);
    details.SetValue(kHidDeviceKey, DeviceToScript(isolate, record));
    details.SetValue(key, value(isolate));
    return {details.object()};
  });
}

// ---- the context ----

DeviceChooserContext::DeviceChooserContext(engine::BrowserContext* context) : context_(context) {}

DeviceChooserContext::~DeviceChooserContext() {
  observers_.ForEach([](DeviceObserver* observer) { observer->OnChooserContextShutdown(); });
}

DeviceChooserContext* DeviceChooserContext::Get(engine::BrowserContext* context) {
  if (!context) return nullptr;
  if (auto* existing = static_cast<DeviceChooserContext*>(context->GetUserData(&kChooserContextKey)))
    return existing;
  auto created = std::make_unique<DeviceChooserContext>(context);
  DeviceChooserContext* raw = created.get();
  context->SetUserData(&kChooserContextKey, std::move(created));
  return raw;
}

bool DeviceChooserContext::HasDeviceAccess(const std::string& origin, const engine::DeviceRecord& record) {
  if (!BlocklistOverridden() && record.blocked) return false;
  if (auto it = ephemeral_grants_.find(origin); it != ephemeral_grants_.end() && it->second.count(record.id))
    return true;
  SessionContext* session = nullptr;
  PermissionManager* manager = ManagerOf(context_, &session);
  return manager &&
         manager->CheckDevicePermission(kPermissionHidDevice, origin, DevicePermissionDictionary(record), session);
}

void DeviceChooserContext::GrantDeviceAccess(const std::string& origin, const engine::DeviceRecord& record) {
  if (engine::IsPersistentDevice(record)) {
    SessionContext* session = nullptr;
    if (PermissionManager* manager = ManagerOf(context_, &session))
      manager->GrantDevicePermission(kPermissionHidDevice, origin, DevicePermissionDictionary(record), session);
    return;
  }
  ephemeral_grants_[origin].insert(record.id);
}

void DeviceChooserContext::RevokeDeviceAccess(const std::string& origin, const engine::DeviceRecord& record) {
  if (engine::IsPersistentDevice(record)) {
    SessionContext* session = nullptr;
    if (PermissionManager* manager = ManagerOf(context_, &session))
      manager->RevokeDevicePermission(kPermissionHidDevice, origin, DevicePermissionDictionary(record), session);
  }
  if (auto it = ephemeral_grants_.find(origin); it != ephemeral_grants_.end()) {
    it->second.erase(record.id);
    if (it->second.empty()) ephemeral_grants_.erase(it);
  }
  EmitDeviceSessionEvent(context_, kHidDeviceRevokedEvent, record, kHidOriginKey,
                         [&](v8::Isolate* isolate) -> v8::Local<v8::Value> { return StringToScript(isolate, origin); });
}

bool DeviceChooserContext::AllowsFidoDevicesForOrigin(const std::string& origin) const {
  std::string scheme, host;
  if (SplitOrigin(origin, &scheme, &host) && scheme == kDeviceAccessScheme) {
    for (const char* allowed : kSecurityKeyHosts)
      if (host == allowed) return true;
  }
  return BlocklistOverridden();
}

void DeviceChooserContext::EnsureDeviceManagerConnection() {
  if (device_manager_.is_bound()) return;
  ipc::core::IpcHandle near = 0, far = 0;
  if (ipc::core::CreateMessagePipe(nullptr, &near, &far) != ipc::core::kOk) return;
  engine::BindDeviceManager(far);
  device_manager_.Bind(near);
  device_manager_.set_disconnect_handler(base::BindOnce(
      [](base::WeakReference<DeviceChooserContext> context) {
        if (DeviceChooserContext* alive = context.get()) alive->OnDeviceManagerConnectionError();
      },
      weak_factory_.GetWeakReference()));
  client_bound_ = true;
  device_manager_.GetDevicesAndSetClient(
      this, base::BindOnce(
                [](base::WeakReference<DeviceChooserContext> context, engine::DeviceRecordList records) {
                  if (DeviceChooserContext* alive = context.get()) alive->OnInitialDevices(std::move(records));
                },
                weak_factory_.GetWeakReference()));
}

engine::DeviceManagerRemote* DeviceChooserContext::GetDeviceManager() {
  EnsureDeviceManagerConnection();
  return &device_manager_;
}

engine::DeviceRecordList DeviceChooserContext::CloneTable() const {
  engine::DeviceRecordList copies;
  for (const auto& [id, record] : devices_) copies.push_back(record->Clone());
  return copies;
}

void DeviceChooserContext::GetDevices(engine::DeviceManagerProxy::DevicesCallback callback) {
  if (initialised_) return std::move(callback).Run(CloneTable());
  pending_list_requests_.push_back(std::move(callback));
  EnsureDeviceManagerConnection();
}

void DeviceChooserContext::OnInitialDevices(engine::DeviceRecordList records) {
  for (engine::DeviceRecordPtr& record : records) {
    const std::string id = record->id;
    devices_.emplace(id, std::move(record));
  }
  initialised_ = true;
  while (!pending_list_requests_.empty()) {
    engine::DeviceManagerProxy::DevicesCallback next = std::move(pending_list_requests_.front());
    pending_list_requests_.pop_front();
    std::move(next).Run(CloneTable());
  }
}

void DeviceChooserContext::AddDeviceObserver(DeviceObserver* observer) {
  EnsureDeviceManagerConnection();
  if (!observers_.HasObserver(observer)) observers_.AddObserver(observer);
}

void DeviceChooserContext::RemoveDeviceObserver(DeviceObserver* observer) { observers_.RemoveObserver(observer); }

const engine::DeviceRecord* DeviceChooserContext::GetDeviceRecord(const std::string& device_id) const {
  auto it = devices_.find(device_id);
  return it == devices_.end() ? nullptr : it->second.get();
}

size_t DeviceChooserContext::ephemeral_grant_count() const {
  size_t count = 0;
  for (const auto& [origin, ids] : ephemeral_grants_) count += ids.size();
  return count;
}

void DeviceChooserContext::OnDeviceAdded(engine::DeviceRecordPtr record) {
  if (!devices_.count(record->id)) devices_.emplace(record->id, record->Clone());
  observers_.ForEach([&](DeviceObserver* observer) { observer->OnDeviceAdded(*record); });
}

void DeviceChooserContext::OnDeviceRemoved(engine::DeviceRecordPtr record) {
  devices_.erase(record->id);
  observers_.ForEach([&](DeviceObserver* observer) { observer->OnDeviceRemoved(*record); });
  if (engine::IsPersistentDevice(*record)) return;
  for (auto it = ephemeral_grants_.begin(); it != ephemeral_grants_.end();) {
    it->second.erase(record->id);
    it = it->second.empty() ? ephemeral_grants_.erase(it) : std::next(it);
  }
}

void DeviceChooserContext::OnDeviceChanged(engine::DeviceRecordPtr record) {
  devices_[record->id] = record->Clone();
  observers_.ForEach([&](DeviceObserver* observer) { observer->OnDeviceChanged(*record); });
}

void DeviceChooserContext::OnDeviceManagerConnectionError() {
  device_manager_.Reset();
  client_bound_ = false;
  devices_.clear();
  ephemeral_grants_.clear();
  // The next request connects again and waits for a new first list; those waiting now get none.
  initialised_ = false;
  while (!pending_list_requests_.empty()) {
    engine::DeviceManagerProxy::DevicesCallback next = std::move(pending_list_requests_.front());
    pending_list_requests_.pop_front();
    std::move(next).Run(engine::DeviceRecordList());
  }
  observers_.ForEach([](DeviceObserver* observer) { observer->OnDeviceManagerConnectionError(); });
}

}  // namespace runtime
