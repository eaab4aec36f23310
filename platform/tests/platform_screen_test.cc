// The screen service over real files: the reader's rules, and the events a rewrite of the file
// gives; the corpus test reads every file of $BRONTILE_DISPLAYS_CORPUS when it is set
// (fuzz/screen/corpus holds seeds).
#include "platform/screen/platform_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "base/task/thread_pool.h"
#include "fuzz/corpus_files.h"
#include "platform/window/taskbar.h"

namespace platform {
namespace {

constexpr char kOne[] = R"({"id": 1, "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080}})";
// Display 2 starts at x 1920, where display 1 ends, so the two lie side by side.
constexpr char kTwo[] = R"({"id": 2, "bounds": {"x": 1920, "y": 0, "width": 1280, "height": 720}, "scaleFactor": 1.5})";

// Checks the reader case by case, then looks closer at two of the accepted texts. Those are picked
// by index, 1 and 14, so a row added before them shifts what the later checks read.
TEST(PlatformScreenTest, TheReaderTakesOnlyWholeValidLists) {
  const struct {
    std::string text;
    bool taken;
  } cases[] = {
      {std::string("[") + kOne + "," + kTwo + "]", true},
      {R"([{"id": 3, "bounds": {"x": 0, "y": 0, "width": 100, "height": 100}, "workArea": {"x": -50, "y": 0, "width": 500, "height": 50}, "rotation": 270}])", true},
      {"[]", false},
      {"{}", false},
      {"not json", false},
      {std::string("[") + kOne + "," + kOne + "]", false},  // the id repeats
      {R"([{"id": 0, "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}}])", false},
      {R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 0, "height": 10}}])", false},
      {R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}, "scaleFactor": 0}])", false},
      {R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}, "scaleFactor": "2"}])", false},
      {R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}, "rotation": 45}])", false},
      {R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 10.5, "height": 10}}])", false},
      {R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}, "workArea": 5}])", false},
      {std::string(100, '[') + std::string(100, ']'), false},  // nested past the reader's limit
      {R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}, "autohideTaskbar": ["top", "right"]}])", true},
      {R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}, "autohideTaskbar": "top"}])", false},
      {R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}, "autohideTaskbar": ["Top"]}])", false},
  };
  for (const auto& c : cases) {
    // One display is put in beforehand, so a refused text that still changed the list would show
    // in its size.
    std::vector<ScreenDisplay> displays{ScreenDisplay{}};
    EXPECT_EQ(ParseDisplaysJson(c.text, &displays), c.taken) << c.text;
    if (!c.taken) { EXPECT_EQ(displays.size(), 1u) << "left alone: " << c.text; }
  }
  std::vector<ScreenDisplay> displays;
  // The work area asked for runs from x -50 to 450 and the display from 0 to 100, which leaves 0
  // to 100; the height of 50 already fits.
  ASSERT_TRUE(ParseDisplaysJson(cases[1].text, &displays));
  // The work area is clipped to the bounds, as the display model keeps it.
  EXPECT_EQ(displays[0].work_area, (ScreenRect{0, 0, 100, 50}));
  EXPECT_EQ(displays[0].rotation, 270);
  // Only the size is scaled: 1280 x 720 at 1.5 gives 1920 x 1080, while the origin stays at 1920,
  // 0.
  EXPECT_EQ(PhysicalBounds(ScreenDisplay{2, {1920, 0, 1280, 720}, {}, 1.5f, 0}), (ScreenRect{1920, 0, 1920, 1080}));
  ASSERT_TRUE(ParseDisplaysJson(cases[14].text, &displays));
  // The edge names in the array are joined into one mask.
  EXPECT_EQ(displays[0].autohide_taskbar_edges, kAutohideEdgeTop | kAutohideEdgeRight);
}

// Runs the loop's tasks until `done` answers true (false after a few seconds).
bool RunUntil(const std::function<bool()>& done) {
  // 2000 rounds of at least 2 ms each give the condition about four seconds or more. It is tested
  // between rounds, on the thread that runs the loop.
  for (int round = 0; round < 2000 && !done(); ++round) {
    base::RunLoop run_loop;
    // The delayed quit lets the loop work for a moment and then return, even when no other task
    // arrives.
    base::GetCurrentTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(),
                                                  base::Milliseconds(2));
    run_loop.Run();
  }
  // Asked once more, so a condition met during the last round still counts.
  return done();
}

