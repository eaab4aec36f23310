/*
 * Feeds JSON gesture descriptions to ActionSequenceParser and checks either the refusal message or
 * the gesture that comes out. ParseJson turns the text into a value, runs the parser and packs the
 * result into a Parsed, which the tests read. Two formats are covered: one names sources and
 * actions by "type", the legacy one by "source" and "name". Tests of pointer actions reach their
 * ticks through AsList, whose pointer borrows from the Parsed, so the Parsed has to stay alive
 * while the list is read.
 */
#include "render_common/input/action_sequence_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "fuzz/render_common/json_tree_value.h"

namespace render_common {
namespace {

// Holds what is left of a run once the parser, a local of ParseJson, is gone: the message as a
// string of its own and the gesture by ownership.
struct Parsed {
  bool ok = false;
  std::string error;
  std::unique_ptr<SyntheticGestureBase> gesture;
};

// `source_format` false selects the legacy format. Text that is not JSON fails the expectation but
// does not stop the run: the parser then gets an empty value, so the empty optional is not
// dereferenced.
Parsed ParseJson(std::string_view json, bool source_format = true) {
  std::optional<base::VariantValue> value = fuzz::ParseJsonTreeValue(json);
  EXPECT_TRUE(value.has_value()) << json;
  // The last argument is the same word that messages about a source's actions start with
  // ("actions: a button must be an integer"); messages about the sources themselves come without
  // it.
  ActionSequenceParser parser(value ? std::move(*value) : base::VariantValue(), source_format, "actions");
  Parsed out;
  // Parse comes first, because the message and the gesture read below are its results.
  out.ok = parser.Parse();
  out.error = parser.error();
  out.gesture = parser.TakeGesture();
  return out;
}

// Null when there is no gesture or when it is of another kind, such as the scroll a wheel source
// makes. The kind has to be compared before the cast, since static_cast checks nothing at run
// time.
const PointerActionListParams* AsList(const Parsed& parsed) {
  if (!parsed.gesture || parsed.gesture->kind() != SyntheticGestureBase::Kind::kPointerActionList) return nullptr;
  return static_cast<const PointerActionListParams*>(parsed.gesture.get());
}

// The expected texts also fix which check speaks first when an input breaks two rules. A "stylus"
// pointer with an empty action list is refused for its pointer type, and a wheel source with two
// actions for their number, though its second scroll also lacks coordinates.
TEST(ActionSequenceParserTest, RefusalsCarryTheirOwnMessages) {
  // Numeric cases sit just past a limit: force 1.01 over 1, tiltX 91 over 90, twist 360 over 359,
  // button 5 over 4. "Shift," leaves an empty name after the comma and "Contro" is the start of a
  // longer name; neither counts as a modifier. The pause with twist -1 shows that pointer
  // properties are checked on pauses too.
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {"[]", "the gesture source list is empty"},
      {"{}", "the gesture source list is empty"},
      {"[1]", "every gesture source must be a dictionary"},
      {R"([{"actions":[]}])", "a gesture source has no type"},
      {R"([{"type":"key","actions":[]}])", "key sources cannot be played as gestures"},
      {R"([{"type":"gamepad","actions":[]}])", "unknown gesture source type: gamepad"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pointerDown","x":1,"y":1}]},
          {"type":"wheel","actions":[{"type":"scroll","x":1,"y":1,"deltaX":0,"deltaY":1}]}])",
       "mixing gesture source types is unsupported"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pointerUp"}]},
          {"type":"pointer","id":"b","actions":[{"type":"pointerUp"}]}])",
       "only touch allows more than one pointer source"},
      {R"([{"type":"pointer","id":"a","parameters":{"pointerType":"touch"},"actions":[{"type":"pointerUp"}]},
          {"type":"pointer","id":"a","parameters":{"pointerType":"touch"},"actions":[{"type":"pointerUp"}]}])",
       "two pointer sources have the same id"},
      {R"([{"type":"pointer","actions":[{"type":"pointerUp"}]}])", "a pointer source needs a string id"},
      {R"([{"type":"pointer","id":"a","parameters":{"pointerType":"stylus"},"actions":[]}])",
       "unknown pointer type: stylus"},
      {R"([{"type":"pointer","id":"a","actions":[]}])", "actions: a source's action list is empty"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pointerDown","x":1}]}])",
       "actions: pointer down and move actions need numbers x and y"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pointerDown","x":1,"y":1,"force":1.01}]}])",
       "actions: a force must be a number from 0 to 1"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pointerDown","x":1,"y":1,"tiltX":91}]}])",
       "actions: tiltX must be an integer from -90 to 90"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pointerDown","x":1,"y":1,"twist":360}]}])",
       "actions: twist must be an integer from 0 to 359"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pointerUp","button":5}]}])",
       "actions: a button must be from 0 to 4"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pointerUp","button":1.5}]}])",
       "actions: a button must be an integer"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pointerUp","modifiers":"Shift,"}]}])",
       "actions: modifiers hold a name that is no modifier"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pointerUp","modifiers":"Contro"}]}])",
       "actions: modifiers hold a name that is no modifier"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pause","duration":-1}]}])",
       "actions: a pause duration must not be negative"},
      // A page could otherwise ask for billions of idle ticks.
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pause","duration":61000}]}])",
       "actions: a pause may last at most 60 seconds"},
      {R"([{"type":"none","actions":[{"type":"pause","duration":1e12}]}])",
       "actions: a pause may last at most 60 seconds"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"pause","twist":-1}]}])",
       "actions: twist must be an integer from 0 to 359"},
      {R"([{"type":"pointer","id":"a","actions":[{"type":"jump"}]}])", "actions: an action names no pointer action"},
      {R"([{"type":"wheel","actions":[{"type":"pause"}]}])", "actions: a wheel source cannot pause"},
      {R"([{"type":"wheel","actions":[{"type":"pointerDown"}]}])", "actions: a wheel source's action must be a scroll"},
      {R"([{"type":"wheel","actions":[{"type":"scroll","x":0,"y":0,"deltaX":0,"deltaY":1},{"type":"scroll"}]}])",
       "actions: a wheel source holds exactly one action"},
      {R"([{"type":"none","actions":[{"type":"pointerDown"}]}])", "actions: a none source can only pause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Parsed parsed = ParseJson(c.json);
    EXPECT_FALSE(parsed.ok);
    // The whole text is compared, so rewording a message in the parser means changing the table
    // here as well.
    EXPECT_EQ(parsed.error, c.message);
  }
}

