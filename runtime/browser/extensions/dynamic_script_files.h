// The file check of dynamic content scripts, on the extension file sequence: every script's files
// are read from the extension's folder (a name that leaves it is refused, as for its pages) and
// must be UTF-8 text of at most kMaxContentScriptBytes; their texts go into the scripts.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_DYNAMIC_SCRIPT_FILES_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_DYNAMIC_SCRIPT_FILES_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/browser/extensions/dynamic_scripts.h"
#include "engine/browser/extensions/extension.h"

namespace runtime {

// The longest file a script may name (the engine's longest script).
inline constexpr size_t kMaxContentScriptBytes = size_t{16} << 20;

struct CheckedScripts {
  std::vector<engine::extensions::DynamicScript> scripts;
  // The first failure; the scripts are then returned without their texts.
  std::optional<std::string> error;
};

// May block. Files are checked script by script, scripts first, style sheets then.
CheckedScripts CheckDynamicScriptFiles(std::shared_ptr<const engine::extensions::Extension> extension,
                                       std::vector<engine::extensions::DynamicScript> scripts);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_DYNAMIC_SCRIPT_FILES_H_
