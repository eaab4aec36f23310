// A page's messages from a real render frame (the engine's harness, with the page messenger) to
// the page object's wrapper, and the reply channel the application answers through.
#include "runtime/api/page/page_messages.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/reply_channel.h"
#include "runtime/api/page/tests/page_test_support.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/renderer/page_messenger.h"
#include "runtime/renderer/serialized_value.h"

namespace runtime {
namespace {

using testing::PageObjectFixture;

// Every test starts with a loaded page whose main world has an `ipc` global, and with a page
// object whose emits the browser script records in `emitted`. Page script runs through RunInPage
// on the calling thread and browser script goes through OnBrowser, so a test sends on one side and
// then polls or reads the record on the other.
class PageMessagesTest : public PageObjectFixture {
 protected:
  PageMessagesTest()
      : file_(std::filesystem::temp_directory_path() / ("page-messages-" + std::to_string(::getpid()) + ".html")) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before LoadUrl reads it.
    std::ofstream(file_) << "<title>page</title>";
    harness_.add_browser_binders = [](engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
      FrameIpcHandler::BindForFrame(frame, registry);
    };
    // Binding data belongs to one isolate, so it is released from the hook that still gets the
    // isolate handed over.
    harness_.on_isolate_disposing = [](v8::Isolate* isolate) { DisposeIsolateBindingData(isolate); };
    const std::string url = "file://" + file_.string();
    harness_.LoadUrl(url);
    // The load is awaited before the script context is taken, so that `ipc` lands in the global of
    // the loaded document.
    EXPECT_TRUE(harness_.RunUntilLogged("loaded:" + url));
    {
      // The messenger module fills a scratch exports object, and only its `ipc` member is copied
      // to the page's global. The block ends the handle and context scopes before the browser side
      // is set up.
      v8::Isolate* isolate = harness_.isolate();
      v8::HandleScope handles(isolate);
      v8::Local<v8::Context> context = harness_.main_frame()->ScriptContextOf(engine::kMainWorldId);
      v8::Context::Scope scope(context);
      v8::Local<v8::Object> exports = v8::Object::New(isolate);
      InitPageMessagingModule(exports, v8::Undefined(isolate), context, nullptr);
      v8::Local<v8::String> ipc = v8::String::NewFromUtf8Literal(isolate, "ipc");
      context->Global()->Set(context, ipc, exports->Get(context, ipc).ToLocalChecked()).Check();
    }
    // A failing ASSERT in here returns from the lambda alone. Because the failure is recorded
    // while the fixture is being constructed, gtest then skips the test body.
    OnBrowser([&] {
      PageObjectHandle page = GetOrCreatePageObject(browser().isolate(), harness_.page());
      ASSERT_TRUE(page.object);
      browser().SetGlobal("page", page.wrapper);
      browser().Run("recordEmits(page)");
      // The ids are copied out as plain integers on the browser side, so Sender() can later build
      // its text without touching the page.
      frame_id_ = static_cast<int32_t>(harness_.page()->main_frame()->routing_id());
      process_id_ = harness_.page()->renderer()->id();
    });
  }
  ~PageMessagesTest() override { std::filesystem::remove(file_); }

