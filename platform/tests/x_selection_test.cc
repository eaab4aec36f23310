// The X selections of one connection against other clients on an X server of the test's own: xclip,
// a selection owner of the test's own that sends what it offers in INCR chunks, made as they go,
// on a connection of its own read by the same loop, and a clipboard manager of the test's own (a
// program) that the clipboard is handed to.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/callback.h"
#include "base/task/message_loop.h"
#include "base/task/nested_wait.h"
#include "base/task/task_runner.h"
#include "platform/x11/testing/incr_selection_owner.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_selection.h"

namespace platform::x11 {
namespace {

using testing::IncrOwner;
using testing::VirtualXDisplay;

xcb_window_t OwnerOf(XConnection& connection, const char* selection) {
  const XcbFunctions& xcb = connection.xcb();
  xcb_get_selection_owner_reply_t* reply = connection.WaitReply(
      xcb.xcb_get_selection_owner_reply, xcb.xcb_get_selection_owner(connection.connection(), connection.Atom(selection)));
  const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
  free(reply);
  return owner;
}

// An X server of the test's own, the thread's loop, and this side's selections on a connection of
// their own to the server.
class XSelectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display.ok()) GTEST_SKIP() << display.skip_reason();
    connection = XConnection::Open(display.name());
    ASSERT_TRUE(connection);
    selections = std::make_unique<XSelections>(connection.get());
  }

  VirtualXDisplay display{{.width = 320, .height = 240}};
  base::MessageLoop loop;
  std::unique_ptr<XConnection> connection;
  std::unique_ptr<XSelections> selections;
};

