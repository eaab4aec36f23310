// Tree values and JSON for the parsing service of the tests: the service's own parse (JsonCpp
// through base/json_text.h) and a one-line JSON text of a tree (doubles with 17 significant digits
// so that they read back the same).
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

inline std::string TreeValueToJson(const base::VariantValue& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  builder["precision"] = 17;
  return Json::writeString(builder, base::VariantValueToJsonValue(value));
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_TREE_VALUE_JSON_H_
