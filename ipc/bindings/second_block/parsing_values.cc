#include "ipc/bindings/second_block/parsing_values.h"

#include "ipc/bindings/second_block/bindings.h"

namespace ipc::bindings {

bool ReadOptionalTreeValue(const PayloadReader& r, uint64_t at, OptionalTreeValue* out) {
  if (!r.Has(at, 16)) return false;
  if (r.Get<uint32_t>(at) == 0) {
    out->reset();
    return true;
  }
  out->emplace();
  return r.Value(at, &**out);
}

void WriteOptionalTreeValue(const OptionalTreeValue& value, Message* m, uint32_t at) {
  if (!value) return;
  PayloadFragment fragment{m, at};
  SerializeValueUnion(*value, &fragment, true);
}

void WriteTreeValueRecord(TreeValueRecord* record, Message* m, uint32_t field) {
  if (record == nullptr) return;
  PayloadFragment fragment{m};
  SerializeTreeValueRecord(*record, &fragment);
  LinkPointer(m, field, fragment);
}

}  // namespace ipc::bindings
