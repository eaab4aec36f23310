// The main function of a benchmark program that runs in one Node environment: Node and V8 set up
// once, an environment with its isolate locked and its context entered while `run` installs what
// the benchmarks call and runs them, then everything torn down in order.
#ifndef BRONTILE_BENCH_NODE_BENCH_MAIN_H_
#define BRONTILE_BENCH_NODE_BENCH_MAIN_H_

#include <benchmark/benchmark.h>
#include <node.h>
#include <uv.h>
#include <v8.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/common/isolate_data.h"

namespace bench {

inline int RunInNodeEnvironment(int argc, char** argv,
                                const std::function<void(v8::Isolate*, v8::Local<v8::Context>)>& run) {
  argv = uv_setup_args(argc, argv);
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> args = {argv[0]};
  std::unique_ptr<node::InitializationResult> result = node::InitializeOncePerProcess(
      args, {node::ProcessInitializationFlags::kNoInitializeV8,
             node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
  if (result->early_return() != 0) return result->exit_code();
  std::unique_ptr<node::MultiIsolatePlatform> platform = node::MultiIsolatePlatform::Create(2);
  v8::V8::InitializePlatform(platform.get());
  v8::V8::Initialize();
  {
    std::vector<std::string> errors;
    std::unique_ptr<node::CommonEnvironmentSetup> setup =
        node::CommonEnvironmentSetup::Create(platform.get(), &errors, result->args(), result->exec_args());
    if (!setup) {
      for (const std::string& error : errors) std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    v8::Isolate* isolate = setup->isolate();
    {
      v8::Locker locker(isolate);
      v8::Isolate::Scope isolate_scope(isolate);
      v8::HandleScope handle_scope(isolate);
      v8::Context::Scope context_scope(setup->context());
      run(isolate, setup->context());
      runtime::DisposeIsolateBindingData(isolate);
      node::Stop(setup->env());
    }
  }
  v8::V8::Dispose();
  v8::V8::DisposePlatform();
  node::TearDownOncePerProcess();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench

#endif  // BRONTILE_BENCH_NODE_BENCH_MAIN_H_
