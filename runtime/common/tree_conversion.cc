/*
 * Walks a value recursively in either direction between script and VariantValue, and turns native
 * times into script Dates or plain seconds. The exported functions build a short-lived
 * ScriptValueConverter per call. Its ToTree and ToScript handle leaves themselves and hand
 * containers to a list or dictionary helper, which calls back with the depth raised by one. In the
 * script-to-tree direction the converter also keeps the stack of objects being visited, so cycles
 * end the conversion. Failure travels up as an empty optional or handle, and the output parameters
 * are written only after the whole conversion has succeeded.
 */
#include "runtime/common/tree_conversion.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/common/script_converter.h"

namespace runtime {
namespace {

// The time values given for the extreme native times: the ECMAScript limits of a Date.
constexpr double kLatestDateValue = 8.64e15;
constexpr double kEarliestDateValue = -8.64e15;
// Before 1601 by more than the signed range allows once moved to 1970.
constexpr double kSaturatedDateValue = -8.64e15;

// Converts one value with its own bookkeeping of the objects on the current path. Made for one
// conversion and dropped after it.
class ScriptValueConverter {
 public:
  ScriptValueConverter(v8::Isolate* isolate, v8::Local<v8::Context> context)
      : isolate_(isolate), context_(context) {}

  // nullopt: the value cannot be represented (or the conversion failed); `skip` tells the
  // unrepresentable leaf kinds apart from hard failures.
  std::optional<VariantValue> ToTree(v8::Local<v8::Value> value, int depth, bool* skip) {
    *skip = false;
    // This test has to come before the object branch: functions are objects to V8 and would
    // otherwise be converted as dictionaries. Setting `skip` lets the container above carry on
    // without this value.
    if (value->IsUndefined() || value->IsFunction() || value->IsSymbol() || value->IsBigInt() ||
        value->IsExternal()) {
      *skip = true;
      return std::nullopt;
    }
    if (value->IsNull()) return VariantValue();
    if (value->IsBoolean()) return VariantValue(value.As<v8::Boolean>()->Value());
    // An Int32 is also a Number, so the narrower test goes first: 7 becomes an integer, while 7.5
    // and 2147483648 (one past the int32 range) fall through to double.
    if (value->IsInt32()) return VariantValue(static_cast<int>(value.As<v8::Int32>()->Value()));
    if (value->IsNumber()) return VariantValue(value.As<v8::Number>()->Value());
    if (value->IsString()) {
      std::string text;
      ScriptConverter<std::string>::FromScript(isolate_, value, &text);
      return VariantValue(std::move(text));
    }
    if (value->IsArrayBufferView()) {
      v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
      // Only the window of the view is copied: a 4-byte typed array over a 16-byte buffer gives 4
      // bytes. Views, buffers and Dates are objects too, so they are handled before the dictionary
      // fallback.
      VariantValue::Blob bytes(view->ByteLength());
      if (!bytes.empty()) view->CopyContents(bytes.data(), bytes.size());
      return VariantValue(std::move(bytes));
    }
    if (value->IsArrayBuffer() || value->IsSharedArrayBuffer()) {
      // The shared pointer keeps the memory alive while the bytes are copied out of it.
      std::shared_ptr<v8::BackingStore> store =
          value->IsArrayBuffer() ? value.As<v8::ArrayBuffer>()->GetBackingStore()
                                 : value.As<v8::SharedArrayBuffer>()->GetBackingStore();
      const auto* data = static_cast<const uint8_t*>(store->Data());
      return VariantValue(VariantValue::Blob(data, data + store->ByteLength()));
    }
    // An invalid Date has the time value NaN and so becomes a NaN double, not a failure.
    if (value->IsDate()) return VariantValue(value.As<v8::Date>()->ValueOf());
    if (!value->IsObject()) {
      *skip = true;
      return std::nullopt;
    }
    // Leaves have returned by now, so this limit applies to containers: depths 0 to 199 pass and a
    // container at depth 200 fails. `skip` is still false here, which makes the failure end the
    // whole conversion instead of dropping one entry.
    if (depth >= kMaxTreeDepth) return std::nullopt;
    v8::Local<v8::Object> object = value.As<v8::Object>();
    // The path holds just the containers still open, not all those seen. With `{a: x, b: x}` the
    // object x is converted twice, since it was popped after `a`; with `x.self = x` it is still on
    // the path and the conversion fails. The scan is short because the depth limit bounds the
    // path.
    for (v8::Local<v8::Object> open : path_)
      if (open->StrictEquals(object)) return std::nullopt;
    path_.push_back(object);
    std::optional<VariantValue> result =
        value->IsArray() ? ListToTree(value.As<v8::Array>(), depth) : DictToTree(object, depth);
    // Popped on failure as well as success, so each push has its pop and the path matches the
    // recursion.
    path_.pop_back();
    return result;
  }