// Follows the number of file reads through the whole test: one for the first query, two for the
// next pair, one after the rewrite, and none for display 0 or for the query made inside the
// callback.
TEST(AutohideEdgeCacheTest, TheAssumedBottomUntilTheDisplaysFileAnswersThenACallbackPerChange) {
  base::MessageLoop loop;
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath file = temp.GetPath().Append("displays.json");
  ASSERT_TRUE(base::WriteFile(file, R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080},
                                         "autohideTaskbar": ["left", "top"]},
                                        {"id": 2, "bounds": {"x": 1920, "y": 0, "width": 800, "height": 600},
                                         "autohideTaskbar": ["bottom"]}])"));
  // Atomic because the computation runs on a pool thread while the test reads the count on its
  // own.
  std::atomic<int> computations{0};
  AutohideEdgeCache cache([&](int64_t display) {
    ++computations;
    // The file is read again for each computation, which is how the later rewrite gets noticed.
    return ReadAutohideTaskbarEdges(file, display);
  });
  int changes = 0;
  std::vector<int32_t> seen_in_callback;
  // The query does not wait for the file. It returns the assumed bottom edge at once, and the
  // callback runs later because the file says left and top.
  EXPECT_EQ(cache.QueryAutohideEdges(1, base::BindOnce([&] {
              ++changes;
              // Asking from inside the callback answers the cache and starts nothing.
              seen_in_callback.push_back(cache.QueryAutohideEdges(1, base::BindOnce([&] { ++changes; })));
            })),
            kAutohideEdgeBottom);
  ASSERT_TRUE(RunUntil([&] { return changes == 1; }));
  EXPECT_EQ(seen_in_callback, std::vector<int32_t>{kAutohideEdgeLeft | kAutohideEdgeTop});
  // The query made inside the callback added no computation of its own.
  EXPECT_EQ(computations, 1);
  // The same answer again: no callback. A display whose answer is the assumed one: none either.
  bool called = false;
  EXPECT_EQ(cache.QueryAutohideEdges(1, base::BindOnce([&] { called = true; })), kAutohideEdgeLeft | kAutohideEdgeTop);
  EXPECT_EQ(cache.QueryAutohideEdges(2, base::BindOnce([&] { called = true; })), kAutohideEdgeBottom);
  // One computation from before and one for each of the two queries above; a cached answer is
  // still checked against the file.
  ASSERT_TRUE(RunUntil([&] { return computations == 3; }));
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(called);
  // No display: the cached value, no computation, no callback.
  EXPECT_EQ(cache.QueryAutohideEdges(0, base::BindOnce([&] { called = true; })), kAutohideEdgeBottom);
  // The file changes: the next query still answers the old edges, and the callback brings the new.
  ASSERT_TRUE(base::WriteFile(file, R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080}}])"));
  EXPECT_EQ(cache.QueryAutohideEdges(1, base::BindOnce([&] { called = true; })), kAutohideEdgeLeft | kAutohideEdgeTop);
  ASSERT_TRUE(RunUntil([&] { return called; }));
  // Three from before and one for the query after the rewrite. The query for display 0 added none.
  EXPECT_EQ(computations, 4);
  // An empty callback is accepted when the caller only wants the present value.
  EXPECT_EQ(cache.QueryAutohideEdges(0, {}), kAutohideEdgeBottom);
}

// Destroys the cache while its computation may still be running, then lets the computation finish
// and checks that its answer reaches nobody.
TEST(AutohideEdgeCacheTest, AnAnswerAfterTheCacheWentDoesNothing) {
  base::MessageLoop loop;
  std::atomic<bool> release{false};
  bool called = false;
  {
    // The computation holds until `release` is set, which happens only after this scope. A cache
    // whose destructor waited for its computation would therefore hang here.
    AutohideEdgeCache cache([&](int64_t) {
      while (!release) std::this_thread::yield();
      return kAutohideEdgeTop;
    });
    EXPECT_EQ(cache.QueryAutohideEdges(7, base::BindOnce([&] { called = true; })), kAutohideEdgeBottom);
  }
  release = true;
  // The pool has to finish first, since the computation uses `release` by reference. The loop then
  // runs whatever reply was posted, and that reply must not touch the destroyed cache.
  base::ThreadPool::GetInstance()->WaitUntilIdle(base::Seconds(10));
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(called);
}

