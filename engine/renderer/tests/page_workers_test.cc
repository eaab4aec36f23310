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
#include "engine/browser/page_loads.h"
#include "engine/browser/storage_partition.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/harness_network.h"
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
  // The members are built before this body runs, so network_ is attached to the harness by the
  // time LoadUrl asks the server for anything. A script can use nextMessage twice in a row for two
  // messages posted back to back: the promise settles inside the first message event and the
  // awaiting script goes on as a microtask, so its second listener is in place before the next
  // message's task.
  explicit WorkerPage(net::testing::ChildServer* server) : server_(server) {
    harness_.LoadUrl(server_->Url("/page.html"));
    // GoogleTest's fatal assertions cannot be used in a constructor, so the outcome is kept and
    // each test asserts loaded() before it does anything else. The wait also matters for the
    // helpers below: a script run earlier would put workerOf and nextMessage on the global of a
    // document that the navigation then replaces.
    loaded_ = harness_.RunUntilLogged("loaded:" + server_->Url("/page.html"));
    // A worker of the server running `code`, and a promise of the next message of a worker.
    Run("globalThis.workerOf = (code, options) => new Worker('/worker.js?code=' + encodeURIComponent(code), options);"
        "globalThis.nextMessage = (w) => new Promise((resolve, reject) => {"
        "  w.addEventListener('message', (e) => resolve(e.data), { once: true });"
        "  w.addEventListener('error', (e) => reject(new Error('worker error ' + e.message)), { once: true }); });");
  }
  // The page is destroyed here, by hand, because the members go in reverse order: network_ would
  // be destroyed before harness_, and the page would still exist after its network was gone.
  ~WorkerPage() {
    harness_.DestroyPage();
  }
  bool loaded() const { return loaded_; }
  testing::PageHarness& harness() { return harness_; }

  // The text is what the cases compare, so a failure is an answer too. When a worker errors while
  // a script awaits nextMessage, the promise rejects and the answer is "threw Error: worker error
  // ..." with the worker's message in it, which shows up in the mismatch.
  std::string Await(const std::string& body) { return harness_.AwaitScriptOrError(body); }
  // Runs a plain script, not an async body, and drops its result. It suits helpers put on
  // globalThis, which later Await scripts of the same document can reach; a const inside an Await
  // body is gone when that body ends. A navigation drops these globals as well, since the new
  // document has its own.
  void Run(const std::string& script) {
    // V8 needs an open handle scope for the local handles that running a script creates; they are
    // released on return.
    v8::HandleScope handles(harness_.isolate());
    harness_.main_frame()->RunScriptInMainWorld(script);
  }
  std::string Url(const std::string& path) const { return server_->Url(path); }

 private:
  // Borrowed from the fixture. A WorkerPage is a local of the test body, so it is destroyed before
  // the fixture's servers are.
  net::testing::ChildServer* server_;
  testing::PageHarness harness_;
  // Must stay below harness_: it is initialised with a reference to it, and members are
  // initialised in the order they are declared.
  testing::HarnessNetwork network_{harness_};
  bool loaded_ = false;
};

// GoogleTest makes a new fixture for every test, so each test has its own two servers. The test
// that reads the server's request log counts on that, because requests of another test would
// change its answer. Both servers run the same script, and the CORS cases use the second one as
// the foreign origin.
class PageWorkersTest : public ::testing::Test {
 protected:
  PageWorkersTest() : server_({"python3", PAGE_LOADS_SERVER}), other_({"python3", PAGE_LOADS_SERVER}) {}
  // The ports are checked here and not in the constructor because a fatal failure in SetUp keeps
  // the test body from running. Otherwise pages would be loaded from URLs made with a port that is
  // not valid.
  void SetUp() override {
    ASSERT_GT(server_.port(), 0);
    ASSERT_GT(other_.port(), 0);
  }
  net::testing::ChildServer server_;
  // A second origin (another port).
  net::testing::ChildServer other_;
};

// One row of a table: an async script body and the answer it should give. The script is a
// std::string and not a literal pointer because some rows splice in the second server's URL.
struct Case {
  const char* name;
  std::string script;
  std::string expected;  // the answer, or its start when it ends with "*"
};

// Runs the rows in order on the same page, so what one leaves behind is there for the next:
// globals, cookies, and messages of a shared worker that nobody awaited. Rows that share a worker
// such as echo or porter therefore depend on the ones before them. The expectations are not fatal,
// so a wrong row is reported under its name and the rest still run.
void ExpectCases(WorkerPage& page, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that expect an exception return from their catch block. If nothing is thrown, the body
    // ends without returning that text, and the comparison fails as it should.
    const std::string answer = page.Await(c.script);
    // The star is for messages whose tail is the engine's own wording. For example "ErrorEvent
    // Uncaught SyntaxError: *" is compared as the prefix "ErrorEvent Uncaught SyntaxError: ", with
    // its last space. As a result an expected text that really ends in a star cannot be written in
    // a table.
    if (c.expected.ends_with("*"))
      EXPECT_THAT(answer, StartsWith(c.expected.substr(0, c.expected.size() - 1)));
    else
      EXPECT_EQ(answer, c.expected);
  }
}

