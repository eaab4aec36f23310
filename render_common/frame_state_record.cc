#include "render_common/frame_state_record.h"

#include "ipc/bindings/render/bindings.h"

namespace render_common {

namespace wire = ipc::bindings;

wire::FrameStateWire CommittedFrameStateToWire(const CommittedFrameState& state) {
  wire::FrameStateWire out;
  out.url = state.url;
  out.text_1 = state.text_1;
  out.text_2 = state.text_2;
  for (const PolicyDeclaration& d : state.declarations) out.declarations.push_back(PolicyDeclarationToWire(d));
  out.frame_policy = FramePolicyRecordToWire(state.frame_policy);
  out.values.assign(state.values.begin(), state.values.end());
  return out;
}

bool CommittedFrameStateFromWire(const wire::FrameStateWire& in, CommittedFrameState* out) {
  out->url = in.url;
  out->text_1 = in.text_1;
  out->text_2 = in.text_2;
  if (!ReadPolicyDeclarationArray(in.declarations, &out->declarations)) return false;
  out->frame_policy.sandbox_flags = in.frame_policy.sandbox_flags;
  if (!ReadPolicyDeclarationArray(in.frame_policy.declarations, &out->frame_policy.declarations)) return false;
  if (!ReadRequiredValueMap(in.frame_policy.required_values, &out->frame_policy.required_values)) return false;
  out->values.assign(in.values.begin(), in.values.end());
  return true;
}

void SerializeCommittedFrameState(const CommittedFrameState* state, wire::PayloadFragment* fragment) {
  if (!state) return;
  wire::FrameStateWire out = CommittedFrameStateToWire(*state);
  wire::SerializeFrameStateWire(out, fragment);
}

bool ReadCommittedFrameState(const wire::PayloadReader& reader, uint64_t at, std::unique_ptr<CommittedFrameState>* out) {
  auto state = std::make_unique<CommittedFrameState>();
  CommittedFrameState* fresh = state.get();
  *out = std::move(state);
  wire::FrameStateWire in;
  return wire::ReadFrameStateWire(reader, at, &in) && CommittedFrameStateFromWire(in, fresh);
}

}  // namespace render_common
