// The page's print manager answering a page's settings requests: the default printer's defaults
// (a printer of the test's own, named as the user's printer by its URI), the settings of a
// document it offered them for, and empty settings for everything else, above all while the
// application's own requests are pending.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "engine/common/testing/test_support.h"
#include "engine/renderer/testing/page_harness.h"
#include "runtime/browser/printing/page_print_manager.h"
#include "runtime/browser/printing/tests/test_printer.h"

namespace runtime::printing {
namespace {

class PagePrintManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.CreateUniqueTempDir());
    const std::string folder = folder_.GetPath().value();
    const std::string why =
        printer_.Start(folder, {"-a", testing::TestPrinter::WriteGreyDuplexAttributes(folder, 3, "two-sided-short-edge")});
    if (why.starts_with("skip: ")) GTEST_SKIP() << why.substr(6);
    ASSERT_EQ(why, "");
    // No print server: the user's printer is the default.
    setenv("CUPS_SERVER", "127.0.0.1:1", 1);
    setenv("PRINTER", printer_.uri().c_str(), 1);
    harness_.OnBrowser([&] { manager_ = PagePrintManager::CreateForPage(harness_.page()); });
  }
  void TearDown() override {
    unsetenv("PRINTER");
    unsetenv("CUPS_SERVER");
  }

  // Runs `ask` on the browser thread with a reply that keeps what it answers, and waits for it.
  engine::PrintSettingsRecord Ask(
      const std::function<void(engine::FrameHost*, engine::PrintManagerBase::SettingsReply)>& ask) {
    auto answer = std::make_shared<std::optional<engine::PrintSettingsRecord>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    harness_.OnBrowser([&] {
      ask(harness_.page()->main_frame(), base::BindOnce(
                                             [](std::shared_ptr<std::optional<engine::PrintSettingsRecord>> answer,
                                                std::shared_ptr<std::atomic<bool>> done,
                                                engine::PrintSettingsRecord settings) {
                                               *answer = std::move(settings);
                                               *done = true;
                                             },
                                             answer, done));
    });
    EXPECT_TRUE(engine::testing::RunUntil([&] { return done->load(); }));
    return answer->value_or(engine::PrintSettingsRecord());
  }
  engine::PrintSettingsRecord Defaults() {
    return Ask([&](engine::FrameHost* frame, engine::PrintManagerBase::SettingsReply reply) {
      manager_->OnGetDefaultPrintSettings(frame, std::move(reply));
    });
  }
  engine::PrintSettingsRecord Update(int32_t id, engine::PrintSettingsRecord requested) {
    return Ask([&](engine::FrameHost* frame, engine::PrintManagerBase::SettingsReply reply) {
      manager_->OnUpdatePrintSettings(frame, id, requested, std::move(reply));
    });
  }

  base::ScopedTempDir folder_;
  testing::TestPrinter printer_;
  engine::testing::PageHarness harness_;
  PagePrintManager* manager_ = nullptr;
};

TEST_F(PagePrintManagerTest, TheDefaultPrintersSettingsAreOfferedOnceForADocument) {
  const engine::PrintSettingsRecord defaults = Defaults();
  ASSERT_FALSE(defaults.empty());
  EXPECT_EQ(defaults.device_name, printer_.uri());
  EXPECT_EQ(defaults.copies, 3);
  EXPECT_EQ(defaults.duplex, 2);
  EXPECT_FALSE(defaults.color);
  EXPECT_TRUE(defaults.collate);

  engine::PrintSettingsRecord asked = defaults;
  asked.copies = 5;
  asked.landscape = true;
  const engine::PrintSettingsRecord settled = Update(defaults.document_id, asked);
  EXPECT_EQ(settled, asked);
  // Offered once: asking again, or for a document never offered, gets empty settings.
  EXPECT_TRUE(Update(defaults.document_id, asked).empty());
  EXPECT_TRUE(Update(defaults.document_id + 100, asked).empty());
  // A printer that is not known is refused.
  const engine::PrintSettingsRecord again = Defaults();
  ASSERT_FALSE(again.empty());
  EXPECT_NE(again.document_id, defaults.document_id);
  engine::PrintSettingsRecord elsewhere = again;
  elsewhere.device_name = "no-such-printer";
  EXPECT_TRUE(Update(again.document_id, elsewhere).empty());

  // A document whose settings were not settled does not print.
  std::optional<std::pair<bool, std::string>> printed;
  harness_.OnBrowser([&] {
    manager_->OnDidPrintDocument(harness_.page()->main_frame(), again.document_id, "title", "file:///",
                                 base::BindOnce([](std::optional<std::pair<bool, std::string>>* out, bool done,
                                                   std::string why) { *out = {done, why}; },
                                                &printed));
  });
  ASSERT_TRUE(printed.has_value());
  EXPECT_EQ(*printed, std::make_pair(false, std::string(engine::PrintManagerBase::kUnsettledDocumentMessage)));
}

