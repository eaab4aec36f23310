// Building requests by hand and reading what a proxy wrote: plain values at an offset, pointer
// fields followed and linked (structs, byte arrays, 16-bit texts), a params struct at the payload,
// the raw far end of a proxy's pipe, and the impossible-case reports of a writer.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_MESSAGE_BUILDING_H_
#define BRONTILE_IPC_BINDINGS_TESTS_MESSAGE_BUILDING_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/tests/second_block_shared_wire.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/core/core.h"

namespace ipc::bindings::testing {

// The params struct of a request.
inline constexpr uint64_t P = kMessageHeaderSize;

using shared_test::Deref;
using shared_test::Get;
using shared_test::Linked;
using shared_test::LinkBytes;
using shared_test::LinkText16;
using shared_test::Put;

// A message whose params struct of `size` bytes starts at the payload.
inline Message Request(uint32_t id, uint32_t size, uint32_t flags = 0) {
  Message m(id, flags);
  const uint32_t at = m.Allocate(size);
  InitStructHeader(m.data() + at, size);
  EXPECT_EQ(at, kMessageHeaderSize);
  return m;
}

// A proxy's endpoint over a fresh pipe whose far end the test reads raw.
using PipeEnd = ProxyPipe;

// Impossible-case reports written to stderr while `run` runs.
template <typename Run>
size_t CountReports(Run run) {
  ::testing::internal::CaptureStderr();
  run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  size_t reports = 0;
  for (size_t at = log.find("NOTREACHED"); at != std::string::npos; at = log.find("NOTREACHED", at + 1)) ++reports;
  return reports;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_MESSAGE_BUILDING_H_
