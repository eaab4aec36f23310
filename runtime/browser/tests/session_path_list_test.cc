/*
 * Checks how the list of script paths kept on a context is filtered down to absolute paths, and
 * how an ordered list of rectangles becomes one draggable region. The first test takes the list
 * through its life: absent, created, filled, read, then created again. The second passes add and
 * cut rectangles to DraggableRegionsToRegion and compares the result as a plain vector of
 * rectangles.
 */
#include "runtime/browser/session_path_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging.h"

namespace runtime {
namespace {

TEST(SessionPathListTest, RelativePathsAreLoggedAndSkippedInOrder) {
  base::SupportsUserData context;
  // With no list created yet, reading gives an empty result rather than failing.
  EXPECT_TRUE(GetValidSessionPaths(&context).empty());
  CreateSessionPathList(&context);
  ASSERT_TRUE(GetSessionPathList(&context));
  GetSessionPathList(&context)->paths = {base::FilePath("/a/one.js"), base::FilePath("two.js"),
                                         base::FilePath("/b/three.js"), base::FilePath("../four.js")};
  std::vector<std::string> errors;
  base::SetLogMessageHandler([&](base::LogSeverity severity, const char*, int, std::string_view message) {
    if (severity == base::LOG_ERROR) errors.emplace_back(message);
    return true;
  });
  const std::vector<base::FilePath> valid = GetValidSessionPaths(&context);
  // The handler writes to the local errors vector, so it must be gone before the test returns; a
  // later log line would otherwise touch a dead object.
  base::SetLogMessageHandler(nullptr);
  EXPECT_EQ(valid, (std::vector<base::FilePath>{base::FilePath("/a/one.js"), base::FilePath("/b/three.js")}));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find(std::string(kRelativeSessionPathMessage) + "two.js"), std::string::npos);
  EXPECT_NE(errors[1].find(std::string(kRelativeSessionPathMessage) + "../four.js"), std::string::npos);

  // A new list replaces the old one.
  CreateSessionPathList(&context);
  EXPECT_TRUE(GetSessionPathList(&context)->paths.empty());
}

// The region's rectangles, band by band.
std::vector<graphics::IntRect> Rects(const graphics::Region& region) {
  std::vector<graphics::IntRect> rects;
  graphics::ForEachRegionRect(region, [&](const graphics::IntRect& rect) { rects.push_back(rect); });
  return rects;
}

// Inputs are {add, x, y, width, height}, while IntRect holds edges: cutting the top 10 from a
// 50-high area leaves {0, 10, 100, 50}, whose last number is the bottom, not a height.
TEST(SessionPathListTest, DraggableRegionsApplyInOrder) {
  EXPECT_TRUE(DraggableRegionsToRegion({}).IsEmpty());
  // A cut listed before the area it would cut changes nothing.
  EXPECT_EQ(Rects(DraggableRegionsToRegion({{false, 10, 10, 20, 20}, {true, 0, 0, 100, 50}})),
            (std::vector<graphics::IntRect>{{0, 0, 100, 50}}));
  // After it, it cuts a hole.
  const graphics::Region holed = DraggableRegionsToRegion({{true, 0, 0, 100, 50}, {false, 0, 0, 100, 10}});
  EXPECT_EQ(Rects(holed), (std::vector<graphics::IntRect>{{0, 10, 100, 50}}));
  // Two areas join; an empty one adds nothing; far edges saturate instead of wrapping.
  EXPECT_EQ(Rects(DraggableRegionsToRegion({{true, 0, 0, 10, 10}, {true, 10, 0, 10, 10}, {true, 5, 5, 0, 9}})),
            (std::vector<graphics::IntRect>{{0, 0, 20, 10}}));
  // 2147483000 + 2000 would pass the 32-bit maximum of 2147483647, so the right edge stops at
  // 2147483646.
  EXPECT_EQ(DraggableRegionsToRegion({{true, 2147483000, 0, 2000, 10}}).bounds(),
            (graphics::IntRect{2147483000, 0, 2147483646, 10}));
}

}  // namespace
}  // namespace runtime