// One worker, echo, serves most rows. It reports the kind of value it received and sends the value
// back, so a row checks two copies, page to worker and worker to page. roundTrip makes its promise
// before it posts and takes the next message as the reply, which holds only while one call is
// under way: two at once would both settle with the first reply.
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
  // Some numbers behind the answers: the blob's five characters are 6 bytes because the accented
  // one takes two in UTF-8, and its type comes back in lower case. Two Uint16 elements make a 4
  // byte buffer. Eight bytes of pixel data at width 2 make 2 by 1 pixels. The undefined property
  // is missing from the JSON but still found by 'in'. The transferred buffer is measured before
  // the reply is awaited, so "0 0" shows it was detached at once, while the worker's copy has all
  // 3 bytes.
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
      {"image data with its pixels",
       "const d = new ImageData(new Uint8ClampedArray([1, 2, 3, 4, 5, 6, 7, 8]), 2); const r = await roundTrip(d);"
       "const copy = structuredClone(d);"
       "return [r.seen, r.value instanceof ImageData, r.value.width, r.value.height, r.value.data.join(' '),"
       "  copy instanceof ImageData, copy.data !== d.data, copy.data.join(' ')].join();",
       "[object ImageData],true,2,1,1 2 3 4 5 6 7 8,true,true,1 2 3 4 5 6 7 8"},
      {"a worker's own image data",
       "const w = workerOf(`const d = new ImageData(1, 1); d.data[0] = 9; postMessage([d, structuredClone(d).data[0]]);`);"
       "const [d, n] = await nextMessage(w); return [d instanceof ImageData, d.data.join(' '), n].join();",
       "true,9 0 0 0,9"},
      {"an image bitmap is cloned with its pixels, a closed one is not",
       "const b = await createImageBitmap(new ImageData(new Uint8ClampedArray([1, 2, 3, 255]), 1)); const c = structuredClone(b);"
       "const x = new OffscreenCanvas(1, 1).getContext('2d'); x.drawImage(c, 0, 0); const px = x.getImageData(0, 0, 1, 1).data.join(' ');"
       "b.close(); try { structuredClone(b); return 'cloned'; } catch (e) { return [c instanceof ImageBitmap, c.width, px, e.name].join(); }",
       "true,1,1 2 3 255,DataCloneError"},
      {"a function cannot be cloned: DataCloneError at the sender",
       "try { echo.postMessage({ f() {} }); } catch (e) { return e.name + ' ' + (e instanceof DOMException); }",
       "DataCloneError true"},
      {"a worker's value that cannot be cloned throws in the worker",
       "const w = workerOf(`try { postMessage(Symbol('s')); } catch (e) { postMessage(e.name + ' ' + e.message); }`);"
       "return await nextMessage(w);",
       "DataCloneError Failed to execute 'postMessage' on 'DedicatedWorkerGlobalScope': *"},
      {"a transfer list of what is not transferable",
       "try { echo.postMessage(1, [{}]); } catch (e) { return e.name; }", "DataCloneError"},
      {"an array buffer in the transfer list goes, detached here",
       "const b = new ArrayBuffer(3); const view = new Uint8Array(b); const p = nextMessage(echo);"
       "echo.postMessage(b, [b]); const before = b.byteLength + ' ' + view.length; const got = await p;"
       "return before + ' ' + got.value.byteLength;",
       "0 0 3"},
  });
}

