/*
 * Supplies the fixed data that the engine's extension system asks this framework for.
 * ExtensionSupport adds the core provider and then ExtensionApiProvider, whose methods feed the
 * constant tables below into the engine's registries and answer schema lookups. The manifest
 * handlers check an extension's parsed manifest and give a reason when they refuse it. Store
 * addresses are worked out once, when ExtensionSupport is made, from command-line switches or the
 * defaults.
 */
#include "runtime/renderer/extension_client.h"

#include <iterator>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "engine/browser/extensions/extension.h"
#include "engine/common/page_url.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

struct Schema {
  std::string_view name;
  std::string_view text;
};
// Each text is one JSON object built from adjacent raw strings, so a piece that ends inside a list
// must keep its trailing comma. The names are the same five as in kApiFeatures; for an interface
// without a row here IsApiSchemaGenerated answers false.
constexpr Schema kSchemas[] = {
    {"action", R"({"namespace":"action","functions":["enable","disable","isEnabled","setIcon","setTitle","getTitle",)"
               R"("setPopup","getPopup","setBadgeText","getBadgeText","setBadgeBackgroundColor",)"
               R"("getBadgeBackgroundColor","getUserSettings","openPopup","setBadgeTextColor"]})"},
    {"resourcesPrivate", R"({"namespace":"resourcesPrivate","functions":["getStrings"]})"},
    {"scripting", R"({"namespace":"scripting","functions":["executeScript","insertCSS","removeCSS",)"
                  R"("registerContentScripts","getRegisteredContentScripts","unregisterContentScripts",)"
                  R"("updateContentScripts"]})"},
    {"tabs", R"({"namespace":"tabs","functions":["get","query","reload","update","executeScript","insertCSS",)"
             R"("removeCSS","setZoom","getZoom","setZoomSettings","getZoomSettings","sendMessage"]})"},
    {"viewerPrivate", R"({"namespace":"viewerPrivate","functions":["getStreamInfo","setPluginAttributes"]})"},
};

// The same six names are listed in kPermissionFeatures, so a permission is added to both tables
// and the count asserted below changes with them.
constexpr ext::ApiPermissionInfo kPermissions[] = {
    {"audioCapture", ""}, {"resourcesPrivate", "resourcesPrivate"}, {"scripting", "scripting"},
    {"tabs", "tabs"},     {"videoCapture", ""},                      {"viewerPrivate", "viewerPrivate"},
};
static_assert(std::size(kPermissions) == 6);

// Which of the framework's interfaces an extension gets. The tabs interface is everyone's (its
// calls test the tabs permission per tab); script injection needs its permission, the toolbar
// action the manifest key, and the private interfaces are the built-in extensions' alone.
constexpr std::string_view kNeedsScripting[] = {"permission:scripting"};
constexpr std::string_view kNeedsAction[] = {"manifest:action"};
constexpr std::string_view kNeedsResourcesPrivate[] = {"permission:resourcesPrivate"};
constexpr std::string_view kNeedsViewerPrivate[] = {"permission:viewerPrivate"};
constexpr ext::FeatureDefinition kApiFeatures[] = {
    {"action", kNeedsAction},
    {"resourcesPrivate", kNeedsResourcesPrivate},
    {"scripting", kNeedsScripting},
    {"tabs", {}},
    {"viewerPrivate", kNeedsViewerPrivate},
};
constexpr ext::FeatureDefinition kManifestFeatures[] = {
    {"action", {}, false, 3},
    {"mime_types", {}},
    {"mime_types_handler", {}},
};
constexpr ext::FeatureDefinition kPermissionFeatures[] = {
    {"audioCapture", {}},
    {"resourcesPrivate", {}, true},
    {"scripting", {}},
    {"tabs", {}},
    {"videoCapture", {}},
    {"viewerPrivate", {}, true},
};

struct PermissionMessage {
  std::string_view permission;
  std::string_view message;
};
// Permissions without a row here have no message, and GetMessage answers an empty string for them.
constexpr PermissionMessage kPermissionMessages[] = {
    {"audioCapture", "Use your microphone"},
    {"tabs", "Read your browsing history"},
    {"videoCapture", "Use your camera"},
};

// "mime_types": each entry is a "type/subtype".
class HandledTypesHandler : public ext::ManifestHandler {
 public:
  std::vector<std::string_view> Keys() const override { return {"mime_types"}; }
  bool Validate(const ext::Extension& extension, std::string* error) const override {
    for (const std::string& type : extension.handled_types()) {
      // Both halves must be non-empty: for "text/" the slash is at 4 and 4 + 1 equals the size 5,
      // so it is refused, as are "/pdf" and "pdf". Only the first slash is looked at, so "a/b/c"
      // passes.
      const size_t slash = type.find('/');
      if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) {
        *error = "The handled type '" + type + "' is not a type/subtype.";
        return false;
      }
    }
    return true;
  }
};

