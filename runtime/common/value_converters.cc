/*
 * Converts between script values and native strings, paths, maps, dictionaries and enumeration
 * values. The list readers collect into a local vector and swap it into the output at the end,
 * which is what makes them all or nothing; the map reader fills its output as it goes. The path
 * and dictionary lists are written through one shared helper that gives up on the first element it
 * cannot make. Reading elements or properties can run script getters, and the functions that use
 * the isolate's current context need one to be entered.
 */
#include "runtime/common/value_converters.h"

#include <utility>

#include "base/logging.h"
#include "runtime/common/script_converter.h"

namespace runtime {
namespace {

template <typename T>
bool ConvertArray(v8::Isolate* isolate, v8::Local<v8::Value> value, std::vector<T>* out) {
  if (!value->IsArray()) return false;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // The length is read once. If a getter shortens the array during the walk, the missing positions
  // are still visited and read as undefined.
  const uint32_t length = array->Length();
  std::vector<T> result;
  result.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    v8::Local<v8::Value> element;
    if (!array->Get(context, i).ToLocal(&element)) return false;
    T converted;
    if (!ConvertFromScript(isolate, element, &converted)) return false;
    result.push_back(std::move(converted));
  }
  // The output is touched here for the first time, so every failure above leaves the caller's old
  // list intact.
  out->swap(result);
  return true;
}

template <typename T, typename Convert>
v8::Local<v8::Value> ConvertVectorToArray(v8::Isolate* isolate, const std::vector<T>& list,
                                          Convert convert) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    v8::Local<v8::Value> element = convert(list[i]);
    // One empty handle abandons the whole array, so the caller never gets a list with a hole in
    // it.
    if (element.IsEmpty()) return v8::Local<v8::Value>();
    if (!array->Set(context, static_cast<uint32_t>(i), element).FromMaybe(false))
      base::ReportNotReached();
  }
  return array;
}

}  // namespace

bool ConvertValueToFilePath(v8::Isolate* isolate, v8::Local<v8::Value> value, base::FilePath* path) {
  if (value->IsNull()) return true;
  // The string form of any value: this may run the value's own toString. A throwing conversion
  // counts as an empty form; its exception stays pending for the script.
  v8::Local<v8::String> form;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&form) || form->Length() == 0) {
    *path = base::FilePath();
    return true;
  }
  std::u16string text;
  // A non-empty string form is not enough. The number 5 has the form "5" and undefined has the
  // form "undefined", yet both are refused here because the value itself is not a string.
  if (!ConvertValueToWideString(isolate, value, &text)) return false;
  *path = base::FilePath::FromUtf16(text);
  return true;
}

bool ConvertValueToWideString(v8::Isolate* isolate, v8::Local<v8::Value> value, std::u16string* out) {
  if (!value->IsString()) return false;
  std::u16string text;
  if (!ScriptConverter<std::u16string>::FromScript(isolate, value, &text)) return false;
  *out = std::move(text);
  return true;
}

bool ConvertArrayToStringVector(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                std::vector<std::string>* out) {
  return ConvertArray(isolate, value, out);
}

bool ConvertArrayToWideStringVector(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                    std::vector<std::u16string>* out) {
  return ConvertArray(isolate, value, out);
}

bool ConvertValueToWideStringMap(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                 std::map<std::string, std::u16string>* out) {
  if (value.IsEmpty() || !value->IsObject()) return false;
  // Cleared before the names are fetched, so a failure from here on does not bring back the
  // caller's earlier entries. A caller that needs the old map must pass a separate one.
  out->clear();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> object = value.As<v8::Object>();
  v8::Local<v8::Array> names;
  // Index keys are delivered as strings too, so a property such as 0 arrives as the name "0" and
  // goes through the same string conversion as other names.
  if (!object
           ->GetOwnPropertyNames(context, v8::ONLY_ENUMERABLE, v8::KeyConversionMode::kConvertToString)
           .ToLocal(&names))
    return false;
  for (uint32_t i = 0; i < names->Length(); ++i) {
    v8::Local<v8::Value> name, entry;
    std::string key;
    std::u16string text;
    if (!names->Get(context, i).ToLocal(&name) || !ScriptConverter<std::string>::FromScript(isolate, name, &key) ||
        !object->Get(context, name).ToLocal(&entry) || !ConvertValueToWideString(isolate, entry, &text))
      return false;
    (*out)[key] = std::move(text);
  }
  return true;
}

