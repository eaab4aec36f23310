// The preferences of the developer-tools host, kept per session: the undocked front-end window's
// bounds, the front end's zoom level and the front end's own settings.
#ifndef BRONTILE_RUNTIME_BROWSER_INSPECTABLE_PREFS_H_
#define BRONTILE_RUNTIME_BROWSER_INSPECTABLE_PREFS_H_

#include <json/value.h>

#include "engine/browser/prefs/pref_registry.h"

namespace runtime {

// {x, y, width, height}.
inline constexpr char kFrontendBoundsPref[] = "brontile.devtools.bounds";
inline constexpr char kFrontendZoomPref[] = "brontile.devtools.zoom";
// Setting name -> the front end's text of its value.
inline constexpr char kFrontendSettingsPref[] = "brontile.devtools.preferences";
inline constexpr int kDefaultFrontendWidth = 800;
inline constexpr int kDefaultFrontendHeight = 600;

static_assert(sizeof(kFrontendBoundsPref) - 1 == 24 && sizeof(kFrontendZoomPref) - 1 == 22 &&
              sizeof(kFrontendSettingsPref) - 1 == 29);

inline void RegisterInspectablePreferences(engine::PrefRegistry* registry) {
  Json::Value bounds(Json::objectValue);
  bounds["x"] = 0;
  bounds["y"] = 0;
  bounds["width"] = kDefaultFrontendWidth;
  bounds["height"] = kDefaultFrontendHeight;
  registry->RegisterDictionaryPref(kFrontendBoundsPref, std::move(bounds));
  registry->RegisterDoublePref(kFrontendZoomPref, 0.0);
  registry->RegisterDictionaryPref(kFrontendSettingsPref);
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_INSPECTABLE_PREFS_H_
