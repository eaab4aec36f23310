// The per-page settings record a frame's renderer side holds: sent with every commit, filled by
// the browser client before it goes. The framework's flags are one byte each.
#ifndef BRONTILE_ENGINE_COMMON_PAGE_PREFERENCES_H_
#define BRONTILE_ENGINE_COMMON_PAGE_PREFERENCES_H_

#include "engine/common/channel_message.h"

namespace engine {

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

  bool operator==(const PagePreferencesRecord&) const = default;
};

void WritePagePreferences(const PagePreferencesRecord& record, PayloadWriter* writer);
bool ReadPagePreferences(PayloadReader* reader, PagePreferencesRecord* record);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_PAGE_PREFERENCES_H_
