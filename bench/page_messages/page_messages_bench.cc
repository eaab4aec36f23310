// Invoke round trips from a page to its page object and back, against round trips of the same
// bytes over the same frame channel between the same two ends (an echo on the browser side).
// Both run on the engine's page harness: the page (renderer) on this thread, the browser on the
// harness's browser thread with its own isolate.
//
// Invoke answers from the page object's emit; Handle goes through the main script's page
// messages (the framework's script, over a small event emitter in place of the runtime's) to a
// `pageMessages.handle` handler, as an application's invoke does.
//
//   build/ci/bench/page_messages/page_messages_bench --benchmark_min_time=0.5
// Ratio: Echo/<n> time over Invoke/<n> or Handle/<n> time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/logging.h"
#include "base/task/message_loop.h"
#include "engine/renderer/testing/page_harness.h"
#include "runtime/api/page/page_messages.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/tests/browser_script.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/renderer/page_messenger.h"
#include "runtime/renderer/serialized_value.h"

namespace {

constexpr char kEchoInterface[] = "bench.Echo";

// The few members of the runtime's event emitter that the page messages use.
constexpr char kSmallEmitter[] = R"JS(
globalThis.Emitter = class Emitter {
  listenersOf(name) { if (!this.table) this.table = new Map(); if (!this.table.has(name)) this.table.set(name, []); return this.table.get(name); }
  on(name, listener) { this.listenersOf(name).push(listener); return this; }
  once(name, listener) { const wrapped = (...args) => { this.off(name, wrapped); listener(...args); }; return this.on(name, wrapped); }
  off(name, listener) { const list = this.listenersOf(name); const at = list.indexOf(listener); if (at >= 0) list.splice(at, 1); return this; }
  emit(name, ...args) { const list = this.listenersOf(name); for (const listener of list.slice()) listener.apply(this, args); return list.length > 0; }
  listenerCount(name) { return this.listenersOf(name).length; }
  setMaxListeners() { return this; }
  removeAllListeners(name) { if (this.table) this.table.delete(name); return this; }
};
)JS";

// Answers every call with its own payload.
class EchoReceiver : public engine::ChannelReceiver {
 public:
  bool OnChannelMessage(uint32_t, engine::PayloadReader& payload, engine::ChannelResponder responder) override {
    std::string bytes;
    if (!payload.String(&bytes)) return false;
    engine::PayloadWriter writer;
    writer.String(bytes);
    responder.Reply(writer.TakeBytes());
    return true;
  }
};

struct Pages {
  Pages() : file(std::filesystem::temp_directory_path() / ("page-bench-" + std::to_string(::getpid()) + ".html")) {
    std::ofstream(file) << "<title>bench</title>";
    harness.add_browser_binders = [](engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
      runtime::FrameIpcHandler::BindForFrame(frame, registry);
      registry->AddInterface(kEchoInterface, base::BindRepeating([]() -> std::unique_ptr<engine::ChannelReceiver> {
                               return std::make_unique<EchoReceiver>();
                             }));
    };
    const std::string url = "file://" + file.string();
    harness.LoadUrl(url);
    harness.RunUntilLogged("loaded:" + url);
    v8::Isolate* isolate = harness.isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = harness.main_frame()->ScriptContextOf(engine::kMainWorldId);
    v8::Context::Scope scope(context);
    v8::Local<v8::Object> exports = v8::Object::New(isolate);
    runtime::InitPageMessagingModule(exports, v8::Undefined(isolate), context, nullptr);
    v8::Local<v8::String> ipc = v8::String::NewFromUtf8Literal(isolate, "ipc");
    context->Global()->Set(context, ipc, exports->Get(context, ipc).ToLocalChecked()).Check();
    harness.main_frame()->RunScriptInMainWorld("globalThis.answered = 0; globalThis.payload = {n: 1, text: 'ask'}");
    harness.OnBrowser([this] {
      browser = std::make_unique<runtime::testing::BrowserScript>();
      v8::HandleScope handles(browser->isolate());
      // Promise reactions of the handlers run when the native call into script returns, as the
      // runtime's callback scope runs them.
      browser->isolate()->SetMicrotasksPolicy(v8::MicrotasksPolicy::kAuto);
      // The emitter the page class inherits from, before the class is made.
      browser->Run(kSmallEmitter);
      v8::Local<v8::Value> emitter;
      CHECK(browser->context()->Global()->Get(browser->context(), browser->Text("Emitter")).ToLocal(&emitter));
      v8::Local<v8::Value> prototype = emitter.As<v8::Object>()
                                           ->Get(browser->context(), browser->Text("prototype"))
                                           .ToLocalChecked();
      runtime::SetEventEmitterPrototype(browser->isolate(), prototype.As<v8::Object>());
      runtime::PageObjectHandle page = runtime::GetOrCreatePageObject(browser->isolate(), harness.page());
      browser->SetGlobal("page", page.wrapper);
      std::ifstream script(PAGE_MESSAGES_MAIN_SCRIPT);
      browser->Run(std::string(std::istreambuf_iterator<char>(script), {}));
      browser->Run("globalThis.pageMessages = installPageMessages(page.constructor, Emitter);"
                   "pageMessages.handle('ask', (event, value) => value)");
    });
    echo = harness.main_frame()->interface_provider()->GetInterface(kEchoInterface);
    // The invoke's bytes, for the echo.
    v8::Local<v8::Value> value =
        v8::Script::Compile(context, v8::String::NewFromUtf8Literal(isolate, "payload")).ToLocalChecked()->Run(context).ToLocalChecked();
    engine::SerializedValueMessage message;
    runtime::SerializeScriptValue(isolate, v8::Array::New(isolate, &value, 1), &message);
    runtime::FrameworkChannelMessage framed;
    framed.channel = "ask";
    framed.arguments = std::move(message);
    engine::PayloadWriter writer;
    runtime::WriteFrameworkChannelMessage(runtime::kInvokeMethod, framed, &writer);
    echo_bytes = writer.TakeBytes();
  }
  ~Pages() {
    harness.OnBrowser([this] {
      runtime::DestroyExitCleanupMembers();
      browser.reset();
    });
    std::filesystem::remove(file);
  }

