#include "engine/common/page_preferences.h"

#include <array>

#include "base/strings/utf.h"

namespace engine {
namespace {

void WriteFonts(const PagePreferencesRecord::FontFamilyMap& fonts, PayloadWriter* w) {
  w->U32(static_cast<uint32_t>(fonts.size()));
  for (const auto& [script, family] : fonts) w->String(script).String(base::Utf16ToUtf8(family));
}

bool ReadFonts(PayloadReader* reader, PagePreferencesRecord::FontFamilyMap* fonts) {
  uint32_t count = 0;
  if (!reader->U32(&count)) return false;
  fonts->clear();
  for (uint32_t i = 0; i < count; ++i) {
    std::string script, family;
    if (!reader->String(&script) || !reader->String(&family)) return false;
    (*fonts)[script] = base::Utf8ToUtf16(family);
  }
  return true;
}

// The embedder's fixed settings, in their wire order.
template <typename Record>
auto FixedFlags(Record& r) {
  return std::array{&r.localStorageEnabled,      &r.databasesEnabled,       &r.webGlEnabled,
                    &r.accelerated2dCanvasEnabled, &r.webAudioEnabled,      &r.fullscreenSupported,
                    &r.smoothScrollingEnabled,   &r.textAreasResizable,     &r.tabsToLinks,
                    &r.mediaControlsEnabled,     &r.scriptsCanCloseWindows, &r.shrinksStandaloneImagesToFit,
                    &r.navigateOnDragDrop};
}

}  // namespace

void WritePagePreferences(const PagePreferencesRecord& r, PayloadWriter* w) {
  w->Bool(r.scripts_enabled)
      .Bool(r.useIsolatedWorld)
      .Bool(r.isWebView)
      .Bool(r.runtimeInSubframes)
      .Bool(r.textServiceEnabled)
      .Bool(r.pluginsEnabled)
      .Bool(r.storageKindZeroAllowed)
      .Bool(r.embeddedPagesEnabled)
      .Bool(r.startsHidden)
      .Bool(r.offscreen)
      .Bool(r.runtimeIntegration)
      .Bool(r.runtimeInWorkers)
      .Bool(r.rendererFlagA)
      .Bool(r.rendererFlagB)
      .Bool(r.extraPageBindings)
      .I32(r.rendererModeA)
      .Bool(r.engineSettingA)
      .Bool(r.engineSettingB)
      .Bool(r.engineSettingC)
      .Bool(r.engineSettingD1)
      .Bool(r.engineSettingD2)
      .Bool(r.engineSettingE)
      .Bool(r.engineSettingF)
      .I32(r.engineModeA)
      .I32(r.imageAnimationPolicy);
  for (const bool* flag : FixedFlags(r)) w->Bool(*flag);
  w->F32(r.textAutosizingScale).F32(r.deviceScaleAdjustment).I32(r.preferredColorScheme);
  for (const auto* fonts : {&r.standardFonts, &r.fixedFonts, &r.serifFonts, &r.sansSerifFonts, &r.cursiveFonts,
                            &r.fantasyFonts, &r.mathFonts})
    WriteFonts(*fonts, w);
  w->I32(r.defaultFontSize).I32(r.defaultFixedFontSize).I32(r.minimumFontSize).String(r.defaultEncoding);
}

bool ReadPagePreferences(PayloadReader* reader, PagePreferencesRecord* r) {
  bool ok = reader->Bool(&r->scripts_enabled) && reader->Bool(&r->useIsolatedWorld) && reader->Bool(&r->isWebView) &&
            reader->Bool(&r->runtimeInSubframes) && reader->Bool(&r->textServiceEnabled) &&
            reader->Bool(&r->pluginsEnabled) && reader->Bool(&r->storageKindZeroAllowed) &&
            reader->Bool(&r->embeddedPagesEnabled) && reader->Bool(&r->startsHidden) && reader->Bool(&r->offscreen) &&
            reader->Bool(&r->runtimeIntegration) && reader->Bool(&r->runtimeInWorkers) &&
            reader->Bool(&r->rendererFlagA) && reader->Bool(&r->rendererFlagB) &&
            reader->Bool(&r->extraPageBindings) && reader->I32(&r->rendererModeA) &&
            reader->Bool(&r->engineSettingA) && reader->Bool(&r->engineSettingB) &&
            reader->Bool(&r->engineSettingC) && reader->Bool(&r->engineSettingD1) &&
            reader->Bool(&r->engineSettingD2) && reader->Bool(&r->engineSettingE) &&
            reader->Bool(&r->engineSettingF) && reader->I32(&r->engineModeA) && reader->I32(&r->imageAnimationPolicy);
  if (!ok) return false;
  for (bool* flag : FixedFlags(*r))
    if (!reader->Bool(flag)) return false;
  if (!reader->F32(&r->textAutosizingScale) || !reader->F32(&r->deviceScaleAdjustment) ||
      !reader->I32(&r->preferredColorScheme))
    return false;
  for (auto* fonts : {&r->standardFonts, &r->fixedFonts, &r->serifFonts, &r->sansSerifFonts, &r->cursiveFonts,
                      &r->fantasyFonts, &r->mathFonts})
    if (!ReadFonts(reader, fonts)) return false;
  return reader->I32(&r->defaultFontSize) && reader->I32(&r->defaultFixedFontSize) &&
         reader->I32(&r->minimumFontSize) && reader->String(&r->defaultEncoding);
}

}  // namespace engine
