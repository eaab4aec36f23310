/*
 * Keeps two objects in a browser context's user data: a map of which extensions run in which
 * processes, and a registry of extension records with its observers. The process map is made on
 * the first ask, while the registry exists only once CreateForContext has run, and FromContext
 * gives null until then. Adding or removing a record tells no observer; the Notify calls are
 * separate, and the caller makes them when they are due.
 */
#include "engine/browser/extension_registry.h"

#include <algorithm>
#include <memory>

#include "engine/browser/browser_context.h"
#include "engine/browser/extensions/extension.h"

namespace engine {
namespace {

// The addresses of these two are the user data keys; their values are not read.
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

// The process id comes first in the pair, so one process's extensions sit side by side, which the
// range lookups below rely on. A pair already present is left alone and gives false.
bool ExtensionProcessMap::Insert(const std::string& extension_id, int32_t process_id) {
  return items_.emplace(process_id, extension_id).second;
}

bool ExtensionProcessMap::Remove(const std::string& extension_id, int32_t process_id) {
  return items_.erase({process_id, extension_id}) != 0;
}

size_t ExtensionProcessMap::RemoveAllFromProcess(int32_t process_id) {
  // An empty string sorts before every other, so this finds the process's first pair. With (5,b),
  // (7,a), (7,c), (9,a) and process 7, `first` stops at (7,a), `last` walks to (9,a), and 2 pairs
  // go. For process 6 both stay at (7,a) and nothing is erased.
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
  // The pair found may belong to a higher process id, so the id must be compared as well.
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

// The context must not be null: FromContext accepts null, but the new registry is stored through
// the pointer.
ExtensionRegistry* ExtensionRegistry::CreateForContext(BrowserContext* context) {
  if (ExtensionRegistry* existing = FromContext(context)) return existing;
  auto created = std::make_unique<ExtensionRegistry>();
  ExtensionRegistry* registry = created.get();
  context->SetUserData(&kRegistryKey, std::move(created));
  return registry;
}

ExtensionInfo ExtensionInfoOf(std::shared_ptr<const extensions::Extension> extension) {
  ExtensionInfo info{extension->id(), extension->name(), extension->path().value(), extension->version()};
  // Moved last, because the fields above are read through the same pointer.
  info.record = std::move(extension);
  return info;
}

void ExtensionRegistry::AddEnabledExtension(std::shared_ptr<const extensions::Extension> extension) {
  // The id is copied first, as the pointer is moved away below. A record with the same id is
  // replaced. A disabled record of that id stays until RemoveDisabledExtension, and
  // GetInstalledExtension prefers the enabled one meanwhile.
  const std::string id = extension->id();
  enabled_.insert(id);
  enabled_records_[id] = std::move(extension);
}

void ExtensionRegistry::AddDisabledExtension(std::shared_ptr<const extensions::Extension> extension) {
  const std::string id = extension->id();
  disabled_records_[id] = std::move(extension);
}

std::shared_ptr<const extensions::Extension> ExtensionRegistry::RemoveEnabledExtension(const std::string& extension_id) {
  auto found = enabled_records_.find(extension_id);
  if (found == enabled_records_.end()) return nullptr;
  // Taken out before the erase destroys the entry, so the caller gets the registry's share of the
  // record. The id set and the record map must change together.
  std::shared_ptr<const extensions::Extension> extension = std::move(found->second);
  enabled_records_.erase(found);
  enabled_.erase(extension_id);
  return extension;
}

std::shared_ptr<const extensions::Extension> ExtensionRegistry::RemoveDisabledExtension(const std::string& extension_id) {
  auto found = disabled_records_.find(extension_id);
  if (found == disabled_records_.end()) return nullptr;
  std::shared_ptr<const extensions::Extension> extension = std::move(found->second);
  disabled_records_.erase(found);
  return extension;
}

std::shared_ptr<const extensions::Extension> ExtensionRegistry::GetEnabledExtension(const std::string& extension_id) const {
  auto found = enabled_records_.find(extension_id);
  return found == enabled_records_.end() ? nullptr : found->second;
}

std::shared_ptr<const extensions::Extension> ExtensionRegistry::GetInstalledExtension(const std::string& extension_id) const {
  if (auto enabled = GetEnabledExtension(extension_id)) return enabled;
  auto found = disabled_records_.find(extension_id);
  return found == disabled_records_.end() ? nullptr : found->second;
}

// The body runs before the members are destroyed, so an observer can still call RemoveObserver
// from this notice.
ExtensionRegistry::~ExtensionRegistry() {
  ForEachObserver([](Observer* observer) { observer->OnRegistryGoingDown(); });
}

void ExtensionRegistry::AddObserver(Observer* observer) {
  // Adding an observer twice registers it once, so it hears each event once.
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
  // Walks a copy, so observers may add or remove others while being told. Each is looked up in the
  // live list before its call: with A, B and C, if A removes B, C is next and B's pointer is
  // compared but not followed. One added during the walk hears only later events.
  const std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) f(observer);
  }
}

}  // namespace engine
