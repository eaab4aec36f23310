#include "runtime/startup/crash_keys.h"

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/environment.h"

namespace runtime {
namespace {

std::map<std::string, std::string> Values() {
  std::map<std::string, std::string> values;
  GetCrashKeyValues(&values);
  return values;
}

TEST(CrashKeysTest, StoresReplacesCutsAndOmits) {
  const std::string key39(39, 'k');
  SetCrashKey(key39, "stored");
  SetCrashKey(std::string(40, 'k'), "refused");  // no environment here: refused without a warning
  EXPECT_EQ(Values().count(key39), 1u);
  EXPECT_EQ(Values().count(std::string(40, 'k')), 0u);

  SetCrashKey("twice", "first");
  SetCrashKey("twice", "second");
  EXPECT_EQ(Values()["twice"], "second");
  SetCrashKey("twice", "");
  EXPECT_EQ(Values().count("twice"), 0u);
  SetCrashKey("cleared", "value");
  ClearCrashKey("cleared");
  ClearCrashKey("never-set");
  EXPECT_EQ(Values().count("cleared"), 0u);

  std::string long_value(kCrashKeyValueSize, 'a');
  long_value += 'b';
  SetCrashKey("long", long_value);
  EXPECT_EQ(Values()["long"], std::string(kCrashKeyValueSize, 'a'));
}

TEST(CrashKeysTest, ProcessTypeKey) {
  struct Case {
    std::vector<const char*> argv;
    const char* script_mode;
    std::string expected;
  } cases[] = {
      {{"brontile"}, nullptr, "browser"},
      {{"brontile", "--type=renderer"}, nullptr, "renderer"},
      {{"brontile", "--type=a-very-long-process-type-name"}, nullptr, "a-very-long-proc"},
      {{"brontile", "--type=renderer"}, "1", "node"},
      {{"brontile"}, "", "browser"},  // an empty value does not select the mode
  };
  for (const Case& c : cases) {
    base::ScopedEnvironmentVariable mode(kScriptModeEnvVar,
                                         c.script_mode ? std::optional<std::string>(c.script_mode) : std::nullopt);
    base::CommandLine command_line(static_cast<int>(c.argv.size()), c.argv.data());
    SetProcessTypeCrashKey(command_line);
    const SmallCrashAnnotation& annotation = GetProcessTypeCrashAnnotation();
    EXPECT_EQ(std::string(annotation.value, annotation.size), c.expected);
  }
  SetPlatformCrashKey();
  EXPECT_EQ(GetPlatformCrashAnnotation().size, 5u);
}

}  // namespace
}  // namespace runtime