  // Runs page script in the renderer's main world.
  void RunInPage(const std::string& source) {
    // The script's result is a local handle, hence the scope. An empty result means the script did
    // not compile or threw; the ASSERT then leaves this helper only, and the calling test goes on.
    v8::HandleScope handles(harness_.isolate());
    ASSERT_FALSE(harness_.main_frame()->RunScriptInMainWorld(source).IsEmpty()) << source;
  }
  std::string OnBrowserRun(const std::string& source) {
    std::string result;
    OnBrowser([&] { result = browser().Run(source); });
    return result;
  }
  // Messages arrive some time after the page script returns, so the record is polled. The test is
  // "at least", which means a surplus emit does not make the wait fail; a wait also ends at once
  // if older entries are still in `emitted`.
  bool RunUntilEmitted(size_t count) {
    return engine::testing::RunUntil([&] { return std::stoul(OnBrowserRun("emitted.length")) >= count; });
  }
  std::string Sender() { return std::to_string(frame_id_) + "/" + std::to_string(process_id_); }
  // The count is a static one over all live handlers, not over one frame's. Tests therefore
  // compare it with a count taken earlier instead of a fixed number.
  int LiveHandlers() {
    int count = 0;
    harness_.OnBrowser([&] { count = FrameIpcHandler::live_count(); });
    return count;
  }
  // Makes the page's messenger bind its handler; the handlers alive afterwards (0 on failure).
  int BindHandler() {
    // A message can only be emitted after a handler has taken it, so the count read after the
    // first emit includes this page's handler. The wait relies on `emitted` being empty before the
    // call.
    RunInPage("ipc.send(false, 'bind', 0)");
    return RunUntilEmitted(1) ? LiveHandlers() : 0;
  }

  std::filesystem::path file_;
  int32_t frame_id_ = 0;
  int32_t process_id_ = 0;
};

// Joins four fields of the first recorded emit with spaces: event name, sender as frame/process,
// whether the event has a replyTarget, and the values as JSON. An event without sender ids reads
// as "undefined/undefined", because the script concatenates the missing properties.
constexpr char kDescribeFirst[] =
    "(() => { const e = emitted[0]; return [e.name, e.event.senderFrameId + '/' + e.event.senderProcessId,"
    " 'replyTarget' in e.event, JSON.stringify(e.values)].join(' '); })()";

TEST_F(PageMessagesTest, InvokeIsAnsweredOnceBySendReply) {
  // The listener answers twice within one emit and keeps both results as globals, so they can be
  // compared after the page has logged what it received.
  OnBrowserRun("globalThis.onEmit = (name, event, internal, channel, value) => {"
               "  if (name !== 'internal-invoke') return;"
               "  globalThis.first = event.replyTarget.sendReply({echo: value, internal});"
               "  globalThis.second = event.replyTarget.sendReply('again'); }");
  RunInPage("ipc.invoke(true, 'ask', {n: 5}).then(v => console.log('reply ' + JSON.stringify(v)))");
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:reply {\"echo\":{\"n\":5},\"internal\":true}"));
  EXPECT_EQ(OnBrowserRun(kDescribeFirst), "internal-invoke " + Sender() + " true [true,\"ask\",{\"n\":5}]");
  // Only the first sendReply is taken: the second returns false, and the page's promise has
  // already resolved with the first value.
  EXPECT_EQ(OnBrowserRun("first + ' ' + second"), "true false");
}

TEST_F(PageMessagesTest, AnInvokeNobodyAnswersGetsTheErrorWhenItsEventIsCollected) {
  RunInPage("ipc.invoke(false, 'ignored', 1).then(v => console.log('reply ' + JSON.stringify(v)))");
  ASSERT_TRUE(RunUntilEmitted(1));
  // The recorded entry keeps the event and its replyTarget reachable. Emptying the array first
  // lets the collection take the reply channel, and it is the channel's end that sends the error;
  // with the entry kept, the invoke would stay pending.
  OnBrowser([&] {
    browser().Run("emitted.length = 0");
    browser().CollectGarbage();
  });
  ASSERT_TRUE(harness_.RunUntilLogged(std::string("console:1:reply {\"error\":\"") + kReplyNeverSentError + "\"}"));
  // The expectation above is built from the same constant, so this line pins part of the wording
  // independently.
  EXPECT_TRUE(std::string_view(kReplyNeverSentError).ends_with("sent"));
}

