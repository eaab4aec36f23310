/*
 * Decodes the frame-and-origin policy record as a chain of steps, where a failure skips the steps
 * after it but not the handover of the record. Declarations take two stages, wire struct first and
 * render_common's conversion second, and either can reject an element.
 */
#include "ipc/bindings/second_block/origin_policy_reader.h"

#include <utility>

#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "render_common/frame_policy.h"
#include "render_common/policy_declaration.h"

namespace ipc::bindings {

bool ReadPolicyDeclarationArray(const PayloadReader& r, uint64_t field, std::vector<render_common::PolicyDeclaration>* out) {
  return ReadArraySlots(r, field, out, [](const PayloadReader& reader, uint64_t slot, render_common::PolicyDeclaration* d) {
    uint64_t at = 0;
    // A new wire value for each element, so nothing carries over from the one before.
    PolicyDeclarationWire wire;
    return reader.Target(slot, &at) && at != 0 && ReadPolicyDeclarationWire(reader, at, &wire) &&
           render_common::ReadPolicyDeclaration(wire, d);
  });
}

bool ReadFrameOriginPolicyRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameOriginPolicyRecord>* owner) {
  auto record = std::make_unique<FrameOriginPolicyRecord>();
  uint64_t origin = 0, policy = 0;
  // Struct must accept the 72 bytes before any field is read; the origin may not be null.
  bool ok = r.Struct(at, 72) && r.Target(at + 8, &origin) && origin != 0 && ReadOriginStruct(r, origin, &record->origin) &&
            r.String(at + 16, &record->first_text) && r.String(at + 24, &record->second_text) &&
            ReadPolicyDeclarationArray(r, at + 32, &record->declarations);
  if (ok) {
    record->first = r.Get<int32_t>(at + 40);
    ok = r.Target(at + 48, &policy) && policy != 0 && render_common::ReadFramePolicyRecord(r, policy, &record->policy);
  }
  if (ok) {
    // Read only after the policy: if that fails, `first` is already set while `second`, the values
    // and the flags are untouched.
    record->second = r.Get<int32_t>(at + 44);
    ok = Read32BitArrayToVector(r, at + 56, &record->values);
  }
  if (ok) {
    const uint8_t bits = r.Get<uint8_t>(at + 64);
    // Bit i becomes flag i and the upper four bits are ignored: 0x05 sets flags 0 and 2.
    for (int i = 0; i < 4; ++i) record->flags[i] = (bits >> i) & 1;
  }
  *owner = std::move(record);
  return ok;
}

bool ReadNullableFrameOriginPolicyRecord(const PayloadReader& r, uint64_t at,
                                         std::unique_ptr<FrameOriginPolicyRecord>* owner) {
  if (at == 0) {
    owner->reset();
    return true;
  }
  return ReadFrameOriginPolicyRecord(r, at, owner);
}

}  // namespace ipc::bindings
