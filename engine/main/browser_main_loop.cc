#include "engine/main/browser_main_loop.h"

#include "base/logging.h"
#include "base/task/message_loop.h"
#include "base/task/thread_pool.h"
#include "engine/browser/renderer_host.h"
#include "engine/main/task_observers.h"

namespace engine {
namespace {
BrowserMainLoop* g_main_loop = nullptr;
}  // namespace

BrowserMainLoop::BrowserMainLoop() {
  CHECK(!g_main_loop) << "one browser main loop per process";
  g_main_loop = this;
}

BrowserMainLoop::~BrowserMainLoop() { g_main_loop = nullptr; }

BrowserMainLoop* BrowserMainLoop::Get() { return g_main_loop; }

int BrowserMainLoop::Run(ProcessMainParams params) {
  base::MessageLoop message_loop;
  std::shared_ptr<base::SingleThreadTaskRunner> previous = base::GetBrowserThreadTaskRunner();
  // Every task of the thread runs between the observer calls: those posted through the browser
  // thread's runner and those posted through the thread's current runner alike (a script's promise
  // settled by one gets its microtask checkpoint as it ends).
  std::shared_ptr<base::SingleThreadTaskRunner> observed = CreateObservedTaskRunner(message_loop.task_runner());
  message_loop.SetCurrentTaskRunner(observed);
  base::SetBrowserThreadTaskRunner(observed);

  BrowserClient* client = GetEngineClient() ? GetEngineClient()->browser : nullptr;
  std::unique_ptr<BrowserStages> stages = client ? client->CreateBrowserMainStages() : nullptr;
  // Without the embedder's stages nothing could ever end the main loop.
  if (!stages) {
    LOG(ERROR) << "the browser has no main stages to run";
    base::SetBrowserThreadTaskRunner(previous);
    return 1;
  }
  BrowserStages* s = stages.get();

  int code = s->EarlySetup();
  if (code == 0) {
    s->ScriptSetup();
    s->SetUpUiToolkit();
    code = s->PrepareThreads();
  }
  if (code == 0) {
    s->AfterThreadsCreated();
    s->SetUpProcessServices();
    code = s->PrepareMainLoop();
  }
  if (code == 0) {
    base::RunLoop run_loop;
    s->HandOverMainLoop(run_loop);
    run_loop.Run();
    main_loop_ran_ = true;
    code = result_code_;
  } else {
    result_code_ = code;
  }
  s->TearDownAfterMainLoop();
  s->FinalTearDown();
  // Tasks still queued run no more. They go before the stages do: a task may hold what only the
  // stages' objects can release (a script promise of the embedder's isolate, say).
  message_loop.DestroyPendingTasks();
  stages.reset();
  // What the stages left to the pool (a file being stored) is done before the process ends,
  // within a bound, so a hung task cannot hold the exit.
  base::ThreadPool* pool = base::ThreadPool::GetInstanceIfCreated();
  if (pool && !pool->WaitUntilIdle(base::TimeDelta::FromSeconds(2)))
    LOG(WARNING) << "background tasks were still running at exit";
  // The browser's children end with it.
  EndRendererProcesses();
  // What the stages' teardown posted goes with the loop.
  base::SetBrowserThreadTaskRunner(previous);
  return code;
}

int RunEngineBrowserMain(ProcessMainParams params) {
  BrowserMainLoop main_loop;
  return main_loop.Run(std::move(params));
}

}  // namespace engine
