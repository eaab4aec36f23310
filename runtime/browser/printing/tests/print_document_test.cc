// Documents of a page's surface read back with qpdf and poppler, page ranges and the parameter
// checks, and the printer queries without a print server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/testing/command_output.h"
#include "fuzz/corpus_files.h"
#include "fuzz/printing/page_ranges_input.h"
#include "graphics/core/bitmap.h"
#include "runtime/browser/printing/page_print_manager.h"
#include "runtime/browser/printing/print_document.h"

namespace runtime::printing {
namespace {

using base::testing::CommandOutput;

// Filled with one 0xAARRGGBB colour, so a test can tell the surface's pixels from bare paper by
// value. The allocation is checked with EXPECT_TRUE because gtest's ASSERT macros return without a
// value and cannot be used in a function that returns a bitmap.
graphics::Bitmap SolidSurface(int32_t width, int32_t height, uint32_t color) {
  graphics::Bitmap bitmap;
  EXPECT_TRUE(graphics::TryAllocNative32BitmapPixels(&bitmap, width, height, true));
  graphics::EraseBitmap(&bitmap, color);
  return bitmap;
}

// Passes each option as absent, so the result carries the defaults of PdfParameters: Letter paper,
// 0.4 inch margins, scale 1. If they were ever refused, std::get would throw
// std::bad_variant_access and the calling test would fail there.
PdfParameters Defaults() {
  return std::get<PdfParameters>(BuildPdfParameters({"Title", "file:///x.html"}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                                                    {}, "", "", {}, {}));
}

// The cases run against a document of three pages. An open end takes the first or last page, so
// "-2" is 1 and 2, and "2-" is 2 and 3. A range reaching past the end, such as "2-9", fails as a
// whole instead of being cut to 2-3. A number too large for int32_t counts as a syntax error, not
// as a page beyond the count.
TEST(PrintDocumentTest, PageRangesSelectSortedDistinctPagesOrFail) {
  struct Case {
    const char* text;
    std::vector<int32_t> pages;
    PdfResult failure;
  } cases[] = {
      {"", {1, 2, 3}, kPdfOk},        {"  ", {1, 2, 3}, kPdfOk},        {"1-2", {1, 2}, kPdfOk},
      {"3, 1", {1, 3}, kPdfOk},       {"2,2-3", {2, 3}, kPdfOk},        {"-2", {1, 2}, kPdfOk},
      {"2-", {2, 3}, kPdfOk},         {"4", {}, kPdfPageRangeExceedsPageCount},
      {"2-9", {}, kPdfPageRangeExceedsPageCount},                       {"0", {}, kPdfPageRangeSyntaxError},
      {"3-1", {}, kPdfPageRangeSyntaxError}, {"a", {}, kPdfPageRangeSyntaxError},
      {"1,,2", {}, kPdfPageRangeSyntaxError}, {"1,", {}, kPdfPageRangeSyntaxError},
      {"-", {}, kPdfPageRangeSyntaxError},   {"99999999999", {}, kPdfPageRangeSyntaxError},
  };
  for (const Case& c : cases) {
    auto result = ParsePageRanges(c.text, 3);
    if (c.failure == kPdfOk) {
      // The alternative is asserted before std::get reads it, since reading the wrong one throws.
      // The streamed text names the failing case.
      ASSERT_TRUE(std::holds_alternative<std::vector<int32_t>>(result)) << c.text;
      EXPECT_EQ(std::get<std::vector<int32_t>>(result), c.pages) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<PdfResult>(result)) << c.text;
      EXPECT_EQ(std::get<PdfResult>(result), c.failure) << c.text;
    }
  }
}

// Every file of $BRONTILE_PAGE_RANGES_CORPUS (a page count, then the text) through the fuzzer's
// checks (fuzz/printing/page_ranges holds seeds).
TEST(PrintDocumentTest, PageRangesCorpus) {
  const char* directory = std::getenv("BRONTILE_PAGE_RANGES_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_PAGE_RANGES_CORPUS is not set";
  // A count of zero fails, so a directory that yields no inputs does not pass as a successful run.
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedPageRanges), 0u);
}

