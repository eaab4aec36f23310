// Plugins named on the command line, registered after the embedder's own. With --enable-plugins
// set, --register-plugins lists them:
//
//   value     = entry "," entry ...            (at most the first 64 entries are read)
//   entry     = path-part ";" mime-part ";" mime-part ...
//   path-part = file path "#" name "#" description "#" version   (the last three optional)
//   mime-part = mime type "#" extension                          (the extension optional)
//
// An entry with no mime part, a file that does not exist or a mime type that is not supported
// drops that entry alone. Every path is checked on every call: a file found once is not taken as
// found for a later list. With --plugins-in-process the plugins are not run out of process.
#ifndef BRONTILE_ENGINE_MAIN_COMMAND_LINE_PLUGINS_H_
#define BRONTILE_ENGINE_MAIN_COMMAND_LINE_PLUGINS_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "engine/main/engine_client.h"

namespace engine {

inline constexpr char kEnablePluginsSwitch[] = "enable-plugins";
inline constexpr char kPluginsInProcessSwitch[] = "plugins-in-process";
inline constexpr char kRegisterPluginsSwitch[] = "register-plugins";
inline constexpr char kPluginEntrySeparator = ',';
inline constexpr char kPluginPartSeparator = ';';
inline constexpr char kPluginFieldSeparator = '#';
inline constexpr size_t kMaxCommandLinePlugins = 64;

// A "type/subtype" of lower-case token characters, as plugin mime types are registered.
bool IsSupportedPluginMimeType(std::string_view mime_type);

// Lets `client` (when given) add its plugins to `plugins`, then appends those `command_line` lists.
void AddCommandLinePlugins(EngineClientBase* client, const base::CommandLine& command_line,
                           std::vector<PluginRegistration>* plugins);
// The same over the process's command line.
void AddCommandLinePlugins(EngineClientBase* client, std::vector<PluginRegistration>* plugins);

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_COMMAND_LINE_PLUGINS_H_
