// Script URL loaders in a real script environment of the browser process, with a real session
// context: loads the application serves itself (custom schemes, interceptors, their bypass),
// restarts across schemes, the redirect bound, option errors and the option tables.
#include "runtime/api/net/url_loader_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "base/task/message_loop.h"
#include "engine/browser/network_service.h"
#include "net/tests/dns_test_server.h"
#include "net/http/body_buffer_pool.h"
#include "net/tests/http_test_server.h"
#include "runtime/api/net/url_loading_module.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

void CreateLoaderCall(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  CreateScriptUrlLoader(&args);
}

class UrlLoaderObjectTest : public test::ScriptTest {
 protected:
  UrlLoaderObjectTest() : server_(net::testing::HttpTestServerCommand(NET_TEST_SERVER)) {}

  void SetUp() override {
    ScriptTest::SetUp();
    ASSERT_GT(server_.port(), 0);
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath()));
    SessionContext* session_context = GetOrCreateSessionContext("loaders", true, base::VariantValue());
    SessionHandle session = GetOrCreateSession(isolate(), session_context);
    ASSERT_TRUE(session.session);
    SetGlobal("session", session.wrapper);
    // A small emitter for the loaders to inherit from.
    v8::Local<v8::Value> prototype = Run(
        "({ on(name, f) { (this._l ||= {})[name] = [...((this._l || {})[name] || []), f]; return this; },"
        "   emit(name, ...args) { const l = (this._l || {})[name] || []; l.forEach((f) => f.apply(this, args));"
        "     return l.length > 0; },"
        "   listenerCount(name) { return ((this._l || {})[name] || []).length; } })");
    ASSERT_TRUE(prototype->IsObject());
    SetEventEmitterPrototype(isolate(), prototype.As<v8::Object>());
    SetGlobal("createURLLoader", v8::Function::New(context(), &CreateLoaderCall).ToLocalChecked());
    SetGlobal("base", v8::String::NewFromUtf8(isolate(), server_.Url("").c_str()).ToLocalChecked());
    SetGlobal("quit", WrapNativeCallbackAsFunction(
                          isolate(), base::BindRepeating([](base::RunLoop** loop, ScriptArguments*) {
                            if (*loop) (*loop)->Quit();
                          }, &run_loop_), false));
    ASSERT_FALSE(Run(R"js(
      globalThis.p = session.protocolHandlers;
      globalThis.load = (options, hooks = {}) => {
        const result = { events: [], body: '' };
        const loader = createURLLoader(Object.assign({ session }, options));
        loader.on('headers-received', (event, url, info) => { result.events.push('headers'); result.url = url; result.status = info.statusCode; });
        loader.on('redirect', (event, redirect) => { result.events.push('redirect ' + redirect.newMethod + ' ' + redirect.newUrl); if (hooks.redirect) hooks.redirect(loader); });
        loader.on('data', (event, chunk, resume) => { result.body += String.fromCharCode(...new Uint8Array(chunk)); resume(); });
        loader.on('finished', () => { result.events.push('finished'); quit(); });
        loader.on('error', (event, text) => { result.events.push('error ' + text); quit(); });
        globalThis.result = result;
        return loader;
      };
    )js").IsEmpty()) << last_error();
  }
  void TearDown() override {
    ScriptTest::TearDown();
    GetSessionContextRegistry().clear();
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
  }

  // Runs the main thread until the script calls quit().
  void Wait() {
    base::RunLoop run_loop;
    run_loop_ = &run_loop;
    run_loop.Run();
    run_loop_ = nullptr;
  }
  std::string Result(const std::string& expression = "JSON.stringify(result)") { return RunAs<std::string>(expression); }

  net::testing::ChildServer server_;
  base::ScopedTempDir dir_;
  base::RunLoop* run_loop_ = nullptr;
};

