// The input method server XMODIFIERS names. Typing through a real server is the runtime's display
// tests' (runtime/api/tests/display_input_method_test.cc).
#include <gtest/gtest.h>

#include <string>

#include "platform/x11/x_input_method.h"

namespace platform::x11 {
namespace {

TEST(XInputMethodTest, TheServerIsTheOneXmodifiersNames) {
  const struct {
    const char* modifiers;
    const char* name;
  } cases[] = {
      {"@im=uim", "uim"},
      {"@im=ibus@other=x", "ibus"},
      {"@other=x@im=fcitx", "fcitx"},
      // None named, or "none": keys go straight to the windows.
      {"", ""},
      {"@im=", ""},
      {"@im=none", ""},
      {"@other=x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(InputMethodNameOf(c.modifiers), c.name) << c.modifiers;
}

}  // namespace
}  // namespace platform::x11
