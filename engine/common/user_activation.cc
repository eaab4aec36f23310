/*
 * Times activations by one replaceable clock, so that noting and checking agree.
 */
#include "engine/common/user_activation.h"

#include <atomic>

namespace engine {
namespace {

std::atomic<base::TimeTicks (*)()> g_clock{nullptr};

}  // namespace

base::TimeTicks UserActivationNow() {
  // Loaded once, so the null test and the call see the same pointer.
  base::TimeTicks (*clock)() = g_clock.load();
  return clock ? clock() : base::TimeTicks::Now();
}

bool IsUserActivationLive(base::TimeTicks noted) {
  // The limit is inclusive: noted at 10 s, still live at exactly 15 s.
  return !noted.is_null() && UserActivationNow() - noted <= kUserActivationLifetime;
}

void SetUserActivationClockForTesting(base::TimeTicks (*now)()) { g_clock.store(now); }

}  // namespace engine
