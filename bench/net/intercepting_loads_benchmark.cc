// Small custom-protocol loads through the intercepting factory of a session whose request hooks
// have a listener that answers every stage at once, against the same loads on the custom-protocol
// factory alone. The handler is a script function that replies with a short text. Each iteration
// runs kLoadsPerRound loads of each kind back to back, then the loop's tasks; "ratio" is the
// median of the per-iteration ratios and "ours_ns" / "baseline_ns" the cost of one load.
#include <benchmark/benchmark.h>
#include <tuple>
#include <v8.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "bench/node_bench_main.h"
#include "engine/browser/url_loader_client.h"
#include "runtime/browser/net/intercepting_loader_factory.h"
#include "runtime/browser/net/protocol_loader_factory.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_converter.h"

namespace {

// Measures what the intercepting layer adds to a custom-protocol load. Both sides end in the same
// protocol factory and script handler; one of them goes through InterceptingLoaderFactory with
// hooks that never hold a load back. Each iteration times a round of each kind with OneRound,
// which creates the loads and then drains the message loop. The main function must set g_isolate
// and install the script handler before the benchmarks run, since every load calls into script.
constexpr int kLoadsPerRound = 10000;

// Null until main sets it; the protocol handler reads it when a load arrives, not when the handler
// is made.
v8::Isolate* g_isolate = nullptr;

// Hands each load to the script's global `handler` as (url, reply).
runtime::ProtocolHandler ScriptHandler() {
  return base::BindRepeating([](const engine::ResourceRequest& request, runtime::ProtocolReplyCallback reply) {
    // Frees the handles of this load on return. Without it, those of all 10,000 loads in a round
    // would pile up in the enclosing scope.
    v8::HandleScope scope(g_isolate);
    v8::Local<v8::Context> context = g_isolate->GetCurrentContext();
    v8::Local<v8::Value> handler =
        context->Global()->Get(context, runtime::StringToScript(g_isolate, "handler")).ToLocalChecked();
    v8::Local<v8::Value> args[] = {runtime::StringToScript(g_isolate, request.url.spec()),
                                   runtime::OnceCallbackToScriptFunction(g_isolate, std::move(reply))};
    std::ignore = handler.As<v8::Function>()->Call(context, context->Global(), 2, args);
  });
}

// A listener on every stage that lets each load go on at once.
class GoOnHooks : public runtime::NetworkHooksInterface {
 public:
  bool WebRequestHasListeners() override { return true; }
  int32_t DispatchWebRequestBlockingStage0(const runtime::InterceptedRequestInfo&, const engine::ResourceRequest&,
                                           runtime::HooksResultCallback, engine::PageUrl*) override {
    return runtime::kHooksGoOn;
  }
  int32_t DispatchWebRequestBlockingStage1(const runtime::InterceptedRequestInfo&, const engine::ResourceRequest&,
                                           runtime::HooksHeadersCallback, engine::HttpRequestHeaders*) override {
    return runtime::kHooksGoOn;
  }
  int32_t DispatchWebRequestBlockingStage2(const runtime::InterceptedRequestInfo&, const engine::ResourceRequest&,
                                           runtime::HooksResultCallback, const engine::HttpResponseHeaders*,
                                           base::RefPtr<engine::HttpResponseHeaders>*) override {
    return runtime::kHooksGoOn;
  }
  void DispatchWebRequestStage0(const runtime::InterceptedRequestInfo&, const engine::ResourceRequest&,
                                const engine::HttpRequestHeaders&) override {}
  void DispatchWebRequestStage1(const runtime::InterceptedRequestInfo&, const engine::ResourceRequest&,
                                const engine::PageUrl&) override {}
  void DispatchWebRequestStage2(const runtime::InterceptedRequestInfo&, const engine::ResourceRequest&) override {}
  void DispatchWebRequestCompletedStage(const runtime::InterceptedRequestInfo&, const engine::ResourceRequest&,
                                        int32_t) override {}
  void DispatchWebRequestFailedStage(const runtime::InterceptedRequestInfo&, const engine::ResourceRequest&,
                                     int32_t) override {}
  void ForgetWebRequest(const runtime::InterceptedRequestInfo&) override {}
  // Public so that the benchmark can hand the factory a weak reference to this object on the
  // stack.
  base::WeakReferenceFactory<runtime::NetworkHooksInterface> weak_factory{this};
};

// One client receives the events of every load of its kind. Its counters are never reset, so they
// cover all iterations, and a load that ends with an error does not raise the completed count.
class CountingClient : public engine::UrlLoaderClient {
 public:
  void OnReceiveRedirect(const engine::RedirectInfo&, const engine::UrlResponseHead&) override {}
  void OnReceiveResponse(const engine::UrlResponseHead&) override {}
  void OnReceiveBodyChunk(std::string chunk) override { bytes += chunk.size(); }
  void OnComplete(const engine::UrlLoaderCompletionStatus& status) override {
    if (status.error_code == 0) ++completed;
  }
  // Each load gets its own remote, all pointing at this one object.
  engine::UrlLoaderClientRemote Bind() { return engine::UrlLoaderClientRemote(weak_factory_.GetWeakReference()); }
  int completed = 0;
  size_t bytes = 0;

