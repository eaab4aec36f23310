// The browser hooks around pages and their children: child-process switches by type, page
// preferences, frame binders, window opening and external URLs, with real pages (this program
// started again as their renderer).
#include <stdlib.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/controller_window.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/process_security_policy.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/testing/test_support.h"
#include "engine/main/engine_client.h"
#include "engine/main/process_types.h"
#include "platform/desktop/desktop_theme.h"
#include "platform/shell/app_shell.h"
#include "platform/window/window_model.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/browser/badge_service.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/default_fonts.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/tests/null_hooks_delegate.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/common/child_process_switches.h"
#include "runtime/common/renderer_switches.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/startup/path_provider.h"
#include "runtime/startup/process_logging.h"

namespace runtime {
namespace {

// Calls the browser hooks the way the engine would and reads what they add to command lines,
// preference records and windows, or which questions they pass to the application. The fixture
// keeps one page with its own renderer, and script source is turned into that page's preferences
// through Options and WebPreferences::Attach. Delegates derived from this one stand for the
// application; they are locals, so a test takes them out of the hooks before it ends. Tests that
// need sessions or the application's lifetime create these themselves and remove them again, since
// both reach process-wide state.
class AppDelegate : public NullHooksDelegate {
 public:
  base::FilePath GetAppPath() const override { return base::FilePath("/apps/demo"); }
};

class PageHooksTest : public test::ScriptTest {
 protected:
  // The script environment comes first because Options runs source in it. The switches and secure
  // origins are set before the page is created, so the renderer it starts sees the same settings
  // as the later checks.
  void SetUp() override {
    ScriptTest::SetUp();
    engine::testing::EnsureIpcCoreForTests();
    engine::RegisterChildProcessPathProvider();
    // The program the hooks accept as a child. SwitchesFor uses it unless a test names another,
    // because a different program ends the process.
    ASSERT_TRUE(base::PathService::Get(engine::kChildProcessExecutableKey, &executable_));
    ASSERT_TRUE(user_data_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_USER_DATA, user_data_.GetPath()));
    // The process's own command line, not a copy: what a test appends stays until it is removed.
    browser_ = base::CommandLine::ForCurrentProcess();
    browser_->AppendSwitch(kStandardSchemesSwitch, "app,tool");
    browser_->AppendSwitch(kChildLoggingSwitch);
    engine::ProcessSecurityPolicy::GetInstance()->SetSecureOriginAllowlist({"http://a.test", "http://b.test:81"});
    ::unsetenv(kRendererStacksVariable);
    page_ = engine::PageContents::Create({&context_});
    ASSERT_TRUE(page_);
  }
  // The page goes before the settings and the script environment that were there when it was made.
  // The origin list and the path override are process-wide and must not reach the next test.
  void TearDown() override {
    page_.reset();
    browser_->RemoveSwitch(kStandardSchemesSwitch);
    browser_->RemoveSwitch(kChildLoggingSwitch);
    engine::ProcessSecurityPolicy::GetInstance()->SetSecureOriginAllowlist({});
    base::PathService::RemoveOverride(DIR_USER_DATA);
    ScriptTest::TearDown();
  }

  // The switches the hooks add to a child of `type` (none: no type switch), as "name=value" lines.
  std::string SwitchesFor(const char* type, int32_t child_id, base::FilePath program = {}) {
    // An empty command line for the child, so whatever is listed at the end, apart from the type,
    // was added by the hooks.
    base::CommandLine command_line(program.empty() ? executable_ : program);
    if (type) command_line.AppendSwitch(engine::kProcessTypeSwitch, type);
    hooks_.AppendChildProcessSwitches(&command_line, child_id);
    std::string lines;
    for (const auto& [name, value] : command_line.GetSwitches()) {
      // The type was put there by this helper and is not an answer of the hooks.
      if (name == engine::kProcessTypeSwitch) continue;
      // The closing newline lets a test search for a whole entry: enable-logging followed by a
      // newline matches the switch without a value and not enable-logging=1.
      lines += name + (value.empty() ? "" : "=" + value) + "\n";
    }
    return lines;
  }

  // The parentheses make the source an expression. Without them a plain {} would be read as an
  // empty block and give no object.
  ScriptDictionary Options(const std::string& source) {
    v8::Local<v8::Value> value = Run("(" + source + ")");
    return ScriptDictionary(isolate(), value.As<v8::Object>());
  }

