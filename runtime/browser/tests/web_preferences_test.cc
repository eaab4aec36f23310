// Per-page preferences: options to fields, last preferences and renderer switches, with a real
// script engine for the option dictionaries.
#include "runtime/browser/web_preferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/browser/browser_context.h"
#include "engine/browser/page_contents.h"
#include "engine/common/testing/test_support.h"
#include "runtime/common/renderer_switches.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/tree_conversion.h"

namespace runtime {
namespace {

// Each test gets a fresh page with a live renderer on top of the script engine. Options turns
// script source into a dictionary, and Apply runs one set of options through to the preferences
// and switches it yields.
class WebPreferencesTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // Comes before NewPage, because the page starts a renderer child that talks over IPC.
    engine::testing::EnsureIpcCoreForTests();
    page_ = NewPage();
    ASSERT_TRUE(page_);
  }
  void TearDown() override {
    // The page goes first, while the script engine that the base class tears down is still there.
    page_.reset();
    ScriptTest::TearDown();
  }

  // A page with a renderer child (this program started again as the renderer).
  std::unique_ptr<engine::PageContents> NewPage() {
    engine::PageContents::CreateParams params;
    params.browser_context = &context_;
    return engine::PageContents::Create(params);
  }

  ScriptDictionary Options(const std::string& source) {
    // The parentheses make the braces an object literal; a bare {} would run as an empty block and
    // give undefined.
    v8::Local<v8::Value> value = Run("(" + source + ")");
    EXPECT_TRUE(!value.IsEmpty() && value->IsObject()) << source << ": " << last_error();
    return ScriptDictionary(isolate(), value.As<v8::Object>());
  }

  // The record's last preferences as JSON, after the switches of a renderer (for a sub-frame when
  // asked) that started with `initial`.
  struct Outcome {
    std::string last;
    std::string switches;
  };
  // Can be called repeatedly on the one page: every call attaches anew, so a table row sees its
  // own options and not those of the row before.
  Outcome Apply(const std::string& options, bool sub_frame = false, const std::string& initial = "") {
    WebPreferences* record = WebPreferences::Attach(page_.get(), Options(options));
    base::CommandLine command_line(base::FilePath("/renderer"));
    // The name is given without dashes: "sandboxed-renderer" appears on the command line as
    // "--sandboxed-renderer".
    if (!initial.empty()) command_line.AppendSwitch(initial);
    record->AppendRendererSwitches(&command_line, sub_frame);
    // Read after AppendRendererSwitches, so the JSON shows the preferences as that call leaves
    // them. Passing through a script global lets the engine's own JSON.stringify do the
    // formatting.
    SetGlobal("last", VariantValueViewToScript(isolate(), record->last_preferences()));
    Outcome outcome{RunAs<std::string>("JSON.stringify(last)"), command_line.GetCommandLineString()};
    return outcome;
  }

  // Declared before page_, which was created with a pointer to it: members are destroyed in
  // reverse order, so the context outlives the page.
  engine::BrowserContext context_;
  std::unique_ptr<engine::PageContents> page_;
};

