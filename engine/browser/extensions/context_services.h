// Per-context services: objects that live once per browser context, made by their factory on
// first use and shut down with the context. Factories register with the process-wide manager and
// declare the factories they depend on; a service's dependencies are made before it, and at the
// context's end every service is shut down, then deleted, in the reverse order of making. UI
// thread only.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_CONTEXT_SERVICES_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_CONTEXT_SERVICES_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace engine {

class BrowserContext;
class PrefRegistry;

class ContextService {
 public:
  virtual ~ContextService() = default;
  // The context is going: drop references to other services. Deletion follows.
  virtual void Shutdown() {}
};

class ContextServiceManager;

class ContextServiceFactory {
 public:
  ContextServiceFactory(const ContextServiceFactory&) = delete;
  ContextServiceFactory& operator=(const ContextServiceFactory&) = delete;

  const std::string& name() const { return name_; }
  // Made (dependencies first) when missing and `create`; null for a context that is not live or
  // is going.
  ContextService* GetServiceForContext(BrowserContext* context, bool create);

  // Preferences the service keeps in its context's preference service.
  virtual void RegisterPrefs(PrefRegistry* registry) {}

 protected:
  ContextServiceFactory(std::string name, ContextServiceManager* manager);
  virtual ~ContextServiceFactory();
  void DependsOn(ContextServiceFactory* other);
  virtual std::unique_ptr<ContextService> BuildServiceInstanceFor(BrowserContext* context) const = 0;
  // Made with the context's services (CreateServicesForContext), not only on first use.
  virtual bool ServiceIsCreatedWithContext() const { return false; }

 private:
  friend class ContextServiceManager;
  const std::string name_;
  ContextServiceManager* const manager_;
  std::vector<ContextServiceFactory*> dependencies_;
  std::map<BrowserContext*, std::unique_ptr<ContextService>> services_;
};

class ContextServiceManager {
 public:
  static ContextServiceManager* GetInstance();

  void RegisterFactory(ContextServiceFactory* factory);
  void UnregisterFactory(ContextServiceFactory* factory);
  bool IsRegistered(const std::string& name) const;

  // A context may have services from here until DestroyServicesForContext.
  void MarkContextLive(BrowserContext* context);
  bool IsContextLive(BrowserContext* context) const { return live_.count(context) != 0; }
  // Makes every service that is created with its context, in registration order.
  void CreateServicesForContext(BrowserContext* context);
  // Shuts down, then deletes, the context's services in reverse order of making; the context is
  // no longer live.
  void DestroyServicesForContext(BrowserContext* context);
  void RegisterPrefsForContext(PrefRegistry* registry);

  // Names of the services of `context`, in the order they were made.
  std::vector<std::string> ServiceNamesForTesting(BrowserContext* context) const;

 private:
  friend class ContextServiceFactory;
  void RecordMade(BrowserContext* context, ContextServiceFactory* factory) { made_[context].push_back(factory); }

  std::vector<ContextServiceFactory*> factories_;
  std::set<BrowserContext*> live_;
  std::set<BrowserContext*> going_;
  std::map<BrowserContext*, std::vector<ContextServiceFactory*>> made_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_CONTEXT_SERVICES_H_
