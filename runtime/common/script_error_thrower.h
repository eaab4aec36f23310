// Raises script Error and TypeError exceptions from native code; throws nothing while the isolate
// is terminating script execution (the native caller then carries on with its default result).
#ifndef BRONTILE_RUNTIME_COMMON_SCRIPT_ERROR_THROWER_H_
#define BRONTILE_RUNTIME_COMMON_SCRIPT_ERROR_THROWER_H_

#include <v8.h>

#include <string_view>

namespace runtime {

class ScriptErrorThrower {
 public:
  ScriptErrorThrower() = default;
  explicit ScriptErrorThrower(v8::Isolate* isolate) : isolate_(isolate) {}
  static ScriptErrorThrower ForCurrentIsolate() {
    return ScriptErrorThrower(v8::Isolate::GetCurrent());
  }

  v8::Isolate* isolate() const { return isolate_; }

  void ThrowError(std::string_view message) const;
  void ThrowTypeError(std::string_view message) const;

 private:
  v8::Isolate* isolate_ = nullptr;
};

inline void ThrowScriptError(const ScriptErrorThrower& thrower, std::string_view message) {
  thrower.ThrowError(message);
}
inline void ThrowScriptTypeError(const ScriptErrorThrower& thrower, std::string_view message) {
  thrower.ThrowTypeError(message);
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_SCRIPT_ERROR_THROWER_H_