TEST_F(WebPreferencesTest, OptionsToLastPreferencesAndRendererSwitches) {
  // The first rows fix how the sandbox is chosen. It is on by default, and runtimeIntegration or
  // runtimeIntegrationInWorkers turns it off. It stays on if sandboxRenderer is explicitly true,
  // if the command line already carries the sandbox switch, or if the renderer is for a sub-frame
  // and runtimeIntegrationInSubFrames is not set.
  const struct {
    const char* options;
    bool sub_frame;
    const char* initial;
    const char* last_has;      // a fragment of the last preferences
    // One unbroken piece of text, so a fragment with several switches also fixes their order and
    // that nothing stands between them.
    const char* switches_has;  // a fragment of the command line
    const char* switches_lack;  // null: nothing to rule out
  } kCases[] = {
      {"{}", false, "", "\"sandboxRenderer\":true", "--sandboxed-renderer", "--disable-sandbox"},
      {"{runtimeIntegration: true}", false, "", "\"sandboxRenderer\":false", "--disable-sandbox --no-launch-helper",
       "--sandboxed-renderer"},
      {"{runtimeIntegration: true}", false, "sandboxed-renderer", "\"runtimeIntegration\":true",
       "--sandboxed-renderer", "--disable-sandbox"},
      {"{runtimeIntegration: true}", true, "", "\"runtimeIntegrationInSubFrames\":false", "--sandboxed-renderer",
       "--disable-sandbox"},
      {"{runtimeIntegration: true, runtimeIntegrationInSubFrames: true}", true, "", "\"sandboxRenderer\":false",
       "--disable-sandbox", "--sandboxed-renderer"},
      {"{runtimeIntegration: true, sandboxRenderer: true}", false, "", "\"sandboxRenderer\":true",
       "--sandboxed-renderer", "--disable-sandbox"},
      {"{runtimeIntegrationInWorkers: true}", false, "", "\"sandboxRenderer\":false", "--runtime-in-workers", "--sandboxed"},
      {"{engineFlagE: false}", false, "", "\"engineFlagE\":false,\"engineFlagF\":true", "", "--engine"},
      {"{engineFlagE: false, engineFlagF: false}", false, "", "\"engineFlagE\":false,\"engineFlagF\":false", "", "--engine"},
      {"{rendererEngineSwitch: true, engineSwitchValueA: 'a', engineSwitchValueB: 'b'}", false, "",
       "\"engineSwitchValueA\":\"a\"", "--renderer-engine-switch --sandboxed-renderer --engine-value-a=a --engine-value-b=b",
       "--disable-sandbox"},
      {"{rendererSwitches: ['one', ''], rendererArguments: ['plain']}", false, "", "\"engineSwitchValueA\":\"\"",
       "--one plain", nullptr},
      // Options from an embedder's content choose nothing on the command line.
      {"{contentsType: 'webview', rendererSwitches: ['one'], rendererArguments: ['plain'], engineSwitchValueA: 'a'}",
       false, "", "\"engineSwitchValueA\":\"\"", "--sandboxed-renderer", "one"},
      // Only the exact type is a guest.
      {"{contentsType: 'WebView', rendererSwitches: ['one']}", false, "", "\"sandboxRenderer\":true", "--one", nullptr},
  };
  for (const auto& c : kCases) {
    Outcome outcome = Apply(c.options, c.sub_frame, c.initial);
    // The rows share the same checks below, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(c.options) + (c.sub_frame ? " (sub-frame)" : "") + " " + c.initial);
    EXPECT_THAT(outcome.last, ::testing::HasSubstr(c.last_has));
    EXPECT_THAT(outcome.switches, ::testing::HasSubstr(c.switches_has));
    // Null must not reach HasSubstr, which would build a string from it.
    if (c.switches_lack) {
      EXPECT_THAT(outcome.switches, ::testing::Not(::testing::HasSubstr(c.switches_lack)));
    }
  }
}

TEST_F(WebPreferencesTest, FieldsFromOptions) {
  // Mixes good values with ones that must be refused, such as a relative script path and an
  // unknown mode name. The colour '#80112233' is read as the hex number 0x80112233, all eight
  // digits kept in order.
  WebPreferences* record = WebPreferences::Attach(
      page_.get(), Options("{transparentBackground: true, pageBackgroundColor: '#80112233', fontFamilies: {serif: 'X'},"
                     " fontSize: 12, textEncoding: 'latin1', pageScriptFile: 'relative.js', engineModeA: 'lazy',"
                     " rendererModeA: 'bogus', renderOffscreen: true, dialogSuppressionLabel: 'Stop'}"));
  EXPECT_EQ(WebPreferences::FromPage(page_.get()), record);
  EXPECT_EQ(WebPreferences::FromPage(nullptr), nullptr);
  // The colour string beats the transparency flag.
  EXPECT_EQ(record->pageBackgroundColor, 0x80112233u);
  EXPECT_EQ(record->fontFamilies, (std::map<std::string, std::u16string>{{"serif", u"X"}}));
  EXPECT_EQ(record->fontSize, 12);
  // A size that the options leave out stays unset, so it can be told apart from one that was
  // given.
  EXPECT_FALSE(record->monospaceFontSize);
  EXPECT_EQ(record->textEncoding, "latin1");
  base::FilePath script;
  // A relative path is refused when it is asked for; the absolute one merged further down is
  // returned.
  EXPECT_FALSE(record->GetPageScriptFile(&script));
  EXPECT_EQ(record->engineModeA, 2);
  // An unknown name such as 'bogus' gives 0 instead of an error, while 'minimal' gives 2 in the
  // next test.
  EXPECT_EQ(record->rendererModeA, 0);
  std::string label;
  EXPECT_TRUE(record->GetDialogSuppressionLabel(&label));
  EXPECT_EQ(label, "Stop");

  // A second merge starts again from the defaults.
  record->Merge(Options("{transparentBackground: true, pageScriptFile: '/abs/page.js'}"));
  // The earlier colour is gone, so the transparency flag now decides and gives 0.
  EXPECT_EQ(record->pageBackgroundColor, 0u);
  EXPECT_FALSE(record->renderOffscreen);
  EXPECT_TRUE(record->fontFamilies.empty());
  EXPECT_TRUE(record->GetPageScriptFile(&script));
  EXPECT_EQ(script.value(), "/abs/page.js");
  EXPECT_FALSE(record->GetDialogSuppressionLabel(&label));

  EXPECT_TRUE(record->ParseImageAnimationPolicy("animateOnce"));
  // Names are case-sensitive, and a failed parse leaves the policy as it was: the next line still
  // finds the value set by the call before.
  EXPECT_FALSE(record->ParseImageAnimationPolicy("animateonce"));
  EXPECT_EQ(record->image_animation_policy, kImageAnimationPolicyAnimateOnce);
}

