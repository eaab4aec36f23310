// What a drop target takes from a drag's source: the URI list's lines and the paths of its file
// URIs, and the words of its messages.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/task/message_loop.h"
#include "fuzz/corpus_files.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_drop_target.h"
#include "platform/x11/x_selection.h"
#include "platform/x11/xcb_functions.h"

namespace platform::x11 {
namespace {

TEST(XDropTargetTest, AUriListsLinesAreItsUrisAndFileUrisNameLocalPaths) {
  // CRLF or LF, comments, spaces and a NUL at the end, empty lines.
  EXPECT_EQ(ParseUriList("# from a file manager\r\nfile:///a/b\r\n\r\n  https://x.test/  \nfile:///c\r\n\0"),
            (std::vector<std::string>{"file:///a/b", "https://x.test/", "file:///c"}));
  EXPECT_EQ(ParseUriList(std::string_view("file:///last\0", 12)), std::vector<std::string>{"file:///last"});
  EXPECT_TRUE(ParseUriList("").empty());
  EXPECT_EQ(ParseUriList(std::string(kMaxDragUris + 10, '\n') + "a").size(), 1u);
  std::string many;
  for (size_t i = 0; i < kMaxDragUris + 5; ++i) many += "file:///f\r\n";
  EXPECT_EQ(ParseUriList(many).size(), kMaxDragUris);

  struct Case {
    std::string_view uri;
    std::optional<std::string> path;
  };
  const Case kCases[] = {
      {"file:///home/me/notes%20one.txt", "/home/me/notes one.txt"},
      {"FILE://localhost/etc/hostname", "/etc/hostname"},
      {"file:///a%2Fb%c3%a9", "/a/bé"},
      {"file:///with?query#frag", "/with"},
      // Another machine's file, another scheme, no path, a bad or NUL escape.
      {"file://other/etc/hostname", std::nullopt},
      {"file://localhostx/etc", std::nullopt},
      {"https://example.com/a", std::nullopt},
      {"file://", std::nullopt},
      {"file:///", std::nullopt},
      {"file:///bad%zz", std::nullopt},
      {"file:///cut%4", std::nullopt},
      {"file:///nul%00here", std::nullopt},
      // A raw NUL would cut the path short where the system reads it.
      {std::string_view("file:///etc/passwd\0.txt", 23), std::nullopt},
      {"file:///tab\there", std::nullopt},
      {"file:///escaped%09tab", "/escaped\ttab"},
  };
  for (const Case& c : kCases) EXPECT_EQ(FilePathOfUri(c.uri), c.path) << c.uri;
}

TEST(XDropTargetTest, AMessagesWordsAreItsFields) {
  const uint32_t enter[5] = {0x400001, (5u << 24) | 1, 11, 12, 13};
  const XdndMessage entered = DecodeXdndMessage(XdndMessageKind::kEnter, enter);
  EXPECT_EQ(entered.source, 0x400001u);
  EXPECT_EQ(entered.version, 5u);
  EXPECT_TRUE(entered.type_list);
  EXPECT_EQ(entered.types[2], 13u);
  // The root position's halves are signed (a pointer left of or above the first screen).
  const uint32_t position[5] = {7, 0, (0xfffeu << 16) | 40, 99, 321};
  const XdndMessage moved = DecodeXdndMessage(XdndMessageKind::kPosition, position);
  EXPECT_EQ(moved.root_x, -2);
  EXPECT_EQ(moved.root_y, 40);
  EXPECT_EQ(moved.time, 99u);
  EXPECT_EQ(moved.action, 321u);
  const uint32_t drop[5] = {7, 0, 55, 0, 0};
  EXPECT_EQ(DecodeXdndMessage(XdndMessageKind::kDrop, drop).time, 55u);
}

TEST(XDropTargetTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_XDND_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_XDND_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(directory, [](const uint8_t* data, size_t size) {
    if (size < 21) return;
    for (const std::string& uri : ParseUriList(std::string_view(reinterpret_cast<const char*>(data + 21), size - 21))) {
      EXPECT_FALSE(uri.empty());
      EXPECT_NE(uri.front(), '#');
      if (std::optional<std::string> path = FilePathOfUri(uri)) {
        EXPECT_EQ(path->front(), '/');
      }
    }
  });
  EXPECT_GT(files, 0u);
}


// A target window and a drag source on connections of their own to an X server of the test's own,
// read by the thread's loop: the source's messages, the delegate's answers and the target's to the
// source as they go.
class XDropTargetProtocolTest : public ::testing::Test, public XDropTargetDelegate {
 protected:
  void SetUp() override {
    if (!display.ok()) GTEST_SKIP() << display.skip_reason();
    target_connection = XConnection::Open(display.name());
    source_connection = XConnection::Open(display.name());
    ASSERT_TRUE(target_connection && source_connection);
    window = MakeWindow(*target_connection);
    source = MakeWindow(*source_connection);
    other_source = MakeWindow(*source_connection);
    for (xcb_window_t from : {source, other_source})
      source_connection->AddEventHandler(from, XCB_CLIENT_MESSAGE, [this](const xcb_generic_event_t& e) {
        const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(e);
        const xcb_atom_t action = message.type == source_connection->Atom("XdndStatus") ? message.data.data32[4]
                                                                                         : message.data.data32[2];
        Note(Name(*source_connection, message.type) + " " + std::to_string(message.data.data32[1] & 1) + " " +
             (action ? Name(*source_connection, action) : "none"));
      });
    selections = std::make_unique<XSelections>(source_connection.get());
    target = std::make_unique<XDropTarget>(target_connection.get(), window, this);
  }
  static xcb_window_t MakeWindow(XConnection& connection) {
    const xcb_window_t made = connection.GenerateId();
    connection.xcb().xcb_create_window(connection.connection(), XCB_COPY_FROM_PARENT, made, connection.root(), 10, 10,
                                       100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    connection.Flush();
    return made;
  }
  static std::string Name(XConnection& connection, xcb_atom_t atom) {
    const XcbFunctions& xcb = connection.xcb();
    xcb_get_atom_name_reply_t* reply =
        connection.WaitReply(xcb.xcb_get_atom_name_reply, xcb.xcb_get_atom_name(connection.connection(), atom));
    std::string name = reply ? std::string(xcb.xcb_get_atom_name_name(reply), xcb.xcb_get_atom_name_name_length(reply))
                             : "?";
    free(reply);
    return name;
  }
  // Sends a message of the drag's source (`from`) to the target window.
  void Send(xcb_window_t from, const char* type, uint32_t d1, uint32_t d2 = 0, uint32_t d3 = 0, uint32_t d4 = 0) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = source_connection->Atom(type);
    const uint32_t data[5] = {from, d1, d2, d3, d4};
    for (size_t i = 0; i < 5; ++i) message.data.data32[i] = data[i];
    source_connection->xcb().xcb_send_event(source_connection->connection(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                                            reinterpret_cast<const char*>(&message));
    source_connection->Flush();
  }
  void Enter(xcb_window_t from, const std::vector<std::string>& types) {
    std::vector<xcb_atom_t> atoms;
    for (const std::string& type : types) atoms.push_back(source_connection->Atom(type));
    if (atoms.size() > 3) {
      source_connection->xcb().xcb_change_property(source_connection->connection(), XCB_PROP_MODE_REPLACE, from,
                                                   source_connection->Atom("XdndTypeList"), XCB_ATOM_ATOM, 32,
                                                   atoms.size(), atoms.data());
    }
    atoms.resize(3, XCB_NONE);
    Send(from, "XdndEnter", (5u << 24) | (types.size() > 3 ? 1u : 0u), atoms[0], atoms[1], atoms[2]);
  }
  void Position(xcb_window_t from) { Send(from, "XdndPosition", 0, (30u << 16) | 40u, 0, source_connection->Atom("XdndActionCopy")); }
  void Note(std::string line) {
    heard.push_back(std::move(line));
    if (waiting) waiting->Quit();
  }
  // Runs the loop until `count` lines were heard in all.
  void RunUntilHeard(size_t count) {
    while (heard.size() < count) {
      base::RunLoop run;
      waiting = &run;
      run.Run();
      waiting = nullptr;
    }
  }

  // XDropTargetDelegate:
  void OnDragOver(const XDragOffer& offer, bool entered, int32_t x, int32_t y, DropAction proposed,
                  std::function<void(DropAction)> answer) override {
    std::string types;
    for (const std::string& type : offer.types) types += (types.empty() ? "" : ",") + type;
    Note(std::string(entered ? "enter " : "over ") + types + " " + std::to_string(offer.uris.size()) + " uris at " +
         std::to_string(x) + "," + std::to_string(y));
    answer(over_answer);
  }
  void OnDragLeave() override { Note("leave"); }
  void OnDrop(const XDragOffer& offer, int32_t x, int32_t y, DropAction action,
              std::function<void(DropAction)> done) override {
    Note("drop " + (offer.uris.empty() ? std::string() : offer.uris.front()));
    done(DropAction::kCopy);
  }

  testing::VirtualXDisplay display{{.width = 320, .height = 240}};
  base::MessageLoop loop;
  std::unique_ptr<XConnection> target_connection, source_connection;
  xcb_window_t window = 0, source = 0, other_source = 0;
  std::unique_ptr<XSelections> selections;
  std::unique_ptr<XDropTarget> target;
  DropAction over_answer = DropAction::kLink;
  std::vector<std::string> heard;
  base::RunLoop* waiting = nullptr;
};

TEST_F(XDropTargetProtocolTest, TheDelegateAnswersPositionsAndDropsAndANewDragOrAnEarlyDropEndsTheOldOne) {
  ASSERT_TRUE(selections->Own("XdndSelection", {{"text/uri-list", "# list\r\nfile:///tmp/a%20b\r\nhttps://x.test/\r\n"}}));
  // Four types: the list is the source's XdndTypeList; the URI list is read before the first answer.
  Enter(source, {"text/plain", "UTF8_STRING", "text/x-other", "text/uri-list"});
  Position(source);
  RunUntilHeard(2);
  EXPECT_EQ(heard[0], "enter text/plain,UTF8_STRING,text/x-other,text/uri-list 2 uris at 20,30");
  EXPECT_EQ(heard[1], "XdndStatus 1 XdndActionLink");
  Send(source, "XdndDrop", 0, 0);
  RunUntilHeard(4);
  EXPECT_EQ(heard[2], "drop file:///tmp/a%20b");
  EXPECT_EQ(heard[3], "XdndFinished 1 XdndActionCopy");

  // A drag whose source never leaves gives way to the next source's.
  heard.clear();
  over_answer = DropAction::kNone;
  Enter(source, {"text/plain"});
  Position(source);
  RunUntilHeard(2);
  Enter(other_source, {"text/plain"});
  Position(other_source);
  RunUntilHeard(5);
  EXPECT_EQ(heard, (std::vector<std::string>{"enter text/plain 0 uris at 20,30", "XdndStatus 0 none", "leave",
                                             "enter text/plain 0 uris at 20,30", "XdndStatus 0 none"}));
  // The old source's drop is another drag's leftover: refused, and the drag under way goes on.
  Send(source, "XdndDrop", 0, 0);
  RunUntilHeard(6);
  EXPECT_EQ(heard[5], "XdndFinished 0 none");
  EXPECT_EQ(target->source(), other_source);
  // A drop the window refused does nothing: finished refused, the delegate hears the drag leave
  // (which of the two is heard first here is the server's to say).
  Send(other_source, "XdndDrop", 0, 0);
  RunUntilHeard(8);
  std::sort(heard.begin() + 6, heard.end());
  EXPECT_EQ(heard[6], "XdndFinished 0 none");
  EXPECT_EQ(heard[7], "leave");
  EXPECT_EQ(target->source(), 0u);

  // A drop before any position was answered: nothing was entered, so nothing is done.
  heard.clear();
  Enter(source, {"text/plain"});
  Send(source, "XdndDrop", 0, 0);
  RunUntilHeard(1);
  EXPECT_EQ(heard, std::vector<std::string>{"XdndFinished 0 none"});
}

TEST_F(XDropTargetProtocolTest, ASourceWhoseWindowGoesMidDragEndsItsDrag) {
  Enter(source, {"text/plain"});
  Position(source);
  RunUntilHeard(2);
  source_connection->xcb().xcb_destroy_window(source_connection->connection(), source);
  source_connection->Flush();
  RunUntilHeard(3);
  EXPECT_EQ(heard.back(), "leave");
  EXPECT_EQ(target->source(), 0u);
}


TEST_F(XDropTargetProtocolTest, ADisplayThatGoesMidDragEndsItAndAnObserverMayTakeTheTargetAway) {
  ASSERT_TRUE(selections->Own("XdndSelection", {{"text/uri-list", "file:///tmp/x\r\n"}}));
  // An owner that lets its target go with the display: its loss observer comes after the target's
  // and before that of the reader the drag's list made, which goes with the target untold.
  target_connection->AddLossObserver([this] { target.reset(); });
  Enter(source, {"text/uri-list"});
  Position(source);
  RunUntilHeard(2);
  EXPECT_EQ(heard[0], "enter text/uri-list 1 uris at 20,30");
  display.Kill();
  EXPECT_FALSE(target_connection->Sync());
  EXPECT_TRUE(target_connection->lost());
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"enter text/uri-list 1 uris at 20,30", "XdndStatus 1 XdndActionLink", "leave"}));
}

}  // namespace
}  // namespace platform::x11