TEST_F(PageMessagesTest, SyncPortAndHostMessages) {
  OnBrowserRun("globalThis.onEmit = (name, event, internal, channel, value) => {"
               "  if (name === 'internal-sync-message') event.replyTarget.sendReply(value * 2); }");
  // sendSync holds the page script until the browser side answers, so the listener must reply for
  // this call to return. The 21 sent comes back doubled as 42.
  RunInPage("console.log('sync ' + ipc.sendSync(false, 'double', 21))");
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:sync 42"));
  EXPECT_EQ(OnBrowserRun(kDescribeFirst), "internal-sync-message " + Sender() + " true [false,\"double\",21]");

  // Both the record and the listener are reset, so the next wait counts from zero and the doubling
  // listener no longer runs.
  OnBrowserRun("emitted.length = 0; globalThis.onEmit = undefined");
  RunInPage("ipc.postMessage('port', 'with a port', [new MessageChannel().port1])");
  ASSERT_TRUE(RunUntilEmitted(1));
  // A port message has four values, the last being the list of ports. Its internal flag is false
  // although postMessage takes no such argument, and the event has no replyTarget.
  EXPECT_EQ(OnBrowserRun("(() => { const [internal, channel, value, ports] = emitted[0].values;"
                         " return [emitted[0].name, internal, channel, value, ports.length,"
                         " emitted[0].values.length, 'replyTarget' in emitted[0].event].join(); })()"),
            "internal-port-message,false,port,with a port,1,4,false");

  OnBrowserRun("emitted.length = 0");
  // Two sends in one script check the order too: the host message must be emitted[0] and the plain
  // one emitted[1]. The host message has no internal flag, so its values are just the channel and
  // the value.
  RunInPage("ipc.sendToHost('host', [1, 2]); ipc.send(true, 'plain', 'x')");
  ASSERT_TRUE(RunUntilEmitted(2));
  EXPECT_EQ(OnBrowserRun(kDescribeFirst), "internal-host-message " + Sender() + " false [\"host\",[1,2]]");
  EXPECT_EQ(OnBrowserRun("emitted[1].name + ' ' + JSON.stringify(emitted[1].values)"),
            "internal-message [true,\"plain\",\"x\"]");
}

TEST_F(PageMessagesTest, MessagesForAPageWithoutPageObjectAreDropped) {
  OnBrowser([&] {
    // Only the page object is deleted; the page and its renderer stay and can go on sending. The
    // record is cleared after the delete, so the final count covers nothing but the two calls
    // below.
    delete FindPageObjectForContents(harness_.page());
    browser().Run("emitted.length = 0");
  });
  // The invoke logs a different line when it is rejected, so the wait for "invoke null" also shows
  // that the promise was resolved.
  RunInPage("console.log('sync ' + ipc.sendSync(false, 'nobody', 1));"
            "ipc.invoke(false, 'nobody', 2).then(v => console.log('invoke ' + v), e => console.log('invoke failed'))");
  // The dropped replies reach the renderer as empty ones, which read as null.
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:sync null"));
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:invoke null"));
  EXPECT_EQ(OnBrowserRun("emitted.length"), "0");
}

TEST_F(PageMessagesTest, TheFramesHandlerGoesOnceWithItsPage) {
  auto live = [&] { return LiveHandlers(); };
  const int bound = BindHandler();
  ASSERT_GE(bound, 1);
  harness_.DestroyPage();
  // The handler goes on the browser side, so its end is polled for. The target is one below the
  // count taken while it was bound.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return live() == bound - 1; }));
  // One more turn on the browser side gives a second deletion the chance to run before the count
  // is read again; it would show as bound - 2.
  OnBrowserRun("0");
  EXPECT_EQ(live(), bound - 1);
}

// The renderer dropping its end (the document goes with its messenger) deletes the handler once;
// the page's destruction later finds nothing more to delete.
TEST_F(PageMessagesTest, ADisconnectedHandlerGoesOnce) {
  auto live = [&] { return LiveHandlers(); };
  const int bound = BindHandler();
  ASSERT_GE(bound, 1);
  harness_.LoadUrl("about:blank");
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:about:blank"));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return live() == bound - 1; })) << live();
  // The count has already dropped by one when the page goes, so the two causes are kept apart and
  // a second deletion would be seen.
  harness_.DestroyPage();
  OnBrowserRun("0");
  EXPECT_EQ(live(), bound - 1);
}

