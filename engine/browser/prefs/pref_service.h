// A preference service: registered preferences read through layers, the command-line layer over
// the user's file over the registered defaults. A layer's value of another type than the
// default's is skipped. Changes go to the user layer.
#ifndef BRONTILE_ENGINE_BROWSER_PREFS_PREF_SERVICE_H_
#define BRONTILE_ENGINE_BROWSER_PREFS_PREF_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <json/value.h>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "engine/browser/prefs/pref_registry.h"
#include "engine/browser/prefs/pref_store.h"

namespace engine {

class PrefService {
 public:
  // `command_line` may be null.
  PrefService(base::RefPtr<PrefRegistry> registry, base::RefPtr<PrefStore> command_line,
              base::RefPtr<WriteablePrefStore> user);
  PrefService(const PrefService&) = delete;
  PrefService& operator=(const PrefService&) = delete;
  ~PrefService();

  // The value in effect; null for a name that was never registered.
  const Json::Value* GetValue(std::string_view name) const;
  // Typed getters; a name not registered reads as the type's empty value.
  bool GetBoolean(std::string_view name) const;
  int GetInteger(std::string_view name) const;
  double GetDouble(std::string_view name) const;
  std::string GetString(std::string_view name) const;
  const Json::Value& GetList(std::string_view name) const;
  const Json::Value& GetDict(std::string_view name) const;

  // Stores `value` in the user layer. Refused (false, nothing stored) for a name not registered
  // or a value of another type than the default's.
  bool Set(std::string_view name, Json::Value value);
  bool SetBoolean(std::string_view name, bool value) { return Set(name, Json::Value(value)); }
  bool SetInteger(std::string_view name, int value) { return Set(name, Json::Value(value)); }
  bool SetDouble(std::string_view name, double value) { return Set(name, Json::Value(value)); }
  bool SetString(std::string_view name, std::string value) { return Set(name, Json::Value(std::move(value))); }
  // Removes the user layer's value: the one below applies again.
  void ClearPref(std::string_view name);

  bool IsRegistered(std::string_view name) const { return registry_->IsRegistered(name); }
  // Whether the user layer holds a usable value.
  bool HasUserValue(std::string_view name) const;
  // Whether the command-line layer decides the value.
  bool IsSetOnCommandLine(std::string_view name) const;

  // Writes the user layer's pending changes; see JsonPrefStore::CommitPendingWrite.
  void CommitPendingWrite(base::OnceClosure reply = {}, base::OnceClosure synchronous_done = {});

  PrefRegistry* registry() const { return registry_.get(); }
  WriteablePrefStore* user_prefs() const { return user_.get(); }
  PrefStore* command_line_prefs() const { return command_line_.get(); }

 private:
  // The layer's value when it fits the default.
  const Json::Value* FromLayer(const PrefStore* store, std::string_view name, const Json::Value& default_value) const;

  base::RefPtr<PrefRegistry> registry_;
  base::RefPtr<PrefStore> command_line_;
  base::RefPtr<WriteablePrefStore> user_;
};

// Puts a service together from its layers.
class PrefServiceFactory {
 public:
  void set_command_line_prefs(base::RefPtr<PrefStore> store) { command_line_ = std::move(store); }
  void set_user_prefs(base::RefPtr<WriteablePrefStore> store) { user_ = std::move(store); }
  // Without a user layer the service keeps its changes in memory.
  std::unique_ptr<PrefService> Create(base::RefPtr<PrefRegistry> registry);

 private:
  base::RefPtr<PrefStore> command_line_;
  base::RefPtr<WriteablePrefStore> user_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PREFS_PREF_SERVICE_H_
