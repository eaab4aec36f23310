// The per-script default font families: the table, the cache and the resource pack over the
// desktop's configuration.
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "engine/main/resource_bundle.h"
#include "runtime/browser/default_fonts.h"

namespace runtime {
namespace {

TEST(DefaultFontsTest, DefaultsReplaceWhatTheyHaveAndLeaveTheRest) {
  engine::PagePreferencesRecord record;
  record.settings.standard_font_family_map.Set("Zyyy", u"Set Before");
  record.settings.serif_font_family_map.Set("Jpan", u"Set Before");
  record.settings.standard_font_family_map.Set("Adlm", u"No Default");  // no table entry for this script
  record.settings.fantasy_font_family_map.Set("Zyyy", u"Fantasy");
  FillDefaultFontFamilies(&record);

  // The common script has a default of every kind wherever any font is installed.
  const std::u16string standard = GetDefaultFontString(17000);
  if (!standard.empty()) {
    EXPECT_EQ(record.settings.standard_font_family_map.at("Zyyy"), standard);
  }
  // A script whose default is empty (no installed font covers it) keeps the value it had.
  const std::u16string japanese_serif = GetDefaultFontString(17007);
  EXPECT_EQ(record.settings.serif_font_family_map.at("Jpan"), japanese_serif.empty() ? u"Set Before" : japanese_serif);
  EXPECT_EQ(record.settings.standard_font_family_map.at("Adlm"), u"No Default");
  // Scripts without a table entry get nothing.
  EXPECT_FALSE(record.settings.cursive_font_family_map.contains("Jpan"));
  EXPECT_FALSE(record.settings.monospace_font_family_map.contains("Latn"));
  // Fantasy and math are not the defaults' to fill.
  EXPECT_EQ(record.settings.fantasy_font_family_map, (engine::PagePreferencesRecord::FontFamilyMap{{"Zyyy", u"Fantasy"}}));
  EXPECT_EQ(record.settings.math_font_family_map, engine::PagePreferencesRecord().settings.math_font_family_map);
}

TEST(DefaultFontsTest, EachKindAndScriptIsLookedUpOnce) {
  engine::PagePreferencesRecord first;
  FillDefaultFontFamilies(&first);
  const size_t searches = DefaultFontTableSearchCount();
  EXPECT_GE(searches, 5u * 152u);
  engine::PagePreferencesRecord second;
  FillDefaultFontFamilies(&second);
  // Empty results are kept as well: no script is searched for again.
  EXPECT_EQ(DefaultFontTableSearchCount(), searches);
  EXPECT_EQ(first, second);
}

TEST(DefaultFontsTest, AResourcePackNamesTheFamilyOverTheDesktop) {
  base::ScopedTempDir directory;
  ASSERT_TRUE(directory.CreateUniqueTempDir());
  // One string, id 17034 (the standard family of Greek), in the pack format.
  const std::string text = "Pinned Greek";
  std::string pack = "BRPK";
  auto u32 = [&pack](uint32_t value) {
    for (int i = 0; i < 4; ++i) pack.push_back(static_cast<char>(value >> (8 * i)));
  };
  u32(1);
  u32(17034);
  u32(20);
  u32(static_cast<uint32_t>(text.size()));
  pack += text;
  const base::FilePath file = directory.GetPath().Append("fonts.pak");
  ASSERT_TRUE(base::WriteFile(file, pack));

  const bool had_bundle = engine::ResourceBundle::HasSharedInstance();
  if (!had_bundle) engine::ResourceBundle::InitSharedInstanceWithLocale("el");
  ASSERT_TRUE(engine::ResourceBundle::GetSharedInstance().AddDataPackFromPath(file));
  EXPECT_EQ(GetDefaultFontString(17034), u"Pinned Greek");
  // Ids that are no default-font string have no text.
  EXPECT_EQ(GetDefaultFontString(16999), u"");
  EXPECT_EQ(GetDefaultFontString(17035), u"");
  if (!had_bundle) engine::ResourceBundle::CleanupSharedInstance();
}

}  // namespace
}  // namespace runtime
