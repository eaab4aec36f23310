#include "render_common/gesture_activation.h"

#include <limits>

#include "base/metrics/histogram.h"
#include "base/time/time.h"

namespace render_common {

void InitGestureActivationRecord(GestureActivationRecord* state) { *state = GestureActivationRecord{}; }

void ClearGestureActivationRecord(GestureActivationRecord* state) { *state = GestureActivationRecord{}; }

void RecordGestureActivation(GestureActivationRecord* state, uint32_t type) {
  RecordGestureActivationAt(state, type, base::TimeTicks::Now().ToInternalValue());
}

void RecordGestureActivationAt(GestureActivationRecord* state, uint32_t type, int64_t now) {
  state->has_been_active = true;
  state->last_activation_restricted = (type & ~3u) == 12;
  int64_t expiry = 0;
  if (__builtin_add_overflow(now, kTransientActivationMicroseconds, &expiry))
    expiry = std::numeric_limits<int64_t>::max();
  state->transient_expiry = expiry;
  if (state->first_activation_type == 0) state->first_activation_type = type;
  state->last_activation_type = type;
  if (type == kInteractionActivationType) state->interaction_expiry = expiry;
}

bool ConsumeGestureActivation(GestureActivationRecord* state) {
  return ConsumeGestureActivationAt(state, base::TimeTicks::Now().ToInternalValue());
}

bool ConsumeGestureActivationAt(GestureActivationRecord* state, int64_t now) {
  const bool active = now <= state->transient_expiry;
  if (active) {
    state->transient_expiry = 0;
    state->interaction_expiry = 0;
  }
  return active;
}

bool GestureActivationSeen(const GestureActivationRecord& state) {
  if (state.has_been_active)
    base::RecordHistogramEnumeration(kFirstActivationTypeHistogram, static_cast<int>(state.first_activation_type),
                                     kActivationTypeCount);
  return state.has_been_active;
}

// Function-local statics: the first call reads the parameter, racing first calls wait for it.
int32_t DistanceFeatureParameter() {
  static const int32_t value = base::GetFieldTrialParamByFeatureAsInt(kActivationParametersFeature, "distance",
                                                                      std::numeric_limits<int32_t>::max());
  return value;
}

int32_t TimeMsFeatureParameter() {
  static const int32_t value = base::GetFieldTrialParamByFeatureAsInt(kActivationParametersFeature, "time_ms", 0);
  return value;
}

}  // namespace render_common
