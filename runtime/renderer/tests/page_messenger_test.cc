// The page-side messenger on the engine's harness: page script in a real frame, the browser end of
// the framework's interface on the harness's browser thread.
#include "runtime/renderer/page_messenger.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/common/serialized_value_message.h"
#include "engine/renderer/testing/page_harness.h"
#include "ipc/core/core.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/isolate_data.h"
#include "runtime/renderer/serialized_value.h"
#include "runtime/renderer/tests/node18_reader.h"

namespace runtime {
namespace {

using engine::testing::EventLog;

// What the browser end received, and what it answers.
struct BrowserEnd {
  // Guards `received`, which is filled on the browser thread and emptied by the test. The reply
  // strings are not covered by it, so a test sets them before it runs the script whose call reads
  // them.
  std::mutex lock;
  struct Received {
    uint32_t method = 0;
    bool internal = false;
    std::string channel;
    std::vector<uint8_t> bytes;
    // Raw handles taken out of the message. A record does not close them, so the test that
    // receives a port closes it.
    std::vector<ipc::core::IpcHandle> ports;
  };
  std::vector<Received> received;
  std::string invoke_reply;  // payload of the Invoke reply
  std::string sync_reply;    // payload of the SendMessageSync reply
  std::function<void()> on_close_request;
  // One "<method>:<channel>" line per recorded message. Take() leaves it alone, so its size is the
  // running total for the test.
  EventLog log;

  // Moving out of the vector under the lock leaves it empty, so a later Take() returns just what
  // came after this one.
  std::vector<Received> Take() {
    std::lock_guard guard(lock);
    return std::move(received);
  }
};

// Decodes a message, stores it in the shared BrowserEnd, and then answers invoke and sendSync
// according to the channel name: "hold" and "close" stay unanswered, other names get the prepared
// reply.
class BrowserEndReceiver : public engine::ChannelReceiver {
 public:
  explicit BrowserEndReceiver(BrowserEnd* end) : end_(end) {}
  // Returns false for a payload that does not read, and then nothing is recorded or logged.
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override {
    BrowserEnd::Received record;
    record.method = method;
    // A posted message has its own payload layout, with ports and without an internal flag, so
    // `internal` stays false in its record.
    if (method == kPostMessageMethod) {
      engine::TransferableValueMessage message;
      if (!ReadFrameworkPostMessage(&payload, &record.channel, &message)) return false;
      record.bytes.assign(message.message.encoded_message.data, message.message.encoded_message.data + message.message.encoded_message.length);
      for (engine::MessagePortEndpoint& port : engine::TakePortEndpoints(&message)) record.ports.push_back(port.TakeHandle());
    } else {
      FrameworkChannelMessage message;
      if (!ReadFrameworkChannelMessage(method, &payload, &message)) return false;
      record.internal = message.internal;
      record.channel = message.channel;
      record.bytes.assign(message.arguments.encoded_message.data, message.arguments.encoded_message.data + message.arguments.encoded_message.length);
    }
    // Copied because the record is moved into the list below, while the log line and the reply
    // choice still need the name.
    const std::string channel = record.channel;
    {
      std::lock_guard guard(end_->lock);
      end_->received.push_back(std::move(record));
    }
    // Logged after the record is stored: a test woken by the log's size finds the record already
    // in the list.
    end_->log.Add(std::to_string(method) + ":" + channel);
    if (method == kInvokeMethod) {
      if (channel == "hold") {
        held_invoke_ = std::move(responder);  // unanswered until the channel goes
        return true;
      }
      responder.Reply(end_->invoke_reply);
    }
    if (method == kSendMessageSyncMethod) {
      if (channel == "close") {
        // Unanswered: the page goes, and its channel with it.
        kept_ = std::move(responder);
        // Runs the fixture's DestroyPage from inside this handler, while the page's script is
        // still blocked in sendSync. Nothing after this line may use a member, since the channel
        // goes with the page.
        end_->on_close_request();
        return true;
      }
      responder.Reply(end_->sync_reply);
    }
    return true;
  }

