/*
 * Resolves the application's name, version and locale on each call and builds the default user
 * agent from the first two. Name and version come from process-wide overrides when these are
 * non-empty, otherwise from the executable. Nothing is cached, so a setter affects only strings
 * built after it.
 */
#include "runtime/startup/app_identity.h"

#include <algorithm>
#include <mutex>

#include "absl/strings/str_format.h"
#include "base/environment.h"
#include "engine/main/resource_bundle.h"
#include "engine/main/user_agent.h"
#include "platform/product_info.h"

namespace runtime {
namespace {

// Taken out of the name before it goes into the user agent: it separates product tokens.
constexpr char kRemovedFromName = ' ';
constexpr char kFrameworkProductText[] = "Brontile/0.1.0 Engine/10 Node/18.20.4";
// sizeof counts the terminating zero, so the text itself has 37 characters; changing its length
// means changing this number.
static_assert(sizeof(kFrameworkProductText) - 1 == 37);
constexpr char kProductTextPattern[] = "%s/%s %s";
constexpr char kEngineProductToken[] = "Brontile/0.1.0";
static_assert(sizeof(kEngineProductToken) - 1 == 14);


}  // namespace

std::string& ApplicationNameOverride() {
  // Never deleted, so the reference stays valid even during static destruction.
  static std::string* name = new std::string;
  return *name;
}

std::string& ApplicationVersionOverride() {
  static std::string* version = new std::string;
  return *version;
}

void GetApplicationName(std::string* out) {
  // Empty means unset: SetAppName("") brings the executable's name back.
  if (!ApplicationNameOverride().empty()) {
    *out = ApplicationNameOverride();
    return;
  }
  platform::GetExecutableProductName(out);
}

void GetAppName(std::string* out) { GetApplicationName(out); }

void GetAppVersion(std::string* out) {
  if (!ApplicationVersionOverride().empty()) {
    *out = ApplicationVersionOverride();
    return;
  }
  if (!platform::GetExecutableProductVersion(out)) *out = kFallbackApplicationVersion;
}

void SetAppName(const std::string& name) { ApplicationNameOverride() = name; }
void SetAppVersion(const std::string& version) { ApplicationVersionOverride() = version; }

std::string BuildApplicationProductText() {
  std::string name;
  GetAppName(&name);
  name.erase(std::remove(name.begin(), name.end(), kRemovedFromName), name.end());
  // Compared after the spaces are removed; on a match the version override is not consulted.
  // Otherwise "My App" at 2.1 gives "MyApp/2.1 Brontile/0.1.0".
  if (name == kDefaultApplicationName) return kFrameworkProductText;
  std::string version;
  GetAppVersion(&version);
  return absl::StrFormat(kProductTextPattern, name, version, kEngineProductToken);
}

void BuildApplicationUserAgent(std::string* out) {
  engine::BuildUserAgentFromProduct(out, BuildApplicationProductText());
}

std::string GetApplicationLocale() {
  if (engine::ResourceBundle::HasSharedInstance()) return engine::ResourceBundle::GetSharedInstance().locale();
  std::optional<std::string> lang = base::GetEnv("LANG");
  if (!lang || lang->empty() || *lang == "C" || *lang == "POSIX") return "en-US";
  // "de_DE.UTF-8" is cut to "de_DE" and becomes "de-DE"; without a "." or "@" the whole value is
  // kept.
  std::string locale = lang->substr(0, lang->find_first_of(".@"));
  std::replace(locale.begin(), locale.end(), '_', '-');
  return locale;
}

bool IsApplicationLocaleRightToLeft() {
  std::string locale = GetApplicationLocale();
  // "ar-EG" gives "ar"; a locale without a hyphen is used whole.
  std::string language = locale.substr(0, locale.find('-'));
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Lowercase only, which is why the language is lowered first; "iw" is the older code for Hebrew,
  // "he".
  static constexpr const char* kRightToLeft[] = {"ar", "dv", "fa", "he", "iw", "ks", "ku", "ps", "sd", "ug", "ur", "yi"};
  return std::find(std::begin(kRightToLeft), std::end(kRightToLeft), language) != std::end(kRightToLeft);
}

}  // namespace runtime
