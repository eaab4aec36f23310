// The values the parsing service's replies carry that the generated bindings cannot read alone:
// the optional tree of a value reply, an inline dynamic-value union whose size word 0 means no
// result (second_block's `nunion OptionalTreeValue@ValidateValueUnion`).
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_PARSING_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_PARSING_VALUES_H_

#include <cstdint>
#include <optional>

#include "base/values/variant_value.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

using OptionalTreeValue = std::optional<base::VariantValue>;

// The union at `at`: size 0 gives std::nullopt; otherwise the tree, engaged empty first and then
// filled by the dynamic value's reader (false when it refuses the union).
bool ReadOptionalTreeValue(const PayloadReader& r, uint64_t at, OptionalTreeValue* out);
// Nothing for std::nullopt (the union stays zero); otherwise the union written in place.
void WriteOptionalTreeValue(const OptionalTreeValue& value, Message* m, uint32_t at);

struct TreeValueRecord;
// The nested tree record behind the pointer field at `field`: nothing at all (no bytes reserved,
// the pointer left null) for a null record.
void WriteTreeValueRecord(TreeValueRecord* record, Message* m, uint32_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_PARSING_VALUES_H_
