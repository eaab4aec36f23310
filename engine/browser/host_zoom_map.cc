#include "engine/browser/host_zoom_map.h"

#include <cmath>
#include <vector>

#include "engine/browser/browser_context.h"

namespace engine {
namespace {
const char kHostZoomMapKey = 0;
}  // namespace

bool ZoomLevelsNearlyEqual(double a, double b) { return std::fabs(a - b) <= 0.001; }

HostZoomMap::Subscription::~Subscription() { map_->callbacks_.erase(id_); }

HostZoomMap* HostZoomMap::GetForBrowserContext(BrowserContext* context) {
  if (auto* map = static_cast<HostZoomMap*>(context->GetUserData(&kHostZoomMapKey))) return map;
  auto owned = std::make_unique<HostZoomMap>();
  HostZoomMap* map = owned.get();
  context->SetUserData(&kHostZoomMapKey, std::move(owned));
  map->delegate_ = context->CreateZoomLevelDelegate(context->path());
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
  if (ZoomLevelsNearlyEqual(level, default_level_))
    levels_.erase(host);
  else
    levels_[host] = level;
  Notify({ZoomLevelChange::kHost, host, std::string(), level});
}

void HostZoomMap::SetZoomLevelForHostAndScheme(const std::string& scheme, const std::string& host, double level) {
  scheme_levels_[{scheme, host}] = level;
  Notify({ZoomLevelChange::kSchemeAndHost, host, scheme, level});
}

std::unique_ptr<HostZoomMap::Subscription> HostZoomMap::AddZoomLevelChangedCallback(ChangedCallback callback) {
  const int id = next_id_++;
  callbacks_[id] = std::move(callback);
  return std::unique_ptr<Subscription>(new Subscription(this, id));
}

void HostZoomMap::Notify(const ZoomLevelChange& change) {
  // A callback may unsubscribe itself or another.
  std::vector<int> ids;
  for (const auto& [id, callback] : callbacks_) ids.push_back(id);
  for (int id : ids) {
    auto found = callbacks_.find(id);
    if (found != callbacks_.end()) found->second(change);
  }
}

}  // namespace engine
