#include "engine/browser/extensions/context_services.h"

#include <algorithm>

#include "base/logging.h"

namespace engine {

ContextServiceFactory::ContextServiceFactory(std::string name, ContextServiceManager* manager)
    : name_(std::move(name)), manager_(manager) {
  manager_->RegisterFactory(this);
}

ContextServiceFactory::~ContextServiceFactory() { manager_->UnregisterFactory(this); }

void ContextServiceFactory::DependsOn(ContextServiceFactory* other) {
  CHECK(other != this);
  if (std::find(dependencies_.begin(), dependencies_.end(), other) == dependencies_.end())
    dependencies_.push_back(other);
}

ContextService* ContextServiceFactory::GetServiceForContext(BrowserContext* context, bool create) {
  auto found = services_.find(context);
  if (found != services_.end()) return found->second.get();
  if (!create || !manager_->IsContextLive(context) || manager_->going_.count(context)) return nullptr;
  for (ContextServiceFactory* dependency : dependencies_) dependency->GetServiceForContext(context, true);
  // A dependency may have asked for this service meanwhile.
  found = services_.find(context);
  if (found != services_.end()) return found->second.get();
  std::unique_ptr<ContextService> service = BuildServiceInstanceFor(context);
  if (!service) return nullptr;
  ContextService* made = service.get();
  services_[context] = std::move(service);
  manager_->RecordMade(context, this);
  return made;
}

ContextServiceManager* ContextServiceManager::GetInstance() {
  static ContextServiceManager* instance = new ContextServiceManager();
  return instance;
}

void ContextServiceManager::RegisterFactory(ContextServiceFactory* factory) {
  CHECK(!IsRegistered(factory->name())) << "two context service factories are named " << factory->name();
  factories_.push_back(factory);
}

void ContextServiceManager::UnregisterFactory(ContextServiceFactory* factory) {
  factories_.erase(std::remove(factories_.begin(), factories_.end(), factory), factories_.end());
  for (auto& [context, made] : made_) made.erase(std::remove(made.begin(), made.end(), factory), made.end());
}

bool ContextServiceManager::IsRegistered(const std::string& name) const {
  for (const ContextServiceFactory* factory : factories_)
    if (factory->name() == name) return true;
  return false;
}

void ContextServiceManager::MarkContextLive(BrowserContext* context) { live_.insert(context); }

void ContextServiceManager::CreateServicesForContext(BrowserContext* context) {
  const std::vector<ContextServiceFactory*> factories = factories_;
  for (ContextServiceFactory* factory : factories)
    if (factory->ServiceIsCreatedWithContext()) factory->GetServiceForContext(context, true);
}

void ContextServiceManager::DestroyServicesForContext(BrowserContext* context) {
  going_.insert(context);
  std::vector<ContextServiceFactory*> made = std::move(made_[context]);
  made_.erase(context);
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    auto found = (*it)->services_.find(context);
    if (found != (*it)->services_.end()) found->second->Shutdown();
  }
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    auto found = (*it)->services_.find(context);
    if (found == (*it)->services_.end()) continue;
    std::unique_ptr<ContextService> service = std::move(found->second);
    (*it)->services_.erase(found);
    service.reset();
  }
  going_.erase(context);
  live_.erase(context);
}

void ContextServiceManager::RegisterPrefsForContext(PrefRegistry* registry) {
  for (ContextServiceFactory* factory : factories_) factory->RegisterPrefs(registry);
}

std::vector<std::string> ContextServiceManager::ServiceNamesForTesting(BrowserContext* context) const {
  std::vector<std::string> names;
  auto found = made_.find(context);
  if (found != made_.end())
    for (const ContextServiceFactory* factory : found->second) names.push_back(factory->name());
  return names;
}

}  // namespace engine
