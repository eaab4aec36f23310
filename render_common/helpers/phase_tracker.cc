/*
 * Records how phases end: durations and outcomes go to histograms, and begin and end points go to
 * the trace while its category is enabled. A tracker holds the current phase's state. Ending a
 * phase reads that state, records, and then runs the tracker's callback; resetting a tracker first
 * ends a phase that is still running and then drops the state. Standalone spans use the same trace
 * and time helpers but need no tracker. Times arrive in microseconds, are recorded in milliseconds
 * and are traced in nanoseconds.
 */
#include "render_common/helpers/phase_tracker.h"

#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "ipc/bindings/render/key_name_registry.h"
#include "tracing/client/trace_event.h"

namespace render_common {
namespace {

// The range is tested in microseconds before dividing: 9,999 records 0, 10,000 records 10, and
// anything from 600,000,000 up records 600,000.
void RecordCustomDuration(int64_t us) {
  int64_t sample;
  if (us < kPhaseDurationMinimumUs) sample = 0;
  else sample = std::min(us, kPhaseDurationMaximumUs) / 1000;
  base::RecordHistogramSample(kPhaseDurationHistogram, sample);
}

void RecordTimes(std::string_view name, int64_t us) { base::RecordHistogramSample(name, us / 1000); }

uint64_t TraceTimestampNs(base::TimeTicks t) {
  const int64_t us = t.ToInternalValue();
  // Zero and negative times become 1, because the unsigned cast would turn a negative time into a
  // huge one.
  return us <= 0 ? 1 : static_cast<uint64_t>(us) * 1000;
}

// A process-wide salt, so slice ids of phases do not repeat across processes.
uint64_t TrackSalt() {
  // The static is initialised once, on first use, so every phase in the process gets the same
  // salt.
  static const uint64_t salt = std::random_device()() | (static_cast<uint64_t>(std::random_device()()) << 32);
  return salt;
}

// One begin and one end point per thread for each of the two slices, as the trace macros keep them.
void EmitSpan(bool phase, base::TimeTicks start, base::TimeTicks end, const tracing::TraceArgValue* args,
              size_t count) {
  tracing::TraceCategory* category = tracing::GetTraceCategory(kPhaseTraceCategory);
  if (!category->enabled()) return;
  // These points are built on a thread's first call with the category enabled and reused
  // afterwards, so a disabled category costs only the lookup above.
  static thread_local tracing::ThreadTrackEventPoint phase_begin(tracing::kTrackEventSliceBegin, kPhaseTraceCategory,
                                                                 "Phase", {"outcome", "flag_a", "flag_b", "track"});
  static thread_local tracing::ThreadTrackEventPoint span_begin(tracing::kTrackEventSliceBegin, kPhaseTraceCategory,
                                                                "PhaseSpan", {});
  static thread_local tracing::ThreadTrackEventPoint slice_end(tracing::kTrackEventSliceEnd, kPhaseTraceCategory,
                                                               nullptr, {});
  (phase ? phase_begin : span_begin)->EmitAt(category, TraceTimestampNs(start), args, count);
  slice_end->EmitAt(category, TraceTimestampNs(end), nullptr, 0);
}

}  // namespace

int64_t SaturatedMicroseconds(base::TimeTicks end, base::TimeTicks start) {
  int64_t out = 0;
  // Plain signed subtraction would be undefined on overflow. When it overflows, the order of the
  // two times tells which limit the true difference passed.
  if (__builtin_sub_overflow(end.ToInternalValue(), start.ToInternalValue(), &out)) {
    return end.ToInternalValue() < start.ToInternalValue() ? std::numeric_limits<int64_t>::min()
                                                           : std::numeric_limits<int64_t>::max();
  }
  return out;
}

void RecordPhaseEnd(PhaseTracker* tracker, PhaseOutcome outcome, bool record_outcome, bool record_duration,
                    base::TimeTicks end_time) {
  CHECK(tracker->state) << "a phase end without a phase";
  // The destructor runs the callback on both the early and the full return, after all recording.
  // The tracker's state is still in place then.
  struct FinishOnReturn {
    PhaseTracker* tracker;
    ~FinishOnReturn() {
      if (tracker->on_phase_finished) tracker->on_phase_finished(tracker);
    }
  } finish{tracker};
  const PhaseState& state = *tracker->state;
  const int64_t duration = SaturatedMicroseconds(end_time, state.start_time);
  if (record_duration) RecordCustomDuration(duration);
  // A caller can record the duration alone; the trace slice, the outcome and the finished or done
  // times all depend on this flag.
  if (!record_outcome) return;

  // The salt is combined with the state's address, so phases whose states exist at the same time
  // get different track values.
  const tracing::TraceArgValue args[] = {tracing::TraceArg(static_cast<int64_t>(outcome)),
                                         tracing::TraceArg(tracker->flag_a), tracing::TraceArg(state.flag_b),
                                         tracing::TraceArg(TrackSalt() ^ reinterpret_cast<uintptr_t>(&state))};
  EmitSpan(true, state.start_time, end_time, args, 4);

  // An outcome above 3 is counted as 3, which keeps it inside the enumeration. The time histograms
  // below test the unclamped value, so only 0, 1 and 2 record a time.
  const int bounded = std::clamp<int32_t>(outcome, 0, kPhaseOutcomeBoundary);
  base::RecordHistogramEnumeration(kPhaseOutcomeHistogram, bounded, kPhaseOutcomeBoundary);
  const std::string_view suffix = tracker->flag_a ? kPhaseSuffixA : state.flag_b ? kPhaseSuffixB : kPhaseSuffixNone;
  base::RecordHistogramEnumeration(std::string(kPhaseOutcomePrefix) + std::string(suffix), bounded,
                                   kPhaseOutcomeBoundary);
  if (outcome == 1 || outcome == 2) {
    RecordTimes(kPhaseFinishedTimeHistogram, duration);
    RecordTimes(std::string(kPhaseFinishedTimePrefix) + std::string(suffix), duration);
  } else if (outcome == 0) {
    RecordTimes(kPhaseDoneTimeHistogram, duration);
    RecordTimes(std::string(kPhaseDoneTimePrefix) + std::string(suffix), duration);
  }
}

// A running phase is ended with outcome 1 before anything is cleared, because the recording reads
// both the state and flag A. The phase callback runs inside that call and must not delete the
// tracker, which is written to afterwards. Without a state only flag A is cleared and the alive
// token stays.
void ResetPhaseTracker(PhaseTracker* tracker) {
  if (tracker->state) {
    if (tracker->state->running) RecordPhaseEnd(tracker, 1, true, false, base::TimeTicks::Now());
    tracker->alive = std::make_shared<bool>(true);
    tracker->state.reset();
  }
  tracker->flag_a = false;
}

void RecordPhaseSpan(base::TimeTicks start_time, base::TimeTicks end_time) {
  EmitSpan(false, start_time, end_time, nullptr, 0);
  RecordTimes(kPhaseSpanHistogram, SaturatedMicroseconds(end_time, start_time));
}

// A binding made with a tracker's alive token falls silent once a reset replaces that token and no
// other owner holds it.
void NotifyPhaseObserver(const PhaseObserverBinding& binding, int64_t value) {
  if (binding.observer.expired() || !binding.callback) return;
  binding.callback(binding.code, binding.first, binding.second, value);
}

void NamePhaseTrack(uint64_t track_key) {
  tracing::TraceCategory* category = tracing::GetTraceCategory(kPhaseTraceCategory);
  if (!category->enabled()) return;
  // The lookup is reached only while the category is enabled. The lambda captures the key and the
  // category pointer by value.
  ipc::bindings::render::LookupStringUnderLockThenRun(
      ipc::bindings::render::KeyNameRegistry::ForProcess(), track_key, [category, track_key](const std::string& name) {
        if (name.empty()) return;
        static thread_local tracing::ThreadTrackEventPoint track_name(tracing::kTrackEventInstant, kPhaseTraceCategory,
                                                                      "PhaseTrackName", {"key", "name"});
        const tracing::TraceArgValue args[] = {tracing::TraceArg(track_key), tracing::TraceArg(name)};
        track_name->Emit(category, args, 2);
      });
}

}  // namespace render_common