// porter collects ports from both the event and the value into a Set, and reports the size. A port
// that is in both places counts once only if it is the same object, which is why the answer for
// that row starts with 1. Its handler then echoes on the port with the number of ports that came
// along, so "echo hi 0" means the message was "hi" and brought none.
TEST_F(PageWorkersTest, MessagePortsGoToWorkersAndTalkBothWays) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // A worker that answers on every port it is given (in the message's ports or its value).
  page.Run(R"JS(
    globalThis.porter = workerOf(`onmessage = (e) => {
      const ports = [...e.ports];
      if (e.data && e.data.port) ports.push(e.data.port);
      const distinct = new Set(ports);
      for (const p of distinct) p.onmessage = (m) => {
        if (m.data && m.data.inner) { m.data.inner.postMessage('inner ' + (m.ports[0] === m.data.inner)); return; }
        p.postMessage('echo ' + m.data + ' ' + m.ports.length);
      };
      postMessage(distinct.size);
    }`);
    globalThis.nextOn = (port) => new Promise((resolve) => { port.onmessage = (e) => resolve(e); });
  )JS");
  // Setting onmessage starts a port, while addEventListener does not, hence the start() calls
  // where listeners are added. In the row about waiting, both messages are posted before the timer
  // of 20 ms starts the port, and "a,b" shows they were kept in order. Later rows, from the port
  // already transferred on, leave replies of porter unread, so a new row that awaits
  // nextMessage(porter) belongs before them. In the last row, the buffer arrives first as 8, then
  // come five refusals and 0, the length of that buffer after it was sent.
  ExpectCases(page, {
      {"a port in the transfer list: its other end talks with the worker",
       "const c = new MessageChannel(); const told = nextMessage(porter); porter.postMessage('take', [c.port2]);"
       "const n = await told; const reply = nextOn(c.port1); c.port1.postMessage('hi'); return n + ' ' + (await reply).data;",
       "1 echo hi 0"},
      {"a port the value holds and the list names is the event's port too",
       "const c = new MessageChannel(); const told = nextMessage(porter); porter.postMessage({ port: c.port2 }, { transfer: [c.port2] });"
       "const n = await told; const reply = nextOn(c.port1); c.port1.postMessage(7); return n + ' ' + (await reply).data;",
       "1 echo 7 0"},
      {"a port inside a port message's value",
       "const c = new MessageChannel(); const told = nextMessage(porter); porter.postMessage(0, [c.port2]); await told;"
       "const d = new MessageChannel(); const reply = nextOn(d.port1);"
       "c.port1.postMessage({ inner: d.port2 }, [d.port2]); return (await reply).data;",
       "inner true"},
      {"a worker's own channel: its port comes to the page in the value",
       "const w = workerOf(`const c = new MessageChannel(); c.port1.onmessage = (e) => c.port1.postMessage('w got ' + e.data);"
       "  postMessage({ port: c.port2, label: 'mine' }, [c.port2]);`);"
       "const e = await new Promise((resolve) => { w.onmessage = resolve; });"
       "const port = e.data.port; const same = port === e.ports[0] && port instanceof Object;"
       "const reply = nextOn(port); port.postMessage('x'); return same + ' ' + e.data.label + ' ' + (await reply).data;",
       "true mine w got x"},
      {"two workers talk over a channel the page made",
       "const a = workerOf(`onmessage = (e) => e.ports[0].postMessage('from a');`);"
       "const b = workerOf(`onmessage = (e) => { const p = e.ports[0]; p.addEventListener('message', (m) => postMessage('b heard ' + m.data)); p.start(); };`);"
       "const c = new MessageChannel(); b.postMessage(0, [c.port2]); a.postMessage(0, [c.port1]); return await nextMessage(b);",
       "b heard from a"},
      {"a port's messages wait until it is started",
       "const w = workerOf(`onmessage = (e) => { const p = e.ports[0]; const got = [];"
       "  p.addEventListener('message', (m) => { got.push(m.data); if (got.length === 2) postMessage(got.join()); });"
       "  setTimeout(() => p.start(), 20); };`);"
       "const c = new MessageChannel(); w.postMessage(0, [c.port2]); c.port1.postMessage('a'); c.port1.postMessage('b');"
       "return await nextMessage(w);",
       "a,b"},
      {"closing either end is a close event at the other, after what was posted before it",
       "const w = workerOf(`onmessage = (e) => { const p = e.ports[0]; const got = []; p.onmessage = (m) => got.push(m.data);"
       "  p.addEventListener('close', () => postMessage('worker saw close after ' + got.join()));"
       "  if (e.data === 'close yours') { p.postMessage('last'); p.close(); } };`);"
       "const c = new MessageChannel(); w.postMessage('wait', [c.port2]); c.port1.postMessage('one'); c.port1.close();"
       "const first = await nextMessage(w);"
       "const d = new MessageChannel(); const got = []; d.port1.onmessage = (m) => got.push(m.data);"
       "const closed = new Promise((resolve) => { d.port1.onclose = (e) => resolve(e.type + ' after ' + got.join()); });"
       "w.postMessage('close yours', [d.port2]); return first + ' | page saw ' + await closed;",
       "worker saw close after one | page saw close after last"},
      {"a port listed twice", "const c = new MessageChannel();"
       "try { porter.postMessage(0, [c.port1, c.port1]); } catch (e) { return e.name + ': ' + e.message; }",
       "DataCloneError: Failed to execute 'postMessage' on 'Worker': A MessagePort is listed twice*"},
      {"a port already transferred", "const c = new MessageChannel(); porter.postMessage(0, [c.port2]);"
       "try { porter.postMessage(0, [c.port2]); } catch (e) { return e.name; }",
       "DataCloneError"},
      {"a port the value holds but the list does not", "const c = new MessageChannel();"
       "try { porter.postMessage({ p: c.port1 }); } catch (e) { return e.name + ' ' + e.message.includes('not transferred'); }",
       "DataCloneError true"},
      {"a detached buffer", "const b = new ArrayBuffer(2); structuredClone(b, { transfer: [b] });"
       "try { porter.postMessage(b, [b]); } catch (e) { return e.name; }",
       "DataCloneError"},
      {"nothing goes when the list is refused",
       "const c = new MessageChannel(); const b = new ArrayBuffer(4);"
       "try { porter.postMessage(0, [b, c.port1, {}]); } catch (e) {} return b.byteLength + ' ' + (() => {"
       "  try { porter.postMessage(0, [c.port1]); return 'port still here'; } catch (e) { return e.name; } })();",
       "4 port still here"},
      {"the worker's errors: a port posting itself, one closed, one listed twice",
       "const w = workerOf(`const c = new MessageChannel(); const out = [];"
       "  const tryIt = (f) => { try { f(); out.push('ok'); } catch (e) { out.push(e.name); } };"
       "  tryIt(() => c.port1.postMessage(0, [c.port1]));"
       "  tryIt(() => c.port1.postMessage(0, [c.port2, c.port2]));"
       "  const d = new MessageChannel(); d.port2.close(); tryIt(() => postMessage(0, [d.port2]));"
       "  tryIt(() => postMessage({ p: d.port1 }));"
       "  tryIt(() => postMessage(0, [{}]));"
       "  const b = new ArrayBuffer(8); postMessage(b, [b]); out.push(b.byteLength);"
       "  postMessage(out.join());`);"
       "const got = []; w.onmessage = (e) => got.push(e.data instanceof ArrayBuffer ? e.data.byteLength : e.data);"
       "await new Promise((resolve) => setTimeout(resolve, 50)); while (got.length < 2) await new Promise((r) => setTimeout(r, 10));"
       "return got.join(' ');",
       "8 DataCloneError,DataCloneError,DataCloneError,DataCloneError,DataCloneError,0"},
  });
}

