#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/common/css_color.h"
#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"

namespace engine {
namespace {

TEST(CssColorTest, Forms) {
  const struct {
    const char* text;
    bool ok;
    uint32_t argb;
  } kCases[] = {
      {"#fff", true, 0xFFFFFFFF},
      {"#8f00", true, 0x0088FF00},  // alpha last
      {"#123456", true, 0xFF123456},
      {"#12345680", true, 0x80123456},
      {" RED ", true, 0xFFFF0000},
      {"RebeccaPurple", true, 0xFF663399},
      {"transparent", true, 0x00000000},
      {"rgb(1, 2, 3)", true, 0xFF010203},
      {"rgba(255,0,0,0.5)", true, 0x80FF0000},
      {"rgb(256, -1, 0)", true, 0xFFFF0000},  // clamped
      {"rgb(100%, 0%, 50%)", true, 0xFFFF0080},
      {"rgb(1 2 3 / 25%)", true, 0x40010203},
      {"rgba(1, 2, 3)", true, 0xFF010203},
      {"hsl(120, 100%, 50%)", true, 0xFF00FF00},
      {"hsla(240deg, 100%, 50%, 0.5)", true, 0x800000FF},
      {"hsl(0.5turn 100% 50%)", true, 0xFF00FFFF},
      {"hsl(0, 0%, 100%)", true, 0xFFFFFFFF},
      {"", false, 0},
      {"#12345", false, 0},
      {"#ggg", false, 0},
      {"bluish", false, 0},
      {"rgb(1, 2)", false, 0},
      {"rgb(1 2, 3)", false, 0},
      {"rgb(1, 2, 3, 4, 5)", false, 0},
      {"rgb(1px, 2, 3)", false, 0},
      {"rgb(1, 2, 3", false, 0},
      {"rgb(inf, 2, 3)", false, 0},
      {"hsl(120, 100%)", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    uint32_t argb = 0x12345678;
    EXPECT_EQ(ParseCssColor(c.text, &argb), c.ok);
    EXPECT_EQ(argb, c.ok ? c.argb : 0x12345678u);
  }
}

// Every file of the corpus directory: a colour parses or not, and what parses reads back from its
// hexadecimal form.
TEST(CssColorTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_CSS_COLOR_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_CSS_COLOR_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t argb = 0;
    if (ParseCssColor(text, &argb)) {
      char hex[10];
      std::snprintf(hex, sizeof(hex), "#%02x%02x%02x%02x", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                    argb >> 24);
      uint32_t back = 0;
      EXPECT_TRUE(ParseCssColor(hex, &back)) << entry.path();
      EXPECT_EQ(back, argb) << entry.path();
    }
    ++files;
  }
  EXPECT_GT(files, 0u);
}

TEST(KeyboardLayoutTest, KeyCodesToCodesAndKeys) {
  const struct {
    uint8_t key_code;
    int32_t flags;
    const char* code;
    const char* key;
  } kCases[] = {
      {kVkeyA, 0, "KeyA", "a"},
      {kVkeyA, kLayoutShift, "KeyA", "A"},
      {kVkeyA, kLayoutCapsLock, "KeyA", "A"},
      {kVkeyA, kLayoutCapsLock | kLayoutShift, "KeyA", "a"},
      {kVkeyA, kLayoutControl, "KeyA", "a"},
      {0x31, kLayoutShift, "Digit1", "!"},
      {0x30, kLayoutShift, "Digit0", ")"},
      {kVkeyOemPlus, 0, "Equal", "="},
      {kVkeyOemPlus, kLayoutShift, "Equal", "+"},
      {kVkeyOem7, kLayoutShift, "Quote", "\""},
      {kVkeySpace, 0, "Space", " "},
      {kVkeyReturn, kLayoutShift, "Enter", "Enter"},
      {kVkeyF1 + 4, 0, "F5", "F5"},
      {kVkeyF1 + 23, 0, "F24", "F24"},
      {kVkeyNumpad0 + 7, kLayoutNumLock, "Numpad7", "7"},
      {kVkeyNumpad0 + 7, 0, "Numpad7", "Home"},
      {kVkeyLeftShift, 0, "ShiftLeft", "Shift"},
      {kVkeyControl, 0, "ControlLeft", "Control"},
      {kVkeyMediaPlayPause, 0, "MediaPlayPause", "MediaPlayPause"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    int32_t code = UsLayoutKeyboardCodeToDomCode(c.key_code);
    EXPECT_EQ(DomCodeToText(code), c.code);
    int32_t key = 0;
    ASSERT_TRUE(UsLayoutDomCodeToDomKey(code, c.flags, &key));
    EXPECT_EQ(DomKeyToText(key), c.key);
  }
  EXPECT_EQ(UsLayoutKeyboardCodeToDomCode(0), 0);
  EXPECT_EQ(UsLayoutKeyboardCodeToDomCode(0xFF), 0);
  int32_t key = 7;
  EXPECT_FALSE(UsLayoutDomCodeToDomKey(0, 0, &key));
  EXPECT_EQ(key, 7);
  EXPECT_EQ(DomKeyToText(0), "");
  EXPECT_TRUE(DomKeyIsCharacter(DomKeyFromCharacter(U'\u00e9')));
  EXPECT_EQ(DomKeyToText(DomKeyFromCharacter(U'\u00e9')), "\xC3\xA9");
}

TEST(InputEventsTest, ModifiersToLayoutFlags) {
  const struct {
    int bit;
    int32_t flag;
  } kCases[] = {
      {0, 0x02},    {1, 0x04},   {2, 0x08},    {3, 0x10},    {5, 0x20000}, {6, 0x800},   {7, 0x1000},
      {8, 0x2000},  {9, 0x200},  {10, 0x100},  {15, 0x40},   {18, 0x400},  {20, 0x4000}, {21, 0x8000},
      // Dropped.
      {4, 0},       {11, 0},     {12, 0},      {13, 0},      {14, 0},      {16, 0},      {17, 0},
      {19, 0},      {22, 0},     {31, 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(InputModifiersToLayoutFlags(1 << c.bit), c.flag) << "bit " << c.bit;
  EXPECT_EQ(InputModifiersToLayoutFlags(kShiftKey | kCapsLockOn | kIsKeyPad), 0x202);
}

}  // namespace
}  // namespace engine
