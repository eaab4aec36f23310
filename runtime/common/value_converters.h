// Conversions between script values and native values for the types that ScriptConverter does not
// handle by itself: file paths, UTF-16 strings that must really be strings, string lists, lists
// turned into arrays, texts looked up in enumeration tables, dictionaries, and two fixed
// enumeration-to-text tables.
//
// Readers: (isolate, value, out) -> bool; they never throw and leave `out` untouched when they
// fail. Writers: (isolate, native value) -> script handle, empty when the conversion failed.
#ifndef BRONTILE_RUNTIME_COMMON_VALUE_CONVERTERS_H_
#define BRONTILE_RUNTIME_COMMON_VALUE_CONVERTERS_H_

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/base/url.h"
#include "base/files/file_path.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {

// null leaves `path` unchanged (true); a value whose string form is empty ("", [], an object that
// stringifies to "") gives the empty path; otherwise only a script string converts. The text is
// taken as it is: not normalised, not checked against the file system.
bool ConvertValueToFilePath(v8::Isolate* isolate, v8::Local<v8::Value> value, base::FilePath* path);

// Script strings only: numbers, booleans, objects and undefined are refused.
bool ConvertValueToWideString(v8::Isolate* isolate, v8::Local<v8::Value> value, std::u16string* out);

// Arrays whose every element is a script string; all or nothing.
bool ConvertArrayToStringVector(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                std::vector<std::string>* out);
bool ConvertArrayToWideStringVector(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                    std::vector<std::u16string>* out);

// A bound function's parameter of this type takes an array of strings.
template <>
struct ScriptConverter<std::vector<std::string>> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, std::vector<std::string>* out) {
    return ConvertArrayToStringVector(isolate, value, out);
  }
};

// An object's own enumerable properties, in order, as name -> UTF-16 text (script strings only).
// False, `out` untouched, for a value that is not an object; otherwise `out` is cleared first and
// the walk stops with false at the first name or value that does not convert (the pairs stored
// until then stay).
bool ConvertValueToWideStringMap(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                 std::map<std::string, std::u16string>* out);
// An object with one string property per entry, in key order.
v8::Local<v8::Value> ConvertStringMapToObject(v8::Isolate* isolate, const std::map<std::string, std::string>& map);
// Any object; replaces `out` on success.
// A string parsed as a URL: true also when the text is no URL (the output then holds an invalid
// one); false for a value that is not text.
bool ConvertValueToUrl(v8::Isolate* isolate, v8::Local<v8::Value> value, net::Url* out);

bool ConvertValueToDictionary(v8::Isolate* isolate, v8::Local<v8::Value> value,
                              ScriptDictionary* out);
// An array whose every element is an object, as dictionaries over those objects in order; all or
// nothing: false (`out` untouched) for a value that is not an array, or at the first element that
// cannot be read or is not an object. An empty array empties `out`.
bool ConvertValueToDictionaryList(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                  std::vector<ScriptDictionary>* out);

// A bound function's parameter of this type takes an array of objects.
template <>
struct ScriptConverter<std::vector<ScriptDictionary>> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, std::vector<ScriptDictionary>* out) {
    return ConvertValueToDictionaryList(isolate, value, out);
  }
};

v8::Local<v8::Value> ConvertFilePathToValue(v8::Isolate* isolate, const base::FilePath& path);
// An array of the paths' texts, in order; empty when an element cannot be made.
v8::Local<v8::Value> ConvertFilePathVectorToArray(v8::Isolate* isolate,
                                                  const std::vector<base::FilePath>& paths);
v8::Local<v8::Value> ConvertDictionaryVectorToArray(v8::Isolate* isolate,
                                                    const std::vector<ScriptDictionary>& list);

// ---- Enumeration tables ---------------------------------------------------------------------

struct EnumTableEntry {
  std::string_view text;
  int32_t value;
};

// Byte-wise order of the texts; on a common prefix the shorter comes first.
constexpr bool EnumTextLess(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

// For static_assert next to each table: a lookup in an unsorted table silently misses.
template <size_t N>
constexpr bool IsSortedEnumTable(const EnumTableEntry (&table)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (!EnumTextLess(table[i - 1].text, table[i].text)) return false;
  return true;
}

// Changes the text read from script in place before the lookup (for example to fold case).
using EnumTextNormalizer = std::function<void(std::string*)>;
// The normaliser of tables whose texts match in any ASCII letter case (their texts are lower case).
void LowerCaseAscii(std::string* text);

namespace internal {
bool LookUpEnumText(v8::Isolate* isolate, v8::Local<v8::Value> value, const EnumTableEntry* table,
                    size_t size, int32_t* out, EnumTextNormalizer normalizer);
}  // namespace internal

// Reads a script string and finds its exact, case-sensitive text in the sorted table (after the
// normaliser, when one is given).
template <size_t N>
bool ConvertValueToEnumTable(v8::Isolate* isolate, v8::Local<v8::Value> value,
                             const EnumTableEntry (&table)[N], int32_t* out,
                             EnumTextNormalizer normalizer = nullptr) {
  return internal::LookUpEnumText(isolate, value, table, N, out, std::move(normalizer));
}

inline bool ConvertValueToEnumTable3(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                     const EnumTableEntry (&table)[3], int32_t* out,
                                     EnumTextNormalizer normalizer = nullptr) {
  return ConvertValueToEnumTable(isolate, value, table, out, std::move(normalizer));
}
inline bool ConvertValueToEnumTable4(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                     const EnumTableEntry (&table)[4], int32_t* out,
                                     EnumTextNormalizer normalizer = nullptr) {
  return ConvertValueToEnumTable(isolate, value, table, out, std::move(normalizer));
}

// ---- Fixed enumeration texts ----------------------------------------------------------------

// Child-process termination statuses, as the engine's process launcher reports them.
enum class TerminationStatus : int32_t {
  kNormalTermination = 0,
  kAbnormalTermination = 1,
  kProcessWasKilled = 2,
  kProcessCrashed = 3,
  kStillRunning = 4,
  kProcessWasKilledByOom = 5,
  kLaunchFailed = 6,
  kOutOfMemory = 7,
  kIntegrityFailure = 8,
};

// A fixed text per status; a still-running process or an unknown status is reported as an
// impossible case and gives "".
v8::Local<v8::Value> TerminationStatusToText(v8::Isolate* isolate, TerminationStatus status);
std::string_view TerminationStatusText(TerminationStatus status);

// Process integrity levels 1 (untrusted) to 4 (high); anything else is "unknown".
v8::Local<v8::Value> IntegrityLevelToText(v8::Isolate* isolate, int32_t level);
std::string_view IntegrityLevelText(int32_t level);

// The first entry of [first, last) whose text equals `text` (same length, same bytes); `last` when
// there is none.
const char* const* FindCStringInRange(const char* const* first, const char* const* last, std::string_view text);

// Sets the call's result to an array of the paths' texts (undefined when it cannot be made).
void ReturnStringVector(ScriptArguments* args, std::vector<base::FilePath> paths);

// ---- Bound-method parameter -----------------------------------------------------------------

// Supplies the error-thrower parameter of a bound native method: a thrower for the call's isolate.
// Takes no script argument.
std::optional<ScriptErrorThrower> GetErrorThrowerArgument(ScriptArguments* args,
                                                          const InvokerOptions& options);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_VALUE_CONVERTERS_H_
