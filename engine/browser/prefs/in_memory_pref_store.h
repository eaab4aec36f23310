// A preference store kept in memory only: the command-line layer of a preference service.
#ifndef BRONTILE_ENGINE_BROWSER_PREFS_IN_MEMORY_PREF_STORE_H_
#define BRONTILE_ENGINE_BROWSER_PREFS_IN_MEMORY_PREF_STORE_H_

#include "engine/browser/prefs/pref_store.h"

namespace engine {

// Holds its values in one JSON object addressed by preference name, gone when the last reference
// is released. The flags are ignored, since nothing is written out. Setting notifies even when the
// value is unchanged, while removing notifies only if there was something to remove.
class InMemoryPrefStore : public WriteablePrefStore {
 public:
  InMemoryPrefStore() = default;

  const Json::Value* GetValue(std::string_view name) const override { return FindPrefPath(values_, name); }
  void SetValue(std::string_view name, Json::Value value, uint32_t flags) override {
    SetPrefPath(&values_, name, std::move(value));
    NotifyPrefValueChanged(name);
  }
  void RemoveValue(std::string_view name, uint32_t flags) override {
    if (RemovePrefPath(&values_, name)) NotifyPrefValueChanged(name);
  }

 private:
  ~InMemoryPrefStore() override = default;

  Json::Value values_{Json::objectValue};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PREFS_IN_MEMORY_PREF_STORE_H_
