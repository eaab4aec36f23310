// Reading one named property of a ScriptDictionary and converting it, or converting a native value
// and storing it under a name: the two operations through which every options object and result
// record passes.
//
//   ScriptDictionaryGet(options, "title", &title)            fixed key (a literal)
//   ScriptDictionaryGet(options, DictionaryKey::FromString(name), &flag)   run-time key
//   ScriptDictionarySet(result, "size", info.size)
//
// A read is true only when the property exists (own or inherited, as with `in`), could be read and
// converted; otherwise `*out` keeps its value. A getter that throws makes the read false and leaves
// its exception pending for the script. A write uses ordinary assignment (setters and the prototype
// chain take part) and is true only when the engine reports it done.
//
// The conversion follows the value type: ScriptConverter<T> for the binding layer's own types,
// ConvertValueToFilePath / ConvertFilePathToValue for paths, the tree conversions for VariantValue,
// the list readers and writers of
// value_converters.h for string and path lists, ConvertValueToDictionary for nested dictionaries,
// and the handle itself for v8::Local<v8::Value>. Enumerations read by text use
// ScriptDictionaryGetEnum.
#ifndef BRONTILE_RUNTIME_COMMON_DICTIONARY_ACCESS_H_
#define BRONTILE_RUNTIME_COMMON_DICTIONARY_ACCESS_H_

#include <v8.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/value_converters.h"

namespace runtime {

// The text of a key. A literal carries its length as a constant; a run-time string its own
// length; a zero-terminated key is measured by the engine.
class DictionaryKey {
 public:
  template <size_t N>
  consteval DictionaryKey(const char (&text)[N]) : data_(text), length_(static_cast<int>(N - 1)) {
    static_assert(N > 1, "a dictionary key is never empty when written as a literal");
  }
  static DictionaryKey FromString(std::string_view text) {
    return DictionaryKey(text.data(), static_cast<int>(text.size()));
  }
  static DictionaryKey Terminated(const char* text) { return DictionaryKey(text, -1); }

  const char* data() const { return data_; }
  int length() const { return length_; }

 private:
  constexpr DictionaryKey(const char* data, int length) : data_(data), length_(length) {}

  const char* data_;
  int length_;
};

// How a value type is read from and written to a dictionary.
template <typename T>
struct DictionaryConversion {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, T* out) {
    return ScriptConverter<T>::FromScript(isolate, value, out);
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, const T& value) {
    return ScriptConverter<T>::ToScript(isolate, value);
  }
};

template <>
struct DictionaryConversion<base::FilePath> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, base::FilePath* out) {
    return ConvertValueToFilePath(isolate, value, out);
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, const base::FilePath& value) {
    return ConvertFilePathToValue(isolate, value);
  }
};

template <>
struct DictionaryConversion<std::u16string> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, std::u16string* out) {
    return ConvertValueToWideString(isolate, value, out);
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, const std::u16string& value) {
    return WideStringToScript(isolate, value);
  }
};

template <>
struct DictionaryConversion<std::vector<std::string>> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value,
                         std::vector<std::string>* out) {
    return ConvertArrayToStringVector(isolate, value, out);
  }
};

template <>
struct DictionaryConversion<std::vector<std::u16string>> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value,
                         std::vector<std::u16string>* out) {
    return ConvertArrayToWideStringVector(isolate, value, out);
  }
};

template <>
struct DictionaryConversion<std::vector<base::FilePath>> {
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, const std::vector<base::FilePath>& value) {
    return ConvertFilePathVectorToArray(isolate, value);
  }
};

template <>
struct DictionaryConversion<std::map<std::string, std::u16string>> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value,
                         std::map<std::string, std::u16string>* out) {
    return ConvertValueToWideStringMap(isolate, value, out);
  }
};

template <>
struct DictionaryConversion<std::map<std::string, std::string>> {
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, const std::map<std::string, std::string>& value) {
    return ConvertStringMapToObject(isolate, value);
  }
};