// A worker's OffscreenCanvases draw and read back as a page's do; bitmaps and offscreen canvases
// go between page and worker in transfer lists (detached at the sender), and an element's
// offscreen canvas drawn in a worker shows in the element.
TEST_F(PageWorkersTest, CanvasesDrawInWorkersAndGoBetweenThemAndThePage) {
  // The page's canvases and the workers' have to agree on exact pixel values, so the colours used
  // are opaque: with alpha 255, drawing and reading back changes no component.
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // Draws an image on a scratch canvas and gives its top left pixel as "r g b a". A fresh scratch
  // canvas is transparent, so "0 0 0 0" means nothing has been drawn there yet; the row about the
  // element's canvas polls for that to change.
  page.Run("globalThis.pixel = (image, w = 1, h = 1) => { const x = new OffscreenCanvas(w, h).getContext('2d'); x.drawImage(image, 0, 0);"
           "  return x.getImageData(0, 0, 1, 1).data.join(' '); };");
  // In the first row the worker reads its pixel and encodes the canvas before
  // transferToImageBitmap, because that call takes the drawing away and leaves the canvas blank.
  // It then posts twice: the bitmap, 4 by 2, and its own width after the transfer, 0. In the
  // element's row, the worker's reply can come before its drawing reaches the element, so the page
  // looks up to 200 times, 10 ms apart. The element keeps its width of 3, since resizing it after
  // the handover throws.
  ExpectCases(page, {
      {"a worker draws, measures text, encodes and hands its bitmap over",
       "const w = workerOf(`const c = new OffscreenCanvas(4, 2); const x = c.getContext('2d'); x.fillStyle = 'rgb(0, 0, 255)';"
       "  x.fillRect(0, 0, 4, 2); x.font = '10px DejaVu Sans'; const wide = x.measureText('ab').width > 5;"
       "  const px = x.getImageData(0, 0, 1, 1).data.join(' '); c.convertToBlob().then(async (blob) => {"
       "    const decoded = await createImageBitmap(blob); const bm = c.transferToImageBitmap();"
       "    postMessage([px, wide, blob.type, decoded.width, x instanceof OffscreenCanvasRenderingContext2D, bm], [bm]);"
       "    postMessage(bm.width); });`);"
       "const [px, wide, type, decodedWidth, kind, bm] = await nextMessage(w); const after = await nextMessage(w);"
       "return [px, wide, type, decodedWidth, kind, bm instanceof ImageBitmap, bm.width, bm.height, pixel(bm), after].join();",
       "0 0 255 255,true,image/png,4,true,true,4,2,0 0 255 255,0"},
      {"the page's bitmap goes to a worker, detached here",
       "const b = await createImageBitmap(new ImageData(new Uint8ClampedArray([1, 2, 3, 255]), 1));"
       "const w = workerOf(`onmessage = (e) => { const x = new OffscreenCanvas(1, 1).getContext('2d'); x.drawImage(e.data, 0, 0);"
       "  postMessage(x.getImageData(0, 0, 1, 1).data.join(' ')); };`);"
       "w.postMessage(b, [b]); const after = b.width; return after + ' ' + await nextMessage(w);",
       "0 1 2 3 255"},
      {"an element's offscreen canvas drawn in a worker shows in the element",
       "const el = document.createElement('canvas'); el.width = 3; el.height = 2; const blank = el.toDataURL();"
       "const off = el.transferControlToOffscreen(); const errors = [];"
       "for (const f of [() => el.getContext('2d'), () => { el.width = 5; }, () => el.transferControlToOffscreen()]) {"
       "  try { f(); errors.push('ok'); } catch (e) { errors.push(e.name); } }"
       "const w = workerOf(`onmessage = (e) => { const c = e.data; const x = c.getContext('2d'); x.fillStyle = 'rgb(255, 0, 0)';"
       "  x.fillRect(0, 0, c.width, c.height); postMessage(c.width + 'x' + c.height); };`);"
       "w.postMessage(off, [off]); let detached; try { off.getContext('2d'); } catch (e) { detached = off.width + ' ' + e.name; }"
       "const size = await nextMessage(w); let shown = pixel(el, 3, 2);"
       "for (let i = 0; i < 200 && shown === '0 0 0 0'; ++i) { await new Promise((r) => setTimeout(r, 10)); shown = pixel(el, 3, 2); }"
       "return [errors.join(' '), detached, size, shown, el.width, el.toDataURL() !== blank, el.toDataURL().startsWith('data:image/png;base64,')].join();",
       "InvalidStateError InvalidStateError InvalidStateError,0 InvalidStateError,3x2,255 0 0 255,3,true,true"},
      {"what cannot go: a canvas with a context, a closed bitmap, a canvas not in the list",
       "const w = workerOf(`onmessage = () => {};`); const r = []; const drawn = new OffscreenCanvas(1, 1); drawn.getContext('2d');"
       "const closed = await createImageBitmap(new ImageData(1, 1)); closed.close(); const free = new OffscreenCanvas(1, 1);"
       "for (const f of [() => w.postMessage(drawn, [drawn]), () => w.postMessage(closed, [closed]), () => w.postMessage(free)]) {"
       "  try { f(); r.push('posted'); } catch (e) { r.push(e.name); } }"
       "return r.join(' ') + ' ' + free.width;",
       "InvalidStateError DataCloneError DataCloneError 1"},
  });
}

// Errors are told apart by where they surface. A rejected dynamic import can be caught inside the
// worker and comes back as a message; a failure of the module itself, whether in parsing, linking
// or running, reaches the page as an ErrorEvent. nextError can be attached after the worker is
// made because both happen in one task, and the event comes in a later one.
TEST_F(PageWorkersTest, ModuleWorkersImportStaticallyAndDynamically) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // dep(code): the URL of a module of the server; moduleOf(code): a module worker running it; and
  // the next error event's message (its default prevented).
  page.Run(R"JS(
    globalThis.dep = (code) => '/worker.js?code=' + encodeURIComponent(code);
    globalThis.moduleOf = (code) => workerOf(code, { type: 'module' });
    globalThis.nextError = (w) => new Promise((resolve) => {
      w.onerror = (e) => { e.preventDefault(); resolve(e.constructor.name + ' ' + e.message); }; });
  )JS");
  // The dep URLs are put between single quotes in the importing code, and encodeURIComponent
  // leaves a single quote as it is, so code given to dep here must not contain one. In the first
  // row both imports name the same URL and so share one module instance: a single bump() makes
  // count 1, seen through the other import's live binding. importScripts still exists in a module
  // worker, thus "function", and throws when called. In the second row, 7 from the default export
  // times 6 is 42.
  ExpectCases(page, {
      {"a static import, with import.meta",
       "const counter = dep('export let count = 0; export const bump = () => ++count;');"
       "const w = moduleOf(`import { bump } from '${counter}'; import * as again from '${counter}';"
       "  bump(); postMessage([again.count, import.meta.url.includes('/worker.js?code='), typeof importScripts].join());`);"
       "return await nextMessage(w);",
       "1,true,function"},
      {"a dynamic import in a module and in a classic worker",
       "const seven = dep('export default 7;');"
       "const m = moduleOf(`const { default: n } = await import('${seven}'); postMessage(n * 6);`);"
       "const c = workerOf(`import('${seven}').then((ns) => postMessage('classic ' + ns.default));`);"
       "return (await nextMessage(m)) + ' ' + (await nextMessage(c));",
       "42 classic 7"},
      {"a dynamic import that fails rejects where it was asked for",
       "const w = moduleOf(`try { await import('bare-name'); } catch (e) { postMessage(e.name + ': ' + e.message); }`);"
       "return await nextMessage(w);",
       "TypeError: Failed to resolve module specifier \"bare-name\". Relative references must start with either \"/\", \"./\", or \"../\"."},
      {"importScripts() in a module",
       "const w = moduleOf(`try { importScripts('/x.js'); } catch (e) { postMessage(e.name); }`); return await nextMessage(w);",
       "TypeError"},
      {"a module that is not well-formed: the Worker's error event",
       "return await nextError(moduleOf(`export {`));", "ErrorEvent Uncaught SyntaxError: *"},
      {"an import that names nothing",
       "return await nextError(moduleOf(`import x from 'nowhere'; postMessage(x);`));",
       "ErrorEvent Uncaught TypeError: Failed to resolve module specifier \"nowhere\"*"},
      {"an imported module that is not well-formed",
       "const broken = dep('export const = 1;');"
       "return await nextError(moduleOf(`import '${broken}'; postMessage('ran');`));", "ErrorEvent Uncaught SyntaxError: *"},
      {"a module that throws, and a top-level await that rejects",
       "const a = await nextError(moduleOf(`throw new RangeError('at the top');`));"
       "const b = await nextError(moduleOf(`await Promise.resolve(); throw new Error('after a wait');`));"
       "return a + ' | ' + b;",
       "ErrorEvent Uncaught RangeError: at the top | ErrorEvent Uncaught Error: after a wait"},
      {"messages reach a module worker",
       "const w = moduleOf(`onmessage = (e) => postMessage(e.data + 1);`); w.postMessage(1); return await nextMessage(w);", "2"},
  });
}

