// The policies a frame starts with: its sandbox flags, its container's policy declarations and a
// table of required document-policy values keyed by feature (a vector sorted by key with unique
// keys).
#ifndef BRONTILE_RENDER_COMMON_FRAME_POLICY_H_
#define BRONTILE_RENDER_COMMON_FRAME_POLICY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/render/bindings.h"
#include "render_common/policy_declaration.h"

namespace render_common {

using RequiredPolicyValues = std::vector<std::pair<int32_t, PolicyValue>>;

// The table of `entries`: stably sorted by key, the first of equal keys kept.
RequiredPolicyValues BuildRequiredPolicyValues(std::vector<std::pair<int32_t, PolicyValue>> entries);
// Same length and, in order, the same keys and values.
bool FramePolicyValuesEqual(const RequiredPolicyValues& a, const RequiredPolicyValues& b);

struct FramePolicyRecord {
  uint32_t sandbox_flags = 0;
  std::vector<PolicyDeclaration> declarations;
  RequiredPolicyValues required_values = BuildRequiredPolicyValues({});
};

// Inserts the wire map's pairs in order into `table` (a key already there keeps its value); false,
// with the table as it was, for a key that is no document-policy feature (0 to 12).
bool ReadRequiredValueMap(const std::vector<std::pair<int32_t, ipc::bindings::PolicyValueWire>>& map,
                          RequiredPolicyValues* table);

// Reads the 32-byte struct at `at`: the sandbox flags; the declarations (a null list empties the
// record's); then the value map (a null map leaves the record's table as it is). False at the
// first failure; what was read before it stays and the caller drops the record.
bool ReadFramePolicyRecord(const ipc::bindings::PayloadReader& reader, uint64_t at, FramePolicyRecord* out);
void SerializeFramePolicyRecordStruct(const FramePolicyRecord& record, ipc::bindings::PayloadFragment* fragment);
ipc::bindings::FramePolicyWire FramePolicyRecordToWire(const FramePolicyRecord& record);
// The forms the generated bindings call: an owned record read into a fresh one (installed
// whatever the outcome), and its writer.
bool ReadFramePolicyRecord(const ipc::bindings::PayloadReader& reader, uint64_t at,
                           std::unique_ptr<FramePolicyRecord>* out);
void SerializeFramePolicyRecord(FramePolicyRecord& record, ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_FRAME_POLICY_H_
