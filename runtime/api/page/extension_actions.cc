/*
 * Answers extension calls that would need a toolbar, a component's strings or viewer settings. A
 * table pairs each toolbar method with a fixed answer, and one call class serves the whole table,
 * while the string and viewer calls have classes of their own. Registration ties each name to its
 * class, and every call here answers before its Run() returns.
 */
#include "runtime/api/page/extension_actions.h"

#include "base/logging.h"
#include "engine/browser/extensions/extension_system.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

// Locales written right to left.
constexpr std::string_view kRightToLeftLanguages[] = {"ar", "fa", "he", "iw", "ps", "sd", "ug", "ur", "yi"};

}  // namespace

// NeutralActionCall and the factories made in RegisterActionAndStringCalls keep references to
// these entries, so the table must stay in static storage. A new entry needs the array size
// changed here and in the header.
const ToolbarActionMethod kToolbarActionMethods[16] = {
    {"action.setIcon", NeutralAnswer::kNothing, "The framework has no toolbar: action.setIcon changes nothing."},
    {"action.setTitle", NeutralAnswer::kNothing, "The framework has no toolbar: action.setTitle changes nothing."},
    {"action.isEnabled", NeutralAnswer::kFalse, "The framework has no toolbar: action.isEnabled is always false."},
    {"action.enable", NeutralAnswer::kNothing, "The framework has no toolbar: action.enable changes nothing."},
    {"action.disable", NeutralAnswer::kNothing, "The framework has no toolbar: action.disable changes nothing."},
    {"action.setPopup", NeutralAnswer::kNothing, "The framework has no toolbar: action.setPopup changes nothing."},
    {"action.setBadgeText", NeutralAnswer::kNothing,
     "The framework has no toolbar: action.setBadgeText changes nothing."},
    {"action.setBadgeBackgroundColor", NeutralAnswer::kNothing,
     "The framework has no toolbar: action.setBadgeBackgroundColor changes nothing."},
    {"action.setBadgeTextColor", NeutralAnswer::kNothing,
     "The framework has no toolbar: action.setBadgeTextColor changes nothing."},
    {"action.getTitle", NeutralAnswer::kEmptyText, "The framework has no toolbar: action.getTitle is empty."},
    {"action.getPopup", NeutralAnswer::kEmptyText, "The framework has no toolbar: action.getPopup is empty."},
    {"action.getBadgeBackgroundColor", NeutralAnswer::kEmptyList,
     "The framework has no toolbar: action.getBadgeBackgroundColor is empty."},
    {"action.getBadgeTextColor", NeutralAnswer::kEmptyList,
     "The framework has no toolbar: action.getBadgeTextColor is empty."},
    {"action.getUserSettings", NeutralAnswer::kEmptyDictionary,
     "The framework has no toolbar: action.getUserSettings is empty."},
    {"action.openPopup", NeutralAnswer::kNothing, "The framework has no toolbar: action.openPopup opens nothing."},
    {"action.getBadgeText", NeutralAnswer::kEmptyText, "The framework has no toolbar: action.getBadgeText is empty."},
};

// The entry alone decides the answer; the call's arguments are never checked, so even malformed
// ones get the neutral value.
NeutralActionCall::ResponseAction NeutralActionCall::RunAction() {
  LOG(INFO) << method_.log_text;
  switch (method_.answer) {
    case NeutralAnswer::kNothing:
      return RespondNow(NoArguments());
    case NeutralAnswer::kFalse:
      return RespondNow(OneArgument(base::VariantValue(false)));
    case NeutralAnswer::kEmptyText:
      return RespondNow(OneArgument(base::VariantValue(std::string())));
    case NeutralAnswer::kEmptyList:
      return RespondNow(OneArgument(base::VariantValue(base::VariantValue::List())));
    case NeutralAnswer::kEmptyDictionary:
      return RespondNow(OneArgument(base::VariantValue(base::VariantValue::Dict())));
  }
  // Reached only for a value outside the enumerators; each case above returns.
  return RespondNow(NoArguments());
}

