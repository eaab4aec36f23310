#include "render_common/input/action_sequence_parser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace render_common {

namespace {

// Source types and pointer types.
constexpr std::string_view kPointerSourceType = "pointer";
constexpr std::string_view kWheelSourceType = "wheel";
constexpr std::string_view kNoneSourceType = "none";
constexpr std::string_view kKeySourceType = "key";
constexpr std::string_view kTouchPointer = "touch";
constexpr std::string_view kMousePointer = "mouse";
constexpr std::string_view kPenPointer = "pen";

// Keys.
constexpr std::string_view kTypeKey = "type";
constexpr std::string_view kIdKey = "id";
constexpr std::string_view kParametersKey = "parameters";
constexpr std::string_view kPointerTypeKey = "pointerType";
constexpr std::string_view kLegacyPointerTypeKey = "source";
constexpr std::string_view kActionsKey = "actions";
constexpr std::string_view kActionNameKey = "type";
constexpr std::string_view kLegacyActionNameKey = "name";
constexpr std::string_view kXKey = "x";
constexpr std::string_view kYKey = "y";
constexpr std::string_view kButtonKey = "button";
constexpr std::string_view kModifiersKey = "modifiers";
constexpr std::string_view kWidthKey = "width";
constexpr std::string_view kHeightKey = "height";
constexpr std::string_view kPressureKey = "force";
constexpr std::string_view kTangentialPressureKey = "tangentialPressure";
constexpr std::string_view kTiltXKey = "tiltX";
constexpr std::string_view kTiltYKey = "tiltY";
constexpr std::string_view kTwistKey = "twist";
constexpr std::string_view kDurationKey = "duration";
constexpr std::string_view kDeltaXKey = "deltaX";
constexpr std::string_view kDeltaYKey = "deltaY";

// Action names.
constexpr std::string_view kPointerDownName = "pointerDown";
constexpr std::string_view kPointerMoveName = "pointerMove";
constexpr std::string_view kPointerUpName = "pointerUp";
constexpr std::string_view kPointerLeaveName = "pointerLeave";
constexpr std::string_view kPauseName = "pause";
constexpr std::string_view kScrollName = "scroll";

constexpr char kModifierSeparator = ',';
constexpr int64_t kDefaultPauseMilliseconds = 16;
constexpr int kButtonLimit = 5;

// Fixed messages, then formatted ones ("$1" is the context label).
constexpr std::string_view kEmptyMessage = "the gesture source list is empty";
constexpr std::string_view kSourceNotDictionary = "every gesture source must be a dictionary";
constexpr std::string_view kSourceTypeMissing = "a gesture source has no type";
constexpr std::string_view kSourceTypeNotString = "a gesture source type must be a string";
constexpr std::string_view kMixedSourceTypes = "mixing gesture source types is unsupported";
constexpr std::string_view kKeySourceUnsupported = "key sources cannot be played as gestures";
constexpr std::string_view kParametersNotDictionary = "pointer parameters must be a dictionary";
constexpr std::string_view kParametersPointerType = "pointer parameters need a pointer type string";
constexpr std::string_view kMixedPointerTypes = "every pointer source must have the same pointer type";
constexpr std::string_view kSecondPointerSource = "only touch allows more than one pointer source";
constexpr std::string_view kIdMissing = "a pointer source needs a string id";
constexpr std::string_view kIdRepeated = "two pointer sources have the same id";
constexpr std::string_view kLegacyHasType = "a legacy gesture source must not name a source type";
constexpr std::string_view kLegacyPointerType = "a legacy gesture source needs a pointer type string";
constexpr std::string_view kLegacyMixedPointerTypes = "mixing pointer types is not supported";

constexpr std::string_view kActionsNotList = "$1: a source's actions must be a list";
constexpr std::string_view kActionsEmpty = "$1: a source's action list is empty";
constexpr std::string_view kWheelActionCount = "$1: a wheel source holds exactly one action";
constexpr std::string_view kActionNotDictionary = "$1: every action must be a dictionary";
constexpr std::string_view kActionTypeMissing = "$1: an action has no type string";
constexpr std::string_view kActionNameMissing = "$1: an action has no name string";
constexpr std::string_view kUnknownAction = "$1: an action names no pointer action";
constexpr std::string_view kPositionMissing = "$1: pointer down and move actions need numbers x and y";
constexpr std::string_view kButtonNotInteger = "$1: a button must be an integer";
constexpr std::string_view kButtonOutOfRange = "$1: a button must be from 0 to 4";
constexpr std::string_view kModifiersNotString = "$1: modifiers must be a string";
constexpr std::string_view kUnknownModifier = "$1: modifiers hold a name that is no modifier";
constexpr std::string_view kWidthInvalid = "$1: a width must be a number that is not negative";
constexpr std::string_view kHeightInvalid = "$1: a height must be a number that is not negative";
constexpr std::string_view kPressureInvalid = "$1: a force must be a number from 0 to 1";
constexpr std::string_view kTangentialPressureInvalid = "$1: a tangential pressure must be a number from -1 to 1";
constexpr std::string_view kTiltXInvalid = "$1: tiltX must be an integer from -90 to 90";
constexpr std::string_view kTiltYInvalid = "$1: tiltY must be an integer from -90 to 90";
constexpr std::string_view kTwistInvalid = "$1: twist must be an integer from 0 to 359";
constexpr std::string_view kDurationNotNumber = "$1: a pause duration must be a number";
constexpr std::string_view kDurationNegative = "$1: a pause duration must not be negative";
constexpr std::string_view kDurationTooLong = "$1: a pause may last at most 60 seconds";
constexpr std::string_view kWheelPause = "$1: a wheel source cannot pause";
constexpr std::string_view kWheelNotScroll = "$1: a wheel source's action must be a scroll";
constexpr std::string_view kScrollPositionMissing = "$1: a scroll needs numbers x and y";
constexpr std::string_view kScrollDeltaXMissing = "$1: a scroll needs an integer deltaX";
constexpr std::string_view kScrollDeltaYMissing = "$1: a scroll needs an integer deltaY";
constexpr std::string_view kNoneNotPause = "$1: a none source can only pause";

struct ModifierName {
  std::string_view name;
  int32_t bit;
};
constexpr ModifierName kModifierNameTable[] = {
    {"Shift", 0x1}, {"Control", 0x2}, {"Alt", 0x4}, {"Meta", 0x8},
    {"CapsLock", 0x200}, {"NumLock", 0x400}, {"AltGraph", 0x8000},
};

int32_t ActionTypeOfName(std::string_view name) {
  if (name == kPointerDownName) return kPointerActionPress;
  if (name == kPointerMoveName) return kPointerActionMove;
  if (name == kPointerUpName) return kPointerActionRelease;
  if (name == kPointerLeaveName) return kPointerActionLeave;
  if (name == kPauseName) return kPointerActionIdle;
  return kPointerActionNone;
}

int32_t PointerKindOfName(std::string_view name) {
  if (name == kPenPointer) return kGestureSourcePen;
  if (name == kTouchPointer) return kGestureSourceTouch;
  if (name == kMousePointer) return kGestureSourceMouse;
  return kGestureSourceDefault;
}

bool IsPointerTypeName(std::string_view name) {
  return name == kPenPointer || name == kTouchPointer || name == kMousePointer;
}

bool IsNumber(const base::VariantValue* value) { return value && (value->is_int() || value->is_double()); }

std::string_view TrimWhitespace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The bits of a modifier list; nothing when a piece (empty ones included) names no modifier.
std::optional<int32_t> ParseModifiers(std::string_view text) {
  int32_t bits = 0;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(kModifierSeparator, start);
    const std::string_view piece = TrimWhitespace(text.substr(start, end == std::string_view::npos ? end : end - start));
    auto it = std::find_if(std::begin(kModifierNameTable), std::end(kModifierNameTable),
                           [&](const ModifierName& entry) { return entry.name == piece; });
    if (it == std::end(kModifierNameTable)) return std::nullopt;
    bits |= it->bit;
    if (end == std::string_view::npos) return bits;
    start = end + 1;
  }
}

