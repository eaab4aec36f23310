// The per-page settings record a frame's renderer side holds: sent with every commit, filled by
// the browser client before it goes. The framework's flags are one byte each.
#ifndef BRONTILE_ENGINE_COMMON_PAGE_PREFERENCES_H_
#define BRONTILE_ENGINE_COMMON_PAGE_PREFERENCES_H_

#include <cstdint>
#include <map>
#include <string>

#include "engine/common/channel_message.h"
#include "render_common/page_preferences.h"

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

  // Scale adjustment of the device; 0 lets the engine choose.
  float deviceScaleAdjustment = 0;

  // The engine's own per-page settings and the font families per generic family, keyed by script
  // code ("Zyyy" is the common script). The settings this framework names sit on these rows, each
  // on one whose default is the setting's:
  //   switch_001 .. switch_006  engine settings A, B, C, D1, D2, E (on); switch_033 setting F (off)
  //   number_05  engine mode A (0); number_06  image animation policy (0 animate, 1 once, 2 none)
  //   switch_034 .. switch_043, switch_046, switch_047  local storage, databases, WebGL,
  //       accelerated 2-D canvas, web audio, fullscreen, smooth scrolling, resizable text areas,
  //       tabs to links, media controls, scripts may close windows, standalone images shrink to fit
  //   switch_045  a file dropped on the page navigates to it (on)
  //   ratio_01  text autosizing scale (0 lets the engine choose)
  //   number_11  what `prefers-color-scheme` answers (0 dark, 1 light)
  //   number_01, number_02, number_03  default, fixed and minimum font sizes (16, 13, 0)
  //   text_01  default text encoding ("ISO-8859-1")
  //   the seven font-family maps: standard, monospace, serif, sans-serif, cursive, fantasy, math
  using FontFamilyMap = render_common::PagePreferencesRecord::FontFamilyMap;
  render_common::PagePreferencesRecord settings;

  bool operator==(const PagePreferencesRecord&) const = default;
};

void WritePagePreferences(const PagePreferencesRecord& record, PayloadWriter* writer);
bool ReadPagePreferences(PayloadReader* reader, PagePreferencesRecord* record);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_PAGE_PREFERENCES_H_