// In this format a source must carry "source" and must not carry "type", and an action is named by
// "name". The first case has an empty action list too, yet the source type is what gets reported.
TEST(ActionSequenceParserTest, LegacyFormatRefusals) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"([{"type":"pointer","source":"mouse","actions":[]}])",
       "a legacy gesture source must not name a source type"},
      {R"([{"actions":[{"name":"pointerUp"}]}])", "a legacy gesture source needs a pointer type string"},
      {R"([{"source":"touch","actions":[{"name":"pointerUp"}]},{"source":"pen","actions":[{"name":"pointerUp"}]}])",
       "mixing pointer types is not supported"},
      {R"([{"source":"mouse","actions":[{"type":"pointerUp"}]}])", "actions: an action has no name string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Parsed parsed = ParseJson(c.json, false);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error, c.message);
  }
}

// Covers three sources in one tick: two touch pointers with a "none" source between them, which
// neither counts as mixing types nor takes a pointer number.
TEST(ActionSequenceParserTest, TwoTouchSourcesShareTicks) {
  const Parsed parsed = ParseJson(R"([
      {"type":"pointer","id":"1","parameters":{"pointerType":"touch"},"actions":[{"type":"pause","duration":50}]},
      {"type":"none","actions":[{"type":"pause"}]},
      {"type":"pointer","id":"2","parameters":{"pointerType":"touch"},
       "actions":[{"type":"pointerDown","x":3,"y":4,"button":4,"modifiers":"Shift , Alt","tiltX":-90,"force":1}]}])");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const PointerActionListParams* list = AsList(parsed);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->source_kind, kGestureSourceTouch);
  // The 50 ms pause holds its tick and two idle ones, each as wide as the first.
  ASSERT_EQ(list->ticks.size(), 3u);
  // One record for each source, in the order of the sources, the "none" source included.
  ASSERT_EQ(list->ticks[0].size(), 3u);
  EXPECT_EQ(list->ticks[0][0].type, kPointerActionIdle);
  EXPECT_EQ(list->ticks[0][0].pointer_id, 0u);
  // The pause length is carried in microseconds: 50 ms * 1000 = 50000.
  EXPECT_EQ(list->ticks[0][0].duration_microseconds, 50000);
  EXPECT_EQ(list->ticks[0][1].type, kPointerActionIdle);
  const PointerActionRecord& down = list->ticks[0][2];
  EXPECT_EQ(down.type, kPointerActionPress);
  // Pointer ids are numbered from 0 in source order, not read from the "id" strings: the source
  // with id "2" becomes pointer 1.
  EXPECT_EQ(down.pointer_id, 1u);
  EXPECT_EQ(down.x, 3.0f);
  // The record's button is one above the JSON number, so 4 arrives as 5.
  EXPECT_EQ(down.button, 5);
  // Shift and Alt are combined as bits, and the blanks around the comma in "Shift , Alt" do not
  // matter.
  EXPECT_EQ(down.modifiers, 0x5);
  // -90 here and the force of 1 below are the ends of their ranges, which are still accepted.
  EXPECT_EQ(down.tilt_x, -90);
  EXPECT_EQ(down.pressure, 1.0f);
  // The press is not repeated while the pause runs on: the second touch source is idle in the
  // ticks that follow.
  for (size_t tick : {1u, 2u}) {
    ASSERT_EQ(list->ticks[tick].size(), 3u);
    for (const PointerActionRecord& idle : list->ticks[tick]) EXPECT_EQ(idle.type, kPointerActionIdle);
  }
}