TEST_F(PagePrintManagerTest, WhileTheApplicationsRequestsArePendingThePageGetsEmptySettings) {
  const engine::PrintSettingsRecord offered = Defaults();
  ASSERT_FALSE(offered.empty());
  // Asked in the same task as the request is queued, while it is still pending.
  const auto while_pending = [&](const std::function<void(engine::FrameHost*, engine::PrintManagerBase::SettingsReply)>&
                                     ask) {
    return Ask([&](engine::FrameHost* frame, engine::PrintManagerBase::SettingsReply reply) {
      manager_->QueuePrintRequest(frame, "", PdfParameters(),
                                  base::BindOnce([](int32_t, std::shared_ptr<const std::string>) {}));
      EXPECT_EQ(manager_->pending_request_ids().size(), 1u);
      ask(frame, std::move(reply));
    });
  };
  EXPECT_TRUE(while_pending([&](engine::FrameHost* frame, engine::PrintManagerBase::SettingsReply reply) {
                manager_->OnGetDefaultPrintSettings(frame, std::move(reply));
              }).empty());
  EXPECT_TRUE(while_pending([&](engine::FrameHost* frame, engine::PrintManagerBase::SettingsReply reply) {
                manager_->OnUpdatePrintSettings(frame, manager_->pending_request_ids().front(), offered,
                                                std::move(reply));
              }).empty());
  // A document the page was offered settings for is not one of the application's requests.
  EXPECT_FALSE(while_pending([&](engine::FrameHost* frame, engine::PrintManagerBase::SettingsReply reply) {
                 manager_->OnUpdatePrintSettings(frame, offered.document_id, offered, std::move(reply));
               }).empty());
}

// A page without a manager has its frames' print hosts dropped: its window.print() hears no
// settings, says so on the console and prints nothing, between beforeprint and afterprint.
TEST(PrintManagerHostTest, APageWithoutAManagerDropsItsFramesPrintHosts) {
  base::ScopedTempDir folder;
  ASSERT_TRUE(folder.CreateUniqueTempDir());
  const std::string page = folder.GetPath().value() + "/page.html";
  std::ofstream(page) << "<script>for (const type of ['beforeprint', 'afterprint'])"
                         " addEventListener(type, () => console.log(type));</script>";
  engine::testing::PageHarness harness;
  harness.add_browser_binders = [](engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
    registry->AddInterface(engine::kPrintManagerHostInterface,
                           base::BindRepeating([](engine::FrameHost* frame) { return BindPrintManagerHost(frame); },
                                               frame));
  };
  harness.LoadUrl("file://" + page);
  ASSERT_TRUE(harness.RunUntilLogged("loaded:file://" + page));
  engine::RenderFrame* frame = harness.main_frame();
  ASSERT_NE(frame, nullptr);
  {
    v8::HandleScope handles(harness.isolate());
    ASSERT_FALSE(frame->RunScriptInWorld(0, "print()").IsEmpty());
  }
  ASSERT_TRUE(harness.RunUntilLogged("console:1:afterprint"));
  std::vector<std::string> console;
  for (const std::string& line : harness.browser_log().lines())
    if (line.starts_with("console:")) console.push_back(line);
  EXPECT_EQ(console, (std::vector<std::string>{"console:1:beforeprint",
                                               "console:3:The page cannot be printed: there are no print settings.",
                                               "console:1:afterprint"}));
  // Once the page has a manager, its frames' print hosts are bound to it.
  bool bound = false;
  harness.OnBrowser([&] {
    engine::FrameHost* main = harness.page()->main_frame();
    EXPECT_EQ(BindPrintManagerHost(main), nullptr);
    PagePrintManager::CreateForPage(harness.page());
    bound = BindPrintManagerHost(main) != nullptr;
  });
  EXPECT_TRUE(bound);
}

}  // namespace
}  // namespace runtime::printing