 private:
  BrowserEnd* end_;
  // Holding the responder here keeps the "close" call open after OnChannelMessage returns, so what
  // ends the page's wait is the closing channel and not an answer.
  engine::ChannelResponder kept_;
  engine::ChannelResponder held_invoke_;
};

// Loads a small page, installs the messaging module in its main world as window.ipc, and routes
// the framework's browser interface to `end_`. Tests act through Run() and then look at what
// `end_` recorded.
class MessengerTest : public ::testing::Test {
 protected:
  // The process id in the file name keeps test processes running side by side from sharing a page.
  // The hooks are set before Load(), because the load already uses them.
  MessengerTest()
      : page_(std::filesystem::temp_directory_path() / ("messenger-" + std::to_string(::getpid()) + ".html")) {
    // The temporary stream closes at the end of this statement, so the page is fully written
    // before it is loaded.
    std::ofstream(page_) << "<title>page</title>";
    // A bind makes a new receiver over the same `end_`, so messages sent after a reload land in
    // the same list as earlier ones.
    harness_.add_browser_binders = [this](engine::FrameHost*, engine::InterfaceRegistry* registry) {
      registry->AddInterface(kFrameworkBrowserInterface, base::BindRepeating(
                                                             [](BrowserEnd* end) {
                                                               return std::unique_ptr<engine::ChannelReceiver>(
                                                                   new BrowserEndReceiver(end));
                                                             },
                                                             &end_));
    };
    end_.on_close_request = [this] { harness_.DestroyPage(); };
    harness_.on_isolate_disposing = [](v8::Isolate* isolate) { DisposeIsolateBindingData(isolate); };
    Load();
  }
  ~MessengerTest() override { std::filesystem::remove(page_); }

  // Also serves as the second navigation in the released-context test. ASSERT_TRUE needs a void
  // function, which the constructor is not; if it fails, it leaves only Load(), with no window.ipc
  // installed.
  void Load() {
    const std::string url = "file://" + page_.string();
    // A repeated load uses the same URL, so an old "loaded:" line would satisfy the wait below at
    // once.
    harness_.browser_log().Clear();
    harness_.LoadUrl(url);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));
    // The module's exports become window.ipc.
    v8::HandleScope handles(isolate());
    // Looked up after the load, since a navigation replaces the main world's context.
    v8::Local<v8::Context> context = frame()->ScriptContextOf(engine::kMainWorldId);
    v8::Context::Scope scope(context);
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    InitPageMessagingModule(exports, v8::Undefined(isolate()), context, nullptr);
    context->Global()->Set(context, Text("ipc"), exports->Get(context, Text("ipc")).ToLocalChecked()).Check();
  }

  v8::Isolate* isolate() { return harness_.isolate(); }
  engine::RenderFrame* frame() { return harness_.main_frame(); }
  // Returns a local handle, so the caller must have a HandleScope open. The text ends at its first
  // NUL, because it is passed as a C string.
  v8::Local<v8::String> Text(const std::string& text) {
    return v8::String::NewFromUtf8(isolate(), text.c_str()).ToLocalChecked();
  }
  // The script's completion value as text (String()), or "threw: <message>".
  std::string Run(const std::string& source) {
    v8::HandleScope handles(isolate());
    v8::Local<v8::Value> result;
    // The source is placed inside String(...), so it must be a single expression; several
    // statements need a function around them or commas between them. A null result reads "null",
    // and a thrown TypeError reads "threw: TypeError: " and its message.
    if (!frame()->RunScriptInMainWorld("(() => { try { return String(" + source + ") } catch (e) { return 'threw: ' + e.name + ': ' + e.message } })()")
             .ToLocal(&result))
      return "<failed>";
    return *v8::String::Utf8Value(isolate(), result);
  }
  // The serialized reply payload of a value made by `source`.
  std::string ReplyOf(const std::string& source) {
    // Runs the source as it stands, without the wrapping Run() adds, so an object literal needs
    // parentheses or it would parse as a block.
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> context = frame()->ScriptContextOf(engine::kMainWorldId);
    v8::Context::Scope scope(context);
    v8::Local<v8::Value> value;
    EXPECT_TRUE(frame()->RunScriptInMainWorld(source).ToLocal(&value));
    engine::SerializedValueMessage message;
    EXPECT_TRUE(SerializeScriptValue(isolate(), value, &message));
    return WriteFrameworkReply(message);
  }
  // Reads the bytes back in the current page's main world and returns JSON, so strings keep their
  // quotes: the number 42 gives 42, the text one gives "one" in quotes.
  std::string Describe(const std::vector<uint8_t>& bytes) {
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> context = frame()->ScriptContextOf(engine::kMainWorldId);
    v8::Context::Scope scope(context);
    v8::Local<v8::Value> value = DeserializeScriptValue(isolate(), {bytes.data(), bytes.size()});
    v8::Local<v8::String> json;
    if (!v8::JSON::Stringify(context, value).ToLocal(&json)) return "<none>";
    return *v8::String::Utf8Value(isolate(), json);
  }
  bool RunUntilReceived(size_t count) {
    // Counts messages since the test began, not since the last Take(), because neither Take() nor
    // Load() clears this log.
    return engine::testing::RunUntil([&] { return end_.log.size() >= count; });
  }

