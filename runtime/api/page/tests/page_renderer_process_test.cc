// A page in a real renderer child that runs the script runtime: this program, started again as
// the renderer, with the runtime renderer client. The page's inline script messages the
// application through the page-side API; the browser's page object hears it, and the page's
// first layout reaches the browser's frame utility handler.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/task/message_loop.h"
#include "engine/browser/page_contents.h"
#include "engine/common/testing/test_support.h"
#include "engine/main/engine_client.h"
#include "engine/main/engine_main.h"
#include "engine/main/process_types.h"
#include "engine/renderer/render_thread.h"
#include "runtime/api/page/frame_utility_handler.h"
#include "runtime/api/page/page_messages.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/tests/browser_script.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/renderer/renderer_client.h"
#include "runtime/renderer/runtime_environment.h"

namespace runtime {
namespace {

// Given to the renderer child: its set-up script records, before the built-in set-up runs, when
// the application's code is reported loaded.
constexpr char kWatchAppCodeLoadedSwitch[] = "watch-app-code-loaded";
// Put in front of the set-up script, this wraps the function before that script can call it. The
// flag is set first and the original is then called, so loading goes on as usual.
constexpr char kWatchingPrefix[] = R"(
  const markAppCodeLoaded = process.markAppCodeLoaded;
  process.markAppCodeLoaded = () => { globalThis.appCodeLoaded = true; markAppCodeLoaded(); };
)";

class TestBrowserClient : public engine::BrowserClient {
 public:
  void AppendChildProcessSwitches(base::CommandLine* command_line, int32_t child_process_id) override {
    // The only way the test reaches into the child: `main` there looks for this switch before it
    // starts the renderer.
    command_line->AppendSwitch(kWatchAppCodeLoadedSwitch);
  }
  void OverridePagePreferences(engine::PageContents* page, engine::PagePreferencesRecord* preferences) override {
    // The inline script reads `globalThis.appCodeLoaded`, which the set-up script writes, so both
    // must run against the same global object.
    preferences->useIsolatedWorld = false;
  }
  void AddBrowserInterfaceBinders(engine::FrameHost* frame, engine::InterfaceRegistry* registry) override {
    FrameIpcHandler::BindForFrame(frame, registry);
    FrameUtilityHandler::BindForFrame(frame, registry);
  }
};

TEST(PageRendererProcessTest, AnInlineScriptMessagesThePageObjectOnceAppCodeIsLoaded) {
  engine::testing::EnsureIpcCoreForTests();
  base::MessageLoop loop;
  TestBrowserClient browser_client;
  engine::EngineClientBase client;
  client.browser = &browser_client;
  // Kept to be put back at the end, because `client` and `browser_client` live on this function's
  // stack.
  engine::EngineClientBase* previous = engine::GetEngineClient();
  engine::SetEngineClient(&client);
  // The process id in the name keeps test runs at the same time from sharing a file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("page-process-" + std::to_string(::getpid()) + ".html");
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the page loads it.
  std::ofstream(file) << "<title>page</title><script>pageIpc.send('from-page', "
                         "{appCodeLoaded: globalThis.appCodeLoaded === true, n: 42}, 'text')</script>";
  {
    testing::BrowserScript browser;
    engine::BrowserContext context;
    engine::PageContents::CreateParams params;
    params.browser_context = &context;
    std::unique_ptr<engine::PageContents> page = engine::PageContents::Create(params);
    ASSERT_TRUE(page);
    {
      v8::HandleScope handles(browser.isolate());
      PageObjectHandle object = GetOrCreatePageObject(browser.isolate(), page.get());
      ASSERT_TRUE(object.object);
      browser.SetGlobal("page", object.wrapper);
      // Done before LoadUrl, so the message cannot arrive before anything records it.
      browser.Run("recordEmits(page)");
    }
    ASSERT_TRUE(page->LoadUrl("file://" + file.string()));
    // Called again on each poll, so it opens its own handle scope. Run gives text, hence the
    // comparison with "1".
    auto emitted = [&] {
      v8::HandleScope handles(browser.isolate());
      return browser.Run("emitted.length");
    };
    EXPECT_TRUE(engine::testing::RunUntil([&] { return emitted() == "1"; }));
    {
      v8::HandleScope handles(browser.isolate());
      // `appCodeLoaded` being true proves the order: the set-up script had reported the
      // application's code loaded before the inline script ran.
      EXPECT_EQ(browser.Run("emitted[0].name + ' ' + JSON.stringify(emitted[0].values)"),
                "internal-message [false,\"from-page\",[{\"appCodeLoaded\":true,\"n\":42},\"text\"]]");
      // A non-zero pid shows that a child process, not this one, rendered the page.
      EXPECT_NE(page->renderer()->pid(), 0);
    }
    // The first layout reached the page's facts too.
    EXPECT_TRUE(engine::testing::RunUntil([&] {
      // The facts may not exist yet when polling starts, so null counts as not ready.
      PageFrameFacts* facts = PageFrameFacts::FromPage(page.get());
      return facts && facts->had_first_layout();
    }));
    // These go while the page and the script environment are still alive; the page goes next,
    // ahead of the context it was created with.
    DestroyExitCleanupMembers();
    page.reset();
  }
  std::filesystem::remove(file);
  engine::SetEngineClient(previous);
}

}  // namespace
}  // namespace runtime

// One program in two roles. Started by hand it runs the tests; started by the engine as a renderer
// child it runs the renderer and returns before gtest is set up, so the child never runs the tests
// itself.
int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  if (engine::GetProcessType(command_line) == engine::kRendererProcessType) {
    if (command_line.HasSwitch(runtime::kWatchAppCodeLoadedSwitch)) {
      const std::string id = runtime::GetSetupScriptId(runtime::RuntimeKind::kRenderer);
      // Must happen before RenderThreadMain, which runs the set-up script. The prefix and the
      // current text are joined into a new string, which then replaces the script under the same
      // id.
      runtime::SetBuiltinScriptForTesting(id, runtime::kWatchingPrefix + std::string(*runtime::FindBuiltinScript(id)));
    }
    engine::EngineClientBase client;
    runtime::RendererClient renderer;
    client.renderer = &renderer;
    engine::SetEngineClient(&client);
    const int code = engine::RenderThreadMain(engine::ProcessMainParams(command_line));
    // `client` and `renderer` are locals, so the engine must not keep a pointer to them past this
    // block.
    engine::SetEngineClient(nullptr);
    return code;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