// "background": a service worker's script is a file of the package.
class BackgroundHandler : public ext::ManifestHandler {
 public:
  std::vector<std::string_view> Keys() const override { return {"background"}; }
  bool Validate(const ext::Extension& extension, std::string* error) const override {
    const std::string& script = extension.background_service_worker();
    // An extension without a service worker passes. The test also has to come first because
    // front() needs a non-empty string.
    if (script.empty()) return true;
    // A leading slash or ".." anywhere refuses the script, even in a name such as "a..b.js",
    // before the disk is asked whether the file exists.
    if (script.find("..") != std::string::npos || script.front() == '/' ||
        !base::PathExists(extension.path().Append(script))) {
      *error = "The background service worker '" + script + "' is not a file of the extension.";
      return false;
    }
    return true;
  }
};

// Returns the parsed URL's spec() rather than the text as given; text that does not parse gives an
// empty string.
std::string ParsedOrEmpty(const std::string& text) {
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(text);
  return url ? url->spec() : std::string();
}

// A switch with a value wins even when that value does not parse: the result is then empty, not
// the default. A process without a command line uses the default.
std::string StoreUrl(const char* switch_name, const char* fallback) {
  if (base::CommandLine::InitializedForCurrentProcess()) {
    const std::string value = base::CommandLine::ForCurrentProcess()->GetSwitchValue(switch_name);
    if (!value.empty()) return ParsedOrEmpty(value);
  }
  return ParsedOrEmpty(fallback);
}

}  // namespace

// Rests on each schema text in the table being non-empty.
bool ExtensionApiProvider::IsApiSchemaGenerated(std::string_view name) { return !GetApiSchema(name).empty(); }

std::string_view ExtensionApiProvider::GetApiSchema(std::string_view name) {
  for (const Schema& schema : kSchemas)
    if (schema.name == name) return schema.text;
  return {};
}

void ExtensionApiProvider::AddApiFeatures(ext::FeatureProvider* provider) {
  for (const ext::FeatureDefinition& feature : kApiFeatures) provider->AddFeature(feature);
}

void ExtensionApiProvider::AddManifestFeatures(ext::FeatureProvider* provider) {
  for (const ext::FeatureDefinition& feature : kManifestFeatures) provider->AddFeature(feature);
}

void ExtensionApiProvider::AddPermissionFeatures(ext::FeatureProvider* provider) {
  for (const ext::FeatureDefinition& feature : kPermissionFeatures) provider->AddFeature(feature);
}

void ExtensionApiProvider::RegisterPermissions(ext::PermissionsRegistry* registry) {
  registry->RegisterPermissions(kPermissions, {});
}

void ExtensionApiProvider::RegisterManifestHandlers() {
  ext::ManifestHandlerRegistry* registry = ext::ManifestHandlerRegistry::Get();
  // Ownership of the handlers passes to the registry, which is shared by the process and not tied
  // to this provider.
  registry->RegisterHandler(std::make_unique<HandledTypesHandler>());
  registry->RegisterHandler(std::make_unique<BackgroundHandler>());
}

ExtensionPermissionMessages* ExtensionPermissionMessages::Get() {
  // Allocated and never freed, so the pointer stays valid through the process's exit.
  static ExtensionPermissionMessages* messages = new ExtensionPermissionMessages();
  return messages;
}

std::string ExtensionPermissionMessages::GetMessage(std::string_view permission) const {
  for (const PermissionMessage& entry : kPermissionMessages)
    if (entry.permission == permission) return std::string(entry.message);
  return std::string();
}

ExtensionSupport::ExtensionSupport()
    : store_base_url_(StoreUrl(kExtensionStoreUrlSwitch, kDefaultStoreUrls[0])),
      store_second_base_url_(StoreUrl(kExtensionStoreSecondUrlSwitch, kDefaultStoreUrls[1])),
      store_update_url_(StoreUrl(kExtensionStoreUpdateUrlSwitch, kDefaultStoreUrls[2])) {
  AddApiProvider(ext::CreateCoreExtensionsApiProvider());
  AddApiProvider(std::make_unique<ExtensionApiProvider>());
}

ExtensionSupport::~ExtensionSupport() {
  // Only the installed client clears the pointer; destroying another one leaves the installed one
  // in place.
  if (ext::GetExtensionsClient() == this) ext::SetExtensionsClient(nullptr);
}

void ExtensionSupport::SetScriptingAllowlist(const std::vector<std::string>& allowlist) {
  // The caller may pass back what GetScriptingAllowlist() returned, which is a reference to this
  // very member.
  if (&allowlist != &scripting_allowlist_) scripting_allowlist_ = allowlist;
}

void DeleteExtensionSupport(std::unique_ptr<ExtensionSupport> support) { support.reset(); }

}  // namespace runtime