  std::filesystem::path page_;
  BrowserEnd end_;
  // Declared last and therefore destroyed first: its hooks point at `end_` and at the fixture.
  engine::testing::PageHarness harness_;
};

TEST_F(MessengerTest, SendInvokeAndSendToHostReachTheBrowserEnd) {
  EXPECT_EQ(Run("ipc.send(true, 'one', {a: [1, 'x']})"), "undefined");
  EXPECT_EQ(Run("ipc.sendToHost('host', 'to the host')"), "undefined");
  // The serialized value is an Error, yet the promise is expected to resolve with it: at this
  // level an error is a value like others, and turning it into a rejection is left to the caller.
  end_.invoke_reply = ReplyOf("new Error('nope')");
  Run("ipc.invoke(false, 'ask', 42).then(v => console.log('resolved', v instanceof Error, v.message))");
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:resolved true nope"));
  // No wait for a count is needed: the invoke was sent last, and its record is stored before the
  // reply that produced the console line.
  const std::vector<BrowserEnd::Received> received = end_.Take();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].method, kSendMessageMethod);
  EXPECT_TRUE(received[0].internal);
  EXPECT_EQ(received[0].channel, "one");
  EXPECT_EQ(Describe(received[0].bytes), "{\"a\":[1,\"x\"]}");
  EXPECT_EQ(received[1].method, kSendMessageToHostMethod);
  EXPECT_EQ(received[1].channel, "host");
  EXPECT_EQ(Describe(received[1].bytes), "\"to the host\"");
  EXPECT_EQ(received[2].method, kInvokeMethod);
  EXPECT_FALSE(received[2].internal);
  EXPECT_EQ(Describe(received[2].bytes), "42");
  // A wrong argument names itself.
  EXPECT_NE(Run("ipc.send('not a flag', 'c', 1)").find("threw: TypeError"), std::string::npos);
}

TEST_F(MessengerTest, SendSyncReturnsTheReplyOrNull) {
  end_.sync_reply = ReplyOf("({answer: [2, 'b']})");
  EXPECT_EQ(Run("JSON.stringify(ipc.sendSync(false, 'sync', 1))"), "{\"answer\":[2,\"b\"]}");
  end_.sync_reply = "not a reply";
  EXPECT_EQ(Run("ipc.sendSync(false, 'sync', 2)"), "null");
  end_.sync_reply = ReplyOf("1");
  // The reply must have at least 11 bytes for this index. XOR with a non-zero mask is sure to
  // change the byte.
  end_.sync_reply[10] ^= 0x7f;  // bytes that no longer read
  EXPECT_EQ(Run("ipc.sendSync(false, 'sync', 3)"), "null");
  // The channel closes while the call waits: null, and nothing hangs.
  EXPECT_EQ(Run("ipc.sendSync(false, 'close', 4)"), "null");
}

TEST_F(MessengerTest, PostMessageChecksItsTransferList) {
  EXPECT_EQ(Run("ipc.postMessage('p', {x: 1})"), "undefined");
  EXPECT_EQ(Run("ipc.postMessage('p', 2, undefined)"), "undefined");
  // A transfer list of undefined counts as left out, as the line above shows, but null is refused.
  EXPECT_EQ(Run("ipc.postMessage('p', 3, null)"), std::string("threw: TypeError: ") + kInvalidTransferMessage);
  EXPECT_EQ(Run("ipc.postMessage('p', 4, [{}])"), std::string("threw: TypeError: ") + kInvalidTransferMessage);
  // Both arguments are bad here. The plain Error, where a bad list gives a TypeError, shows that
  // the value is serialized before the transfer list is checked.
  EXPECT_EQ(Run("ipc.postMessage('p', () => 5, null)").rfind("threw: Error", 0), 0u);
  // The channel is kept on window so that port1 stays reachable until the answer arrives.
  // Assigning onmessage also starts the port.
  Run("(() => { window.ch = new MessageChannel(); ch.port1.onmessage = (e) => console.log('port1 got', e.data);"
      " ipc.postMessage('ports', 'with a port', [ch.port2]); })()");
  // Three of the six calls send something, the first two and the one with the port; the three that
  // threw must not add to the count.
  ASSERT_TRUE(RunUntilReceived(3));
  std::vector<BrowserEnd::Received> received = end_.Take();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_TRUE(received[0].ports.empty());
  EXPECT_TRUE(received[1].ports.empty());
  EXPECT_EQ(received[2].channel, "ports");
  EXPECT_EQ(Describe(received[2].bytes), "\"with a port\"");
  ASSERT_EQ(received[2].ports.size(), 1u);
  // The port that arrived is the other end of the page's channel.
  engine::TransferableValueMessage message;
  engine::InitTransferableValueMessage(&message);
  const std::string value = std::string("\xFF\x13\xFF\x0F\x22\x10", 6) + "from the browser";
  message.message.owned_encoded_message.assign(value.begin(), value.end());
  // The view is set after the owned buffer is filled, since filling it may move its storage.
  message.message.encoded_message.data = message.message.owned_encoded_message.data();
  message.message.encoded_message.length = message.message.owned_encoded_message.size();
  ASSERT_TRUE(engine::WritePortMessage(received[2].ports[0], &message));
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:port1 got from the browser"));
  ipc::core::Close(received[2].ports[0]);
}