// Three levels take part: the page makes a worker, whose code makes another, and what the inner
// one says is passed up by the outer one's handler. The page never holds the inner Worker object,
// so a row hears of it only by that relay or through a port handed down.
TEST_F(PageWorkersTest, AWorkerStartsWorkersOfItsOwn) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // Defined again here because every test loads a page of its own, and globals do not carry over.
  page.Run("globalThis.dep = (code) => '/worker.js?code=' + encodeURIComponent(code);");
  // Inner URLs are spliced in with JSON.stringify, not between single quotes, because the code in
  // them has single quotes, which encodeURIComponent keeps. A URL inside code that is itself given
  // to dep is encoded twice, one layer for each level. With '.' in front, the first row's URL is
  // "./worker.js?code=...", which resolves next to the outer worker's script. In the row that ends
  // the child, the outer worker waits 20 ms after posting 'after', so a reply from a child still
  // alive would appear as a third entry beside "one,last".
  ExpectCases(page, {
      {"a worker's worker, its URL resolved against the worker's, messages both ways",
       "const inner = dep(`onmessage = (e) => postMessage('inner got ' + e.data + ' at ' + location.pathname);`);"
       "const w = workerOf(`const child = new Worker(${JSON.stringify('.' + inner)});"
       "  child.onmessage = (e) => postMessage(e.data); child.postMessage('hi');`);"
       "return await nextMessage(w);",
       "inner got hi at /worker.js"},
      {"a module worker's worker, and a port from the page to it",
       "const inner = dep(`onmessage = (e) => e.ports[0].postMessage('over the port');`);"
       "const w = workerOf(`const child = new Worker(${JSON.stringify(inner)}, { type: 'classic' });"
       "  onmessage = (e) => child.postMessage(0, [e.ports[0]]);`, { type: 'module' });"
       "const c = new MessageChannel(); const got = new Promise((resolve) => { c.port1.onmessage = (e) => resolve(e.data); });"
       "w.postMessage(0, [c.port2]); return await got;",
       "over the port"},
      {"an error in a worker's worker: its Worker's error event there",
       "const inner = dep(`throw new Error('deep');`);"
       "const w = workerOf(`const child = new Worker(${JSON.stringify(inner)});"
       "  child.onerror = (e) => { e.preventDefault(); postMessage(e.constructor.name + ' ' + e.message); };`);"
       "return await nextMessage(w);",
       "ErrorEvent Uncaught Error: deep"},
      {"terminate() and close() end it; a worker that ends takes its workers with it",
       "const inner = dep(`onmessage = (e) => { postMessage(e.data); if (e.data === 'last') close(); };`);"
       "const w = workerOf(`const child = new Worker(${JSON.stringify(inner)}); const got = [];"
       "  child.onmessage = (e) => { got.push(e.data); if (got.length === 2) { child.terminate(); child.postMessage('after');"
       "    setTimeout(() => postMessage(got.join()), 20); } };"
       "  child.postMessage('one'); child.postMessage('last');`);"
       "const m = await nextMessage(w); w.terminate(); return m;",
       "one,last"},
      {"a worker's worker loads as its parent does (cookies, CORS, XMLHttpRequest, a body in pieces), its loads apart "
       "from its parent's, and so does a worker it starts",
       "await fetch('/setcookie');"
       "const inner = dep(`Promise.all([fetch('/json').then((r) => r.json()).then((j) => j.n),"
       "  fetch('/echo', { method: 'POST', body: 'deep' }).then((r) => r.json()).then((j) => j.body + ' ' + j.headers.cookie),"
       "  fetch('" + other_.Url("/") + "cors-none').then(() => 'read', (e) => e.message),"
       "  new Promise((resolve) => { const x = new XMLHttpRequest(); x.open('GET', '/json'); x.onload = () => resolve(x.status); x.send(); }),"
       "  fetch('/pieces?n=100000&k=4&wait=5').then((r) => r.arrayBuffer()).then((b) => b.byteLength)])"
       "  .then((r) => postMessage(r.join()));`);"
       "const deepest = dep(`fetch('/json').then((r) => r.json()).then((j) => postMessage('deepest ' + j.n));`);"
       "const middle = dep(`const w = new Worker(${JSON.stringify(deepest)}); w.onmessage = (e) => postMessage(e.data);`);"
       "const w = workerOf(`const child = new Worker(${JSON.stringify(inner)}), grand = new Worker(${JSON.stringify(middle)});"
       "  const own = fetch('/pieces?n=5000&k=2&wait=5').then((r) => r.arrayBuffer()).then((b) => 'own ' + b.byteLength);"
       "  const heard = (x) => new Promise((resolve) => { x.onmessage = (e) => resolve(e.data); });"
       "  Promise.all([heard(child), heard(grand), own]).then((r) => postMessage(r.join(' | ')));`);"
       "return await nextMessage(w);",
       "42,deep visible=1; secret=2,Failed to fetch,200,100000 | deepest 42 | own 5000"},
  });
}

