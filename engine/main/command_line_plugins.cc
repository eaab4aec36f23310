/*
 * Gathers plugin registrations from the embedder's client and then from the command line. The
 * switch value is split into entries, each entry into parts, and each part into fields. The first
 * part gives path, name, description and version; every later part gives a MIME type and an
 * extension. Entries that fail a check are skipped without a message, and the rest are appended
 * after the embedder's.
 */
#include "engine/main/command_line_plugins.h"

#include <string>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/strings/string_util.h"
#include "base/strings/utf.h"

namespace engine {
namespace {

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Some non-space character exists by now, so the last search succeeds: " ab " has first 1 and
  // last 2, giving length 2.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Pieces between `separator`s, each without surrounding white space; empty ones kept.
std::vector<std::string_view> SplitTrimmed(std::string_view text, char separator) {
  std::vector<std::string_view> pieces = base::SplitStringView(text, separator);
  for (std::string_view& piece : pieces) piece = TrimSpace(piece);
  return pieces;
}

// Upper-case letters are not accepted, so "Application/pdf" is refused.
bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsTokenChar(c)) return false;
  return true;
}

}  // namespace

bool IsSupportedPluginMimeType(std::string_view mime_type) {
  const size_t slash = mime_type.find('/');
  if (slash == std::string_view::npos) return false;
  // Only the first slash divides the text. In "a/b/c" the second half is "b/c", which fails
  // because a slash is no token character.
  return IsToken(mime_type.substr(0, slash)) && IsToken(mime_type.substr(slash + 1));
}

void AddCommandLinePlugins(EngineClientBase* client, const base::CommandLine& command_line,
                           std::vector<PluginRegistration>* plugins) {
  // The embedder's plugins are added whether or not the enabling switch is present.
  if (client) client->AddPlugins(plugins);
  if (!command_line.HasSwitch(kEnablePluginsSwitch)) return;
  const bool in_process = command_line.HasSwitch(kPluginsInProcessSwitch);
  // Must outlive the loop: the entries, parts and fields are views into this string.
  const std::string value = command_line.GetSwitchValue(kRegisterPluginsSwitch);
  if (value.empty()) return;
  std::vector<std::string_view> entries = SplitTrimmed(value, kPluginEntrySeparator);
  // The cap counts entries before they are checked, so invalid ones use up places too.
  if (entries.size() > kMaxCommandLinePlugins) entries.resize(kMaxCommandLinePlugins);
  for (std::string_view entry : entries) {
    const std::vector<std::string_view> parts = SplitTrimmed(entry, kPluginPartSeparator);
    // An entry needs a path part and at least one MIME part.
    if (parts.size() < 2) continue;
    const std::vector<std::string_view> fields = SplitTrimmed(parts[0], kPluginFieldSeparator);
    PluginRegistration plugin;
    plugin.is_out_of_process = !in_process;
    plugin.path = base::FilePath(std::string(fields[0]));
    if (fields[0].empty() || !base::PathExists(plugin.path)) continue;
    if (fields.size() > 1) plugin.name = base::Utf8ToUtf16(fields[1]);
    if (fields.size() > 2) plugin.description = base::Utf8ToUtf16(fields[2]);
    if (fields.size() > 3) plugin.version = base::Utf8ToUtf16(fields[3]);
    // One unsupported MIME type drops the whole plugin, not just that type.
    bool supported = true;
    for (size_t j = 1; j < parts.size(); ++j) {
      const std::vector<std::string_view> mime = SplitTrimmed(parts[j], kPluginFieldSeparator);
      supported = supported && IsSupportedPluginMimeType(mime[0]);
      // Each type takes the plugin's description, so the fields above must be read first. A
      // missing extension is stored as an empty string.
      plugin.mime_types.emplace_back(std::string(mime[0]), mime.size() > 1 ? std::string(mime[1]) : std::string(),
                                     plugin.description);
    }
    // A nameless plugin is called after its file: "/opt/demo.so" gives "demo.so".
    if (plugin.name.empty()) plugin.name = base::Utf8ToUtf16(plugin.path.BaseName().value());
    if (!supported) continue;
    plugins->push_back(std::move(plugin));
  }
}

void AddCommandLinePlugins(EngineClientBase* client, std::vector<PluginRegistration>* plugins) {
  AddCommandLinePlugins(client, *base::CommandLine::ForCurrentProcess(), plugins);
}

}  // namespace engine