// An integer that may be given as a floating number too, truncated and saturated.
int64_t TruncatedInteger(const base::VariantValue& value) {
  if (value.is_int()) return value.GetInt();
  const double number = value.GetDouble();
  if (std::isnan(number)) return 0;
  if (number >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (number <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

PointerActionRecord DefaultRecord() { return PointerActionRecord(); }

}  // namespace

ActionSequenceParser::ActionSequenceParser(base::VariantValue input, bool source_format, std::string context_label)
    : context_label_(std::move(context_label)), source_format_(source_format), input_(std::move(input)) {}

ActionSequenceParser::~ActionSequenceParser() = default;

bool ActionSequenceParser::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool ActionSequenceParser::FailFormatted(std::string_view message_template) {
  std::string message(message_template);
  const size_t at = message.find("$1");
  if (at != std::string::npos) message.replace(at, 2, context_label_);
  return Fail(std::move(message));
}

bool ActionSequenceParser::Parse() {
  if (!input_.is_list() || input_.GetList().empty()) return Fail(std::string(kEmptyMessage));
  for (const base::VariantValue& source : input_.GetList()) {
    if (!source.is_dict()) return Fail(std::string(kSourceNotDictionary));
    if (!(source_format_ ? ParseSource(source) : ParseLegacySource(source))) return false;
  }
  // A wheel source's scroll is the gesture already.
  if (source_type_ == kWheelSourceType) return true;

  auto list = std::make_unique<PointerActionListParams>(PointerKindOfName(pointer_type_));
  for (size_t tick = 0; tick < longest_list_; ++tick) {
    std::vector<PointerActionRecord> actions;
    for (const std::vector<PointerActionRecord>& source : source_lists_)
      if (tick < source.size()) actions.push_back(source[tick]);
    int64_t longest_pause_ticks = 0;
    for (const PointerActionRecord& action : actions) {
      if (action.type != kPointerActionIdle) continue;
      const int64_t milliseconds = action.duration_microseconds / 1000;
      longest_pause_ticks = std::max(longest_pause_ticks, milliseconds / kTickMilliseconds);
    }
    const size_t width = actions.size();
    list->AppendTick(std::move(actions));
    PointerActionRecord idle = DefaultRecord();
    idle.set_type(kPointerActionIdle);
    for (int64_t i = 1; i < longest_pause_ticks; ++i)
      list->AppendTick(std::vector<PointerActionRecord>(width, idle));
  }
  gesture_ = std::move(list);
  return true;
}

bool ActionSequenceParser::ParseSource(const base::VariantValue& source) {
  const base::VariantValue* type_value = source.Find(kTypeKey);
  if (!type_value) return Fail(std::string(kSourceTypeMissing));
  if (!type_value->is_string()) return Fail(std::string(kSourceTypeNotString));
  const std::string& type = type_value->GetString();
  if (type != kNoneSourceType) {
    if (source_type_.empty()) {
      source_type_ = type;
    } else if (source_type_ != type) {
      return Fail(std::string(kMixedSourceTypes));
    }
  }
  if (type == kPointerSourceType) {
    if (!ParsePointerParameters(source) || !ParseActions(source, false)) return false;
  } else if (type == kWheelSourceType) {
    if (!ParseActions(source, true)) return false;
  } else if (type == kNoneSourceType) {
    if (!ParseActions(source, false)) return false;
  } else if (type == kKeySourceType) {
    return Fail(std::string(kKeySourceUnsupported));
  } else {
    return Fail("unknown gesture source type: " + type);
  }
  if (type != kNoneSourceType) ++pointer_source_count_;
  return true;
}

bool ActionSequenceParser::ParsePointerParameters(const base::VariantValue& source) {
  std::string pointer_type(kMousePointer);
  if (const base::VariantValue* parameters = source.Find(kParametersKey)) {
    if (!parameters->is_dict()) return Fail(std::string(kParametersNotDictionary));
    const base::VariantValue* value = parameters->Find(kPointerTypeKey);
    if (!value || !value->is_string()) return Fail(std::string(kParametersPointerType));
    if (!IsPointerTypeName(value->GetString())) return Fail("unknown pointer type: " + value->GetString());
    pointer_type = value->GetString();
  }
  if (pointer_type_.empty()) {
    pointer_type_ = pointer_type;
  } else if (pointer_type_ != pointer_type) {
    return Fail(std::string(kMixedPointerTypes));
  }
  if (pointer_source_count_ > 0 && pointer_type_ != kTouchPointer) return Fail(std::string(kSecondPointerSource));
  const base::VariantValue* id = source.Find(kIdKey);
  if (!id || !id->is_string()) return Fail(std::string(kIdMissing));
  if (!source_ids_.insert(id->GetString()).second) return Fail(std::string(kIdRepeated));
  return true;
}

bool ActionSequenceParser::ParseLegacySource(const base::VariantValue& source) {
  source_type_ = kPointerSourceType;
  if (source.Find(kTypeKey)) return Fail(std::string(kLegacyHasType));
  const base::VariantValue* value = source.Find(kLegacyPointerTypeKey);
  if (!value || !value->is_string()) return Fail(std::string(kLegacyPointerType));
  if (!IsPointerTypeName(value->GetString())) return Fail("unknown pointer type: " + value->GetString());
  if (pointer_type_.empty()) {
    pointer_type_ = value->GetString();
  } else if (pointer_type_ != value->GetString()) {
    return Fail(std::string(kLegacyMixedPointerTypes));
  }
  if (pointer_source_count_ > 0 && pointer_type_ != kTouchPointer) return Fail(std::string(kSecondPointerSource));
  if (!ParseActions(source, false)) return false;
  ++pointer_source_count_;
  return true;
}

bool ActionSequenceParser::ParseActions(const base::VariantValue& source, bool wheel) {
  const base::VariantValue* actions = source.Find(kActionsKey);
  if (!actions || !actions->is_list()) return FailFormatted(kActionsNotList);
  if (actions->GetList().empty()) return FailFormatted(kActionsEmpty);
  if (wheel && actions->GetList().size() > 1) return FailFormatted(kWheelActionCount);
  std::vector<PointerActionRecord> records;
  for (const base::VariantValue& action : actions->GetList()) {
    if (!action.is_dict()) return FailFormatted(kActionNotDictionary);
    if (!ParseAction(action, &records)) return false;
  }
  longest_list_ = std::max(longest_list_, records.size());
  source_lists_.push_back(std::move(records));
  return true;
}

bool ActionSequenceParser::ParseAction(const base::VariantValue& action, std::vector<PointerActionRecord>* out) {
  const base::VariantValue* name = action.Find(source_format_ ? kActionNameKey : kLegacyActionNameKey);
  if (!name || !name->is_string()) return FailFormatted(source_format_ ? kActionTypeMissing : kActionNameMissing);
  if (source_type_ == kWheelSourceType) return ParseWheelAction(action, name->GetString());
  if (source_type_ == kPointerSourceType) return ParsePointerAction(action, name->GetString(), out);
  return ParseNoneAction(action, name->GetString(), out);
}

bool ActionSequenceParser::ParsePauseDuration(const base::VariantValue& action, int64_t* microseconds) {
  int64_t milliseconds = kDefaultPauseMilliseconds;
  if (const base::VariantValue* duration = action.Find(kDurationKey)) {
    if (!IsNumber(duration)) return FailFormatted(kDurationNotNumber);
    milliseconds = TruncatedInteger(*duration);
    if (milliseconds < 0) return FailFormatted(kDurationNegative);
    if (milliseconds > kMaxPauseMilliseconds) return FailFormatted(kDurationTooLong);
  }
  *microseconds = milliseconds * 1000;
  return true;
}

bool ActionSequenceParser::ParsePointerAction(const base::VariantValue& action, const std::string& name,
                                              std::vector<PointerActionRecord>* out) {
  const int32_t type = ActionTypeOfName(name);
  if (type == kPointerActionNone) return FailFormatted(kUnknownAction);
  const bool positioned = type == kPointerActionPress || type == kPointerActionMove;
  const base::VariantValue* x = action.Find(kXKey);
  const base::VariantValue* y = action.Find(kYKey);
  if (positioned && (!IsNumber(x) || !IsNumber(y))) return FailFormatted(kPositionMissing);

  int32_t button = type == kPointerActionMove ? kActionButtonNone : kActionButtonLeft;
  if (const base::VariantValue* value = action.Find(kButtonKey)) {
    if (!value->is_int()) return FailFormatted(kButtonNotInteger);
    if (value->GetInt() < 0 || value->GetInt() >= kButtonLimit) return FailFormatted(kButtonOutOfRange);
    // Input buttons 0 to 4 (left, middle, right, back, forward) are the records' 1 to 5.
    button = value->GetInt() + 1;
  }
  int32_t modifiers = 0;
  if (const base::VariantValue* value = action.Find(kModifiersKey)) {
    if (!value->is_string()) return FailFormatted(kModifiersNotString);
    std::optional<int32_t> bits = ParseModifiers(value->GetString());
    if (!bits) return FailFormatted(kUnknownModifier);
    modifiers = *bits;
  }
  const PointerActionRecord defaults = DefaultRecord();
  double width = defaults.width;
  if (const base::VariantValue* value = action.Find(kWidthKey)) {
    if (!IsNumber(value) || !(value->GetDouble() >= 0)) return FailFormatted(kWidthInvalid);
    width = value->GetDouble();
  }
  double height = defaults.height;
  if (const base::VariantValue* value = action.Find(kHeightKey)) {
    if (!IsNumber(value) || !(value->GetDouble() >= 0)) return FailFormatted(kHeightInvalid);
    height = value->GetDouble();
  }
  double pressure = defaults.pressure;
  if (const base::VariantValue* value = action.Find(kPressureKey)) {
    if (!IsNumber(value) || !(value->GetDouble() >= 0 && value->GetDouble() <= 1)) return FailFormatted(kPressureInvalid);
    pressure = value->GetDouble();
  }
  double tangential_pressure = defaults.tangential_pressure;
  if (const base::VariantValue* value = action.Find(kTangentialPressureKey)) {
    if (!IsNumber(value) || !(value->GetDouble() >= -1 && value->GetDouble() <= 1))
      return FailFormatted(kTangentialPressureInvalid);
    tangential_pressure = value->GetDouble();
  }
  auto read_integer = [&](std::string_view key, int lowest, int highest, int* out_value) {
    const base::VariantValue* value = action.Find(key);
    if (!value) return true;
    if (!value->is_int() || value->GetInt() < lowest || value->GetInt() > highest) return false;
    *out_value = value->GetInt();
    return true;
  };
  int tilt_x = 0;
  int tilt_y = 0;
  int twist = 0;
  if (!read_integer(kTiltXKey, -90, 90, &tilt_x)) return FailFormatted(kTiltXInvalid);
  if (!read_integer(kTiltYKey, -90, 90, &tilt_y)) return FailFormatted(kTiltYInvalid);
  if (!read_integer(kTwistKey, 0, 359, &twist)) return FailFormatted(kTwistInvalid);

  PointerActionRecord record = DefaultRecord();
  record.pointer_id = static_cast<uint32_t>(pointer_source_count_);
  if (type == kPointerActionIdle) {
    int64_t microseconds = 0;
    if (!ParsePauseDuration(action, &microseconds)) return false;
    record.set_type(kPointerActionIdle);
    record.duration_microseconds = microseconds;
    out->push_back(record);
    return true;
  }
  record.set_type(type);
  if (positioned) {
    record.x = static_cast<float>(x->GetDouble());
    record.y = static_cast<float>(y->GetDouble());
    record.button = button;
    record.modifiers = modifiers;
    record.width = static_cast<float>(width);
    record.height = static_cast<float>(height);
    record.twist = static_cast<float>(twist);
    record.pressure = static_cast<float>(pressure);
    record.tangential_pressure = static_cast<float>(tangential_pressure);
    record.tilt_x = tilt_x;
    record.tilt_y = tilt_y;
  } else if (type == kPointerActionRelease) {
    record.button = button;
    record.modifiers = modifiers;
  }
  out->push_back(record);
  return true;
}

bool ActionSequenceParser::ParseWheelAction(const base::VariantValue& action, const std::string& name) {
  if (name != kScrollName) return FailFormatted(name == kPauseName ? kWheelPause : kWheelNotScroll);
  const base::VariantValue* x = action.Find(kXKey);
  const base::VariantValue* y = action.Find(kYKey);
  if (!IsNumber(x) || !IsNumber(y)) return FailFormatted(kScrollPositionMissing);
  const base::VariantValue* delta_x = action.Find(kDeltaXKey);
  if (!delta_x || !delta_x->is_int()) return FailFormatted(kScrollDeltaXMissing);
  const base::VariantValue* delta_y = action.Find(kDeltaYKey);
  if (!delta_y || !delta_y->is_int()) return FailFormatted(kScrollDeltaYMissing);
  auto scroll = std::make_unique<ScrollGestureParams>();
  scroll->source_kind = kGestureSourceMouse;
  scroll->anchor_x = static_cast<float>(x->GetDouble());
  scroll->anchor_y = static_cast<float>(y->GetDouble());
  scroll->distances.push_back({-static_cast<float>(delta_x->GetInt()), -static_cast<float>(delta_y->GetInt())});
  scroll->rate = 8000.0f;
  scroll->second_flag = false;
  gesture_ = std::move(scroll);
  return true;
}

bool ActionSequenceParser::ParseNoneAction(const base::VariantValue& action, const std::string& name,
                                           std::vector<PointerActionRecord>* out) {
  if (name != kPauseName) return FailFormatted(kNoneNotPause);
  int64_t microseconds = 0;
  if (!ParsePauseDuration(action, &microseconds)) return false;
  PointerActionRecord record = DefaultRecord();
  record.set_type(kPointerActionIdle);
  record.pointer_id = 0;
  record.duration_microseconds = microseconds;
  out->push_back(record);
  return true;
}

}  // namespace render_common
