/*
 * Drives the functions that prepare the runtime's start-up inputs with fixed values and compares
 * their results exactly. The table tests pass a command line or an options string through a filter
 * and expect the kept parts in their given order, and for the options string also the refused
 * ones. The remaining tests pin the sort order of the option tables, the flag sums for each
 * process kind, and the application and setup script names. No script engine is started.
 */
#include "runtime/renderer/runtime_initialization.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/renderer/runtime_environment.h"

namespace runtime {
namespace {

using Args = std::vector<std::string>;

TEST(RuntimeArgumentsTest, KeepsListedOptionsOnly) {
  struct Case {
    RuntimeKind kind;
    Args command_line;
    bool debugger_allowed;
    Args expected;
  };
  // Renderer and worker expect one extra switch right after the fixed program name; browser and
  // utility do not. The debugger switch is varied separately, so a kind rule and a debugger rule
  // can fail apart.
  const Case cases[] = {
      // The program path never reaches the runtime.
      {RuntimeKind::kBrowser, {"/opt/brontile"}, false, {"brontile"}},
      {RuntimeKind::kRenderer, {"/opt/brontile"}, false, {"brontile", "--no-experimental-fetch"}},
      {RuntimeKind::kWorker, {"/opt/brontile"}, true, {"brontile", "--no-experimental-fetch"}},
      {RuntimeKind::kUtility, {"/opt/brontile"}, true, {"brontile"}},
      // Debugger options, with or without a value, pass only when allowed.
      {RuntimeKind::kBrowser, {"x", "--inspect=9229", "--inspect-brk", "app"}, false, {"brontile"}},
      {RuntimeKind::kBrowser, {"x", "--inspect=9229", "--inspect-brk", "app"}, true,
       {"brontile", "--inspect=9229", "--inspect-brk"}},
      // General options keep their values; a lone "--" stays and what follows is still filtered.
      {RuntimeKind::kBrowser, {"x", "--trace-warnings", "--max-http-header-size=9000", "--", "--inspect", "app.js"},
       false, {"brontile", "--trace-warnings", "--max-http-header-size=9000", "--"}},
      // Near misses and engine switches are dropped.
      {RuntimeKind::kBrowser, {"x", "--trace-warning", "--type=renderer", "---", "-"}, true, {"brontile"}},
  };
  for (const Case& c : cases) {
    // back() needs a non-empty list, so each case must give at least a program path.
    EXPECT_EQ(BuildRuntimeArgumentsFrom(c.kind, c.command_line, c.debugger_allowed), c.expected)
        << "case starting " << c.command_line.back();
  }
}

TEST(RuntimeArgumentsTest, OptionTablesAreSorted) {
  // Binary search needs byte order.
  EXPECT_TRUE(std::is_sorted(std::begin(kDebuggerOptions), std::end(kDebuggerOptions)));
  // An entry added out of place fails here; otherwise the search could miss it and an option would
  // be treated as unlisted.
  EXPECT_TRUE(std::is_sorted(std::begin(kGeneralOptions), std::end(kGeneralOptions)));
  EXPECT_TRUE(std::is_sorted(std::begin(kDeniedOptions), std::end(kDeniedOptions)));
  EXPECT_TRUE(std::is_sorted(std::begin(kPackagedAppOptions), std::end(kPackagedAppOptions)));
}

TEST(RuntimeOptionsVariableTest, RemovesRefusedParts) {
  struct Case {
    std::string value;
    bool packaged;
    std::string expected;
    // Names only, without values: --openssl-config=/etc/x.cnf is reported as --openssl-config.
    Args refused;
  };
  // Removing a first or a last part must leave no stray space, as the second and third cases show.
  const Case cases[] = {
      {"--trace-warnings --max-old-space-size=100", false, "--trace-warnings --max-old-space-size=100", {}},
      {"--use-openssl-ca --trace-warnings", false, "--trace-warnings", {"--use-openssl-ca"}},
      {"--trace-warnings --openssl-config=/etc/x.cnf", false, "--trace-warnings", {"--openssl-config"}},
      // Only spaces: no parts, written back as it was.
      {"   ", false, "   ", {}},
      // A packaged application keeps only its own set, even of options that are not denied.
      {"--max-http-header-size=1 --trace-warnings", true, "--max-http-header-size=1", {"--trace-warnings"}},
      {"--enable-fips", true, "", {"--enable-fips"}},
  };
  for (const Case& c : cases) {
    FilteredRuntimeOptions result = FilterRuntimeOptions(c.value, c.packaged);
    EXPECT_EQ(result.value, c.expected) << c.value;
    EXPECT_EQ(result.refused, c.refused) << c.value;
  }
}

// The sums show how the flags combine: 937 is 169 + 256 + 512, so renderer and worker add two bits
// to the browser's value. 1024 is in neither number, so adding it equals setting one more bit when
// the debugger is off.
TEST(RuntimeEnvironmentFlagsTest, ByKindAndDebuggerSwitch) {
  EXPECT_EQ(GetRuntimeEnvironmentFlags(RuntimeKind::kBrowser, true), 169);
  EXPECT_EQ(GetRuntimeEnvironmentFlags(RuntimeKind::kUtility, true), 169);
  EXPECT_EQ(GetRuntimeEnvironmentFlags(RuntimeKind::kRenderer, true), 937);
  EXPECT_EQ(GetRuntimeEnvironmentFlags(RuntimeKind::kWorker, true), 937);
  EXPECT_EQ(GetRuntimeEnvironmentFlags(RuntimeKind::kBrowser, false), 169 + 1024);
  EXPECT_EQ(GetRuntimeEnvironmentFlags(RuntimeKind::kRenderer, false), 937 + 1024);
}

TEST(RuntimeEnvironmentFlagsTest, LocationCandidates) {
  // Order counts in this comparison. With true only the first name is left, so there is nothing to
  // fall back to.
  EXPECT_EQ(GetAppLocationCandidates(true), Args({"app.vult"}));
  EXPECT_EQ(GetAppLocationCandidates(false), Args({"app.vult", "app", "default_app.vult"}));
  EXPECT_EQ(GetSetupScriptId(RuntimeKind::kBrowser), "brontile/browser_setup");
  EXPECT_EQ(GetSetupScriptId(RuntimeKind::kWorker), "brontile/worker_setup");
}

}  // namespace
}  // namespace runtime
