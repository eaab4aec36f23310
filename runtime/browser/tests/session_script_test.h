// A script test with a real in-memory session whose user data lives in a folder of the test's,
// and the IPC core and child-process program that real pages (this program started again as their
// renderer) need.
#ifndef BRONTILE_RUNTIME_BROWSER_TESTS_SESSION_SCRIPT_TEST_H_
#define BRONTILE_RUNTIME_BROWSER_TESTS_SESSION_SCRIPT_TEST_H_

#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/testing/test_support.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/startup/path_provider.h"

namespace runtime::test {

class SessionScriptTest : public ScriptTest {
 protected:
  explicit SessionScriptTest(std::string partition) : partition_(std::move(partition)) {}

  void SetUp() override {
    ScriptTest::SetUp();
    engine::testing::EnsureIpcCoreForTests();
    engine::RegisterChildProcessPathProvider();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_USER_DATA, dir_.GetPath()));
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath()));
    session_ = GetOrCreateSessionContext(partition_, true, base::VariantValue());
  }
  void TearDown() override {
    GetSessionContextRegistry().clear();
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
    base::PathService::RemoveOverride(DIR_USER_DATA);
    ScriptTest::TearDown();
  }

  base::ScopedTempDir dir_;
  SessionContext* session_ = nullptr;

 private:
  std::string partition_;
};

}  // namespace runtime::test

#endif  // BRONTILE_RUNTIME_BROWSER_TESTS_SESSION_SCRIPT_TEST_H_
