// structuredClone's transfer and postMessage's transfer list on windows and message ports, in a page
// of the in-process harness: transferred array buffers arrive with their bytes and are detached in the
// sender, ports go with a port's message, and a list that cannot be transferred throws a
// DataCloneError before anything is detached. A renderer that names ports its message to another
// page's window does not carry breaks the protocol. Broadcast channels between a page and its frames.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "engine/common/message_port_endpoint.h"
#include "engine/common/serialized_value_message.h"
#include "engine/renderer/render_frame.h"
#include "ipc/core/core.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

// A page of a file; Await runs an async body in the main world and answers what it returned, or
// "threw <name>: <message>".
class TransferPage {
 public:
  explicit TransferPage(const std::string& html)
      : path_(std::filesystem::temp_directory_path() / ("engine-transfer-" + std::to_string(::getpid()) + ".html")) {
    std::ofstream(path_, std::ios::binary) << html;
    harness_.LoadUrl("file://" + path_.string());
    loaded_ = harness_.RunUntilLogged("loaded:file://" + path_.string());
  }
  ~TransferPage() { std::filesystem::remove(path_); }
  bool loaded() const { return loaded_; }

  std::string Await(const std::string& body) { return harness_.AwaitScriptOrError(body); }
  testing::PageHarness& harness() { return harness_; }

 private:
  std::filesystem::path path_;
  testing::PageHarness harness_;
  bool loaded_ = false;
};

struct Case {
  const char* body;
  const char* expected;
};

TEST(PageTransferTest, StructuredCloneTransfersArrayBuffers) {
  TransferPage page("<!doctype html><body></body>");
  ASSERT_TRUE(page.loaded());
  const Case cases[] = {
      // The clone has the bytes (a view over the buffer too), the sender's buffer and views are
      // empty; a listed buffer the value does not hold is detached all the same.
      {"const buffer = new Uint8Array([1, 2, 3, 4]).buffer; const view = new Uint16Array(buffer, 2, 1); const spare = new ArrayBuffer(8); "
       "const copy = structuredClone({buffer, view}, {transfer: [buffer, spare]}); "
       "return [buffer.byteLength, view.length, spare.byteLength, [...new Uint8Array(copy.buffer)].join(' '), copy.view.buffer === copy.buffer, "
       "copy.view[0], copy.buffer !== buffer].join()",
       "0,0,0,1 2 3 4,true,1027,true"},
      // A transferred port is a new port in the clone, owning the original's end; the original is
      // done with (transferring it again, or a closed port, is refused).
      {"const {port1, port2} = new MessageChannel(); const copy = structuredClone({port: port1, again: port1}, {transfer: [port1]}); "
       "const got = new Promise((done) => { port2.onmessage = (e) => done(e.data); }); copy.port.postMessage('through the copy'); "
       "const r = [copy.port !== port1, copy.again === copy.port, typeof copy.port.postMessage, await got]; "
       "try { structuredClone(1, {transfer: [port1]}); r.push('again'); } catch (e) { r.push(e.name); } "
       "const closed = new MessageChannel().port1; closed.close(); "
       "try { structuredClone(1, {transfer: [closed]}); r.push('closed'); } catch (e) { r.push(e.name); } return r.join()",
       "true,true,function,through the copy,DataCloneError,DataCloneError"},
      // What cannot be transferred throws before anything is detached.
      {"const r = []; const run = (f) => { try { f(); r.push('ok'); } catch (e) { r.push(e.name); } }; "
       "const a = new ArrayBuffer(4), b = new ArrayBuffer(4); const gone = new ArrayBuffer(2); structuredClone(gone, {transfer: [gone]}); "
       "run(() => structuredClone(a, {transfer: [b, b]})); run(() => structuredClone(a, {transfer: [a, gone]})); "
       "run(() => structuredClone(a, {transfer: [{}]})); run(() => structuredClone({port: new MessageChannel().port1})); "
       "run(() => structuredClone({f: () => 1}, {transfer: [a]})); run(() => structuredClone(a, {transfer: 7})); "
       "run(() => structuredClone(a, 'options')); run(() => structuredClone(a, {transfer: new Set([a])})); "
       "let message; try { structuredClone(1, {transfer: [b, b]}); } catch (e) { message = e.message; } "
       "return [r.join(), message, b.byteLength].join('|')",
       "DataCloneError,DataCloneError,DataCloneError,DataCloneError,DataCloneError,TypeError,TypeError,ok|"
       "Failed to execute 'structuredClone' on 'Window': An ArrayBuffer is listed twice in the transfer list at index 1.|4"},
  };
  for (const Case& c : cases) EXPECT_EQ(page.Await(c.body), c.expected) << c.body;
}