// The worker is made and given its messages within one task, so they are posted before its script
// can have set a handler. They have to be queued until then: a lost message would leave the count
// below 3, and the worker would not answer at all.
TEST_F(PageWorkersTest, MessagesBeforeTheScriptRanArriveAfterItInOrder) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // The worker answers once, after the third message, with the list in the order it heard them.
  EXPECT_EQ(page.Await("const w = workerOf(`const got = []; onmessage = (e) => { got.push(e.data);"
                       "  if (got.length === 3) postMessage(got.join()); };`);"
                       "w.postMessage('a'); w.postMessage('b'); w.postMessage('c'); return await nextMessage(w);"),
            "a,b,c");
  // addEventListener('message') works as onmessage does, and so does self.onmessage.
  EXPECT_EQ(page.Await("const w = workerOf(`self.addEventListener('message', (e) => postMessage(e.data * 2));`);"
                       "w.postMessage(21); return await nextMessage(w);"),
            "42");
}

// An exception goes first to the worker's own global. If nothing there cancels it, it goes to the
// Worker object in the parent, and if that is not cancelled either, to the console. The rows stop
// it at the first or second step; the script after them lets it go all the way.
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
  // The script above returns before its worker has run, so the log is polled. The text is searched
  // for within a line because the logged line has more around it.
  EXPECT_TRUE(testing::RunUntil([&] {
    for (const std::string& line : page.harness().browser_log().lines())
      if (line.find("Uncaught Error: unhandled in worker") != std::string::npos) return true;
    return false;
  }));
}

// The two ways to end differ in what happens to messages. close() lets the current task finish,
// including what it posts afterwards, while terminate() cuts off what is queued in both
// directions. Worker counts are checked by polling, since a worker goes some time after the call
// that ends it.
TEST_F(PageWorkersTest, CloseAndTerminateEndTheWorker) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  RenderFrame* frame = page.harness().main_frame();
  // close(): what it posts in the same task still arrives; then the worker goes.
  EXPECT_EQ(page.Await("globalThis.closing = workerOf(`onmessage = (e) => { close(); postMessage('bye ' + e.data); };`);"
                       "closing.postMessage('now'); return await nextMessage(closing);"),
            "bye now");
  // This was the page's first worker, so the count drops to 0. The check has to come before the
  // next script, which starts two more.
  EXPECT_TRUE(testing::RunUntil([&] { return frame->worker_count() == 0; }));
  // terminate(): queued messages are dropped and nothing more is heard.
  EXPECT_EQ(page.Await("const w = workerOf(`onmessage = (e) => postMessage(e.data);`); let heard = 0;"
                       "w.onmessage = () => { ++heard; }; w.postMessage(1); w.postMessage(2); w.terminate();"
                       "w.postMessage(3); w.terminate();"
                       "const other = workerOf(`postMessage('other')`); const m = await nextMessage(other);"
                       "return m + ' ' + heard;"),
            "other 0");
  // One is left: the terminated worker is gone, and the other one, which had only posted its
  // message and was not told to end, remains.
  EXPECT_TRUE(testing::RunUntil([&] { return frame->worker_count() == 1; }));
}

// A worker's event source reads its stream through the document's loads (its events, its
// reconnection with the last id); terminate() and the worker's own close() end the stream's load.
TEST_F(PageWorkersTest, AWorkersEventSourceHearsItsStreamAndEndsWithTheWorker) {
  // The first half checks the events and the reconnection, the second that ending the worker ends
  // a stream still open. The order matters: the request log is read before the later streams are
  // opened, as their requests would be added to it.
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // The stream gives ids 1 to 3 and ends, which is an error event with readyState 0, meaning the
  // source is connecting again. The second connection opens and brings the tick with id 4, where
  // the worker closes the source and reports readyState 2. The messages without a listener of
  // their own type go to onmessage, the ticks to their named listener.
  EXPECT_EQ(page.Await("const w = workerOf(`const es = new EventSource('/events?n=3'); const log = [];"
                       "  es.onopen = () => log.push('open');"
                       "  es.onmessage = (e) => log.push('message ' + e.lastEventId + ' ' + (e.origin === self.origin));"
                       "  es.onerror = () => log.push('error ' + es.readyState);"
                       "  es.addEventListener('tick', (e) => { log.push('tick ' + e.lastEventId); if (e.lastEventId === '4') {"
                       "    es.close(); postMessage(log.join(', ') + ' | ' + es.readyState + ' ' + (es.url === location.origin + '/events?n=3')); } });`);"
                       "return await nextMessage(w);"),
            "open, message 1 true, tick 2, message 3 true, error 0, open, tick 4 | 2 true");
  // Two requests were made for the stream. The first had no last id, shown as "-", and the second
  // sent 3, the last id received before the stream ended. A third entry would mean that close()
  // had not stopped the reconnecting.
  EXPECT_EQ(page.Await("const log = await (await fetch('/log')).json();"
                       "return log.filter((r) => r.path.startsWith('/events')).map((r) => r.headers['last-event-id'] ?? '-').join();"),
            "-,3");
  // Starts above zero so that the value says "still loading" until the first real count is read.
  size_t fetches = 1;
  // Waits until the main frame has no fetch in progress. The count is read inside OnBrowser and
  // used right after it, so this relies on the callback having run by the time OnBrowser returns.
  // It covers the whole frame, not just the worker: any other load still running would hold it up.
  const auto loads_end = [&] {
    return testing::RunUntil([&] {
      page.harness().OnBrowser([&] { fetches = page.harness().page()->main_frame()->loads()->fetch_count(); });
      return fetches == 0;
    });
  };
  // This stream is expected to stay open after its one event, so the load is still there when the
  // message arrives and can end only with the worker. The newline in the answer comes from an
  // event with two data lines, which an event source joins with one.
  EXPECT_EQ(page.Await("globalThis.held = workerOf(`const es = new EventSource('/events?n=1&hold=1');"
                       "  es.onmessage = (e) => postMessage('heard ' + e.data);`);"
                       "return await nextMessage(held);"),
            "heard caf\xC3\xA9 1\ntwo");
  // The worker's code does not close its source, so nothing but terminate() can bring the count to
  // zero.
  page.Run("held.terminate();");
  EXPECT_TRUE(loads_end());
  // The same from inside: the worker posts, then closes itself with its source still open. The
  // post is made before close() and still has to arrive.
  EXPECT_EQ(page.Await("globalThis.held = workerOf(`const es = new EventSource('/events?n=1&hold=1');"
                       "  es.onmessage = (e) => { postMessage('closing'); close(); };`);"
                       "return await nextMessage(held);"),
            "closing");
  EXPECT_TRUE(loads_end());
}