  base::FilePath executable_;
  base::ScopedTempDir user_data_;
  base::CommandLine* browser_ = nullptr;
  BrowserHooks hooks_;
  // Declared before page_, so the context is still there when the page is destroyed.
  engine::BrowserContext context_;
  std::unique_ptr<engine::PageContents> page_;
};

// Compares the complete list for each type, so an extra switch fails as surely as a missing one.
TEST_F(PageHooksTest, EachTypeGetsItsSwitches) {
  const std::string user_data = "user-data-path=" + user_data_.GetPath().value() + "\n";
  // Lines come sorted by switch name.
  const std::string logging = "enable-child-logging\n";
  const std::string schemes = "std-url-schemes=app,tool\n";
  const std::string origins = "secure-origin-list=http://a.test,http://b.test:81\n";
  const int32_t live = page_->renderer()->id();
  // A number no host has. It separates what follows from the type alone from what the hooks look
  // up by child id.
  const int32_t gone = live + 1000;

  EXPECT_EQ(SwitchesFor(engine::kGpuProcessType, gone), user_data);
  EXPECT_EQ(SwitchesFor(engine::kReservedProcessType, gone), "");
  EXPECT_EQ(SwitchesFor(nullptr, gone), user_data);
  EXPECT_EQ(SwitchesFor(engine::kUtilityProcessType, gone), logging + origins + schemes + user_data);
  // A renderer gets the secure origins only while its host exists.
  EXPECT_EQ(SwitchesFor(engine::kRendererProcessType, gone), logging + schemes + user_data);
  EXPECT_EQ(SwitchesFor(engine::kRendererProcessType, live), logging + origins + schemes + user_data);

  // Without configured origins nobody gets the switch.
  engine::ProcessSecurityPolicy::GetInstance()->SetSecureOriginAllowlist({});
  EXPECT_EQ(SwitchesFor(engine::kUtilityProcessType, gone), logging + schemes + user_data);
}

// Once crash reporting started, every child the browser starts gets the crash handler's socket, the
// GPU process among them, from the crash client: a switch of that name on the browser's own command
// line (the application's to read and change) is nobody's.
TEST_F(PageHooksTest, EveryChildGetsTheCrashHandlersSocket) {
  // A decoy under the same switch name. It must neither be passed on before a socket is known nor
  // replace the real one afterwards.
  browser_->AppendSwitch(kCrashHandlerSocketSwitch, "given-to-the-browser");
  EXPECT_EQ(SwitchesFor(engine::kRendererProcessType, page_->renderer()->id()).find("crash-handler"), std::string::npos);
  SetChildCrashHandlerSocket("brontile-crash-1-ab");
  for (const char* type : {engine::kGpuProcessType, engine::kPluginProcessType, engine::kReservedProcessType,
                           engine::kUtilityProcessType, engine::kRendererProcessType}) {
    SCOPED_TRACE(type);
    const std::string switches = SwitchesFor(type, page_->renderer()->id());
    EXPECT_NE(switches.find("crash-handler-socket=brontile-crash-1-ab\n"), std::string::npos) << switches;
    EXPECT_EQ(switches.find("given-to-the-browser"), std::string::npos) << switches;
  }
  // The socket is kept for the whole process, so it is emptied again; the last line checks that
  // children then get no switch.
  SetChildCrashHandlerSocket("");
  browser_->RemoveSwitch(kCrashHandlerSocketSwitch);
  EXPECT_EQ(SwitchesFor(engine::kGpuProcessType, 0).find("crash-handler"), std::string::npos);
}

// A browser that logs to a file hands its children the same file; one that logs elsewhere, nothing.
TEST_F(PageHooksTest, ChildrenLogToTheBrowsersFile) {
  // Goes through the states in order: no logging, logging without a file, a named file, and
  // logging to the default file.
  EXPECT_EQ(SwitchesFor(engine::kUtilityProcessType, 0).find("log-file"), std::string::npos);
  browser_->AppendSwitch(kEnableLoggingSwitch);
  EXPECT_EQ(SwitchesFor(engine::kUtilityProcessType, 0).find("log-file"), std::string::npos);
  // The path is passed on as given, and logging is still enabled by the first switch, so the child
  // gets both entries.
  browser_->AppendSwitch(kLogFileSwitch, "/tmp/shared.log");
  const std::string switches = SwitchesFor(engine::kUtilityProcessType, 0);
  EXPECT_NE(switches.find("enable-logging\n"), std::string::npos) << switches;
  EXPECT_NE(switches.find("log-file=/tmp/shared.log\n"), std::string::npos) << switches;
  // The value tofile asks for a file without naming one. The child must then get the full path the
  // browser itself works out, not just the request, so that both write to the same place.
  browser_->AppendSwitch(kEnableLoggingSwitch, "tofile");
  browser_->RemoveSwitch(kLogFileSwitch);
  const std::string defaults = SwitchesFor(engine::kRendererProcessType, page_->renderer()->id());
  EXPECT_NE(defaults.find("enable-logging=tofile\n"), std::string::npos) << defaults;
  EXPECT_EQ(defaults.find("log-file=" + hooks_.GetLogFilePathHook(*browser_).value() + "\n") != std::string::npos, true)
      << defaults;
  EXPECT_NE(defaults.find("brontile_runtime.log\n"), std::string::npos) << defaults;
  browser_->RemoveSwitch(kEnableLoggingSwitch);
}

// Children log as the browser does however it was asked (its switch, its variable), and at the
// level the user gave it: a renderer's warnings follow the browser's rule, not one of their own.
TEST_F(PageHooksTest, ChildrenLogWhereAndAtTheLevelTheBrowserDoes) {
  // One way of asking the browser to log, with the entries a child must and must not get. The
  // present ones end in a newline and match exactly; the absent ones are bare names and match with
  // any value.
  struct Case {
    std::vector<std::string> browser_switches;
    const char* enable_variable;  // null: unset
    // Set directly on the process, because the browser's start-up, which would derive it from the
    // switches, does not run in this test.
    int level;                    // the browser's level
    std::vector<std::string> present, absent;
  };
  const Case kCases[] = {
      {{}, nullptr, 1, {}, {"enable-logging", "log-level", "log-file"}},
      {{"enable-logging"}, nullptr, 0, {"enable-logging\n"}, {"log-level", "log-file"}},
      {{}, "1", 0, {"enable-logging=1\n"}, {"log-level", "log-file"}},
      {{"log-level=2"}, nullptr, 2, {"log-level=2\n"}, {"enable-logging"}},
      {{"enable-logging", "log-level=0"}, nullptr, 0, {"enable-logging\n", "log-level=0\n"}, {"log-file"}},
      // A level the switch does not take was not given.
      {{"log-level=7"}, nullptr, 1, {}, {"log-level"}},
  };
  // The level belongs to the whole test program and is put back after the last row.
  const int level_before = base::GetMinLogLevel();
  for (const Case& c : kCases) {
    for (const std::string& item : c.browser_switches) {
      // Split at the first equals sign: log-level=2 gives a name and a value, enable-logging a
      // name with an empty value.
      const size_t equals = item.find('=');
      browser_->AppendSwitch(item.substr(0, equals), equals == std::string::npos ? "" : item.substr(equals + 1));
    }
    if (c.enable_variable) ::setenv(kEnableLoggingEnvVar, c.enable_variable, 1);
    base::SetMinLogLevel(c.level);
    for (const char* type : {engine::kRendererProcessType, engine::kUtilityProcessType, engine::kGpuProcessType}) {
      SCOPED_TRACE(::testing::Message() << type << " " << ::testing::PrintToString(c.browser_switches));
      const std::string switches = SwitchesFor(type, page_->renderer()->id());
      for (const std::string& line : c.present) EXPECT_NE(switches.find(line), std::string::npos) << switches;
      for (const std::string& name : c.absent) EXPECT_EQ(switches.find(name), std::string::npos) << switches;
    }
    ::unsetenv(kEnableLoggingEnvVar);
    // Both are removed after each row whether or not it set them, along with the variable, so the
    // rows stay independent.
    browser_->RemoveSwitch(kEnableLoggingSwitch);
    browser_->RemoveSwitch(kLogLevelSwitch);
  }
  base::SetMinLogLevel(level_before);
}

// One renderer is asked again and again while one condition at a time changes, so each difference
// in its switches comes from the step just before.
TEST_F(PageHooksTest, RenderersGetIdentityPathStacksAndTheirPagesPreferences) {
  AppDelegate delegate;
  hooks_.set_delegate(&delegate);
  const int32_t id = page_->renderer()->id();
  // Builds the list anew at each call; the hooks keep nothing from an earlier answer.
  auto renderer = [&] { return SwitchesFor(engine::kRendererProcessType, id); };
  using ::testing::HasSubstr;
  using ::testing::Not;

  EXPECT_THAT(renderer(), HasSubstr("app-path=/apps/demo\n"));
  EXPECT_THAT(renderer(), Not(HasSubstr(kRendererStacksSwitch)));
  EXPECT_THAT(renderer(), Not(HasSubstr(kAppUserModelIdSwitch)));
  EXPECT_THAT(renderer(), Not(HasSubstr(kSandboxedRendererSwitch)));
  // Not for other types.
  EXPECT_THAT(SwitchesFor(engine::kUtilityProcessType, id), Not(HasSubstr("app-path")));

  // A renderer that its context's extension process map lists is an extension process.
  EXPECT_THAT(renderer(), Not(HasSubstr(kExtensionProcessSwitch)));
  engine::ExtensionProcessMap::Get(&context_)->Insert("abcdefghijklmnop", id);
  EXPECT_THAT(renderer(), HasSubstr(std::string(kExtensionProcessSwitch) + "\n"));
  // With an id that has no host there is no context to look in, so the same map entry cannot help.
  EXPECT_THAT(SwitchesFor(engine::kRendererProcessType, id + 1000), Not(HasSubstr(kExtensionProcessSwitch)));
  engine::ExtensionProcessMap::Get(&context_)->RemoveAllFromProcess(id);

  // The variable turns the switch on when set, empty too.
  ::setenv(kRendererStacksVariable, "", 1);
  EXPECT_THAT(renderer(), HasSubstr(std::string(kRendererStacksSwitch) + "\n"));
  ::unsetenv(kRendererStacksVariable);

  {
    // Only an id the application set explicitly is passed on.
    BrowserMainStages stages;
    // The shell exists now but nobody has set an id, so an id of its own making must not be passed
    // on. After the next line the switch appears.
    EXPECT_THAT(renderer(), Not(HasSubstr(kAppUserModelIdSwitch)));
    stages.app_lifetime()->GetAppShell()->SetAppUserModelId(u"org.test.Demo");
    EXPECT_THAT(renderer(), HasSubstr("app-user-model-id=org.test.Demo\n"));
  }

  // The page is found by its renderer though the pending-page map has no entry for it.
  ASSERT_EQ(hooks_.GetPendingPage(id), nullptr);
  // With empty options the page leaves runtime integration off, and its renderer is to be
  // sandboxed. Switching the integration on in the next Attach drops that switch and adds the one
  // for no sandbox.
  WebPreferences::Attach(page_.get(), Options("{}"));
  EXPECT_THAT(renderer(), HasSubstr(std::string(kSandboxedRendererSwitch) + "\n"));
  WebPreferences::Attach(page_.get(), Options("{runtimeIntegration: true}"));
  EXPECT_THAT(renderer(), Not(HasSubstr(kSandboxedRendererSwitch)));
  EXPECT_THAT(renderer(), HasSubstr(std::string(kNoSandboxSwitch) + "\n"));
  // The delegate is a local of this test, and hooks_ outlives it.
  hooks_.set_delegate(nullptr);
}

// The same page is asked under several desktop themes; its fixed settings must not move with them,
// and the colour scheme must.
TEST_F(PageHooksTest, EveryPageGetsTheFixedSettingsAndTheDesktopsColourScheme) {
  const struct {
    // Without a value the variable is removed for the round, which gives 1 like a light theme. A
    // name counts as dark by its ending: Adwaita:dark and Arc-Dark give 0, while darkness gives 1.
    std::optional<std::string> theme;
    int32_t scheme;
  } kCases[] = {{std::nullopt, 1}, {"Adwaita", 1}, {"Adwaita:dark", 0}, {"Arc-Dark", 0}, {"darkness", 1}};
  for (const auto& c : kCases) {
    base::ScopedEnvironmentVariable theme("GTK_THEME", c.theme);
    // A new record for each theme, so a value written in an earlier round cannot satisfy the
    // checks.
    engine::PagePreferencesRecord record;
    // A page without preferences of its own too.
    hooks_.OverridePagePreferences(page_.get(), &record);
    EXPECT_EQ(record.settings.number_11, c.scheme) << c.theme.value_or("(unset)");
    EXPECT_TRUE(record.settings.switch_034 && record.settings.switch_036 && record.settings.switch_046 &&
                record.settings.switch_047);
    EXPECT_FALSE(record.settings.switch_045);
    EXPECT_EQ(record.settings.ratio_01, 1.0f);
    EXPECT_EQ(record.deviceScaleAdjustment, 1.0f);
    // The expected fonts come from the same function the browser uses for its defaults, so the
    // test does not depend on which families those are.
    engine::PagePreferencesRecord fonts;
    FillDefaultFontFamilies(&fonts);
    EXPECT_EQ(record.settings.standard_font_family_map, fonts.settings.standard_font_family_map);
    EXPECT_EQ(record.settings.cursive_font_family_map, fonts.settings.cursive_font_family_map);
  }
  // The pages' theme forced dark or light (nativeTheme.colorSource) wins over the desktop's.
  base::ScopedEnvironmentVariable theme("GTK_THEME", "Adwaita:dark");
  // The desktop stays dark throughout. The light row therefore proves the override, since the
  // desktop alone would give 0 where 1 is expected.
  for (const auto& [source, scheme] : {std::pair{platform::ColorSource::kLight, 1}, {platform::ColorSource::kDark, 0}}) {
    platform::DesktopTheme::Web().set_color_source(source);
    engine::PagePreferencesRecord record;
    hooks_.OverridePagePreferences(page_.get(), &record);
    EXPECT_EQ(record.settings.number_11, scheme);
  }
  // The theme object is shared by the process; other tests expect it to follow the desktop.
  platform::DesktopTheme::Web().set_color_source(platform::ColorSource::kSystem);
}

// The record starts empty, and one call has to write the defaults and then the page's values over
// them. Setting them in the other order would bring the default serif family back.
TEST_F(PageHooksTest, ThePagesOwnPreferencesComeLast) {
  engine::PagePreferencesRecord record;
  WebPreferences::Attach(page_.get(), Options("{engineFlagE: false, isolatedScriptWorld: true, minFontSize: 9, "
                                              "fontFamilies: {serif: 'Page Serif'}}"));
  hooks_.OverridePagePreferences(page_.get(), &record);
  // Over the default family of the common script.
  EXPECT_EQ(record.settings.serif_font_family_map.at("Zyyy"), u"Page Serif");
  // The remaining options land in differently named fields: engineFlagE in switch_006,
  // isolatedScriptWorld in useIsolatedWorld and minFontSize in number_03.
  EXPECT_FALSE(record.settings.switch_006);
  EXPECT_TRUE(record.useIsolatedWorld);
  EXPECT_EQ(record.settings.number_03, 9);
}

// Counts the loads of main frames.
class LoadWaiter : public engine::PageContentsObserver {
 public:
  // Adds one for a main frame and nothing for a child frame, so the iframe's own load cannot end
  // the wait early.
  void OnLoadFinished(engine::FrameHost* frame, const std::string& url) override { loads += frame->is_main_frame(); }
  // A failure counts as well, whichever frame it was, so that a broken load ends the wait and
  // shows up in the checks instead of a timeout.
  void OnLoadFailed(engine::FrameHost* frame, const std::string& url, int32_t error) override { ++loads; }
  int loads = 0;
};

// Loads a document with one child frame twice and notes which frames each binder is offered. The
// utility binder gets both frames in both rounds; the script message binder gets the child only
// when the page asks for the runtime in subframes.
TEST_F(PageHooksTest, OnlyFramesThatRunTheRuntimeGetTheScriptMessageHandler) {
  base::ScopedTempDir files;
  ASSERT_TRUE(files.CreateUniqueTempDir());
  const base::FilePath document = files.GetPath().Append("index.html");
  ASSERT_TRUE(base::WriteFile(document, "<iframe src=\"about:blank\"></iframe>"));
  std::vector<std::string> script_messages;
  std::vector<std::string> utilities;
  // Stands in for a binder: it notes the kind of frame and registers no interface.
  auto record = [](std::vector<std::string>* out, engine::FrameHost* frame, engine::InterfaceRegistry*) {
    out->push_back(frame->is_main_frame() ? "main" : "sub");
  };
  hooks_.set_script_message_binder(base::BindRepeating(record, &script_messages));
  hooks_.set_frame_utility_binder(base::BindRepeating(record, &utilities));
  // The frames are made by the engine, not by this test, so the hooks must be the engine's client
  // for the binders to be called.
  engine::EngineClientBase client;
  client.browser = &hooks_;
  engine::EngineClientBase* previous = engine::GetEngineClient();
  engine::SetEngineClient(&client);

  for (const char* options : {"{}", "{runtimeIntegrationInSubFrames: true}"}) {
    SCOPED_TRACE(options);
    script_messages.clear();
    utilities.clear();
    // A page of its own for each round. The binders run as its frames appear, so the preferences
    // have to be attached before the load starts.
    std::unique_ptr<engine::PageContents> page = engine::PageContents::Create({&context_});
    ASSERT_TRUE(page);
    WebPreferences::Attach(page.get(), Options(options));
    LoadWaiter waiter;
    page->AddObserver(&waiter);
    page->LoadUrl("file://" + document.value());
    ASSERT_TRUE(engine::testing::RunUntil([&] { return waiter.loads > 0; }));
    EXPECT_THAT(utilities, ::testing::ElementsAre("main", "sub"));
    if (std::string(options) == "{}")
      EXPECT_THAT(script_messages, ::testing::ElementsAre("main"));
    else
      EXPECT_THAT(script_messages, ::testing::ElementsAre("main", "sub"));
    // The waiter is destroyed before the page, being declared after it, and must not be left in
    // the page's list of observers.
    page->RemoveObserver(&waiter);
  }
  engine::SetEngineClient(previous);
}

// Both registrations succeed, and the later one takes the name over. The binder returns no
// receiver, which Bind passes on, so the recorded name is what tells them apart.
TEST(FrameBinderTest, ARepeatedNameReplacesTheBinder) {
  engine::InterfaceRegistry registry;
  std::vector<std::string> bound;
  auto binder = [](std::vector<std::string>* out, std::string which) -> std::unique_ptr<engine::ChannelReceiver> {
    out->push_back(which);
    return nullptr;
  };
  registry.AddInterface("name", base::BindRepeating(binder, &bound, std::string("first")));
  registry.AddInterface("name", base::BindRepeating(binder, &bound, std::string("second")));
  EXPECT_EQ(registry.Bind("name"), nullptr);
  EXPECT_THAT(bound, ::testing::ElementsAre("second"));
}

class WindowDelegate : public AppDelegate {
 public:
  // The address is noted before the answer is given, so a refusal counts as having asked.
  bool OnCanCreateWindow(engine::FrameHost*, const std::string&, const std::string& target_url, bool,
                         bool*) override {
    asked.push_back(target_url);
    return answer;
  }
  std::vector<std::string> asked;
  bool answer = true;
};

// The decision comes from two sides. Preferences can block windows outright and decide script
// access; the application, when there is one, has the last word. A page with neither opens
// nothing.
TEST_F(PageHooksTest, WindowsOpenByThePagesPreferencesAndTheApplication) {
  page_->LoadUrl("about:blank");
  // The frame is reported by the renderer some time after the load was asked for, so the test
  // waits for it.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return page_->main_frame() != nullptr; }));
  engine::FrameHost* opener = page_->main_frame();
  WindowDelegate delegate;
  const struct {
    const char* options;  // null: no preferences
    bool delegate;
    bool delegate_answer;
    bool allowed;
    // Follows the page having preferences that allow windows, not the outcome: the row the
    // application refuses still expects script access.
    bool script_access;
    bool asked;
  } cases[] = {
      {nullptr, false, true, false, false, false},
      {nullptr, true, true, true, false, true},
      {"{}", false, true, true, true, false},
      // The application hears of the window of a page with preferences too, and may refuse it.
      {"{}", true, true, true, true, true},
      {"{}", true, false, false, true, true},
      // A page that may open no windows asks nobody.
      {"{blockNewWindows: true}", true, true, false, false, false},
  };
  // Attached preferences are not taken off again, so the two rows without any must come before the
  // others.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options ? c.options : "no preferences") + (c.delegate ? " with delegate" : ""));
    if (c.options) WebPreferences::Attach(page_.get(), Options(c.options));
    hooks_.set_delegate(c.delegate ? &delegate : nullptr);
    delegate.asked.clear();
    delegate.answer = c.delegate_answer;
    // Starts as true, so access granted in the table means that the hook has actually cleared the
    // flag.
    bool no_script_access = true;
    EXPECT_EQ(hooks_.CanCreateWindow(opener, "about:blank", "https://new.test/", true, &no_script_access), c.allowed);
    EXPECT_EQ(!no_script_access, c.script_access);
    EXPECT_EQ(delegate.asked.size(), c.asked ? 1u : 0u);
  }
  hooks_.set_delegate(nullptr);
}

