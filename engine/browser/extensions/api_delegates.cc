#include "engine/browser/extensions/api_delegates.h"

#include "engine/browser/extensions/manifest_keys.h"

namespace engine::extensions {
namespace {

std::vector<AppLaunchRecord>& LaunchRecords() {
  static auto* records = new std::vector<AppLaunchRecord>();
  return *records;
}

}  // namespace

void RecordAppLaunch(int32_t source, int32_t kind) { LaunchRecords().push_back({source, kind}); }

std::vector<AppLaunchRecord> GetAppLaunchRecords() { return LaunchRecords(); }

std::string GetBuildOsName() {
#if defined(__APPLE__)
  return "mac";
#elif defined(_WIN32)
  return "win";
#elif defined(__ANDROID__)
  return "android";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

std::string GetBuildArchName() {
#if defined(__x86_64__)
  return "x86-64";
#elif defined(__i386__)
  return "x86-32";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string GetBuildSecondArchName() {
#if defined(__x86_64__)
  return "x86-64";
#elif defined(__i386__)
  return "x86-32";
#elif defined(__aarch64__) || defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string GetAppLaunchUrl(const Extension& extension) {
  namespace keys = manifest_keys;
  auto app = extension.manifest().find(keys::kApp);
  if (app == extension.manifest().end() || !app->second.is_dict()) return std::string();
  const base::VariantValue* launch = app->second.Find(keys::kAppLaunch);
  if (!launch || !launch->is_dict()) return std::string();
  if (const base::VariantValue* path = launch->Find(keys::kAppLaunchLocalPath); path && path->is_string())
    return extension.GetResourceUrl(path->GetString());
  if (const base::VariantValue* url = launch->Find(keys::kAppLaunchWebUrl); url && url->is_string())
    return url->GetString();
  return std::string();
}

}  // namespace engine::extensions