TEST(PageTransferTest, MessagesTransferBuffersAndPorts) {
  TransferPage page("<!doctype html><body><iframe src='about:blank'></iframe></body>");
  ASSERT_TRUE(page.loaded());
  const Case cases[] = {
      // A window's own message, with the list after the origin or in the options.
      {"const got = []; const listener = (e) => got.push([...new Uint8Array(e.data.b)].join(' ')); addEventListener('message', listener); "
       "const one = new Uint8Array([5, 6]).buffer, two = new Uint8Array([7]).buffer; "
       "postMessage({b: one}, '*', [one]); postMessage({b: two}, {targetOrigin: '*', transfer: [two]}); "
       "const kept = new ArrayBuffer(3); let refused; try { postMessage({b: kept}, '*', [kept, kept]); } catch (e) { refused = e.name; } "
       "await new Promise((done) => setTimeout(done, 20)); removeEventListener('message', listener); "
       "return [one.byteLength, two.byteLength, got.join(','), refused, kept.byteLength].join('|')",
       "0|0|5 6,7|DataCloneError|3"},
      // A window's message carries ports, to its own window and to a frame's.
      {"const {port1, port2} = new MessageChannel(); const inner = new MessageChannel(); "
       "const got = new Promise((done) => addEventListener('message', function on(e) { removeEventListener('message', on); done(e); })); "
       "postMessage({hello: port2}, '*', [port2]); const e = await got; const inData = e.data.hello === e.ports[0]; "
       "const echoed = new Promise((done) => { port1.onmessage = (m) => done(m.data); }); e.ports[0].postMessage('back'); "
       "const child = document.querySelector('iframe').contentWindow; "
       "const there = new Promise((done) => child.addEventListener('message', (m) => done(m), {once: true})); "
       "child.postMessage('to the frame', {targetOrigin: '*', transfer: [inner.port2]}); const m = await there; "
       "const reply = new Promise((done) => { inner.port1.onmessage = (r) => done(r.data); }); m.ports[0].postMessage('from the frame'); "
       "return [inData, e.ports.length, await echoed, m.data, m.ports.length, await reply].join()",
       "true,1,back,to the frame,1,from the frame"},
      // A port's message carries buffers and ports; the port itself, or a port twice, cannot be listed.
      {"const {port1, port2} = new MessageChannel(); const carried = new MessageChannel(); "
       "const arrived = new Promise((done) => { port2.onmessage = (e) => done(e); }); "
       "const buffer = new Uint8Array([9, 8, 7]).buffer; port1.postMessage({buffer}, [buffer, carried.port2]); const e = await arrived; "
       "const echoed = new Promise((done) => { carried.port1.onmessage = (m) => done(m.data); }); e.ports[0].postMessage('through'); "
       "const r = []; const run = (f) => { try { f(); r.push('ok'); } catch (x) { r.push(x.name); } }; const spare = new MessageChannel(); "
       "run(() => port1.postMessage(1, [port1])); run(() => port1.postMessage(1, [spare.port1, spare.port1])); "
       "run(() => port1.postMessage(1, [{}])); run(() => port1.postMessage(1, {transfer: [new ArrayBuffer(1)]})); "
       "return [buffer.byteLength, [...new Uint8Array(e.data.buffer)].join(' '), e.ports.length, await echoed, r.join()].join('|')",
       "0|9 8 7|1|through|DataCloneError,DataCloneError,DataCloneError,ok"},
      // A port's message value holds the ports it carries (and blobs with their bytes); a port it
      // holds that is not listed is refused.
      {"const {port1, port2} = new MessageChannel(); const carried = new MessageChannel(); "
       "const arrived = new Promise((done) => { port2.onmessage = (e) => done(e); }); "
       "port1.postMessage({port: carried.port2, blob: new Blob(['bytes'], {type: 'text/plain'})}, [carried.port2]); const e = await arrived; "
       "const echoed = new Promise((done) => { carried.port1.onmessage = (m) => done(m.data); }); e.data.port.postMessage('held'); "
       "let refused; try { port1.postMessage({port: new MessageChannel().port1}); } catch (x) { refused = x.name; } "
       "return [e.data.port === e.ports[0], e.data.blob instanceof Blob, await e.data.blob.text(), e.data.blob.type, await echoed, refused].join()",
       "true,true,bytes,text/plain,held,DataCloneError"},
  };
  for (const Case& c : cases) EXPECT_EQ(page.Await(c.body), c.expected) << c.body;
}

