// The file check of dynamic content scripts, on the extension file sequence: every script's files
// are read from the extension's folder (a name that leaves it is refused, as for its pages) and
// must be UTF-8 text of at most kMaxInjectedScriptBytes; their texts go into the scripts. The
// UTF-8 check and the limit are those of every injected file.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_DYNAMIC_SCRIPT_FILES_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_DYNAMIC_SCRIPT_FILES_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/browser/extensions/dynamic_scripts.h"
#include "engine/browser/extensions/extension.h"

namespace runtime {

// The longest text a file of an injection or a content script may hold (the engine's longest
// script).
inline constexpr size_t kMaxInjectedScriptBytes = size_t{16} << 20;
// Whether the bytes are UTF-8 (no overlong forms, surrogates or code points past U+10FFFF); runs of
// ASCII are checked eight bytes at a time.
bool IsUtf8Text(std::string_view text);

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
