#ifndef BASE_JSON_TEXT_H_
#define BASE_JSON_TEXT_H_

// Header only: base itself does not link JsonCpp; the libraries that read JSON do.

#include <memory>
#include <string>
#include <string_view>

#include <json/reader.h>
#include <json/value.h>

#include "base/values/variant_value.h"

namespace base {

// Reads `text` with a reader made from `builder` (its settings are the caller's). JsonCpp reports
// some failures, nesting past the reader's stack limit among them, by throwing instead of answering
// false: this answers false for every failure, with the reader's message in `errors` when given.
inline bool ParseJsonText(const Json::CharReaderBuilder& builder, std::string_view text, Json::Value* out,
                          std::string* errors = nullptr) {
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), out, errors);
  } catch (const Json::Exception& exception) {
    if (errors) *errors = exception.what();
    return false;
  }
}

// A JSON value as a tree value: objects become dictionaries and arrays lists; integers that fit
// 32 bits stay integers, other numbers become doubles; null is the empty value.
inline VariantValue JsonToVariantValue(const Json::Value& json) {
  switch (json.type()) {
    case Json::booleanValue:
      return VariantValue(json.asBool());
    case Json::intValue:
    case Json::uintValue:
      if (json.isInt()) return VariantValue(json.asInt());
      return VariantValue(json.asDouble());
    case Json::realValue:
      return VariantValue(json.asDouble());
    case Json::stringValue:
      return VariantValue(json.asString());
    case Json::arrayValue: {
      VariantValue::List list;
      list.reserve(json.size());
      for (const Json::Value& item : json) list.push_back(JsonToVariantValue(item));
      return VariantValue(std::move(list));
    }
    case Json::objectValue: {
      VariantValue::Dict dict;
      for (auto it = json.begin(); it != json.end(); ++it) dict[it.name()] = JsonToVariantValue(*it);
      return VariantValue(std::move(dict));
    }
    default:
      return VariantValue();
  }
}

// A tree value as a JSON value: dictionaries become objects and lists arrays; a binary value
// becomes a string of its bytes.
inline Json::Value VariantValueToJsonValue(const VariantValue& value) {
  switch (value.type()) {
    case VariantValue::Type::kNone:
      return Json::Value();
    case VariantValue::Type::kBoolean:
      return Json::Value(value.GetBool());
    case VariantValue::Type::kInteger:
      return Json::Value(value.GetInt());
    case VariantValue::Type::kDouble:
      return Json::Value(value.GetDouble());
    case VariantValue::Type::kString:
      return Json::Value(value.GetString());
    case VariantValue::Type::kBinary:
      return Json::Value(std::string(value.GetBlob().begin(), value.GetBlob().end()));
    case VariantValue::Type::kDictionary: {
      Json::Value out(Json::objectValue);
      for (const auto& [key, item] : value.GetDict()) out[key] = VariantValueToJsonValue(item);
      return out;
    }
    case VariantValue::Type::kList: {
      Json::Value out(Json::arrayValue);
      for (const VariantValue& item : value.GetList()) out.append(VariantValueToJsonValue(item));
      return out;
    }
  }
  return Json::Value();
}

}  // namespace base

#endif  // BASE_JSON_TEXT_H_