// ImageBitmaps and OffscreenCanvases in the transfer list of a port's and a window's message (its
// own, a frame's): a bitmap arrives with its pixels and is closed at the sender, a canvas arrives
// with its size and is detached there, and an element's canvas drawn at the other end shows in the
// element. What cannot go throws before anything is sent or detached.
TEST(PageTransferTest, CanvasesGoInAPortsAndAWindowsMessages) {
  TransferPage page("<!doctype html><body><iframe src='about:blank'></iframe></body>");
  ASSERT_TRUE(page.loaded());
  page.Await(
      "globalThis.pixel = (image) => { const x = new OffscreenCanvas(1, 1).getContext('2d'); x.drawImage(image, 0, 0);"
      "  return x.getImageData(0, 0, 1, 1).data.join(' '); };"
      "globalThis.bitmap = () => createImageBitmap(new ImageData(new Uint8ClampedArray([10, 20, 30, 255]), 1));"
      "globalThis.described = (v) => v instanceof ImageBitmap ? `bitmap ${v.width}x${v.height} ${pixel(v)}`"
      "  : v instanceof OffscreenCanvas ? `canvas ${v.width}x${v.height} ${typeof v.getContext('2d').fillRect}` : String(v);"
      "return 0");
  const Case cases[] = {
      // Through a port, in the array and in the options.
      {"const {port1, port2} = new MessageChannel(); const got = []; const all = new Promise((done) => {"
       "  port2.onmessage = (e) => { got.push(described(e.data.b) + ' ' + described(e.data.c)); if (got.length === 2) done(); }; });"
       "const b = await bitmap(), c = new OffscreenCanvas(3, 2); port1.postMessage({b, c}, [b, c]);"
       "const sent = [b.width, c.width]; const b2 = await bitmap(), c2 = new OffscreenCanvas(1, 4);"
       "port1.postMessage({b: b2, c: c2}, {transfer: [c2, b2]}); await all;"
       "let detached; try { c.getContext('2d'); } catch (e) { detached = e.name; }"
       "return [sent.join(' '), got.join(' | '), b2.width, c2.height, detached].join(', ')",
       "0 0, bitmap 1x1 10 20 30 255 canvas 3x2 function | bitmap 1x1 10 20 30 255 canvas 1x4 function, 0, 0, "
       "InvalidStateError"},
      // To the window's own window and to a frame's, beside a buffer and a port.
      {"const child = document.querySelector('iframe').contentWindow; const b = await bitmap(), c = new OffscreenCanvas(2, 2);"
       "const buffer = new ArrayBuffer(5), {port1} = new MessageChannel();"
       "const own = new Promise((done) => addEventListener('message', (e) => done(e), {once: true}));"
       "postMessage({b, buffer}, '*', [b, buffer, port1]); const e = await own;"
       "const there = new Promise((done) => child.addEventListener('message', (m) => done(m), {once: true}));"
       "child.postMessage(c, {targetOrigin: '*', transfer: [c]}); const m = await there;"
       "return [b.width, buffer.byteLength, described(e.data.b), e.data.buffer.byteLength, e.ports.length, c.width,"
       "  m.data instanceof child.OffscreenCanvas, m.data.width].join()",
       "0,0,bitmap 1x1 10 20 30 255,5,1,0,true,2"},
      // An element's canvas goes through a port; what the other end draws shows in the element.
      {"const el = document.createElement('canvas'); el.width = 2; el.height = 2; const off = el.transferControlToOffscreen();"
       "const {port1, port2} = new MessageChannel(); port2.onmessage = (e) => { const x = e.data.getContext('2d');"
       "  x.fillStyle = 'rgb(0, 255, 0)'; x.fillRect(0, 0, 2, 2); };"
       "port1.postMessage(off, [off]); let shown = pixel(el);"
       "for (let i = 0; i < 200 && shown === '0 0 0 0'; ++i) { await new Promise((r) => setTimeout(r, 10)); shown = pixel(el); }"
       "return [off.width, shown].join()",
       "0,0 255 0 255"},
      // Refused whole: a canvas with a context, a closed bitmap, a canvas the list does not hold;
      // the list's buffer stays and nothing arrives.
      {"const {port1, port2} = new MessageChannel(); let arrived = 0; port2.onmessage = () => { ++arrived; };"
       "const drawn = new OffscreenCanvas(1, 1); drawn.getContext('2d'); const closed = await bitmap(); closed.close();"
       "const free = new OffscreenCanvas(1, 1), kept = await bitmap(), buffer = new ArrayBuffer(3); const r = [];"
       "for (const f of [() => port1.postMessage(drawn, [buffer, drawn]), () => port1.postMessage(closed, [buffer, closed]),"
       "    () => port1.postMessage(free, [buffer]), () => postMessage(free, '*', [kept, buffer]),"
       "    () => port1.postMessage(kept, [kept, kept])]) {"
       "  try { f(); r.push('posted'); } catch (e) { r.push(e.name); } }"
       "await new Promise((done) => setTimeout(done, 30));"
       "return [r.join(' '), buffer.byteLength, free.width, kept.width, arrived].join()",
       "InvalidStateError DataCloneError DataCloneError DataCloneError DataCloneError,3,1,1,0"},
      // A port's message past what one pipe message holds is refused, not lost on the way.
      {"const {port1} = new MessageChannel(); const big = new ArrayBuffer(65 << 20);"
       "try { port1.postMessage(big, [big]); return 'posted'; } catch (e) { return e.name + ' ' + big.byteLength; }",
       "DataCloneError 68157440"},
  };
  for (const Case& c : cases) EXPECT_EQ(page.Await(c.body), c.expected) << c.body;
}