 private:
  // Declared last and so destroyed first, which invalidates the weak references before the
  // counters go away.
  base::WeakReferenceFactory<engine::UrlLoaderClient> weak_factory_{this};
};

// Returns the nanoseconds taken by the whole round, not by one load. Building the request and
// parsing its URL are inside the timing for both kinds, so they weigh equally on both sides of the
// ratio.
double OneRound(engine::UrlLoaderFactory* factory, CountingClient* client) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLoadsPerRound; ++i) {
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse("app://host/scripts/c.js");
    factory->CreateLoader(std::move(request), client->Bind());
  }
  // Runs the tasks the loads have posted while the clock is still going, so that their cost is
  // charged to this round and not to the next one of the other kind.
  base::RunLoop().RunUntilIdle();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_InterceptedCustomProtocolLoads(benchmark::State& state) {
  // Declared before the factory that refers to it weakly, and therefore destroyed after it.
  GoOnHooks hooks;
  base::RefPtr<engine::UrlLoaderFactory> protocol = runtime::CreateProtocolLoaderFactory(runtime::kResponseText,
                                                                                         ScriptHandler());
  // Wraps the very factory used as the baseline, so the two rounds differ only by the
  // interception.
  auto intercepting = base::MakeRefCounted<runtime::InterceptingLoaderFactory>(
      hooks.weak_factory.GetWeakReference(), nullptr, 1, 1, runtime::ProxiedLoadPurpose::kSubresource, protocol);
  CountingClient ours_client, baseline_client;
  std::vector<double> ratios;
  double ours_total = 0, baseline_total = 0;
  for (auto _ : state) {
    const double ours = OneRound(intercepting.get(), &ours_client);
    const double baseline = OneRound(protocol.get(), &baseline_client);
    ours_total += ours;
    baseline_total += baseline;
    // The two rounds of a pair run back to back, so slow drift in machine speed affects both and
    // largely cancels in their ratio. With 30 ms against 20 ms the ratio is 1.5.
    ratios.push_back(ours / baseline);
  }
  // Both clients are offered the same number of loads, so a load lost on one side makes the counts
  // differ; the zero test covers the case where neither side finished any.
  if (ours_client.completed != baseline_client.completed || ours_client.completed == 0)
    state.SkipWithError("a load did not complete");
  std::sort(ratios.begin(), ratios.end());
  // With an even number of ratios this takes the upper of the two middle ones: for four, index 2,
  // the third smallest.
  state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  // Three iterations make 30,000 loads of each kind, so a total of 60,000,000 ns would be reported
  // as 2,000 ns.
  const double loads = static_cast<double>(state.iterations()) * kLoadsPerRound;
  state.counters["ours_ns"] = ours_total / loads;
  state.counters["baseline_ns"] = baseline_total / loads;
}
BENCHMARK(BM_InterceptedCustomProtocolLoads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Created before the Node environment and alive until it has finished, since OneRound runs its
  // tasks on this thread's loop.
  base::MessageLoop loop;
  return bench::RunInNodeEnvironment(argc, argv, [&](v8::Isolate* isolate, v8::Local<v8::Context> context) {
    g_isolate = isolate;
    // The handler is stored on globalThis because ScriptHandler looks it up by name on the
    // context's global object for each load. It replies within the call, with a two-byte body.
    v8::Local<v8::Script> script =
        v8::Script::Compile(context, runtime::StringToScript(isolate, "globalThis.handler = (url, reply) => reply('ok')"))
            .ToLocalChecked();
    std::ignore = script->Run(context);
    benchmark::RunSpecifiedBenchmarks();
  });
}