v8::Local<v8::Value> ConvertStringMapToObject(v8::Isolate* isolate, const std::map<std::string, std::string>& map) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> object = v8::Object::New(isolate);
  for (const auto& [key, text] : map) {
    // CreateDataProperty defines an own property instead of assigning one, so setters on the
    // prototype chain are not run and a key such as "__proto__" becomes ordinary data.
    if (!object->CreateDataProperty(context, StringToScript(isolate, key), StringToScript(isolate, text))
             .FromMaybe(false))
      return v8::Local<v8::Value>();
  }
  return object;
}

const char* const* FindCStringInRange(const char* const* first, const char* const* last, std::string_view text) {
  for (; first != last; ++first) {
    // Null entries are skipped, since a string_view cannot be built from a null pointer. They do
    // not end the search: in {"a", null, "b"} the text "b" is found at the third place.
    if (*first && std::string_view(*first) == text) return first;
  }
  return last;
}

void ReturnStringVector(ScriptArguments* args, std::vector<base::FilePath> paths) {
  v8::Local<v8::Value> array = ConvertFilePathVectorToArray(args->isolate(), paths);
  // An empty handle stands for a failed conversion and is not a script value, so it is replaced
  // before it reaches Return.
  if (array.IsEmpty()) array = v8::Undefined(args->isolate());
  args->Return(array);
}

bool ConvertValueToUrl(v8::Isolate* isolate, v8::Local<v8::Value> value, net::Url* out) {
  std::string text;
  if (!ConvertFromScript(isolate, value, &text)) return false;
  *out = net::Url::Parse(text);
  return true;
}

bool ConvertValueToDictionary(v8::Isolate* isolate, v8::Local<v8::Value> value,
                              ScriptDictionary* out) {
  if (value.IsEmpty() || !value->IsObject()) return false;
  *out = ScriptDictionary(isolate, value.As<v8::Object>());
  return true;
}