// A worker's channels meet the document's, another frame's of the origin and a nested worker's:
// each hears what the others post, never its own post; a terminated worker's channels are gone.
TEST_F(PageWorkersTest, AWorkersBroadcastChannelsMeetThePagesAndEachOthers) {
  // Five channels share the name "room": the page's, the frame's, two in the worker and one in the
  // nested worker. The one named "hall" is there to hear nothing. A post should thus give four
  // entries, one from every member except the sender.
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  page.Run("globalThis.dep = (code) => '/worker.js?code=' + encodeURIComponent(code);");
  // Kept as text and put in front of the body below, since its constants are local to the async
  // function it runs in. The loop on ready waits until the nested worker's channel exists; without
  // it the first post could miss that one. until(n) waits for n entries and then 50 ms more, so
  // that a surplus delivery is caught, and sorts them because the order between receivers is not
  // fixed. A "!" after an entry marks a wrong origin or a wrong kind of event.
  const std::string setup =
      "const frame = document.createElement('iframe'); frame.src = '/page.html?frame';"
      "await new Promise((r) => { frame.onload = r; document.body.append(frame); });"
      "const heard = []; let ready = 0;"
      "const mark = (who, e) => who + '=' + e.data + (e.origin === origin && e.isTrusted ? '' : '!');"
      "const a = new BroadcastChannel('room'); a.onmessage = (e) => heard.push(mark('page', e));"
      "const k = new frame.contentWindow.BroadcastChannel('room'); k.onmessage = (e) => heard.push(mark('frame', e));"
      "const inner = dep(`const c = new BroadcastChannel('room');"
      "  c.onmessage = (e) => postMessage('nested=' + e.data + (e.origin === self.origin && e.isTrusted ? '' : '!'));"
      "  onmessage = (e) => c.postMessage(e.data); postMessage('ready');`);"
      "globalThis.w = workerOf(`const one = new BroadcastChannel('room'), two = new BroadcastChannel('room');"
      "  const other = new BroadcastChannel('hall');"
      "  for (const [c, who] of [[one, 'one'], [two, 'two'], [other, 'hall']])"
      "    c.onmessage = (e) => postMessage(who + '=' + e.data + (e.origin === self.origin && e instanceof MessageEvent ? '' : '!'));"
      "  const child = new Worker(${JSON.stringify(inner)}); child.onmessage = (e) => postMessage(e.data);"
      "  onmessage = (e) => { if (e.data.startsWith('nested')) child.postMessage(e.data); else one.postMessage(e.data); };"
      "  let clone; try { one.postMessage(() => 1); } catch (e) { clone = e.name; } postMessage('clone ' + clone);`);"
      "w.onmessage = (e) => { if (e.data === 'ready') ++ready; else heard.push(e.data); };"
      "for (let i = 0; i < 500 && !ready; ++i) await new Promise((r) => setTimeout(r, 5));"
      "const until = async (n) => { for (let i = 0; i < 500 && heard.length < n; ++i) await new Promise((r) => setTimeout(r, 5));"
      "  await new Promise((r) => setTimeout(r, 50)); return heard.splice(0).sort().join(' '); };";
  // The first entry is the refusal to clone a function, which the worker reports when it starts.
  // In the second group the worker posts on its first channel: "two" hears it although it lives in
  // the same worker, and "one", the sender, does not. After terminate(), the frame's post reaches
  // the page alone, so neither the worker's channels nor the nested worker's are left.
  EXPECT_EQ(page.Await(setup +
                       "const first = await until(1);"
                       "w.postMessage('from worker'); const fromWorker = await until(4);"
                       "a.postMessage('from page'); const fromPage = await until(4);"
                       "w.postMessage('nested post'); const fromNested = await until(4);"
                       "w.terminate(); await new Promise((r) => setTimeout(r, 20));"
                       "k.postMessage('after'); const after = await until(1);"
                       "return [first, fromWorker, fromPage, fromNested, after].join(' | ');"),
            "clone DataCloneError | frame=from worker nested=from worker page=from worker two=from worker | "
            "frame=from page nested=from page one=from page two=from page | "
            "frame=nested post one=nested post page=nested post two=nested post | page=after");
}

// The values are gathered in the worker and sent as one message, so a row compares them all at
// once. For navigator and isSecureContext the page's own values are the measure, not fixed text.
TEST_F(PageWorkersTest, AWorkerHasTimersLocationNavigatorAndTheRest) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // In the timers row the microtask runs as soon as the script ends, then the timer with its
  // arguments gives "t" + 1 + 2, or "t12", then the interval ticks. The list is sent 5 ms after
  // the interval is cleared, which leaves room for a fourth tick to show up. The search is longer
  // than 6 because "?code=" alone is 6 characters. In the row about parts made when first reached,
  // the names are tested with 'in' before any of them is used, so the lookup itself has to find
  // them.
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
      {"parts made when first reached",
       "const w = workerOf(`const had = ['OffscreenCanvas', 'Path2D', 'CryptoKey'].every((n) => n in self);"
       "  const ctx = new OffscreenCanvas(2, 2).getContext('2d');"
       "  postMessage([had, typeof Path2D, ctx instanceof OffscreenCanvasRenderingContext2D, String(ctx),"
       "    String(crypto.subtle), crypto.subtle instanceof SubtleCrypto, typeof CryptoKey].join())`);"
       "return await nextMessage(w);",
       "true,function,true,[object OffscreenCanvasRenderingContext2D],[object SubtleCrypto],true,function"},
      {"atob of what is not base64",
       "const w = workerOf(`try { atob('*'); } catch (e) { postMessage(e.name); }`); return await nextMessage(w);",
       "InvalidCharacterError"},
  });
}

