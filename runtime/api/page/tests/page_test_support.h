// The browser side of the page tests: the harness with a browser script on its browser thread, and
// pages made for options that run their renderer on an end the test keeps.
#ifndef BRONTILE_RUNTIME_API_PAGE_TESTS_PAGE_TEST_SUPPORT_H_
#define BRONTILE_RUNTIME_API_PAGE_TESTS_PAGE_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/renderer/testing/page_harness.h"
#include "ipc/core/core.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/tests/browser_script.h"

namespace runtime::testing {

// The harness, a browser script on its browser thread and a page creator for options.
class PageObjectFixture : public ::testing::Test {
 protected:
  explicit PageObjectFixture(const engine::testing::PageHarnessOptions& options = {}) : harness_(options) {
    harness_.OnBrowser([this] { browser_ = std::make_unique<BrowserScript>(); });
    SetPageCreatorForTesting([this](const engine::PageContents::CreateParams& given) {
      engine::PageContents::CreateParams params = given;
      ipc::core::IpcHandle renderer_end = 0;
      params.in_process_renderer = &renderer_end;
      std::unique_ptr<engine::PageContents> page = engine::PageContents::Create(params);
      renderer_ends_.push_back(renderer_end);
      return page;
    });
  }
  ~PageObjectFixture() override {
    harness_.OnBrowser([this] {
      // Objects still alive go with the environment, as at the end of a run.
      DestroyExitCleanupMembers();
      browser_.reset();
    });
    SetPageCreatorForTesting(nullptr);
    for (ipc::core::IpcHandle end : renderer_ends_) ipc::core::Close(end);
  }

  // Runs `task` on the browser thread inside a handle scope of the browser's isolate.
  void OnBrowser(const std::function<void()>& task) {
    harness_.OnBrowser([&] {
      v8::HandleScope handles(browser_->isolate());
      task();
    });
  }
  BrowserScript& browser() { return *browser_; }

  engine::testing::PageHarness harness_;
  std::unique_ptr<BrowserScript> browser_;
  std::vector<ipc::core::IpcHandle> renderer_ends_;
};

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_API_PAGE_TESTS_PAGE_TEST_SUPPORT_H_
