#include "render_common/input/input_event_wire.h"

#include <cmath>
#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/render/validators.h"
#include "ipc/bindings/runtime/message.h"

namespace render_common {
namespace wire = ipc::bindings;
namespace {

base::TimeTicks TimeOf(const std::optional<wire::InputTimeWire>& time) {
  return base::TimeTicks::FromInternalValue(time ? time->value : 0);
}

std::optional<wire::InputTimeWire> TimeToWire(base::TimeTicks time) {
  return wire::InputTimeWire{time.ToInternalValue()};
}

// At most three units, then a NUL, whatever the wire holds: the getters rely on the NUL.
void CopyKeyText(const std::optional<std::u16string>& in, char16_t (&out)[kKeyboardTextLength]) {
  std::memset(out, 0, sizeof(out));
  if (!in) return;
  const size_t n = std::min<size_t>(in->size(), kKeyboardTextLength - 1);
  for (size_t i = 0; i < n; ++i) out[i] = (*in)[i];
}

std::u16string KeyTextOf(const char16_t (&text)[kKeyboardTextLength]) {
  size_t n = 0;
  while (n < kKeyboardTextLength && text[n] != 0) ++n;
  CHECK_LT(n, static_cast<size_t>(kKeyboardTextLength)) << "a key text without its NUL";
  return std::u16string(text, n);
}

void CopyPointerFields(const wire::PointerWireData& in, PointerFields* out) {
  out->pointer_id = in.pointer_id;
  out->pressure = in.pressure;
  out->tilt_x = in.tilt_x;
  out->tilt_y = in.tilt_y;
  out->tangential_pressure = in.tangential_pressure;
  out->twist = in.twist;
  out->button = in.button;
  out->pointer_type = in.pointer_type;
  out->movement_x = in.movement_x;
  out->movement_y = in.movement_y;
  out->movement_flag = in.movement_flag;
  out->position_x = in.position_x;
  out->position_y = in.position_y;
  out->screen_x = in.screen_x;
  out->screen_y = in.screen_y;
  out->source_id = in.source_id;
}

wire::PointerWireData PointerFieldsToWire(const PointerFields& in,
                                          std::optional<wire::MouseWireData> mouse = std::nullopt) {
  return MakePointerWireData(in.pointer_id, in.pressure, in.tilt_x, in.tilt_y, in.tangential_pressure, in.twist,
                             in.button, in.pointer_type, in.movement_x, in.movement_y, in.movement_flag,
                             {in.position_x, in.position_y}, {in.screen_x, in.screen_y}, std::move(mouse),
                             in.source_id);
}

std::unique_ptr<InputEventBase> ReadKeyboard(const wire::InputEventWire& in, base::TimeTicks time) {
  if (!in.key) return nullptr;
  auto event = std::make_unique<KeyboardInputEvent>(in.type, in.modifiers, time);
  event->key_value_a = in.key->key_value_a;
  event->key_value_b = in.key->key_value_b;
  event->key_value_c = in.key->key_value_c;
  event->key_value_d = in.key->key_value_d;
  event->key_flag_a = in.key->key_flag_a;
  event->key_flag_b = in.key->key_flag_b;
  CopyKeyText(in.key->text, event->text);
  CopyKeyText(in.key->unmodified_text, event->unmodified_text);
  return event;
}

// The size pair of the type's layout, or null for a type without one.
float* SizePairOf(GestureInputEvent* event) {
  switch (event->type) {
    case kGestureTapDown:
      return &event->data.tap_down.size_first;
    case kGestureTap:
    case kGestureTapUnconfirmed:
    case kGestureDoubleTap:
      return &event->data.tap.size_first;
    default:
      return GestureHasLeadingSize(event->type) ? &event->data.size.size_first : nullptr;
  }
}
const float* SizePairOf(const GestureInputEvent& event) { return SizePairOf(const_cast<GestureInputEvent*>(&event)); }

std::unique_ptr<InputEventBase> ReadGesture(const wire::InputEventWire& in, base::TimeTicks time) {
  if (!in.gesture) return nullptr;
  const wire::GestureWireData& g = *in.gesture;
  auto event = std::make_unique<GestureInputEvent>(in.type, in.modifiers, time);
  GestureTypeData& data = event->data;
  event->screen_x = g.screen_x;
  event->screen_y = g.screen_y;
  event->position_x = g.position_x;
  event->position_y = g.position_y;
  event->source_device = g.source_device;
  event->flag = g.flag;
  event->value_1 = g.value_1;
  event->value_2 = g.value_2;
  event->value_3 = g.value_3;
  const int32_t type = in.type;
  if (g.size && type >= kGestureTapDown && type <= kGestureDoubleTap) {
    if (float* pair = SizePairOf(event.get())) {
      pair[0] = static_cast<float>(g.size->width);
      pair[1] = static_cast<float>(g.size->height);
    }
  }
  bool scroll_applied = false;
  if (g.scroll) {
    const wire::GestureScrollWireData& s = *g.scroll;
    scroll_applied = type >= kGestureScrollBegin && type <= kGestureScrollUpdate;
    if (type == kGestureScrollUpdate) {
      data.scroll_update.delta_x = s.x;
      data.scroll_update.delta_y = s.y;
      data.scroll_update.unit_code = s.unit_code;
      data.scroll_update.phase = s.phase;
      if (s.second_pair) {
        data.scroll_update.second_x = s.second_pair->x;
        data.scroll_update.second_y = s.second_pair->y;
      }
    } else if (type == kGestureScrollEnd) {
      data.scroll_end.unit_code = s.unit_code;
      data.scroll_end.phase = s.phase;
      data.scroll_end.flag = s.flag_b;
    } else if (type == kGestureScrollBegin) {
      data.scroll_begin.hint_x = s.x;
      data.scroll_begin.hint_y = s.y;
      data.scroll_begin.unit_code = s.unit_code;
      data.scroll_begin.flag_a = s.flag_a;
      data.scroll_begin.phase = s.phase;
      data.scroll_begin.flag_b = s.flag_b;
      data.scroll_begin.count = s.count;
      data.scroll_begin.flag_c = s.flag_c;
    }
  }
  if (!scroll_applied) {
    if (g.pinch_begin && type == kGesturePinchBegin) {
      data.pinch_flag.device_one = g.pinch_begin->flag;
    } else if (g.pinch_update && type == kGesturePinchUpdate) {
      data.pinch_update.scale = g.pinch_update->scale;
      data.pinch_update.flag = g.pinch_update->flag;
      data.pinch_update.device_one = g.pinch_update->device_one;
    } else if (g.pinch_end && type == kGesturePinchEnd) {
      data.pinch_flag.device_one = g.pinch_end->flag;
    }
  }
  if (g.tap && (type == kGestureTap || type == kGestureTapUnconfirmed || type == kGestureDoubleTap)) {
    data.tap.count = g.tap->count;
    data.tap.device_one = g.tap->device_one;
  } else if (g.tap_down && type == kGestureTapDown) {
    data.tap_down.count = g.tap_down->count;
  }
  if (g.pair && type == kGestureFlingStart) {
    data.fling_start.pair_x = g.pair->pair_x;
    data.fling_start.pair_y = g.pair->pair_y;
    data.fling_start.flag = g.pair->flag_a;
  } else if (g.pair && type == kGestureFlingCancel) {
    data.fling_cancel.flag_a = g.pair->flag_a;
    data.fling_cancel.flag_b = g.pair->flag_b;
  }
  return event;
}

std::unique_ptr<InputEventBase> ReadTouch(const wire::InputEventWire& in, base::TimeTicks time) {
  if (!in.touch) return nullptr;
  const wire::TouchWireData& t = *in.touch;
  auto event = std::make_unique<TouchInputEvent>(in.type, in.modifiers, time);
  const size_t count = std::min<size_t>(t.points.size(), kTouchPointLimit);
  for (size_t i = 0; i < count; ++i) {
    const wire::TouchPointWireData& point = t.points[i];
    TouchPoint& slot = event->touches[i];
    CopyPointerFields(point.pointer, &slot);
    slot.state = point.state;
    slot.radius_x = point.radius_x;
    slot.radius_y = point.radius_y;
    slot.rotation = point.rotation;
  }
  event->touch_count = static_cast<uint32_t>(count);
  event->level = t.level;
  event->flag_a = t.flag_a;
  event->flag_b = t.flag_b;
  event->flag_c = t.flag_c;
  event->sequence_id = t.sequence_id;
  return event;
}

std::unique_ptr<InputEventBase> ReadMouseOrWheel(const wire::InputEventWire& in, base::TimeTicks time) {
  if (!in.pointer) return nullptr;
  const wire::PointerWireData& p = *in.pointer;
  std::unique_ptr<MouseInputEvent> event;
  WheelInputEvent* wheel = nullptr;
  if (in.type == kMouseWheel) {
    auto made = std::make_unique<WheelInputEvent>(MakeWheelInputEvent(in.type, in.modifiers, time));
    wheel = made.get();
    event = std::move(made);
  } else {
    event = std::make_unique<MouseInputEvent>(in.type, in.modifiers, time);
  }
  CopyPointerFields(p, &event->pointer);
  if (p.mouse) {
    event->click_count = p.mouse->click_count;
    if (wheel && p.mouse->wheel) {
      const wire::WheelWireData& w = *p.mouse->wheel;
      wheel->delta_x = w.delta_x;
      wheel->delta_y = w.delta_y;
      wheel->wheel_ticks_x = w.wheel_ticks_x;
      wheel->wheel_ticks_y = w.wheel_ticks_y;
      wheel->acceleration_ratio_x = w.acceleration_ratio_x;
      wheel->acceleration_ratio_y = w.acceleration_ratio_y;
      wheel->phase = w.phase;
      wheel->second_phase = w.second_phase;
      wheel->dispatch_level = w.dispatch_level;
      wheel->event_action = w.event_action;
      wheel->delta_unit_code = w.delta_unit_code;
    }
  }
  return event;
}

}  // namespace

wire::PointerWireData MakePointerWireData(int32_t pointer_id, float pressure, double tilt_x, double tilt_y,
                                          float tangential_pressure, int32_t twist, int32_t button,
                                          int32_t pointer_type, int32_t movement_x, int32_t movement_y,
                                          uint8_t movement_flag, PointF view_position, PointF screen_position,
                                          std::optional<wire::MouseWireData> mouse, int32_t source_id) {
  return wire::PointerWireData{.pointer_id = pointer_id,
                               .pressure = pressure,
                               .tilt_x = tilt_x,
                               .tilt_y = tilt_y,
                               .tangential_pressure = tangential_pressure,
                               .twist = twist,
                               .button = button,
                               .pointer_type = pointer_type,
                               .movement_x = movement_x,
                               .movement_y = movement_y,
                               .movement_flag = movement_flag,
                               .position_x = view_position.x,
                               .position_y = view_position.y,
                               .screen_x = screen_position.x,
                               .screen_y = screen_position.y,
                               .mouse = std::move(mouse),
                               .source_id = source_id};
}

wire::MouseWireData MakeMouseWireData(int32_t click_count, std::optional<wire::WheelWireData> wheel) {
  return wire::MouseWireData{.click_count = click_count, .wheel = std::move(wheel)};
}

wire::WheelWireData MakeWheelWireData(float delta_x, float delta_y, float ticks_x, float ticks_y,
                                      float acceleration_ratio_x, float acceleration_ratio_y, uint8_t phase,
                                      uint8_t momentum_phase, int32_t dispatch_level, uint8_t event_action,
                                      uint8_t delta_unit_code) {
  return wire::WheelWireData{delta_x, delta_y, ticks_x, ticks_y, acceleration_ratio_x, acceleration_ratio_y,
                             phase, momentum_phase, dispatch_level, event_action, delta_unit_code};
}

std::optional<wire::FloatPairWire> MakeOptionalFloatPair(float x, float y) { return wire::FloatPairWire{x, y}; }

wire::GestureScrollWireData MakeGestureScrollWireData(float x, float y, uint8_t unit_code, uint8_t first_flag,
                                                      int32_t phase, uint8_t second_flag, int32_t count,
                                                      uint8_t third_flag,
                                                      std::optional<wire::FloatPairWire> second_pair) {
  return wire::GestureScrollWireData{.x = x,
                                     .y = y,
                                     .unit_code = unit_code,
                                     .flag_a = first_flag,
                                     .phase = phase,
                                     .flag_b = second_flag,
                                     .count = count,
                                     .flag_c = third_flag,
                                     .second_pair = std::move(second_pair)};
}

wire::GestureWireData MakeEmptyGestureWireData() { return wire::GestureWireData{}; }

int32_t GestureSizeToWire(float value) {
  if (!(value >= 0.0f) || value >= 2147483648.0f) return 0;
  return static_cast<int32_t>(value);
}

bool ReadInputEventWire(const wire::InputEventWire& in, std::unique_ptr<MergedInputEvent>* out) {
  const base::TimeTicks time = TimeOf(in.time_stamp);
  std::unique_ptr<InputEventBase> event;
  if (IsKeyboardEventType(in.type)) {
    event = ReadKeyboard(in, time);
  } else if (IsGestureEventType(in.type)) {
    event = ReadGesture(in, time);
  } else if (IsTouchEventType(in.type)) {
    event = ReadTouch(in, time);
  } else if (in.type >= kMouseDown && in.type <= kMouseWheel) {
    event = ReadMouseOrWheel(in, time);
  }
  // Another type, or the sub-record of the event's own kind is missing.
  if (!event) return false;
  if (in.timing) {
    event->timing_block[0] = TimeOf(in.timing->first);
    event->timing_block[1] = TimeOf(in.timing->second);
    event->timing_block[2] = TimeOf(in.timing->third);
  }
  LatencyRecord latency;
  if (in.latency) {
    latency.trace_id = in.latency->trace_id;
    latency.source_id = in.latency->source_id;
    latency.source_kind = in.latency->source_kind;
    latency.coalesced = in.latency->coalesced;
  }
  *out = std::make_unique<MergedInputEvent>(std::move(event), latency);
  return true;
}

bool ReadInputEventWire(const wire::PayloadReader& reader, uint64_t at, std::unique_ptr<MergedInputEvent>* out) {
  wire::InputEventWire in;
  if (!wire::ReadInputEventWire(reader, at, &in)) return false;
  return ReadInputEventWire(in, out);
}

std::optional<wire::KeyWireData> KeyDataOf(const MergedInputEvent& merged) {
  if (!IsKeyboardEventType(merged.event().type)) return std::nullopt;
  const auto& event = static_cast<const KeyboardInputEvent&>(merged.event());
  wire::KeyWireData out;
  out.key_value_d = event.key_value_d;
  out.key_value_c = event.key_value_c;
  out.key_value_a = event.key_value_a;
  out.key_value_b = event.key_value_b;
  out.key_flag_a = event.key_flag_a;
  out.key_flag_b = event.key_flag_b;
  out.text = KeyTextOf(event.text);
  out.unmodified_text = KeyTextOf(event.unmodified_text);
  return out;
}

std::optional<wire::PointerWireData> PointerDataOf(const MergedInputEvent& merged) {
  const int32_t type = merged.event().type;
  if (!(type >= kMouseDown && type <= kMouseWheel)) return std::nullopt;
  const auto& event = static_cast<const MouseInputEvent&>(merged.event());
  std::optional<wire::WheelWireData> wheel;
  if (type == kMouseWheel) {
    // The i32 phases and action go as their low bytes.
    const auto& w = static_cast<const WheelInputEvent&>(event);
    wheel = MakeWheelWireData(w.delta_x, w.delta_y, w.wheel_ticks_x, w.wheel_ticks_y, w.acceleration_ratio_x,
                              w.acceleration_ratio_y, static_cast<uint8_t>(w.phase), static_cast<uint8_t>(w.second_phase),
                              w.dispatch_level, static_cast<uint8_t>(w.event_action), w.delta_unit_code);
  }
  return PointerFieldsToWire(event.pointer, MakeMouseWireData(event.click_count, std::move(wheel)));
}

std::optional<wire::GestureWireData> GestureDataOf(const MergedInputEvent& merged) {
  const int32_t type = merged.event().type;
  if (!IsGestureEventType(type)) return std::nullopt;
  const auto& event = static_cast<const GestureInputEvent&>(merged.event());
  const GestureTypeData& data = event.data;
  wire::GestureWireData out = MakeEmptyGestureWireData();
  out.screen_x = event.screen_x;
  out.screen_y = event.screen_y;
  out.position_x = event.position_x;
  out.position_y = event.position_y;
  out.source_device = event.source_device;
  out.flag = event.flag;
  out.value_1 = event.value_1;
  out.value_2 = event.value_2;
  out.value_3 = event.value_3;
  switch (type) {
    case kGestureScrollBegin: {
      const GestureScrollBeginData& b = data.scroll_begin;
      out.scroll = MakeGestureScrollWireData(b.hint_x, b.hint_y, b.unit_code, b.flag_a, b.phase, b.flag_b, b.count,
                                             b.flag_c, std::nullopt);
      break;
    }
    case kGestureScrollEnd: {
      const GestureScrollEndData& e = data.scroll_end;
      out.scroll = MakeGestureScrollWireData(0, 0, e.unit_code, 0, e.phase, e.flag, 0, 0, std::nullopt);
      break;
    }
    case kGestureScrollUpdate: {
      const GestureScrollUpdateData& u = data.scroll_update;
      out.scroll = MakeGestureScrollWireData(u.delta_x, u.delta_y, u.unit_code, 0, u.phase, 0, 0, 0,
                                             MakeOptionalFloatPair(u.second_x, u.second_y));
      break;
    }
    case kGestureFlingStart:
      out.pair = wire::GesturePairWire{data.fling_start.pair_x, data.fling_start.pair_y, data.fling_start.flag, 0};
      break;
    case kGestureFlingCancel:
      out.pair = wire::GesturePairWire{0, 0, data.fling_cancel.flag_a, data.fling_cancel.flag_b};
      break;
    case kGesturePinchBegin:
      out.pinch_begin = wire::GestureFlagWire{data.pinch_flag.device_one};
      break;
    case kGesturePinchEnd:
      out.pinch_end = wire::GestureFlagWire{data.pinch_flag.device_one};
      break;
    case kGesturePinchUpdate:
      out.pinch_update =
          wire::GesturePinchWire{data.pinch_update.scale, data.pinch_update.flag, data.pinch_update.device_one};
      break;
    case kGestureTapDown:
      out.tap_down = wire::GestureTapDownWire{data.tap_down.count};
      break;
    case kGestureTap:
    case kGestureTapUnconfirmed:
    case kGestureDoubleTap:
      out.tap = wire::GestureCountWire{data.tap.count, data.tap.device_one};
      break;
    default:
      break;
  }
  if (const float* pair = SizePairOf(event)) {
    out.size = wire::SizeValue{GestureSizeToWire(pair[0]), GestureSizeToWire(pair[1])};
  }
  return out;
}

std::optional<wire::TouchWireData> TouchDataOf(const MergedInputEvent& merged) {
  if (!IsTouchEventType(merged.event().type)) return std::nullopt;
  const auto& event = static_cast<const TouchInputEvent&>(merged.event());
  wire::TouchWireData out;
  out.level = event.level;
  out.flag_a = event.flag_a;
  out.flag_c = event.flag_c;
  out.flag_b = event.flag_b;
  out.sequence_id = event.sequence_id;
  const uint32_t count = std::min(event.touch_count, kTouchPointLimit);
  out.points.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const TouchPoint& point = event.touches[i];
    wire::TouchPointWireData& element = out.points[i];
    element.state = point.state;
    element.radius_x = point.radius_x;
    element.radius_y = point.radius_y;
    element.rotation = point.rotation;
    element.pointer = PointerFieldsToWire(point);
  }
  return out;
}

