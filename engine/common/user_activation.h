// A user's activation of a page is transient: it lets the page open one window within a short
// while of the input (or the embedder's script run as a gesture), then lapses. The browser and the
// renderer keep their own count by one clock.
#ifndef BRONTILE_ENGINE_COMMON_USER_ACTIVATION_H_
#define BRONTILE_ENGINE_COMMON_USER_ACTIVATION_H_

#include "base/time/time.h"

namespace engine {

// How long an activation lasts.
inline constexpr base::TimeDelta kUserActivationLifetime = base::TimeDelta::FromSeconds(5);

// The time an activation is noted and checked by.
base::TimeTicks UserActivationNow();
// Whether an activation noted at `noted` (null for none) is still in force.
bool IsUserActivationLive(base::TimeTicks noted);
// Tests move the clock on by hand; null gives the real clock back.
void SetUserActivationClockForTesting(base::TimeTicks (*now)());

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_USER_ACTIVATION_H_
