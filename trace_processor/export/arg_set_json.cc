/*
 * Turns the flat argument rows of a trace into one nested JSON object per argument set. The
 * constructor does the work in two passes: ConvertValue and Insert handle the rows one by one,
 * then Normalize moves well-known members within each finished set. Normalize has to wait for the
 * last row, since the members it moves may come from several rows. After construction the table is
 * only read.
 */
#include "trace_processor/export/arg_set_json.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/json_text.h"
#include "base/logging.h"
#include "trace_processor/tables/arg_value.h"
#include "tracing/base/fatal.h"

namespace tracing::json_export {

using trace_processor::ArgValue;

std::string FormatHex64Bare(uint64_t value) {
  // Sixteen digits hold the largest 64-bit value and the seventeenth char its terminator; 255
  // gives "ff" and 0 gives "0".
  char text[17];
  std::snprintf(text, sizeof(text), "%" PRIx64, value);
  return text;
}

std::string FormatHex64(uint64_t value) { return "0x" + FormatHex64Bare(value); }

ArgSetJsonTable::ArgSetJsonTable(const trace_processor::TableStore& storage) : storage_(storage) {
  const trace_processor::ArgumentTable& args = storage.argument_table;
  const uint32_t rows = args.row_count();
  if (rows == 0) {
    sets_.assign(1, empty_);
    return;
  }
  // The last row's set id sizes the vector, so no row may have a greater one. A last id of 7 gives
  // eight objects, 0 to 7, and ids without rows stay empty objects. The check in the loop stops a
  // row that would index past the end.
  const uint32_t last = args.argument_set_store().Get(rows - 1);
  sets_.assign(size_t{last} + 1, empty_);
  for (uint32_t row = 0; row < rows; ++row) {
    const uint32_t set = args.argument_set_store().Get(row);
    TRACING_CHECK(set <= last) << "argument set " << set << " at row " << row << " after the last row's " << last;
    Insert(&sets_[set], std::string(storage.string_interner()->Get(args.key_store().Get(row))), ConvertValue(row));
  }
  for (Json::Value& set : sets_)
    Normalize(&set);
}

Json::Value ArgSetJsonTable::ConvertValue(uint32_t row) const {
  const ArgValue value = trace_processor::ArgValueAtRow(storage_, row);
  switch (value.kind) {
    case ArgValue::kInt:
      return Json::Int64(value.int_value);
    case ArgValue::kUint:
      // The stored signed bits are read as unsigned, so -1 becomes 18446744073709551615.
      return Json::UInt64(static_cast<uint64_t>(value.int_value));
    case ArgValue::kBool:
      return value.int_value != 0;
    case ArgValue::kString:
      return std::string(storage_.string_interner()->Get(value.string_value));
    case ArgValue::kReal:
      // JSON has no number for NaN or the infinities, so they go out as strings.
      if (std::isnan(value.real_value))
        return nan_;
      if (std::isinf(value.real_value))
        return value.real_value > 0 ? infinity_ : negative_infinity_;
      return value.real_value;
    case ArgValue::kPointer:
      return FormatHex64(static_cast<uint64_t>(value.int_value));
    case ArgValue::kNull:
      return FormatHex64(0);
    case ArgValue::kJson: {
      const std::string_view text = storage_.string_interner()->Get(value.string_value);
      Json::CharReaderBuilder builder;
      Json::Value parsed;
      // Text that does not parse gives a null, which is still inserted under its key.
      if (!base::ParseJsonText(builder, text, &parsed))
        return Json::Value();
      return parsed;
    }
  }
  TRACING_CHECK(false) << "argument row " << row << " has an unknown value kind";
  return Json::Value();
}

// Splits the key, walks the path without changing anything, and creates members only once the walk
// has passed. For "a.b[2]" the steps are a, b and index 2. A path through an existing value of
// another kind is dropped: with "a" already 5, "a.b" returns early. The final place is not tested,
// so the last row of a repeated key wins.
void ArgSetJsonTable::Insert(Json::Value* set, const std::string& key, Json::Value value) const {
  // The path as steps (a member name, or an array index), checked before anything is created so
  // that a dropped argument leaves no trace.
  struct Step {
    std::string name;
    Json::ArrayIndex index = 0;
    bool is_index = false;
  };
  std::vector<Step> steps;
  size_t start = 0;
  for (;;) {
    const size_t dot = key.find('.', start);
    const std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const size_t bracket = part.find('[');
    steps.push_back({part.substr(0, bracket)});
    for (size_t open = bracket; open != std::string::npos; open = part.find('[', open + 1)) {
      const size_t close = part.find(']', open + 1);
      const std::string index =
          part.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
      if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) {
        LOG(ERROR) << "argument key part \"" << part << "\" has an index that is not a number";
        return;
      }
      // An index past the bound would make the array that large.
      const size_t digits = index.find_first_not_of('0');
      // Leading zeros do not count, so "00012" is 12. More than five digits are refused before
      // std::stoul sees them, which keeps it from overflowing.
      if (digits != std::string::npos && (index.size() - digits > 5 || std::stoul(index) > kMaxArgumentIndex)) {
        LOG(ERROR) << "argument key part \"" << part << "\" has an index above " << kMaxArgumentIndex;
        return;
      }
      steps.push_back({std::string(), static_cast<Json::ArrayIndex>(std::stoul(index)), true});
    }
    if (dot == std::string::npos)
      break;
    start = dot + 1;
  }
  const Json::Value* probe = set;
  for (const Step& step : steps) {
    if (probe->isNull())
      break;  // the rest is created
    if (step.is_index) {
      if (!probe->isArray())
        return;
      probe = step.index < probe->size() ? &(*probe)[step.index] : &Json::Value::nullSingleton();
    } else {
      if (!probe->isObject())
        return;
      const Json::Value* member = probe->find(step.name.data(), step.name.data() + step.name.size());
      probe = member ? member : &Json::Value::nullSingleton();
    }
  }
  // jsoncpp's operator[] creates what is missing and fills array gaps with null: index 2 in a new
  // array leaves 0 and 1 null.
  Json::Value* target = set;
  for (const Step& step : steps)
    target = step.is_index ? &(*target)[step.index] : &(*target)[step.name];
  *target = std::move(value);
}

