// An extension's localised messages: _locales/<locale>/messages.json of its directory and of the
// shared modules it imports, as the substitution map renderers use for __MSG_<name>__. Names are
// kept lower-case (lookups ignore case); a message's $placeholder$ references are replaced by the
// placeholder's "content". The predefined @@ messages are added. Runs on any thread.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_MESSAGE_BUNDLE_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_MESSAGE_BUNDLE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"

namespace engine::extensions {

using MessageSubstitutionMap = std::map<std::string, std::string>;

// One messages.json: {name: {"message": text, "placeholders": {name: {"content": text}}}}.
// nullopt with `error` set when the text is not such an object.
std::optional<MessageSubstitutionMap> ParseMessagesFile(std::string_view text, std::string* error);

// The map for an extension without a default locale: the predefined messages only.
MessageSubstitutionMap LoadNonLocalizedMessages(const std::string& extension_id);

// Every directory in order, the UI locale first and then the default locale in each; a name
// already in the map keeps its first text. Unreadable or malformed files are skipped (logged).
// `gzip_permission` lets a directory's messages.json be given compressed as messages.json.gz; this
// build reads plain files only.
MessageSubstitutionMap LoadMessageSubstitutionMap(const std::vector<base::FilePath>& directories,
                                                  const std::string& extension_id,
                                                  const std::string& default_locale, const std::string& ui_locale,
                                                  bool gzip_permission);

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_MESSAGE_BUNDLE_H_