  void OnBrowserRun(const std::string& source) {
    harness.OnBrowser([&] {
      v8::HandleScope handles(browser->isolate());
      browser->Run(source);
    });
  }

  // Runs this thread's tasks until `done`.
  template <typename F>
  void Pump(F done) {
    while (!done()) base::RunLoop().RunUntilIdle();
  }

  std::filesystem::path file;
  engine::testing::PageHarness harness;
  std::unique_ptr<runtime::testing::BrowserScript> browser;
  engine::ChannelRemote echo;
  std::string echo_bytes;
};

Pages& GetPages() {
  static Pages* pages = new Pages();
  return *pages;
}

// Each iteration: `n` invokes in flight, then until all are answered.
void RunInvokes(benchmark::State& state) {
  Pages& pages = GetPages();
  const int n = static_cast<int>(state.range(0));
  const std::string send = "for (let i = 0; i < " + std::to_string(n) +
                           "; ++i) ipc.invoke(false, 'ask', payload).then(() => ++answered)";
  v8::Isolate* isolate = pages.harness.isolate();
  for (auto _ : state) {
    v8::HandleScope handles(isolate);
    pages.harness.main_frame()->RunScriptInMainWorld("answered = 0;" + send);
    pages.Pump([&] {
      v8::HandleScope inner(isolate);
      v8::Local<v8::Value> answered;
      return pages.harness.main_frame()->RunScriptInMainWorld("answered").ToLocal(&answered) &&
             answered->IsNumber() && answered.As<v8::Number>()->Value() >= n;
    });
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void Echo(benchmark::State& state) {
  Pages& pages = GetPages();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int answered = 0;
    for (int i = 0; i < n; ++i) {
      engine::PayloadWriter writer;
      writer.String(pages.echo_bytes);
      pages.echo.Call(1, std::move(writer), base::BindOnce([](int* count, std::string) { ++*count; }, &answered));
    }
    pages.Pump([&] { return answered >= n; });
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Answered by the page object's own emit.
void Invoke(benchmark::State& state) {
  GetPages().OnBrowserRun("page.emit = (name, event, internal, channel, value) => event.replyTarget.sendReply(value)");
  RunInvokes(state);
}

// Answered by the main script's handler.
void Handle(benchmark::State& state) {
  GetPages().OnBrowserRun("delete page.emit");
  RunInvokes(state);
}

BENCHMARK(Invoke)->Arg(1)->Arg(64);
BENCHMARK(Handle)->Arg(1)->Arg(64)->Arg(10000);
BENCHMARK(Echo)->Arg(1)->Arg(64)->Arg(10000);

}  // namespace
