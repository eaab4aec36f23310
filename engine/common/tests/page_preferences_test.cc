#include "engine/common/page_preferences.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

// Every field away from its default survives the trip, in order; a cut record is refused.
TEST(PagePreferencesTest, ARecordCrossesTheWireWhole) {
  PagePreferencesRecord sent;
  sent.runtimeIntegration = true;
  sent.settings.switch_034 = true;
  sent.settings.switch_047 = true;
  sent.settings.switch_045 = false;
  sent.settings.ratio_01 = 1.5f;
  sent.deviceScaleAdjustment = -0.25f;
  sent.settings.number_11 = 0;
  sent.settings.number_06 = 2;
  sent.settings.serif_font_family_map.Set(kCommonScriptCode, u"Serif Ü");
  sent.settings.text_01 = "UTF-8";
  PayloadWriter writer;
  WritePagePreferences(sent, &writer);
  const std::string bytes = writer.TakeBytes();

  PayloadReader reader(bytes);
  PagePreferencesRecord received;
  ASSERT_TRUE(ReadPagePreferences(&reader, &received));
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(received, sent);

  const std::string cut = bytes.substr(0, bytes.size() - 1);
  PayloadReader cut_reader(cut);
  EXPECT_FALSE(ReadPagePreferences(&cut_reader, &received));
}

}  // namespace
}  // namespace engine
