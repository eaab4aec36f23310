// JSON text as a tree value (base::VariantValue): objects become dictionaries, arrays lists;
// integers that fit 32 bits stay integers, other numbers become doubles. Nothing for text that is
// no JSON. For the action-sequence harness and its tests.
#ifndef BRONTILE_FUZZ_RENDER_COMMON_JSON_TREE_VALUE_H_
#define BRONTILE_FUZZ_RENDER_COMMON_JSON_TREE_VALUE_H_

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/values/variant_value.h"

namespace fuzz {

inline base::VariantValue JsonToTreeValue(const Json::Value& json) {
  switch (json.type()) {
    case Json::booleanValue:
      return base::VariantValue(json.asBool());
    case Json::intValue:
    case Json::uintValue:
      if (json.isInt()) return base::VariantValue(json.asInt());
      return base::VariantValue(json.asDouble());
    case Json::realValue:
      return base::VariantValue(json.asDouble());
    case Json::stringValue:
      return base::VariantValue(json.asString());
    case Json::arrayValue: {
      base::VariantValue::List list;
      for (const Json::Value& item : json) list.push_back(JsonToTreeValue(item));
      return base::VariantValue(std::move(list));
    }
    case Json::objectValue: {
      base::VariantValue::Dict dict;
      for (const std::string& key : json.getMemberNames()) dict.emplace(key, JsonToTreeValue(json[key]));
      return base::VariantValue(std::move(dict));
    }
    default:
      return base::VariantValue();
  }
}

inline std::optional<base::VariantValue> ParseJsonTreeValue(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  Json::Value json;
  if (!base::ParseJsonText(builder, text, &json)) return std::nullopt;
  return JsonToTreeValue(json);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_RENDER_COMMON_JSON_TREE_VALUE_H_
