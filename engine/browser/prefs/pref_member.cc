/*
 * Ties a cached copy to one registered preference. Reads refresh the cache through the service,
 * and stores go through the service and are then read back, so the cache follows the value in
 * effect and not the value asked for. Init comes first and only once.
 */
#include "engine/browser/prefs/pref_member.h"

#include "base/logging.h"

namespace engine {

void PrefMemberBase::Init(std::string name, PrefService* service) {
  CHECK(service) << "a preference member needs a service";
  CHECK(!service_) << "preference member initialised twice: " << name;
  CHECK(service->IsRegistered(name)) << "preference member of an unregistered preference: " << name;
  service_ = service;
  name_ = std::move(name);
  // The cache object must exist before the first update, which calls through internal().
  CreateInternal();
  UpdateValueFromPref();
}

void PrefMemberBase::UpdateValueFromPref() const {
  CHECK(service_) << "preference member used before Init";
  if (const Json::Value* value = service_->GetValue(name_)) internal()->UpdateValue(*value);
}

void PrefMemberBase::StoreValue(Json::Value value) {
  CHECK(service_) << "preference member used before Init";
  setting_value_ = true;
  service_->Set(name_, std::move(value));
  setting_value_ = false;
  // Set may refuse the value, or the command line may override it: storing "b" under a
  // command-line "a" leaves "a" cached.
  UpdateValueFromPref();
}

bool StringPrefMember::StringInternal::UpdateValue(const Json::Value& value) {
  if (!value.isString()) return false;
  value_ = value.asString();
  return true;
}

void StringPrefMember::CreateInternal() { internal_ = base::MakeRefCounted<StringInternal>(); }

std::string StringPrefMember::GetValue() const {
  UpdateValueFromPref();
  return internal_->value();
}

void StringPrefMember::SetValue(std::string value) { StoreValue(Json::Value(std::move(value))); }

}  // namespace engine