  v8::MaybeLocal<v8::Value> ToScript(VariantValueView view, int depth) {
    if (depth >= kMaxTreeDepth) return {};
    // The view may refer straight to a dictionary or a list; only when it does neither is
    // `value()` dereferenced below.
    if (const VariantValue::Dict* dict = view.dict()) return DictToScript(*dict, depth);
    if (const VariantValue::List* list = view.list()) return ListToScript(*list, depth);
    const VariantValue& value = *view.value();
    switch (value.type()) {
      case VariantValue::Type::kNone:
        return v8::Null(isolate_);
      case VariantValue::Type::kBoolean:
        return v8::Boolean::New(isolate_, value.GetBool());
      case VariantValue::Type::kInteger:
        return v8::Integer::New(isolate_, value.GetInt());
      case VariantValue::Type::kDouble:
        return v8::Number::New(isolate_, value.GetDouble());
      case VariantValue::Type::kString: {
        v8::Local<v8::String> text = StringToScript(isolate_, value.GetString());
        if (text.IsEmpty()) return {};
        return text;
      }
      case VariantValue::Type::kBinary: {
        const VariantValue::Blob& bytes = value.GetBlob();
        v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate_, bytes.size());
        // The new ArrayBuffer gets its own copy, so script can change it without touching the
        // tree. Empty blobs skip memcpy, whose pointers must be valid even for a length of zero.
        if (!bytes.empty()) std::memcpy(buffer->GetBackingStore()->Data(), bytes.data(), bytes.size());
        return buffer;
      }
      // Same depth, not one more: the value is itself the container, and the helper adds the level
      // for its children.
      case VariantValue::Type::kDictionary:
        return DictToScript(value.GetDict(), depth);
      case VariantValue::Type::kList:
        return ListToScript(value.GetList(), depth);
    }
    return {};
  }

 private:
  std::optional<VariantValue> ListToTree(v8::Local<v8::Array> array, int depth) {
    VariantValue::List list;
    // The length is read once. A getter that shortens the array during the loop makes the later
    // indices read as undefined, which become none.
    const uint32_t length = array->Length();
    list.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
      v8::Local<v8::Value> element;
      if (!array->Get(context_, i).ToLocal(&element)) return std::nullopt;
      bool skip = false;
      std::optional<VariantValue> converted = ToTree(element, depth + 1, &skip);
      if (!converted && !skip) return std::nullopt;
      // Unrepresentable elements keep their place so that later indices do not shift: `[1,
      // undefined, 3]` becomes a list of 1, none, 3.
      list.push_back(converted ? std::move(*converted) : VariantValue());
    }
    return VariantValue(std::move(list));
  }

  std::optional<VariantValue> DictToTree(v8::Local<v8::Object> object, int depth) {
    v8::Local<v8::Array> keys;
    // Index keys arrive as strings through kConvertToString, so a property 0 gets the name "0".
    // The call itself can fail, for instance when a Proxy trap throws.
    if (!object
             ->GetOwnPropertyNames(context_,
                                   static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE |
                                                                   v8::SKIP_SYMBOLS),
                                   v8::KeyConversionMode::kConvertToString)
             .ToLocal(&keys))
      return std::nullopt;
    VariantValue::Dict::container_type entries;
    const uint32_t count = keys->Length();
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      v8::Local<v8::Value> key;
      v8::Local<v8::Value> element;
      // Reading a property may run script. If an earlier getter deleted this key, the read gives
      // undefined and the key is left out below.
      if (!keys->Get(context_, i).ToLocal(&key) || !object->Get(context_, key).ToLocal(&element))
        return std::nullopt;
      std::string name;
      if (!ScriptConverter<std::string>::FromScript(isolate_, key, &name)) continue;
      bool skip = false;
      std::optional<VariantValue> converted = ToTree(element, depth + 1, &skip);
      if (!converted) {
        // With `{a: 1, f() {}}` only `a` reaches the dictionary; a hard failure inside any element
        // gives up the rest.
        if (skip) continue;
        return std::nullopt;
      }
      entries.emplace_back(std::move(name), std::move(*converted));
    }
    // Property order is not key order: sorted once here rather than per insertion.
    return VariantValue(VariantValue::Dict(std::move(entries)));
  }

  v8::MaybeLocal<v8::Value> DictToScript(const VariantValue::Dict& dict, int depth) {
    v8::Local<v8::Object> object = v8::Object::New(isolate_);
    for (const auto& [key, element] : dict) {
      v8::Local<v8::Value> converted;
      if (!ToScript(element, depth + 1).ToLocal(&converted)) return {};
      v8::Local<v8::String> name = StringToScript(isolate_, key);
      // CreateDataProperty defines an own property without running setters, so a key such as
      // `__proto__` stays plain data and does not change the object's prototype.
      if (name.IsEmpty() || !object->CreateDataProperty(context_, name, converted).FromMaybe(false))
        return {};
    }
    return object;
  }

  v8::MaybeLocal<v8::Value> ListToScript(const VariantValue::List& list, int depth) {
    v8::Local<v8::Array> array = v8::Array::New(isolate_, static_cast<int>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
      v8::Local<v8::Value> converted;
      if (!ToScript(list[i], depth + 1).ToLocal(&converted)) return {};
      if (!array->CreateDataProperty(context_, static_cast<uint32_t>(i), converted).FromMaybe(false))
        return {};
    }
    return array;
  }

  v8::Isolate* isolate_;
  v8::Local<v8::Context> context_;
  // Containers being converted, outermost first. These are local handles, valid only within the
  // caller's handle scope, so the converter must not outlive it.
  std::vector<v8::Local<v8::Object>> path_;
};