bool ConvertValueToDictionaryList(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                  std::vector<ScriptDictionary>* out) {
  if (value.IsEmpty() || !value->IsArray()) return false;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  const uint32_t length = array->Length();
  if (length == 0) {
    // Swapping with a temporary also gives up the old vector's storage, which clear() would keep.
    std::vector<ScriptDictionary>().swap(*out);
    return true;
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::vector<ScriptDictionary> list;
  for (uint32_t i = 0; i < length; ++i) {
    v8::Local<v8::Value> element;
    if (!array->Get(context, i).ToLocal(&element)) return false;
    // Starts over an empty object handle as a mere placeholder; ConvertValueToDictionary replaces
    // it before it is stored.
    ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
    if (!ConvertValueToDictionary(isolate, element, &dictionary)) return false;
    list.push_back(std::move(dictionary));
  }
  out->swap(list);
  return true;
}

v8::Local<v8::Value> ConvertFilePathToValue(v8::Isolate* isolate, const base::FilePath& path) {
  return WideStringToScript(isolate, path.AsUtf16());
}

v8::Local<v8::Value> ConvertFilePathVectorToArray(v8::Isolate* isolate,
                                                  const std::vector<base::FilePath>& paths) {
  return ConvertVectorToArray(isolate, paths, [isolate](const base::FilePath& path) {
    return ConvertFilePathToValue(isolate, path);
  });
}

v8::Local<v8::Value> ConvertDictionaryVectorToArray(v8::Isolate* isolate,
                                                    const std::vector<ScriptDictionary>& list) {
  return ConvertVectorToArray(isolate, list, [](const ScriptDictionary& dictionary) {
    return v8::Local<v8::Value>(dictionary.object());
  });
}

void LowerCaseAscii(std::string* text) {
  // Bytes outside A to Z stay as they are, so the length is unchanged and multi-byte UTF-8
  // sequences are not damaged. For example 'Q' (81) becomes 81 - 65 + 97 = 113, 'q'.
  for (char& c : *text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

namespace internal {

// The table must be sorted by EnumTextLess, because the search discards half of the remaining
// range at each step. The normaliser works on a local copy of the text, and the output is written
// on a match only.
bool LookUpEnumText(v8::Isolate* isolate, v8::Local<v8::Value> value, const EnumTableEntry* table,
                    size_t size, int32_t* out, EnumTextNormalizer normalizer) {
  std::string text;
  if (!ConvertFromScript(isolate, value, &text)) return false;
  if (normalizer) normalizer(&text);
  // Lower bound: the first entry not smaller than the text.
  size_t low = 0;
  size_t high = size;
  // Entries below low are smaller than the text, and those from high on are not. For "c" in {"a",
  // "b", "c"}, middle 1 moves low to 2, middle 2 moves high to 2, and entry 2 matches. For "d" low
  // ends at 3, the table size, so the check below must test that before it reads the entry.
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (EnumTextLess(table[middle].text, text)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == size || table[low].text != text) return false;
  *out = table[low].value;
  return true;
}

}  // namespace internal

std::string_view TerminationStatusText(TerminationStatus status) {
  switch (status) {
    case TerminationStatus::kNormalTermination:
      return "clean-exit";
    case TerminationStatus::kAbnormalTermination:
      return "abnormal-exit";
    case TerminationStatus::kProcessWasKilled:
      return "killed";
    case TerminationStatus::kProcessCrashed:
      return "crashed";
    // Leaves the switch to share the exit of values outside the enumeration, because a process
    // that still runs has no termination to describe.
    case TerminationStatus::kStillRunning:
      break;
    case TerminationStatus::kProcessWasKilledByOom:
      return "killed-by-oom";
    case TerminationStatus::kLaunchFailed:
      return "launch-failed";
    case TerminationStatus::kOutOfMemory:
      return "oom";
    case TerminationStatus::kIntegrityFailure:
      return "integrity-failure";
  }
  base::ReportNotReached();
  return {};
}

v8::Local<v8::Value> TerminationStatusToText(v8::Isolate* isolate, TerminationStatus status) {
  v8::Local<v8::String> text = StringToScript(isolate, TerminationStatusText(status));
  // Tests for a handle that could not be made, which is different from a script string of length
  // 0. Callers therefore need no check of their own.
  CHECK(!text.IsEmpty()) << "out of memory making a script string";
  return text;
}

// The views point at string literals, so they stay valid for the whole run. Levels outside 1 to 4,
// such as 0 or 5, take the default.
std::string_view IntegrityLevelText(int32_t level) {
  switch (level) {
    case 1:
      return "untrusted";
    case 2:
      return "low";
    case 3:
      return "medium";
    case 4:
      return "high";
    default:
      return "unknown";
  }
}

v8::Local<v8::Value> IntegrityLevelToText(v8::Isolate* isolate, int32_t level) {
  return StringToScript(isolate, IntegrityLevelText(level));
}

std::optional<ScriptErrorThrower> GetErrorThrowerArgument(ScriptArguments* args,
                                                          const InvokerOptions&) {
  ScriptErrorThrower thrower = ScriptErrorThrower::ForCurrentIsolate();
  // The thrower returned is the one for the isolate of args. The optional is never empty, so a
  // caller cannot take this parameter for a failed conversion.
  thrower = ScriptErrorThrower(args->isolate());
  return thrower;
}

}  // namespace runtime
