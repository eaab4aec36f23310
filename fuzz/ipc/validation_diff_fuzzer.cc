// Validates each input (see struct_input.h) twice, once with every field's and alternative's
// shortcut forgotten (so that the first time each one is met it goes through the plain checks)
// and once with the shortcuts the earlier inputs left: both must give the same answer, code and
// field.
#include <cstdint>

#include "base/logging.h"
#include "fuzz/ipc/struct_input.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {
// The registry's own tables (registry.cc).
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
  uint64_t claimed_end;  // on success
  bool operator==(const Answer&) const = default;
};

Answer Run(const fuzz::StructInput& input) {
  ValidationContext context(input.words.data(), input.size, input.handles);
  const bool ok = input.validator(input.words.data(), &context);
  CHECK_EQ(context.depth, 0);
  return {ok, context.error(), context.error_field(), ok ? context.claimed_end : 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StructInput input;
  if (!fuzz::ReadStructInput(data, size, &input)) return 0;
  const Answer warm = Run(input);
  ForgetShortcuts(BuiltinRowTable());
  ForgetShortcuts(GeneratedValidatorTable());
  const Answer first = Run(input);
  CHECK(first == warm) << input.validator.name() << ": first pass " << first.ok << "/"
                       << first.error << "/" << first.field << " end " << first.claimed_end
                       << ", later pass " << warm.ok << "/" << warm.error << "/" << warm.field
                       << " end " << warm.claimed_end;
  // Once more with the shortcuts this input chose.
  const Answer again = Run(input);
  CHECK(again == warm) << input.validator.name() << ": pass after " << again.ok << "/"
                       << again.error << "/" << again.field;
  return 0;
}