// Certificate questions: what reached the application, and what the request was answered.
class CertificateDelegate : public AppDelegate {
 public:
  // Answers at once from within the call, so the test can read the decision without running a
  // loop.
  void OnCertificateError(engine::PageContents*, int32_t error_code, std::shared_ptr<const Certificate>,
                          const std::string& url, bool main_frame, base::BoundCallback<void(int32_t)> callback) override {
    log.push_back("error " + std::to_string(error_code) + " " + url + (main_frame ? " main" : " sub"));
    std::move(callback).Run(kCertificateRequestContinue);
  }
  // Notes how many candidates arrived, answers without choosing one, and returns a closure that
  // would write cancelled if anybody ran it.
  std::function<void()> OnSelectClientCertificate(engine::PageContents*, const std::string& host,
                                                  std::vector<std::unique_ptr<ClientIdentity>> identities,
                                                  std::unique_ptr<ClientCertificateDelegate> delegate) override {
    log.push_back("select " + host + " " + std::to_string(identities.size()));
    delegate->ContinueWithCertificate(nullptr, nullptr);
    return [this] { log.push_back("cancelled"); };
  }
  std::vector<std::string> log;
};

class NullIdentity : public ClientIdentity {
 public:
  const CertificateRef& certificate() const override { return certificate_; }
  // Reports no key straight away; the tests count identities and do not use them.
  void AcquirePrivateKey(std::function<void(std::shared_ptr<ClientPrivateKey>)> done) override { done(nullptr); }

