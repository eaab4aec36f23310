// The fixture of session tests on a plain isolate: real session contexts under a temporary session
// folder, all of them gone after each test.
#ifndef BRONTILE_RUNTIME_API_PAGE_TESTS_SESSION_TEST_SUPPORT_H_
#define BRONTILE_RUNTIME_API_PAGE_TESTS_SESSION_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/common/testing/test_support.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/startup/path_provider.h"

namespace runtime::testing {

class SessionContextTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // A session's network context gets its TLS settings over a message pipe.
    engine::testing::EnsureIpcCoreForTests();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath()));
  }
  void TearDown() override {
    ScriptTest::TearDown();
    GetSessionContextRegistry().clear();
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
  }

  base::ScopedTempDir dir_;
};

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_API_PAGE_TESTS_SESSION_TEST_SUPPORT_H_
