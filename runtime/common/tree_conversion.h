// Conversions between script values and tree values (VariantValue), of string maps to script
// objects, and of native times to script Dates. All work in the isolate's current context.
//
// Script to tree:
//   null -> none; booleans; numbers that are 32-bit integers -> integer, other numbers -> double;
//   strings (UTF-8); ArrayBuffers and their views (typed arrays, DataViews, Buffers) -> binary (a
//   copy of the viewed bytes); Dates -> double (their time value); arrays -> list; other objects ->
//   dictionary of their own enumerable string-keyed properties (getters run).
//   undefined, functions, symbols and BigInts cannot be represented: at the top they fail the
//   conversion, as a dictionary value the key is left out, as a list element they become none.
//   An object that contains itself, nesting deeper than kMaxTreeDepth, or a getter that throws
//   (its exception stays pending) fails the whole conversion.
// Tree to script:
//   none -> null; integer and double -> number; string; binary -> ArrayBuffer; dictionary -> a new
//   object (own data properties in key order); list -> a new array.
#ifndef BRONTILE_RUNTIME_COMMON_TREE_CONVERSION_H_
#define BRONTILE_RUNTIME_COMMON_TREE_CONVERSION_H_

#include <v8.h>

#include <map>
#include <string>

#include "base/time/time.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/variant_value.h"

namespace runtime {

inline constexpr int kMaxTreeDepth = 200;

// False, with `out` unchanged, when the value cannot be represented.
bool ScriptToVariantValue(v8::Isolate* isolate, v8::Local<v8::Value> value, VariantValue* out);
// Accepts only values that convert to a dictionary (not arrays, not strings).
bool ScriptToVariantDict(v8::Isolate* isolate, v8::Local<v8::Value> value, VariantValue::Dict* out);
// An empty handle when the engine cannot make part of the value (a string too long for it).
v8::Local<v8::Value> VariantValueViewToScript(v8::Isolate* isolate, VariantValueView view);

// A bound parameter of this type reads its argument with ScriptToVariantDict.
template <>
struct ScriptConverter<VariantValue::Dict> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, VariantValue::Dict* out) {
    return ScriptToVariantDict(isolate, value, out);
  }
};

// An object with each entry as an own property, in key order; stops at the first refused one.
v8::Local<v8::Object> ConvertStringMapToScript(v8::Isolate* isolate,
                                               const std::map<std::string, std::string>& map);

// A Date of the time (microseconds since 1601); the null time gives the Date of 1970-01-01, the
// infinitely late and early times the latest and earliest Dates. Null when the engine cannot make
// the Date. Never throws.
v8::Local<v8::Value> TimeToScriptDate(v8::Isolate* isolate, base::Time time);

// Microseconds since 1601 as seconds since 1970, the plain-number form of times in records
// (certificate validity, upload file times): 0 stays 0, the extreme values are the infinities.
double CertificateTimeToScript(int64_t time);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_TREE_CONVERSION_H_
