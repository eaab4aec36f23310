// Collects the arguments of one row (a slice, a raw event, a process) and writes them as one new
// argument set. Sets are numbered in the order they are written, so the arguments table stays
// ordered by set.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_ARGUMENT_SINK_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_ARGUMENT_SINK_H_

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "trace_processor/tables/arg_value.h"

namespace trace_processor {

class ArgumentSink {
 public:
  enum class Policy { kReplace, kKeepExisting };
  struct Arg {
    StringId flat_key;
    StringId key;
    ArgValue value;
  };

  explicit ArgumentSink(TableStore* storage) : storage_(storage) {}

  TableStore* storage() const { return storage_; }
  StringId Intern(std::string_view text) { return storage_->string_interner()->Intern(text); }

  // An argument of the same key is replaced, or kept with kKeepExisting.
  void Add(StringId flat_key, StringId key, const ArgValue& value, Policy policy = Policy::kReplace);
  void Add(std::string_view flat_key, std::string_view key, const ArgValue& value,
           Policy policy = Policy::kReplace) {
    Add(Intern(flat_key), Intern(key), value, policy);
  }
  void Add(StringId key, const ArgValue& value, Policy policy = Policy::kReplace) { Add(key, key, value, policy); }

  // The next free index of the array at `key` in this row (0 at first), and the step past it.
  uint64_t NextArrayIndex(StringId key) const;
  uint64_t IncrementArrayIndex(StringId key);

  const std::vector<Arg>& args() const { return args_; }
  bool empty() const { return args_.empty(); }
  // Writes the arguments as a new set and empties the sink; the set's id, 0 when there were none.
  uint32_t Flush();

 private:
  TableStore* storage_;
  std::vector<Arg> args_;
  std::vector<std::pair<StringId, uint64_t>> array_indexes_;
};

// The id the next argument set written gets.
uint32_t NextArgumentSetId(const TableStore& storage);

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_ARGUMENT_SINK_H_
