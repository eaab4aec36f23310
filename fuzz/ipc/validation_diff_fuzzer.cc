// Validates each input twice, once with every field's and alternative's shortcut forgotten (so
// that the first time each one is met it goes through the plain checks) and once with the
// shortcuts the earlier inputs left: both must give the same answer, code and field.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/logging.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {
const RowTable* BuiltinRowTable();
const RowTable* GeneratedValidatorTable();
}  // namespace ipc::bindings

using namespace ipc::bindings;

namespace {

void ForgetShortcuts(const RowTable* table) {
  for (const StructRow& row : table->structs) {
    for (uint32_t i = 0; i < row.field_count; ++i) row.fields[i].step.store(0);
  }
  for (const UnionRow& row : table->unions) {
    for (uint32_t i = 0; i < row.count; ++i) row.steps[i].store(0);
  }
}

struct Answer {
  bool ok;
  int32_t error;
  int32_t field;
  uint64_t claimed_end;
  bool operator==(const Answer&) const = default;
};

Answer Run(const StructValidator& validator, const std::vector<uint64_t>& words, size_t size,
           uint32_t handles) {
  ValidationContext context(words.data(), size, handles);
  const bool ok = validator(words.data(), &context);
  CHECK_EQ(context.depth, 0);
  return {ok, context.error(), context.error_field(), ok ? context.claimed_end : 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> names = RegisteredStructNames();
  if (size < 2 || names.empty()) return 0;
  const StructValidator validator = FindValidator(names[data[0] % names.size()]);
  const uint32_t handles = data[1] % 8;
  data += 2;
  size -= 2;
  std::vector<uint64_t> words(size / 8 + 1, 0);
  std::memcpy(words.data(), data, size);
  const Answer warm = Run(validator, words, size, handles);
  ForgetShortcuts(BuiltinRowTable());
  ForgetShortcuts(GeneratedValidatorTable());
  const Answer first = Run(validator, words, size, handles);
  CHECK(first == warm) << validator.name() << ": first pass " << first.ok << "/" << first.error
                       << "/" << first.field << " end " << first.claimed_end << ", later pass "
                       << warm.ok << "/" << warm.error << "/" << warm.field << " end "
                       << warm.claimed_end;
  // Once more with the shortcuts this input chose.
  const Answer again = Run(validator, words, size, handles);
  CHECK(again == warm) << validator.name() << ": pass after " << again.ok << "/" << again.error
                       << "/" << again.field;
  return 0;
}
