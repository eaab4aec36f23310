// A page's dedicated workers over the in-process harness, against the Python server of
// tests/data/page_loads_server.py through a real network context: messages both ways with the
// values structuredClone copies (blobs and files with their bytes), clone errors at the sender,
// messages posted before the worker's script ran, errors at the worker and at its Worker object,
// close() and terminate(); the worker's timers, location, navigator and other globals;
// importScripts() and fetch through the document's loaders (cookies and CORS apply), with the
// worker's own blob URLs and the document's. Then navigations to the document's blob URLs: the
// frame shows the blob; a revoked URL, and bytes of another origin's, fail as a network error.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/browser/page_contents.h"
#include "engine/browser/storage_partition.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/page_harness.h"
#include "net/tests/http_test_server.h"

namespace engine {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A page of the test server; Await runs an async script body in the main world and answers what
// it returned, or "threw <name>: <message>".
class WorkerPage {
 public:
  explicit WorkerPage(net::testing::ChildServer* server) : server_(server) {
    harness_.OnBrowser([&] {
      network_ = std::make_unique<NetworkContext>(NetworkContextParams());
      factory_ = network_->CreateUrlLoaderFactory();
      StoragePartition::GetOrCreate(harness_.page()->browser_context(),
                                    base::BindRepeating([](NetworkContext* network) { return network; },
                                                        network_.get()));
    });
    harness_.add_loader_factories = [this](LoaderFactoryMap* factories) {
      InsertLoaderFactoryIfAbsent(factories, "http", factory_);
    };
    harness_.LoadUrl(server_->Url("/page.html"));
    loaded_ = harness_.RunUntilLogged("loaded:" + server_->Url("/page.html"));
    // A worker of the server running `code`, and a promise of the next message of a worker.
    Run("globalThis.workerOf = (code, options) => new Worker('/worker.js?code=' + encodeURIComponent(code), options);"
        "globalThis.nextMessage = (w) => new Promise((resolve, reject) => {"
        "  w.addEventListener('message', (e) => resolve(e.data), { once: true });"
        "  w.addEventListener('error', (e) => reject(new Error('worker error ' + e.message)), { once: true }); });");
  }
  ~WorkerPage() {
    harness_.DestroyPage();
    harness_.OnBrowser([&] {
      factory_ = nullptr;
      network_.reset();
    });
  }
  bool loaded() const { return loaded_; }
  testing::PageHarness& harness() { return harness_; }

  std::string Await(const std::string& body) { return harness_.AwaitScriptOrError(body); }
  void Run(const std::string& script) {
    v8::HandleScope handles(harness_.isolate());
    harness_.main_frame()->RunScriptInMainWorld(script);
  }
  std::string Url(const std::string& path) const { return server_->Url(path); }

 private:
  net::testing::ChildServer* server_;
  testing::PageHarness harness_;
  std::unique_ptr<NetworkContext> network_;
  base::RefPtr<UrlLoaderFactory> factory_;
  bool loaded_ = false;
};

class PageWorkersTest : public ::testing::Test {
 protected:
  PageWorkersTest() : server_({"python3", PAGE_LOADS_SERVER}), other_({"python3", PAGE_LOADS_SERVER}) {}
  void SetUp() override {
    ASSERT_GT(server_.port(), 0);
    ASSERT_GT(other_.port(), 0);
  }
  net::testing::ChildServer server_;
  // A second origin (another port).
  net::testing::ChildServer other_;
};

struct Case {
  const char* name;
  std::string script;
  std::string expected;  // the answer, or its start when it ends with "*"
};

void ExpectCases(WorkerPage& page, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = page.Await(c.script);
    if (c.expected.ends_with("*"))
      EXPECT_THAT(answer, StartsWith(c.expected.substr(0, c.expected.size() - 1)));
    else
      EXPECT_EQ(answer, c.expected);
  }
}