TEST_F(UrlLoaderObjectTest, RestartsAcrossSchemesWithTheRedirectedMethodAndReferrer) {
  ASSERT_TRUE(RunAs<bool>("p.handleSchemeWithText('app', (request, reply) => reply({ mimeType: 'text/plain',"
                          "  data: [request.method, request.url, request.referrer, request.uploadData ? 'body' : 'no body'].join(' ') }))"));
  ASSERT_TRUE(RunAs<bool>("p.handleSchemeWithText('hop', (request, reply) => reply({ statusCode: 303,"
                          "  headers: { Location: 'app://host/landing' } }))"));
  ASSERT_FALSE(Run("load({ url: 'hop://x/', method: 'POST',"
                   "  body: new Uint8Array([1, 2]), referrer: 'http://ref.example/page', referrerPolicy: 'unsafe-url' })")
                   .IsEmpty());
  Wait();
  EXPECT_EQ(Result("result.events.join(',')"), "redirect GET app://host/landing,headers,finished");
  EXPECT_EQ(Result("result.body"), "GET app://host/landing http://ref.example/page no body");

  // A server may not send the load to the application's own scheme: nothing is restarted.
  ASSERT_FALSE(Run("load({ url: base + '/redirect?to=app://host/landing&code=303' })").IsEmpty());
  Wait();
  EXPECT_EQ(Result("result.events.join(',')"), "error net::ERR_UNSAFE_REDIRECT");

  // And back to the network: a handler's redirect to http.
  ASSERT_TRUE(RunAs<bool>("p.handleSchemeWithText('back', (request, reply) => reply({ statusCode: 307,"
                          "  headers: { Location: base + '/echo' } }))"));
  ASSERT_FALSE(Run("load({ url: 'back://x/', method: 'PUT', body: new Uint8Array([1, 2, 3]) })").IsEmpty());
  Wait();
  EXPECT_EQ(Result("result.events.join(',')"), "redirect PUT " + server_.Url("/echo") + ",headers,finished");
  EXPECT_THAT(Result("result.body"), ::testing::StartsWith("PUT 3 "));
}

TEST_F(UrlLoaderObjectTest, BoundsRestartsAndStopsWhenCancelledInARedirect) {
  ASSERT_TRUE(RunAs<bool>("p.handleSchemeWithText('self', (request, reply) => reply({ statusCode: 302,"
                          "  headers: { Location: request.url } }))"));
  ASSERT_FALSE(Run("load({ url: 'self://x/again' })").IsEmpty());
  Wait();
  EXPECT_EQ(Result("result.events.filter((e) => e.startsWith('redirect')).length"), "20");
  EXPECT_EQ(Result("result.events[result.events.length - 1]"), "error net::ERR_TOO_MANY_REDIRECTS");

  ASSERT_FALSE(Run("load({ url: 'self://x/' }, { redirect: (loader) => { loader.cancel(); quit(); } })").IsEmpty());
  Wait();
  // Whatever was on its way is dropped.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(Result("result.events.join(',')"), "redirect GET self://x/");
}

TEST_F(UrlLoaderObjectTest, InterceptorsServeTheNetworksSchemesUnlessBypassed) {
  ASSERT_TRUE(RunAs<bool>("p.interceptSchemeWithText('http', (request, reply) => reply({ data: 'intercepted' }))"));
  ASSERT_FALSE(Run("load({ url: base + '/dup' })").IsEmpty());
  Wait();
  EXPECT_EQ(Result("result.body"), "intercepted");
  ASSERT_FALSE(Run("load({ url: base + '/dup', bypassCustomProtocolHandlers: true })").IsEmpty());
  Wait();
  EXPECT_EQ(Result("result.body"), "dup");
}

