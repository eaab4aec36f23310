/*
 * Checks how a command line is split into program, switches and arguments, how it is written back
 * out, and how the process-wide instance is set up. That instance is shared state, so the last
 * test resets it around each use and once more at its end.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(CommandLineTest, ParsesSwitchesValuesAndArguments) {
  const char* argv[] = {"/usr/bin/app", "--flag",     "--name=value", "first", "--empty=",
                        "--eq=a=b",     "--name=last", "--",          "--not-a-switch", "-x", "last"};
  CommandLine line(static_cast<int>(std::size(argv)), argv);
  EXPECT_EQ(line.GetProgram().value(), "/usr/bin/app");
  EXPECT_TRUE(line.HasSwitch("flag"));
  EXPECT_EQ(line.GetSwitchValue("flag"), "");
  EXPECT_EQ(line.GetSwitchValue("name"), "last");  // the last one given wins
  EXPECT_TRUE(line.HasSwitch("empty"));
  EXPECT_EQ(line.GetSwitchValue("eq"), "a=b");
  EXPECT_FALSE(line.HasSwitch("not-a-switch"));
  EXPECT_FALSE(line.HasSwitch("Flag"));
  // The "--" itself is dropped; what follows it is kept as arguments in order, even with leading
  // dashes.
  EXPECT_EQ(line.GetArgs(), (CommandLine::StringVector{"first", "--not-a-switch", "-x", "last"}));

  // Tokens appended after "--" stay arguments.
  line.AppendArguments({"--late"});
  EXPECT_FALSE(line.HasSwitch("late"));
  EXPECT_EQ(line.GetArgs().back(), "--late");
}

TEST(CommandLineTest, ArgvRoundTripsThroughParsing) {
  CommandLine line(FilePath("prog"));
  line.AppendSwitch("b", "2");
  line.AppendSwitch("a");
  line.AppendArg("--looks-like-a-switch");
  line.AppendArg("with space");
  CommandLine::StringVector argv = line.GetArgv();
  // The "--" goes between switches and arguments; without it, parsing this argv again would turn
  // "--looks-like-a-switch" into a switch.
  EXPECT_EQ(argv, (CommandLine::StringVector{"prog", "--b=2", "--a", "--", "--looks-like-a-switch", "with space"}));
  CommandLine again(argv);
  EXPECT_EQ(again.GetSwitches(), line.GetSwitches());
  EXPECT_EQ(again.GetArgs(), line.GetArgs());
  // Only the argument with a space gets quotes, and only in the string form.
  EXPECT_EQ(line.GetCommandLineString(), "prog --b=2 --a -- --looks-like-a-switch \"with space\"");

  line.RemoveSwitch("b");
  EXPECT_EQ(line.GetArgv()[1], "--a");
  CommandLine copy(CommandLine::NO_PROGRAM);
  // "b" was removed from line above, so asking for it copies nothing and one switch results.
  copy.CopySwitchesFrom(line, {"a", "b"});
  EXPECT_EQ(copy.GetSwitches().size(), 1u);
}

TEST(CommandLineTest, CurrentProcessLine) {
  CommandLine::Reset();
  // Without Init() the line comes from the kernel's record of this process.
  EXPECT_FALSE(CommandLine::ForCurrentProcess()->GetProgram().empty());
  CommandLine::Reset();
  const char* argv[] = {"me", "--enable-x"};
  CommandLine::Init(2, argv);
  const char* other[] = {"ignored", "--y"};
  // A second Init() without a Reset() between is ignored, so the first line stays in force.
  CommandLine::Init(2, other);
  EXPECT_TRUE(CommandLine::ForCurrentProcess()->HasSwitch("enable-x"));
  EXPECT_FALSE(CommandLine::ForCurrentProcess()->HasSwitch("y"));
  CommandLine::Reset();
}

}  // namespace
}  // namespace base
