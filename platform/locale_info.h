// The user's locale as the environment gives it.
#ifndef BRONTILE_PLATFORM_LOCALE_INFO_H_
#define BRONTILE_PLATFORM_LOCALE_INFO_H_

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The two-letter country of a locale name ("de_AT.UTF-8@euro" gives "AT"); "" when it has none.
std::string CountryCodeFromLocaleName(std::string_view locale);
// The country of the user's locale (LC_ALL, LC_MESSAGES, then LANG: the first that is set), else
// of the system's default locale (/etc/default/locale, /etc/locale.conf); always two letters or "".
std::string GetLocaleCountryCode();
// The user's languages in order of preference as language tags ("de-AT"): the LANGUAGE list,
// then the locale's own; never empty ("en-US" when nothing is set).
std::vector<std::string> GetPreferredLanguages();

}  // namespace platform

#endif  // BRONTILE_PLATFORM_LOCALE_INFO_H_
