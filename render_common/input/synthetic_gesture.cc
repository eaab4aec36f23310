#include "render_common/input/synthetic_gesture.h"

#include <array>
#include <mutex>

#include "base/command_line.h"
#include "base/logging.h"

namespace render_common {

namespace {

// Index i names type i - 1.
constexpr std::array<std::string_view, 41> kInputEventTypeNames = {
    "Undefined",         "MouseDown",        "MouseUp",         "MouseMove",          "MouseEnter",
    "MouseLeave",        "ContextMenu",      "MouseWheel",      "RawKeyDown",         "KeyDown",
    "KeyUp",             "Char",             "GestureScrollBegin", "GestureScrollEnd", "GestureScrollUpdate",
    "GestureFlingStart", "GestureFlingCancel", "GesturePinchBegin", "GesturePinchEnd", "GesturePinchUpdate",
    "GestureTapDown",    "GestureShowPress", "GestureTap",      "GestureTapCancel",   "GestureShortPress",
    "GestureLongPress",  "GestureLongTap",   "GestureTwoFingerTap", "GestureTapUnconfirmed", "GestureDoubleTap",
    "TouchStart",        "TouchMove",        "TouchEnd",        "TouchCancel",        "TouchScrollStarted",
    "PointerDown",       "PointerUp",        "PointerMove",     "PointerRawUpdate",   "PointerCancel",
    "PointerCausedUaAction",
};

// Codes 1 to 11; an empty entry is asked of the embedder.
constexpr std::array<std::string_view, 11> kEventCodeNames = {
    "focus", "blur", "input", "change", "submit", "", "select", "scroll", "tab", "", "resize",
};

std::mutex& ProviderLock() {
  static std::mutex lock;
  return lock;
}

EventCodeNameProvider& Provider() {
  static EventCodeNameProvider provider;
  return provider;
}

std::string AskEmbedder(int32_t code) {
  EventCodeNameProvider provider;
  {
    std::lock_guard<std::mutex> hold(ProviderLock());
    provider = Provider();
  }
  return provider ? provider(code) : std::string();
}

}  // namespace

TouchInputEvent MakeHeldTouchInputEvent() {
  TouchInputEvent event;
  event.frame_scale = 1.0f;
  event.type = 0;
  event.modifiers = 0;
  event.time_stamp = base::TimeTicks();
  for (TouchPoint& point : event.touches) {
    point = TouchPoint();
    point.pressure = kNotReportedFloat;
    point.pointer_id = -1;
    point.source_id = -1;
  }
  return event;
}

TouchEventHolder::TouchEventHolder()
    : event(MakeHeldTouchInputEvent()),
      switch_present(base::CommandLine::InitializedForCurrentProcess() &&
                     base::CommandLine::ForCurrentProcess()->HasSwitch(kTouchEventHolderSwitch)) {}

std::string_view InputEventTypeName(int32_t type) {
  // The wheel type is by far the most frequent.
  if (type == kMouseWheel) return kInputEventTypeNames[kMouseWheel + 1];
  if (type < kInputEventUndefined || type > static_cast<int32_t>(kInputEventTypeNames.size()) - 2) {
    base::ReportNotReached();
    return {};
  }
  return kInputEventTypeNames[static_cast<size_t>(type + 1)];
}

void SetEventCodeNameProvider(EventCodeNameProvider provider) {
  std::lock_guard<std::mutex> hold(ProviderLock());
  Provider() = std::move(provider);
}

void EventCodeName(std::string* out, int32_t code) {
  if (code == 9) {
    *out = kEventCodeNames[8];
    return;
  }
  if (code >= 1 && code <= 11 && !kEventCodeNames[static_cast<size_t>(code - 1)].empty()) {
    *out = kEventCodeNames[static_cast<size_t>(code - 1)];
    return;
  }
  *out = AskEmbedder(code);
}

}  // namespace render_common
