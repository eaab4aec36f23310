// The state a committed frame reports: its URL, two texts, its policy declarations, the policies it
// was created with and a list of values. The wire layout is `ValidateFrameState` in
// ipc/bindings/defs/render/request_records.toml; the extended request lists these records.
#ifndef BRONTILE_RENDER_COMMON_FRAME_STATE_RECORD_H_
#define BRONTILE_RENDER_COMMON_FRAME_STATE_RECORD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/frame_policy.h"
#include "render_common/policy_declaration.h"

namespace render_common {

struct CommittedFrameState {
  std::string url;
  std::string text_1;
  std::string text_2;
  std::vector<PolicyDeclaration> declarations;
  FramePolicyRecord frame_policy;
  std::vector<uint32_t> values;
};

// A null state writes nothing.
void SerializeCommittedFrameState(const CommittedFrameState* state, ipc::bindings::PayloadFragment* fragment);
// Reads the struct at `at` into a fresh state that replaces `*out` whatever the outcome; false at
// the first failing field (a policy declaration or a required value of no known feature among
// them).
bool ReadCommittedFrameState(const ipc::bindings::PayloadReader& reader, uint64_t at,
                             std::unique_ptr<CommittedFrameState>* out);
ipc::bindings::FrameStateWire CommittedFrameStateToWire(const CommittedFrameState& state);
// The writer's form the generated bindings call.
inline void SerializeCommittedFrameState(CommittedFrameState& state, ipc::bindings::PayloadFragment* fragment) {
  SerializeCommittedFrameState(&state, fragment);
}
// The native form of a wire state read by a generated reader, with the same checks.
bool CommittedFrameStateFromWire(const ipc::bindings::FrameStateWire& in, CommittedFrameState* out);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_FRAME_STATE_RECORD_H_