// What a page posts, to the main script and on a port of its own, is our envelope over the
// engine's stream: node 18's v8.deserialize reads both payloads as the page's value.
TEST_F(MessengerTest, Node18ReadsThePostedPayloads) {
  // The Date, Map and ArrayBuffer would not survive a plain JSON copy. The value is posted to
  // port1 before port2 is transferred, so that message has to travel with the port and be readable
  // from the handle that arrives.
  Run("(() => { const value = {n: 1.5, s: 'h\\u00e9llo', d: new Date(1e12), m: new Map([[1, 'a']]),"
      " b: new Uint8Array([1, 2, 250]).buffer}; window.ch = new MessageChannel();"
      " ch.port1.postMessage(value); ipc.postMessage('rich', value, [ch.port2]); })()");
  ASSERT_TRUE(RunUntilReceived(1));
  std::vector<BrowserEnd::Received> received = end_.Take();
  ASSERT_EQ(received.size(), 1u);
  ASSERT_EQ(received[0].ports.size(), 1u);
  engine::TransferableValueMessage on_port;
  engine::InitTransferableValueMessage(&on_port);
  ASSERT_TRUE(engine::testing::RunUntil([&] {
    return engine::ReadPortMessage(received[0].ports[0], &on_port) == engine::PortMessageRead::kMessage;
  }));
  ipc::core::Close(received[0].ports[0]);
  // Copied out before the message that holds the bytes is destroyed.
  const std::vector<uint8_t> port_bytes(on_port.message.encoded_message.data,
                                        on_port.message.encoded_message.data + on_port.message.encoded_message.length);
  engine::DestroyTransferableValueMessage(&on_port);
  const std::string describe =
      "(v) => JSON.stringify([v.n, v.s, v.d.toISOString(), [...v.m], Array.from(new Uint8Array(v.b))])";
  // 1e12 milliseconds after the epoch is 2001-09-09T01:46:40Z, and the Map spreads into its [key,
  // value] pairs.
  const std::string expected = "[1.5,\"h\u00e9llo\",\"2001-09-09T01:46:40.000Z\",[[1,\"a\"]],[1,2,250]]";
  // The skip comes this late so that the delivery of the message and its port is checked even
  // without node 18.
  if (!testing::HasNode18()) GTEST_SKIP() << "Debian's node 18 is not unpacked (scripts/setup)";
  EXPECT_EQ(testing::DescribeWithNode18(received[0].bytes, describe), expected);
  EXPECT_EQ(testing::DescribeWithNode18(port_bytes, describe), expected);
}

// Arguments too large for one message between processes fail in the page, with the reason: send,
// sendSync (at once, never waiting for a reply that cannot come) and postMessage throw, invoke's
// promise rejects. Later messages go as before.
TEST_F(MessengerTest, AMessageTooLargeToSendFailsInThePageAndLaterOnesGo) {
  // The text alone is as long as the payload limit, so whatever the encoding adds takes it over.
  const std::string over = "'x'.repeat(" + std::to_string(engine::kMaxChannelPayloadBytes) + ")";
  // 256 << 20 is 268,435,456 characters, still below V8's limit on string length, so the failure
  // comes from sending and not from repeat().
  const std::string huge = "'x'.repeat(" + std::to_string(256 << 20) + ")";
  const std::string error = "threw: Error: The message is too large to send: its arguments take ";
  EXPECT_EQ(Run("ipc.send(false, 'big', " + over + ")").rfind(error, 0), 0u);
  EXPECT_EQ(Run("ipc.sendSync(false, 'big', " + huge + ")").rfind(error, 0), 0u);
  EXPECT_EQ(Run("ipc.sendToHost('big', " + over + ")").rfind(error, 0), 0u);
  EXPECT_EQ(Run("ipc.postMessage('big', " + over + ")").rfind("threw: Error: The message is too large to send", 0), 0u);
  // slice(0, 30) cuts the message after "to se", which is why the expected line ends in the middle
  // of a word.
  Run("ipc.invoke(false, 'big', " + over + ").then(() => console.log('resolved'), (e) => console.log('rejected', e.message.slice(0, 30)))");
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:rejected The message is too large to se"));
  end_.sync_reply = ReplyOf("'answer'");
  EXPECT_EQ(Run("ipc.sendSync(false, 'after', 1)"), "answer");
  EXPECT_EQ(Run("ipc.send(false, 'after', 2)"), "undefined");
  ASSERT_TRUE(RunUntilReceived(2));
  const std::vector<BrowserEnd::Received> received = end_.Take();
  // Exactly two: none of the five oversized calls reached the browser end, not even in part.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].channel, "after");
  EXPECT_EQ(Describe(received[1].bytes), "2");
}

