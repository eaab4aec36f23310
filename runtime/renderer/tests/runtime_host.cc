// Runs an application the way the browser's start-up stages do, without the engine's windows:
// initialises the runtime, creates and loads the browser environment (which finds and runs the
// application), pumps until its code is loaded, starts polling and runs the main thread's task
// queue until the runtime loop has nothing left. Exits with the script's process.exitCode.
#include <uv.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/strings/utf.h"
#include "base/functional/callback.h"
#include "base/task/message_loop.h"
#include "runtime/common/saved_command_line.h"
#include "runtime/common/script_converter.h"
#include "runtime/renderer/runtime_environment.h"
#include "runtime/renderer/tests/script_host.h"

namespace {

void QuitWhenLoopIsDone(uv_loop_t* loop, base::RepeatingClosure quit) {
  if (!uv_loop_alive(loop)) {
    quit.Run();
    return;
  }
  base::GetCurrentTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), base::BindOnce(&QuitWhenLoopIsDone, loop, quit),
                                                base::Milliseconds(5));
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  // The arguments as given, as the executable's start-up keeps them: process.argv is made of them.
  std::vector<std::u16string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(base::Utf8ToUtf16(argv[i]));
  runtime::SaveCommandLineArguments(std::move(arguments));
  base::MessageLoop message_loop;
  int exit_code = 0;
  {
    runtime::testing::ScriptHost host(runtime::RuntimeKind::kBrowser);
    runtime::RuntimeBindings* bindings = host.bindings();
    v8::HandleScope handles(host.isolate());
    runtime::RuntimeEnvironmentHandle environment =
        runtime::CreateScriptEnvironment(bindings, host.context(), host.platform());
    if (!environment) return 70;
    bindings->SetRuntimeEnvironment(environment.get());
    runtime::LoadScriptEnvironment(bindings, environment.get());
    bindings->PumpLoopUntilAppCodeLoaded();
    bindings->PrepareEmbedThread();
    bindings->StartEventPolling();
    base::RunLoop run_loop;
    QuitWhenLoopIsDone(bindings->loop(), run_loop.QuitClosure());
    run_loop.Run();

    v8::Local<v8::Context> context = host.context();
    v8::Local<v8::Value> code;
    if (environment->process_object()
            ->Get(context, runtime::StringToScript(host.isolate(), "exitCode"))
            .ToLocal(&code) &&
        code->IsInt32())
      exit_code = code.As<v8::Int32>()->Value();
    bindings->SetRuntimeEnvironment(nullptr);
    host.ResetBindings();
    environment.reset();
  }
  return exit_code;
}