TEST_F(WebPreferencesTest, TheOverrideFillsTheEngineRecord) {
  WebPreferences* record = WebPreferences::Attach(
      page_.get(), Options("{fontFamilies: {serif: 'X', monospace: 'M'}, minFontSize: 9, engineFlagD: false,"
                           " runtimeIntegration: true, contentsType: 'webview', allowPlugins: true,"
                           " pageRendererFlag: true, rendererModeA: 'minimal', isolatedScriptWorld: false}"));
  engine::PagePreferencesRecord engine_record;
  // Set beforehand to show that the override leaves families alone when the options don't name
  // them. kCommonScriptCode is the "Zyyy" key used in the checks below.
  engine_record.settings.sans_serif_font_family_map.Set(engine::kCommonScriptCode, u"engine's own");
  // Starts false, so finding it true later proves that the override wrote to it.
  bool renderer_setting = false;
  record->OverridePagePreferences(&engine_record, &renderer_setting);
  // Only the named families change.
  EXPECT_EQ(engine_record.settings.serif_font_family_map, (engine::PagePreferencesRecord::FontFamilyMap{{"Zyyy", u"X"}}));
  EXPECT_EQ(engine_record.settings.monospace_font_family_map, (engine::PagePreferencesRecord::FontFamilyMap{{"Zyyy", u"M"}}));
  EXPECT_EQ(engine_record.settings.sans_serif_font_family_map.at("Zyyy"), u"engine's own");
  // Compared with a fresh record, since neither the options nor the test touched this family.
  EXPECT_EQ(engine_record.settings.standard_font_family_map,
            engine::PagePreferencesRecord().settings.standard_font_family_map);
  // minFontSize: 9 arrives here.
  EXPECT_EQ(engine_record.settings.number_03, 9);
  EXPECT_EQ(engine_record.settings.number_01, 16);
  EXPECT_FALSE(engine_record.settings.switch_004);
  EXPECT_FALSE(engine_record.settings.switch_005);
  EXPECT_TRUE(engine_record.runtimeIntegration);
  EXPECT_TRUE(engine_record.isWebView);
  EXPECT_TRUE(engine_record.pluginsEnabled);
  EXPECT_FALSE(engine_record.useIsolatedWorld);
  EXPECT_EQ(engine_record.rendererModeA, 2);
  EXPECT_FALSE(engine_record.startsHidden);
  EXPECT_TRUE(renderer_setting);
  // The text service is on unless the page's options turn it off.
  EXPECT_TRUE(engine_record.textServiceEnabled);
  // engine_record is reused with the text service already on, so the override has to write false,
  // not merely skip the field.
  WebPreferences::Attach(page_.get(), Options("{textService: false}"))->OverridePagePreferences(&engine_record, &renderer_setting);
  EXPECT_FALSE(engine_record.textServiceEnabled);
}

TEST_F(WebPreferencesTest, PagesAreFoundByTheirRendererAndLeaveTheListWithTheirPage) {
  // The list is shared by the process, so the test counts from whatever it already holds.
  const size_t before = WebPreferences::instances().size();
  std::unique_ptr<engine::PageContents> other = NewPage();
  ASSERT_TRUE(other);
  WebPreferences* mine = WebPreferences::Attach(page_.get(), Options("{}"));
  WebPreferences* theirs = WebPreferences::Attach(other.get(), Options("{}"));
  EXPECT_EQ(WebPreferences::instances().size(), before + 2);
  EXPECT_NE(page_->renderer()->pid(), 0);
  // Saved now because the renderer can't be reached through other once that page is reset.
  const int32_t other_renderer = other->renderer()->id();
  // The lookup takes the renderer host's id, not the process id checked above.
  EXPECT_EQ(WebPreferences::FindPageForRendererProcess(page_->renderer()->id()), page_.get());
  EXPECT_EQ(WebPreferences::FindPageForRendererProcess(other_renderer), other.get());
  other.reset();
  EXPECT_EQ(WebPreferences::FindPageForRendererProcess(other_renderer), nullptr);
  // theirs serves only as an address to search for; it is not dereferenced after its page is gone.
  EXPECT_EQ(std::count(WebPreferences::instances().begin(), WebPreferences::instances().end(), theirs), 0);
  // mine was attached before theirs, so it is last again once theirs has left the list.
  EXPECT_EQ(WebPreferences::instances().back(), mine);
}

}  // namespace
}  // namespace runtime