std::optional<VariantValue> ConvertToTree(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  ScriptValueConverter converter(isolate, isolate->GetCurrentContext());
  bool skip = false;
  // `skip` is dropped here: with no container above to leave the value out, an unrepresentable top
  // value counts as a failure like the others.
  return converter.ToTree(value, 0, &skip);
}

}  // namespace

bool ScriptToVariantValue(v8::Isolate* isolate, v8::Local<v8::Value> value, VariantValue* out) {
  std::optional<VariantValue> result = ConvertToTree(isolate, value);
  if (!result) return false;
  *out = std::move(*result);
  return true;
}

bool ScriptToVariantDict(v8::Isolate* isolate, v8::Local<v8::Value> value, VariantValue::Dict* out) {
  std::optional<VariantValue> result = ConvertToTree(isolate, value);
  // The kind is checked after the full conversion, so the getters of an array have already run by
  // the time it is refused.
  if (!result || !result->is_dict()) return false;
  *out = std::move(result->GetDict());
  return true;
}

v8::Local<v8::Value> VariantValueViewToScript(v8::Isolate* isolate, VariantValueView view) {
  // The handles made for nested values are released on return; only the escaped result moves to
  // the caller's scope.
  v8::EscapableHandleScope scope(isolate);
  ScriptValueConverter converter(isolate, isolate->GetCurrentContext());
  v8::Local<v8::Value> result;
  if (!converter.ToScript(view, 0).ToLocal(&result)) return v8::Local<v8::Value>();
  return scope.Escape(result);
}

v8::Local<v8::Object> ConvertStringMapToScript(v8::Isolate* isolate,
                                               const std::map<std::string, std::string>& map) {
  v8::Local<v8::Object> object = v8::Object::New(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  for (const auto& [key, value] : map) {
    v8::Local<v8::String> script_value = StringToScript(isolate, value);
    v8::Local<v8::String> name = StringToScript(isolate, key);
    // A break keeps the entries already set, so the caller receives a partial object and not an
    // empty handle.
    if (script_value.IsEmpty() || name.IsEmpty()) break;
    if (!object->CreateDataProperty(context, name, script_value).FromMaybe(false)) break;
  }
  return object;
}

v8::Local<v8::Value> TimeToScriptDate(v8::Isolate* isolate, base::Time time) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t t = time.ToInternalValue();
  double time_value;
  // Zero is the null time, so it is caught before the shift; otherwise it would come out as a date
  // in 1601.
  if (t == 0) {
    time_value = 0;
  } else if (t == kMax) {
    time_value = kLatestDateValue;
  } else if (t == kMin) {
    time_value = kEarliestDateValue;
  } else {
    int64_t d;
    // Moves the epoch from 1601 to 1970, then microseconds become milliseconds: a time 1,500,000
    // above the offset gives 1500.0. An overflow is folded into kMin so that it takes the
    // saturated value.
    if (__builtin_sub_overflow(t, base::Time::kTimeTToMicrosecondsOffset, &d)) d = kMin;
    time_value = (d == kMin || d == kMax) ? kSaturatedDateValue : static_cast<double>(d) / 1000.0;
  }
  v8::Local<v8::Value> date;
  if (!v8::Date::New(isolate->GetCurrentContext(), time_value).ToLocal(&date))
    return v8::Null(isolate);
  return date;
}

double CertificateTimeToScript(int64_t time) {
  if (time == 0) return 0;
  // The extremes are matched before the subtraction, which would turn the maximum into an ordinary
  // finite number.
  if (time == std::numeric_limits<int64_t>::max()) return std::numeric_limits<double>::infinity();
  if (time == std::numeric_limits<int64_t>::min()) return -std::numeric_limits<double>::infinity();
  int64_t since_1970;
  if (__builtin_sub_overflow(time, base::Time::kTimeTToMicrosecondsOffset, &since_1970))
    return -std::numeric_limits<double>::infinity();
  // Seconds, unlike the milliseconds of TimeToScriptDate: 1,500,000 microseconds past 1970 gives
  // 1.5.
  return static_cast<double>(since_1970) / 1000000.0;
}

}  // namespace runtime
