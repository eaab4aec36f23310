// What a browser context knows about extensions: which of its renderer processes host which
// extensions, and (once extension support set one up for the context) which extensions are
// installed, enabled or disabled, with their records. Both hang off the context as user data; the
// context's registrar (engine/browser/extensions/) fills the registry. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSION_REGISTRY_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSION_REGISTRY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/supports_user_data.h"

namespace engine {

class BrowserContext;
namespace extensions {
class Extension;
}

class ExtensionProcessMap : public base::SupportsUserData::Data {
 public:
  // The context's map, made empty on first use; null for no context.
  static ExtensionProcessMap* Get(BrowserContext* context);

  // False when the pair was there already / was not there.
  bool Insert(const std::string& extension_id, int32_t process_id);
  bool Remove(const std::string& extension_id, int32_t process_id);
  // Forgets every extension of the process (it has gone); answers how many.
  size_t RemoveAllFromProcess(int32_t process_id);

  bool Contains(const std::string& extension_id, int32_t process_id) const;
  // Whether the process hosts at least one extension.
  bool Contains(int32_t process_id) const;
  std::set<std::string> GetExtensionsInProcess(int32_t process_id) const;

 private:
  // Ordered by process first, so one process's entries lie together.
  std::set<std::pair<int32_t, std::string>> items_;
};

// What the registry knows of one extension.
struct ExtensionInfo {
  std::string id;
  std::string name;
  std::string path;
  std::string version;
  // Why it left the registry (an extensions::UnloadReason); 0 for the other notifications.
  int32_t unload_reason = 0;
  // The extension's record, when the notification came from the registrar.
  std::shared_ptr<const extensions::Extension> record;
};

// What the observers are told about an extension record.
ExtensionInfo ExtensionInfoOf(std::shared_ptr<const extensions::Extension> extension);

class ExtensionRegistry : public base::SupportsUserData::Data {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnExtensionLoaded(const ExtensionInfo& extension) {}
    virtual void OnExtensionUnloaded(const ExtensionInfo& extension) {}
    virtual void OnExtensionReady(const ExtensionInfo& extension) {}
    // The registry is being destroyed: its observers are forgotten.
    virtual void OnRegistryGoingDown() {}
  };

  ~ExtensionRegistry() override;

  // Null until CreateForContext made one: a context without extension support has none.
  static ExtensionRegistry* FromContext(BrowserContext* context);
  static ExtensionRegistry* CreateForContext(BrowserContext* context);

  const std::set<std::string>& enabled_extensions() const { return enabled_; }
  bool IsEnabled(const std::string& extension_id) const { return enabled_.count(extension_id) != 0; }
  void AddEnabled(const std::string& extension_id) { enabled_.insert(extension_id); }
  void RemoveEnabled(const std::string& extension_id) { enabled_.erase(extension_id); }

  // The extension records, by id: enabled ones (their ids are the enabled set above) and disabled
  // ones. Adding one replaces a record of the same id in its set.
  using ExtensionMap = std::map<std::string, std::shared_ptr<const extensions::Extension>>;
  void AddEnabledExtension(std::shared_ptr<const extensions::Extension> extension);
  void AddDisabledExtension(std::shared_ptr<const extensions::Extension> extension);
  // The removed record, or null when the set held none.
  std::shared_ptr<const extensions::Extension> RemoveEnabledExtension(const std::string& extension_id);
  std::shared_ptr<const extensions::Extension> RemoveDisabledExtension(const std::string& extension_id);
  std::shared_ptr<const extensions::Extension> GetEnabledExtension(const std::string& extension_id) const;
  // Enabled or disabled.
  std::shared_ptr<const extensions::Extension> GetInstalledExtension(const std::string& extension_id) const;
  const ExtensionMap& enabled_extension_records() const { return enabled_records_; }
  const ExtensionMap& disabled_extension_records() const { return disabled_records_; }

  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);
  // Tell the observers, in order of addition.
  void NotifyLoaded(const ExtensionInfo& extension);
  void NotifyReady(const ExtensionInfo& extension);
  void NotifyUnloaded(const ExtensionInfo& extension);

 private:
  template <typename F>
  void ForEachObserver(F&& f);

  std::set<std::string> enabled_;
  ExtensionMap enabled_records_;
  ExtensionMap disabled_records_;
  std::vector<Observer*> observers_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSION_REGISTRY_H_
