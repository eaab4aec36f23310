#include "runtime/api/device/device_access_delegate.h"

#include <algorithm>

#include "base/feature_list.h"
#include "engine/browser/page_contents.h"
#include "engine/common/engine_features.h"
#include "runtime/api/device/device_chooser_controller.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"

namespace runtime {

// ---- the observation ----

DeviceContextObservation::DeviceContextObservation(DeviceAccessDelegate* delegate, engine::BrowserContext* context)
    : delegate_(delegate), context_(context), chooser_context_(DeviceChooserContext::Get(context)) {
  chooser_context_->AddDeviceObserver(this);
}

DeviceContextObservation::~DeviceContextObservation() {
  if (chooser_context_) chooser_context_->RemoveDeviceObserver(this);
}

void DeviceContextObservation::AddObserver(engine::DeviceObserver* observer) {
  if (!observers_.HasObserver(observer)) observers_.AddObserver(observer);
}

void DeviceContextObservation::RemoveObserver(engine::DeviceObserver* observer) { observers_.RemoveObserver(observer); }

void DeviceContextObservation::OnDeviceAdded(const engine::DeviceRecord& record) {
  observers_.ForEach([&](engine::DeviceObserver* observer) { observer->OnDeviceAdded(record); });
}

void DeviceContextObservation::OnDeviceRemoved(const engine::DeviceRecord& record) {
  observers_.ForEach([&](engine::DeviceObserver* observer) { observer->OnDeviceRemoved(record); });
}

void DeviceContextObservation::OnDeviceChanged(const engine::DeviceRecord& record) {
  observers_.ForEach([&](engine::DeviceObserver* observer) { observer->OnDeviceChanged(record); });
}

void DeviceContextObservation::OnDeviceManagerConnectionError() {
  observers_.ForEach([](engine::DeviceObserver* observer) { observer->OnDeviceManagerConnectionError(); });
}

void DeviceContextObservation::OnChooserContextShutdown() {
  // The chooser context is going: nothing to take this observer off.
  chooser_context_ = nullptr;
  delegate_->DeleteObservation(context_);
}

// ---- the delegate ----

DeviceAccessDelegate::DeviceAccessDelegate() { choosers_.max_load_factor(1.0f); }

DeviceAccessDelegate::~DeviceAccessDelegate() {
  // Pending choosers complete with no device before the observations go.
  choosers_.clear();
  observations_.clear();
}

DeviceContextObservation* DeviceAccessDelegate::GetOrCreateObservation(engine::BrowserContext* context) {
  auto it = std::lower_bound(observations_.begin(), observations_.end(), context,
                             [](const auto& entry, engine::BrowserContext* key) { return entry.first < key; });
  if (it != observations_.end() && it->first == context) return it->second.get();
  auto observation = std::make_unique<DeviceContextObservation>(this, context);
  DeviceContextObservation* raw = observation.get();
  observations_.insert(it, {context, std::move(observation)});
  return raw;
}

void DeviceAccessDelegate::DeleteObservation(engine::BrowserContext* context) {
  auto it = std::lower_bound(observations_.begin(), observations_.end(), context,
                             [](const auto& entry, engine::BrowserContext* key) { return entry.first < key; });
  if (it != observations_.end() && it->first == context) observations_.erase(it);
}

std::unique_ptr<engine::DeviceChooserHandle> DeviceAccessDelegate::RunDeviceChooser(
    engine::FrameHost* frame, engine::DeviceFilterList filters, engine::DeviceFilterList exclusion_filters,
    engine::DeviceChooserCallback callback) {
  engine::PageContents* page = engine::PageContents::FromFrameHost(frame);
  if (!page) {
    std::move(callback).Run(engine::DeviceRecordList());
    return nullptr;
  }
  GetOrCreateObservation(page->browser_context());
  // The old chooser completes with no device as it goes.
  choosers_.erase(frame);
  choosers_[frame] = std::make_unique<DeviceChooserController>(frame, std::move(filters), std::move(exclusion_filters),
                                                               std::move(callback), page, GetWeakReference());
  return nullptr;
}

void DeviceAccessDelegate::DeleteChooserForFrame(engine::FrameHost* frame) {
  auto it = choosers_.find(frame);
  if (it == choosers_.end()) return;
  // Out of the map before it goes: its completion may reach back here.
  std::unique_ptr<DeviceChooserController> controller = std::move(it->second);
  choosers_.erase(it);
}

DeviceChooserController* DeviceAccessDelegate::GetChooserForTesting(engine::FrameHost* frame) const {
  auto it = choosers_.find(frame);
  return it == choosers_.end() ? nullptr : it->second.get();
}

bool DeviceAccessDelegate::CanRequestDeviceAccess(engine::BrowserContext* context, const std::string& origin) {
  auto* session = dynamic_cast<SessionContext*>(context);
  if (!session) return false;
  base::VariantValue::Dict details;
  details[kHidSecurityOriginKey] = base::VariantValue(origin);
  return session->GetOrCreatePermissionManager()->CheckPermissionWithDetails(kPermissionHidDevice, nullptr, origin,
                                                                            base::VariantValue(std::move(details)));
}

bool DeviceAccessDelegate::HasDeviceAccess(engine::BrowserContext* context, const std::string& origin,
                                           const engine::DeviceRecord& record) {
  DeviceChooserContext* chooser = DeviceChooserContext::Get(context);
  return chooser && chooser->HasDeviceAccess(origin, record);
}

void DeviceAccessDelegate::RevokeDeviceAccess(engine::BrowserContext* context, const std::string& origin,
                                              const engine::DeviceRecord& record) {
  if (DeviceChooserContext* chooser = DeviceChooserContext::Get(context)) chooser->RevokeDeviceAccess(origin, record);
}

engine::DeviceManagerProxy* DeviceAccessDelegate::GetDeviceManager(engine::BrowserContext* context) {
  DeviceChooserContext* chooser = DeviceChooserContext::Get(context);
  return chooser ? chooser->GetDeviceManager() : nullptr;
}

void DeviceAccessDelegate::AddDeviceObserver(engine::BrowserContext* context, engine::DeviceObserver* observer) {
  if (context) GetOrCreateObservation(context)->AddObserver(observer);
}

void DeviceAccessDelegate::RemoveDeviceObserver(engine::BrowserContext* context, engine::DeviceObserver* observer) {
  auto it = std::lower_bound(observations_.begin(), observations_.end(), context,
                             [](const auto& entry, engine::BrowserContext* key) { return entry.first < key; });
  if (it != observations_.end() && it->first == context) it->second->RemoveObserver(observer);
}

const engine::DeviceRecord* DeviceAccessDelegate::GetDeviceRecord(engine::BrowserContext* context,
                                                                  const std::string& device_id) {
  DeviceChooserContext* chooser = DeviceChooserContext::Get(context);
  return chooser ? chooser->GetDeviceRecord(device_id) : nullptr;
}

bool DeviceAccessDelegate::AllowsFidoDevicesForOrigin(engine::BrowserContext* context, const std::string& origin) {
  DeviceChooserContext* chooser = DeviceChooserContext::Get(context);
  return chooser && chooser->AllowsFidoDevicesForOrigin(origin);
}

bool DeviceAccessDelegate::IsDeviceAccessSchemeOrigin(const std::string& origin) {
  if (!base::FeatureList::IsEnabled(engine::features::kAddOnDeviceAccess)) return false;
  std::string scheme, host;
  return SplitOrigin(origin, &scheme, &host) && scheme == kDeviceAccessScheme;
}

}  // namespace runtime
