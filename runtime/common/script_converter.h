// Conversions between script values and native values used by the binding layer.
//
//   ScriptConverter<T>::FromScript(isolate, value, &out) -> bool   never throws; `out` is left
//                                                                    untouched when it fails
//   ScriptConverter<T>::ToScript(isolate, value) -> v8::Local<v8::Value>
//
// The conversions are strict: a string parameter takes only a script string, a number parameter
// only a number (an integral one for the integer types, within range), a bool only a boolean.
#ifndef BRONTILE_RUNTIME_COMMON_SCRIPT_CONVERTER_H_
#define BRONTILE_RUNTIME_COMMON_SCRIPT_CONVERTER_H_

#include <v8.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/files/file_path.h"

namespace runtime {

// A script string of UTF-8 text (an empty handle only when the text is too long for the engine).
v8::Local<v8::String> StringToScript(v8::Isolate* isolate, std::string_view text);
// The same, internalised: for property names.
v8::Local<v8::String> StringToScriptSymbol(v8::Isolate* isolate, std::string_view text);
v8::Local<v8::String> WideStringToScript(v8::Isolate* isolate, std::u16string_view text);

template <typename T, typename Enable = void>
struct ScriptConverter;

template <>
struct ScriptConverter<bool> {
  static bool FromScript(v8::Isolate*, v8::Local<v8::Value> value, bool* out) {
    if (!value->IsBoolean()) return false;
    *out = value.As<v8::Boolean>()->Value();
    return true;
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, bool value) {
    return v8::Boolean::New(isolate, value);
  }
};

// Signed and unsigned integers: a script number with no fractional part inside the type's range.
template <typename T>
struct ScriptConverter<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static bool FromScript(v8::Isolate*, v8::Local<v8::Value> value, T* out) {
    if (value->IsInt32()) {
      int32_t v = value.As<v8::Int32>()->Value();
      if (!std::in_range<T>(v)) return false;
      *out = static_cast<T>(v);
      return true;
    }
    if (!value->IsNumber()) return false;
    double d = value.As<v8::Number>()->Value();
    if (!std::isfinite(d) || std::trunc(d) != d) return false;
    // Exclusive upper bounds: 2^63 and 2^64 are exactly representable, the maxima are not.
    constexpr double kMax = std::is_unsigned_v<T> || sizeof(T) < 8
                                ? static_cast<double>(std::numeric_limits<T>::max()) + 1.0
                                : 9223372036854775808.0;
    constexpr double kMin = static_cast<double>(std::numeric_limits<T>::min());
    if (d < kMin || d >= kMax) return false;
    *out = static_cast<T>(d);
    return true;
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, T value) {
    if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
      return v8::Integer::New(isolate, static_cast<int32_t>(value));
    } else if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 4) {
      return v8::Integer::NewFromUnsigned(isolate, static_cast<uint32_t>(value));
    } else {
      return v8::Number::New(isolate, static_cast<double>(value));
    }
  }
};

template <typename T>
struct ScriptConverter<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static bool FromScript(v8::Isolate*, v8::Local<v8::Value> value, T* out) {
    if (!value->IsNumber()) return false;
    *out = static_cast<T>(value.As<v8::Number>()->Value());
    return true;
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, T value) {
    return v8::Number::New(isolate, static_cast<double>(value));
  }
};

template <>
struct ScriptConverter<std::string> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, std::string* out);
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, std::string_view value) {
    return StringToScript(isolate, value);
  }
};

template <>
struct ScriptConverter<std::u16string> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, std::u16string* out);
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, std::u16string_view value) {
    return WideStringToScript(isolate, value);
  }
};

// File paths: null gives the empty path; otherwise only a script string converts (its text is the
// path).
template <>
struct ScriptConverter<base::FilePath> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, base::FilePath* out) {
    if (value->IsNull()) {
      *out = base::FilePath();
      return true;
    }
    std::string text;
    if (!ScriptConverter<std::string>::FromScript(isolate, value, &text)) return false;
    *out = base::FilePath(text);
    return true;
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, const base::FilePath& path) {
    return StringToScript(isolate, path.value());
  }
};

// Script handles: any value for v8::Value, the matching kind for the others.
template <typename T>
struct ScriptConverter<v8::Local<T>> {
  static bool FromScript(v8::Isolate*, v8::Local<v8::Value> value, v8::Local<T>* out) {
    if constexpr (std::is_same_v<T, v8::Value>) {
      *out = value;
      return true;
    } else {
      if (!Is(value)) return false;
      *out = value.As<T>();
      return true;
    }
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate*, v8::Local<T> value) { return value; }

 private:
  static bool Is(v8::Local<v8::Value> value) {
    if constexpr (std::is_same_v<T, v8::Object>) return value->IsObject();
    else if constexpr (std::is_same_v<T, v8::Function>) return value->IsFunction();
    else if constexpr (std::is_same_v<T, v8::String>) return value->IsString();
    else if constexpr (std::is_same_v<T, v8::External>) return value->IsExternal();
    else if constexpr (std::is_same_v<T, v8::Array>) return value->IsArray();
    else if constexpr (std::is_same_v<T, v8::Promise>) return value->IsPromise();
    else if constexpr (std::is_same_v<T, v8::Number>) return value->IsNumber();
    else static_assert(!sizeof(T), "no converter for this handle type");
  }
};

template <typename T>
v8::Local<v8::Value> ConvertToScript(v8::Isolate* isolate, const T& value) {
  return ScriptConverter<T>::ToScript(isolate, value);
}

inline v8::Local<v8::Value> ConvertToScript(v8::Isolate* isolate, const char* value) {
  return StringToScript(isolate, value);
}

template <typename T>
bool ConvertFromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, T* out) {
  return ScriptConverter<T>::FromScript(isolate, value, out);
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_SCRIPT_CONVERTER_H_
