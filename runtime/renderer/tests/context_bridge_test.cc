// The context bridge between the main world (0) and the framework's world (999) of one real frame
// on the engine's page harness: value passing, function and promise proxies, the world-bridge
// module, the renderer's modules and the main world's embedded-page overrides.
#include "runtime/renderer/context_bridge.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "base/crash_keys.h"
#include "base/feature_list.h"
#include "engine/renderer/script_engine.h"
#include "engine/renderer/testing/page_harness.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/js/builtin_scripts.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/process_kind.h"
#include "runtime/renderer/builtin_modules.h"
#include "runtime/renderer/crash_key_module.h"
#include "runtime/renderer/frame_world_observer.h"
#include "runtime/renderer/page_messenger.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/renderer/renderer_message_service.h"
#include "runtime/renderer/runtime_environment.h"
#include "runtime/renderer/web_frame_object.h"
#include "runtime/renderer/world_bridge_module.h"

namespace runtime {
namespace {

constexpr int kMain = engine::kMainWorldId;
constexpr int kFramework = kIsolatedWorldId;

v8::Local<v8::String> Text(v8::Isolate* isolate, const std::string& text) {
  return v8::String::NewFromUtf8(isolate, text.c_str()).ToLocalChecked();
}

std::string ToText(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text ? *text : "";
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest()
      : page_(std::filesystem::temp_directory_path() / ("bridge-" + std::to_string(::getpid()) + ".html")) {
    harness_.on_isolate_disposing = [](v8::Isolate* isolate) { DisposeIsolateBindingData(isolate); };
    harness_.override_preferences = [this](engine::PagePreferencesRecord* preferences) {
      preferences->useIsolatedWorld = isolated_world_;
      preferences->embeddedPagesEnabled = embedded_pages_;
    };
  }
  ~BridgeTest() override { std::filesystem::remove(page_); }

  void SetUp() override { Load("<p id=para>text</p>"); }

  // Loads `body` as the page, makes world 999 and gives both worlds the world bridge as `bridge`.
  void Load(const std::string& body) {
    std::ofstream(page_) << "<!doctype html><title>bridge</title><body>" << body << "</body>";
    const std::string url = "file://" + page_.string();
    harness_.browser_log().Clear();
    harness_.LoadUrl(url);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));
    InstallModule(kMain, &InitWorldBridgeModule, "bridge");
    InstallModule(kFramework, &InitWorldBridgeModule, "bridge");
  }

  // Runs a module's initialiser in the world's context and stores its exports as `name`.
  void InstallModule(int world, LinkedModuleInitializer init, const std::string& name) {
    v8::HandleScope handles(isolate());
    (void)frame()->RunScriptInWorld(world, "0");
    v8::Local<v8::Context> context = frame()->ScriptContextOf(world);
    v8::Context::Scope scope(context);
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    init(exports, v8::Undefined(isolate()), context, nullptr);
    context->Global()->Set(context, Text(isolate(), name), exports).Check();
  }

  v8::Isolate* isolate() { return harness_.isolate(); }
  engine::RenderFrame* frame() { return harness_.main_frame(); }
  v8::Local<v8::Context> ContextOf(int world) { return frame()->ScriptContextOf(world); }

  // The completion value of `source` in the world as text, or "threw <name>: <message>".
  std::string Run(int world, const std::string& source) {
    v8::HandleScope handles(isolate());
    v8::Local<v8::Value> result;
    const std::string wrapped = "(() => { try { return String((0, eval)(" + Quote(source) +
                                ")) } catch (e) { return 'threw ' + (e && e.name) + ': ' + (e && e.message) } })()";
    if (!frame()->RunScriptInWorld(world, wrapped).ToLocal(&result)) return "<failed>";
    return ToText(isolate(), result);
  }
  static std::string Quote(const std::string& source) {
    std::string quoted = "'";
    for (char c : source) {
      if (c == '\\' || c == '\'') quoted += '\\';
      if (c == '\n') {
        quoted += "\\n";
        continue;
      }
      quoted += c;
    }
    return quoted + "'";
  }

  // Passes the value of `source` (evaluated in world 999) to the main world as the global `got`.
  // "" on success; otherwise "threw <name>: <message>" and whether the error belongs to world 999.
  std::string PassToMain(const std::string& source, bool dynamic_properties = false) {
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> from = ContextOf(kFramework);
    v8::Local<v8::Context> to = ContextOf(kMain);
    v8::Local<v8::Value> value;
    if (!frame()->RunScriptInWorld(kFramework, source).ToLocal(&value)) return "<failed>";
    BridgeObjectCache cache;
    v8::TryCatch try_catch(isolate());
    v8::Context::Scope scope(to);
    v8::Local<v8::Value> passed;
    if (!PassValueAcrossWorlds(from, to, value, from->Global(), &cache, dynamic_properties, 0,
                               BridgeErrorSide::kSourceSide)
             .ToLocal(&passed)) {
      if (!try_catch.HasCaught()) return "failed without an exception";
      v8::Local<v8::Object> error = try_catch.Exception().As<v8::Object>();
      std::string text = "threw " + ToText(isolate(), error->Get(to, Text(isolate(), "name")).ToLocalChecked()) +
                         ": " + ToText(isolate(), error->Get(to, Text(isolate(), "message")).ToLocalChecked());
      if (error->GetCreationContextChecked() != from) text += " (not in the source world)";
      return text;
    }
    to->Global()->Set(to, Text(isolate(), "got"), passed).Check();
    return "";
  }

