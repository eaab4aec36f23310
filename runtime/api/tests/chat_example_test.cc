// The chat sample (examples/chat) run as a person uses it, on an X server of the test's own with
// openbox, driven from outside with xdotool, xclip, wmctrl, xmessage and curl: a message typed and
// sent over the page's WebSocket, the conversation selected with Ctrl+A and copied, another
// program's window taking the focus while others post to the room (curl), the unread messages
// counted in the title until the window has the focus again, and the application gone with its
// window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/example_app_test.h"

namespace runtime {
namespace {

using platform::x11::testing::HasProgram;
using platform::x11::testing::VirtualXDisplay;
using testing::ReadAll;

class ChatExampleTest : public testing::ExampleAppTest {};

TEST_F(ChatExampleTest, APersonChatsAndSeesWhatCameWhileAway) {
  for (const char* program : {"xdotool", "xclip", "wmctrl", "xmessage", "curl"})
    if (!HasProgram(program)) GTEST_SKIP() << program << " is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  const auto X = [&](const std::string& commands) { return display.Run("export DISPLAY=" + display.name() + "; " + commands); };
  const auto title = [&] { return X("xdotool getactivewindow getwindowname 2>/dev/null"); };
  const auto clipboard = [&] { return X("timeout 5 xclip -o -selection clipboard 2>/dev/null"); };
  base::Process chat = Start(display, "chat", "chat.err");
  // The history read, the socket open and counted by the room's event stream.
  ASSERT_TRUE(Holds(title, "Chat - 1 online\n")) << ReadAll(dir_ / "chat.err");
  std::smatch found;
  const std::string log = ReadAll(dir_ / "chat.err");
  ASSERT_TRUE(std::regex_search(log, found, std::regex("The room is at (http://127\\.0\\.0\\.1:[0-9]+)"))) << log;
  const std::string room = found[1];
  const auto post = [&](const std::string& from, const std::string& text) {
    return X("curl -s -o /dev/null -w '%{http_code}' -X POST -d '{\"from\": \"" + from + "\", \"text\": \"" + text +
             "\"}' " + room + "/messages");
  };

  // The message field has the focus: typed, sent with Return, and the page's text copied from the
  // Send button (Ctrl+A there selects the whole page).
  X("xdotool type --delay 10 'hello room'; xdotool key Return");
  X("sleep 0.3; xdotool key Tab ctrl+a ctrl+c");
  EXPECT_TRUE(Holds(clipboard, "1 online\nroom: Welcome to the room\nme: hello room\nSend"));

  // Another program has the focus while two messages come: the title counts them.
  const std::string other = (dir_ / "other.pid").string();
  X("xmessage -name other 'another program' >/dev/null 2>&1 & echo $! > '" + other + "'; sleep 1");
  EXPECT_TRUE(Holds(title, "other\n"));
  EXPECT_EQ(post("bob", "hi"), "201");
  EXPECT_EQ(post("bob", "are you there?"), "201");
  // A post that is no message is refused, and nothing comes of it.
  EXPECT_EQ(X("curl -s -o /dev/null -w '%{http_code}' -X POST -d 'nope' " + room + "/messages"), "400");
  const auto chat_title = [&] { return X("wmctrl -l | grep -o '[(].*Chat.*\\|Chat - .*'"); };
  EXPECT_TRUE(Holds(chat_title, "(2) Chat - 1 online\n"));
  // Back at the window, nothing is unread; what came is in the conversation.
  X("wmctrl -a 'Chat - 1 online'");
  EXPECT_TRUE(Holds(title, "Chat - 1 online\n"));
  X("xdotool key ctrl+a ctrl+c");
  EXPECT_TRUE(Holds(clipboard, "1 online\nroom: Welcome to the room\nme: hello room\nbob: hi\nbob: are you there?\nSend"));

  X("kill $(cat '" + other + "'); wmctrl -c 'Chat - 1 online'");
  int code = -1;
  ASSERT_TRUE(chat.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(dir_ / "chat.err");
}

}  // namespace
}  // namespace runtime
