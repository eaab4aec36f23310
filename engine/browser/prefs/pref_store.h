// Preference stores: layers of named values that a preference service reads through. Names are
// dotted paths into nested dictionaries ("net.proxy" is the "proxy" entry of the "net"
// dictionary). Stores are reference counted; the service and its owner share them.
#ifndef BRONTILE_ENGINE_BROWSER_PREFS_PREF_STORE_H_
#define BRONTILE_ENGINE_BROWSER_PREFS_PREF_STORE_H_

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"

namespace engine {

class PrefStore : public base::RefCountedThreadSafe<PrefStore> {
 public:
  // The value at `name`, or null when the store has none.
  virtual const Json::Value* GetValue(std::string_view name) const = 0;

  // Hears of every value a writable store changes (UI thread; not owned, removed before it goes).
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnPrefValueChanged(std::string_view name) = 0;
  };
  void AddObserver(Observer* observer) { observers_.push_back(observer); }
  void RemoveObserver(Observer* observer) { std::erase(observers_, observer); }

 protected:
  friend class base::RefCountedThreadSafe<PrefStore>;
  PrefStore() = default;
  virtual ~PrefStore() = default;
  void NotifyPrefValueChanged(std::string_view name) {
    // A snapshot: an observer may remove itself while it hears.
    std::vector<Observer*> observers = observers_;
    for (Observer* observer : observers)
      if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
        observer->OnPrefValueChanged(name);
  }

 private:
  std::vector<Observer*> observers_;
};

class WriteablePrefStore : public PrefStore {
 public:
  enum WriteFlags : uint32_t {
    kDefaultWriteFlags = 0,
    // A change not worth a write of its own: it goes out with the next one.
    kLossyWriteFlag = 1,
  };
  // Replaces the value at `name`, making the dictionaries on its path as needed (a non-dictionary
  // on the path is replaced by one).
  virtual void SetValue(std::string_view name, Json::Value value, uint32_t flags) = 0;
  virtual void RemoveValue(std::string_view name, uint32_t flags) = 0;
  // Makes pending changes durable. `reply` and `synchronous_done` run afterwards (either may be
  // empty); a store with nothing to write runs them at once.
  virtual void CommitPendingWrite(base::OnceClosure reply, base::OnceClosure synchronous_done);
};

// Dotted-path access into a dictionary tree.
const Json::Value* FindPrefPath(const Json::Value& root, std::string_view name);
void SetPrefPath(Json::Value* root, std::string_view name, Json::Value value);
// False when nothing was there.
bool RemovePrefPath(Json::Value* root, std::string_view name);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PREFS_PREF_STORE_H_