TEST_F(PageWorkersTest, MessagesCarryWhatAStructuredCloneCopies) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // The worker answers what it got, as it sees it, and the value itself.
  page.Run(R"JS(
    globalThis.echo = workerOf(`onmessage = async (e) => {
      const v = e.data;
      const seen = v instanceof File ? 'file ' + v.name + ' ' + v.lastModified + ' ' + v.type + ' ' + await v.text()
        : v instanceof Blob ? 'blob ' + v.type + ' ' + v.size + ' ' + await v.text()
        : Object.prototype.toString.call(v);
      postMessage({ seen, value: v });
    }`);
    globalThis.roundTrip = async (v) => { const p = nextMessage(echo); echo.postMessage(v); return p; };
  )JS");
  ExpectCases(page, {
      {"number", "const r = await roundTrip(42.5); return r.seen + ' ' + r.value;", "[object Number] 42.5"},
      {"nested object", "const r = await roundTrip({ a: [1, { b: 'x' }], n: null, u: undefined });"
                        "return r.seen + ' ' + JSON.stringify(r.value) + ' ' + ('u' in r.value);",
       "[object Object] {\"a\":[1,{\"b\":\"x\"}],\"n\":null} true"},
      {"map, set, date, regexp, bigint",
       "const r = await roundTrip([new Map([[1, 'one']]), new Set([2]), new Date(5), /a+/gi, 10n ** 20n]);"
       "const [m, s, d, re, big] = r.value;"
       "return [m.get(1), s.has(2), d.getTime(), re.source + re.flags, big === 10n ** 20n].join();",
       "one,true,5,a+gi,true"},
      {"cycle", "const o = { name: 'o' }; o.self = o; const r = await roundTrip(o); return r.value.self === r.value;",
       "true"},
      {"typed array and buffer",
       "const bytes = new Uint16Array([1, 65535]); const r = await roundTrip({ bytes, buffer: bytes.buffer });"
       "return [r.value.bytes instanceof Uint16Array, r.value.bytes[1], r.value.buffer.byteLength].join();",
       "true,65535,4"},
      {"blob with its bytes", "const r = await roundTrip(new Blob(['h\\u00e9llo'], { type: 'Text/Plain' }));"
                              "return r.seen + ' | ' + (r.value instanceof Blob) + ' ' + await r.value.text();",
       "blob text/plain 6 h\xc3\xa9llo | true h\xc3\xa9llo"},
      {"file with its name and time",
       "const r = await roundTrip(new File(['abc'], 'a.txt', { type: 'text/plain', lastModified: 77 }));"
       "return r.seen + ' | ' + (r.value instanceof File) + ' ' + r.value.name + ' ' + r.value.lastModified;",
       "file a.txt 77 text/plain abc | true a.txt 77"},
      {"a function cannot be cloned: DataCloneError at the sender",
       "try { echo.postMessage({ f() {} }); } catch (e) { return e.name + ' ' + (e instanceof DOMException); }",
       "DataCloneError true"},
      {"a worker's value that cannot be cloned throws in the worker",
       "const w = workerOf(`try { postMessage(Symbol('s')); } catch (e) { postMessage(e.name + ' ' + e.message); }`);"
       "return await nextMessage(w);",
       "DataCloneError Failed to execute 'postMessage' on 'DedicatedWorkerGlobalScope': *"},
      {"a transfer list of what is not transferable",
       "try { echo.postMessage(1, [{}]); } catch (e) { return e.name; }", "DataCloneError"},
      {"an array buffer in the transfer list is copied",
       "const b = new ArrayBuffer(3); const r = roundTrip(b); echo.postMessage; const got = await r;"
       "return got.value.byteLength;",
       "3"},
  });
}

TEST_F(PageWorkersTest, MessagesBeforeTheScriptRanArriveAfterItInOrder) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Await("const w = workerOf(`const got = []; onmessage = (e) => { got.push(e.data);"
                       "  if (got.length === 3) postMessage(got.join()); };`);"
                       "w.postMessage('a'); w.postMessage('b'); w.postMessage('c'); return await nextMessage(w);"),
            "a,b,c");
  // addEventListener('message') works as onmessage does, and so does self.onmessage.
  EXPECT_EQ(page.Await("const w = workerOf(`self.addEventListener('message', (e) => postMessage(e.data * 2));`);"
                       "w.postMessage(21); return await nextMessage(w);"),
            "42");
}

