// A delegated source list's listener: what the desktop's picker tells it, in the orders it may
// come, and which of its two callbacks runs (each at most once).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/api/desktop_sources_module.h"

namespace runtime {
namespace {

TEST(SourceListListenerTest, TheUpdateWaitsForASelectionWithItsThumbnailAndEachCallbackRunsOnce) {
  enum Change { kSelection, kThumbnail, kDismissed };
  const struct {
    const char* name;
    Size preview;
    std::vector<Change> changes;
    // What ran after each change: "u" update, "f" failure, "-" nothing.
    std::string ran;
  } cases[] = {
      {"selection, then its thumbnail", {100, 100}, {kSelection, kThumbnail}, "-u"},
      {"a thumbnail before the selection", {100, 100}, {kThumbnail, kSelection}, "-u"},
      {"no preview asked for", {0, 100}, {kSelection, kThumbnail}, "u-"},
      {"picked again", {100, 100}, {kSelection, kThumbnail, kSelection, kThumbnail}, "-u--"},
      {"dismissed", {100, 100}, {kDismissed, kDismissed}, "f-"},
      {"dismissed after a selection", {100, 100}, {kSelection, kDismissed, kThumbnail}, "-fu"},
  };
  for (const auto& c : cases) {
    std::string ran;
    SourceListListener listener(base::BindOnce([](std::string* ran) { ran->push_back('u'); }, &ran),
                                base::BindOnce([](std::string* ran) { ran->push_back('f'); }, &ran), c.preview);
    for (Change change : c.changes) {
      const size_t before = ran.size();
      if (change == kSelection) listener.OnSelectionMade();
      if (change == kThumbnail) listener.OnThumbnailChanged();
      if (change == kDismissed) listener.OnSelectionDismissed();
      if (ran.size() == before) ran.push_back('-');
    }
    EXPECT_EQ(ran, c.ran) << c.name;
  }
}

}  // namespace
}  // namespace runtime
