// A settable monotonic clock for tests of the task runners and the periodic scheduler.
#ifndef BRONTILE_TRACING_TESTS_FAKE_CLOCK_H_
#define BRONTILE_TRACING_TESTS_FAKE_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "tracing/base/time.h"

namespace tracing::testing {

// The time lives in one static shared by every instance, and destroying any instance passes
// nullptr to the hook, so keep one FakeClock alive at a time.
class FakeClock {
 public:
  // The time is stored before the hook is set, so the first reading is already now_ms; 5 ms is
  // stored as 5000000 ns.
  explicit FakeClock(int64_t now_ms) {
    now_ns().store(static_cast<uint64_t>(now_ms) * 1000000);
    SetMonotonicClockForTesting([] { return now_ns().load(); });
  }
  ~FakeClock() { SetMonotonicClockForTesting(nullptr); }
  void SetMs(int64_t ms) { now_ns().store(static_cast<uint64_t>(ms) * 1000000); }
  void AdvanceMs(int64_t ms) { now_ns().fetch_add(static_cast<uint64_t>(ms) * 1000000); }
  void AdvanceUs(int64_t us) { now_ns().fetch_add(static_cast<uint64_t>(us) * 1000); }

 private:
  static std::atomic<uint64_t>& now_ns() {
    static std::atomic<uint64_t> value{0};
    return value;
  }
};

}  // namespace tracing::testing

#endif  // BRONTILE_TRACING_TESTS_FAKE_CLOCK_H_