void ArgSetJsonTable::Normalize(Json::Value* set) {
  using namespace arg_keys;
  Json::Value& object = *set;
  if (object.isMember(kDebug)) {
    // Copied first, because removeMember destroys the original. The members then replace top-level
    // ones of the same name.
    const Json::Value debug = object[kDebug];
    object.removeMember(kDebug);
    if (debug.isObject()) {
      for (const std::string& name : debug.getMemberNames())
        object[name] = debug[name];
    }
  }
  if (object.isMember(kTask) && object[kTask].isObject() && object[kTask].isMember(kPostedFrom)) {
    const Json::Value posted_from = object[kTask][kPostedFrom];
    object[kTask].removeMember(kPostedFrom);
    // With a function name, function and file get separate members; a file name alone goes to the
    // single source member.
    if (posted_from.isObject() && posted_from.isMember(kFunctionName)) {
      object[kTaskFunction] = posted_from[kFunctionName];
      object[kTaskFile] = posted_from[kFileName];
    } else if (posted_from.isObject() && posted_from.isMember(kFileName)) {
      object[kTaskSource] = posted_from[kFileName];
    }
  }
  if (object.isMember(kTask) && object[kTask].empty())
    object.removeMember(kTask);
  if (object.isMember(kLocation)) {
    const Json::Value location = object[kLocation];
    if (location.isObject() && location.isMember(kFunctionName)) {
      object[kFunctionName] = location[kFunctionName];
      object[kFileName] = location[kFileName];
      object.removeMember(kLocation);
    }
  }
}

}  // namespace tracing::json_export