template <>
struct DictionaryConversion<ScriptDictionary> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, ScriptDictionary* out) {
    return ConvertValueToDictionary(isolate, value, out);
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate*, const ScriptDictionary& value) {
    return value.object();
  }
};

template <>
struct DictionaryConversion<VariantValue> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, VariantValue* out) {
    return ScriptToVariantValue(isolate, value, out);
  }
  static v8::Local<v8::Value> ToScript(v8::Isolate* isolate, const VariantValue& value) {
    return VariantValueViewToScript(isolate, value);
  }
};

namespace internal {

// The key as a fresh (not internalised) engine string; failing to make one is fatal.
v8::Local<v8::String> MakeDictionaryKey(v8::Isolate* isolate, DictionaryKey key);
// Presence test, then read; false when absent or when either step threw.
bool ReadDictionaryProperty(const ScriptDictionary& dictionary, DictionaryKey key,
                            v8::Local<v8::Value>* value);
// Ordinary assignment; false for an empty value or an assignment the engine refused.
bool WriteDictionaryProperty(const ScriptDictionary& dictionary, DictionaryKey key,
                             v8::Local<v8::Value> value);

}  // namespace internal

template <typename T>
bool ScriptDictionaryGet(const ScriptDictionary& dictionary, DictionaryKey key, T* out) {
  v8::Local<v8::Value> value;
  if (!internal::ReadDictionaryProperty(dictionary, key, &value)) return false;
  return DictionaryConversion<T>::FromScript(dictionary.isolate(), value, out);
}

template <typename T>
bool ScriptDictionarySet(const ScriptDictionary& dictionary, DictionaryKey key, const T& value) {
  return internal::WriteDictionaryProperty(
      dictionary, key, DictionaryConversion<T>::ToScript(dictionary.isolate(), value));
}

// Literal texts are stored as strings.
template <size_t N>
bool ScriptDictionarySet(const ScriptDictionary& dictionary, DictionaryKey key, const char (&value)[N]) {
  return internal::WriteDictionaryProperty(dictionary, key,
                                           StringToScript(dictionary.isolate(), value));
}

template <size_t N>
bool ScriptDictionaryGetEnum(const ScriptDictionary& dictionary, DictionaryKey key,
                             const EnumTableEntry (&table)[N], int32_t* out,
                             EnumTextNormalizer normalizer = nullptr) {
  v8::Local<v8::Value> value;
  if (!internal::ReadDictionaryProperty(dictionary, key, &value)) return false;
  return ConvertValueToEnumTable(dictionary.isolate(), value, table, out, std::move(normalizer));
}

// Defines key -> value as an own data property in the current context (no setters run); the
// engine's success flag.
bool SetDictionaryValueByString(const ScriptDictionary& dictionary, std::string_view key,
                                v8::Local<v8::Value> value);
// Converts the value and defines it under `key` as an own data property in the current context:
// the form of every native-to-script record converter. The engine's success flag.
template <typename T>
bool ScriptDictionaryDefine(const ScriptDictionary& dictionary, std::string_view key, const T& value) {
  return SetDictionaryValueByString(dictionary, key, DictionaryConversion<T>::ToScript(dictionary.isolate(), value));
}
inline bool ScriptDictionaryDefine(const ScriptDictionary& dictionary, std::string_view key, const char* value) {
  return SetDictionaryValueByString(dictionary, key, StringToScript(dictionary.isolate(), value));
}
inline bool ScriptDictionaryDefine(const ScriptDictionary& dictionary, std::string_view key,
                                   v8::Local<v8::Value> value) {
  return SetDictionaryValueByString(dictionary, key, value);
}
// Reads the property named by a run-time string as a bool; false when absent.
bool GetDictionaryBoolStringKey(const ScriptDictionary& dictionary, std::string_view key, bool* out);

// Resolves the promise with the dictionary's object (under the engine lock, in the promise's
// creation context); `success` receives the engine's answer.
void ResolveScriptPromiseWithDictionary(ScriptPromise& promise, bool* success,
                                        const ScriptDictionary& dictionary);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_DICTIONARY_ACCESS_H_
