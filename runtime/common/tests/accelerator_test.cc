// Accelerator text: parsing, the order of accelerators, their display text and the script form.
#include "runtime/common/accelerator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "base/strings/utf.h"
#include "fuzz/corpus_files.h"
#include "fuzz/runtime_common/accelerator_input.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

constexpr int32_t kShift = kAcceleratorShift;
constexpr int32_t kCtrl = kAcceleratorControl;
constexpr int32_t kAlt = kAcceleratorAlt;

struct ParseCase {
  const char* text;
  bool ok;
  int32_t key_code = 0;
  int32_t modifiers = 0;
  char16_t shifted = 0;  // 0: none
};

TEST(AcceleratorTextTest, ParsesPiecesByTheLastKeyAndTheModifiers) {
  const ParseCase cases[] = {
      {"a", true, 65},
      {"A", true, 65},
      {"Ctrl+A+B", true, 66, kCtrl},
      {"Ctrl+!", true, 49, kCtrl | kShift, u'!'},
      {"!+Ctrl", true, 49, kCtrl | kShift, u'!'},  // a modifier after the key keeps its character
      {"!+A", true, 65, kShift},
      {"Shift+1", true, 49, kShift},
      {"CmdOrCtrl+Shift+N", true, 78, kCtrl | kShift},
      {"Alt+F4", true, 0x73, kAlt},
      {"Super+Space", true, 0x20, kAcceleratorCommand},
      {"AltGr+A", true, 65, kAcceleratorAltGr},
      {"  Ctrl +  Alt + Delete ", true, 0x2E, kCtrl | kAlt},
      {"Ctrl++a", true, 65, kCtrl},
      {"Ctrl+Plus", true, 0xBB, kCtrl | kShift, u'+'},  // the key that types "+", as "+" would name it
      {"Ctrl+?", true, 0xBF, kCtrl | kShift, u'?'},
      {"A+Bogus", false},
      {"Bogus+A", true, 65},
      {"Ctrl+Shift", false},
      {"Ctrl", false},
      {"+", false},
      {"Ctrl++", false},
      {"", false},
      {"Ctrl+\xC3\xA9", false},
      {"\xC3\xA9+A", false},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    KeyboardAccelerator out{7, 7, u'x'};
    ASSERT_EQ(ParseAcceleratorText(c.text, &out), c.ok);
    if (!c.ok) {
      EXPECT_EQ(out, (KeyboardAccelerator{7, 7, u'x'})) << "a failure must not write the result";
      continue;
    }
    EXPECT_EQ(out.key_code, c.key_code);
    EXPECT_EQ(out.modifiers, c.modifiers);
    EXPECT_EQ(out.shifted_character.has_value(), c.shifted != 0);
    if (c.shifted) {
      EXPECT_EQ(*out.shifted_character, c.shifted);
    }
  }
}

TEST(AcceleratorTextTest, DisplayTextPutsModifiersInOrderAndShowsShiftedCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"Shift+Super+AltGr+Alt+Ctrl+K", "Ctrl+Alt+Shift+Super+AltGr+K"},
      {"Ctrl+!", "Ctrl+!"},
      {"Shift+1", "Shift+1"},
      {"Alt+f12", "Alt+F12"},
      {"CmdOrCtrl+PageDown", "Ctrl+PageDown"},
      {"Ctrl+=", "Ctrl+="},
      {"CommandOrControl+Plus", "Ctrl++"},
      {"Alt+Shift+Plus", "Alt++"},
      {"num7", "Num7"},
      {"VolumeUp", "VolumeUp"},
  };
  for (const auto& [text, display] : cases) {
    KeyboardAccelerator accelerator;
    ASSERT_TRUE(ParseAcceleratorText(text, &accelerator)) << text;
    EXPECT_EQ(base::Utf16ToUtf8(accelerator.GetDisplayText()), display) << text;
  }
  EXPECT_EQ(KeyboardAccelerator().GetDisplayText(), u"");
}

TEST(AcceleratorTextTest, OrdersByKeyThenModifiersThenShiftedCharacter) {
  std::map<KeyboardAccelerator, int> map;
  map[{66, 0}] = 1;
  map[{65, kCtrl}] = 2;
  map[{65, 0}] = 3;
  map[{65, kShift, u'A'}] = 4;
  map[{65, kShift}] = 5;
  std::string order;
  for (const auto& [key, value] : map) order += std::to_string(value);
  EXPECT_EQ(order, "35421");
}

using AcceleratorConverterTest = test::ScriptTest;

TEST_F(AcceleratorConverterTest, TakesOnlyStringsThatParse) {
  KeyboardAccelerator out;
  EXPECT_TRUE(ScriptToAccelerator(isolate(), Run("'Ctrl+S'"), &out));
  EXPECT_EQ(out, (KeyboardAccelerator{83, kCtrl}));
  for (const char* source : {"83", "null", "({})", "'Ctrl'", "'Ctrl+\\u00e9'"})
    EXPECT_FALSE(ScriptToAccelerator(isolate(), Run(source), &out)) << source;
}

// Every file of $BRONTILE_ACCELERATOR_CORPUS, an accelerator text, through the fuzzer's checks.
TEST(AcceleratorTextTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_ACCELERATOR_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_ACCELERATOR_CORPUS is not set";
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedAcceleratorText), 0u);
}

}  // namespace
}  // namespace runtime