TEST(PrintDocumentTest, ParametersOutOfRangeAreRefusedWithTheReason) {
  const PdfParameters defaults = Defaults();
  EXPECT_EQ(defaults.paper_width, 8.5);
  EXPECT_EQ(defaults.paper_height, 11.0);
  EXPECT_EQ(defaults.scale, 1.0);
  struct Case {
    // Only these four options vary; the rest stay absent and keep their defaults, so each refusal
    // comes from the one value set. In the last case the left margin of 9.0 and the default right
    // margin of 0.4 exceed the 8.5 inch paper width, though neither is out of range by itself.
    std::optional<double> scale, width, top, left;
    const char* error;
  } cases[] = {
      {0.05, {}, {}, {}, "scale is outside [0.1 - 2] range"},
      {2.5, {}, {}, {}, "scale is outside [0.1 - 2] range"},
      {{}, 0.0, {}, {}, "paperWidth is zero or negative"},
      {{}, 500.0, {}, {}, "paperWidth is larger than 200 inches"},
      {{}, {}, -1.0, {}, "marginTop is negative"},
      {{}, {}, {}, 9.0, "content area is empty"},
  };
  for (const Case& c : cases) {
    auto result = BuildPdfParameters({}, {}, {}, {}, c.scale, c.width, {}, c.top, {}, c.left, {}, "", "", {}, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.error;
    EXPECT_EQ(std::get<std::string>(result), c.error);
  }
}

// Settings of print: custom margins in CSS pixels only for the custom kind, paper of the media
// size, scale in percent.
TEST(PrintDocumentTest, SettingsGiveTheParametersOfTheirEntries) {
  // Top and left only: 96 CSS pixels are 1 inch and 48 are 0.5. The bottom entry is missing on
  // purpose, as under the custom kind a missing side is 0 and not the default 0.4.
  base::VariantValue::Dict margins{{kTopSetting, base::VariantValue(96)}, {kLeftSetting, base::VariantValue(48)}};
  // A4 in microns; at 25400 to the inch, 210000 gives the 8.2677 inch width expected below.
  base::VariantValue::Dict media{{"width_microns", base::VariantValue(210000)},
                                 {"height_microns", base::VariantValue(297000)}};
  base::VariantValue::Dict settings{{kMarginKindSetting, base::VariantValue(kCustomMargins)},
                                    {kCustomMarginsSetting, base::VariantValue(margins)},
                                    {kMediaSizeSetting, base::VariantValue(media)},
                                    {kScaleSetting, base::VariantValue(50)}};
  PdfParameters params = PdfParametersFromSettings(settings, {});
  EXPECT_DOUBLE_EQ(params.margin_top, 1.0);
  EXPECT_DOUBLE_EQ(params.margin_left, 0.5);
  EXPECT_DOUBLE_EQ(params.margin_bottom, 0.0);
  EXPECT_NEAR(params.paper_width, 8.2677, 1e-4);
  EXPECT_DOUBLE_EQ(params.scale, 0.5);
  // Only the kind changes here; the custom margins stay in the dictionary and must be ignored for
  // the other kinds.
  settings[kMarginKindSetting] = base::VariantValue(kNoMargins);
  params = PdfParametersFromSettings(settings, {});
  EXPECT_EQ(params.margin_top, 0.0);
  settings[kMarginKindSetting] = base::VariantValue(kDefaultMargins);
  params = PdfParametersFromSettings(settings, {});
  EXPECT_EQ(params.margin_top, 0.4);
}

class PrintDocumentFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  // Each call writes the same out.pdf, so a test has to finish reading one document before it
  // writes the next.
  std::string Write(const std::string& document) {
    const std::string path = temp_.GetPath().value() + "/out.pdf";
    EXPECT_TRUE(base::WriteFile(base::FilePath(path), document));
    return path;
  }
  base::ScopedTempDir temp_;
};

