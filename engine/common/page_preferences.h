// The per-page settings record a frame's renderer side holds: sent with every commit, filled by
// the browser client before it goes. The framework's flags are one byte each.
#ifndef BRONTILE_ENGINE_COMMON_PAGE_PREFERENCES_H_
#define BRONTILE_ENGINE_COMMON_PAGE_PREFERENCES_H_

#include <cstdint>
#include <map>
#include <string>

#include "engine/common/channel_message.h"

namespace engine {

// The key of the common script in the font-family maps.
inline constexpr char kCommonScriptCode[] = "Zyyy";

struct PagePreferencesRecord {
  bool scripts_enabled = true;
  // The framework's flags.
  bool useIsolatedWorld = false;
  bool isWebView = false;
  bool runtimeInSubframes = false;
  bool textServiceEnabled = false;
  bool pluginsEnabled = false;
  bool storageKindZeroAllowed = false;
  bool embeddedPagesEnabled = false;
  bool startsHidden = false;
  bool offscreen = false;
  bool runtimeIntegration = false;
  bool runtimeInWorkers = false;
  bool rendererFlagA = true;
  bool rendererFlagB = true;
  bool extraPageBindings = false;
  int32_t rendererModeA = 0;

  // Engine settings the page's options feed.
  bool engineSettingA = true;
  bool engineSettingB = true;
  bool engineSettingC = true;
  bool engineSettingD1 = true;
  bool engineSettingD2 = true;
  bool engineSettingE = true;
  bool engineSettingF = false;
  int32_t engineModeA = 0;
  // 0 animate, 1 animate once, 2 no animation.
  int32_t imageAnimationPolicy = 0;

  // Settings an embedder usually fixes for every page; the engine's own defaults are the
  // cautious ones.
  bool localStorageEnabled = false;
  bool databasesEnabled = false;
  bool webGlEnabled = false;
  bool accelerated2dCanvasEnabled = false;
  bool webAudioEnabled = false;
  bool fullscreenSupported = false;
  bool smoothScrollingEnabled = false;
  bool textAreasResizable = false;
  bool tabsToLinks = false;
  bool mediaControlsEnabled = false;
  bool scriptsCanCloseWindows = false;
  bool shrinksStandaloneImagesToFit = false;
  // A file dropped on the page navigates to it.
  bool navigateOnDragDrop = true;
  // Scale factors; 0 lets the engine choose.
  float textAutosizingScale = 0;
  float deviceScaleAdjustment = 0;
  // 0 dark, 1 light: what the page's `prefers-color-scheme` answers.
  int32_t preferredColorScheme = 1;

  // Font families per generic family, keyed by script code ("Zyyy" is the common script).
  using FontFamilyMap = std::map<std::string, std::u16string>;
  FontFamilyMap standardFonts;
  FontFamilyMap fixedFonts;
  FontFamilyMap serifFonts;
  FontFamilyMap sansSerifFonts;
  FontFamilyMap cursiveFonts;
  FontFamilyMap fantasyFonts;
  FontFamilyMap mathFonts;
  int32_t defaultFontSize = 16;
  int32_t defaultFixedFontSize = 13;
  int32_t minimumFontSize = 0;
  std::string defaultEncoding = "ISO-8859-1";

  bool operator==(const PagePreferencesRecord&) const = default;
};

void WritePagePreferences(const PagePreferencesRecord& record, PayloadWriter* writer);
bool ReadPagePreferences(PayloadReader* reader, PagePreferencesRecord* record);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_PAGE_PREFERENCES_H_