TEST_F(UrlLoaderObjectTest, ReadsItsOptions) {
  // Unknown enumeration names and wrong types leave the defaults.
  v8::Local<v8::Value> loader =
      Run("globalThis.l = createURLLoader({ session, url: base + '/dup', mode: 'bogus', cache: 'only-if-cached',"
          "  credentials: 'omit', referrerPolicy: 'NO-REFERRER', destination: 'script', origin: 'not a url' }); l");
  ASSERT_TRUE(loader->IsObject()) << last_error();
  auto* object = UnwrapScriptObjectAs<ScriptUrlLoader>(isolate(), loader);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->request().mode, 0);
  EXPECT_EQ(object->request().load_flags, engine::kLoadOnlyFromCache | engine::kLoadSkipCacheValidation);
  EXPECT_EQ(object->request().credentials_mode, engine::kCredentialsOmit);
  EXPECT_EQ(object->request().referrer_policy, engine::kReferrerPolicyNever);
  EXPECT_EQ(object->request().destination, 13);
  EXPECT_EQ(object->request().request_initiator, std::optional<std::string>("null"));
  // A credentials mode given: cookies stay allowed.
  EXPECT_EQ(object->options(), kLoaderOptionSniffMimeType);
  ASSERT_FALSE(Run("l.on('error', (event, text) => { globalThis.cacheError = text; quit(); })").IsEmpty());
  Wait();
  EXPECT_EQ(Result("cacheError"), "net::ERR_CACHE_MISS");

  v8::Local<v8::Value> plain = Run("createURLLoader({ session, url: base + '/dup', useSessionCookies: false })");
  auto* defaults = UnwrapScriptObjectAs<ScriptUrlLoader>(isolate(), plain);
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ(defaults->options(), kLoaderOptionSniffMimeType | kLoaderOptionBlockAllCookies);
  EXPECT_EQ(defaults->request().credentials_mode, engine::kCredentialsInclude);
  EXPECT_EQ(defaults->request().referrer_policy, engine::kReferrerPolicyDefault);
  v8::Local<v8::Value> with_cookies = Run("createURLLoader({ session, url: base + '/dup', useSessionCookies: true })");
  EXPECT_EQ(UnwrapScriptObjectAs<ScriptUrlLoader>(isolate(), with_cookies)->options(), kLoaderOptionSniffMimeType);

  int32_t value = -1;
  EXPECT_FALSE(RequestModeFromText("CORS", &value));
  EXPECT_FALSE(CacheModeLoadFlags("reloa", &value));
  EXPECT_TRUE(CacheModeLoadFlags("reload", &value));
  EXPECT_EQ(value, engine::kLoadBypassCache);
}

