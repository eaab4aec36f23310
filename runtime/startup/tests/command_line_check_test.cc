#include <gtest/gtest.h>

#include "runtime/startup/process_entry.h"
#include "runtime/startup/script_runtime_main.h"

namespace runtime {
namespace {

TEST(CheckCommandLineArgumentsTest, UrlLikeArgumentOnlyLastOrBeforeDoubleDash) {
  struct Case {
    std::vector<std::u16string> args;
    bool accepted;
  } cases[] = {
      {{u"program", u"myscheme:open"}, true},
      {{u"program", u"myscheme:open", u"--flag"}, false},
      {{u"program", u"myscheme:open", u"--", u"--flag"}, true},
      {{u"program", u"--flag", u"myscheme:open"}, true},
      {{u"program", u"C:\\path\\file", u"--flag"}, true},  // a drive letter
      {{u"program", u"a b:c", u"--flag"}, true},           // white space before the colon
      {{u"program", u"1x:y", u"--flag"}, true},            // not a letter first
      {{u"program", u"ab:", u"--flag"}, false},            // a two-letter scheme
      {{u"xy:z/program", u"--flag"}, false},               // the program path is examined too
      {{u"program", u"--", u"a:b", u"c"}, true},
      {{}, true},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += std::string(a.begin(), a.end()) + " ";
    EXPECT_EQ(CheckCommandLineArguments(static_cast<int>(c.args.size()), c.args), c.accepted) << shown;
  }
  EXPECT_TRUE(CheckCommandLineArguments(0, {u"program", u"a:b", u"c"}));
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

TEST(DisallowedRuntimeOptionTest, RefusedByKeyAlone) {
  struct Case {
    const char* argument;
    bool refused;
  } cases[] = {
      {"--force-fips", true},          {"--force-fips=1", true},  {"--openssl-config=/etc/x.cnf", true},
      {"--use-openssl-ca", true},      {"--use-bundled-ca", true}, {"--enable-fips", true},
      {"--force-fips-extra", false},   {"--use-openssl", false},   {"--openssl-config-x=1", false},
      {"script.js", false},            {"=--force-fips", false},   {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDisallowedRuntimeOption(c.argument), c.refused) << c.argument;
}

}  // namespace
}  // namespace runtime
