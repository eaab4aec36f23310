// The X selections of one connection against another client (xclip) on an X server of the test's own.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_selection.h"

namespace platform::x11 {
namespace {

using testing::VirtualXDisplay;

xcb_window_t OwnerOf(XConnection& connection, const char* selection) {
  const XcbFunctions& xcb = connection.xcb();
  xcb_get_selection_owner_reply_t* reply = connection.WaitReply(
      xcb.xcb_get_selection_owner_reply, xcb.xcb_get_selection_owner(connection.connection(), connection.Atom(selection)));
  const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
  free(reply);
  return owner;
}

// Another client's taking the clipboard reaches this side as a clear event, dispatched later by the
// loop. A read before that must already give the other client's data, not what this side held.
TEST(XSelectionsTest, AReadAfterAnotherClientTookTheSelectionGetsItsDataBeforeTheClearIsDispatched) {
  VirtualXDisplay display({.width = 320, .height = 240});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (!testing::HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  base::MessageLoop loop;
  std::unique_ptr<XConnection> connection = XConnection::Open(display.name());
  ASSERT_TRUE(connection);
  XSelections selections(connection.get());
  std::vector<std::string> lost;
  selections.set_lost_callback([&](const std::string& selection) { lost.push_back(selection); });

  ASSERT_TRUE(selections.Own("CLIPBOARD", {{"UTF8_STRING", "mine"}}));
  const xcb_window_t ours = OwnerOf(*connection, "CLIPBOARD");
  EXPECT_TRUE(selections.StillOwns("CLIPBOARD"));
  EXPECT_EQ(selections.Read("CLIPBOARD", "UTF8_STRING"), std::optional<std::string>("mine"));

  // xclip takes the clipboard and stays in the background to serve it; no loop turn runs here.
  display.Run("true; printf theirs | DISPLAY=" + display.name() + " xclip -i -selection clipboard -t UTF8_STRING >/dev/null 2>&1");
  for (int i = 0; i < 200 && OwnerOf(*connection, "CLIPBOARD") == ours; ++i) usleep(10000);
  ASSERT_NE(OwnerOf(*connection, "CLIPBOARD"), ours);

  EXPECT_EQ(selections.Read("CLIPBOARD", "UTF8_STRING"), std::optional<std::string>("theirs"));
  EXPECT_EQ(lost, std::vector<std::string>{"CLIPBOARD"});
  EXPECT_FALSE(selections.Owns("CLIPBOARD"));
  std::optional<std::vector<std::string>> targets = selections.ReadTargets("CLIPBOARD");
  ASSERT_TRUE(targets);
  EXPECT_NE(std::find(targets->begin(), targets->end(), "UTF8_STRING"), targets->end());

  // The clear, dispatched late, is of a hold already dropped.
  connection->DispatchEvents();
  EXPECT_EQ(lost.size(), 1u);
}

// Another client's large selection, sent in INCR chunks: read whole up to the bound, refused with an
// error past it (without taking it), and the next read is whole again.
TEST(XSelectionsTest, AReadTakesUpToTheBoundAndRefusesMore) {
  VirtualXDisplay display({.width = 320, .height = 240});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (!testing::HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  base::MessageLoop loop;
  std::unique_ptr<XConnection> connection = XConnection::Open(display.name());
  ASSERT_TRUE(connection);
  XSelections selections(connection.get());
  char folder[] = "/tmp/x-selection-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  const std::string file = std::string(folder) + "/data";
  struct Case {
    const char* name;
    size_t bytes;
    bool read;
  } const kCases[] = {
      {"60 MiB", 60u << 20, true},
      {"200 MiB", 200u << 20, false},
      {"a little after", 5, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(("head -c " + std::to_string(c.bytes) + " /dev/zero | tr '\\0' x > " + file).c_str()), 0);
    // The previous owner (a xclip still serving) is replaced.
    const xcb_window_t before = OwnerOf(*connection, "CLIPBOARD");
    display.Run("true; DISPLAY=" + display.name() + " xclip -i -selection clipboard -t UTF8_STRING " + file +
                " >/dev/null 2>&1");
    // xclip reads the whole file before it takes the selection.
    for (int i = 0; i < 3000 && OwnerOf(*connection, "CLIPBOARD") == before; ++i) usleep(10000);
    ASSERT_NE(OwnerOf(*connection, "CLIPBOARD"), before);
    ::testing::internal::CaptureStderr();
    std::optional<std::string> read = selections.Read("CLIPBOARD", "UTF8_STRING");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    if (c.read) {
      ASSERT_TRUE(read);
      EXPECT_EQ(read->size(), c.bytes);
      EXPECT_EQ(read->find_first_not_of('x'), std::string::npos);
      EXPECT_EQ(errors.find("refused"), std::string::npos) << errors;
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(errors.find("more than the " + std::to_string(kMaxSelectionReadBytes) + " a read takes"),
                std::string::npos)
          << errors;
    }
  }
  std::system(("rm -rf " + std::string(folder)).c_str());
}

}  // namespace
}  // namespace platform::x11