// The first source has two actions and the second one, so the second tick shrinks to a single
// record instead of being padded with an idle one. A reader has to go by pointer_id, as the
// position in a tick does not identify the source.
TEST(ActionSequenceParserTest, ATickHoldsOnlySourcesThatStillHaveAnAction) {
  const Parsed parsed = ParseJson(R"([{"source":"touch","actions":[{"name":"pointerDown","x":0,"y":0},{"name":"pointerUp"}]},
      {"source":"touch","actions":[{"name":"pointerDown","x":5,"y":5}]}])", false);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const PointerActionListParams* list = AsList(parsed);
  ASSERT_EQ(list->ticks.size(), 2u);
  EXPECT_EQ(list->ticks[0].size(), 2u);
  ASSERT_EQ(list->ticks[1].size(), 1u);
  EXPECT_EQ(list->ticks[1][0].type, kPointerActionRelease);
  EXPECT_EQ(list->ticks[1][0].pointer_id, 0u);
}

// The counts fit one tick for each full 16 ms, with at least one tick: 31.9 / 16 is 1.99 and gives
// 1, 32 / 16 gives 2, 50 / 16 is 3.125 and gives 3, and a pause of 0 still takes 1.
TEST(ActionSequenceParserTest, PauseLengthsAndDefaultButtons) {
  struct Case {
    // Kept as text because it is pasted into the JSON as it stands, which lets a fraction such as
    // 31.9 through unchanged.
    const char* duration;
    size_t ticks;
  } cases[] = {{"15", 1}, {"31.9", 1}, {"32", 2}, {"50", 3}, {"0", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    const Parsed parsed =
        ParseJson(std::string(R"([{"source":"mouse","actions":[{"name":"pause","duration":)") + c.duration + "}]}]",
                  false);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(AsList(parsed)->ticks.size(), c.ticks);
  }
  // A source without parameters is a mouse; a move has no button, an up the left one.
  const Parsed parsed = ParseJson(R"([{"type":"pointer","id":"m","actions":[
      {"type":"pointerMove","x":1,"y":2},{"type":"pointerUp"},{"type":"pointerLeave"}]}])");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const PointerActionListParams* list = AsList(parsed);
  EXPECT_EQ(list->source_kind, kGestureSourceMouse);
  ASSERT_EQ(list->ticks.size(), 3u);
  EXPECT_EQ(list->ticks[0][0].button, kActionButtonNone);
  // The up and leave actions carry no x and y here and are accepted; a down or a move would be
  // refused without them.
  EXPECT_EQ(list->ticks[1][0].button, kActionButtonLeft);
  EXPECT_EQ(list->ticks[2][0].type, kPointerActionLeave);
}

// A "none" source may stand beside the wheel source, and the result is then a scroll gesture, not
// a list of ticks.
TEST(ActionSequenceParserTest, WheelSourceMakesAScroll) {
  const Parsed parsed = ParseJson(R"([{"type":"none","actions":[{"type":"pause"}]},
      {"type":"wheel","actions":[{"type":"scroll","x":10.5,"y":20,"deltaX":3,"deltaY":-40}]}])");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // Has to stop the test on a mismatch, because the cast below is valid for a scroll gesture and
  // for no other kind.
  ASSERT_EQ(parsed.gesture->kind(), SyntheticGestureBase::Kind::kScroll);
  const auto& scroll = static_cast<const ScrollGestureParams&>(*parsed.gesture);
  EXPECT_EQ(scroll.source_kind, kGestureSourceMouse);
  EXPECT_EQ(scroll.anchor_x, 10.5f);
  // The signs are turned round: a wheel delta of (3, -40) becomes a scroll distance of (-3, 40).
  // One scroll action makes one distance.
  EXPECT_EQ(scroll.distances, std::vector<ScrollDistance>({{-3.0f, 40.0f}}));
  EXPECT_EQ(scroll.rate, 8000.0f);
  EXPECT_FALSE(scroll.second_flag);
  EXPECT_TRUE(scroll.first_flag);
}

}  // namespace
}  // namespace render_common