// A window message that names a port it does not carry (an index past its handles, one handle
// named twice, more ports than a message carries) is a bad message: the browser ends the renderer.
// One that goes nowhere (a window the frame never opened) closes the ports it carries.
TEST(PageTransferTest, PortsOfAMessageToAnotherWindowAreThePipesItCarries) {
  struct BadCase {
    const char* what;
    std::function<void(PayloadWriter*, ipc::core::IpcHandle)> ports;
  };
  const BadCase bad[] = {
      {"an index past its handles", [](PayloadWriter* p, ipc::core::IpcHandle h) { p->U32(2).Handle(h).U32(1); }},
      {"a handle named twice", [](PayloadWriter* p, ipc::core::IpcHandle h) { p->U32(2).Handle(h).U32(0); }},
      {"too many ports", [](PayloadWriter* p, ipc::core::IpcHandle h) { p->U32(kMaxMessagePorts + 1).Handle(h); }},
  };
  for (const BadCase& c : bad) {
    TransferPage page("<!doctype html><body></body>");
    ASSERT_TRUE(page.loaded()) << c.what;
    auto [mine, sent] = MessagePortEndpoint::CreatePair();
    PayloadWriter payload;
    payload.U32(0).String("*").String(std::string());
    c.ports(&payload, sent.TakeHandle());
    page.harness().main_frame()->SendMessageForTesting(kPostWindowMessageMethod, std::move(payload));
    EXPECT_TRUE(testing::RunUntil([&] {
      for (const std::string& line : page.harness().browser_log().lines())
        if (line.starts_with("gone:")) return true;
      return false;
    })) << c.what;
  }

  TransferPage page("<!doctype html><body></body>");
  ASSERT_TRUE(page.loaded());
  auto [mine, sent] = MessagePortEndpoint::CreatePair();
  PayloadWriter payload;
  payload.U32(7).String("*").String(std::string()).U32(1).Handle(sent.TakeHandle());
  page.harness().main_frame()->SendMessageForTesting(kPostWindowMessageMethod, std::move(payload));
  EXPECT_TRUE(testing::RunUntil([&] {
    ipc::core::HandleSignalsState state{};
    return ipc::core::QueryHandleSignals(mine.handle(), &state) != ipc::core::kOk ||
           (state.satisfied & ipc::core::kSignalPeerClosed);
  }));
  // The frame goes on: what it sends next is heard.
  page.harness().main_frame()->AddConsoleMessage(ConsoleLevel::kLog, "still here", 0, std::string());
  EXPECT_TRUE(page.harness().RunUntilLogged("console:1:still here"));
  for (const std::string& line : page.harness().browser_log().lines()) EXPECT_FALSE(line.starts_with("gone:")) << line;
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Channels of a name hear each other between the page and its frame of the origin (each world's
// channels but the sender, in the order they were made; each message in the order posted, read
// anew for each); other names, a closed channel and a sandboxed frame's opaque origin hear nothing
// and reach nobody; a closed channel cannot post, and a value that cannot be cloned throws.
TEST(PageBroadcastTest, ChannelsOfANameHearEachOtherButTheSender) {
  TransferPage page("<iframe id=kid></iframe>");
  ASSERT_TRUE(page.loaded());
  // What each channel heard, in order, by who heard it.
  const std::string setup =
      "window.heard = {}; let count = 0;"
      "const listen = (w, who, name) => { const c = new w.BroadcastChannel(name);"
      "  c.onmessage = (e) => { ++count; (heard[who] = heard[who] || []).push(`${typeof e.data === 'object' ? JSON.stringify(e.data) : e.data}`"
      "    + (e.origin === w.origin && e instanceof w.MessageEvent && e.isTrusted ? '' : '!')); };"
      "  return c; };"
      "const kid = document.getElementById('kid').contentWindow;"
      "const a = listen(window, 'a', 'room'), b = listen(window, 'b', 'room'), other = listen(window, 'other', 'hall');"
      "const k = listen(kid, 'kid', 'room');"
      "const until = async (n) => { for (let i = 0; i < 500 && count < n; ++i) await new Promise((r) => setTimeout(r, 5));"
      "  await new Promise((r) => setTimeout(r, 20)); count = 0;"
      "  const text = Object.keys(heard).sort().map((who) => who + '=' + heard[who].join(',')).join(' '); heard = {}; return text; };";
  EXPECT_EQ(page.Await(setup +
                       "a.postMessage('one'); a.postMessage({ n: 2 }); a.postMessage(3);"
                       "const first = await until(6); k.postMessage(4); const fromKid = await until(2);"
                       "b.close(); b.close(); let closed; try { b.postMessage('late'); } catch (e) { closed = e.name + ' ' + e.message; }"
                       "let clone; try { a.postMessage(() => 1); } catch (e) { clone = e.name; }"
                       "let port; try { a.postMessage(new MessageChannel().port1); } catch (e) { port = e.name; }"
                       "k.postMessage('after'); const second = await until(1);"
                       "return [first, fromKid, closed, clone, port, second, a.name, new BroadcastChannel(7).name].join(' | ');"),
            "b=one,{\"n\":2},3 kid=one,{\"n\":2},3 | a=4 b=4 | "
            "InvalidStateError Failed to execute 'postMessage' on 'BroadcastChannel': Channel is closed | DataCloneError | "
            "DataCloneError | a=after | room | 7");
  // Blobs go with their bytes; each channel reads its own copy of a value.
  EXPECT_EQ(page.Await("const kid = document.getElementById('kid').contentWindow;"
                       "const send = new BroadcastChannel('blobs'); const got = [];"
                       "const hear = (w) => new Promise((r) => { const c = new w.BroadcastChannel('blobs'); c.onmessage = (e) => r(e.data); });"
                       "const both = Promise.all([hear(window), hear(kid)]);"
                       "send.postMessage({ blob: new Blob(['bytes']), list: [1] });"
                       "const [mine, theirs] = await both; mine.list.push(2);"
                       "return [await mine.blob.text(), await theirs.blob.text(), theirs.list.length, mine !== theirs].join();"),
            "bytes,bytes,1,true");
}

}  // namespace
}  // namespace engine
