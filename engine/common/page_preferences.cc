#include "engine/common/page_preferences.h"

namespace engine {

void WritePagePreferences(const PagePreferencesRecord& r, PayloadWriter* w) {
  w->Bool(r.scripts_enabled)
      .Bool(r.useIsolatedWorld)
      .Bool(r.isWebView)
      .Bool(r.runtimeInSubframes)
      .Bool(r.textServiceEnabled)
      .Bool(r.pluginsEnabled)
      .Bool(r.storageKindZeroAllowed)
      .Bool(r.embeddedPagesEnabled);
}

bool ReadPagePreferences(PayloadReader* reader, PagePreferencesRecord* r) {
  return reader->Bool(&r->scripts_enabled) && reader->Bool(&r->useIsolatedWorld) && reader->Bool(&r->isWebView) &&
         reader->Bool(&r->runtimeInSubframes) && reader->Bool(&r->textServiceEnabled) &&
         reader->Bool(&r->pluginsEnabled) && reader->Bool(&r->storageKindZeroAllowed) &&
         reader->Bool(&r->embeddedPagesEnabled);
}

}  // namespace engine
