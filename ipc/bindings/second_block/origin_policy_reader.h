// The reader of the frame-and-origin policy record (its writer and wire form are in
// shared_records.h) and of the policy declaration arrays it carries.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_ORIGIN_POLICY_READER_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_ORIGIN_POLICY_READER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/shared_records.h"

namespace ipc::bindings {

// The pointer field at `field` to an array of pointers to declaration structs: the vector takes the
// wire count (new declarations empty, surplus ones dropped from the end) and each element is read
// by the declaration's own rules; false at the first failure (null elements fail). A null array
// empties the vector.
bool ReadPolicyDeclarationArray(const PayloadReader& r, uint64_t field, std::vector<render_common::PolicyDeclaration>* out);
// The 72-byte struct at `at` into a new record installed in `owner` whether or not every member
// read: the origin, the two texts, the declarations, the value at 40, the frame policy, the value at
// 44, the values and the four bits of byte 64, stopping at the first failure.
bool ReadFrameOriginPolicyRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameOriginPolicyRecord>* owner);
// Null data empties the owner and succeeds.
bool ReadNullableFrameOriginPolicyRecord(const PayloadReader& r, uint64_t at,
                                         std::unique_ptr<FrameOriginPolicyRecord>* owner);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_ORIGIN_POLICY_READER_H_
