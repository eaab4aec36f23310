#include "render_common/input/input_event_scaling.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/logging.h"
#include "tracing/client/trace_event.h"

namespace render_common {

namespace {

struct BitMove {
  uint8_t from;
  uint8_t to;
};

// Windowing-layer flag bit -> engine modifier bit.
constexpr BitMove kFlagToModifier[] = {
    {1, 0}, {2, 1}, {3, 2}, {4, 3}, {6, 15}, {8, 10}, {9, 9}, {10, 18},
    {11, 6}, {12, 7}, {13, 8}, {14, 20}, {15, 21}, {17, 5}, {20, 13},
};
// Engine modifier bit -> windowing-layer flag bit; the touch-accessibility bit 13 has none.
constexpr BitMove kModifierToFlag[] = {
    {0, 1}, {1, 2}, {2, 3}, {3, 4}, {15, 6}, {10, 8}, {9, 9}, {18, 10},
    {6, 11}, {7, 12}, {8, 13}, {20, 14}, {21, 15}, {5, 17},
};

template <size_t N>
uint32_t MoveBits(uint32_t in, const BitMove (&table)[N]) {
  uint32_t out = 0;
  for (const BitMove& move : table)
    if (in & (1u << move.from)) out |= 1u << move.to;
  return out;
}

void ScalePosition(float* x, float* y, ScaleOffset offset, float scale) {
  *x = (*x + offset.x) * scale;
  *y = (*y + offset.y) * scale;
}

// Truncation toward zero, held inside the 32-bit range (and NaN as 0).
int32_t ScaleWhole(int32_t value, float scale) {
  const float scaled = static_cast<float>(value) * scale;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (scaled <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

bool ScalesUnit(uint8_t unit) { return unit == 0 || unit == 1; }

void ScaleGestureData(GestureInputEvent* gesture, float scale, InputTraceReference trace) {
  GestureTypeData& data = gesture->data;
  switch (gesture->type) {
    case kGestureScrollBegin:
      if (ScalesUnit(data.scroll_begin.unit_code)) {
        data.scroll_begin.hint_x *= scale;
        data.scroll_begin.hint_y *= scale;
      }
      break;
    case kGestureScrollUpdate:
      if (ScalesUnit(data.scroll_update.unit_code)) {
        data.scroll_update.delta_x *= scale;
        data.scroll_update.delta_y *= scale;
        if (trace.present) {
          TRACE_EVENT_INSTANT2("input", "ScaledScrollUpdate", "trace_id", trace.trace_id, "deltas",
                               std::to_string(data.scroll_update.delta_x) + " " +
                                   std::to_string(data.scroll_update.delta_y));
          TRACE_EVENT_END0("input");
        }
      }
      break;
    case kGestureFlingStart:
      data.fling_start.pair_x *= scale;
      data.fling_start.pair_y *= scale;
      break;
    case kGestureShowPress:
    case kGestureShortPress:
    case kGestureLongPress:
    case kGestureLongTap:
    case kGestureTwoFingerTap:
      data.size.size_first *= scale;
      data.size.size_second *= scale;
      break;
    case kGestureTapDown:
    case kGestureTap:
    case kGestureTapUnconfirmed:
    case kGestureDoubleTap:
      data.tap.size_first *= scale;
      data.tap.size_second *= scale;
      break;
    default:
      break;
  }
}

float NotNan(float value) { return std::isnan(value) ? 0.0f : value; }

// Native gesture type -> engine gesture type, for 16 to 37.
constexpr int32_t kPlatformGestureTypes[] = {
    kGestureTap,         kGestureTapDown,       kGestureTapCancel,      kGestureTapUnconfirmed,
    kGestureDoubleTap,   kGestureScrollBegin,   kGestureScrollEnd,      kGestureScrollUpdate,
    kGestureFlingStart,  kGestureFlingCancel,   kGesturePinchBegin,     kGesturePinchEnd,
    kGesturePinchUpdate, kGestureShowPress,     kGestureShortPress,     kGestureLongPress,
    kGestureLongTap,     kGestureTwoFingerTap,  kInputEventUndefined,   kInputEventUndefined,
    kInputEventUndefined, kInputEventUndefined,
};
static_assert(std::size(kPlatformGestureTypes) == kPlatformGestureShow - kPlatformGestureTap + 1);

}  // namespace

uint32_t RemapFlagBits(uint32_t native_flags) { return MoveBits(native_flags, kFlagToModifier); }

uint32_t RemapModifierBitsToFlags(uint32_t modifiers) { return MoveBits(modifiers, kModifierToFlag); }

std::unique_ptr<InputEventBase> ScaleInputEvent(const InputEventBase& event, ScaleOffset offset, float scale,
                                                InputTraceReference trace) {
  if (scale == 1.0f && offset.x == 0 && offset.y == 0) return nullptr;
  const int32_t type = event.type;
  if (IsMouseEventType(type)) {
    const auto* mouse = dynamic_cast<const MouseInputEvent*>(&event);
    if (!mouse) return nullptr;
    auto copy = std::make_unique<MouseInputEvent>(*mouse);
    ScalePosition(&copy->pointer.position_x, &copy->pointer.position_y, offset, scale);
    if (copy->pointer.movement_flag == 0) {
      copy->pointer.movement_x = ScaleWhole(copy->pointer.movement_x, scale);
      copy->pointer.movement_y = ScaleWhole(copy->pointer.movement_y, scale);
    }
    return copy;
  }
  if (type == kMouseWheel) {
    const auto* wheel = dynamic_cast<const WheelInputEvent*>(&event);
    if (!wheel) return nullptr;
    auto copy = std::make_unique<WheelInputEvent>(*wheel);
    ScalePosition(&copy->pointer.position_x, &copy->pointer.position_y, offset, scale);
    // Page units are no pixels.
    if (copy->delta_unit_code != 3) {
      copy->delta_x *= scale;
      copy->delta_y *= scale;
      copy->wheel_ticks_x *= scale;
      copy->wheel_ticks_y *= scale;
    }
    return copy;
  }
  if (IsGestureEventType(type)) {
    const auto* gesture = dynamic_cast<const GestureInputEvent*>(&event);
    if (!gesture) return nullptr;
    auto copy = std::make_unique<GestureInputEvent>(*gesture);
    ScalePosition(&copy->position_x, &copy->position_y, offset, scale);
    ScaleGestureData(copy.get(), scale, trace);
    return copy;
  }
  if (IsTouchEventType(type)) {
    const auto* touch = dynamic_cast<const TouchInputEvent*>(&event);
    if (!touch) return nullptr;
    auto copy = std::make_unique<TouchInputEvent>(*touch);
    const uint32_t count = std::min(copy->touch_count, kTouchPointLimit);
    for (uint32_t i = 0; i < count; ++i) {
      TouchPoint& point = copy->touches[i];
      ScalePosition(&point.position_x, &point.position_y, offset, scale);
      point.radius_x *= scale;
      point.radius_y *= scale;
    }
    return copy;
  }
  return nullptr;
}

std::unique_ptr<InputEventBase> ScaleInputEvent(const InputEventBase& event, float scale, InputTraceReference trace) {
  return ScaleInputEvent(event, ScaleOffset{}, scale, trace);
}

GestureInputEvent* MakeGestureFromPlatformGesture(GestureInputEvent* out, const PlatformGestureRecord& gesture,
                                                  base::TimeTicks time_stamp, PointF position, PointF screen_position,
                                                  uint32_t native_flags, int32_t caller_value) {
  *out = GestureInputEvent();
  int32_t source_device = 0;
  bool touch = false;
  switch (gesture.source_device_kind) {
    case 0:
      base::ReportNotReached();
      break;
    case 1:
      source_device = 1;
      touch = true;
      break;
    case 2:
      source_device = 2;
      break;
    default:
      break;
  }
  out->frame_scale = 1.0f;
  out->frame_translation_x = 0;
  out->frame_translation_y = 0;
  out->time_stamp = time_stamp;
  out->type = kInputEventUndefined;
  out->modifiers = static_cast<int32_t>(RemapFlagBits(native_flags));
  for (int i = 0; i < 3; ++i) out->timing_block[i] = gesture.timing_block[i];
  out->flag = gesture.copied_byte;
  // The windowing layer's five values of this field, numbered from 0, are the engine's 1 to 4
  // (the last two alike).
  constexpr int32_t kMappedValues[] = {1, 2, 3, 4, 4};
  if (gesture.mapped_value >= 0 && gesture.mapped_value <= 4) {
    out->value_1 = kMappedValues[gesture.mapped_value];
  } else {
    base::ReportNotReached();
    out->value_1 = 0;
  }
  out->value_2 = gesture.copied_value;
  out->value_3 = caller_value;
  std::memset(&out->data, 0, sizeof(out->data));
  out->position_x = position.x;
  out->position_y = position.y;
  out->screen_x = screen_position.x;
  out->screen_y = screen_position.y;
  out->source_device = source_device;

  if (gesture.type < kPlatformGestureTap || gesture.type > kPlatformGestureShow) {
    base::ReportNotReached();
    return out;
  }
  const int32_t type = kPlatformGestureTypes[gesture.type - kPlatformGestureTap];
  out->type = type;
  GestureTypeData& data = out->data;
  const float first = NotNan(gesture.first_amount);
  const float second = NotNan(gesture.second_amount);
  const float third = NotNan(gesture.third_amount);
  const float fourth = NotNan(gesture.fourth_amount);
  switch (type) {
    case kGesturePinchBegin:
    case kGesturePinchEnd:
      data.pinch_flag.device_one = touch;
      break;
    case kGesturePinchUpdate:
      data.pinch_update.scale = gesture.first_amount;
      data.pinch_update.device_one = touch;
      break;
    case kGestureScrollEnd:
      data.scroll_end.phase = 1;
      break;
    case kGestureScrollUpdate:
      data.scroll_update.delta_x = first;
      data.scroll_update.delta_y = second;
      data.scroll_update.unit_code = gesture.unit;
      data.scroll_update.phase = 1;
      break;
    case kGestureScrollBegin:
      data.scroll_begin.count = gesture.scroll_begin_value;
      data.scroll_begin.hint_x = first;
      data.scroll_begin.hint_y = second;
      data.scroll_begin.unit_code = gesture.unit;
      data.scroll_begin.phase = 1;
      break;
    case kGestureFlingStart:
      data.fling_start.pair_x = first;
      data.fling_start.pair_y = second;
      break;
    case kGestureTwoFingerTap:
      data.size.size_first = first;
      data.size.size_second = second;
      break;
    case kGestureTapDown:
    case kGestureTap:
    case kGestureTapUnconfirmed:
    case kGestureDoubleTap:
      // The tap count travels in the first amount's bits.
      data.tap.count = std::bit_cast<int32_t>(gesture.first_amount);
      data.tap.size_first = third;
      data.tap.size_second = fourth;
      if (type == kGestureDoubleTap) data.tap.device_one = touch;
      break;
    case kGestureShowPress:
    case kGestureShortPress:
    case kGestureLongPress:
    case kGestureLongTap:
      data.size.size_first = third;
      data.size.size_second = fourth;
      break;
    default:
      break;
  }
  return out;
}

GestureInputEvent* MakeType11GestureFromGesture(GestureInputEvent* out, const GestureInputEvent& update) {
  const float delta_x = update.data.scroll_update.delta_x;
  const float delta_y = update.data.scroll_update.delta_y;
  const uint8_t unit = update.data.scroll_update.unit_code;
  const int32_t phase = update.data.scroll_update.phase;
  *out = GestureInputEvent();
  *out = update;
  out->type = kGestureScrollBegin;
  out->data.scroll_begin.reserved = 0;
  out->data.scroll_begin.hint_x = delta_x;
  out->data.scroll_begin.hint_y = delta_y;
  out->data.scroll_begin.count = 0;
  out->data.scroll_begin.unit_code = unit;
  out->data.scroll_begin.phase = phase;
  out->data.scroll_begin.flag_a = 0;
  out->data.scroll_begin.flag_b = 0;
  return out;
}

}  // namespace render_common
