// The application object through a whole run of the browser's main routine: the start-up stages
// make the script environment, the application's entry script listens to the object, and the
// main loop runs until the script exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/command_line.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "base/task/task_runner.h"
#include "engine/main/browser_main_loop.h"
#include "engine/main/engine_main.h"
#include "runtime/api/app_object.h"
#include "runtime/common/event_emitter_module.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/browser/isolate_environment.h"
#include "runtime/startup/path_provider.h"
#include "runtime/renderer/runtime_environment.h"

namespace runtime {
namespace {

std::string ScriptGlobalText(const char* name) {
  v8::Isolate* isolate = GetScriptIsolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> value;
  if (!context->Global()->Get(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked()).ToLocal(&value))
    return std::string();
  v8::String::Utf8Value text(isolate, value);
  return *text ? *text : "";
}

// Keeps what the script logged before the environment goes: it joined the lifetime's observers
// before the application object did, so it reads the log in a task that runs ahead of the loop's
// quit.
class LogKeeper : public AppLifetimeObserver {
 public:
  void OnQuit() override {
    base::GetCurrentTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce([](LogKeeper* self) { self->log = ScriptGlobalText("log"); }, this));
  }
  std::string log;
};

class AppClient : public engine::BrowserClient {
 public:
  explicit AppClient(LogKeeper* keeper) : keeper_(keeper) {}
  std::unique_ptr<engine::BrowserStages> CreateBrowserMainStages() override {
    auto stages = std::make_unique<BrowserMainStages>();
    RegisterAppModule();
    RegisterEventEmitterModule();
    SetBuiltinScriptForTesting(GetSetupScriptId(RuntimeKind::kBrowser), R"js(
      process._linkedBinding('brontile_browser_event_emitter').registerEmitterPrototype(require('events').prototype);
      globalThis.log = [];
      const { app } = process._linkedBinding('brontile_browser_app');
      app.on('will-finish-launching', () => log.push('will-finish-launching'));
      app.on('ready', () => log.push('ready ' + app.isReady()));
      app.whenReady().then(() => {
        log.push('whenReady');
        // A prevented quit leaves the loop running: the timer still fires.
        app.once('before-quit', (event) => { log.push('before-quit prevented'); event.preventDefault(); });
        app.quit();
        setTimeout(() => { log.push('still running'); app.exit(3); }, 5);
      });
      app.on('quit', (event, code) => { log.push('quit ' + code); globalThis.log = log.join(','); });
      process.markAppCodeLoaded();
    )js");
    stages->app_lifetime()->AddObserver(keeper_);
    return stages;
  }

 private:
  LogKeeper* keeper_;
};

TEST(AppLifetimeRunTest, ReadyThenLaunchedAndTheQuitEventCarriesTheExitCode) {
  // The local state lives in the user-data directory.
  base::ScopedTempDir user_data;
  ASSERT_TRUE(user_data.CreateUniqueTempDir());
  ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, user_data.GetPath()));
  LogKeeper keeper;
  AppClient browser(&keeper);
  engine::EngineClientBase client;
  client.browser = &browser;
  engine::SetEngineClient(&client);
  int code = engine::RunEngineBrowserMain(engine::ProcessMainParams(*base::CommandLine::ForCurrentProcess()));
  engine::SetEngineClient(nullptr);

  EXPECT_EQ(keeper.log, "will-finish-launching,ready true,whenReady,before-quit prevented,still running,quit 3");
  EXPECT_EQ(code, 3);
}

}  // namespace
}  // namespace runtime