// The frame's channel closes while an invoke waits and during a sendSync: the sendSync answers
// null, the invoke stays pending, and every call made after the close answers as it can (sendSync
// null, invoke a pending promise) without throwing: only a released context throws.
TEST_F(MessengerTest, AClosedChannelAnswersWithoutThrowing) {
  // Run() returns while the invoke is still waiting. Either outcome would overwrite `settled`, so
  // the text "pending" at the end means that neither handler ran.
  Run("(globalThis.settled = 'pending',"
      " ipc.invoke(false, 'hold', 1).then((v) => { settled = 'resolved ' + v; }, () => { settled = 'rejected'; }))");
  EXPECT_EQ(Run("ipc.sendSync(false, 'close', 2)"), "null");
  // JSON.stringify writes undefined inside an array as null, so the null entries for send,
  // sendToHost and postMessage stand for their usual undefined.
  EXPECT_EQ(Run("JSON.stringify([ipc.send(false, 'c', 1), ipc.sendSync(false, 'c', 2), ipc.sendToHost('c', 3),"
                " typeof ipc.invoke(false, 'c', 4).then, ipc.postMessage('c', 5)])"),
            "[null,null,null,\"function\",null]");
  // The console went with the channel: a timer tells when the loop has run past every answer.
  Run("(ipc.invoke(false, 'c', 6).then(() => { settled = 'late call settled'; }),"
      " setTimeout(() => { globalThis.ticked = true; }, 20))");
  // Polls by running script, because console lines no longer arrive. Run() gives "undefined" until
  // the timer has fired.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return Run("globalThis.ticked") == "true"; }));
  EXPECT_EQ(Run("settled"), "pending");
}

TEST_F(MessengerTest, EveryMethodThrowsOnceItsContextIsReleased) {
  v8::HandleScope handles(isolate());
  v8::Local<v8::Value> old_ipc;
  ASSERT_TRUE(frame()->RunScriptInMainWorld("ipc").ToLocal(&old_ipc));
  v8::Global<v8::Value> kept(isolate(), old_ipc);
  // The old messenger object is held by `kept` across this load, while window.ipc in the new page
  // is a fresh one.
  Load();  // a second navigation releases the first context
  v8::Local<v8::Context> context = frame()->ScriptContextOf(engine::kMainWorldId);
  v8::Local<v8::Value> probe;
  // The probe is compiled in the new context and gets the old object as its argument, since the
  // new page has no name for it. It catches per method, so one call that does not throw shows up
  // as "sent" in its own place.
  ASSERT_TRUE(frame()
                  ->RunScriptInMainWorld("(old) => [['send', false, 'c', 1], ['sendSync', false, 'c', 1], ['sendToHost', 'c', 1],"
                                         " ['invoke', false, 'c', 1], ['postMessage', 'c', 1]].map(([m, ...args]) => {"
                                         " try { old[m](...args); return 'sent' } catch (e) { return e.message } }).join('|')")
                  .ToLocal(&probe));
  v8::Local<v8::Value> result;
  ASSERT_TRUE(engine::RunFunctionInContext(context, probe.As<v8::Function>(), {kept.Get(isolate())}).ToLocal(&result));
  const std::string released(kMessengerReleasedMessage);
  EXPECT_EQ(std::string(*v8::String::Utf8Value(isolate(), result)),
            released + "|" + released + "|" + released + "|" + released + "|" + released);
  // The new context's messenger works.
  EXPECT_EQ(Run("ipc.send(false, 'again', 1)"), "undefined");
}

}  // namespace
}  // namespace runtime
