/*
 * Reads the user's country and languages from environment variables, with the system's locale
 * files as a fallback for the country only. Locale names are cut at the first "." or "@" before
 * they are taken apart. Nothing is cached, so a changed variable shows in the next call.
 */
#include "platform/locale_info.h"

#include <cctype>
#include <optional>

#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"

namespace platform {
namespace {

std::optional<std::string> UserLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> value = base::GetEnv(variable);
    // An empty variable counts as unset and lets the next one decide.
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::string SystemLocaleName() {
  for (const char* file : {"/etc/default/locale", "/etc/locale.conf"}) {
    std::string text;
    if (!base::ReadFileToString(base::FilePath(file), &text, 64 * 1024)) continue;
    // A match counts only at the start of a line, so "#LANG=" and "MY_LANG=" are skipped.
    size_t at = text.find("LANG=");
    while (at != std::string::npos && at > 0 && text[at - 1] != '\n') at = text.find("LANG=", at + 1);
    if (at == std::string::npos) continue;
    // The 5 is the length of "LANG=". Without a closing newline the count is larger than what is
    // left, and substr stops at the end of the text.
    std::string value = text.substr(at + 5, text.find('\n', at) - at - 5);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // The first file with a LANG line decides, even when its value is empty.
    return value;
  }
  return std::string();
}

// "de_AT.UTF-8@euro" -> "de-AT"; "" for "C", "POSIX" and anything without a language.
std::string LanguageTag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::string();
  std::string tag(locale);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

}  // namespace

std::string CountryCodeFromLocaleName(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  size_t separator = locale.find('_');
  if (separator == std::string_view::npos) return std::string();
  std::string_view country = locale.substr(separator + 1);
  // Takes exactly two letters after the first underscore: "es_419" gives "".
  if (country.size() != 2 || !std::isalpha(static_cast<unsigned char>(country[0])) ||
      !std::isalpha(static_cast<unsigned char>(country[1])))
    return std::string();
  std::string code(country);
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return code;
}

std::string GetLocaleCountryCode() {
  // A user locale without a country, such as "C", falls through to the system's.
  if (std::optional<std::string> user = UserLocaleName()) {
    std::string code = CountryCodeFromLocaleName(*user);
    if (!code.empty()) return code;
  }
  return CountryCodeFromLocaleName(SystemLocaleName());
}

std::vector<std::string> GetPreferredLanguages() {
  std::vector<std::string> languages;
  // Duplicates are compared as finished tags, so "de_AT" and "de_AT.UTF-8" both become "de-AT" and
  // the first position is kept.
  auto add = [&](std::string_view locale) {
    std::string tag = LanguageTag(locale);
    if (tag.empty()) return;
    for (const std::string& known : languages)
      if (known == tag) return;
    languages.push_back(std::move(tag));
  };
  if (std::optional<std::string> list = base::GetEnv("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
  }
  if (std::optional<std::string> user = UserLocaleName()) add(*user);
  // Also reached when variables are set but name no language, as with "C".
  if (languages.empty()) languages.push_back("en-US");
  return languages;
}

}  // namespace platform
