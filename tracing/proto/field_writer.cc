#include "tracing/proto/field_writer.h"

#include <optional>
#include <string>

#include "base/environment.h"
#include "base/system/cpu_features.h"

namespace tracing::proto {

bool ChooseVarIntDeposit() {
  const base::CpuFeatures& cpu = base::GetCpuFeatures();
  if (!cpu.bmi2 || !cpu.lzcnt)
    return false;
  const std::optional<std::string> forced = base::GetEnv("BRONTILE_TRACE_VARINT_DEPOSIT");
  if (forced == "0" || forced == "1")
    return forced == "1";
  return base::HasFastBitDeposit(cpu);
}

const bool internal::deposit_varints = ChooseVarIntDeposit();
// After the flag, which it is made of (initialized in this order).
const uintptr_t internal::deposit_limit_mask = internal::deposit_varints ? ~uintptr_t{0} : 0;

ProtoMessageWriter* ProtoFieldWriter::HandOver(ProtoMessageWriter* root, OpenMessage open, void* owner,
                                               uint8_t* cursor, uint32_t depth, const LengthFields* length_fields) {
  const LengthFields& fields = *length_fields;
  if (!root)
    root = open(owner);
  root->EndInPlace(cursor);
  // Each nested message takes the bytes written into it so far and becomes its parent's open nested
  // message, as if begun there: its length field is patched when it is finished, or moved with the
  // buffer that holds it.
  ProtoMessageWriter* message = root;
  for (uint32_t level = 0; level < depth; ++level) {
    uint8_t* const length_field = fields[level];
    const auto size = static_cast<uint32_t>(cursor - length_field) - static_cast<uint32_t>(kMessageLengthFieldSize);
    message = message->ResumeNestedMessage(length_field, size);
  }
  return root;
}

}  // namespace tracing::proto