TEST_F(PrintDocumentFileTest, TheSurfaceFillsItsSheetsInsideTheMargins) {
  const PdfParameters params = Defaults();
  // 800 x 600 CSS pixels at twice the density: one Letter sheet.
  graphics::Bitmap surface = SolidSurface(1600, 1200, 0xFF336699);
  // The content area is 7.7 x 10.2 inches, or 739.2 x 979.2 CSS pixels. The 600 high surface fits
  // one sheet, while its 800 width runs over the right margin and is clipped, not carried to
  // another sheet.
  ASSERT_EQ(CountDocumentPages(params, 800, 600), 1);
  const std::string path = Write(RenderPdfDocument(params, surface, 800, 600, {1}));
  EXPECT_NE(CommandOutput("qpdf --check '" + path + "' 2>&1").find("No syntax or stream encoding errors"),
            std::string::npos);
  const std::string info = CommandOutput("pdfinfo '" + path + "'");
  EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
  EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Title"), std::string::npos) << info;
  // At the surface's own density (192 per inch) a pixel inside the content area is the surface's;
  // the margins, the part clipped at the right margin and the sheet below the surface are paper.
  const std::string ppm = temp_.GetPath().value() + "/page";
  // With -singlefile, pdftoppm adds no page number to the name, so the image is exactly page.ppm.
  CommandOutput("pdftoppm -r 192 -singlefile '" + path + "' '" + ppm + "'");
  std::string image;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(ppm + ".ppm"), &image));
  const size_t header = image.find("255\n") + 4;  // "P6\n1632 2112\n255\n"
  // Three bytes a pixel, in rows of 1632 pixels (8.5 inches at 192 per inch).
  const auto pixel = [&](int x, int y) { return image.substr(header + (size_t(y) * 1632 + x) * 3, 3); };
  EXPECT_EQ(pixel(200, 200), std::string("\x33\x66\x99"));
  EXPECT_EQ(pixel(1500, 1200), std::string("\x33\x66\x99"));
  // The margins are 76.8 pixels here, so the content spans 76.8 to 1555.2 across, and the surface
  // ends at 76.8 + 1200 = 1276.8 down. The three points lie in the corner margin, right of 1555.2
  // and below 1276.8.
  for (auto [x, y] : {std::pair{20, 20}, std::pair{1620, 200}, std::pair{200, 1400}})
    EXPECT_EQ(pixel(x, y), std::string("\xff\xff\xff")) << x << "," << y;
}

TEST_F(PrintDocumentFileTest, ATallSurfaceTakesSeveralSheetsAndRangesPickThem) {
  const PdfParameters params = Defaults();
  // 2000 CSS pixels are 1500 points; a sheet's content area is 734.4 points high.
  graphics::Bitmap surface = SolidSurface(100, 2000, 0xFF00FF00);
  // 1500 / 734.4 is about 2.04, and the small remainder still takes a third sheet.
  ASSERT_EQ(CountDocumentPages(params, 100, 2000), 3);
  auto pages = ParsePageRanges("2-3", 3);
  const std::string path =
      Write(RenderPdfDocument(params, surface, 100, 2000, std::get<std::vector<int32_t>>(pages)));
  EXPECT_NE(CommandOutput("pdfinfo '" + path + "'").find("Pages:           2"), std::string::npos);
  // Four pages to a sheet: the three pages on one; five to a sheet is one.
  PdfParameters grid = params;
  grid.pages_per_sheet = 4;
  const std::string gridded = Write(RenderPdfDocument(grid, surface, 100, 2000, {1, 2, 3}));
  EXPECT_NE(CommandOutput("pdfinfo '" + gridded + "'").find("Pages:           1"), std::string::npos);
  // Five has no grid, so it falls back to one page a sheet rather than to the nearest grid.
  grid.pages_per_sheet = 5;
  const std::string single = Write(RenderPdfDocument(grid, surface, 100, 2000, {1, 2, 3}));
  EXPECT_NE(CommandOutput("pdfinfo '" + single + "'").find("Pages:           3"), std::string::npos);
}