 private:
  CertificateRef certificate_;
};

// Writes "continued" when answered and "dropped" when destroyed unanswered.
class AnswerRecorder : public ClientCertificateDelegate {
 public:
  explicit AnswerRecorder(std::vector<std::string>* log) : log_(log) {}
  // Tells a request that was dropped from one that was answered. The flag keeps an answered
  // request from writing a second entry when it is destroyed.
  ~AnswerRecorder() override {
    if (!answered_) log_->push_back("dropped");
  }
  void ContinueWithCertificate(CertificateRef, std::shared_ptr<ClientPrivateKey>) override {
    answered_ = true;
    log_->push_back("continued");
  }

 private:
  std::vector<std::string>* log_;
  bool answered_ = false;
};

// Covers server certificate errors first and then the choice of a client certificate. Without an
// application a question is left unanswered; the callback or delegate is let go.
TEST_F(PageHooksTest, CertificateQuestionsGoToTheApplicationOrStayUnanswered) {
  CertificateDelegate app;
  std::vector<int32_t> decisions;
  // Makes a new callback for each question, as one can be run once only.
  auto record = [&] {
    return base::BindOnce([](std::vector<int32_t>* out, int32_t d) { out->push_back(d); }, &decisions);
  };
  // Nobody is there to decide, so the callback is dropped and the list stays empty. No default
  // decision is made.
  hooks_.HandleCertificateError(nullptr, -202, nullptr, "https://a.test/", false, record());
  EXPECT_THAT(decisions, ::testing::IsEmpty());
  hooks_.set_delegate(&app);
  hooks_.HandleCertificateError(nullptr, -202, nullptr, "https://a.test/", true, record());
  EXPECT_THAT(decisions, ::testing::ElementsAre(kCertificateRequestContinue));

  const struct {
    bool app;
    size_t identities;
    std::vector<std::string> log;  // the application's and the request's, in order
  } cases[] = {
      {true, 0, {"continued"}},  // no candidates never reach the application
      {false, 0, {"continued"}},
      {true, 2, {"select b.test:443 2", "continued"}},
      {false, 2, {"dropped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.app << " " << c.identities);
    app.log.clear();
    // The application is there or not by row, independent of the number of identities: an empty
    // list is answered with no certificate in both cases.
    hooks_.set_delegate(c.app ? &app : nullptr);
    ClientIdentityList identities;
    for (size_t i = 0; i < c.identities; ++i) identities.push_back(std::make_unique<NullIdentity>());
    // The recorder writes into the application's own log, so one list shows that the application
    // was asked before the request was answered. In the last row the hook destroys the recorder
    // and dropped appears.
    std::function<void()> cancel = hooks_.SelectClientCertificate(nullptr, "b.test:443", std::move(identities),
                                                                  std::make_unique<AnswerRecorder>(&app.log));
    // The application's closure is not handed on.
    EXPECT_FALSE(cancel);
    EXPECT_EQ(app.log, c.log);
  }
  hooks_.set_delegate(nullptr);
}

// First the two cases with nobody to ask, then a session whose handler refuses once and grants
// once.
TEST_F(PageHooksTest, NotificationsAreAllowedOnlyWhenTheSessionGrantsThem) {
  std::vector<std::string> answers;
  auto record = [&] {
    return base::BindOnce([](std::vector<std::string>* out, bool allowed, bool silent) {
      out->push_back(std::string(allowed ? "allowed" : "refused") + (silent ? " silent" : ""));
    }, &answers);
  };
  // No frame, and a page outside any session: refused at once.
  hooks_.RequestNotificationPermission(nullptr, record());
  page_->LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return page_->main_frame() != nullptr; }));
  // This page was made with a plain engine context and not a session, so it has no permission
  // manager.
  hooks_.RequestNotificationPermission(page_->main_frame(), record());
  EXPECT_THAT(answers, ::testing::ElementsAre("refused", "refused"));

  // The base directory is set before the session is made, though this session is in memory.
  ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, user_data_.GetPath()));
  SessionContext* session = GetOrCreateSessionContext("notify", true, base::VariantValue());
  std::unique_ptr<engine::PageContents> page = engine::PageContents::Create({session});
  ASSERT_TRUE(page);
  page->LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return page->main_frame() != nullptr; }));
  std::vector<int32_t> asked;
  // The handler reads this through a pointer, so the test can change the decision between two
  // requests without installing another handler.
  int32_t decision = engine::kPermissionDenied;
  session->GetOrCreatePermissionManager()->InstallRequestHandler(base::BindRepeating(
      [](std::vector<int32_t>* asked, int32_t* decision, engine::PageContents*, int32_t type,
         PermissionManager::AnswerCallback answer, const base::VariantValue&) {
        asked->push_back(type);
        answer.Run(*decision);
      },
      &asked, &decision));
  answers.clear();
  hooks_.RequestNotificationPermission(page->main_frame(), record());
  // Changing it here leaves the first request refused, because the handler was already asked
  // during the call above.
  decision = engine::kPermissionGranted;
  hooks_.RequestNotificationPermission(page->main_frame(), record());
  // The answers need not have arrived when the requests return, so the test waits for both.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return answers.size() == 2; }));
  EXPECT_THAT(answers, ::testing::ElementsAre("refused", "allowed"));
  EXPECT_THAT(asked, ::testing::ElementsAre(kPermissionNotifications, kPermissionNotifications));

  // The page uses the session as its context and must go before the registry is cleared.
  page.reset();
  GetSessionContextRegistry().clear();
  base::PathService::RemoveOverride(DIR_SESSION_BASE);
}

