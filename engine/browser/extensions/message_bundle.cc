/*
 * Builds the table of message texts for an extension from its locale files.
 * LoadMessageSubstitutionMap starts with the predefined entries and then merges files in order of
 * preference; because merging never overwrites, whatever is added first wins. Each file is parsed
 * and its placeholders resolved before any of its messages reach the shared map, so a malformed
 * file contributes nothing.
 */
#include "engine/browser/extensions/message_bundle.h"

#include "base/files/file_util.h"
#include "base/logging.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/manifest_keys.h"

namespace engine::extensions {
namespace {

// Folds only ASCII letters and leaves other bytes alone, so UTF-8 sequences stay intact and the
// result does not depend on the process locale. Names differing in the case of a non-ASCII letter
// stay distinct.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A message with its $name$ references replaced; "$$" is a literal "$", an unknown reference is
// kept as written.
std::string Substitute(const std::string& message, const std::map<std::string, std::string>& placeholders) {
  std::string out;
  for (size_t at = 0; at < message.size();) {
    if (message[at] != '$') {
      out.push_back(message[at++]);
      continue;
    }
    if (at + 1 < message.size() && message[at + 1] == '$') {
      out.push_back('$');
      at += 2;
      continue;
    }
    // "$$" was handled above, so the text between the two signs is never empty here.
    size_t end = message.find('$', at + 1);
    // A "$" with no partner starts no reference, so the rest of the message is copied as it
    // stands.
    if (end == std::string::npos) {
      out.append(message, at, std::string::npos);
      break;
    }
    auto found = placeholders.find(Lower(std::string_view(message).substr(at + 1, end - at - 1)));
    if (found == placeholders.end()) {
      // The closing "$" is left unread because it may open the next reference. In "US$5 for
      // $item$" the first candidate is "5 for ", which is unknown; "$5 for " is copied and the
      // scan resumes at the "$" before "item", which can then be replaced.
      out.append(message, at, end - at);
      at = end;
      continue;
    }
    // The replacement goes straight to the output and is not scanned again, so a "$" inside a
    // placeholder's content stays literal and placeholders cannot expand one another.
    out += found->second;
    at = end + 1;
  }
  return out;
}

// "en-US" as the folder name "en_US".
std::string LocaleFolder(std::string locale) {
  for (char& c : locale)
    if (c == '-') c = '_';
  return locale;
}

void MergeFile(const base::FilePath& file, MessageSubstitutionMap* map) {
  std::optional<std::string> text = base::ReadFileToString(file);
  if (!text) return;
  std::string error;
  std::optional<MessageSubstitutionMap> messages = ParseMessagesFile(*text, &error);
  if (!messages) {
    LOG(WARNING) << "Skipping the messages file " << file.value() << ": " << error;
    return;
  }
  // emplace leaves an existing name untouched, which gives earlier files precedence over later
  // ones.
  for (auto& [name, message] : *messages) map->emplace(name, std::move(message));
}

}  // namespace

// One bad entry rejects the whole file. `error` must not be null, since the failure paths write
// through it.
std::optional<MessageSubstitutionMap> ParseMessagesFile(std::string_view text, std::string* error) {
  std::optional<base::VariantValue> value = ParseJsonToValue(text, error);
  if (!value) return std::nullopt;
  if (!value->is_dict()) {
    *error = "the messages file is not a JSON object";
    return std::nullopt;
  }
  MessageSubstitutionMap map;
  for (const auto& [name, entry] : value->GetDict()) {
    const base::VariantValue* message = entry.is_dict() ? entry.Find("message") : nullptr;
    if (!message || !message->is_string()) {
      *error = "the message '" + name + "' has no \"message\" text";
      return std::nullopt;
    }
    // rfind with position 0 tests for a prefix. The "@@" names are reserved for the predefined
    // messages, so a file may not define them.
    if (name.empty() || name.rfind("@@", 0) == 0) {
      *error = "'" + name + "' is not a message name";
      return std::nullopt;
    }
    std::map<std::string, std::string> placeholders;
    // `entry` is known to be a dictionary here, because a non-null `message` could only come from
    // one.
    if (const base::VariantValue* list = entry.Find("placeholders")) {
      if (!list->is_dict()) {
        *error = "the placeholders of '" + name + "' are not an object";
        return std::nullopt;
      }
      for (const auto& [placeholder, definition] : list->GetDict()) {
        const base::VariantValue* content = definition.is_dict() ? definition.Find("content") : nullptr;
        if (!content || !content->is_string()) {
          *error = "the placeholder '" + placeholder + "' of '" + name + "' has no \"content\" text";
          return std::nullopt;
        }
        placeholders[Lower(placeholder)] = content->GetString();
      }
    }
    // Names that differ only in ASCII case share one key, and the one visited later replaces the
    // earlier.
    map[Lower(name)] = Substitute(message->GetString(), placeholders);
  }
  return map;
}

MessageSubstitutionMap LoadNonLocalizedMessages(const std::string& extension_id) {
  return MessageSubstitutionMap{{"@@extension_id", extension_id}};
}

MessageSubstitutionMap LoadMessageSubstitutionMap(const std::vector<base::FilePath>& directories,
                                                  const std::string& extension_id,
                                                  const std::string& default_locale, const std::string& ui_locale,
                                                  bool gzip_permission) {
  MessageSubstitutionMap map = LoadNonLocalizedMessages(extension_id);
  const std::string ui = ui_locale.empty() ? std::string() : LocaleFolder(ui_locale);
  map.emplace("@@ui_locale", ui.empty() ? default_locale : ui);
  map.emplace("@@bidi_dir", "ltr");
  map.emplace("@@bidi_reversed_dir", "rtl");
  map.emplace("@@bidi_start_edge", "left");
  map.emplace("@@bidi_end_edge", "right");
  for (const base::FilePath& directory : directories) {
    const base::FilePath locales = directory.Append(kLocalesDirName);
    // Skipped when both locales are the same, as the next line reads that file anyway. With
    // "en-US" over a default of "en", en_US is merged first and en fills in only the names it
    // lacks.
    if (!ui.empty() && ui != default_locale) MergeFile(locales.Append(ui).Append(kMessagesFileName), &map);
    if (!default_locale.empty()) MergeFile(locales.Append(default_locale).Append(kMessagesFileName), &map);
  }
  return map;
}

}  // namespace engine::extensions
