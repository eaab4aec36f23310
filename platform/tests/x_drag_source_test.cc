// A drag of files out of the process over an X server of the test's own: the URI list it offers,
// and the drag run against a drop target of another connection while xdotool holds, moves and
// releases the pointer (dropped on the target, released over no window, refused by the target).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/task/message_loop.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_drag_source.h"
#include "platform/x11/x_drop_target.h"

namespace platform::x11 {
namespace {

TEST(XDragSourceTest, FilesAreOfferedAsEscapedFileUris) {
  EXPECT_EQ(UriListOfFiles({"/tmp/a b.png", "/srv/caf\xc3\xa9/x%y#z.jpg", "/ok-._~/f"}),
            "file:///tmp/a%20b.png\r\nfile:///srv/caf%C3%A9/x%25y%23z.jpg\r\nfile:///ok-._~/f\r\n");
  EXPECT_EQ(UriListOfFiles({}), "");
  // What a target makes of them is the files again.
  for (const std::string& path : {std::string("/tmp/a b.png"), std::string("/srv/caf\xc3\xa9/x%y#z.jpg")})
    EXPECT_EQ(FilePathOfUri(ParseUriList(UriListOfFiles({path})).front()), path);
}

class XDragSourceDisplayTest : public ::testing::Test, public XDropTargetDelegate {
 protected:
  void SetUp() override {
    if (!testing::HasProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    if (!display.ok()) GTEST_SKIP() << display.skip_reason();
    target_connection = XConnection::Open(display.name());
    source_connection = XConnection::Open(display.name());
    ASSERT_TRUE(target_connection && source_connection);
    window = target_connection->GenerateId();
    target_connection->xcb().xcb_create_window(target_connection->connection(), XCB_COPY_FROM_PARENT, window,
                                               target_connection->root(), 20, 20, 100, 80, 0,
                                               XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    target_connection->xcb().xcb_map_window(target_connection->connection(), window);
    target = std::make_unique<XDropTarget>(target_connection.get(), window, this);
    ASSERT_TRUE(target_connection->Sync());
  }

  // Presses the pointer's button at (x, y), then drags it (from another thread, while the drag
  // runs here) through `moves` and releases it at the last of them.
  XDragResult Drag(int x, int y, const std::string& moves) {
    const std::string prefix = "export DISPLAY=" + display.name() + "; ";
    display.Run(prefix + "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
    std::thread hand([&] { display.Run(prefix + "sleep 0.2; " + moves + " sleep 0.2; xdotool mouseup 1"); });
    const XDragResult result = RunXDrag(source_connection.get(), UriListOfFiles({"/tmp/a b.png"}), DropAction::kCopy);
    hand.join();
    // What the source sent last (a leave) reaches the target.
    source_connection->Sync();
    target_connection->Sync();
    target_connection->DispatchEvents();
    return result;
  }

  // XDropTargetDelegate:
  void OnDragOver(const XDragOffer& offer, bool entered, int32_t x, int32_t y, DropAction proposed,
                  std::function<void(DropAction)> answer) override {
    if (entered) heard.push_back("enter " + (offer.uris.empty() ? std::string("-") : offer.uris.front()));
    answer(over_answer);
  }
  void OnDragLeave() override { heard.push_back("leave"); }
  void OnDrop(const XDragOffer& offer, int32_t x, int32_t y, DropAction action,
              std::function<void(DropAction)> done) override {
    heard.push_back("drop at " + std::to_string(x) + "," + std::to_string(y));
    done(DropAction::kCopy);
  }

  testing::VirtualXDisplay display{{.width = 320, .height = 240}};
  base::MessageLoop loop;
  std::unique_ptr<XConnection> target_connection, source_connection;
  xcb_window_t window = 0;
  std::unique_ptr<XDropTarget> target;
  DropAction over_answer = DropAction::kCopy;
  std::vector<std::string> heard;
};

TEST_F(XDragSourceDisplayTest, ADragIsDroppedOnTheWindowUnderThePointerThatTakesIt) {
  // From outside the window onto it: entered with the files, dropped where the button came up.
  XDragResult result = Drag(200, 200, "xdotool mousemove 150 150; sleep 0.1; xdotool mousemove 60 50; sleep 0.1;");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.target, window);
  EXPECT_EQ(result.action, DropAction::kCopy);
  EXPECT_EQ(heard, (std::vector<std::string>{"enter file:///tmp/a%20b.png", "drop at 40,30"}));

  // Over the window, then released over none: the window hears it leave, nothing is dropped.
  heard.clear();
  result = Drag(200, 200, "xdotool mousemove 60 50; sleep 0.1; xdotool mousemove 250 200; sleep 0.1;");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.target, 0u);
  EXPECT_EQ(result.action, DropAction::kNone);
  EXPECT_EQ(heard, (std::vector<std::string>{"enter file:///tmp/a%20b.png", "leave"}));

  // A window that refuses the drag is left when the button comes up over it.
  heard.clear();
  over_answer = DropAction::kNone;
  result = Drag(200, 200, "xdotool mousemove 60 50; sleep 0.1; xdotool mousemove 62 52; sleep 0.1;");
  EXPECT_EQ(result.action, DropAction::kNone);
  EXPECT_EQ(heard, (std::vector<std::string>{"enter file:///tmp/a%20b.png", "leave"}));
}

TEST_F(XDragSourceDisplayTest, NoButtonHeldStartsNoDrag) {
  display.Run("export DISPLAY=" + display.name() + "; xdotool mousemove 60 50");
  const XDragResult result = RunXDrag(source_connection.get(), UriListOfFiles({"/tmp/x"}), DropAction::kCopy);
  EXPECT_FALSE(result.started);
  EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace platform::x11