TEST_F(PageWorkersTest, ErrorsReachTheWorkerThenItsWorkerObject) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  ExpectCases(page, {
      {"uncaught at the top: the Worker's error event, cancelable",
       "const w = workerOf(`const x = 1;\\nthrow new Error('boom');`);"
       "const e = await new Promise((resolve) => { w.onerror = (e) => { e.preventDefault(); resolve(e); }; });"
       "return [e.constructor.name, e.message, e.filename.includes('/worker.js?code='), e.lineno, e.colno, e.cancelable].join();",
       "ErrorEvent,Uncaught Error: boom,true,2,1,true"},
      {"handled by self.onerror (true cancels): the Worker hears nothing",
       "const w = workerOf(`self.onerror = (message, file, line) => { postMessage('self saw ' + message + ' at ' + line); return true; };"
       "setTimeout(() => { throw new TypeError('later'); }, 0);`);"
       "let heard = 0; w.onerror = () => { ++heard; };"
       "const m = await nextMessage(w); const again = workerOf(`postMessage(1)`); await nextMessage(again); return m + ' ' + heard;",
       "self saw Uncaught TypeError: later at 1 0"},
      {"a listener's exception is reported too",
       "const w = workerOf(`onmessage = () => { throw new RangeError('in listener'); };`);"
       "const p = new Promise((resolve) => { w.onerror = (e) => { e.preventDefault(); resolve(e.message); }; });"
       "w.postMessage(0); return await p;",
       "Uncaught RangeError: in listener"},
      {"a script that cannot be loaded: an error event",
       "const w = new Worker('http://127.0.0.1:1/none.js');"
       "const e = await new Promise((resolve) => { w.onerror = resolve; }); return e.constructor.name + ' ' + e.type;",
       "Event error"},
      {"an invalid URL", "try { new Worker('http://['); } catch (e) { return e.name; }", "SyntaxError"},
  });
  // Nothing prevented it: the page's console says so.
  page.Run("workerOf(`throw new Error('unhandled in worker')`);");
  EXPECT_TRUE(testing::RunUntil([&] {
    for (const std::string& line : page.harness().browser_log().lines())
      if (line.find("Uncaught Error: unhandled in worker") != std::string::npos) return true;
    return false;
  }));
}

TEST_F(PageWorkersTest, CloseAndTerminateEndTheWorker) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  RenderFrame* frame = page.harness().main_frame();
  // close(): what it posts in the same task still arrives; then the worker goes.
  EXPECT_EQ(page.Await("globalThis.closing = workerOf(`onmessage = (e) => { close(); postMessage('bye ' + e.data); };`);"
                       "closing.postMessage('now'); return await nextMessage(closing);"),
            "bye now");
  EXPECT_TRUE(testing::RunUntil([&] { return frame->worker_count() == 0; }));
  // terminate(): queued messages are dropped and nothing more is heard.
  EXPECT_EQ(page.Await("const w = workerOf(`onmessage = (e) => postMessage(e.data);`); let heard = 0;"
                       "w.onmessage = () => { ++heard; }; w.postMessage(1); w.postMessage(2); w.terminate();"
                       "w.postMessage(3); w.terminate();"
                       "const other = workerOf(`postMessage('other')`); const m = await nextMessage(other);"
                       "return m + ' ' + heard;"),
            "other 0");
  EXPECT_TRUE(testing::RunUntil([&] { return frame->worker_count() == 1; }));
}

TEST_F(PageWorkersTest, AWorkerHasTimersLocationNavigatorAndTheRest) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  ExpectCases(page, {
      {"timers and microtasks",
       "const w = workerOf(`const log = [];"
       "setTimeout((a, b) => log.push('t' + a + b), 0, 1, 2);"
       "const cancelled = setTimeout(() => log.push('never'), 0); clearTimeout(cancelled);"
       "queueMicrotask(() => log.push('micro'));"
       "let n = 0; const iv = setInterval(() => { log.push('i' + ++n);"
       "  if (n === 3) { clearInterval(iv); setTimeout(() => postMessage(log.join()), 5); } }, 1);`);"
       "return await nextMessage(w);",
       "micro,t12,i1,i2,i3"},
      {"location",
       "const w = workerOf(`postMessage([location.href === self.location.href, location.pathname, location.search.length > 6,"
       "  Object.prototype.toString.call(location), String(location) === location.href].join())`);"
       "return await nextMessage(w);",
       "true,/worker.js,true,[object WorkerLocation],true"},
      {"navigator as the page's",
       "const w = workerOf(`postMessage([navigator.userAgent, navigator.language, navigator.languages.join('+'),"
       "  navigator.hardwareConcurrency, navigator.onLine])`);"
       "const got = await nextMessage(w);"
       "return JSON.stringify(got) === JSON.stringify([navigator.userAgent, navigator.language, navigator.languages.join('+'),"
       "  navigator.hardwareConcurrency, navigator.onLine]) && got[3] > 0;",
       "true"},
      {"name, scope classes, codecs and clones",
       "const w = workerOf(`postMessage([self.name, self instanceof DedicatedWorkerGlobalScope, self instanceof WorkerGlobalScope,"
       "  String(self), btoa('hi'), atob('aGk='), structuredClone(new Map([[1, 2]])).get(1),"
       "  typeof performance.now(), performance.now() >= 0, isSecureContext, typeof document].join())`, { name: 'cruncher' });"
       "return (await nextMessage(w)) + ' ' + isSecureContext;",
       "cruncher,true,true,[object DedicatedWorkerGlobalScope],aGk=,hi,2,number,true,true,undefined true"},
      {"atob of what is not base64",
       "const w = workerOf(`try { atob('*'); } catch (e) { postMessage(e.name); }`); return await nextMessage(w);",
       "InvalidCharacterError"},
  });
}

