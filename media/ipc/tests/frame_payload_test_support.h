// What the frame payload tests share: the receiver's validation of a written frame payload and
// the pointers of a written message.
#ifndef BRONTILE_MEDIA_IPC_TESTS_FRAME_PAYLOAD_TEST_SUPPORT_H_
#define BRONTILE_MEDIA_IPC_TESTS_FRAME_PAYLOAD_TEST_SUPPORT_H_

#include <cstdint>

#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validation/validation_context.h"

namespace media::testing {

struct Verdict {
  int32_t error;
  int32_t field;
};

// The video frame payload at the message's payload start, as the receiver validates it.
inline Verdict ValidateFramePayload(::ipc::bindings::Message& m) {
  ::ipc::bindings::ValidationContext context(m.data(), m.size(), m.handle_count(),
                                             m.associated_count());
  context.claimed_end = context.data_begin() + ::ipc::bindings::kMessageHeaderSize;
  ::ipc::bindings::ValidateVideoFramePayload(m.payload(), &context);
  return {context.error(), context.error_field()};
}

// The message offset the pointer at `field` names, 0 for null.
inline uint64_t Target(const ::ipc::bindings::Message& m, uint64_t field) {
  const uint64_t offset = ::ipc::bindings::testing::WireGet<uint64_t>(m, field);
  return offset == 0 ? 0 : field + offset;
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_IPC_TESTS_FRAME_PAYLOAD_TEST_SUPPORT_H_
