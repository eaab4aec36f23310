#include "runtime/browser/browser_hooks.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/browser/browser_context.h"
#include "engine/renderer/testing/page_harness.h"
#include "runtime/browser/tests/null_hooks_delegate.h"
#include "runtime/startup/app_identity.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

class RecordingDelegate : public NullHooksDelegate {
 public:
  void RenderProcessReady(int32_t host_id, int32_t pid) override { log.push_back("ready " + std::to_string(host_id)); }
  void RenderProcessGone(int32_t host_id) override { log.push_back("gone " + std::to_string(host_id)); }
  std::vector<std::string> log;
};

TEST(BrowserHooksTest, FixedAndStoredAnswers) {
  EXPECT_EQ(GetBrowserHooks(), nullptr);
  auto hooks = std::make_unique<BrowserHooks>();
  EXPECT_EQ(GetBrowserHooks(), hooks.get());

  std::string default_agent;
  BuildApplicationUserAgent(&default_agent);
  EXPECT_EQ(hooks->GetUserAgent(), default_agent);
  hooks->set_user_agent_override("Custom/1");
  EXPECT_EQ(hooks->GetUserAgent(), "Custom/1");
  // An empty override is no override.
  hooks->set_user_agent_override("");
  EXPECT_EQ(hooks->GetUserAgent(), default_agent);

  EXPECT_EQ(hooks->GetProductToken().size(), 21u);
  EXPECT_TRUE(hooks->GetProductToken().starts_with(BrowserHooks::kProductTokenPrefix));

  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir.GetPath()));
  EXPECT_THAT(hooks->GetSessionDataRoots(), ElementsAre(dir.GetPath()));
  base::PathService::RemoveOverride(DIR_SESSION_BASE);
  // Without path providers the one root is empty.
  EXPECT_THAT(hooks->GetSessionDataRoots(), ElementsAre(base::FilePath()));
  EXPECT_EQ(hooks->GetPathServiceDirectory(), base::FilePath());

  engine::BrowserContext context(dir.GetPath().Append("session"), false);
  engine::ContextStorageRecord record = hooks->GetContextStorageRecord(&context);
  EXPECT_TRUE(record.present);
  EXPECT_EQ(record.path, context.path());

  AddStandardScheme("app");
  AddStandardScheme("app");
  std::vector<std::string> schemes = {"first"};
  hooks->AppendStandardAndInternalSchemes(&schemes);
  EXPECT_THAT(schemes, ElementsAre("first", "app", kAuxiliaryInternalScheme, kInternalPagesScheme));
  schemes.clear();
  hooks->AppendInternalPageScheme(&schemes);
  EXPECT_THAT(schemes, ElementsAre(kAuxiliaryInternalScheme));

  EXPECT_EQ(hooks->ReadFixedEnvironmentValue(), base::GetEnv(kFixedEnvironmentVariable).value_or(""));
  // No browser-process object: no system network context.
  EXPECT_EQ(hooks->GetSystemNetworkContext(), nullptr);
  hooks.reset();
  EXPECT_EQ(GetBrowserHooks(), nullptr);
}

// Renderer bookkeeping over a real page with a sub-frame (the engine's in-process harness).
TEST(BrowserHooksTest, PendingPagesFollowFrameAssignments) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("hooks-page-" + std::to_string(::getpid()) + ".html");
  std::ofstream(file) << "<iframe src=\"about:blank\"></iframe>";
  engine::testing::PageHarness harness;
  harness.LoadUrl("file://" + file.string());
  ASSERT_TRUE(harness.RunUntilLogged("loaded:file://" + file.string()));
  harness.OnBrowser([&] {
    BrowserHooks hooks;
    RecordingDelegate delegate;
    hooks.set_delegate(&delegate);
    engine::FrameHost* main = harness.page()->main_frame();
    ASSERT_EQ(main->children().size(), 1u);
    engine::FrameHost* child = main->children()[0].get();
    const int32_t id = harness.page()->renderer()->id();

    hooks.RememberPendingPage(child, id);
    EXPECT_EQ(hooks.GetPendingPage(id), harness.page());
    EXPECT_TRUE(hooks.IsSubFrameProcess(id));
    hooks.RememberPendingPage(main, id);
    EXPECT_FALSE(hooks.IsSubFrameProcess(id));
    EXPECT_EQ(hooks.GetPendingPage(id + 1), nullptr);

    // The process host's reports reach the application; its end clears the bookkeeping.
    ipc::core::IpcHandle renderer_end = 0;
    std::unique_ptr<engine::RendererHost> host = engine::RendererHost::CreateInProcess(&renderer_end);
    hooks.RenderProcessHostCreated(host.get());
    hooks.RememberPendingPage(child, host->id());
    host->ReportReady();
    host->ReportReady();
    const int32_t host_id = host->id();
    host.reset();
    ipc::core::Close(renderer_end);
    EXPECT_EQ(hooks.GetPendingPage(host_id), nullptr);
    EXPECT_FALSE(hooks.IsSubFrameProcess(host_id));
    EXPECT_EQ(hooks.GetPendingPage(id), harness.page());
    EXPECT_THAT(delegate.log, ElementsAre("ready " + std::to_string(host_id)));
  });
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace runtime
