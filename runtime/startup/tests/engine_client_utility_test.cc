// Run as a utility process: --type=utility with scheme-list switches on the command line.
#include <gtest/gtest.h>

#include "runtime/common/process_kind.h"
#include "runtime/startup/engine_client.h"

namespace runtime {
namespace {

TEST(EngineClientUtilityTest, SchemeSwitchesAreTrimmedAndAppended) {
  ASSERT_TRUE(IsUtilityProcess());
  EngineClient client;
  engine::SchemeRegistrations schemes;
  client.AddSchemeRegistrations(&schemes);
  EXPECT_EQ(schemes.standard_schemes, (std::vector<std::string>{"app", "demo", kArchiveScheme}));
  EXPECT_EQ(schemes.secure_schemes, (std::vector<std::string>{"app", kArchiveScheme}));
  EXPECT_EQ(schemes.cors_enabled_schemes, (std::vector<std::string>{kArchiveScheme}));
  EXPECT_EQ(schemes.service_worker_schemes, (std::vector<std::string>{"file", kArchiveScheme}));
}

}  // namespace
}  // namespace runtime
