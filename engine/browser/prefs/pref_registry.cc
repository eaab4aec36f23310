/*
 * Records each preference's default and flags under its name, and holds the test that decides
 * whether a value suits a default. The typed registration calls all end in RegisterPref, so the
 * duplicate check covers them all. The kind of the default is the only type information kept.
 */
#include "engine/browser/prefs/pref_registry.h"

#include "base/logging.h"

namespace engine {

void PrefRegistry::RegisterPref(std::string name, Json::Value default_value, uint32_t flags) {
  CHECK(!IsRegistered(name)) << "preference registered twice: " << name;
  // Copied here before the next line moves the name into the map; the other order would record a
  // moved-from string.
  names_.push_back(name);
  prefs_.emplace(std::move(name), Entry{std::move(default_value), flags});
}

void PrefRegistry::RegisterBooleanPref(std::string name, bool default_value, uint32_t flags) {
  RegisterPref(std::move(name), Json::Value(default_value), flags);
}
void PrefRegistry::RegisterIntegerPref(std::string name, int default_value, uint32_t flags) {
  RegisterPref(std::move(name), Json::Value(default_value), flags);
}
void PrefRegistry::RegisterDoublePref(std::string name, double default_value, uint32_t flags) {
  RegisterPref(std::move(name), Json::Value(default_value), flags);
}
void PrefRegistry::RegisterStringPref(std::string name, std::string default_value, uint32_t flags) {
  RegisterPref(std::move(name), Json::Value(std::move(default_value)), flags);
}
void PrefRegistry::RegisterListPref(std::string name, Json::Value default_value, uint32_t flags) {
  // The default's kind is what later values are tested against, so a wrong one here would turn
  // real lists away.
  CHECK(default_value.isArray());
  RegisterPref(std::move(name), std::move(default_value), flags);
}
void PrefRegistry::RegisterDictionaryPref(std::string name, Json::Value default_value, uint32_t flags) {
  CHECK(default_value.isObject());
  RegisterPref(std::move(name), std::move(default_value), flags);
}

const Json::Value* PrefRegistry::GetDefault(std::string_view name) const {
  auto it = prefs_.find(name);
  return it == prefs_.end() ? nullptr : &it->second.default_value;
}

uint32_t PrefRegistry::GetFlags(std::string_view name) const {
  auto it = prefs_.find(name);
  // 0 is also the answer for a registered preference without flags.
  return it == prefs_.end() ? 0 : it->second.flags;
}

bool PrefValueFitsDefault(const Json::Value& value, const Json::Value& default_value) {
  switch (default_value.type()) {
    case Json::nullValue:
      return true;
    case Json::booleanValue:
      return value.isBool();
    case Json::intValue:
    case Json::uintValue:
      // A real number without a fraction counts as integral: for a default of 5, 3.0 fits and 3.5
      // does not.
      return value.isIntegral() && !value.isBool();
    case Json::realValue:
      // Whole numbers fit too, so 4 is accepted for a default of 0.5, but true is not.
      return value.isNumeric() && !value.isBool();
    case Json::stringValue:
      return value.isString();
    case Json::arrayValue:
      return value.isArray();
    case Json::objectValue:
      return value.isObject();
  }
  return false;
}

}  // namespace engine
