/*
 * Finds a preference's value by asking the command-line layer, then the user layer, then the
 * registered default, taking the first that fits the default's type. The typed getters build on
 * that lookup. Changes pass the same type test and reach only the user layer, along with the
 * preference's registered flags. The factory joins the layers into a service.
 */
#include "engine/browser/prefs/pref_service.h"

#include "base/logging.h"
#include "engine/browser/prefs/in_memory_pref_store.h"

namespace engine {
namespace {

const Json::Value& EmptyList() {
  // Made once and never deleted, so a reference handed out by GetList stays valid even during
  // shutdown.
  static const Json::Value* list = new Json::Value(Json::arrayValue);
  return *list;
}
const Json::Value& EmptyDict() {
  static const Json::Value* dict = new Json::Value(Json::objectValue);
  return *dict;
}

}  // namespace

PrefService::PrefService(base::RefPtr<PrefRegistry> registry, base::RefPtr<PrefStore> command_line,
                         base::RefPtr<WriteablePrefStore> user)
    : registry_(std::move(registry)), command_line_(std::move(command_line)), user_(std::move(user)) {
  CHECK(registry_);
  CHECK(user_);
}

PrefService::~PrefService() = default;

const Json::Value* PrefService::FromLayer(const PrefStore* store, std::string_view name,
                                          const Json::Value& default_value) const {
  // A missing layer, a missing value and a misfit all give null, which lets the caller fall
  // through to the next layer.
  if (!store) return nullptr;
  const Json::Value* value = store->GetValue(name);
  if (!value || !PrefValueFitsDefault(*value, default_value)) return nullptr;
  return value;
}

const Json::Value* PrefService::GetValue(std::string_view name) const {
  // Looked up first because it gates the rest: a name that is not registered gives null even if a
  // layer holds a value for it.
  const Json::Value* default_value = registry_->GetDefault(name);
  if (!default_value) return nullptr;
  // With a default of 10, a user value of 20 and the string "30" on the command line, the string
  // does not fit and 20 is returned.
  if (const Json::Value* value = FromLayer(command_line_.get(), name, *default_value)) return value;
  if (const Json::Value* value = FromLayer(user_.get(), name, *default_value)) return value;
  return default_value;
}

bool PrefService::GetBoolean(std::string_view name) const {
  const Json::Value* value = GetValue(name);
  return value && value->isBool() && value->asBool();
}

int PrefService::GetInteger(std::string_view name) const {
  const Json::Value* value = GetValue(name);
  // The type test accepts any integral value, but one outside int's range reads as 0 here, not as
  // the default: 3000000000 gives 0.
  return value && value->isInt() ? value->asInt() : 0;
}

double PrefService::GetDouble(std::string_view name) const {
  const Json::Value* value = GetValue(name);
  return value && value->isNumeric() ? value->asDouble() : 0.0;
}

std::string PrefService::GetString(std::string_view name) const {
  const Json::Value* value = GetValue(name);
  return value && value->isString() ? value->asString() : std::string();
}

const Json::Value& PrefService::GetList(std::string_view name) const {
  const Json::Value* value = GetValue(name);
  // Returns the stored value itself and not a copy, so a caller that needs it beyond a later
  // change must copy it.
  return value && value->isArray() ? *value : EmptyList();
}

const Json::Value& PrefService::GetDict(std::string_view name) const {
  const Json::Value* value = GetValue(name);
  return value && value->isObject() ? *value : EmptyDict();
}

bool PrefService::Set(std::string_view name, Json::Value value) {
  const Json::Value* default_value = registry_->GetDefault(name);
  if (!default_value) {
    LOG(ERROR) << "Setting a preference that was never registered: " << name;
    return false;
  }
  if (!PrefValueFitsDefault(value, *default_value)) {
    LOG(ERROR) << "Setting the preference " << name << " to a value of another type";
    return false;
  }
  user_->SetValue(name, std::move(value), registry_->GetFlags(name));
  // True means the user layer was given the value. It may not be in the file yet, and a
  // command-line value still hides it.
  return true;
}

void PrefService::ClearPref(std::string_view name) {
  if (!registry_->IsRegistered(name)) return;
  user_->RemoveValue(name, registry_->GetFlags(name));
}

bool PrefService::HasUserValue(std::string_view name) const {
  const Json::Value* default_value = registry_->GetDefault(name);
  // Looks at the user layer alone, so this can be true while the command line decides the value in
  // effect.
  return default_value && FromLayer(user_.get(), name, *default_value);
}

bool PrefService::IsSetOnCommandLine(std::string_view name) const {
  const Json::Value* default_value = registry_->GetDefault(name);
  return default_value && FromLayer(command_line_.get(), name, *default_value);
}

void PrefService::CommitPendingWrite(base::OnceClosure reply, base::OnceClosure synchronous_done) {
  user_->CommitPendingWrite(std::move(reply), std::move(synchronous_done));
}

std::unique_ptr<PrefService> PrefServiceFactory::Create(base::RefPtr<PrefRegistry> registry) {
  // The fallback store is new on each call, so services created without a user layer do not share
  // changes, while those created from a set one do.
  base::RefPtr<WriteablePrefStore> user = user_ ? user_ : base::RefPtr<WriteablePrefStore>(base::MakeRefCounted<InMemoryPrefStore>());
  return std::make_unique<PrefService>(std::move(registry), command_line_, std::move(user));
}

}  // namespace engine