// Puts a small script in the place of the desktop's opener and checks what really gets started,
// first without a grant and then with one.
TEST_F(PageHooksTest, AnExternalUrlGoesToTheDesktopOnlyWhenGranted) {
  // A fake desktop handler first on PATH writes down its arguments.
  base::ScopedTempDir bin;
  ASSERT_TRUE(bin.CreateUniqueTempDir());
  const base::FilePath record = bin.GetPath().Append("opened.txt");
  const base::FilePath handler = bin.GetPath().Append("xdg-open");
  // The script writes the number of its arguments and the first of them, so an address split in
  // two at a space would show as 2 in front of the bar.
  ASSERT_TRUE(base::WriteFile(handler, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record.value() + "'\n"));
  // Without the execute permission the search along PATH would pass this file over and could start
  // a real opener.
  ASSERT_EQ(::chmod(handler.value().c_str(), 0755), 0);
  const std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (bin.GetPath().value() + ":" + old_path).c_str(), 1);

  ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, user_data_.GetPath()));
  SessionContext* session = GetOrCreateSessionContext("external", true, base::VariantValue());
  std::unique_ptr<engine::PageContents> page = engine::PageContents::Create({session});
  ASSERT_TRUE(page);
  page->LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return page->main_frame() != nullptr; }));
  engine::PageContents* raw = page.get();
  // The hook gets a way to ask for the page and not the page itself. The raw pointer is good here
  // because the page is destroyed after the last request.
  auto getter = base::BindRepeating([](engine::PageContents* p) { return p; }, raw);

  // No request handler: type 37 is denied, nothing runs. Then a handler that grants everything;
  // a file: URL still runs nothing. The last request's record proves the earlier ones are done.
  EXPECT_TRUE(hooks_.HandleExternalProtocol("mailto:someone@example.test", getter, true, nullptr));
  RunMainThreadTasks();
  int32_t asked_type = 0;
  std::vector<std::string> urls_to_open;
  session->GetOrCreatePermissionManager()->InstallRequestHandler(base::BindRepeating(
      [](int32_t* asked, std::vector<std::string>* urls, engine::PageContents*, int32_t type,
         PermissionManager::AnswerCallback answer, const base::VariantValue& details) {
        *asked = type;
        // The key may be missing or hold something other than text, which is recorded as such so
        // that the final comparison fails plainly.
        const base::VariantValue* url = details.Find(kUrlToOpenKey);
        urls->push_back(url && url->is_string() ? url->GetString() : "(none)");
        answer.Run(engine::kPermissionGranted);
      },
      &asked_type, &urls_to_open));
  EXPECT_TRUE(hooks_.HandleExternalProtocol("file:///etc/passwd", getter, true, page->main_frame()));
  EXPECT_TRUE(hooks_.HandleExternalProtocol("mailto:a b@example.test?subject=\"x\"", getter, true, page->main_frame()));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return base::PathExists(record); }));
  // The shell creates the file before it writes to it, so existence alone is not enough. A newline
  // shows that the line is complete.
  ASSERT_TRUE(engine::testing::RunUntil([&] {
    std::string text;
    return base::ReadFileToString(record, &text) && text.find('\n') != std::string::npos;
  }));
  std::string text;
  ASSERT_TRUE(base::ReadFileToString(record, &text));
  // One argument and one line: the space went out as %20 and the quotes as %22, and neither of the
  // two earlier addresses left a line.
  EXPECT_EQ(text, "1|mailto:a%20b@example.test?subject=%22x%22\n");
  EXPECT_EQ(asked_type, kPermissionOpenExternal);
  // The application's handler is shown the URL as the page gave it (the file: URL is not asked).
  EXPECT_THAT(urls_to_open, ::testing::ElementsAre("mailto:a b@example.test?subject=\"x\""));

  page.reset();
  ::setenv("PATH", old_path.c_str(), 1);
  GetSessionContextRegistry().clear();
  base::PathService::RemoveOverride(DIR_SESSION_BASE);
}