// Lent chunks (`lendChunks: true`) hold their bytes until the listener resumes and are detached
// then, their blocks going back to the client at once: a long download reuses a handful of blocks
// with no collection in between. Kept chunks (the default) stay whole after the resume.
TEST_F(UrlLoaderObjectTest, LentChunksAreDetachedAtResumeAndTheirBlocksReused) {
  constexpr int kMiB = 32;
  struct Case {
    const char* options;
    const char* after_resume;  // the chunks' byte lengths once resumed
  };
  for (const Case& c : {Case{"lendChunks: true", "0"}, Case{"", "whole"}}) {
    SCOPED_TRACE(c.options);
    const size_t made_before = net::BodyBuffersMadeForTesting();
    ASSERT_FALSE(Run(std::string(R"js(
      globalThis.lent = { bytes: 0, wrong: 0, after: new Set(), copied: null, chunks: 0 };
      {
        const loader = createURLLoader({ session, url: base + '/sized?n=)js") + std::to_string(kMiB << 20) + "', " +
                     c.options + R"js( });
        loader.on('data', (event, chunk, resume) => {
          const bytes = new Uint8Array(chunk);
          // The pattern (i * 7) % 251 of the server, continued across chunks.
          for (let i = 0; i < bytes.length; i += 4093) if (bytes[i] !== ((lent.bytes + i) * 7) % 251) ++lent.wrong;
          if (lent.chunks++ === 0) lent.copied = chunk.slice(0, 16);
          lent.bytes += bytes.length;
          const length = chunk.byteLength;
          resume();
          lent.after.add(chunk.byteLength === length ? 'whole' : String(chunk.byteLength));
        });
        loader.on('finished', () => quit());
        loader.on('error', (event, text) => { lent.error = text; quit(); });
      }
    )js").IsEmpty()) << last_error();
    Wait();
    EXPECT_EQ(Result("String(lent.error)"), "undefined");
    EXPECT_EQ(RunAs<double>("lent.bytes"), double(kMiB << 20));
    EXPECT_EQ(RunAs<double>("lent.wrong"), 0);
    EXPECT_EQ(Result("[...lent.after].join(',')"), c.after_resume);
    // What the listener copied out before resuming keeps its bytes.
    EXPECT_EQ(Result("Array.from(new Uint8Array(lent.copied)).join(',')"),
              "0,7,14,21,28,35,42,49,56,63,70,77,84,91,98,105");
    if (std::string_view(c.options).empty()) continue;
    // 128 chunks through at most a few dozen blocks: the client's window (1 MiB), the loader's
    // queue (1 MiB) and the pool's spares, not one block per chunk.
    EXPECT_LE(net::BodyBuffersMadeForTesting() - made_before, 24u);
  }
}

// Kept chunks the listener lets go of come back to the client's pool while the download runs
// (young collections, not one block per chunk), and those the script holds on to stay whole and
// right to the end, however many collections ran meanwhile.
TEST_F(UrlLoaderObjectTest, KeptChunksLetGoComeBackAndHeldOnesStayWhole) {
  constexpr int kMiB = 32;
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "held" : "let go");
    const size_t made_before = net::BodyBuffersMadeForTesting();
    ASSERT_FALSE(Run(std::string(R"js(
      globalThis.kept = { bytes: 0, held: [], hold: )js") + (hold ? "true" : "false") + R"js( };
      {
        const loader = createURLLoader({ session, url: base + '/sized?n=)js" + std::to_string(kMiB << 20) + R"js(' });
        loader.on('data', (event, chunk, resume) => {
          if (kept.hold) kept.held.push(chunk);
          kept.bytes += chunk.byteLength;
          resume();
        });
        loader.on('finished', () => quit());
        loader.on('error', (event, text) => { kept.error = text; quit(); });
      }
    )js").IsEmpty()) << last_error();
    Wait();
    EXPECT_EQ(Result("String(kept.error)"), "undefined");
    EXPECT_EQ(RunAs<double>("kept.bytes"), double(kMiB << 20));
    if (!hold) {
      // 128 chunks through the client's window, the loader's queue, the pool's spares and the
      // few the listener let go of since the last collection, not one block per chunk (131 when
      // only whole-heap collections gave them back). The engine frees the buffers on its own
      // threads, later on a busy machine (up to 60 seen under load).
      EXPECT_LE(net::BodyBuffersMadeForTesting() - made_before, 96u);
      continue;
    }
    // Every byte of every held chunk, the pattern (i * 7) % 251 continued across chunks.
    EXPECT_EQ(Result(R"js(
      (() => {
        let at = 0, wrong = 0;
        for (const chunk of kept.held) {
          const bytes = new Uint8Array(chunk);
          for (let i = 0; i < bytes.length; ++i) if (bytes[i] !== ((at + i) * 7) % 251) ++wrong;
          at += bytes.length;
        }
        return `${at} ${wrong}`;
      })()
    )js"), std::to_string(kMiB << 20) + " 0");
    ASSERT_FALSE(Run("kept.held = []").IsEmpty());
  }
}

// A load's host is resolved by its network context: here the network service's built-in client
// asks dnsmasq, which alone knows the name.
TEST_F(UrlLoaderObjectTest, LoadsResolveTheirHostThroughTheNetworkService) {
  net::test::DnsmasqServer dns;
  ASSERT_TRUE(dns.Start({"local=/lane.test/", "host-record=web.lane.test,127.0.0.1"}));
  engine::NetworkService* service = engine::GetNetworkService();
  engine::StubResolverConfig config;
  config.built_in_resolver = true;
  service->ConfigureStubHostResolver(config);
  service->SetDnsConfigOverrides(net::test::OverridesEverythingFor(dns.endpoint()));
  const std::string port = std::to_string(server_.port());
  ASSERT_FALSE(Run("load({ url: 'http://web.lane.test:" + port + "/echo' })").IsEmpty()) << last_error();
  Wait();
  EXPECT_EQ(Result("result.events.join(',')"), "headers,finished");
  EXPECT_THAT(Result("result.body"), ::testing::StartsWith("GET "));
  ASSERT_FALSE(Run("load({ url: 'http://missing.lane.test:" + port + "/echo' })").IsEmpty()) << last_error();
  Wait();
  EXPECT_EQ(Result("result.events.join(',')"), "error net::ERR_NAME_NOT_RESOLVED");
  engine::ResetNetworkService();
}

}  // namespace
}  // namespace runtime
