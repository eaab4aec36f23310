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

inline std::optional<base::VariantValue> ParseJsonTreeValue(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  Json::Value json;
  if (!base::ParseJsonText(builder, text, &json)) return std::nullopt;
  return base::JsonToVariantValue(json);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_RENDER_COMMON_JSON_TREE_VALUE_H_
