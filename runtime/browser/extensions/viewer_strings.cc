/*
 * Writes the viewer's fixed English texts and two feature flags into the caller's dictionary,
 * which must not be null.
 */
#include "runtime/browser/extensions/viewer_strings.h"

#include <utility>

namespace runtime {

void AddViewerStrings(base::VariantValue::Dict* strings) {
  const std::pair<const char*, const char*> texts[] = {
      {"documentLoading", "Loading…"},
      {"documentLoadFailed", "The document could not be loaded."},
      {"passwordPrompt", "This document is protected by a password."},
      {"passwordSubmit", "Open"},
      {"passwordInvalid", "The password is wrong."},
      {"pageLabel", "Page"},
      {"pageOf", "of"},
      {"zoomIn", "Zoom in"},
      {"zoomOut", "Zoom out"},
      {"fitToPage", "Fit to page"},
      {"fitToWidth", "Fit to width"},
      {"rotate", "Rotate"},
      {"download", "Download"},
      {"print", "Print"},
  };
  // Assignment by key replaces a text already stored under the same name. The flags are written
  // afterwards into the same dictionary, so a text must not use one of their keys.
  for (const auto& [key, text] : texts) (*strings)[key] = base::VariantValue(text);
  // The additional data: what the viewer may offer here.
  (*strings)["printingEnabled"] = base::VariantValue(true);
  (*strings)["annotationsEnabled"] = base::VariantValue(false);
}

}  // namespace runtime
