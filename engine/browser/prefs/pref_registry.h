// The preferences a service knows: their names, defaults and flags, in registration order. A
// service answers only registered names; a registered name's value must have its default's type.
#ifndef BRONTILE_ENGINE_BROWSER_PREFS_PREF_REGISTRY_H_
#define BRONTILE_ENGINE_BROWSER_PREFS_PREF_REGISTRY_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "base/memory/ref_counted.h"

namespace engine {

class PrefRegistry : public base::RefCountedThreadSafe<PrefRegistry> {
 public:
  PrefRegistry() = default;

  // Registering a name twice is a programming error.
  void RegisterPref(std::string name, Json::Value default_value, uint32_t flags = 0);
  void RegisterBooleanPref(std::string name, bool default_value, uint32_t flags = 0);
  void RegisterIntegerPref(std::string name, int default_value, uint32_t flags = 0);
  void RegisterDoublePref(std::string name, double default_value, uint32_t flags = 0);
  void RegisterStringPref(std::string name, std::string default_value, uint32_t flags = 0);
  void RegisterListPref(std::string name, Json::Value default_value = Json::Value(Json::arrayValue),
                        uint32_t flags = 0);
  void RegisterDictionaryPref(std::string name, Json::Value default_value = Json::Value(Json::objectValue),
                              uint32_t flags = 0);

  bool IsRegistered(std::string_view name) const { return prefs_.find(name) != prefs_.end(); }
  // Null for a name not registered.
  const Json::Value* GetDefault(std::string_view name) const;
  uint32_t GetFlags(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  friend class base::RefCountedThreadSafe<PrefRegistry>;
  ~PrefRegistry() = default;

  struct Entry {
    Json::Value default_value;
    uint32_t flags = 0;
  };
  std::map<std::string, Entry, std::less<>> prefs_;
  std::vector<std::string> names_;
};

// Whether `value` may stand for a preference whose default is `default_value`: the same kind,
// any number for a double, any value for a null default.
bool PrefValueFitsDefault(const Json::Value& value, const Json::Value& default_value);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PREFS_PREF_REGISTRY_H_
