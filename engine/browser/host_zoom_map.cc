/*
 * Stores zoom levels in three maps, by host, by scheme and host, and by frame, and resolves a
 * page's level from the most specific entry down to the default. The setters store first and then
 * call `Notify`, so callbacks that read the map see the new level. The map hangs on its browser
 * context as user data and is made and filled on first request. Subscriptions hold a plain pointer
 * to the map and must be destroyed before it.
 */
#include "engine/browser/host_zoom_map.h"

#include <cmath>
#include <vector>

#include "engine/browser/browser_context.h"

namespace engine {
namespace {
// Its address is the user-data key; the value is not read.
const char kHostZoomMapKey = 0;
}  // namespace

// The bound absorbs rounding: 1.0 and 1.0005 count as one level, 1.0 and 1.002 do not.
bool ZoomLevelsNearlyEqual(double a, double b) { return std::fabs(a - b) <= 0.001; }

HostZoomMap::Subscription::~Subscription() { map_->callbacks_.erase(id_); }

HostZoomMap* HostZoomMap::GetForBrowserContext(BrowserContext* context) {
  if (auto* map = static_cast<HostZoomMap*>(context->GetUserData(&kHostZoomMapKey))) return map;
  auto owned = std::make_unique<HostZoomMap>();
  HostZoomMap* map = owned.get();
  // Attached before the delegate fills it, so a lookup made for the same context while filling
  // finds this map instead of making a second one.
  context->SetUserData(&kHostZoomMapKey, std::move(owned));
  map->delegate_ = context->CreatePartitionPreferenceDelegate(context->path());
  if (map->delegate_) map->delegate_->InitHostZoomMapFromPrefs(map);
  return map;
}

HostZoomMap::HostZoomMap() = default;

HostZoomMap::~HostZoomMap() {
  // The delegate's subscription goes before the callbacks it points into.
  delegate_.reset();
}

double HostZoomMap::GetZoomLevelForHost(const std::string& host) const {
  auto found = levels_.find(host);
  return found == levels_.end() ? default_level_ : found->second;
}

void HostZoomMap::SetZoomLevelForHost(const std::string& host, double level) {
  // Without an entry the host follows later changes of the default. With default 0, setting 0.0005
  // erases the entry rather than storing it.
  if (ZoomLevelsNearlyEqual(level, default_level_))
    levels_.erase(host);
  else
    levels_[host] = level;
  Notify({ZoomLevelChange::kHost, host, std::string(), level});
}

void HostZoomMap::SetZoomLevelForHostAndScheme(const std::string& scheme, const std::string& host, double level) {
  // Unlike the host setter, this one stores a level that equals the default, and it then hides the
  // host's own level.
  scheme_levels_[{scheme, host}] = level;
  Notify({ZoomLevelChange::kSchemeAndHost, host, scheme, level});
}

double HostZoomMap::GetZoomLevelForHostAndScheme(const std::string& scheme, const std::string& host) const {
  auto found = scheme_levels_.find({scheme, host});
  return found == scheme_levels_.end() ? GetZoomLevelForHost(host) : found->second;
}

double HostZoomMap::GetTemporaryZoomLevel(const GlobalFrameId& frame) const {
  auto found = temporary_levels_.find(frame);
  // Falls back to the default and not to the host's level; `GetZoomLevelForPage` is the lookup
  // that goes through scheme and host.
  return found == temporary_levels_.end() ? default_level_ : found->second;
}

void HostZoomMap::SetTemporaryZoomLevel(const GlobalFrameId& frame, double level) {
  temporary_levels_[frame] = level;
  Notify({ZoomLevelChange::kPage, std::string(), std::string(), level});
}

void HostZoomMap::ClearTemporaryZoomLevel(const GlobalFrameId& frame) {
  if (!temporary_levels_.erase(frame)) return;
  Notify({ZoomLevelChange::kPage, std::string(), std::string(), default_level_});
}

double HostZoomMap::GetZoomLevelForPage(const GlobalFrameId& main_frame, const std::string& scheme,
                                        const std::string& host) const {
  auto found = temporary_levels_.find(main_frame);
  if (found != temporary_levels_.end()) return found->second;
  return GetZoomLevelForHostAndScheme(scheme, host);
}

std::unique_ptr<HostZoomMap::Subscription> HostZoomMap::AddZoomLevelChangedCallback(ChangedCallback callback) {
  // Ids grow and are not reused, so a subscription erases only its own callback.
  const int id = next_id_++;
  callbacks_[id] = std::move(callback);
  return std::unique_ptr<Subscription>(new Subscription(this, id));
}

void HostZoomMap::Notify(const ZoomLevelChange& change) {
  // A callback may unsubscribe itself or another.
  std::vector<int> ids;
  // Ids are copied because erasing an entry would invalidate the iterator. The lookup below skips
  // callbacks removed meanwhile; ones added during the round first hear the next change.
  for (const auto& [id, callback] : callbacks_) ids.push_back(id);
  for (int id : ids) {
    auto found = callbacks_.find(id);
    if (found != callbacks_.end()) found->second(change);
  }
}

}  // namespace engine