// The hook finds the page by the frame named in the parameters and lifts both checks together when
// its preferences have web security off.
TEST_F(PageHooksTest, AFrameWhosePageTurnedWebSecurityOffSkipsTheCrossOriginChecks) {
  page_->LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return page_->main_frame() != nullptr; }));
  engine::FrameHost* frame = page_->main_frame();
  // Null options leave the page as it is. In the first call that means no preferences at all, in
  // the last one those with the checks off.
  auto params_for = [&](const char* options, bool with_frame) {
    if (options) WebPreferences::Attach(page_.get(), Options(options));
    engine::LoaderFactoryParams params;
    // A frame is named by its renderer's process id and its routing id within that process.
    if (with_frame) params.top_frame = {{frame->renderer()->id(), frame->routing_id()}};
    hooks_.OverrideUrlLoaderFactoryParams(&context_, "null", false, &params);
    return std::make_pair(params.skip_cross_origin_read_blocking, params.disable_web_security);
  };
  EXPECT_EQ(params_for(nullptr, true), std::make_pair(false, false));
  EXPECT_EQ(params_for("{}", true), std::make_pair(false, false));
  EXPECT_EQ(params_for("{engineFlagE: false}", true), std::make_pair(true, true));
  // The page still has the checks off from the line before, but without a frame the hook cannot
  // tell whose request it is and keeps them on.
  EXPECT_EQ(params_for(nullptr, false), std::make_pair(false, false));
}

