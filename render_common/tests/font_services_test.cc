// The family list against fc-list, and font pre-loading with its per-client counts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "base/testing/command_output.h"
#include "render_common/helpers/font_services.h"

namespace render_common {
namespace {

using base::testing::CommandOutput;

TEST(FontServicesTest, FamilyListHoldsFcListsFamilies) {
  if (CommandOutput("fc-list").empty()) GTEST_SKIP() << "no fonts installed";
  // The list is made under the C locale, so that the names and their order do not depend on the
  // machine's language settings.
  setenv("LC_ALL", "C", 1);
  const base::VariantValue list = GetSystemFontFamilyList();
  unsetenv("LC_ALL");
  ASSERT_TRUE(list.is_list());
  std::vector<std::string> names;
  for (const auto& entry : list.GetList()) {
    ASSERT_TRUE(entry.is_list());
    ASSERT_EQ(entry.GetList().size(), 2u);
    names.push_back(entry.GetList()[0].GetString());
    EXPECT_EQ(entry.GetList()[1].GetString(), names.back());
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Every line of `fc-list : family` is one font's families, comma-separated: the list names each
  // font once, by one of them.
  const std::string listed = CommandOutput("fc-list : family");
  // A set, because several fonts of one family print the same line.
  std::set<std::string> lines;
  size_t start = 0;
  while (start < listed.size()) {
    size_t end = listed.find('\n', start);
    // If the last line has no newline, end is npos and the length is far too large; substr cuts it
    // at the end of the text.
    lines.insert(listed.substr(start, end - start));
    start = end == std::string::npos ? listed.size() : end + 1;
  }
  std::set<std::string> first_names;
  for (const auto& line : lines) first_names.insert(line.substr(0, line.find(',')));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), first_names);
  // Comparing sets hides repeats, so the sizes are compared as well.
  EXPECT_EQ(names.size(), first_names.size()) << "no family twice";
}

LogicalFontRecord Record(const std::u16string& face) {
  LogicalFontRecord record;
  // At most the field's length is copied. A shorter name is followed by the zeros already there,
  // while one that fills the field has no terminator.
  std::copy_n(face.begin(), std::min(face.size(), LogicalFontRecord::kFaceNameUnits), record.face_name);
  return record;
}

TEST(FontServicesTest, PreloadsCountClientsOncePerFace) {
  if (CommandOutput("fc-list").empty()) GTEST_SKIP() << "no fonts installed";
  FontPreloadCache cache;
  const std::u16string face = u"DejaVu Sans";
  int replies = 0;
  // A once-callback is used up by its run, so each preload gets a new one; all of them raise the
  // same counter.
  auto reply = [&] { return base::BindOnce([](int* r) { ++*r; }, &replies); };
  // The count is one for the load itself plus one for each client: the first client makes it 2,
  // the second 3, and repeats by either leave it at 3.
  struct Step {
    int32_t client;
    uint32_t count;
    size_t faces_of_client;
  } steps[] = {{1, 2, 1}, {2, 3, 1}, {2, 3, 1}, {1, 3, 1}};
  for (const auto& step : steps) {
    cache.PreloadFontForClient(step.client, Record(face), reply());
    EXPECT_EQ(cache.CountOf(face), step.count) << step.client;
    EXPECT_EQ(cache.FacesOf(step.client).size(), step.faces_of_client);
    EXPECT_EQ(cache.live_mappings(), 1u) << "the previous load gives way";
  }
  // Repeated preloads are answered too, although they do not change the count.
  EXPECT_EQ(replies, 4);
  // The mapped file is the one fontconfig picks, whole.
  const std::string path = cache.LoadedPath(face);
  EXPECT_EQ(path, CommandOutput("fc-match -f '%{file}' 'DejaVu Sans:weight=80'"));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(cache.MappedBytes(face), static_cast<size_t>(info.st_size));
  EXPECT_FALSE(cache.CountOf(u"Never Asked").has_value());
}

TEST(FontServicesTest, FaceNamesStopAtTheFieldsEnd) {
  LogicalFontRecord full;
  std::fill(std::begin(full.face_name), std::end(full.face_name), u'x');
  EXPECT_EQ(LogicalFontFaceName(full), std::u16string(32, u'x')) << "no NUL: 32 units, not beyond";
  EXPECT_EQ(LogicalFontFaceName(Record(u"Serif")), u"Serif");
  EXPECT_EQ(LogicalFontFaceName(LogicalFontRecord()), u"");

  if (CommandOutput("fc-list").empty()) GTEST_SKIP() << "no fonts installed";
  FontPreloadCache cache;
  cache.PreloadFontForClient(9, full, {});
  EXPECT_EQ(cache.FacesOf(9), std::vector<std::u16string>{std::u16string(32, u'x')});
  // A client's face list is capped: faces past the cap load but are not recorded or counted.
  for (size_t i = 1; i < FontPreloadCache::kMaxFacesPerClient + 5; ++i) {
    cache.PreloadFontForClient(9, Record(u"Face " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                             std::u16string(1, static_cast<char16_t>(u'a' + i / 26))),
                               {});
  }
  EXPECT_EQ(cache.FacesOf(9).size(), FontPreloadCache::kMaxFacesPerClient);
  // Fj is i = 9 * 26 + 5 = 239, the client's 240th face, and has the load and the client in its
  // count. Wj is i = 256, the 257th, and has only the load.
  EXPECT_EQ(cache.CountOf(u"Face Fj"), 2u) << "within the cap";
  EXPECT_EQ(cache.CountOf(u"Face Wj"), 1u) << "loaded past the cap, counted by no client";
}

}  // namespace
}  // namespace render_common