// A message whose frame went while its page lives still reaches the page object, with no sender.
TEST_F(PageMessagesTest, AMessageFromAGoneFrameNamesNoSender) {
  const std::filesystem::path framed = file_.string() + ".framed.html";
  // An about:blank iframe gives the page one child frame without needing another file.
  std::ofstream(framed) << "<iframe src=\"about:blank\"></iframe>";
  harness_.LoadUrl("file://" + framed.string());
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:file://" + framed.string()));
  std::unique_ptr<FrameIpcHandler> handler;
  OnBrowser([&] {
    ASSERT_EQ(harness_.page()->main_frame()->children().size(), 1u);
    // The test makes and owns this handler itself, with no renderer end connected to it, so the
    // navigation that drops the child frame does not take the handler along.
    handler = std::make_unique<FrameIpcHandler>(harness_.page()->main_frame()->children()[0].get());
    browser().Run("emitted.length = 0");
  });
  // The next document drops the child frame; the page stays.
  harness_.LoadUrl("about:blank");
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:about:blank"));
  OnBrowser([&] {
    engine::SerializedValueMessage message;
    ASSERT_TRUE(SerializeScriptValue(browser().isolate(), v8::Integer::New(browser().isolate(), 7), &message));
    // Calling the method directly stands for a message that was still on its way when the frame
    // went.
    handler->SendMessage(false, "late", std::move(message));
    // The handler is released on the browser side, where it was made, instead of at the end of the
    // test body.
    handler.reset();
  });
  EXPECT_EQ(OnBrowserRun(kDescribeFirst), "internal-message undefined/undefined false [false,\"late\",7]");
  std::filesystem::remove(framed);
}

// Main frames always get a handler; sub-frames only when the page runs the framework in them, as
// its preferences say when the frame's binders are registered.
TEST_F(PageMessagesTest, SubFramesGetAHandlerOnlyWhenThePageAsks) {
  const std::filesystem::path framed = file_.string() + ".sub.html";
  std::ofstream(framed) << "<iframe src=\"about:blank\"></iframe>";
  harness_.LoadUrl("file://" + framed.string());
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:file://" + framed.string()));
  OnBrowser([&] {
    engine::FrameHost* main = harness_.page()->main_frame();
    ASSERT_EQ(main->children().size(), 1u);
    // A separate BrowserHooks is used because the fixture's own binder calls BindForFrame for each
    // frame it is given and does not ask the preferences.
    BrowserHooks hooks;
    hooks.set_script_message_binder(base::BindRepeating(&FrameIpcHandler::BindForFrame));
    auto prefer = [&](bool in_sub_frames) {
      ScriptDictionary options = ScriptDictionary::CreateEmpty(browser().isolate());
      ASSERT_TRUE(ScriptDictionarySet(options, "runtimeIntegrationInSubFrames", in_sub_frames));
      WebPreferences::Attach(harness_.page(), options);
    };
    for (bool in_sub_frames : {false, true}) {
      SCOPED_TRACE(in_sub_frames);
      prefer(in_sub_frames);
      // Fresh registries in each round keep the binders of one preference from showing up under
      // the other.
      engine::InterfaceRegistry main_registry, child_registry;
      hooks.RegisterFrameBinders(main, &main_registry);
      hooks.RegisterFrameBinders(main->children()[0].get(), &child_registry);
      // Later preferences change nothing for binders registered already.
      prefer(!in_sub_frames);
      // In the first round the preference is false at registration and true by now, yet the child
      // must still have no binder; the second round is the reverse. The main frame's interface
      // binds in both.
      EXPECT_NE(main_registry.Bind(kFrameworkBrowserInterface), nullptr);
      EXPECT_EQ(child_registry.HasInterface(kFrameworkBrowserInterface), in_sub_frames);
      // HasInterface looks at the registration and Bind at what the binder yields, and the two
      // must agree.
      EXPECT_EQ(child_registry.Bind(kFrameworkBrowserInterface) != nullptr, in_sub_frames);
    }
  });
  std::filesystem::remove(framed);
}

