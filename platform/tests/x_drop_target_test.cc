// What a drop target takes from a drag's source: the URI list's lines and the paths of its file
// URIs, and the words of its messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/corpus_files.h"
#include "platform/x11/x_drop_target.h"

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
    const char* uri;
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

}  // namespace
}  // namespace platform::x11