TEST_F(PageWorkersTest, ImportScriptsAndFetchGoThroughTheDocumentsLoaders) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  const std::string other = other_.Url("/");
  ExpectCases(page, {
      {"importScripts runs each in order",
       "const w = workerOf(`importScripts('/worker.js?code=' + encodeURIComponent('self.a = 1'),"
       "  '/worker.js?code=' + encodeURIComponent('self.b = self.a + 1')); postMessage(a + b);`);"
       "return await nextMessage(w);",
       "3"},
      {"importScripts of what cannot be read: NetworkError",
       "const w = workerOf(`try { importScripts('http://127.0.0.1:1/x.js'); } catch (e) { postMessage(e.name); }`);"
       "return await nextMessage(w);",
       "NetworkError"},
      {"importScripts passes on what the script throws",
       "const w = workerOf(`try { importScripts('/worker.js?code=' + encodeURIComponent('throw new Error(\"inner\")')); }"
       "  catch (e) { postMessage(e.message); }`);"
       "return await nextMessage(w);",
       "inner"},
      {"fetch with its response",
       "const w = workerOf(`fetch('/json').then(async (r) => postMessage([r.status, r.ok, r.headers.get('x-served'),"
       "  r.url.endsWith('/json'), (await r.json()).n, r instanceof Response].join()));`);"
       "return await nextMessage(w);",
       "200,true,json,true,42,true"},
      {"a request with a body and headers",
       "const w = workerOf(`fetch(new Request('/echo', { method: 'POST', body: 'payload', headers: { 'X-Thing': 'yes' } }))"
       "  .then((r) => r.json()).then((j) => postMessage([j.method, j.body, j.headers['x-thing']].join()));`);"
       "return await nextMessage(w);",
       "POST,payload,yes"},
      {"the session's cookies go with it",
       "await fetch('/setcookie');"
       "const w = workerOf(`fetch('/echo').then((r) => r.json()).then((j) => postMessage(j.headers.cookie));`);"
       "return await nextMessage(w);",
       "visible=1; secret=2"},
      {"CORS applies",
       "const w = workerOf(`Promise.allSettled([fetch('" + other + "cors-none'), fetch('" + other + "cors-allowed')])"
       "  .then(async ([a, b]) => postMessage([a.status, a.reason && a.reason.message, b.status, b.value ? await b.value.text() : b.reason].join()));`);"
       "return await nextMessage(w);",
       "rejected,Failed to fetch,fulfilled,shared body"},
      {"XMLHttpRequest",
       "const w = workerOf(`const x = new XMLHttpRequest(); x.open('GET', '/json');"
       "const states = []; x.addEventListener('readystatechange', () => states.push(x.readyState));"
       "x.onload = () => postMessage(x.status + ' ' + JSON.parse(x.responseText).n + ' ' + states.join('')); x.send();`);"
       "return await nextMessage(w);",
       "200 42 234"},
      {"an abort signal's handler",
       "const w = workerOf(`const c = new AbortController(); c.signal.onabort = (e) => postMessage('aborted ' + e.type);"
       "c.abort();`);"
       "return await nextMessage(w);",
       "aborted abort"},
      {"the worker's own blob URLs, until revoked",
       "const w = workerOf(`const url = URL.createObjectURL(new Blob(['own bytes'], { type: 'text/x-own' }));"
       "fetch(url).then(async (r) => { const text = await r.text(); const type = r.headers.get('content-type');"
       "  URL.revokeObjectURL(url); let after; try { await fetch(url); after = 'fetched'; } catch (e) { after = e.name; }"
       "  postMessage([url.startsWith('blob:' + location.origin + '/'), text, type, after].join()); });`);"
       "return await nextMessage(w);",
       "true,own bytes,text/x-own,TypeError"},
      {"the document's blob URLs",
       "const url = URL.createObjectURL(new Blob(['page bytes']));"
       "const w = workerOf(`onmessage = (e) => fetch(e.data).then((r) => r.text()).then(postMessage);`);"
       "w.postMessage(url); return await nextMessage(w);",
       "page bytes"},
      {"a worker of a blob URL",
       "const w = new Worker(URL.createObjectURL(new Blob([`postMessage(location.protocol + ' ' + isSecureContext)`])));"
       "return await nextMessage(w);",
       "blob: true"},
  });
}

