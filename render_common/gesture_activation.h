// A frame's memory of user activation: a sticky has-been-active bit, a transient activation that
// lasts 5 seconds and can be consumed once, the kinds of the first and last activation; and two
// cached parameters of the activation feature switch.
#ifndef BRONTILE_RENDER_COMMON_GESTURE_ACTIVATION_H_
#define BRONTILE_RENDER_COMMON_GESTURE_ACTIVATION_H_

#include <cstdint>

#include "base/feature_list.h"

namespace render_common {

// Not thread-safe: its owner serialises calls. Times are monotonic microseconds; 0 is none.
struct GestureActivationRecord {
  bool has_been_active = false;
  int64_t transient_expiry = 0;
  bool last_activation_restricted = false;
  int64_t interaction_expiry = 0;
  uint32_t first_activation_type = 0;
  uint32_t last_activation_type = 0;
};

inline constexpr int64_t kTransientActivationMicroseconds = 5'000'000;
// Type 1 also refreshes the interaction expiry; types 12 to 15 are restricted.
inline constexpr uint32_t kInteractionActivationType = 1;
inline constexpr int kActivationTypeCount = 16;
inline constexpr char kFirstActivationTypeHistogram[] = "Brontile.Activation.FirstType";

void InitGestureActivationRecord(GestureActivationRecord* state);
void ClearGestureActivationRecord(GestureActivationRecord* state);
// At the monotonic clock's time, or at `now` (microseconds).
void RecordGestureActivation(GestureActivationRecord* state, uint32_t type);
void RecordGestureActivationAt(GestureActivationRecord* state, uint32_t type, int64_t now);
// True, and the transient (and interaction) activation gone, when it had not expired yet.
bool ConsumeGestureActivation(GestureActivationRecord* state);
bool ConsumeGestureActivationAt(GestureActivationRecord* state, int64_t now);
// The sticky bit; when set, the first activation type goes to kFirstActivationTypeHistogram.
bool GestureActivationSeen(const GestureActivationRecord& state);

// The feature switch whose "distance" and "time_ms" parameters the getters read.
inline constexpr base::Feature kActivationParametersFeature{"ActivationParameters", base::FEATURE_DISABLED_BY_DEFAULT};
// Read once, on the first call from any thread, and kept for the life of the process.
int32_t DistanceFeatureParameter();  // default 2147483647
int32_t TimeMsFeatureParameter();    // default 0
inline int32_t FixedThirtyValue() { return 30; }

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_GESTURE_ACTIVATION_H_
