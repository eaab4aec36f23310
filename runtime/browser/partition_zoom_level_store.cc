/*
 * Carries zoom levels between a session's preferences and its host zoom map, for one partition.
 * InitHostZoomMapFromPrefs loads the default level, then the hosts' levels, and only then
 * subscribes; from there on OnHostZoomLevelChanged writes each host change back. Both preference
 * dictionaries are keyed by a hash of the partition's path.
 */
#include "runtime/browser/partition_zoom_level_store.h"

#include <vector>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/browser/prefs/pref_registry.h"
#include "engine/browser/prefs/pref_service.h"

namespace runtime {

void RegisterZoomLevelPrefs(engine::PrefRegistry* registry) {
  registry->RegisterDictionaryPref(kPartitionDefaultZoomLevelPref);
  registry->RegisterDictionaryPref(kPartitionPerHostZoomLevelsPref);
}

// A 64-bit FNV-1a hash over the path's UTF-16 units, low byte first ("A" feeds 0x41, then 0x00),
// written in decimal. Stored levels are found by this key, so any change to the hash loses them.
std::string PartitionZoomKey(const base::FilePath& partition_path) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char16_t unit : base::Utf8ToUtf16(partition_path.value())) {
    for (int i = 0; i < 2; ++i) {
      hash ^= static_cast<uint8_t>(unit >> (8 * i));
      hash *= 0x100000001b3ull;
    }
  }
  return std::to_string(hash);
}

PartitionZoomLevelStore::PartitionZoomLevelStore(engine::PrefService* prefs, const base::FilePath& partition_path)
    : prefs_(prefs), partition_key_(PartitionZoomKey(partition_path)) {
  CHECK(prefs_) << "a zoom level store needs its session's preferences";
}

PartitionZoomLevelStore::~PartitionZoomLevelStore() {
  // First, because the callback uses the map and the preferences.
  zoom_subscription_.reset();
  host_zoom_map_ = nullptr;
  prefs_ = nullptr;
}

double PartitionZoomLevelStore::GetDefaultZoomLevelPref() const {
  const Json::Value& levels = prefs_->GetDict(kPartitionDefaultZoomLevelPref);
  const Json::Value* level = levels.find(partition_key_.data(), partition_key_.data() + partition_key_.size());
  // A missing or non-numeric entry counts as level 0.
  return level && level->isNumeric() ? level->asDouble() : 0.0;
}

void PartitionZoomLevelStore::InitHostZoomMapFromPrefs(engine::HostZoomMap* map) {
  host_zoom_map_ = map;
  // Must come before the hosts' levels, which are compared with this default as they load.
  map->SetDefaultZoomLevel(GetDefaultZoomLevelPref());
  const Json::Value& per_host = prefs_->GetDict(kPartitionPerHostZoomLevelsPref);
  const Json::Value* partition = per_host.find(partition_key_.data(), partition_key_.data() + partition_key_.size());
  if (partition && partition->isObject()) ExtractPerHostZoomLevels(*partition);
  zoom_subscription_ = map->AddZoomLevelChangedCallback(
      [this](const engine::ZoomLevelChange& change) { OnHostZoomLevelChanged(change); });
}

void PartitionZoomLevelStore::ExtractPerHostZoomLevels(const Json::Value& host_levels) {
  const Json::Value levels = host_levels;  // a copy: the update below changes the stored one
  std::vector<std::string> removed;
  for (const std::string& host : levels.getMemberNames()) {
    const Json::Value& value = levels[host];
    // With a default of 1, stored levels {a: 2, b: 1, c: "x"} load a and drop b, which says
    // nothing new, and c, which is no number.
    if (!host.empty() && value.isNumeric() &&
        !engine::ZoomLevelsNearlyEqual(value.asDouble(), host_zoom_map_->GetDefaultZoomLevel())) {
      // Not subscribed yet: nothing is written back.
      host_zoom_map_->SetZoomLevelForHost(host, value.asDouble());
    } else {
      removed.push_back(host);
    }
  }
  // The dictionary is edited as a copy and set back whole, so other partitions' entries are kept.
  Json::Value per_host = prefs_->GetDict(kPartitionPerHostZoomLevelsPref);
  if (per_host.isMember(partition_key_) && per_host[partition_key_].isObject())
    for (const std::string& host : removed) per_host[partition_key_].removeMember(host);
  prefs_->Set(kPartitionPerHostZoomLevelsPref, std::move(per_host));
}

void PartitionZoomLevelStore::OnHostZoomLevelChanged(const engine::ZoomLevelChange& change) {
  // Temporary levels and other kinds of change are not stored.
  if (change.mode != engine::ZoomLevelChange::kHost) return;
  Json::Value per_host = prefs_->GetDict(kPartitionPerHostZoomLevelsPref);
  // A host set back to the default loses its entry and is not stored with that number, so it
  // follows the default at the next load.
  const bool removal = engine::ZoomLevelsNearlyEqual(change.zoom_level, host_zoom_map_->GetDefaultZoomLevel());
  // Json's operator[] adds a null member when the partition has none yet; the next line turns
  // that, or any other non-object, into an empty object.
  Json::Value& partition = per_host[partition_key_];
  if (!partition.isObject()) partition = Json::Value(Json::objectValue);
  if (removal)
    partition.removeMember(change.host);
  else
    partition[change.host] = change.zoom_level;
  prefs_->Set(kPartitionPerHostZoomLevelsPref, std::move(per_host));
}

}  // namespace runtime
