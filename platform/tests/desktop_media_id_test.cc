// Capture source ids: exactly "<screen|window>:<id>:<id>" parses, and what parses is written back
// the same; every file of $BRONTILE_DESKTOP_MEDIA_ID_CORPUS when it is set (fuzz/window/corpus
// holds seeds).
#include "platform/window/desktop_media_id.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/corpus_files.h"

namespace platform {
namespace {

// Ids are checked from a table of texts and from fuzzing inputs. A text that parses must give its
// type and both numbers and be written back unchanged, while a refused one must give the default
// id, with no half-filled fields. Corpus inputs have no expected result, so they are held to the
// same two rules.
TEST(DesktopMediaIdTest, OnlyWholeIdsOfTheTwoKindsParse) {
  struct Case {
    const char* text;
    int32_t type;
    int64_t id;
    int64_t window_id;
  } cases[] = {
      {"window:12:0", DesktopMediaId::kTypeWindow, 12, 0},
      {"screen:3:1", DesktopMediaId::kTypeScreen, 3, 1},
      {"window:-4:7", DesktopMediaId::kTypeWindow, -4, 7},
      {"window:12", 0, 0, 0},
      {"window::0", 0, 0, 0},
      {"window:12:", 0, 0, 0},
      {"Window:12:0", 0, 0, 0},
      {"window:1x:0", 0, 0, 0},
      {"window:12:0:1", 0, 0, 0},
      {"window: 12:0", 0, 0, 0},
      {"window:9223372036854775808:0", 0, 0, 0},
      {"tab:1:2", 0, 0, 0},
      {"", 0, 0, 0},
  };
  // A zero type marks the rows that must be refused. Among them, 9223372036854775808 is one more
  // than an int64_t can hold.
  for (const Case& c : cases) {
    const DesktopMediaId id = ParseDesktopMediaId(c.text);
    EXPECT_EQ(id, (DesktopMediaId{c.type, c.id, c.window_id})) << c.text;
    if (c.type) { EXPECT_EQ(DesktopMediaIdToString(id), c.text); }
  }
  EXPECT_EQ(DesktopMediaIdToString({}), "");
}

TEST(DesktopMediaIdTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_DESKTOP_MEDIA_ID_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_DESKTOP_MEDIA_ID_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(directory, [](const uint8_t* data, size_t size) {
    // Corpus bytes carry no terminating null, so the length has to go along with the pointer.
    const DesktopMediaId id = ParseDesktopMediaId(std::string_view(reinterpret_cast<const char*>(data), size));
    if (id.type == DesktopMediaId::kTypeNone) {
      EXPECT_EQ(id, DesktopMediaId{});
      return;
    }
    EXPECT_EQ(ParseDesktopMediaId(DesktopMediaIdToString(id)), id);
  });
  // A folder without files fails here instead of passing with nothing checked.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace platform
