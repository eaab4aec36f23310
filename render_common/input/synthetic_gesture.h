// The synthetic gestures the gesture injector plays (a wheel scroll, or per-tick lists of pointer
// actions), a holder of one touch event, two small timed-flag holders, and the names of input-event
// types and of small event codes.
#ifndef BRONTILE_RENDER_COMMON_INPUT_SYNTHETIC_GESTURE_H_
#define BRONTILE_RENDER_COMMON_INPUT_SYNTHETIC_GESTURE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "render_common/input/input_event.h"

namespace render_common {

// The kind of pointer a synthetic gesture acts as.
enum GestureSourceKind : int32_t {
  kGestureSourceDefault = 0,
  kGestureSourceTouch = 1,
  kGestureSourceMouse = 2,
  kGestureSourcePen = 3,
};

class SyntheticGestureBase {
 public:
  enum class Kind { kScroll, kPointerActionList };

  virtual ~SyntheticGestureBase() = default;
  virtual Kind kind() const = 0;

  int32_t source_kind = kGestureSourceDefault;
  int32_t second_word = 0;

 protected:
  SyntheticGestureBase() = default;
  SyntheticGestureBase(const SyntheticGestureBase&) = default;
  SyntheticGestureBase& operator=(const SyntheticGestureBase&) = default;
};

struct ScrollDistance {
  float dx = 0;
  float dy = 0;
  bool operator==(const ScrollDistance&) const = default;
};

// A scroll from an anchor by the listed distances. The flags, the rate (pixels a second) and the
// three words are the injector's; only their defaults are fixed here.
class ScrollGestureParams : public SyntheticGestureBase {
 public:
  static constexpr float kDefaultRate = 800.0f;

  ScrollGestureParams() = default;
  ScrollGestureParams(const ScrollGestureParams&) = default;
  ScrollGestureParams& operator=(const ScrollGestureParams&) = default;
  Kind kind() const override { return Kind::kScroll; }

  float anchor_x = 0;
  float anchor_y = 0;
  std::vector<ScrollDistance> distances;
  bool first_flag = true;
  float rate = kDefaultRate;
  uint32_t word_a = 0;
  uint32_t word_b = 0;
  bool second_flag = true;
  uint32_t word_c = 0;
};

// Carries one touch event with a text and whether the process was started with
// kTouchEventHolderSwitch.
inline constexpr char kTouchEventHolderSwitch[] = "force-touch-events";
// A touch event as a holder starts it: frame scale 1, type, time and modifiers 0, and every point's
// force not reported and its two identifiers -1.
TouchInputEvent MakeHeldTouchInputEvent();
struct TouchEventHolder {
  TouchEventHolder();

  uint16_t header_word = 0;
  uint8_t header_byte = 0;
  TouchInputEvent event;
  std::string text;
  bool switch_present = false;
};

struct TimedFlagRecord {
  bool enabled = false;
  int64_t value = 180000;
};

class TimedFlagHolder {
 public:
  explicit TimedFlagHolder(const TimedFlagRecord& record) : enabled(record.enabled), value(record.value) {}
  virtual ~TimedFlagHolder() = default;

  uint32_t enabled;
  int64_t value;
  uint64_t word = 0;
};

class TimedFlagHolderB : public TimedFlagHolder {
 public:
  using TimedFlagHolder::TimedFlagHolder;
};

// The name of an input-event type, -1 to 39 (the wheel type first); any other value is reported as
// not reached and gives the empty text.
std::string_view InputEventTypeName(int32_t type);

// The embedder's names of event codes that the common library does not name itself; unset, they
// are empty.
using EventCodeNameProvider = std::function<std::string(int32_t code)>;
void SetEventCodeNameProvider(EventCodeNameProvider provider);
// The name of a small event code: codes 1 to 11 by the common table (two of them the embedder's),
// every other code the embedder's.
void EventCodeName(std::string* out, int32_t code);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_INPUT_SYNTHETIC_GESTURE_H_
