/*
 * Cuts a path into dashes along the length of its contours. MakeDashedStrokeEffect checks the
 * intervals and works out once where in the pattern the phase falls; FilterPath starts each
 * contour from that stored index and remaining length. Even indexes are dashes and odd ones gaps,
 * which the even interval count keeps true when the index wraps. Only the phase and the intervals
 * are stored, and Read derives the rest again through the factory.
 */
#include "graphics/effects/dash_effect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "graphics/core/contour_measure.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {

namespace {

constexpr float kDashMeasureOversampling = 8;

bool ValidIntervals(float phase, const float* intervals, int32_t count) {
  if (!intervals || count < 2 || (count & 1) || !std::isfinite(phase)) return false;
  double total = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!std::isfinite(intervals[i]) || intervals[i] < 0) return false;
    total += intervals[i];
  }
  // Summed in double and limited to just under the largest float, so that the float total the
  // factory computes stays finite and positive.
  return total > 0 && std::isfinite(total) && total <= 3.4e38;
}

}  // namespace

RefPtr<PaintPathEffect> MakeDashedStrokeEffect(const float* intervals, int32_t count, float phase) {
  if (!ValidIntervals(phase, intervals, count)) return nullptr;
  RefPtr<DashedStrokeEffect> effect(new DashedStrokeEffect());
  effect->intervals_.assign(intervals, intervals + count);
  float total = 0;
  for (float v : effect->intervals_) total += v;
  // The phase inside one period, negative phases counted back from its end.
  float p = std::fmod(phase, total);
  if (p < 0) p += total;
  // Adding the total to a tiny negative phase can round to the total itself, which is the start of
  // the next period.
  if (p >= total) p = 0;
  // Walks the phase through the intervals. For {10, 5} and phase 12 the first interval uses up 10
  // and the remaining 2 fall in the gap: index 1 with 3 left. Phase -3 becomes 12 above and ends
  // the same way. An empty interval lying exactly at the phase is chosen, so {0, 10} at phase 0
  // starts on its empty dash.
  int32_t index = 0;
  float remaining = p;
  for (; index < count; ++index) {
    if (remaining < effect->intervals_[index] || (remaining == 0 && effect->intervals_[index] == 0)) break;
    remaining -= effect->intervals_[index];
  }
  // Rounding in the subtractions can run past the last interval; the pattern then starts afresh.
  if (index == count) {
    index = 0;
    remaining = 0;
  }
  effect->phase_ = p;
  effect->interval_length_ = total;
  effect->initial_dash_index_ = index;
  effect->initial_dash_length_ = effect->intervals_[index] - remaining;
  return RefPtr<PaintPathEffect>(effect.release());
}

bool DashedStrokeEffect::FilterPath(VectorPath* destination, const VectorPath& source, StrokeParams*, const Rect*,
                                    const TransformMatrix& matrix) const {
  // Measured finer than the drawing shows (curves within a sixteenth of a device pixel), so dash
  // ends along curves land where the eye expects them.
  float scales[2] = {1, 1};
  const float scale = MinMaxScaleFactors(matrix, scales) && scales[1] > 0 ? scales[1] : 1;
  ContourLengthTableIterator contours;
  InitContourLengthTableIterator(&contours, source, false, scale * kDashMeasureOversampling);
  bool any = false;
  const int32_t count = static_cast<int32_t>(intervals_.size());
  while (RefPtr<ContourLengthTable> contour = NextContourLengthTable(&contours)) {
    const float length = contour->length();
    if (length / interval_length_ * float(count) > kMaxDashCount) return false;
    // Every contour starts at the phase. On a closed contour a dash running over the end goes on
    // into the first dash, which is held back until then.
    float distance = 0;
    int32_t index = initial_dash_index_;
    float dash = initial_dash_length_;
    // With {10, 5}, phase 0 and a closed contour of length 40, the dash 0 to 10 is held back and
    // the one from 30 to 40 continues into it without a new move, giving one piece of 20. If the
    // contour ends in a gap, the held dash is added by itself after the loop.
    const bool join_ends = contour->closed() && (index & 1) == 0;
    float first_end = -1;
    while (distance < length) {
      const float end = std::min(distance + dash, length);
      if ((index & 1) == 0) {
        if (join_ends && distance == 0) {
          first_end = end;
        } else {
          GetContourSegment(*contour, distance, end, destination, true);
          if (join_ends && end >= length && first_end > 0) {
            GetContourSegment(*contour, 0, first_end, destination, false);
            first_end = -1;
          }
        }
      }
      distance += dash;
      index = (index + 1) % count;
      dash = intervals_[index];
    }
    if (first_end > 0) GetContourSegment(*contour, 0, first_end, destination, true);
    any = true;
  }
  return any;
}

void DashedStrokeEffect::Flatten(EffectWriter& writer) const {
  writer.WriteF32(phase_);
  writer.WriteScalarArray(intervals_.data(), static_cast<uint32_t>(intervals_.size()));
}

Flattenable* DashedStrokeEffect::Read(EffectReader& reader) {
  const float phase = reader.ReadF32();
  // Peek the announced count: the array read takes it again.
  uint32_t count = 0;
  if (reader.available() >= 4) std::memcpy(&count, reader.cursor(), 4);
  // The count is checked against the bytes left before it sizes an allocation, in 64 bits so that
  // the multiplication cannot wrap.
  if (!reader.Validate(reader.available() >= 4 && uint64_t(count) * 4 <= reader.available() - 4)) return nullptr;
  float inline_storage[32];
  std::unique_ptr<float[]> heap;
  float* values = inline_storage;
  if (count > 32) {
    heap.reset(new float[count]);
    values = heap.get();
  }
  if (!reader.ReadScalarArray(values, count)) return nullptr;
  RefPtr<PaintPathEffect> effect = MakeDashedStrokeEffect(values, static_cast<int32_t>(count), phase);
  reader.Validate(effect != nullptr);
  return effect.release();
}

int32_t DescribeDash(const DashedStrokeEffect& effect, DashDescription* description) {
  if (description) {
    const int32_t count = static_cast<int32_t>(effect.intervals().size());
    // A buffer that is too small is left alone, but the count is still reported, so a caller can
    // ask first and then provide the space.
    if (description->intervals && description->capacity >= count)
      std::memcpy(description->intervals, effect.intervals().data(), size_t(count) * 4);
    description->count = count;
    description->phase = effect.phase();
  }
  return 1;
}

void RegisterDashEffectFactory() {
  RegisterFlattenableFactory("DashedStrokeEffect", DashedStrokeEffect::Read);
  RegisterFlattenableFactory("DashEffect", DashedStrokeEffect::Read);
}

}  // namespace graphics
