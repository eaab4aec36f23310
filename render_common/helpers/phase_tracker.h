// Times one phase of an operation from its recorded start to its end and records the outcome and
// the duration as histograms and, while tracing, as a slice between the two times.
#ifndef BRONTILE_RENDER_COMMON_HELPERS_PHASE_TRACKER_H_
#define BRONTILE_RENDER_COMMON_HELPERS_PHASE_TRACKER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/time/time.h"

namespace render_common {

inline constexpr std::string_view kPhaseDurationHistogram = "RenderCommon.Phase.Duration";
inline constexpr std::string_view kPhaseOutcomeHistogram = "RenderCommon.Phase.Outcome";
// 30 characters, then a suffix.
inline constexpr std::string_view kPhaseOutcomePrefix = "RenderCommon.PhaseOutcomes.By.";
inline constexpr std::string_view kPhaseFinishedTimeHistogram = "RenderCommon.Phase.FinishedTime";
// 44 characters, then a suffix.
inline constexpr std::string_view kPhaseFinishedTimePrefix = "RenderCommon.Phase.FinishedWithOutcome.Time.";
inline constexpr std::string_view kPhaseDoneTimeHistogram = "RenderCommon.Phase.DoneTime";
// 34 characters, then a suffix.
inline constexpr std::string_view kPhaseDoneTimePrefix = "RenderCommon.Phase.Done.Time.Per1.";
inline constexpr std::string_view kPhaseSpanHistogram = "RenderCommon.Phase.SpanTime";
// The suffixes: flag A set; else flag B set; else neither.
inline constexpr std::string_view kPhaseSuffixA = "FlagA";
inline constexpr std::string_view kPhaseSuffixB = "FlagB";
inline constexpr std::string_view kPhaseSuffixNone = "Neither";
inline constexpr char kPhaseTraceCategory[] = "render_common.phases";

// The custom-times histogram's range in microseconds; samples outside it land in its underflow
// (recorded as 0) or overflow (recorded as the maximum, in milliseconds) bucket.
inline constexpr int64_t kPhaseDurationMinimumUs = 10000;
inline constexpr int64_t kPhaseDurationMaximumUs = 600000000;
inline constexpr int kPhaseDurationBuckets = 100;
inline constexpr int kPhaseOutcomeBoundary = 3;

// 0, 1 or 2 (histograms clamp other values to their boundary).
using PhaseOutcome = int32_t;

struct PhaseState {
  base::TimeTicks start_time;
  bool flag_b = false;
  bool running = false;
};

struct PhaseTracker {
  bool flag_a = false;
  std::unique_ptr<PhaseState> state;
  // Run with the tracker when a phase end has been recorded (the engine's phase-finished step).
  std::function<void(PhaseTracker*)> on_phase_finished;
  // Handed out to observers of the tracker; a reset replaces it, so earlier ones expire.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// `end - start`, saturating at the 64-bit range.
int64_t SaturatedMicroseconds(base::TimeTicks end, base::TimeTicks start);

// The tracker must have a state (CHECK).
void RecordPhaseEnd(PhaseTracker* tracker, PhaseOutcome outcome, bool record_outcome, bool record_duration,
                    base::TimeTicks end_time);
void ResetPhaseTracker(PhaseTracker* tracker);
void RecordPhaseSpan(base::TimeTicks start_time, base::TimeTicks end_time);

struct PhaseObserverBinding {
  std::weak_ptr<bool> observer;
  std::function<void(uint32_t code, bool first, bool second, int64_t value)> callback;
  uint32_t code = 0;
  bool first = false;
  bool second = false;
};
// Runs the callback while the observer lives and a callback is set.
void NotifyPhaseObserver(const PhaseObserverBinding& binding, int64_t value);

// Names the trace track of a phase: while the phase category is recorded, the name the
// process-wide key-to-name table holds for `track_key` goes into the trace as a "PhaseTrackName"
// instant with the key and the name. A key without a name, or no recording, writes nothing.
void NamePhaseTrack(uint64_t track_key);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_HELPERS_PHASE_TRACKER_H_