// Puts all three kinds of event into one list, so a test can check their order as well as their
// content.
class Recorder : public ScreenObserver {
 public:
  void OnDisplayAdded(const ScreenDisplay& display) override { heard.push_back("added " + std::to_string(display.id)); }
  void OnDisplayRemoved(const ScreenDisplay& display) override {
    heard.push_back("removed " + std::to_string(display.id));
  }
  void OnDisplayMetricsChanged(const ScreenDisplay& display, uint32_t metrics) override {
    // The metrics mask is written as a decimal number, so several bits show up as their sum.
    heard.push_back("changed " + std::to_string(display.id) + " " + std::to_string(metrics));
  }
  std::vector<std::string> heard;
};

TEST(PlatformScreenTest, ReloadsTellWhatChanged) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath file = temp.GetPath().Append("displays.json");
  // No file yet: the default display.
  PlatformScreen screen(file, nullptr);
  // The default display equals kOne as far as events go: loading kOne and kTwo below reports only
  // "added 2", with nothing about display 1.
  ASSERT_EQ(screen.displays().size(), 1u);
  EXPECT_EQ(screen.primary().bounds, (ScreenRect{0, 0, 1920, 1080}));
  Recorder recorder;
  screen.AddObserver(&recorder);
  ASSERT_TRUE(base::WriteFile(file, std::string("[") + kOne + "," + kTwo + "]"));
  screen.Reload();
  // A text the reader refuses leaves the displays as they were, so the next reload is compared
  // with the list of kOne and kTwo.
  ASSERT_TRUE(base::WriteFile(file, "[broken"));
  screen.Reload();  // changes nothing
  ASSERT_TRUE(base::WriteFile(
      file, R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080}, "scaleFactor": 2, "rotation": 180},
               {"id": 3, "bounds": {"x": -800, "y": 0, "width": 800, "height": 600}}])"));
  screen.Reload();
  // Within one reload removals come first, then additions, then changes. Display 1 changed both
  // scale and rotation, and that gives a single event with the mask 12.
  EXPECT_EQ(recorder.heard, (std::vector<std::string>{"added 2", "removed 2", "added 3", "changed 1 12"}));
  // Display 3 covers x from -800 to 0, so -10 lies inside it.
  EXPECT_EQ(screen.NearestToPoint(-10, 10).id, 3);
  // The same x in unscaled coordinates would lie beyond display 1, which is 1920 wide there.
  EXPECT_EQ(screen.NearestToPhysicalPoint(3000, 10).id, 1);  // display 1 is 3840 pixels wide now
  EXPECT_EQ(DisplayModel::Get().displays().size(), 2u) << "the process's model follows";
  // The recorder is destroyed before the screen, so it must be removed while it still exists.
  screen.RemoveObserver(&recorder);
}

TEST(PlatformScreenTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_DISPLAYS_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_DISPLAYS_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(directory, [](const uint8_t* data, size_t size) {
    std::vector<ScreenDisplay> displays;
    if (!ParseDisplaysJson(std::string_view(reinterpret_cast<const char*>(data), size), &displays)) {
      // The list started empty, and a refused text must leave it so.
      EXPECT_TRUE(displays.empty());
      return;
    }
    std::vector<DisplayInfo> infos;
    for (const ScreenDisplay& display : displays) infos.push_back({display.id, display.bounds, display.work_area, display.scale_factor});
    // Whatever the reader accepts, the display model has to accept too. A local model is used, so
    // the corpus does not disturb the one shared by the process.
    DisplayModel model;
    EXPECT_TRUE(model.SetDisplays(infos));
  });
  // Finding no file at all counts as a failure, not as a pass.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace platform
