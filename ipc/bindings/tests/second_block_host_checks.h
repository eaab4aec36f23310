// Small helpers of the second block's host tests: a zeroed request and a refusal that must report
// code 17 once.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_HOST_CHECKS_H_
#define BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_HOST_CHECKS_H_

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings::testing {

inline constexpr uint64_t kHostPayload = kMessageHeaderSize;

// A request of `size` bytes with a zeroed payload.
inline Message HostRequest(uint32_t id, uint32_t size, uint32_t flags) {
  Message m(id, flags);
  const uint32_t at = m.Allocate(size);
  InitStructHeader(m.data() + at, size);
  return m;
}

// `accept` must refuse with a single report of code 17 naming `ordinal` of `name`.
inline void ExpectRefused(const std::function<bool()>& accept, const char* name, uint32_t ordinal) {
  ReportWatch watch;
  EXPECT_FALSE(accept());
  const std::vector<BadMessageReport> reports = watch.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 17);
  EXPECT_EQ(reports[0].ordinal, ordinal);
  EXPECT_EQ(reports[0].interface_name, name);
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_HOST_CHECKS_H_
