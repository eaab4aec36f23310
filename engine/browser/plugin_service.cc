/*
 * Keeps two plugin lists, one filled once from the engine client by Init and one edited by the
 * register and unregister calls, and answers path lookups over both. A crash notice is not checked
 * against either list: it goes straight to the observers of the page concerned.
 */
#include "engine/browser/plugin_service.h"

#include <algorithm>

#include "engine/browser/page_contents.h"

namespace engine {

PluginService* PluginService::GetInstance() {
  static PluginService* instance = new PluginService();  // process-wide, never deleted
  return instance;
}

void PluginService::Init() {
  if (initialized_) return;
  // Set before the client is looked up, so a missing client also uses up the single run: later
  // calls return early and registered_plugins_ stays empty.
  initialized_ = true;
  EngineClientBase* client = GetEngineClient();
  if (!client) return;
  std::vector<PluginRegistration> registrations;
  client->AddPlugins(&registrations);
  for (PluginRegistration& registration : registrations) {
    PluginInfo info;
    info.name = std::move(registration.name);
    info.path = std::move(registration.path);
    info.version = std::move(registration.version);
    info.description = std::move(registration.description);
    info.mime_types = std::move(registration.mime_types);
    registered_plugins_.push_back(std::move(info));
  }
}

void PluginService::RegisterInternalPlugin(const PluginInfo& info, bool add_at_beginning) {
  // Dropping the old record first keeps each path unique in this list, and gives up its old
  // position: with A, B held, registering A again at the end leaves B, A.
  UnregisterInternalPlugin(info.path);
  if (add_at_beginning)
    internal_plugins_.insert(internal_plugins_.begin(), info);
  else
    internal_plugins_.push_back(info);
}

void PluginService::UnregisterInternalPlugin(const base::FilePath& path) {
  std::erase_if(internal_plugins_, [&](const PluginInfo& plugin) { return plugin.path == path; });
}

std::optional<PluginInfo> PluginService::GetPluginInfoByPath(const base::FilePath& path) const {
  for (const auto* plugins : {&internal_plugins_, &registered_plugins_})
    for (const PluginInfo& plugin : *plugins)
      if (plugin.path == path) return plugin;
  return std::nullopt;
}

void PluginService::NotifyPluginCrashed(PageContents* page, const base::FilePath& path, int32_t plugin_pid) {
  if (!page) return;
  page->ForEachObserver([&](PageContentsObserver* observer) { observer->PluginCrashed(path, plugin_pid); });
}

}  // namespace engine