// The same road from a renderer child process: a message, an invoke and a sync call reach the page
// object with their frame; without a page object the invoke and the sync call get the empty reply.
class ChildPageMessagesTest : public PageObjectFixture {
 protected:
  // This fixture does not install `ipc` by hand. The script in the loaded document finds it
  // already there, in a renderer that is a child process.
  ChildPageMessagesTest() : PageObjectFixture({.renderer_child = true}) {
    harness_.add_browser_binders = [](engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
      FrameIpcHandler::BindForFrame(frame, registry);
    };
  }
  ~ChildPageMessagesTest() override { std::filesystem::remove(file_); }
  // The script is written into the document and runs while it loads, so page objects and listeners
  // a test needs must be in place before this is called.
  void Load(const std::string& script) {
    std::ofstream(file_) << "<script>" << script << "</script>";
    harness_.LoadUrl("file://" + file_.string());
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:file://" + file_.string()));
  }
  std::filesystem::path file_ =
      std::filesystem::temp_directory_path() / ("child-messages-" + std::to_string(::getpid()) + ".html");
};

// The invoke is sent before the sync call, but its callback is a promise reaction and cannot run
// until the script has ended. "sync" is therefore logged before "invoke".
constexpr char kChildScript[] =
    "ipc.send(false, 'plain', 'x');"
    "ipc.invoke(true, 'ask', 2).then(v => console.log('invoke ' + v));"
    "console.log('sync ' + ipc.sendSync(false, 'double', 21));";

TEST_F(ChildPageMessagesTest, MessagesReachThePageObjectWithTheirFrame) {
  std::string sender;
  OnBrowser([&] {
    PageObjectHandle page = GetOrCreatePageObject(browser().isolate(), harness_.page());
    ASSERT_TRUE(page.object);
    browser().SetGlobal("page", page.wrapper);
    browser().Run("recordEmits(page); globalThis.onEmit = (name, event, internal, channel, value) => {"
                  "  if (name === 'internal-sync-message') event.replyTarget.sendReply(value * 2);"
                  "  if (name === 'internal-invoke') event.replyTarget.sendReply(value + 1); }");
  });
  Load(kChildScript);
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:sync 42"));
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:invoke 3"));
  std::string described;
  // The ids are read after the load, together with the record, so they belong to the frame that
  // holds the document.
  OnBrowser([&] {
    sender = std::to_string(harness_.page()->main_frame()->routing_id()) + "/" +
             std::to_string(harness_.page()->renderer()->id());
    described = browser().Run(
        "emitted.map(e => [e.name, e.event.senderFrameId + '/' + e.event.senderProcessId,"
        " JSON.stringify(e.values)].join(' ')).join('|')");
  });
  // Comparing the whole record fixes the number of emits and their order: message, invoke and sync
  // call arrive as the script made them.
  EXPECT_EQ(described, "internal-message " + sender + " [false,\"plain\",\"x\"]|internal-invoke " + sender +
                           " [true,\"ask\",2]|internal-sync-message " + sender + " [false,\"double\",21]");
}

TEST_F(ChildPageMessagesTest, WithoutPageObjectRepliesAreEmpty) {
  Load(kChildScript);
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:sync null"));
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:invoke null"));
}

