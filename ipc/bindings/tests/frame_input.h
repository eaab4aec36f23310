// An arbitrary input read as a frame: the bytes are the payload of a message whose frame struct
// starts the payload. A frame that reads is written again, read back and written once more: both
// writes must give the same bytes (the readers normalise once, never twice).
#ifndef BRONTILE_IPC_BINDINGS_TESTS_FRAME_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_FRAME_INPUT_H_

#include <cstdint>
#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/second_block/frame_records.h"

namespace ipc::bindings::testing {

inline Message FrameInputMessage(const uint8_t* data, size_t size) {
  Message m(1, 0);
  const uint32_t at = m.Allocate(static_cast<uint32_t>(size));
  if (size != 0) std::memcpy(m.data() + at, data, size);
  return m;
}

inline Message RewrittenFrame(const FrameRecord& frame) {
  Message m(1, 0);
  PayloadFragment fragment{&m};
  WriteFrameRecord(frame, &fragment);
  return m;
}

// True when the input reads as a frame.
inline bool FeedFrameInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return false;
  Message m = FrameInputMessage(data, size);
  FrameRecord frame;
  if (!ReadFrameRecord(PayloadReader(&m), kMessageHeaderSize, &frame)) return false;
  Message first = RewrittenFrame(frame);
  FrameRecord again;
  CHECK(ReadFrameRecord(PayloadReader(&first), kMessageHeaderSize, &again)) << "a rewritten frame";
  Message second = RewrittenFrame(again);
  CHECK(first.size() == second.size() && std::memcmp(first.data(), second.data(), first.size()) == 0)
      << "a frame rewritten twice differs";
  return true;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_FRAME_INPUT_H_