// Takes the language as the part before the first '-' or '_' and looks it up among the
// right-to-left ones: "he-IL" gives "he" and "rtl", "de" has no separator, stays whole and gives
// "ltr". The full locale, not the shortened one, is handed back as the language. An empty locale
// becomes "en-US" and "ltr".
base::VariantValue::Dict LoadTimeDefaults(const std::string& locale) {
  base::VariantValue::Dict defaults;
  const std::string language = locale.substr(0, locale.find_first_of("-_"));
  bool right_to_left = false;
  // The comparison is case-sensitive and expects lower-case language codes, so "AR" would count as
  // left to right.
  for (std::string_view rtl : kRightToLeftLanguages) right_to_left = right_to_left || language == rtl;
  defaults["language"] = base::VariantValue(locale.empty() ? std::string("en-US") : locale);
  defaults["textdirection"] = base::VariantValue(right_to_left ? "rtl" : "ltr");
  defaults["fontfamily"] = base::VariantValue("system-ui, sans-serif");
  defaults["fontsize"] = base::VariantValue("75%");
  return defaults;
}

ResourceStringsCall::ResponseAction ResourceStringsCall::Run() {
  // Exactly one integer is accepted; any other shape fails validation before a string is gathered.
  EXTENSION_FUNCTION_VALIDATE(args().size() == 1 && args()[0].is_int());
  base::VariantValue::Dict strings;
  const int32_t component = args()[0].GetInt();
  if (component == static_cast<int32_t>(ResourceComponent::kViewer))
    AddViewerStrings(&strings);
  else
    LOG(ERROR) << "Component " << component << " has no strings of its own";
  // Without a client the locale is empty, which LoadTimeDefaults turns into "en-US". An unknown
  // component still gets these defaults, after the logged error.
  ext::ExtensionsBrowserClient* client = ext::GetExtensionsBrowserClient();
  // The defaults go in last, so they replace a component string that has the same key.
  for (auto& [key, value] : LoadTimeDefaults(client ? client->GetApplicationLocale() : std::string()))
    strings[key] = std::move(value);
  return RespondNow(OneArgument(base::VariantValue(std::move(strings))));
}

ViewerUrlQueryCall::ResponseAction ViewerUrlQueryCall::Run() {
  // The URL is checked for its type only; its value has no bearing on the answer.
  EXTENSION_FUNCTION_VALIDATE(args().size() == 1 && args()[0].is_string());
  return RespondNow(OneArgument(base::VariantValue(false)));
}

ViewerFlagQueryCall::ResponseAction ViewerFlagQueryCall::Run() {
  return RespondNow(OneArgument(base::VariantValue(false)));
}

ViewerFlagSetCall::ResponseAction ViewerFlagSetCall::Run() {
  // The answer is false whichever flag is passed, since no mode is stored.
  EXTENSION_FUNCTION_VALIDATE(args().size() == 1 && args()[0].is_bool());
  return RespondNow(OneArgument(base::VariantValue(false)));
}

void RegisterActionAndStringCalls(ext::ExtensionFunctionRegistry* registry) {
  for (const ToolbarActionMethod& method : kToolbarActionMethods)
    registry->Register(std::string(method.name), [&method] {
      // A new call object is made for each invocation, bound to the table entry that the factory
      // captured by reference.
      return base::RefPtr<ext::ExtensionFunction>(base::MakeRefCounted<NeutralActionCall>(method));
    });
  registry->Register<ResourceStringsCall>(kResourceStringsCallName);
  registry->Register<ViewerUrlQueryCall>("viewerPrivate.isAllowedLocalFileAccess");
  registry->Register<ViewerFlagQueryCall>("viewerPrivate.isAnnotationModeEnabled");
  registry->Register<ViewerFlagSetCall>("viewerPrivate.setAnnotationMode");
}

}  // namespace runtime
