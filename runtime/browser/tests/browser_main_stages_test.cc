/*
 * Drives BrowserMainStages through the engine's real main function, and separately checks its
 * teardown and the media strings. In the full run StagesClient creates the stages, attaches a
 * StageRecorder and installs a small entry script. The recorder notes each lifetime notification,
 * polls until the script's timer has fired, then sets exit codes and quits, after which the test
 * reads its log and fields. The teardown test calls the stages directly on a filled session
 * registry and reads the order of destruction from the contexts' destructors.
 */
#include "runtime/browser/browser_main_stages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "base/task/message_loop.h"
#include "engine/browser/extensions/context_services.h"
#include "engine/browser/extensions/extension_system.h"
#include "engine/main/browser_main_loop.h"
#include "runtime/browser/session_context.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

// Needs an entered context on the isolate. A name that is not defined yet reads as undefined and
// gives false, as does a failed lookup, so callers can poll with it.
bool ScriptGlobalIsTrue(const char* name) {
  v8::Isolate* isolate = GetScriptIsolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> value;
  return context->Global()
             ->Get(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked())
             .ToLocal(&value) &&
         value->IsTrue();
}

// Records the lifetime notifications; once the loop runs it waits for the entry script's timer,
// then sets two exit codes and quits.
class StageRecorder : public AppLifetimeObserver {
 public:
  void OnBeforeThreads() override { log.push_back("before-threads"); }
  void OnLaunchStarting() override { log.push_back("launch-starting"); }
  void OnLaunched(VariantValue info) override {
    log.push_back(info.is_dict() && info.GetDict().empty() ? "launched" : "launched-with-info");
  }
  void OnBeforeMainLoop() override {
    log.push_back("before-main-loop");
    // Sampled here because the clients are gone again by the time the test can look.
    extension_clients_installed = engine::extensions::GetExtensionsClient() &&
                                  engine::extensions::GetExtensionsBrowserClient() &&
                                  engine::ContextServiceManager::GetInstance()->IsRegistered("ExtensionSystemService");
    BrowserMainStages* stages = GetBrowserMainStages();
    // Before the main loop takes over, setting a code is refused and leaves the stored code at 0,
    // not 5.
    set_before_hand_over = stages->SetExitCode(5);
    code_before_hand_over = stages->GetExitCode();
    PostCheck();
  }
  void OnQuit() override { log.push_back("quitting"); }

  void PostCheck() {
    // The task holds a plain pointer to the recorder, which lives in the test function until the
    // engine's main has returned.
    base::GetBrowserThreadTaskRunner()->PostDelayedTask(
        base::SourceLocation::Current(), base::BindOnce([](StageRecorder* self) { self->Check(); }, this),
        base::Milliseconds(1));
  }
  void Check() {
    // The script's timer needs about 5 ms, so the check posts itself again every millisecond until
    // the flag is set.
    if (!ScriptGlobalIsTrue("timerFired")) {
      PostCheck();
      return;
    }
    log.push_back("timer-fired");
    BrowserMainStages* stages = GetBrowserMainStages();
    code_after_hand_over = stages->GetExitCode();
    // Both calls must succeed, and the later one wins: the run ends with 7.
    set_after_hand_over = stages->SetExitCode(5) && stages->SetExitCode(7);
    PostQuitToMainThread();
  }

  std::vector<std::string> log;
  // The starting values are the opposite of what the test expects, or -1 for the codes, so a
  // notification that never arrives makes the test fail.
  bool extension_clients_installed = false;
  bool set_before_hand_over = true;
  int code_before_hand_over = -1;
  bool set_after_hand_over = false;
  int code_after_hand_over = -1;
};

class StagesClient : public engine::BrowserClient {
 public:
  explicit StagesClient(StageRecorder* recorder) : recorder_(recorder) {}
  std::unique_ptr<engine::BrowserStages> CreateBrowserMainStages() override {
    auto stages = std::make_unique<BrowserMainStages>();
    // Added before the stages go to the engine, so that even the first notification is recorded.
    stages->app_lifetime()->AddObserver(recorder_);
    // An unhandled rejection warns and leaves the application running. The interval keeps the
    // runtime loop from running dry, which would end the application before the test quits it.
    SetBuiltinScriptForTesting(GetSetupScriptId(RuntimeKind::kBrowser),
                               "Promise.reject(new Error('nobody handles this'));"
                               "setTimeout(() => { globalThis.timerFired = true; }, 5);"
                               "setInterval(() => {}, 60000);"
                               "process.markAppCodeLoaded();");
    return stages;
  }

