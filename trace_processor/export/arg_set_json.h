// The arguments table of an imported trace as one JSON object per argument set: dotted keys become
// nested members ("a.b[2]" a member a holding an array b), and a few well-known nested members
// move to where the JSON trace format expects them.
#ifndef BRONTILE_TRACE_PROCESSOR_EXPORT_ARG_SET_JSON_H_
#define BRONTILE_TRACE_PROCESSOR_EXPORT_ARG_SET_JSON_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trace_processor/tables/tables.h"

namespace tracing::json_export {

namespace arg_keys {
inline constexpr char kNaN[] = "NaN";
inline constexpr char kInfinity[] = "Infinity";
inline constexpr char kNegativeInfinity[] = "-Infinity";
inline constexpr char kDebug[] = "debug";
inline constexpr char kTask[] = "task";
inline constexpr char kPostedFrom[] = "posted_from";
inline constexpr char kFunctionName[] = "function_name";
inline constexpr char kFileName[] = "file_name";
inline constexpr char kTaskFunction[] = "src_func";
inline constexpr char kTaskFile[] = "src_file";
inline constexpr char kTaskSource[] = "src";
inline constexpr char kLocation[] = "source_location";
}  // namespace arg_keys

// "0x" and the value in lower-case hexadecimal; the bare form has no prefix.
std::string FormatHex64(uint64_t value);
std::string FormatHex64Bare(uint64_t value);

class ArgSetJsonTable {
 public:
  // Arguments whose key holds a larger array index are dropped.
  static constexpr uint32_t kMaxArgumentIndex = 65535;

  explicit ArgSetJsonTable(const trace_processor::TableStore& storage);

  // The set's object; the empty object for an id without one.
  const Json::Value& ArgsForSet(uint32_t set_id) const {
    return set_id < sets_.size() ? sets_[set_id] : empty_;
  }
  size_t size() const { return sets_.size(); }

 private:
  Json::Value ConvertValue(uint32_t row) const;
  void Insert(Json::Value* set, const std::string& key, Json::Value value) const;
  static void Normalize(Json::Value* set);

  const trace_processor::TableStore& storage_;
  std::vector<Json::Value> sets_;
  Json::Value empty_{Json::objectValue};
  Json::Value nan_{arg_keys::kNaN};
  Json::Value infinity_{arg_keys::kInfinity};
  Json::Value negative_infinity_{arg_keys::kNegativeInfinity};
};

}  // namespace tracing::json_export

#endif  // BRONTILE_TRACE_PROCESSOR_EXPORT_ARG_SET_JSON_H_
