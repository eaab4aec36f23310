#include "engine/browser/extension_registry.h"

#include <algorithm>
#include <memory>

#include "engine/browser/browser_context.h"

namespace engine {
namespace {

const char kProcessMapKey = 0;
const char kRegistryKey = 1;

}  // namespace

ExtensionProcessMap* ExtensionProcessMap::Get(BrowserContext* context) {
  if (!context) return nullptr;
  auto* map = static_cast<ExtensionProcessMap*>(context->GetUserData(&kProcessMapKey));
  if (!map) {
    auto created = std::make_unique<ExtensionProcessMap>();
    map = created.get();
    context->SetUserData(&kProcessMapKey, std::move(created));
  }
  return map;
}

bool ExtensionProcessMap::Insert(const std::string& extension_id, int32_t process_id) {
  return items_.emplace(process_id, extension_id).second;
}

bool ExtensionProcessMap::Remove(const std::string& extension_id, int32_t process_id) {
  return items_.erase({process_id, extension_id}) != 0;
}

size_t ExtensionProcessMap::RemoveAllFromProcess(int32_t process_id) {
  auto first = items_.lower_bound({process_id, std::string()});
  auto last = first;
  size_t removed = 0;
  while (last != items_.end() && last->first == process_id) {
    ++last;
    ++removed;
  }
  items_.erase(first, last);
  return removed;
}

bool ExtensionProcessMap::Contains(const std::string& extension_id, int32_t process_id) const {
  return items_.count({process_id, extension_id}) != 0;
}

bool ExtensionProcessMap::Contains(int32_t process_id) const {
  auto found = items_.lower_bound({process_id, std::string()});
  return found != items_.end() && found->first == process_id;
}

std::set<std::string> ExtensionProcessMap::GetExtensionsInProcess(int32_t process_id) const {
  std::set<std::string> ids;
  for (auto it = items_.lower_bound({process_id, std::string()}); it != items_.end() && it->first == process_id; ++it)
    ids.insert(it->second);
  return ids;
}

ExtensionRegistry* ExtensionRegistry::FromContext(BrowserContext* context) {
  return context ? static_cast<ExtensionRegistry*>(context->GetUserData(&kRegistryKey)) : nullptr;
}

ExtensionRegistry* ExtensionRegistry::CreateForContext(BrowserContext* context) {
  if (ExtensionRegistry* existing = FromContext(context)) return existing;
  auto created = std::make_unique<ExtensionRegistry>();
  ExtensionRegistry* registry = created.get();
  context->SetUserData(&kRegistryKey, std::move(created));
  return registry;
}

ExtensionRegistry::~ExtensionRegistry() {
  ForEachObserver([](Observer* observer) { observer->OnRegistryGoingDown(); });
}

void ExtensionRegistry::AddObserver(Observer* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void ExtensionRegistry::RemoveObserver(Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void ExtensionRegistry::NotifyLoaded(const ExtensionInfo& extension) {
  ForEachObserver([&](Observer* observer) { observer->OnExtensionLoaded(extension); });
}

void ExtensionRegistry::NotifyReady(const ExtensionInfo& extension) {
  ForEachObserver([&](Observer* observer) { observer->OnExtensionReady(extension); });
}

void ExtensionRegistry::NotifyUnloaded(const ExtensionInfo& extension) {
  ForEachObserver([&](Observer* observer) { observer->OnExtensionUnloaded(extension); });
}

template <typename F>
void ExtensionRegistry::ForEachObserver(F&& f) {
  const std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) f(observer);
  }
}

}  // namespace engine
