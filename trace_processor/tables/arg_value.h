// Typed values of the arguments table: a row's value kind is the text of its value_type column;
// numbers (integers, pointers, booleans) sit in int_value, texts (strings, JSON) in string_value,
// reals in real_value.
#ifndef BRONTILE_TRACE_PROCESSOR_TABLES_ARG_VALUE_H_
#define BRONTILE_TRACE_PROCESSOR_TABLES_ARG_VALUE_H_

#include <cstdint>
#include <cstring>
#include <string_view>

#include "trace_processor/tables/tables.h"

namespace trace_processor {

struct ArgValue {
  enum Kind : uint32_t { kInt, kUint, kString, kReal, kPointer, kBool, kJson, kNull };
  Kind kind = kNull;
  int64_t int_value = 0;         // kInt, and the bits of kUint, kPointer, kBool
  StringId string_value = 0;     // kString, kJson
  double real_value = 0;         // kReal

  static ArgValue Int(int64_t v) { return {kInt, v}; }
  static ArgValue Uint(uint64_t v) { return {kUint, static_cast<int64_t>(v)}; }
  static ArgValue Pointer(uint64_t v) { return {kPointer, static_cast<int64_t>(v)}; }
  static ArgValue Bool(bool v) { return {kBool, v ? 1 : 0}; }
  static ArgValue String(StringId id) { return {kString, 0, id}; }
  static ArgValue Json(StringId id) { return {kJson, 0, id}; }
  static ArgValue Real(double v) { return {kReal, 0, 0, v}; }
  static ArgValue Null() { return {}; }
};

inline constexpr const char* kArgKindNames[] = {"int", "uint", "string", "real", "pointer", "bool", "json", "null"};

// Appends a row to the arguments table; answers its row.
inline uint32_t InsertArgument(TableStore* storage, uint32_t set_id, std::string_view flat_key, std::string_view key,
                               const ArgValue& value) {
  StringInterner* strings = storage->string_interner();
  ArgumentTable::Row row;
  row.argument_set = set_id;
  row.flat_key = strings->Intern(flat_key);
  row.key = strings->Intern(key);
  row.value_type = strings->Intern(kArgKindNames[value.kind]);
  switch (value.kind) {
    case ArgValue::kString:
    case ArgValue::kJson:
      row.string_value = value.string_value;
      break;
    case ArgValue::kReal:
      row.real_value = value.real_value;
      break;
    case ArgValue::kNull:
      break;
    default:
      row.int_value = value.int_value;
  }
  return storage->argument_table.Insert(row).row;
}

// The value at row `row` of the arguments table; an unknown kind reads as null.
inline ArgValue ArgValueAtRow(const TableStore& storage, uint32_t row) {
  const ArgumentTable& args = storage.argument_table;
  const std::string_view kind = storage.string_interner()->Get(args.value_type_store().Get(row));
  ArgValue value;
  for (uint32_t k = 0; k < std::size(kArgKindNames); ++k) {
    if (kind == kArgKindNames[k])
      value.kind = static_cast<ArgValue::Kind>(k);
  }
  value.int_value = args.int_value_store().Get(row).value_or(0);
  value.string_value = args.string_value_store().Get(row);
  value.real_value = args.real_value_store().Get(row).value_or(0);
  return value;
}

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_TABLES_ARG_VALUE_H_