// The reply channel's script method, on the browser's isolate alone.
class ReplyChannelTest : public PageObjectFixture {
 protected:
  // A channel whose replies land in `replies` (their bytes), as `channel` in the browser script.
  void MakeChannel() {
    v8::HandleScope handles(browser().isolate());  // the script global is the only holder
    // The callback holds a plain pointer to replies_, so the fixture must outlive the channel.
    // Each call replaces the script's `channel`, which leaves the previous one to the collector.
    ReplyChannelHandle handle = CreateReplyChannel(
        browser().isolate(), base::BindOnce(
                                 [](std::vector<std::vector<uint8_t>>* replies, engine::SerializedValueMessage message) {
                                   // The bytes are copied, as the message is passed by value and
                                   // ends with the callback.
                                   replies->emplace_back(message.encoded_message.data,
                                                         message.encoded_message.data + message.encoded_message.length);
                                 },
                                 &replies_));
    ASSERT_TRUE(handle.channel);
    browser().SetGlobal("channel", handle.wrapper);
  }
  std::vector<std::vector<uint8_t>> replies_;
};

TEST_F(ReplyChannelTest, SendReplyRules) {
  OnBrowser([&] {
    MakeChannel();
    // Uncloneable first: nothing goes, the channel still answers later.
    EXPECT_EQ(browser().Run("channel.sendReply(() => 1)"), "false");
    EXPECT_TRUE(replies_.empty());
    EXPECT_EQ(browser().Run("channel.sendReply(new Map([['k', 1]]))"), "true");
    EXPECT_EQ(browser().Run("channel.sendReply(2)"), "false");
    // One reply after three calls: the function could not be cloned, the Map went out, and the 2
    // came too late.
    ASSERT_EQ(replies_.size(), 1u);
    ASSERT_GE(replies_[0].size(), 2u);
    // These two leading bytes are the ones left out below when the reply is written to a file for
    // node.
    EXPECT_EQ(replies_[0][0], 0xFF);
    EXPECT_EQ(replies_[0][1], 0x13);

    MakeChannel();
    // An explicit undefined is a value and is sent; leaving the argument out, as below, throws.
    EXPECT_EQ(browser().Run("channel.sendReply(undefined)"), "true");
    EXPECT_EQ(replies_.size(), 2u);

    MakeChannel();
    EXPECT_EQ(browser().Run("try { channel.sendReply(); 'no' } catch (e) { e.constructor.name }"), "TypeError");
    EXPECT_EQ(browser().Run("try { channel.sendReply.call({}, 1); 'no' } catch (e) { e.constructor.name }"),
              "TypeError");
    EXPECT_EQ(replies_.size(), 2u);
    // Collected unanswered: one error reply. Collected after a reply: nothing more.
    browser().Run("channel = undefined");
    // Neither throwing call used this channel up, so its collection sends the third reply, the
    // error.
    browser().CollectGarbage();
    ASSERT_EQ(replies_.size(), 3u);
    MakeChannel();
    browser().Run("channel.sendReply(1); channel = undefined");
    browser().CollectGarbage();
    // The fourth reply is the answer 1 itself; collecting an answered channel adds none.
    EXPECT_EQ(replies_.size(), 4u);
  });

  // Debian's node 18 reads the reply as the value that was sent.
  if (!std::filesystem::exists(NODE18_BINARY)) GTEST_SKIP() << "Debian's node 18 is not unpacked (scripts/setup)";
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("reply-" + std::to_string(::getpid()) + ".bin");
  // The first reply, the Map, is written without its two leading bytes, so that the file starts
  // where v8.deserialize can read it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(replies_[0].data() + 2), replies_[0].size() - 2);
  std::string output;
  int code = -1;
  // Going through env sets the library path for the child process alone. With -e there is no
  // script path in argv, so process.argv[1] is the file.
  ASSERT_TRUE(base::GetAppOutput({"/usr/bin/env", "LD_LIBRARY_PATH=" NODE18_LIBRARY_DIR, NODE18_BINARY, "-e",
                                  "const v = require('v8').deserialize(require('fs').readFileSync(process.argv[1]));"
                                  "console.log(v instanceof Map, JSON.stringify([...v]))",
                                  file.string()},
                                 &output, &code));
  std::filesystem::remove(file);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(output, "true [[\"k\",1]]\n");
}

}  // namespace
}  // namespace runtime
