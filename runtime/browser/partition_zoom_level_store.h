// The zoom levels of a persistent session, kept in its preferences: a default level and the
// per-host levels of each partition, under a key made from the partition's storage path (FNV-1a
// 64 of its UTF-16 code units, in decimal, the same in every run and build). It fills the
// session's host zoom map when the map is made and writes every later per-host change back; a
// level equal to the default is removed rather than stored. UI thread.
#ifndef BRONTILE_RUNTIME_BROWSER_PARTITION_ZOOM_LEVEL_STORE_H_
#define BRONTILE_RUNTIME_BROWSER_PARTITION_ZOOM_LEVEL_STORE_H_

#include <memory>
#include <string>

#include <json/value.h>

#include "base/files/file_path.h"
#include "engine/browser/host_zoom_map.h"

namespace engine {
class PrefRegistry;
class PrefService;
}  // namespace engine

namespace runtime {

// partition key -> default level.
inline constexpr char kPartitionDefaultZoomLevelPref[] = "partition.default_zoom_level";
// partition key -> {host -> level}.
inline constexpr char kPartitionPerHostZoomLevelsPref[] = "partition.per_host_zoom_levels";
static_assert(sizeof(kPartitionDefaultZoomLevelPref) - 1 == 28 && sizeof(kPartitionPerHostZoomLevelsPref) - 1 == 30);

void RegisterZoomLevelPrefs(engine::PrefRegistry* registry);

// The partition key of a storage path.
std::string PartitionZoomKey(const base::FilePath& partition_path);

class PartitionZoomLevelStore : public engine::ZoomLevelDelegate {
 public:
  PartitionZoomLevelStore(engine::PrefService* prefs, const base::FilePath& partition_path);
  ~PartitionZoomLevelStore() override;

  const std::string& partition_key() const { return partition_key_; }
  double GetDefaultZoomLevelPref() const;

  // engine::ZoomLevelDelegate:
  void InitHostZoomMapFromPrefs(engine::HostZoomMap* map) override;

 private:
  void ExtractPerHostZoomLevels(const Json::Value& host_levels);
  void OnHostZoomLevelChanged(const engine::ZoomLevelChange& change);

  engine::PrefService* prefs_;
  engine::HostZoomMap* host_zoom_map_ = nullptr;
  std::unique_ptr<engine::HostZoomMap::Subscription> zoom_subscription_;
  std::string partition_key_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_PARTITION_ZOOM_LEVEL_STORE_H_
