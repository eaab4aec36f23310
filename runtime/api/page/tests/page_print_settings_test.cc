// The options of `print` as the print layer's settings.
#include <gtest/gtest.h>

#include <string>

#include "runtime/api/page/page_print_settings.h"
#include "runtime/api/page/tests/page_test_support.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

class PagePrintSettingsTest : public testing::PageObjectFixture {
 protected:
  // The settings of the options written in script, as JSON (keys in order), or "error: ...".
  std::string Settings(const std::string& options, bool* silent = nullptr, std::u16string* device = nullptr) {
    // Filled inside the OnBrowser block and returned after it, since the block itself returns
    // nothing.
    std::string result;
    OnBrowser([&] {
      browser().Run("globalThis.options = " + options);
      v8::Local<v8::Value> value =
          browser().context()->Global()->Get(browser().context(), browser().Text("options")).ToLocalChecked();
      ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(browser().isolate());
      // A failure here leaves only the lambda, so Settings still returns, with an empty string.
      ASSERT_TRUE(ConvertValueToDictionary(browser().isolate(), value, &dictionary));
      PrintRequest request;
      std::string error;
      if (!ReadPrintOptions(dictionary, &request, &error)) {
        result = "error: " + error;
        return;
      }
      // The optional outputs are written only after a successful read; on an error the caller's
      // values stay as they were.
      if (silent) *silent = request.silent;
      if (device) *device = request.device_name;
      browser().SetGlobal("settings", VariantValueViewToScript(browser().isolate(), request.settings));
      result = browser().Run("JSON.stringify(settings)");
    });
    return result;
  }
};

TEST_F(PagePrintSettingsTest, NoOptionsGiveTheDefaults) {
  // Both start with values that differ from the defaults, so the checks at the end prove they were
  // really written.
  bool silent = true;
  std::u16string device = u"x";
  // The whole JSON is compared, so an entry added to or dropped from the defaults fails here. The
  // other tests look only for parts.
  EXPECT_EQ(Settings("({})", &silent, &device),
            R"({"collateSetting":true,"colorSetting":2,"copiesSetting":1,"duplexSetting":0,)"
            R"("fixedFlagSettingA":false,"fixedFlagSettingB":false,"fixedKindSetting":3,)"
            R"("headerFooterSetting":false,"landscapeSetting":false,"marginKindSetting":0,)"
            R"("pagesPerSheetSetting":1,"printBackgroundSetting":false,"scaleSetting":100})");
  EXPECT_FALSE(silent);
  EXPECT_EQ(device, u"");
}

TEST_F(PagePrintSettingsTest, OptionsBecomeTheirEntries) {
  // Page numbers from script count from 0 and the settings count from 1, so 0 to 2 becomes 1 to 3;
  // the range without `to` is dropped. A missing dpi side becomes 72. An empty header still turns
  // headers and footers on, because a footer was given beside it. Missing custom margin sides
  // become 0.
  struct Case {
    const char* options;
    const char* expected;  // a part of the settings' JSON
  } cases[] = {
      {"({pageRanges: [{from: 0, to: 2}, {from: 4}]})",
       R"("pageRangesSetting":[{"rangeFromSetting":1,"rangeToSetting":3}])"},
      {"({dpi: {}})", R"("dpiHorizontalSetting":72,"dpiVerticalSetting":72)"},
      {"({dpi: {horizontal: 600}})", R"("dpiHorizontalSetting":600,"dpiVerticalSetting":72)"},
      {"({header: '', footer: 'end'})", R"("footerSetting":"end","headerFooterSetting":true,"headerSetting":"")"},
      {"({color: false, duplexMode: 'shortEdge', copies: 3, collate: false})",
       R"("collateSetting":false,"colorSetting":1,"copiesSetting":3,"duplexSetting":2)"},
      {"({margins: {marginType: 'custom', top: 5, left: 7}})",
       R"("customMarginsSetting":{"bottomSetting":0,"leftSetting":7,"rightSetting":0,"topSetting":5},)"
       R"("duplexSetting":0)"},
      {"({mediaSize: {width_microns: 210000, height_microns: 297000}})",
       R"("mediaSizeSetting":{"height_microns":297000,"width_microns":210000})"},
  };
  // Each expected part is one unbroken stretch of the JSON, so the entries must also be neighbours
  // in key order.
  for (const Case& c : cases) EXPECT_NE(Settings(c.options).find(c.expected), std::string::npos) << c.options << "\n" << Settings(c.options);
  // Kinds other than custom ignore the sides; an unknown kind is the default.
  for (const char* options : {"({margins: {marginType: 'none', top: 5}})", "({margins: {marginType: 'wide', top: 5}})"}) {
    const std::string settings = Settings(options);
    EXPECT_EQ(settings.find("customMarginsSetting"), std::string::npos) << options;
  }
  // 'none' has a kind of its own, 1, apart from the default 0.
  EXPECT_NE(Settings("({margins: {marginType: 'none'}})").find(R"("marginKindSetting":1)"), std::string::npos);
}

TEST_F(PagePrintSettingsTest, ARangeAtTheLargestValueIsRefused) {
  // Adding one to 2147483647 would overflow a 32-bit signed integer, so the whole request is
  // refused.
  EXPECT_EQ(Settings("({pageRanges: [{from: 2147483647, to: 2147483647}]})"),
            "error: pageRanges: 'from' and 'to' must be below 2147483647");
  // One less is the largest accepted value: 2147483646 becomes 2147483647, which still fits.
  EXPECT_NE(Settings("({pageRanges: [{from: 2147483646, to: 2147483646}]})")
                .find(R"({"rangeFromSetting":2147483647,"rangeToSetting":2147483647})"),
            std::string::npos);
}

}  // namespace
}  // namespace runtime