 private:
  StageRecorder* recorder_;
};

TEST(BrowserMainStagesTest, RunsTheStagesAroundTheMainLoopAndAnswersTheLastExitCode) {
  // The local state lives in the user-data directory.
  base::ScopedTempDir user_data;
  ASSERT_TRUE(user_data.CreateUniqueTempDir());
  ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, user_data.GetPath()));
  StageRecorder recorder;
  StagesClient browser(&recorder);
  engine::EngineClientBase client;
  client.browser = &browser;
  engine::SetEngineClient(&client);
  int code = engine::RunEngineBrowserMain(engine::ProcessMainParams(*base::CommandLine::ForCurrentProcess()));
  // The client lives on this function's stack, so the engine must not keep pointing at it.
  engine::SetEngineClient(nullptr);

  EXPECT_THAT(recorder.log, ElementsAre("before-threads", "launch-starting", "launched",
                                        "before-main-loop", "timer-fired", "quitting"));
  EXPECT_FALSE(recorder.set_before_hand_over);
  EXPECT_EQ(recorder.code_before_hand_over, 0);
  EXPECT_EQ(recorder.code_after_hand_over, 0);
  EXPECT_TRUE(recorder.set_after_hand_over);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(GetBrowserMainStages(), nullptr);
  // The extension clients are there from the loop's preparation until the teardown.
  EXPECT_TRUE(recorder.extension_clients_installed);
  EXPECT_EQ(engine::extensions::GetExtensionsClient(), nullptr);
  EXPECT_EQ(engine::extensions::GetExtensionsBrowserClient(), nullptr);
}

// Writes its key on destruction: partition b in memory gives "b(memory)", and the default on-disk
// context gives an empty string. The key belongs to the base class, so it is still alive in this
// destructor.
class RecordedContext : public SessionContext {
 public:
  RecordedContext(const SessionContextKey& key, std::vector<std::string>* log)
      : SessionContext(key, base::VariantValue()), log_(log) {}
  ~RecordedContext() override { log_->push_back(key().location + (key().in_memory ? "(memory)" : "")); }

 private:
  std::vector<std::string>* log_;
};

TEST(BrowserMainStagesTest, TeardownDestroysTheDefaultSessionContextLast) {
  base::MessageLoop loop;
  std::vector<std::string> destroyed;
  auto add = [&](std::string partition, bool in_memory) {
    SessionContextKey key{SessionContextKey::kPartitionName, std::move(partition), in_memory};
    GetSessionContextRegistry()[key] = std::make_unique<RecordedContext>(key, &destroyed);
  };
  {
    BrowserMainStages stages;
    add("", false);
    add("", true);
    add("persist:a", false);
    add("b", true);
    stages.TearDownAfterMainLoop();
    // The context with an empty partition that is not in memory is the default one and goes last,
    // though it was added first. The others do not follow the order of adding: b came after
    // persist:a but goes before it.
    EXPECT_THAT(destroyed, ElementsAre("(memory)", "b(memory)", "persist:a", ""));
    EXPECT_TRUE(GetSessionContextRegistry().empty());

    // Without a default context the registry still ends empty.
    destroyed.clear();
    add("c", false);
    stages.TearDownAfterMainLoop();
    EXPECT_THAT(destroyed, ElementsAre("c"));
    EXPECT_TRUE(GetSessionContextRegistry().empty());
  }
}

TEST(BrowserMainStagesTest, MediaStringsNameTheTwoAudioDevices) {
  // Starts with text in it to show that the string is replaced. Index 2 names no device and leaves
  // the string empty.
  std::u16string text = u"stale";
  ProvideMediaString(&text, 0);
  EXPECT_FALSE(text.empty());
  std::u16string communications;
  ProvideMediaString(&communications, 1);
  EXPECT_FALSE(communications.empty());
  EXPECT_NE(text, communications);
  ProvideMediaString(&text, 2);
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace runtime
