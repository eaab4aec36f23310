// What the commit interfaces' cross-process test sends and answers, shared by its child: full
// frame policies, child-frame texts and numbers, the commit parameters of the reply.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_COMMIT_INTERFACE_SAMPLES_H_
#define BRONTILE_IPC_BINDINGS_TESTS_COMMIT_INTERFACE_SAMPLES_H_

#include <cstdint>
#include <memory>

#include "ipc/bindings/render_frames/bindings.h"
#include "render_common/frame_policy.h"

namespace ipc::bindings::testing {

inline constexpr int32_t kChildFrameNumber = 7;
inline constexpr int32_t kChildFrameKind = 1;
inline constexpr char kChildFrameText1[] = "child";
inline constexpr char kChildFrameText2[] = "frame";
inline constexpr char kChildFrameOneText[] = "one text";
// Native 4 travels as wire value 3.
inline constexpr int32_t kChildFrameMode = 4;
inline constexpr uint64_t kChildFrameValue = 0x1122334455667788u;
// The message waiting on each receiver the child sends or the parent answers with.
inline constexpr uint32_t kWaitingMessageId = 0x1001;

inline std::unique_ptr<render_common::FramePolicyRecord> FullFramePolicy() {
  auto policy = std::make_unique<render_common::FramePolicyRecord>();
  policy->sandbox_flags = 0x15;
  policy->declarations = {render_common::PolicyDeclaration(3), render_common::PolicyDeclaration(5)};
  policy->declarations[0].flag_b = true;
  policy->required_values =
      render_common::BuildRequiredPolicyValues({{12, render_common::BoolPolicyValue(true)}});
  return policy;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_COMMIT_INTERFACE_SAMPLES_H_
