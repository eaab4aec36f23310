/*
 * Buffers one row's arguments, at most one per key, until Flush writes them to the argument table
 * under a single new set id and resets the sink for the next row.
 */
#include "trace_processor/importers/argument_sink.h"

namespace trace_processor {

void ArgumentSink::Add(StringId flat_key, StringId key, const ArgValue& value, Policy policy) {
  for (Arg& arg : args_) {
    if (arg.key == key) {
      if (policy == Policy::kReplace) {
        arg.flat_key = flat_key;
        arg.value = value;
      }
      return;
    }
  }
  args_.push_back({flat_key, key, value});
}

// A key that was never incremented has no entry and reads as 0, so increments return 1, then 2.
uint64_t ArgumentSink::NextArrayIndex(StringId key) const {
  for (const auto& [array_key, index] : array_indexes_) {
    if (array_key == key)
      return index;
  }
  return 0;
}

uint64_t ArgumentSink::IncrementArrayIndex(StringId key) {
  for (auto& [array_key, index] : array_indexes_) {
    if (array_key == key)
      return ++index;
  }
  array_indexes_.emplace_back(key, 1);
  return 1;
}

// Reads only the last row, so rows must be appended in set order: after set 7 comes 8. An empty
// table starts at 1, which leaves 0 free to mean no set.
uint32_t NextArgumentSetId(const TableStore& storage) {
  const ArgumentTable& table = storage.argument_table;
  return table.row_count() == 0 ? 1 : table.argument_set_store().Get(table.row_count() - 1) + 1;
}

uint32_t ArgumentSink::Flush() {
  // Cleared before the empty check, so that a row without arguments does not pass its array
  // counters on to the next.
  array_indexes_.clear();
  if (args_.empty())
    return 0;
  // Taken once before the loop, as each inserted row would raise the next id.
  const uint32_t set_id = NextArgumentSetId(*storage_);
  StringInterner* strings = storage_->string_interner();
  for (const Arg& arg : args_) {
    ArgumentTable::Row row;
    row.argument_set = set_id;
    row.flat_key = arg.flat_key;
    row.key = arg.key;
    row.value_type = strings->Intern(kArgKindNames[arg.value.kind]);
    switch (arg.value.kind) {
      case ArgValue::kString:
      case ArgValue::kJson:
        row.string_value = arg.value.string_value;
        break;
      case ArgValue::kReal:
        row.real_value = arg.value.real_value;
        break;
      case ArgValue::kNull:
        break;
      default:
        row.int_value = arg.value.int_value;
    }
    storage_->argument_table.Insert(row);
  }
  args_.clear();
  return set_id;
}

}  // namespace trace_processor