wire::InputEventWire InputEventToWire(const MergedInputEvent& merged) {
  const InputEventBase& event = merged.event();
  wire::InputEventWire out;
  out.type = event.type;
  out.modifiers = event.modifiers;
  out.time_stamp = TimeToWire(event.time_stamp);
  const LatencyRecord& latency = merged.latency();
  out.latency = wire::LatencyRecordWire{latency.trace_id, latency.source_id, latency.source_kind, latency.coalesced};
  out.timing = wire::EventTimingWire{TimeToWire(event.timing_block[0]), TimeToWire(event.timing_block[1]),
                                     TimeToWire(event.timing_block[2])};
  out.key = KeyDataOf(merged);
  out.pointer = PointerDataOf(merged);
  out.gesture = GestureDataOf(merged);
  out.touch = TouchDataOf(merged);
  return out;
}

void SerializeInputEventWire(const MergedInputEvent& event, wire::PayloadFragment* fragment) {
  wire::InputEventWire out = InputEventToWire(event);
  wire::SerializeInputEventWire(out, fragment);
}

std::string InputEventToWireBytes(const MergedInputEvent& event) {
  wire::Message message(0, 0);
  wire::PayloadFragment fragment{&message};
  SerializeInputEventWire(event, &fragment);
  return std::string(reinterpret_cast<const char*>(message.payload()), message.size() - wire::kMessageHeaderSize);
}

bool InputEventFromWireBytes(std::string_view bytes, std::unique_ptr<MergedInputEvent>* out) {
  // Far more than any event's struct with its sub-records and 16 touch points.
  constexpr size_t kMaxWireBytes = 64 * 1024;
  if (bytes.empty() || bytes.size() > kMaxWireBytes) return false;
  wire::Message message(0, 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(bytes.size()));
  std::memcpy(message.data() + at, bytes.data(), bytes.size());
  wire::ValidationContext context(message.data(), message.size(), 0);
  context.claimed_end = wire::kMessageHeaderSize;
  if (!wire::ValidateInputEvent(message.payload(), &context)) return false;
  return ReadInputEventWire(wire::PayloadReader(&message), wire::kMessageHeaderSize, out);
}

}  // namespace render_common