// Supplies fixed answers, which the test then looks for in the window model to see that the hook
// asked the controller.
class Controller : public engine::WindowController {
 public:
  std::string GetWindowTitle() const override { return "Choose a device"; }
  platform::ScreenRect GetWindowBounds() const override { return {10, 20, 300, 200}; }
};

// Makes a window without the application's lifetime, one with it, and finally asks for one without
// a controller, which gives none.
TEST_F(PageHooksTest, ControllerWindowsAreGroupedWithTheApplicationsWindows) {
  Controller controller;
  std::unique_ptr<engine::ControllerWindow> window = hooks_.CreateControllerWindow(&controller);
  ASSERT_TRUE(window);
  platform::WindowModel& model = platform::WindowModel::Get();
  EXPECT_EQ(model.GetTitle(window->handle()), "Choose a device");
  EXPECT_EQ(model.GetBounds(window->handle()), (platform::ScreenRect{10, 20, 300, 200}));
  // Without the application's lifetime there is no id to group by.
  EXPECT_EQ(model.GetAppUserModelId(window->handle()), u"");
  {
    // The scope limits the lifetime to this part of the test; the window made inside is destroyed
    // before it ends.
    BrowserMainStages stages;
    stages.app_lifetime()->GetAppShell()->SetAppUserModelId(u"org.test.Demo");
    std::unique_ptr<engine::ControllerWindow> grouped = hooks_.CreateControllerWindow(&controller);
    ASSERT_TRUE(grouped);
    EXPECT_EQ(model.GetAppUserModelId(grouped->handle()), u"org.test.Demo");
    // Copied before the window goes, since the model can be asked about a handle whose window no
    // longer exists.
    const platform::WindowHandle handle = grouped->handle();
    grouped.reset();
    EXPECT_FALSE(model.Exists(handle));
  }
  EXPECT_EQ(hooks_.CreateControllerWindow(nullptr), nullptr);
}

