/*
 * Covers what the start-up code decides from the process type, the command line and the
 * application's identity: which process type the delegate runs itself, whether the renderer client
 * is sandboxed, which schemes are registered and how the user agent names the product. The current
 * command line, the name and the version are process-wide, so the tests that set them also reset
 * them at the end.
 */
#include "runtime/startup/startup_delegate.h"

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "runtime/common/process_kind.h"
#include "runtime/startup/app_identity.h"

namespace runtime {
namespace {

TEST(StartupDelegateTest, RelauncherIsClaimedOtherTypesFallThrough) {
  std::vector<const char*> argv = {"brontile"};
  base::CommandLine command_line(static_cast<int>(argv.size()), argv.data());
  StartupDelegate delegate;
  engine::SandboxInfo sandbox;
  engine::ProcessMainParams params(command_line);
  // Alternative 0 means the delegate took the process over; alternative 1 hands the moved-in
  // params back for the caller to go on with.
  EXPECT_EQ(delegate.RunClaimedProcessType(kRelauncherProcessType, std::move(params)).index(), 0u);
  // The type is matched whole and by case, so a longer name and a capital letter both fall
  // through, as does an empty type.
  for (const char* type : {"", "renderer", "relauncher2", "Relauncher"}) {
    engine::ProcessMainParams other(command_line);
    other.sandbox_info = &sandbox;
    auto result = delegate.RunClaimedProcessType(type, std::move(other));
    // Has to stop the test on failure, because std::get<1> throws when the other alternative is
    // held.
    ASSERT_EQ(result.index(), 1u) << type;
    EXPECT_EQ(std::get<1>(result).sandbox_info, &sandbox);
  }
}

// A renderer with neither switch is sandboxed, and --enable-sandbox wins over a --disable-sandbox
// given before it.
TEST(StartupDelegateTest, RendererClientFollowsTheSandboxSwitches) {
  struct Case {
    std::vector<const char*> argv;
    bool sandboxed;
  } cases[] = {
      {{"brontile", "--type=renderer"}, true},
      {{"brontile", "--type=renderer", "--disable-sandbox"}, false},
      {{"brontile", "--type=renderer", "--disable-sandbox", "--enable-sandbox"}, true},
  };
  for (const Case& c : cases) {
    base::CommandLine::Reset();
    base::CommandLine::Init(static_cast<int>(c.argv.size()), c.argv.data());
    StartupDelegate delegate;
    EXPECT_EQ(delegate.CreateRendererClient()->IsSandboxed(), c.sandboxed) << c.argv.back();
  }
  base::CommandLine::Reset();
}

TEST(EngineClientTest, SchemeSwitchesAreReadOnlyInUtilityProcesses) {
  // This test program is a utility process (see CMakeLists: run with --type=utility for this case).
  std::vector<const char*> argv = {"brontile", "--std-url-schemes= app , ,demo,,  "};
  base::CommandLine::Reset();
  base::CommandLine::Init(static_cast<int>(argv.size()), argv.data());
  std::vector<std::string> list = {"kept"};
  AppendDelimitedSwitchValues(kStandardSchemesSwitch, &list);
  // The value is split at commas and trimmed, pieces left empty are dropped, and the rest is added
  // behind what the list already held.
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "app", "demo"}));

  EngineClient client;
  engine::SchemeRegistrations schemes;
  client.AddSchemeRegistrations(&schemes);  // the browser process (no type): switches ignored
  // The switch is still on the command line, yet app and demo must be absent here.
  EXPECT_EQ(schemes.standard_schemes, (std::vector<std::string>{kArchiveScheme}));
  EXPECT_EQ(schemes.service_worker_schemes, (std::vector<std::string>{"file", kArchiveScheme}));

  std::vector<engine::PluginRegistration> plugins;
  client.AddPlugins(&plugins);
  client.AddPlugins(&plugins);
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins[0].mime_types.at(0).file_extensions, (std::vector<std::string>{"pdf"}));
  base::CommandLine::Reset();
}

TEST(AppIdentityTest, UserAgentProductText) {
  struct Case {
    const char* name;
    const char* version;
    std::string product;
  } cases[] = {
      {"", "", "Brontile/0.1.0 Engine/10 Node/18.20.4"},
      {"Bron tile", "", "Brontile/0.1.0 Engine/10 Node/18.20.4"},
      {"brontile", "2.0", "brontile/2.0 Brontile/0.1.0"},
      {"My App", "1.2.3", "MyApp/1.2.3 Brontile/0.1.0"},
  };
  for (const Case& c : cases) {
    SetAppName(c.name);
    SetAppVersion(c.version);
    // Blanks are taken out of the name, so My App with 1.2.3 gives MyApp/1.2.3 ahead of the
    // runtime's own product. With no name, or with Bron tile and no version, the runtime's text
    // stands alone.
    EXPECT_EQ(BuildApplicationProductText(), c.product) << c.name;
    std::string user_agent;
    BuildApplicationUserAgent(&user_agent);
    // The blanks around the text require it to be a whole part of the user agent, neither first
    // nor last.
    EXPECT_NE(user_agent.find(" " + c.product + " "), std::string::npos) << user_agent;
  }
  SetAppName("");
  SetAppVersion("");
}

}  // namespace
}  // namespace runtime