// Another client's taking the clipboard reaches this side as a clear event, dispatched later by the
// loop. A read before that must already give the other client's data, not what this side held.
TEST_F(XSelectionsTest, AReadAfterAnotherClientTookTheSelectionGetsItsDataBeforeTheClearIsDispatched) {
  if (!testing::HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  std::vector<std::string> lost;
  selections->set_lost_callback([&](const std::string& selection) { lost.push_back(selection); });

  ASSERT_TRUE(selections->Own("CLIPBOARD", {{"UTF8_STRING", "mine"}}));
  const xcb_window_t ours = OwnerOf(*connection, "CLIPBOARD");
  EXPECT_TRUE(selections->StillOwns("CLIPBOARD"));
  EXPECT_EQ(selections->Read("CLIPBOARD", "UTF8_STRING"), std::optional<std::string>("mine"));

  // xclip takes the clipboard and stays in the background to serve it; no loop turn runs here.
  display.Run("true; printf theirs | DISPLAY=" + display.name() + " xclip -i -selection clipboard -t UTF8_STRING >/dev/null 2>&1");
  for (int i = 0; i < 200 && OwnerOf(*connection, "CLIPBOARD") == ours; ++i) usleep(10000);
  ASSERT_NE(OwnerOf(*connection, "CLIPBOARD"), ours);

  EXPECT_EQ(selections->Read("CLIPBOARD", "UTF8_STRING"), std::optional<std::string>("theirs"));
  EXPECT_EQ(lost, std::vector<std::string>{"CLIPBOARD"});
  EXPECT_FALSE(selections->Owns("CLIPBOARD"));
  std::optional<std::vector<std::string>> targets = selections->ReadTargets("CLIPBOARD");
  ASSERT_TRUE(targets);
  EXPECT_NE(std::find(targets->begin(), targets->end(), "UTF8_STRING"), targets->end());

  // The clear, dispatched late, is of a hold already dropped.
  connection->DispatchEvents();
  EXPECT_EQ(lost.size(), 1u);
}

// Another client's large selection, sent in INCR chunks: read whole up to the bound, refused with an
// error past it (without taking it), and the next read is whole again.
TEST_F(XSelectionsTest, AReadTakesUpToTheBoundAndRefusesMore) {
  if (!testing::HasProgram("xclip")) GTEST_SKIP() << "no xclip";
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
    std::optional<std::string> read = selections->Read("CLIPBOARD", "UTF8_STRING");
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

// Counts the turns a task of the loop's gets while it runs, "another window" served meanwhile: it
// posts itself again a millisecond on (an immediate task after each would leave the loop no wait to
// read its descriptors in).
class Ticker {
 public:
  Ticker() { Post(); }
  ~Ticker() { *alive_ = false; }
  size_t ticks() const { return ticks_; }
  size_t ticks_in_nested_wait() const { return nested_; }

 private:
  void Post() {
    base::GetCurrentTaskRunner()->PostDelayedTask(base::SourceLocation::Current(),
                                                  base::BindOnce(
                                                      [](std::shared_ptr<bool> alive, Ticker* ticker) {
                                                        if (!*alive) return;
                                                        ++ticker->ticks_;
                                                        if (base::InNestedWait()) ++ticker->nested_;
                                                        ticker->Post();
                                                      },
                                                      alive_, this),
                                                  base::TimeDelta::FromMilliseconds(1));
  }
  size_t ticks_ = 0;
  size_t nested_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Another client's 200 MiB selection in INCR chunks, whether its owner announces the size or not, is
// refused once the bound shows, with an error; a whole 4 MiB one is read. The reads go on from the
// loop, which meanwhile runs other tasks (and the owner, on the same loop): both from the loop and
// through the synchronous read, which waits in a nested run of the loop.
TEST_F(XSelectionsTest, AnIncrTransferIsBoundedAndTheLoopServesOtherWorkMeanwhile) {
  constexpr size_t k200MiB = size_t{200} << 20;
  struct Case {
    const char* name;
    size_t bytes;
    uint32_t announced;
    bool synchronous;
    SelectionReadStatus status;
  } const kCases[] = {
      {"200 MiB announced", k200MiB, static_cast<uint32_t>(k200MiB), false, SelectionReadStatus::kTooLarge},
      {"200 MiB announced as 1 byte", k200MiB, 1, false, SelectionReadStatus::kTooLarge},
      {"4 MiB", size_t{4} << 20, 4u << 20, false, SelectionReadStatus::kRead},
      {"200 MiB announced as 1 byte, read synchronously", k200MiB, 1, true, SelectionReadStatus::kTooLarge},
      {"4 MiB, read synchronously", size_t{4} << 20, 4u << 20, true, SelectionReadStatus::kRead},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IncrOwner owner(display.name(), c.bytes, c.announced);
    ASSERT_TRUE(owner.ok());
    Ticker ticker;
    // The chunks after the first wait for the ticker: a transfer ends only if it ran meanwhile.
    owner.set_hold([&ticker] { return ticker.ticks() > 0; });
    // Refused before any chunk.
    const bool refused_at_once = c.announced > kMaxSelectionReadBytes;
    SelectionReadResult result;
    ::testing::internal::CaptureStderr();
    if (c.synchronous) {
      bool too_large = false;
      std::optional<std::string> read = selections->Read("CLIPBOARD", "UTF8_STRING", &too_large);
      result.status = read ? SelectionReadStatus::kRead : too_large ? SelectionReadStatus::kTooLarge : SelectionReadStatus::kNone;
      result.data = read.value_or(std::string());
      // Only the nested run of the loop served the ticker meanwhile.
      if (!refused_at_once) {
        EXPECT_GT(ticker.ticks_in_nested_wait(), 0u);
      }
      EXPECT_FALSE(base::InNestedWait());
    } else {
      base::RunLoop run_loop;
      bool answered = false;
      selections->ReadAsync("CLIPBOARD", "UTF8_STRING", [&](SelectionReadResult read) {
        result = std::move(read);
        answered = true;
        run_loop.Quit();
      });
      EXPECT_FALSE(answered);
      run_loop.Run();
      EXPECT_EQ(ticker.ticks_in_nested_wait(), 0u);
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, c.status);
    if (!refused_at_once) {
      EXPECT_GT(ticker.ticks(), 0u);
    }
    if (c.status == SelectionReadStatus::kRead) {
      EXPECT_EQ(result.data.size(), c.bytes);
      EXPECT_EQ(result.data.find_first_not_of('y'), std::string::npos);
      EXPECT_EQ(errors.find("refused"), std::string::npos) << errors;
    } else {
      EXPECT_TRUE(result.data.empty());
      EXPECT_NE(errors.find("more than the " + std::to_string(kMaxSelectionReadBytes) + " a read takes: the read is refused"),
                std::string::npos)
          << errors;
      // Never more than the bound taken (and a chunk the owner wrote before it heard nothing more).
      EXPECT_LE(owner.sent(), kMaxSelectionReadBytes + 2 * kSelectionChunkBytes);
    }
    EXPECT_EQ(selections->pending_reads(), 0u);
  }
}

// Reads asked for while one is under way go after it, in order; a selection nobody owns answers none.
TEST_F(XSelectionsTest, ReadsGoInOrderAndAnUnownedSelectionAnswersNone) {
  IncrOwner owner(display.name(), size_t{1} << 20, 1u << 20);
  ASSERT_TRUE(owner.ok());
  std::vector<std::string> answers;
  base::RunLoop run_loop;
  auto record = [&](const char* name) {
    return [&, name](SelectionReadResult read) {
      answers.push_back(std::string(name) + " " + std::to_string(static_cast<int>(read.status)) + " " +
                        std::to_string(read.data.size()));
      if (answers.size() == 3) run_loop.Quit();
    };
  };
  selections->ReadAsync("CLIPBOARD", "UTF8_STRING", record("text"));
  selections->ReadAsync("CLIPBOARD", "image/png", record("png"));
  selections->ReadAsync("PRIMARY", "UTF8_STRING", record("primary"));
  EXPECT_EQ(selections->pending_reads(), 3u);
  run_loop.Run();
  EXPECT_EQ(answers, (std::vector<std::string>{"text 0 1048576", "png 1 0", "primary 1 0"}));
}

// Starts the test's clipboard manager on the display (`silent`: it never answers) and waits until it
// owns CLIPBOARD_MANAGER; its log of what it saved is `log`.
bool StartClipboardManager(const VirtualXDisplay& display, const base::ScopedTempDir& dir, const std::string& log,
                           bool silent) {
  const std::string ready = dir.GetPath().Append("manager-ready").value();
  display.Run(std::string(CLIPBOARD_MANAGER) + " " + display.name() + " " + ready + " " + log +
              (silent ? " silent" : "") + " >/dev/null 2>&1 &");
  for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i) usleep(10000);
  return access(ready.c_str(), F_OK) == 0;
}

// The manager asks for every target in one MULTIPLE request, says it saved them and takes the
// clipboard; without a manager, or without the clipboard, nothing is handed and nothing waits.
TEST_F(XSelectionsTest, TheClipboardIsHandedToTheClipboardManagerWhereOneRuns) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string log = dir.GetPath().Append("manager.log").value();
  ASSERT_TRUE(selections->Own("CLIPBOARD", {{"UTF8_STRING", "kept"}, {"text/html", "<b>kept</b>"}}));
  const xcb_window_t ours = OwnerOf(*connection, "CLIPBOARD");
  EXPECT_FALSE(selections->HandToClipboardManager());

  ASSERT_TRUE(StartClipboardManager(display, dir, log, /*silent=*/false));
  EXPECT_TRUE(selections->HandToClipboardManager());
  EXPECT_EQ(base::ReadFileToString(base::FilePath(log)), std::optional<std::string>("saved UTF8_STRING:4 text/html:11\n"));
  for (int i = 0; i < 200 && OwnerOf(*connection, "CLIPBOARD") == ours; ++i) usleep(10000);
  ASSERT_NE(OwnerOf(*connection, "CLIPBOARD"), ours);
  EXPECT_EQ(selections->Read("CLIPBOARD", "text/html"), std::optional<std::string>("<b>kept</b>"));
  EXPECT_FALSE(selections->Owns("CLIPBOARD"));
  // The manager's now: this side has nothing to hand.
  EXPECT_FALSE(selections->HandToClipboardManager());
}

// A manager that never answers is waited for no longer than its silence's bound, and the clipboard
// stays this side's.
TEST_F(XSelectionsTest, AClipboardManagerThatNeverAnswersIsNotWaitedForLong) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string log = dir.GetPath().Append("manager.log").value();
  ASSERT_TRUE(StartClipboardManager(display, dir, log, /*silent=*/true));
  ASSERT_TRUE(selections->Own("CLIPBOARD", {{"UTF8_STRING", "kept"}}));
  EXPECT_FALSE(selections->HandToClipboardManager());
  EXPECT_TRUE(selections->StillOwns("CLIPBOARD"));
  EXPECT_FALSE(base::PathExists(base::FilePath(log)));
}

}  // namespace
}  // namespace platform::x11
