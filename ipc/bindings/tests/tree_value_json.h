// Tree values and JSON for the parsing service of the tests: the service's own parse (JsonCpp
// through base/json_text.h) and a one-line JSON text of a tree (binary values as arrays of byte
// numbers, doubles with 17 significant digits so that they read back the same).
#ifndef BRONTILE_IPC_BINDINGS_TESTS_TREE_VALUE_JSON_H_
#define BRONTILE_IPC_BINDINGS_TESTS_TREE_VALUE_JSON_H_

#include <json/writer.h>

#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/values/variant_value.h"

namespace ipc::bindings::testing {

// Option bit 0 of ParseText: strict JSON (no comments, repeated keys refused, one value only).
inline constexpr uint32_t kStrictJsonOption = 1;

// False with the reader's message in `error` (never empty) for a text that is no JSON.
inline bool ParseTreeValue(std::string_view text, uint32_t options, base::VariantValue* out, std::string* error) {
  Json::CharReaderBuilder builder;
  if (options & kStrictJsonOption) Json::CharReaderBuilder::strictMode(&builder.settings_);
  Json::Value json;
  std::string errors;
  if (!base::ParseJsonText(builder, text, &json, &errors)) {
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
    *error = errors.empty() ? "not JSON" : errors;
    return false;
  }
  *out = base::JsonToVariantValue(json);
  return true;
}

inline Json::Value TreeValueToJsonValue(const base::VariantValue& value) {
  switch (value.type()) {
    case base::VariantValue::Type::kBoolean:
      return Json::Value(value.GetBool());
    case base::VariantValue::Type::kInteger:
      return Json::Value(value.GetInt());
    case base::VariantValue::Type::kDouble:
      return Json::Value(value.GetDouble());
    case base::VariantValue::Type::kString:
      return Json::Value(value.GetString());
    case base::VariantValue::Type::kBinary: {
      Json::Value bytes(Json::arrayValue);
      for (uint8_t byte : value.GetBlob()) bytes.append(Json::Value(static_cast<int>(byte)));
      return bytes;
    }
    case base::VariantValue::Type::kDictionary: {
      Json::Value object(Json::objectValue);
      for (const auto& [key, item] : value.GetDict()) object[key] = TreeValueToJsonValue(item);
      return object;
    }
    case base::VariantValue::Type::kList: {
      Json::Value list(Json::arrayValue);
      for (const base::VariantValue& item : value.GetList()) list.append(TreeValueToJsonValue(item));
      return list;
    }
    default:
      return Json::Value();
  }
}

inline std::string TreeValueToJson(const base::VariantValue& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  builder["precision"] = 17;
  return Json::writeString(builder, TreeValueToJsonValue(value));
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_TREE_VALUE_JSON_H_