  // The renderer client of the overrides tests: its frames' observers call it until the harness
  // has destroyed the frames.
  std::optional<RendererClientCommon> client_;
  engine::testing::PageHarness harness_;
  std::filesystem::path page_;
  bool isolated_world_ = true;
  bool embedded_pages_ = false;
};

TEST_F(BridgeTest, PrimitivesComeBackIdentical) {
  v8::HandleScope handles(isolate());
  v8::Local<v8::Context> from = ContextOf(kFramework);
  v8::Local<v8::Context> to = ContextOf(kMain);
  for (const char* source : {"'abc'", "42", "true", "null", "undefined", "Symbol('s')", "10n", "-0"}) {
    v8::Local<v8::Value> value = frame()->RunScriptInWorld(kFramework, source).ToLocalChecked();
    BridgeObjectCache cache;
    v8::Local<v8::Value> passed;
    ASSERT_TRUE(PassValueAcrossWorlds(from, to, value, from->Global(), &cache, false, 0, BridgeErrorSide::kSourceSide)
                    .ToLocal(&passed))
        << source;
    EXPECT_TRUE(passed->SameValue(value)) << source;
  }
}

TEST_F(BridgeTest, PassesValuesByKind) {
  struct Case {
    const char* source;  // in world 999
    const char* check;   // in world 0, over `got`
  };
  const Case cases[] = {
      // One proxy per source object, a destination-world plain object.
      {"(() => { const s = {x: 1}; return {a: s, b: s} })()",
       "got.a === got.b && got.a.x === 1 && Object.getPrototypeOf(got) === Object.prototype"},
      {"(() => { const o = {n: 1}; o.self = o; return o })()", "got.self === got && got.n === 1"},
      {"(() => { let o = {leaf: true}; for (let i = 0; i < 400; ++i) o = {o}; return o })()",
       "(() => { let o = got; for (let i = 0; i < 400; ++i) o = o.o; return o.leaf })()"},
      // Many objects in one pass, one of them met again after all the others.
      {"(() => { const first = {n: 0}; const list = [first]; for (let i = 1; i < 20; ++i) list.push({n: i});"
       " list.push(first); return {list, again: list} })()",
       "got.list.length === 21 && got.list[20] === got.list[0] && got.again === got.list && got.list[19].n === 19 &&"
       " new Set(got.list).size === 20"},
      {"[1, 'two', {three: 3}, [4]]", "got instanceof Array && got.length === 4 && got[2].three === 3 && got[3][0] === 4"},
      {"(() => { const o = {}; o[7] = 'seven'; o[Symbol.for('s')] = 's'; return o })()",
       "got[7] === 'seven' && got[Symbol.for('s')] === 's'"},
      // Own enumerable keys in the source's order (indices, names, symbols), whatever the object's
      // storage; non-enumerable keys stay behind, and a key an earlier getter deleted is left out.
      {"(() => { const o = {b: 1, 2: 'two', [Symbol.for('t')]: 't', a: 2, 1: 'one', [Symbol.for('s')]: 's'};"
       " Object.defineProperty(o, 'hidden', {value: 0}); return o })()",
       "Reflect.ownKeys(got).map(String).join() === '1,2,b,a,Symbol(t),Symbol(s)'"},
      {"(() => { const o = {z: 1, y: 2, [Symbol.for('u')]: 3}; delete o.z; o[100000] = 4; o.x = 5; return o })()",
       "Reflect.ownKeys(got).map(String).join() === '100000,y,x,Symbol(u)'"},
      {"({get a() { delete this.b; return 1 }, b: 2, c: 3})", "Object.keys(got).join() === 'a,c' && got.a === 1"},
      // Symbols alone, or behind names of a shape seen before; a non-enumerable symbol stays
      // behind, and keys are listed before any getter runs (one that adds a key adds nothing here,
      // one that deletes a symbol leaves it out).
      {"({[Symbol.for('only')]: 1})", "Reflect.ownKeys(got).map(String).join() === 'Symbol(only)'"},
      {"(() => { const make = () => ({n: 1, text: 'ask'}); make(); const o = make();"
       " o[Symbol.for('s')] = 2; Object.defineProperty(o, Symbol.for('h'), {value: 3, enumerable: false});"
       " return o })()",
       "Reflect.ownKeys(got).map(String).join() === 'n,text,Symbol(s)' && got.n === 1 && got[Symbol.for('s')] === 2"},
      {"({get a() { this.late = 1; this[Symbol.for('late')] = 1; delete this[Symbol.for('gone')]; return 1 },"
       " [Symbol.for('gone')]: 2, [Symbol.for('kept')]: 3})",
       "Reflect.ownKeys(got).map(String).join() === 'a,Symbol(kept)'"},
      // An own "__proto__" key stays a data property of the proxy.
      {"JSON.parse('{\"__proto__\": {\"polluted\": true}}')",
       "Object.getPrototypeOf(got) === Object.prototype && got.polluted === undefined &&"
       " Object.getOwnPropertyDescriptor(got, '__proto__').value.polluted === true"},
      // Cloned through the serializer.
      {"new Date(1234567890123)", "got instanceof Date && got.getTime() === 1234567890123"},
      {"new Map([['k', 1]])", "got instanceof Map && got.get('k') === 1"},
      {"new Uint8Array([1, 2])", "got instanceof Uint8Array && got[1] === 2"},
      {"/a+b/g", "got instanceof RegExp && got.source === 'a+b' && got.flags === 'g'"},
      // Errors carry their message only.
      {"(() => { const e = new TypeError('bad'); e.extra = 1; return e })()",
       "got.constructor === Error && got.message === 'bad' && got.extra === undefined"},
      // The engine's own objects: the same element and blob, wrapped for this world.
      {"document.body", "got === document.body"},
      {"document.getElementById('para')", "got === document.getElementById('para') && got.id === 'para'"},
      {"new Blob(['hello'], {type: 'text/plain'})", "got.size === 5 && got.type === 'text/plain'"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(PassToMain(c.source), "") << c.source;
    EXPECT_EQ(Run(kMain, c.check), "true") << c.source;
  }
}

// A bridged array's elements are its own, whatever the destination world's Array.prototype holds.
TEST_F(BridgeTest, ArrayElementsAreOwnDataWhateverThePrototypeHolds) {
  ASSERT_EQ(Run(kMain, "var taken = 0; Object.defineProperty(Array.prototype, 0, {set(v) { ++taken }, "
                       "configurable: true}); 'ok'"),
            "ok");
  for (const char* value : {"[{secret: 1}]", "[[{secret: 1}]]"}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(PassToMain(value), "");
    EXPECT_EQ(Run(kMain, "Object.getOwnPropertyNames(got).join() + ':' + taken"), "0,length:0");
  }
  Run(kMain, "delete Array.prototype[0]");
}

TEST_F(BridgeTest, FailuresFailTheWholePass) {
  const std::string depth = std::string("threw TypeError: ") + kBridgeDepthMessage;
  const std::string kCloneError = "threw Error: An object could not be cloned.";
  struct Case {
    const char* source;
    std::string expected;
  };
  const Case cases[] = {
      // An array is cached only once its elements are passed.
      {"(() => { const a = [1]; a.push(a); return a })()", depth},
      // Two per object level: 600 levels reach 1000.
      {"(() => { let o = {}; for (let i = 0; i < 600; ++i) o = {o}; return o })()", depth},
      {"(() => { let a = []; for (let i = 0; i < 1000; ++i) a = [a]; return a })()", depth},
      {"new Map([['f', () => 1]])", kCloneError},
      {"({ok: 1, bad: new Map([['f', () => 1]])})", kCloneError},
      // A throwing getter or element read fails the pass too.
      {"({get boom() { throw new Error('getter') }})", "threw Error: getter"},
      {"(() => { const a = [1]; Object.defineProperty(a, 0, {get() { throw new Error('element') }}); return a })()",
       "threw Error: element"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PassToMain(c.source), c.expected) << c.source;
    EXPECT_EQ(Run(kMain, "typeof got"), "undefined") << c.source;
  }
}

TEST_F(BridgeTest, ProxiesFunctions) {
  ASSERT_EQ(Run(kFramework, R"(
    const f = () => 'f';
    const holder = {
      f,
      isOriginal(g) { return g === f },
      receiver() { return this === holder },
      throwType() { throw new TypeError('typed') },
      throwString() { throw 'plain text' },
      throwNull() { throw null },
      throwObject() { throw {a: 1, nested: {b: [2]}, fn() { return 'from the thrower' }} },
      make() { return {x: 1, back: f} },
      returnsFunction() { return () => 'inner' },
      identity(v) { return v },
      tooDeep() { let o = {}; for (let i = 0; i < 600; ++i) o = {o}; return o },
    };
    bridge.exposeApiInWorld(0, 'api', holder);
    'ok'
  )"),
            "ok");
  struct Case {
    const char* call;  // in world 0
    std::string expected;
  };
  const Case cases[] = {
      {"api.f()", "f"},
      {"api.f.length === 0 && api.f !== undefined", "true"},
      // A proxy going back to its own world is the function it stands for.
      {"api.isOriginal(api.f)", "true"},
      {"api.receiver.call({})", "true"},
      {"(() => { try { api.throwType() } catch (e) { return e.constructor === Error && e.message } })()", "typed"},
      {"api.throwString()", std::string("threw Error: ") + kProxiedFunctionThrewMessage},
      {"api.throwNull()", std::string("threw Error: ") + kProxiedFunctionThrewMessage},
      // A thrown plain object crosses as a copy, as a returned one would.
      {"(() => { try { api.throwObject() } catch (e) { return JSON.stringify(e) + ' ' + e.fn() + ' ' + "
       "(Object.getPrototypeOf(e) === Object.prototype) } })()",
       "{\"a\":1,\"nested\":{\"b\":[2]}} from the thrower true"},
      {"(() => { const o = api.make(); return o.constructor === Object && o.x === 1 && o.back() })()", "f"},
      {"api.returnsFunction()()", "inner"},
      // A main-world function passed over and back is itself.
      {"(() => { const mine = () => 1; return api.identity(mine) === mine })()", "true"},
      {"(() => { const mine = {n: 2}; const back = api.identity(mine); return back !== mine && back.n })()", "2"},
      // An argument that cannot be passed: the depth error of the calling world.
      {"(() => { let o = {}; for (let i = 0; i < 600; ++i) o = {o}; try { api.identity(o) } catch (e) { return e.constructor === TypeError } })()",
       "true"},
      // A result that cannot be passed back: an Error with the engine's message.
      {"(() => { try { api.tooDeep() } catch (e) { return e.constructor === Error && e.message.includes('nested too deeply') } })()",
       "true"},
      {"new api.make() instanceof Object", "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(kMain, c.call), c.expected) << c.call;
}

TEST_F(BridgeTest, GettersRunOnceWithoutDynamicPropertiesAndOnEveryReadWithThem) {
  ASSERT_EQ(Run(kFramework, R"(
    var reads = {plain: 0, live: 0};
    var stored = 0;
    bridge.setGlobalValueFromIsolatedWorld(['plain'], {get v() { return ++reads.plain }}, false);
    bridge.setGlobalValueFromIsolatedWorld(['live'], {get v() { return ++reads.live }, set v(x) { stored = x }}, true);
    [reads.plain, reads.live].join()
  )"),
            "1,0");
  EXPECT_EQ(Run(kMain, "[plain.v, plain.v, live.v, live.v].join()"), "1,1,1,2");
  EXPECT_EQ(Run(kMain, "live.v = 5; typeof Object.getOwnPropertyDescriptor(live, 'v').get"), "function");
  EXPECT_EQ(Run(kFramework, "[reads.plain, reads.live, stored].join()"), "1,2,5");
}

TEST_F(BridgeTest, PromisesFollowTheirSource) {
  ASSERT_EQ(Run(kFramework, R"(
    var settle = {};
    const make = (name) => new Promise((resolve, reject) => { settle[name] = {resolve, reject} });
    bridge.exposeApiInWorld(0, 'api', {fulfils: make('fulfils'), rejects: make('rejects'), badValue: make('badValue')});
    'ok'
  )"),
            "ok");
  ASSERT_EQ(Run(kMain, R"(
    var outcome = {};
    api.fulfils.then((v) => { outcome.fulfils = (v.constructor === Object) + ':' + v.x });
    api.rejects.catch((e) => { outcome.rejects = (e.constructor === Error) + ':' + e.message });
    api.badValue.catch((e) => { outcome.badValue = (e.constructor === Error) + ':' + e.message.includes('could not be cloned') });
    api.fulfils instanceof Promise
  )"),
            "true");
  EXPECT_EQ(Run(kMain, "JSON.stringify(outcome)"), "{}");
  Run(kFramework, "settle.fulfils.resolve({x: 1}); settle.rejects.reject(new RangeError('no')); settle.badValue.resolve(new Map([['f', () => 1]]))");
  EXPECT_EQ(Run(kMain, "[outcome.fulfils, outcome.rejects, outcome.badValue].join()"), "true:1,true:no,true:true");
}

// The reactions of a bridged promise are made by script of the destination world: nothing the
// page does to its built-ins reaches them, and they leave no trace on the page's global.
TEST_F(BridgeTest, BridgedPromisesSettleWhateverThePageDidToItsBuiltIns) {
  ASSERT_EQ(Run(kFramework, R"(
    var resolvers = [];
    bridge.exposeApiInWorld(0, 'api', {ask: (v) => new Promise((resolve) => resolvers.push(() => resolve({got: v.n})))});
    'ok'
  )"),
            "ok");
  ASSERT_EQ(Run(kMain, R"(
    // Strings, not arrays: the page's own arrays go through the tampered prototype too.
    var seen = '', got = '';
    var globals = Object.getOwnPropertyNames(globalThis).length;
    Object.defineProperty(Array.prototype, '0', { get() { seen += 'get0 '; }, set(v) { seen += 'set0 '; } });
    Object.defineProperty(Array.prototype, '1', { get() { seen += 'get1 '; }, set(v) { seen += 'set1 '; } });
    Array.prototype[Symbol.iterator] = function* () { seen += 'iterator '; };
    Function.prototype.call = Function.prototype.apply = function () { seen += 'call '; };
    api.ask({n: 1}).then((v) => { got += v.got; }, (e) => { got += e.message; });
    api.ask({n: 2}).then((v) => { got += v.got; }, (e) => { got += e.message; });
    'asked'
  )"),
            "asked");
  Run(kFramework, "resolvers.forEach((resolve) => resolve())");
  EXPECT_EQ(Run(kMain, "got + '|' + seen + '|' + (Object.getOwnPropertyNames(globalThis).length - globals)"), "12||0");
}

// Following a promise goes through its then, which reads its constructor: an error there is the
// call's, and a nested promise bridged from inside that read is followed all the same.
TEST_F(BridgeTest, AnErrorFollowingAPromiseIsTheCallersAndANestedOneIsFollowed) {
  ASSERT_EQ(Run(kFramework, R"(
    var settleInner;
    const withConstructor = (get) => {
      const p = new Promise(() => {});
      Object.defineProperty(p, 'constructor', {get});
      return p;
    };
    bridge.exposeApiInWorld(0, 'api', {
      bad: () => withConstructor(() => { throw new Error('no species') }),
      nested: (take) => withConstructor(() => {
        take(new Promise((resolve) => { settleInner = resolve }));
        return Promise;
      }),
    });
    'ok'
  )"),
            "ok");
  EXPECT_EQ(Run(kMain, "(() => { try { api.bad(); return 'none' } catch (e) { return e.constructor === Error &&"
                       " e.message.includes('no species') } })()"),
            "true");
  ASSERT_EQ(Run(kMain, "var inner = 'pending'; api.nested((p) => p.then((v) => { inner = v.x })) instanceof Promise"),
            "true");
  Run(kFramework, "settleInner({x: 7})");
  EXPECT_EQ(Run(kMain, "inner"), "7");
}

TEST_F(BridgeTest, APromiseWhosePageWasReloadedStaysPending) {
  v8::HandleScope handles(isolate());
  v8::Global<v8::Function> resolve;
  v8::Global<v8::Promise> bridged;
  {
    v8::Local<v8::Value> resolver =
        frame()->RunScriptInWorld(kFramework, "let r; bridge.exposeApiInWorld(0, 'api', {p: new Promise((x) => r = x)}); r")
            .ToLocalChecked();
    resolve.Reset(isolate(), resolver.As<v8::Function>());
    v8::Local<v8::Value> promise = frame()->RunScriptInWorld(kMain, "api.p").ToLocalChecked();
    ASSERT_TRUE(promise->IsPromise());
    bridged.Reset(isolate(), promise.As<v8::Promise>());
  }
  Load("<p>again</p>");
  {
    v8::Local<v8::Function> function = resolve.Get(isolate());
    v8::Local<v8::Context> old = function->GetCreationContextChecked();
    v8::Context::Scope scope(old);
    v8::Local<v8::Value> argument = v8::Object::New(isolate());
    ASSERT_FALSE(function->Call(old, v8::Undefined(isolate()), 1, &argument).IsEmpty());
    isolate()->PerformMicrotaskCheckpoint();
  }
  EXPECT_EQ(bridged.Get(isolate())->State(), v8::Promise::kPending);
}

TEST_F(BridgeTest, ExposedApisAreFrozenAndReadOnly) {
  ASSERT_EQ(Run(kFramework, "bridge.exposeApiInWorld(0, 'api', {a: 1, nested: {b: 2}}); 'ok'"), "ok");
  EXPECT_EQ(Run(kMain, "Object.isFrozen(api) && Object.isFrozen(api.nested)"), "true");
  EXPECT_EQ(Run(kMain, "api = 5; delete window.api; api.a = 7; api.nested.b = 8; delete api.a; [api.a, api.nested.b].join()"),
            "1,2");
  EXPECT_EQ(Run(kMain, "(() => { 'use strict'; delete window.api })()"),
            "threw TypeError: Cannot delete property 'api' of #<Window>");
  EXPECT_EQ(Run(kMain, "Object.defineProperty(window, 'api', {value: 1})"), "threw TypeError: Cannot redefine property: api");
  EXPECT_EQ(Run(kMain, "Object.getOwnPropertyDescriptor(window, 'api').enumerable"), "true");

  // The same key again: an error, and the first value stays.
  EXPECT_EQ(Run(kFramework, "bridge.exposeApiInWorld(0, 'api', {a: 2})"),
            std::string("threw Error: ") + kExistingApiKeyMessage);
  EXPECT_EQ(Run(kMain, "api.a"), "1");
  // Inherited names count as existing.
  EXPECT_EQ(Run(kFramework, "bridge.exposeApiInWorld(0, 'toString', {})"),
            std::string("threw Error: ") + kExistingApiKeyMessage);

  // A typed array is read-only on the global but keeps its elements writable.
  ASSERT_EQ(Run(kFramework, "bridge.exposeApiInWorld(0, 'bytes', new Uint8Array([1, 2])); 'ok'"), "ok");
  EXPECT_EQ(Run(kMain, "bytes[0] = 9; bytes = null; [Object.isFrozen(bytes), bytes[0]].join()"), "false,9");

  // Into the framework's own world: a new proxy, frozen as well.
  ASSERT_EQ(Run(kFramework, "var source = {n: 1}; bridge.exposeApiInWorld(999, 'mirror', source); 'ok'"), "ok");
  EXPECT_EQ(Run(kFramework, "mirror !== source && Object.isFrozen(mirror) && !Object.isFrozen(source) && mirror.n === 1"),
            "true");

  // A value that cannot be passed defines nothing.
  const std::string kCloneError = "threw Error: An object could not be cloned.";
  EXPECT_EQ(Run(kFramework, "bridge.exposeApiInWorld(0, 'broken', new Map([['f', () => 1]]))"),
            kCloneError);
  EXPECT_EQ(Run(kMain, "'broken' in window"), "false");
  // Arguments are converted first.
  EXPECT_EQ(Run(kFramework, "bridge.exposeApiInWorld('zero', 'x', 1)").rfind("threw TypeError", 0), 0u);
}

// The page sees what the object held when it was exposed: later changes of the object reach the
// page only through what its functions read when called.
TEST_F(BridgeTest, AnExposedApiKeepsItsCopyWhenTheSourceChanges) {
  ASSERT_EQ(Run(kFramework,
                "var source = {n: 1, nested: {b: 2}, list: [1, 2], read() { return this.n; },"
                "  echo(value) { value.seen = true; return value; }};"
                "bridge.exposeApiInWorld(0, 'api', source);"
                "source.n = 5; source.nested.b = 6; source.list.push(3); source.added = 1;"
                "source.read = () => 'replaced'; delete source.echo; 'ok'"),
            "ok");
  struct Case {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"api.n", "1"},
      {"api.nested.b", "2"},
      {"api.list.join()", "1,2"},
      {"'added' in api", "false"},
      {"Object.keys(api).join()", "n,nested,list,read,echo"},
      // The exposed function is the first one, called on the object itself.
      {"api.read()", "5"},
      {"typeof api.echo", "function"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(kMain, c.expression), c.expected) << c.expression;
  // Arguments and results cross as copies, again on every call.
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(Run(kMain,
                  "var arg = {k: " + std::to_string(call) + "}; var back = api.echo(arg);"
                  "[back !== arg, 'seen' in arg, back.seen, back.k].join()"),
              "true,false,true," + std::to_string(call));
  }
}

TEST_F(BridgeTest, MutableExposedGlobalsLeavesExposedApisMutable) {
  std::unique_ptr<base::FeatureList> previous = base::FeatureList::ClearInstanceForTesting();
  ASSERT_TRUE(base::FeatureList::InitializeInstance(kMutableExposedGlobals.name, ""));
  ASSERT_EQ(Run(kFramework, "bridge.exposeApiInWorld(0, 'api', {a: 1, nested: {b: 2}}); 'ok'"), "ok");
  EXPECT_EQ(Run(kMain, "api.nested.b = 3; const before = api.nested.b; api = 5; [before, api].join()"), "3,5");
  EXPECT_EQ(Run(kMain, "delete window.api"), "true");
  base::FeatureList::ClearInstanceForTesting();
  if (previous) base::FeatureList::SetInstance(std::move(previous));
}

TEST_F(BridgeTest, SetsAndDefinesMainWorldGlobalsFromTheFrameworkWorld) {
  ASSERT_EQ(Run(kMain, "window.a = {}; 'ok'"), "ok");
  ASSERT_EQ(Run(kFramework, "bridge.setGlobalValueFromIsolatedWorld(['a', 'b'], () => 'from 999', false); 'ok'"), "ok");
  EXPECT_EQ(Run(kMain, "typeof a.b === 'function' && a.b()"), "from 999");
  // Nothing for an empty path, or a path through something missing.
  EXPECT_EQ(Run(kFramework, "bridge.setGlobalValueFromIsolatedWorld([], {}, false)"), "undefined");
  EXPECT_EQ(Run(kFramework, "bridge.setGlobalValueFromIsolatedWorld(['missing', 'b'], {}, false)"), "undefined");
  EXPECT_EQ(Run(kMain, "typeof missing"), "undefined");

  EXPECT_EQ(Run(kFramework, "bridge.defineGlobalPropertyFromIsolatedWorld([], () => 1, undefined)"), "false");
  EXPECT_EQ(Run(kFramework, "var box = 7; bridge.defineGlobalPropertyFromIsolatedWorld(['ro'], () => box, undefined)"),
            "true");
  EXPECT_EQ(Run(kMain, "(() => { const d = Object.getOwnPropertyDescriptor(window, 'ro');"
                       " return typeof d.get === 'function' && d.set === undefined && ro })()"),
            "7");
  EXPECT_EQ(Run(kFramework, "bridge.defineGlobalPropertyFromIsolatedWorld(['a', 'rw'], () => box, (v) => { box = v })"),
            "true");
  EXPECT_EQ(Run(kMain, "a.rw = 11; a.rw"), "11");
  EXPECT_EQ(Run(kFramework, "box"), "11");
}

TEST_F(BridgeTest, TellsTheMainWorldCaller) {
  EXPECT_EQ(Run(kMain, "bridge.isMainWorldCaller()"), "true");
  EXPECT_EQ(Run(kFramework, "bridge.isMainWorldCaller()"), "false");
}

TEST_F(BridgeTest, RecordsTraceEventsOnlyWhileTheCategoryIsOn) {
  const uint64_t before = ContextBridgeTraceEventCount();
  ASSERT_EQ(Run(kFramework, "bridge.exposeApiInWorld(0, 'quiet', {a: 1}); 'ok'"), "ok");
  EXPECT_EQ(ContextBridgeTraceEventCount(), before);
  SetContextBridgeTracingEnabled(true);
  // The exposure, the object's pass and its value's pass.
  ASSERT_EQ(Run(kFramework, "bridge.exposeApiInWorld(0, 'traced', {a: 1}); 'ok'"), "ok");
  SetContextBridgeTracingEnabled(false);
  EXPECT_EQ(ContextBridgeTraceEventCount(), before + 3);
}

TEST_F(BridgeTest, CrashKeyModule) {
  InstallModule(kFramework, &InitCrashKeyModule, "crashKeys");
  EXPECT_EQ(Run(kFramework, "crashKeys.setCrashKey('bridge-test', 'value'); crashKeys.getCrashKeys()['bridge-test']"),
            "value");
  std::map<std::string, std::string> values;
  base::GetCrashKeyValues(&values);
  EXPECT_EQ(values["bridge-test"], "value");
  EXPECT_EQ(Run(kFramework, "crashKeys.clearCrashKey('bridge-test'); 'bridge-test' in crashKeys.getCrashKeys()"),
            "false");
  // Names of 40 characters or more are refused.
  EXPECT_EQ(Run(kFramework, "crashKeys.setCrashKey('k'.repeat(40), 'v'); 'k'.repeat(40) in crashKeys.getCrashKeys()"),
            "false");
  EXPECT_EQ(Run(kFramework, "crashKeys.setCrashKey('only-a-key')").rfind("threw TypeError", 0), 0u);
}

TEST_F(BridgeTest, WebFrameModuleObservesItsFrame) {
  Load("<iframe></iframe>");
  ASSERT_EQ(frame()->children().size(), 1u);
  engine::RenderFrame* child = frame()->children()[0].get();
  v8::HandleScope handles(isolate());
  v8::Local<v8::Context> context = child->ScriptContextOf(kMain);
  v8::Context::Scope scope(context);
  v8::Local<v8::Object> exports = v8::Object::New(isolate());
  InitWebFrameModule(exports, v8::Undefined(isolate()), context, nullptr);
  v8::Local<v8::Array> keys = exports->GetOwnPropertyNames(context).ToLocalChecked();
  ASSERT_EQ(keys->Length(), 1u);
  EXPECT_EQ(ToText(isolate(), keys->Get(context, 0).ToLocalChecked()), kWebFrameExportKey);
  v8::Local<v8::Value> wrapper = exports->Get(context, Text(isolate(), kWebFrameExportKey)).ToLocalChecked();
  WebFrameObject* object = UnwrapScriptObjectAs<WebFrameObject>(isolate(), wrapper);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->render_frame(), child);
  // The next document takes the iframe, and its frame, away.
  Load("<p>no frames</p>");
  EXPECT_EQ(object->render_frame(), nullptr);
}

TEST_F(BridgeTest, RendererModulesAreRegisteredInRenderersOnly) {
  RegisterBuiltinModules();
  const char* names[] = {kWorldBridgeModuleName, kCrashKeyModuleName, kPageMessagingModuleName, kWebFrameModuleName};
  if (!IsRendererProcess()) {
    for (const char* name : names) EXPECT_EQ(FindLinkedModule(name), nullptr) << name;
    return;
  }
  // In this order, and each loads by name in a frame's context.
  std::vector<std::string> registered;
  for (const LinkedModuleRecord* record : GetLinkedModules()) {
    for (const char* name : names) {
      if (std::string(record->nm_modname) == name) registered.push_back(name);
    }
  }
  EXPECT_EQ(registered, std::vector<std::string>(std::begin(names), std::end(names)));
  for (const char* name : names) {
    const LinkedModuleRecord* record = FindLinkedModule(name);
    InstallModule(kFramework, record->nm_context_register_func, "loaded");
    EXPECT_NE(Run(kFramework, "Object.keys(loaded).length"), "0") << name;
  }
}

class OverridesTest : public BridgeTest {
 protected:
  OverridesTest() { client_.emplace(); }
  void SetUp() override {}
  ~OverridesTest() override { SetBuiltinScriptForTesting("brontile/embedded_pages", original_); }

  // The embedded-page script is replaced by `script` (its parameter is frameworkApi).
  void Start(const std::string& body, const std::string& script) {
    original_ = Bundle();
    SetBuiltinScriptForTesting("brontile/embedded_pages", script);
    Load(body);
  }
  static std::string Bundle() {
    for (size_t i = 0; i < kBuiltinScriptCount; ++i) {
      if (std::string(kBuiltinScripts[i].id) == "brontile/embedded_pages") return kBuiltinScripts[i].source;
    }
    return "";
  }

  void Install() {
    v8::HandleScope handles(isolate());
    client_->InstallMainWorldOverrides(ContextOf(kMain), frame());
  }

  std::string original_;
};

TEST_F(OverridesTest, NoScriptRunsUnlessThePageAllowsEmbeddedPages) {
  Start("", "window.ran = Object.keys(frameworkApi).join()");
  Install();
  EXPECT_EQ(Run(kMain, "typeof ran"), "undefined");
}

TEST_F(OverridesTest, TheScriptGetsTheOverridesAndTheBridgedInternals) {
  embedded_pages_ = true;
  Start("", "window.ran = Object.keys(frameworkApi).join(); window.internals = frameworkApi.embeddedPageInternals");
  Install();
  EXPECT_EQ(Run(kMain, "ran"), "allowEmbeddedPageDefinition,markEmbeddedPage");
  {
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> framework = ContextOf(kFramework);
    v8::Local<v8::Value> internals = frame()->RunScriptInWorld(kFramework, "({x: 1, f: () => 'f'})").ToLocalChecked();
    framework->Global()->SetPrivate(framework, v8::Private::ForApi(isolate(), Text(isolate(), kEmbeddedPageInternalsKey)),
                                    internals).Check();
  }
  Install();
  EXPECT_EQ(Run(kMain, "ran"), "allowEmbeddedPageDefinition,markEmbeddedPage,embeddedPageInternals");
  EXPECT_EQ(Run(kMain, "internals.constructor === Object && internals.x + internals.f()"), "1f");
}

TEST_F(OverridesTest, DefinitionRunsOnlyInAFramesContext) {
  embedded_pages_ = true;
  Start("", R"(
    window.api = frameworkApi;
    frameworkApi.allowEmbeddedPageDefinition(window, () => { window.defined = true });
  )");
  Install();
  EXPECT_EQ(Run(kMain, "defined"), "true");
  EXPECT_EQ(Run(kMain, "api.markEmbeddedPage(1)").rfind("threw TypeError", 0), 0u);
  EXPECT_EQ(Run(kMain, "api.allowEmbeddedPageDefinition(window, 1)").rfind("threw TypeError", 0), 0u);
  // An object of a context outside every frame: nothing runs, nothing is raised.
  v8::HandleScope handles(isolate());
  v8::Local<v8::Context> detached = v8::Context::New(isolate());
  v8::Local<v8::Object> outside;
  {
    v8::Context::Scope scope(detached);
    outside = v8::Object::New(isolate());
  }
  v8::Local<v8::Context> main = ContextOf(kMain);
  v8::Context::Scope scope(main);
  main->Global()->Set(main, Text(isolate(), "outside"), outside).Check();
  EXPECT_EQ(Run(kMain, "window.defined = false; api.allowEmbeddedPageDefinition(outside, () => { window.defined = true }); defined"),
            "false");
}

TEST_F(OverridesTest, AMarkedFrameIsNotSetUp) {
  embedded_pages_ = true;
  isolated_world_ = false;
  Start("<iframe id=embedded></iframe><iframe id=plain></iframe>",
        "frameworkApi.markEmbeddedPage(document.getElementById('embedded'))");
  Install();
  ASSERT_EQ(frame()->children().size(), 2u);
  engine::RenderFrame* embedded = frame()->children()[0].get();
  engine::RenderFrame* plain = frame()->children()[1].get();
  v8::HandleScope handles(isolate());
  EXPECT_TRUE(client_->ShouldSetUpFramework(ContextOf(kMain), frame()));
  EXPECT_FALSE(client_->ShouldSetUpFramework(embedded->ScriptContextOf(kMain), embedded));
  EXPECT_TRUE(client_->IsEmbeddedPageFrame(embedded->ScriptContextOf(kMain), embedded));
  EXPECT_FALSE(client_->IsEmbeddedPageFrame(plain->ScriptContextOf(kMain), plain));
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// The frame world observer installs the overrides in the main world of each frame it sets the
// isolated world up for.
class OverridesThroughTheObserverTest : public OverridesTest {
 protected:
  OverridesThroughTheObserverTest() {
    harness_.on_frame_created = [this](engine::RenderFrame* frame) {
      new FrameWorldObserver(frame, &*client_);
      client_->OnFrameCreated(frame);
    };
  }
};

TEST_F(OverridesThroughTheObserverTest, RunWhenThePageAllowsEmbeddedPages) {
  embedded_pages_ = true;
  Start("<script>window.seenByPage = typeof ran</script>", "window.ran = Object.keys(frameworkApi).length");
  EXPECT_EQ(Run(kMain, "ran"), "2");
  // Before the page's own scripts.
  EXPECT_EQ(Run(kMain, "seenByPage"), "number");
  EXPECT_EQ(Run(kFramework, "typeof ran"), "undefined");
}

TEST_F(OverridesThroughTheObserverTest, NothingRunsOtherwise) {
  Start("", "window.ran = true");
  EXPECT_EQ(Run(kMain, "typeof ran"), "undefined");
}

// The bridge keeps its private keys per isolate and remembers the last isolate of each thread: a
// thread's next isolate, made after the first was torn down (perhaps at the same address), gets
// keys of its own.
TEST(BridgeIsolatesTest, AThreadsNextIsolateGetsItsOwnKeys) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto engine = std::make_unique<engine::RendererIsolate>(nullptr);
    v8::Isolate* isolate = engine->isolate();
    {
      v8::HandleScope handles(isolate);
      v8::Local<v8::Context> source = v8::Context::New(isolate);
      v8::Local<v8::Context> destination = v8::Context::New(isolate);
      v8::Context::Scope scope(source);
      v8::Local<v8::Function> function =
          v8::Script::Compile(source, Text(isolate, "(x) => x + 1")).ToLocalChecked()->Run(source).ToLocalChecked()
              .As<v8::Function>();
      BridgeObjectCache there;
      v8::Local<v8::Value> proxy = PassValueAcrossWorlds(source, destination, function, source->Global(), &there,
                                                         false, 0, BridgeErrorSide::kSourceSide)
                                       .ToLocalChecked();
      ASSERT_TRUE(proxy->IsFunction());
      EXPECT_NE(proxy, function);
      // Back home, a proxy is its function again: found through the key the proxy was given.
      BridgeObjectCache back;
      EXPECT_EQ(PassValueAcrossWorlds(destination, source, proxy, destination->Global(), &back, false, 0,
                                      BridgeErrorSide::kSourceSide)
                    .ToLocalChecked(),
                function);
    }
    DisposeIsolateBindingData(isolate);
  }
}

}  // namespace
}  // namespace runtime
