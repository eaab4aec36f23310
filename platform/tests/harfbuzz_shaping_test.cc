// The shapers' HarfBuzz steps on this machine's fonts: which files open as fonts, and the glyphs
// of a stretch of text in the direction and script it is given.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "platform/fonts/harfbuzz_functions.h"
#include "platform/fonts/harfbuzz_shaping.h"
#include "platform/fonts/system_fonts.h"

namespace platform {
namespace {

class HarfBuzzShapingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LoadHarfBuzz()) GTEST_SKIP() << "no HarfBuzz";
    path_ = MatchFontFile("DejaVu Sans", 400, 0).path;
    if (path_.empty()) GTEST_SKIP() << "no DejaVu Sans";
    // Opened once and kept, as the shapers keep their faces.
    static const HarfBuzzFont font = OpenHarfBuzzFont(path_, 0);
    font_ = font;
    ASSERT_NE(font_.font, nullptr) << path_;
  }

  std::string path_;
  HarfBuzzFont font_;
};

TEST_F(HarfBuzzShapingTest, OnlyAFaceOfGlyphsOpens) {
  EXPECT_TRUE(HarfBuzzReadsFace(path_));
  EXPECT_GT(font_.units_per_em, 0u);
  EXPECT_GT(font_.ascent, 0.5f);
  EXPECT_GT(font_.descent, 0.0f);
  EXPECT_TRUE(HarfBuzzHasGlyph(font_.font, 'A'));
  // A private-use character: the font's missing glyph is no glyph of its own.
  EXPECT_FALSE(HarfBuzzHasGlyph(font_.font, 0xE000));

  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string text_file = dir.GetPath().Append("not-a-font.ttf").value();
  std::ofstream(text_file) << "these bytes are no font";
  for (const std::string& path : {std::string("/nonexistent/face.ttf"), text_file}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(OpenHarfBuzzFont(path, 0).font, nullptr);
    EXPECT_FALSE(HarfBuzzReadsFace(path));
  }
}

TEST_F(HarfBuzzShapingTest, AStretchIsShapedInItsDirectionWithTheWholeTextAround) {
  const std::u16string text = u"ab \u05E9\u05DC\u05D5\u05DD cd";
  const HarfBuzzShaping whole(font_.font, text);
  ASSERT_EQ(whole.size(), text.size());
  EXPECT_GT(whole.position(0).x_advance, 0);

  // The Hebrew word alone, right to left: its own four characters, last first.
  HarfBuzzShaping::Settings rtl;
  rtl.direction = HB_DIRECTION_RTL;
  rtl.script = "Hebr";
  const HarfBuzzShaping word(font_.font, text, 3, 4, rtl);
  std::vector<uint32_t> clusters;
  for (unsigned i = 0; i < word.size(); ++i) clusters.push_back(word.info(i).cluster);
  EXPECT_EQ(clusters, (std::vector<uint32_t>{6, 5, 4, 3}));
  // The direction given holds over the one the script would give.
  HarfBuzzShaping::Settings ltr = rtl;
  ltr.direction = HB_DIRECTION_LTR;
  const HarfBuzzShaping forward(font_.font, text, 3, 4, ltr);
  clusters.clear();
  for (unsigned i = 0; i < forward.size(); ++i) clusters.push_back(forward.info(i).cluster);
  EXPECT_EQ(clusters, (std::vector<uint32_t>{3, 4, 5, 6}));

  // With ligatures turned off each letter keeps its glyph.
  const hb_feature_t no_ligatures[] = {{HB_TAG('l', 'i', 'g', 'a'), 0, 0, unsigned(-1)},
                                       {HB_TAG('c', 'l', 'i', 'g'), 0, 0, unsigned(-1)}};
  HarfBuzzShaping::Settings plain;
  plain.features = no_ligatures;
  const std::u16string fi = u"fi";
  EXPECT_EQ(HarfBuzzShaping(font_.font, fi, 0, 2, plain).size(), 2u);
  EXPECT_EQ(HarfBuzzShaping(font_.font, fi).size(), 1u);
}

}  // namespace
}  // namespace platform
