/*
 * Checks how an icon is chosen from a list, how application description records are compared, and
 * how media types are sorted into classes. Most tests are tables of small inputs with the expected
 * answer, built with the Icon helper where icons are needed. The last test instead reads its icon
 * lists from a directory named by an environment variable and writes the choices next to them, so
 * that they can be compared outside the test. Icons are identified throughout by their source
 * text, which is what SelectBestIcon returns.
 */
#include "render_common/app_description.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <functional>

#include "render_common/media_type_classes.h"

namespace render_common {
namespace {

// Purposes are plain numbers in the records. Icon gives its result kAny alone unless told
// otherwise, so asking such an icon for kMaskable finds nothing.
constexpr uint32_t kAny = 0;
constexpr uint32_t kMaskable = 2;

IconResourceRecord Icon(std::string source, std::vector<IconSize> sizes, std::u16string type = u"image/png",
                        std::vector<uint32_t> purposes = {kAny}) {
  return IconResourceRecord{std::move(source), std::move(type), std::move(sizes), std::move(purposes)};
}

// With an ideal height of 100, the 96 icon is 4 away and the 192 icon 92 away, yet 192 wins: a
// larger icon goes before any smaller one. A size of {0, 0} stands for any size and yields only to
// an exact match. Among equals the last exact match wins, but the first of two equally distant
// ones.
TEST(IconChoiceTest, ChoosesByHeightTypePurposeAndRatio) {
  const std::vector<IconResourceRecord> three = {Icon("48", {{48, 48}}), Icon("96", {{96, 96}}),
                                                 Icon("192", {{192, 192}})};
  // On shape, 300x96 has a ratio of 3.125, above the limit of 2. The 50x96 icon is refused
  // although 96 / 50 is only 1.92, so the limit is no allowance for icons taller than wide.
  const struct {
    const char* what;
    std::vector<IconResourceRecord> icons;
    int32_t ideal;
    uint32_t purpose;
    std::string expected;
  } cases[] = {
      {"exact", three, 96, kAny, "96"},
      {"larger over a closer smaller one", three, 100, kAny, "192"},
      {"only smaller: the largest", {Icon("48", {{48, 48}}), Icon("96", {{96, 96}})}, 100, kAny, "96"},
      {"any size over a non-exact match", {Icon("48", {{48, 48}}), Icon("any", {{0, 0}})}, 100, kAny, "any"},
      {"not over an exact match", {Icon("any", {{0, 0}}), Icon("100", {{100, 100}})}, 100, kAny, "100"},
      {"the last exact match", {Icon("a", {{64, 64}}), Icon("b", {{64, 64}})}, 64, kAny, "b"},
      {"the first of equal deltas", {Icon("a", {{80, 80}}), Icon("b", {{80, 80}})}, 64, kAny, "a"},
      {"the smallest larger one", {Icon("200", {{200, 200}}), Icon("128", {{128, 128}}), Icon("512", {{512, 512}})},
       100, kAny, "128"},
      {"a non-image type without the image prefix", {Icon("t", {{96, 96}}, u"text/plain")}, 96, kAny, ""},
      {"an image type in any case", {Icon("u", {{96, 96}}, u"IMAGE/PNG")}, 96, kAny, "u"},
      {"an unknown image type", {Icon("x", {{96, 96}}, u"image/x-unknown")}, 96, kAny, ""},
      {"no type", {Icon("n", {{96, 96}}, u"")}, 96, kAny, "n"},
      {"without the purpose", {Icon("p", {{96, 96}}, u"image/png", {kAny})}, 96, kMaskable, ""},
      {"too wide", {Icon("w", {{300, 96}})}, 96, kAny, ""},
      {"too tall", {Icon("h", {{50, 96}})}, 96, kAny, ""},
      {"none", {}, 96, kAny, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The arguments after the ideal height are the minimum height, 0 here so that it rules nothing
    // out, and the largest ratio. An empty result means that no icon fits.
    EXPECT_EQ(SelectBestIcon(c.icons, c.ideal, 0, 2.0f, c.purpose), c.expected);
  }
  // Below the minimum height nothing is taken.
  EXPECT_EQ(SelectBestIcon(three, 40, 200, 2.0f, kAny), "");
  // A height far from the ideal neither wraps nor beats a real candidate.
  EXPECT_EQ(SelectBestIcon({Icon("huge", {{2147483647, 2147483647}}), Icon("small", {{16, 16}})}, -2147483647, 0,
                           2.0f, kAny),
            "small");
}

TEST(AppDescriptionRecordsTest, EqualityRules) {
  IconResourceRecord a = Icon("https://a/i.png", {{16, 16}}, u"image/png", {0});
  IconResourceRecord b = a;
  b.purposes = {1, 2};
  EXPECT_TRUE(IconRecordsEqual(a, b));  // purposes do not take part
  b.sizes.push_back({32, 32});
  EXPECT_FALSE(IconRecordsEqual(a, b));
  // The shorter list is a prefix of the longer one, so comparing elements without the lengths
  // would call them equal.
  EXPECT_FALSE(IconListsEqual({a}, {a, a}));
  EXPECT_TRUE(OptionalText16Equal(std::nullopt, std::nullopt));
  // An empty text that is present differs from an absent one.
  EXPECT_FALSE(OptionalText16Equal(u"", std::nullopt));
  EXPECT_TRUE(Text16Equal(u"\u00e9", u"\u00e9"));

  NamedLinkRecord x{u"n", std::nullopt, u"d", "https://a/", {a}};
  NamedLinkRecord y = x;
  EXPECT_TRUE(NamedLinkRecordsEqual(x, y));
  y.short_name = u"s";
  EXPECT_FALSE(NamedLinkRecordsEqual(x, y));

  TripleWithEntriesRecord t{u"1", std::nullopt, u"3", {{u"k", {u"v", u"w"}}}};
  TripleWithEntriesRecord u = t;
  EXPECT_TRUE(TripleWithEntriesEqual(t, u));
  // Changes a single value deep inside an entry, so the comparison has to go down to the values
  // and not stop at the key or the counts.
  u.entries[0].values[1] = u"x";
  EXPECT_FALSE(TripleWithEntriesEqual(t, u));
}

// Each plain field, list and text of the record makes it non-default; an engaged sub-record alone
// does not (the default's are never engaged, so there is nothing to compare it with).
TEST(AppDescriptionRecordsTest, DefaultDescription) {
  EXPECT_TRUE(IsDefaultAppDescription(AppDescriptionRecord{}));
  // The name is set to an empty text, which already counts as a change because its presence
  // matters and not its length. Likewise one default-constructed icon or link is enough, since the
  // list is no longer empty.
  const struct {
    const char* what;
    std::function<void(AppDescriptionRecord*)> change;
  } changes[] = {
      {"name", [](AppDescriptionRecord* r) { r->name = u""; }},
      {"start URL", [](AppDescriptionRecord* r) { r->start_url = "https://a.test/"; }},
      {"display mode", [](AppDescriptionRecord* r) { r->display_mode = 2; }},
      {"second colour", [](AppDescriptionRecord* r) { r->second_colour = -1; }},
      {"icons", [](AppDescriptionRecord* r) { r->icons.emplace_back(); }},
      {"links", [](AppDescriptionRecord* r) { r->links.emplace_back(); }},
      {"categories", [](AppDescriptionRecord* r) { r->categories = {u"x"}; }},
      {"flag", [](AppDescriptionRecord* r) { r->prefers_linked = true; }},
  };
  for (const auto& c : changes) {
    // A fresh record for each change, so that a single field is responsible for the result.
    AppDescriptionRecord r;
    c.change(&r);
    EXPECT_FALSE(IsDefaultAppDescription(r)) << c.what;
  }
  AppDescriptionRecord with_target;
  with_target.target = TripleWithEntriesRecord{u"a", std::nullopt, std::nullopt, {}};
  EXPECT_TRUE(IsDefaultAppDescription(with_target));
}

TEST(MediaTypeClassesTest, ClassesAndTheirSpellings) {
  const MediaTypeClasses& classes = GetMediaTypeClasses();
  // The four sizes are fixed numbers: adding a type to a class or removing one means updating them
  // here.
  EXPECT_EQ(classes.image_types.size(), 13u);
  EXPECT_EQ(classes.non_image_types.size(), 25u);
  EXPECT_EQ(classes.excluded_types.size(), 23u);
  EXPECT_EQ(classes.shared_types.size(), 16u);
  EXPECT_TRUE(IsSupportedImageMediaType("Image/PNG"));
  EXPECT_FALSE(IsSupportedImageMediaType("image/tiff"));
  // The shared list is asked as written; the non-image class lower-cases.
  EXPECT_TRUE(IsSharedListMediaType("text/javascript"));
  EXPECT_FALSE(IsSharedListMediaType("TEXT/JAVASCRIPT"));
  EXPECT_TRUE(IsSupportedNonImageMediaType("TEXT/JAVASCRIPT"));
  // "text/" admits every text type but the excluded ones.
  EXPECT_TRUE(IsExcludedMediaType("Text/CSV"));
  EXPECT_FALSE(IsSupportedNonImageMediaType("text/csv"));
  EXPECT_TRUE(IsSupportedNonImageMediaType("text/x-anything"));
  // Played media types, and JSON types of the application tree.
  EXPECT_TRUE(IsSupportedNonImageMediaType("video/mp4"));
  EXPECT_TRUE(IsSupportedNonImageMediaType("application/ld+json"));
  EXPECT_TRUE(IsSupportedNonImageMediaType("Application/Manifest+JSON"));
  // Containing "json" is not enough: "application/json-seq" is neither the plain JSON type nor one
  // that ends in "+json".
  EXPECT_FALSE(IsSupportedNonImageMediaType("application/json-seq"));
  EXPECT_FALSE(IsSupportedNonImageMediaType("application/octet-stream"));
  // The star stands for the text between "a/" and "+json", here "bxc". The next text lacks the
  // final "n", so its ending does not match.
  EXPECT_TRUE(MatchesMediaTypePattern("a/bxc+json", "a/*+json"));
  EXPECT_FALSE(MatchesMediaTypePattern("a/+jso", "a/*+json"));
}

// IsJsonMimeType ignores case and wants a full type, so a bare "json" fails. IsSupportedMimeType
// accepts what either the image or the non-image test accepts.
TEST(MediaTypeClassesTest, JsonAndSupportedTypes) {
  for (const char* type : {"application/json", "TEXT/JSON", "application/manifest+json"}) EXPECT_TRUE(IsJsonMimeType(type)) << type;
  for (const char* type : {"text/javascript", "application/json-seq", "json"}) EXPECT_FALSE(IsJsonMimeType(type)) << type;
  EXPECT_TRUE(IsSupportedMimeType("IMAGE/png"));
  EXPECT_TRUE(IsSupportedMimeType("text/html"));
  EXPECT_FALSE(IsSupportedMimeType("application/octet-stream"));
  // An "image/" type the image test refuses still gets the non-image test.
  for (const std::string& type : GetMediaTypeClasses().non_image_types)
    if (type.rfind("image/", 0) == 0 && !IsSupportedImageMediaType(type)) {
      EXPECT_TRUE(IsSupportedMimeType(type)) << type;
    }
  // Refused by both tests, so falling through to the second does not let unknown image types in.
  EXPECT_FALSE(IsSupportedMimeType("image/tiff"));
}

// Equal addresses show that the threads were all handed the same table.
TEST(MediaTypeClassesTest, ConcurrentFirstCallsBuildOneTable) {
  // Sized before the threads start, so that no slot moves and each thread writes to its own
  // without a lock.
  std::vector<const MediaTypeClasses*> seen(8);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing `i` while the threads run.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &GetMediaTypeClasses(); });
  // Joining first makes the threads' writes visible to the loop below.
  for (std::thread& t : threads) t.join();
  for (const MediaTypeClasses* table : seen) EXPECT_EQ(table, seen[0]);
}

// Every `*.icons` file of BRONTILE_ICON_CHOICE_CORPUS: a first line "ideal minimum max-ratio
// purpose", then an icon a line "type purposes sizes" (purposes comma-separated, sizes WxH
// space-separated, "-" for an empty type). Writes `<file>.out`: the chosen icon's line number
// (the first icon is 1) or "none".
TEST(IconChoiceCorpusTest, EveryFileOfTheCorpus) {
  const char* dir = std::getenv("BRONTILE_ICON_CHOICE_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_ICON_CHOICE_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Also passes over results of earlier runs: "a.icons.out" has the extension ".out".
    if (entry.path().extension() != ".icons") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::istringstream head(line);
    int32_t ideal = 0, minimum = 0;
    float ratio = 0;
    uint32_t purpose = 0;
    ASSERT_TRUE(head >> ideal >> minimum >> ratio >> purpose) << "bad first line";
    std::vector<IconResourceRecord> icons;
    while (std::getline(in, line)) {
      // Blank lines take no number, so the number written out counts icons and not raw lines of
      // the file.
      if (line.empty()) continue;
      std::istringstream fields(line);
      std::string type, purposes, size;
      ASSERT_TRUE(fields >> type >> purposes) << line;
      IconResourceRecord icon;
      // Taken before the icon is added, hence the + 1. The number serves as the source so that
      // SelectBestIcon hands it straight back.
      icon.source = std::to_string(icons.size() + 1);
      // Widens byte by byte to 16-bit characters, which is right for ASCII type names.
      if (type != "-") icon.type.assign(type.begin(), type.end());
      std::istringstream list(purposes);
      for (std::string p; std::getline(list, p, ',');) icon.purposes.push_back(static_cast<uint32_t>(std::stoul(p)));
      while (fields >> size) {
        const size_t x = size.find('x');
        ASSERT_NE(x, std::string::npos) << size;
        // For "96x48" the x is at position 2, which gives width 96 from the front and height 48
        // from position 3 on.
        icon.sizes.push_back({std::stoi(size.substr(0, x)), std::stoi(size.substr(x + 1))});
      }
      icons.push_back(std::move(icon));
    }
    const std::string chosen = SelectBestIcon(icons, ideal, minimum, ratio, purpose);
    std::ofstream out(entry.path().string() + ".out");
    out << (chosen.empty() ? "none" : chosen) << "\n";
    ++files;
  }
  // A directory without any matching file fails the test, so a wrong path does not pass unnoticed.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace render_common