// A worker's requests are checked through what the server saw or sent back: the echoed method,
// body, headers and cookies, and the outcome of reading from the second server with and without
// its permission.
TEST_F(PageWorkersTest, ImportScriptsAndFetchGoThroughTheDocumentsLoaders) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // Ends in a slash, so paths are added to it without one.
  const std::string other = other_.Url("/");
  // importScripts blocks until each script has run, so b can be made from a, and 1 + 2 gives 3.
  // The XMLHttpRequest listener is added after open(), so state 1 is missed and "234" is what
  // remains. In the row about cookies the page's own fetch sets them first. In the blob URL row
  // the text is read before the URL is revoked, and the second fetch must then fail with a
  // TypeError. A worker made from a blob URL has the protocol "blob:" and is still a secure
  // context, like the page that made it.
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
  // Opened first because the result is a local handle that must stay valid until its text is
  // copied out. Unlike Await, this runs the expression at once and does not wait for promises, so
  // it fits reading the state of a document that has finished loading.
  v8::HandleScope handles(harness.isolate());
  v8::Local<v8::Value> result;
  // The handle is empty when the script threw. The marker then fails the caller's comparison
  // instead of ending the test program.
  if (!harness.main_frame()->RunScriptInWorld(0, expression).ToLocal(&result)) return "<threw>";
  return *v8::String::Utf8Value(harness.isolate(), result);
}

// The URL the page logged after `tag`.
std::string LoggedUrl(testing::PageHarness& harness, const std::string& tag) {
  // Page scripts log a URL because a blob URL is made up when it is created, and the test cannot
  // know it beforehand. The prefix "console:1:" is 10 characters, so with the tag "html " the rest
  // of the line starts at 15. If several lines match, the last one counts. When nothing turns up
  // in time the result is empty, and the caller's own check then fails. It serves for other logged
  // text as well, such as a frame's content.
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
  // Read before the navigation, as the measure for both the blob URL and the origin of the
  // document it shows.
  const std::string origin = Evaluate(page.harness(), "origin");
  // The URL is logged before the navigation starts, while this document still exists to log it.
  // The charset in the type matters: the blob holds UTF-8 bytes, and the accented letter comes out
  // right only if the parser reads them so.
  page.Run("const url = URL.createObjectURL(new Blob(['<title>from a blob</title><p id=p>h\u00e9llo</p>'],"
           "  { type: 'text/html;charset=utf-8' })); console.log('html ' + url); location.href = url;");
  const std::string url = LoggedUrl(page.harness(), "html ");
  // Fatal, because an empty or wrong URL would make the wait below pointless.
  ASSERT_TRUE(url.starts_with("blob:" + origin + "/")) << url;
  // Setting location.href only starts the navigation. Until this line is logged, Evaluate could
  // still be reading the old document.
  ASSERT_TRUE(page.harness().RunUntilLogged("loaded:" + url));
  // The new document has the blob URL as its location but the origin of the page that created the
  // blob.
  EXPECT_EQ(Evaluate(page.harness(), "[document.title, document.getElementById('p').textContent, location.href === '" +
                                         url + "', origin].join()"),
            "from a blob,h\xc3\xa9llo,true," + origin);
  // A text blob shows as its text, in a frame the document moves there too.
  page.Run("const text = URL.createObjectURL(new Blob(['plain <b>words</b>'], { type: 'text/plain' }));"
           "const frame = document.createElement('iframe'); document.body.appendChild(frame);"
           "frame.onload = () => console.log('frame text ' + frame.contentDocument.body.textContent); frame.src = text;");
  // The tags are part of the text, which shows that the blob was not parsed as HTML; if it had
  // been, the answer would be "plain words". The wait is for the frame's load handler, which runs
  // in the document that came from the first blob.
  EXPECT_EQ(LoggedUrl(page.harness(), "frame text "), "plain <b>words</b>");
}

TEST_F(PageWorkersTest, ARevokedOrForeignBlobUrlFailsAsANetworkError) {
  WorkerPage page(&server_);
  ASSERT_TRUE(page.loaded());
  // The URL is revoked before the navigation begins, so there is nothing left for it to name when
  // it is looked up.
  page.Run("const url = URL.createObjectURL(new Blob(['<title>gone</title>'], { type: 'text/html' }));"
           "URL.revokeObjectURL(url); console.log('revoked ' + url); location.href = url;");
  const std::string revoked = LoggedUrl(page.harness(), "revoked ");
  // The failure is logged under the requested URL, so the test has to fetch that URL from the log
  // first. The same error code is expected for both failures here.
  EXPECT_TRUE(page.harness().RunUntilLogged("failed:" + revoked + ":-6"));
  // Bytes a renderer hands for a blob URL of another origin are not shown as that origin's.
  const std::string forged = "blob:http://elsewhere.example/0f9e2b7c-0000-4000-8000-000000000000";
  // The navigation is requested directly on the browser side, with bytes and a type supplied,
  // because a page's script can only create blob URLs for its own origin. The bytes are
  // well-formed HTML, so the mismatch of origins is the reason left for refusing them.
  page.harness().OnBrowser([&] {
    page.harness().page()->main_frame()->NavigateFromRenderer(
        forged, false, FrameHost::NavigationBlob{"<title>forged</title>", "text/html"});
  });
  // The answer must be a failure for the URL as given, just as for a revoked one: the supplied
  // bytes are not used in place of a blob that belongs to the other origin.
  EXPECT_TRUE(page.harness().RunUntilLogged("failed:" + forged + ":-6"));
}

}  // namespace
}  // namespace engine
