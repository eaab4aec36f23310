// Turns a description of synthetic input (a tree value: a list of source dictionaries) into one
// gesture for the gesture injector: a wheel scroll, or per-tick lists of pointer actions (one tick
// every 16 ms; a pause holds its tick and idle ticks after it).
//
// Source format (the format flag set): each source is {"type": "pointer"|"wheel"|"none", "id",
// "parameters": {"pointerType": "mouse"|"touch"|"pen"}, "actions": [...]}; actions name themselves
// with "type". Legacy format: each source is {"source": "mouse"|"touch"|"pen", "actions": [...]},
// actions name themselves with "name". Pointer actions are "pointerDown", "pointerMove" (both with
// "x" and "y"), "pointerUp", "pointerLeave" and "pause" ("duration" in milliseconds, 16 by default,
// at most 60 seconds), with the optional "button" (0 to 4), "modifiers" ("Shift,Alt"), "width",
// "height", "force", "tangentialPressure", "tiltX", "tiltY" and "twist"; a wheel source holds one
// "scroll" {"x", "y", "deltaX", "deltaY"}; a none source only pauses.
#ifndef BRONTILE_RENDER_COMMON_INPUT_ACTION_SEQUENCE_PARSER_H_
#define BRONTILE_RENDER_COMMON_INPUT_ACTION_SEQUENCE_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/values/variant_value.h"
#include "render_common/input/synthetic_gesture.h"

namespace render_common {

enum PointerActionType : int32_t {
  kPointerActionNone = 0,
  kPointerActionPress = 1,
  kPointerActionMove = 2,
  kPointerActionRelease = 3,
  kPointerActionLeave = 5,
  kPointerActionIdle = 6,
};

// Buttons of an action: 0 none, 1 left, 2 middle, 3 right, 4 back, 5 forward.
inline constexpr int32_t kActionButtonNone = 0;
inline constexpr int32_t kActionButtonLeft = 1;

// One pointer's action in one tick.
struct PointerActionRecord {
  void set_type(int32_t action_type) { type = action_type; }

  int32_t type = kPointerActionNone;
  float x = 0;
  float y = 0;
  uint32_t pointer_id = 0;
  int32_t button = kActionButtonLeft;
  int32_t modifiers = 0;
  float width = 1.0f;
  float height = 1.0f;
  float twist = 0;
  float pressure = 0.5f;
  float tangential_pressure = 0;
  int32_t tilt_x = 0;
  int32_t tilt_y = 0;
  int64_t duration_microseconds = 0;

  bool operator==(const PointerActionRecord&) const = default;
};

class PointerActionListParams : public SyntheticGestureBase {
 public:
  explicit PointerActionListParams(int32_t pointer_kind) { source_kind = pointer_kind; }
  Kind kind() const override { return Kind::kPointerActionList; }
  void AppendTick(std::vector<PointerActionRecord> tick) { ticks.push_back(std::move(tick)); }

  std::vector<std::vector<PointerActionRecord>> ticks;
};

class ActionSequenceParser {
 public:
  static constexpr int64_t kTickMilliseconds = 16;
  // Longer pauses are refused: a page could otherwise ask for billions of idle ticks.
  static constexpr int64_t kMaxPauseMilliseconds = 60000;

  // `context_label` names the input in every message about one of its sources or actions.
  ActionSequenceParser(base::VariantValue input, bool source_format, std::string context_label);
  ~ActionSequenceParser();

  bool Parse();
  std::unique_ptr<SyntheticGestureBase> TakeGesture() { return std::move(gesture_); }
  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string message);
  bool FailFormatted(std::string_view message_template);
  bool ParseSource(const base::VariantValue& source);
  bool ParseLegacySource(const base::VariantValue& source);
  bool ParsePointerParameters(const base::VariantValue& source);
  bool ParseActions(const base::VariantValue& source, bool wheel);
  bool ParseAction(const base::VariantValue& action, std::vector<PointerActionRecord>* out);
  bool ParsePointerAction(const base::VariantValue& action, const std::string& name,
                          std::vector<PointerActionRecord>* out);
  bool ParseWheelAction(const base::VariantValue& action, const std::string& name);
  bool ParseNoneAction(const base::VariantValue& action, const std::string& name,
                       std::vector<PointerActionRecord>* out);
  bool ParsePauseDuration(const base::VariantValue& action, int64_t* microseconds);

  std::unique_ptr<SyntheticGestureBase> gesture_;
  std::vector<std::vector<PointerActionRecord>> source_lists_;
  size_t longest_list_ = 0;
  std::string context_label_;
  uint64_t pointer_source_count_ = 0;
  std::string source_type_;
  std::string pointer_type_;
  std::string error_;
  bool source_format_;
  base::VariantValue input_;
  std::set<std::string> source_ids_;
};

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_INPUT_ACTION_SEQUENCE_PARSER_H_