// Hands messages to the page's badge receiver directly and reads the count from the application's
// lifetime, which has to exist before the receiver is used.
TEST_F(PageHooksTest, ABadgeSetByAPageReachesTheApplication) {
  BrowserMainStages stages;
  page_->LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return page_->main_frame() != nullptr; }));
  std::unique_ptr<engine::ChannelReceiver> badge = BindBadgeFrameReceiver(page_->main_frame());
  ASSERT_TRUE(badge);
  // Turns a written payload into a reader and delivers it. The bytes are kept in a local because
  // the reader works on them until the message has been handled; the result tells whether the
  // message was accepted.
  auto deliver = [&](uint32_t method, engine::PayloadWriter payload) {
    std::string bytes = payload.TakeBytes();
    engine::PayloadReader reader(bytes);
    return badge->OnChannelMessage(method, reader, engine::ChannelResponder());
  };
  ASSERT_TRUE(deliver(kSetBadgeMethod, std::move(engine::PayloadWriter().U32(1).U64(7))));
  // The 7 of the payload has arrived as the count without running a loop.
  EXPECT_EQ(stages.app_lifetime()->badge_count(), 7);
  // Zero is refused and changes nothing.
  EXPECT_FALSE(deliver(kSetBadgeMethod, std::move(engine::PayloadWriter().U32(1).U64(0))));
  EXPECT_EQ(stages.app_lifetime()->badge_count(), 7);
  // Clearing is a message of its own with an empty payload, and is the way back to zero since a
  // set with zero is refused.
  ASSERT_TRUE(deliver(kClearBadgeMethod, engine::PayloadWriter()));
  EXPECT_EQ(stages.app_lifetime()->badge_count(), 0);
}

using PageHooksDeathTest = PageHooksTest;

// The comparison is of files, not of spellings: a detour to the same program passes, while the
// same name in another directory or in capitals ends the process.
TEST_F(PageHooksDeathTest, OnlyThisProgramMayBeStartedAsAChild) {
  // In this style the death tests start the program again for the dying part instead of forking a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The same file named through another directory passes.
  const base::FilePath roundabout = executable_.DirName().Append("..").Append(executable_.DirName().BaseName())
                                        .Append(executable_.BaseName());
  EXPECT_THAT(SwitchesFor(engine::kGpuProcessType, 1, roundabout), ::testing::HasSubstr("user-data-path"));

  // The temporary directory holds no such program, so a matching file name on its own is shown not
  // to be enough.
  base::FilePath elsewhere = user_data_.GetPath().Append(executable_.BaseName());
  std::string upper = executable_.BaseName().value();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const base::FilePath other_case = executable_.DirName().Append(upper);
  EXPECT_DEATH(SwitchesFor(engine::kGpuProcessType, 1, elsewhere), "");
  EXPECT_DEATH(SwitchesFor(engine::kRendererProcessType, 1, other_case), "");
}

}  // namespace
}  // namespace runtime