// A laid-out document's text runs are written as text, each on the sheet of its band only; the
// painter's list keeps the rest, and the text's list the clips around the runs.
TEST_F(PrintDocumentFileTest, TextRunsAreTextOnTheirOwnSheets) {
  engine::PageDisplayList list;
  list.width = 300;
  list.height = 1000;
  const auto run = [](const char* text, float y, uint32_t color) {
    engine::DisplayItem item;
    item.kind = engine::DisplayItem::Kind::kText;
    item.x = 10, item.y = y, item.width = 200, item.height = 20;
    item.pen_x = 10, item.baseline = y + 16, item.size = 16;
    item.family = "sans-serif";
    item.color = color;
    item.text = text;
    return item;
  };
  engine::DisplayItem rect;
  rect.width = rect.height = 50;
  rect.color = 0xFF00FF00;
  engine::DisplayItem clip = rect;
  clip.kind = engine::DisplayItem::Kind::kClip;
  clip.width = 300, clip.height = 1000;
  // The clip encloses Alpha and Ghost, while Bravo comes after its end.
  list.items = {rect, clip, run("Alpha", 10, 0xFF000000), run("Ghost", 40, 0x00000000),
                engine::DisplayItem{engine::DisplayItem::Kind::kEndClip}, run("Bravo", 600, 0xFF202020)};
  engine::PageDisplayList drawn, text;
  ASSERT_TRUE(SplitPrintedText(list, &drawn, &text));
  // The rectangle and the clip's start and end remain. The clip pair goes into both lists, so the
  // text list has five items: the pair and three runs. Ghost is still among them, and is left out
  // only when the document is written.
  ASSERT_EQ(drawn.items.size(), 3u);
  EXPECT_EQ(drawn.items[0], rect);
  EXPECT_EQ(text.items.size(), 5u);
  PrintedDocument document;
  document.width = 300;
  document.height = 1000;
  // The bands are 0 to 500 and 500 to 1000, so Alpha at 10 falls on the first sheet and Bravo at
  // 600 on the second, 100 below its top.
  document.page_tops = {0, 500};
  // Blank pixels whatever the band, so the words found below can come only from the text list.
  document.paint = [](int32_t, int32_t height) { return SolidSurface(300, height, 0xFFFFFFFF); };
  document.text = std::make_shared<const engine::PageDisplayList>(text);
  const std::string path = Write(RenderPdfDocument(Defaults(), document, {1, 2}));
  const std::string first = CommandOutput("pdftotext -f 1 -l 1 '" + path + "' -");
  const std::string second = CommandOutput("pdftotext -f 2 -l 2 '" + path + "' -");
  EXPECT_NE(first.find("Alpha"), std::string::npos) << first;
  EXPECT_EQ(first.find("Bravo"), std::string::npos) << first;
  EXPECT_NE(second.find("Bravo"), std::string::npos) << second;
  EXPECT_EQ(second.find("Alpha"), std::string::npos) << second;
  // A run of no colour shows nothing, and is no text.
  EXPECT_EQ((first + second).find("Ghost"), std::string::npos);
}

TEST(PrinterQueriesTest, WithoutAPrintServerNothingResolves) {
  // Nothing listens on port 1.
  setenv("CUPS_SERVER", "127.0.0.1:1", 1);
  // An empty name asks for the default printer and reports that the enumeration failed; a given
  // name or URI that cannot be resolved is reported as no such printer.
  EXPECT_EQ(GetDeviceNameToUse(u"").error, kEnumerationFailedMessage);
  EXPECT_EQ(GetDeviceNameToUse(u"office").error, kNoSuchPrinterMessage);
  EXPECT_EQ(GetDeviceNameToUse(u"ipp://127.0.0.1:1/ipp/print").error, kNoSuchPrinterMessage);
  const PrinterDpi dpi = GetPrinterDpi(u"ipp://127.0.0.1:1/ipp/print");
  // An unreachable printer still gets a usable resolution, 300 both ways.
  EXPECT_EQ(dpi.horizontal, 300);
  EXPECT_EQ(dpi.vertical, 300);
}

}  // namespace
}  // namespace runtime::printing
