#include "runtime/api/device/serial_port_registry.h"

#include <cstdio>
#include <utility>

#include "base/location.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "engine/browser/browser_context.h"
#include "runtime/api/device/device_chooser_context.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/session_names.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tree_conversion.h"

namespace runtime {
namespace {

const char kSerialRegistryKey = 0;

PermissionManager* ManagerOf(engine::BrowserContext* context, SessionContext** session) {
  *session = dynamic_cast<SessionContext*>(context);
  return *session ? (*session)->GetOrCreatePermissionManager() : nullptr;
}

std::string Hex4(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof(text), "%04x", value);
  return text;
}

}  // namespace

bool IsPortPersistable(const engine::SerialPortRecord& port) {
  return port.display_name && !port.display_name->empty() && !port.device_instance_id.empty();
}

base::VariantValue PortToStoredValue(const engine::SerialPortRecord& port) {
  base::VariantValue::Dict dict;
  dict["name"] = base::VariantValue(port.display_name && !port.display_name->empty() ? *port.display_name
                                                                                     : base::Utf16ToUtf8(port.path));
  if (IsPortPersistable(port))
    dict[kSerialPersistentIdKey] = base::VariantValue(port.device_instance_id);
  else
    dict["token"] = base::VariantValue(port.TokenText());
  return base::VariantValue(std::move(dict));
}

base::VariantValue PortToObject(const engine::SerialPortRecord& port) {
  base::VariantValue::Dict dict;
  dict["portId"] = base::VariantValue(port.TokenText());
  dict["portName"] = base::VariantValue(port.PortName());
  if (port.display_name && !port.display_name->empty()) dict["displayName"] = base::VariantValue(*port.display_name);
  if (port.has_vendor_id) dict["vendorId"] = base::VariantValue(Hex4(port.vendor_id));
  if (port.has_product_id) dict["productId"] = base::VariantValue(Hex4(port.product_id));
  if (port.serial_number && !port.serial_number->empty())
    dict["serialNumber"] = base::VariantValue(*port.serial_number);
  if (!port.device_instance_id.empty()) dict["deviceInstanceId"] = base::VariantValue(port.device_instance_id);
  return base::VariantValue(std::move(dict));
}

SerialPortRegistry::SerialPortRegistry(engine::BrowserContext* context) : context_(context) {}

SerialPortRegistry::~SerialPortRegistry() {
  observers_.ForEach([](SerialRegistryObserver* observer) { observer->OnRegistryShutdown(); });
  weak_factory_.InvalidateWeakReferences();
  if (manager_) manager_->RemoveObserver(this);
}

SerialPortRegistry* SerialPortRegistry::Get(engine::BrowserContext* context) {
  if (!context) return nullptr;
  if (auto* existing = static_cast<SerialPortRegistry*>(context->GetUserData(&kSerialRegistryKey))) return existing;
  auto created = std::make_unique<SerialPortRegistry>(context);
  SerialPortRegistry* raw = created.get();
  context->SetUserData(&kSerialRegistryKey, std::move(created));
  return raw;
}

engine::SerialPortManager* SerialPortRegistry::ConnectedPortManager() {
  if (manager_) return manager_;
  manager_ = engine::GetSerialPortManager();
  manager_->AddObserver(this);
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<SerialPortRegistry> registry) {
            SerialPortRegistry* alive = registry.get();
            if (alive && alive->manager_) alive->OnInitialPorts(alive->manager_->GetPorts());
          },
          weak_factory_.GetWeakReference()));
  return manager_;
}

void SerialPortRegistry::OnInitialPorts(engine::SerialPortRecordList ports) {
  for (auto& port : ports) {
    const std::string token = port->TokenText();
    ports_.emplace(token, std::move(port));
  }
  initial_enumeration_done_ = true;
}

void SerialPortRegistry::OnSerialPortAdded(const engine::SerialPortRecord& port) {
  const std::string token = port.TokenText();
  if (!ports_.count(token)) ports_.emplace(token, port.Clone());
  for (auto& [origin, tokens] : ephemeral_grants_) tokens.erase(token);
  observers_.ForEach([&](SerialRegistryObserver* observer) { observer->OnPortAdded(port); });
}

void SerialPortRegistry::OnSerialPortRemoved(const engine::SerialPortRecord& port) {
  observers_.ForEach([&](SerialRegistryObserver* observer) { observer->OnPortRemoved(port); });
  ports_.erase(port.TokenText());
}

void SerialPortRegistry::OnConnectionLost() {
  if (manager_) manager_->RemoveObserver(this);
  manager_ = nullptr;
  ports_.clear();
  ephemeral_grants_.clear();
  initial_enumeration_done_ = false;
}

void SerialPortRegistry::RecordPortGrant(const std::string& origin, const engine::SerialPortRecord& port,
                                         engine::FrameHost* frame) {
  const std::string token = port.TokenText();
  if (!ports_.count(token)) ports_.emplace(token, port.Clone());
  if (IsPortPersistable(port)) {
    SessionContext* session = nullptr;
    if (PermissionManager* manager = ManagerOf(context_, &session))
      manager->GrantDevicePermission(kPermissionSerialDevice, origin, PortToStoredValue(port), session);
    return;
  }
  ephemeral_grants_[origin].insert(token);
}

bool SerialPortRegistry::IsPortGranted(const std::string& origin, const engine::SerialPortRecord& port,
                                       engine::FrameHost* frame) {
  if (auto it = ephemeral_grants_.find(origin); it != ephemeral_grants_.end() && it->second.count(port.TokenText()))
    return true;
  if (!IsPortPersistable(port)) return false;
  SessionContext* session = nullptr;
  PermissionManager* manager = ManagerOf(context_, &session);
  return manager && manager->CheckDevicePermission(kPermissionSerialDevice, origin, PortToStoredValue(port), session);
}

void SerialPortRegistry::WithdrawPortGrant(const std::string& origin, const std::string& token,
                                           engine::FrameHost* frame) {
  auto known = ports_.find(token);
  if (known != ports_.end()) {
    SessionContext* session = nullptr;
    if (PermissionManager* manager = ManagerOf(context_, &session))
      manager->RevokeDevicePermission(kPermissionSerialDevice, origin, PortToStoredValue(*known->second), session);
  }
  if (auto it = ephemeral_grants_.find(origin); it != ephemeral_grants_.end()) {
    it->second.erase(token);
    if (it->second.empty()) ephemeral_grants_.erase(it);
  }
  if (known == ports_.end()) return;
  const base::VariantValue port = PortToObject(*known->second);
  EmitSessionEventWithValues(context_, kSerialPortRevokedEvent,
                             [&](v8::Isolate* isolate) -> std::vector<v8::Local<v8::Value>> {
                               ScriptDictionary details = ScriptDictionary::CreateEmpty(isolate);
                               details.SetValue("port", VariantValueViewToScript(isolate, port));
                               details.SetValue("frame", FrameToScript(isolate, frame));
                               details.Set("origin", origin);
                               return {details.object()};
                             });
}

const engine::SerialPortRecord* SerialPortRegistry::GetPortRecord(const std::string& token) const {
  auto it = ports_.find(token);
  return it == ports_.end() ? nullptr : it->second.get();
}

void SerialPortRegistry::AddRegistryObserver(SerialRegistryObserver* observer) {
  if (!observers_.HasObserver(observer)) observers_.AddObserver(observer);
}

void SerialPortRegistry::RemoveRegistryObserver(SerialRegistryObserver* observer) {
  observers_.RemoveObserver(observer);
}

}  // namespace runtime
