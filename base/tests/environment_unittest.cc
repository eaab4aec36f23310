/*
 * Checks that a variable written through the Environment object, the free functions or the scoped
 * class reads back through the others, as they all act on the one process environment. Each test
 * ends by unsetting its variable, so nothing is left for later tests.
 */
#include "base/environment.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(EnvironmentTest, SetGetUnset) {
  const char* kName = "BRONTILE_ENV_TEST_VARIABLE";
  auto env = Environment::Create();
  EXPECT_TRUE(env->SetVar(kName, "a=b c"));
  std::string value;
  EXPECT_TRUE(env->GetVar(kName, &value));
  EXPECT_EQ(value, "a=b c");
  EXPECT_EQ(GetEnvironmentMap().at(kName), "a=b c");
  EXPECT_TRUE(env->SetVar(kName, ""));
  EXPECT_TRUE(env->HasVar(kName));  // set but empty is not absent
  EXPECT_TRUE(env->UnSetVar(kName));
  EXPECT_FALSE(GetEnv(kName).has_value());
  // Names that the environment cannot hold are refused.
  EXPECT_FALSE(SetEnv("", "x"));
  EXPECT_FALSE(SetEnv("A=B", "x"));
}

TEST(EnvironmentTest, ScopedVariableRestores) {
  const char* kName = "BRONTILE_ENV_TEST_SCOPED";
  SetEnv(kName, "outer");
  {
    ScopedEnvironmentVariable scoped(kName, std::nullopt);
    EXPECT_FALSE(GetEnv(kName));
    // Destroyed first, so it puts back the unset state, and then `scoped` puts back "outer".
    ScopedEnvironmentVariable inner(kName, "inner");
    EXPECT_EQ(GetEnv(kName), "inner");
  }
  EXPECT_EQ(GetEnv(kName), "outer");
  UnsetEnv(kName);
}

}  // namespace
}  // namespace base