// The value of `expression` in the main frame's main world, as text.
std::string Evaluate(testing::PageHarness& harness, const std::string& expression) {
  v8::HandleScope handles(harness.isolate());
  v8::Local<v8::Value> result;
  if (!harness.main_frame()->RunScriptInWorld(0, expression).ToLocal(&result)) return "<threw>";
  return *v8::String::Utf8Value(harness.isolate(), result);
}

// The URL the page logged after `tag`.
std::string LoggedUrl(testing::PageHarness& harness, const std::string& tag) {
  std::string url;
  testing::RunUntil([&] {
    for (const std::string& line : harness.browser_log().lines())
      if (line.starts_with("console:1:" + tag)) url = line.substr(10 + tag.size());
    return !url.empty();
  });
  return url;
}

TEST_F(PageWorkersTest, NavigatingToTheDocumentsBlobUrlShowsTheBlob) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  const std::string origin = Evaluate(page.harness(), "origin");
  page.Run("const url = URL.createObjectURL(new Blob(['<title>from a blob</title><p id=p>h\u00e9llo</p>'],"
           "  { type: 'text/html;charset=utf-8' })); console.log('html ' + url); location.href = url;");
  const std::string url = LoggedUrl(page.harness(), "html ");
  ASSERT_TRUE(url.starts_with("blob:" + origin + "/")) << url;
  ASSERT_TRUE(page.harness().RunUntilLogged("loaded:" + url));
  EXPECT_EQ(Evaluate(page.harness(), "[document.title, document.getElementById('p').textContent, location.href === '" +
                                         url + "', origin].join()"),
            "from a blob,h\xc3\xa9llo,true," + origin);
  // A text blob shows as its text, in a frame the document moves there too.
  page.Run("const text = URL.createObjectURL(new Blob(['plain <b>words</b>'], { type: 'text/plain' }));"
           "const frame = document.createElement('iframe'); document.body.appendChild(frame);"
           "frame.onload = () => console.log('frame text ' + frame.contentDocument.body.textContent); frame.src = text;");
  EXPECT_EQ(LoggedUrl(page.harness(), "frame text "), "plain <b>words</b>");
}

TEST_F(PageWorkersTest, ARevokedOrForeignBlobUrlFailsAsANetworkError) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  page.Run("const url = URL.createObjectURL(new Blob(['<title>gone</title>'], { type: 'text/html' }));"
           "URL.revokeObjectURL(url); console.log('revoked ' + url); location.href = url;");
  const std::string revoked = LoggedUrl(page.harness(), "revoked ");
  EXPECT_TRUE(page.harness().RunUntilLogged("failed:" + revoked + ":-6"));
  // Bytes a renderer hands for a blob URL of another origin are not shown as that origin's.
  const std::string forged = "blob:http://elsewhere.example/0f9e2b7c-0000-4000-8000-000000000000";
  page.harness().OnBrowser([&] {
    page.harness().page()->main_frame()->NavigateFromRenderer(
        forged, false, FrameHost::NavigationBlob{"<title>forged</title>", "text/html"});
  });
  EXPECT_TRUE(page.harness().RunUntilLogged("failed:" + forged + ":-6"));
}

}  // namespace
}  // namespace engine
