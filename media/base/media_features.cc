/*
 * Answers whether a media feature is on, letting an override stored under the feature's name win
 * over its built-in default. Reads and changes take the same lock, so they may come from different
 * threads.
 */
#include "media/base/media_features.h"

#include <map>
#include <mutex>
#include <string>

namespace media {

const MediaFeature kTheoraFeatureSwitch{"TheoraVideo", false};
const MediaFeature kHdrMetadataFeatureSwitch{"HdrMetadataPlayback", true};
const MediaFeature kAutoplayNeedsActivationFeature{"AutoplayNeedsActivation", true};

namespace {

struct Overrides {
  std::mutex lock;
  std::map<std::string, bool> values;
};

Overrides& GetOverrides() {
  // Never deleted, so lookups during static destruction at process exit still find a live table.
  static Overrides* overrides = new Overrides();
  return *overrides;
}

}  // namespace

bool IsMediaFeatureEnabled(const MediaFeature& feature) {
  Overrides& overrides = GetOverrides();
  std::lock_guard<std::mutex> hold(overrides.lock);
  auto it = overrides.values.find(feature.name);
  return it == overrides.values.end() ? feature.enabled_by_default : it->second;
}

void SetMediaFeatureOverride(const MediaFeature& feature, std::optional<bool> enabled) {
  Overrides& overrides = GetOverrides();
  std::lock_guard<std::mutex> hold(overrides.lock);
  if (enabled) {
    overrides.values[feature.name] = *enabled;
  } else {
    // Without a value the override is dropped and the default applies again; erasing an absent
    // name does nothing.
    overrides.values.erase(feature.name);
  }
}

}  // namespace media
