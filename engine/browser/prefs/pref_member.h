// A preference member: one preference of one service, seen through a cached value. Reading
// brings the cache up to date from the service; writing stores through the service with the
// member's setting-value flag raised, so that the member knows the change is its own.
//
//   StringPrefMember name;
//   name.Init("session.name", prefs);
//   name.SetValue("work");
//   std::string value = name.GetValue();
//
// UI thread only; the service must outlive the member.
#ifndef BRONTILE_ENGINE_BROWSER_PREFS_PREF_MEMBER_H_
#define BRONTILE_ENGINE_BROWSER_PREFS_PREF_MEMBER_H_

#include <string>

#include "base/memory/ref_counted.h"
#include "engine/browser/prefs/pref_service.h"

namespace engine {

class PrefMemberBase {
 public:
  // What a member caches: the value as of the last update. Members may extend it.
  class Internal : public base::RefCountedThreadSafe<Internal> {
   public:
    Internal() = default;
    // Takes the preference's value; false when it is not of the member's type (the cache keeps
    // what it had).
    virtual bool UpdateValue(const Json::Value& value) = 0;

   protected:
    friend class base::RefCountedThreadSafe<Internal>;
    virtual ~Internal() = default;
  };

  PrefMemberBase(const PrefMemberBase&) = delete;
  PrefMemberBase& operator=(const PrefMemberBase&) = delete;
  virtual ~PrefMemberBase() = default;

  // Binds the member to `name` of `service` (a registered preference) and reads its value.
  void Init(std::string name, PrefService* service);
  bool is_initialized() const { return service_ != nullptr; }
  const std::string& pref_name() const { return name_; }
  PrefService* service() const { return service_; }
  // True while the member stores a value of its own.
  bool is_setting_value() const { return setting_value_; }

 protected:
  PrefMemberBase() = default;
  // Makes the member's cache anew (the old one is released).
  virtual void CreateInternal() = 0;
  virtual Internal* internal() const = 0;
  void UpdateValueFromPref() const;
  void StoreValue(Json::Value value);

 private:
  PrefService* service_ = nullptr;
  std::string name_;
  bool setting_value_ = false;
};

class StringPrefMember : public PrefMemberBase {
 public:
  class StringInternal : public Internal {
   public:
    bool UpdateValue(const Json::Value& value) override;
    const std::string& value() const { return value_; }

   private:
    ~StringInternal() override = default;
    std::string value_;
  };

  StringPrefMember() = default;
  // The preference's value now.
  std::string GetValue() const;
  void SetValue(std::string value);

 protected:
  void CreateInternal() override;
  Internal* internal() const override { return internal_.get(); }
  StringInternal* string_internal() const { return internal_.get(); }

 private:
  base::RefPtr<StringInternal> internal_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PREFS_PREF_MEMBER_H_
