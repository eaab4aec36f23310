/*
 * Answers the extension runtime and management interfaces, mostly with a fixed reply given on the
 * spot. Only a reload is passed on, to the context's ExtensionSystemService. The platform query
 * turns the build's names into the interface's numbers through three constant tables. Callbacks
 * run before the method that took them returns, so a caller has to be ready for its answer while
 * still inside its own call.
 */
#include "runtime/browser/extensions/host_delegates.h"

#include <iterator>
#include <utility>

#include "base/logging.h"
#include "engine/common/page_url.h"
#include "runtime/browser/extensions/extension_system_service.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

struct NamedValue {
  const char* name;
  int32_t value;
};

constexpr NamedValue kOsValues[] = {{"mac", 1}, {"win", 2}, {"linux", 5}, {"android", 6}};
// The two architecture tables number the same names differently: "x86-64" is 4 here and 3 in the
// second table, so a value looked up in one means something else in the other.
constexpr NamedValue kArchValues[] = {{"arm", 1}, {"arm64", 2}, {"x86-32", 3}, {"x86-64", 4}};
constexpr NamedValue kSecondArchValues[] = {{"arm", 1}, {"x86-32", 2}, {"x86-64", 3}};

// N is deduced from the array, so the loop covers a table of any length. On a miss `*out` keeps
// its old value.
template <size_t N>
bool Lookup(const NamedValue (&table)[N], const std::string& name, int32_t* out) {
  for (const NamedValue& entry : table) {
    if (name == entry.name) {
      *out = entry.value;
      return true;
    }
  }
  return false;
}

}  // namespace

void RuntimeHostDelegate::ReloadExtension(const std::string& extension_id) {
  // Without a service for the context the request is dropped silently.
  if (ExtensionSystemService* system = ExtensionSystemServiceFactory::GetForContext(context_))
    system->ReloadExtension(extension_id);
}

bool RuntimeHostDelegate::CheckForUpdates(const std::string& extension_id, UpdateCheckCallback callback) {
  LOG(INFO) << "Extension updates are not checked here (" << extension_id << ")";
  // The caller still gets its answer: there is nothing new.
  if (callback) std::move(callback).Run(ext::UpdateCheckResult{ext::UpdateCheckStatus::kNoUpdate, std::string()});
  return false;
}

void RuntimeHostDelegate::OpenUrl(const std::string& url) {
  LOG(INFO) << "Extensions do not open pages here (" << url << ")";
}

bool FillPlatformInfo(const std::string& os, const std::string& arch, const std::string& second_arch,
                      ext::PlatformInfo* info) {
  // The names are looked up in the order os, arch, second_arch, and the first unknown one ends the
  // call. "linux", "x86-64", "arm" gives 5, 4, 1; with an unknown arch, os is already 5 when false
  // comes back, so `info` is complete only after true.
  if (!Lookup(kOsValues, os, &info->os)) {
    base::ReportNotReached();
    return false;
  }
  if (!Lookup(kArchValues, arch, &info->arch)) {
    base::ReportNotReached();
    return false;
  }
  if (!Lookup(kSecondArchValues, second_arch, &info->second_arch)) {
    base::ReportNotReached();
    return false;
  }
  return true;
}

bool RuntimeHostDelegate::GetPlatformInfo(ext::PlatformInfo* info) {
  return FillPlatformInfo(ext::GetBuildOsName(), ext::GetBuildArchName(), ext::GetBuildSecondArchName(), info);
}

bool RuntimeHostDelegate::RestartDevice(std::string* error) {
  *error = kRestartRefusedMessage;
  return false;
}

bool ManagementHostDelegate::LaunchAppFunctionDelegate(const ext::Extension& extension, int32_t launch_container) {
  ext::RecordAppLaunch(kExtensionApiLaunchSource, extension.kind());
  return true;
}

std::string ManagementHostDelegate::GetFullLaunchUrl(const ext::Extension& extension) {
  return ext::GetAppLaunchUrl(extension);
}

std::unique_ptr<ext::EnablePrompt> ManagementHostDelegate::SetEnabledFunctionDelegate(const std::string& extension_id,
                                                                                     bool enabled, bool user_gesture,
                                                                                     EnablePromptCallback callback) {
  // No prompt can be shown, so the request is refused rather than left waiting.
  if (callback) std::move(callback).Run(ext::EnablePromptResult::kRefused);
  // The callback has already been answered here; the stub only gives the caller an object to own.
  return std::make_unique<EnablePromptStub>();
}

std::unique_ptr<ext::UninstallDialog> ManagementHostDelegate::UninstallFunctionDelegate(const std::string& extension_id,
                                                                                       bool show_confirm_dialog) {
  return std::make_unique<UninstallDialogStub>();
}

std::string ManagementHostDelegate::GetIconUrl(const ext::Extension& extension, int32_t icon_size, int32_t match,
                                               bool grayscale) {
  // For id "abc", size 48 and match 1 the text is the icon page URL followed by "abc/48/1", with
  // the query appended last for grayscale.
  std::string text = std::string(ext::kExtensionIconPageUrl) + extension.id() + "/" + std::to_string(icon_size) + "/" +
                     std::to_string(match) + (grayscale ? ext::kGrayscaleIconQuery : "");
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(text);
  CHECK(url) << "the icon URL " << text << " does not parse";
  // The caller gets the parsed URL's spec, not the text put together above.
  return url->spec();
}

}  // namespace runtime
