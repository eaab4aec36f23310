// Browser messages reaching page script, on the engine's harness: the browser end binds the
// framework's renderer interface on each frame host as it is made, before the frame's first
// document exists.
#include "runtime/renderer/renderer_message_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/process/process.h"
#include "engine/common/pipe_watcher.h"
#include "engine/common/serialized_value_message.h"
#include "engine/renderer/renderer_registries.h"
#include "engine/renderer/testing/page_harness.h"
#include "ipc/core/core.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/isolate_data.h"
#include "engine/common/url_schemes.h"
#include "runtime/common/scheme_switches.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/renderer/serialized_value.h"

namespace runtime {
namespace {

// The result is a local handle, so the caller needs an open handle scope. The text is taken up to
// its first NUL character, and a failed conversion ends the process through ToLocalChecked.
v8::Local<v8::String> Text(v8::Isolate* isolate, const std::string& text) {
  return v8::String::NewFromUtf8(isolate, text.c_str()).ToLocalChecked();
}

// Installs a private messaging object in the frame's worlds that logs what onMessage gets.
class MessagingInstaller : public engine::RenderFrameObserver {
 public:
  // Registers itself with the frame, and the observer callbacks are the only use made of it
  // afterwards. The fixture creates it with a bare new and keeps no pointer; OnFrameDestroyed
  // frees it.
  MessagingInstaller(engine::RenderFrame* frame, bool install) : frame_(frame), install_(install) {
    frame->AddObserver(this);
  }
  // Called once per world as its script context becomes ready. Running a trivial script in the
  // isolated world creates that world, and its context then comes back through this same method
  // with its own id, which is how the object that logs "world 999" gets there. This step precedes
  // the install_ check, so the isolated world exists even when no messaging object is wanted.
  void OnScriptContextReady(v8::Local<v8::Context> context, int world_id) override {
    if (world_id == engine::kMainWorldId && frame_->page_preferences().useIsolatedWorld)
      frame_->RunScriptInWorld(kIsolatedWorldId, "0");  // the framework's world exists from the start
    if (!install_) return;
    v8::Isolate* isolate = context->GetIsolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Value> object;
    // The object literal is in parentheses so that the script evaluates to it instead of being
    // parsed as a block. The world's id is pasted into the text, so a log line tells which world
    // was called. For channel 'throw' the exception comes before the microtask is queued and
    // before the log call, so such a message leaves no line of its own. A port, when there is one,
    // is answered with 'pong' at once.
    const std::string source =
        "({onMessage(internal, channel, ports, value) {"
        "  if (channel === 'throw') throw new Error('from onMessage');"
        "  Promise.resolve().then(() => console.log('microtask after', channel));"
        "  console.log('world " + std::to_string(world_id) + "', internal, channel, Array.isArray(ports), ports.length,"
        "              ports.length ? typeof ports[0].postMessage : '-', JSON.stringify(value));"
        "  if (ports.length) { ports[0].onmessage = (e) => console.log('port got', e.data); ports[0].postMessage('pong') }"
        "}})";
    if (!frame_->RunScriptInWorld(world_id, source).ToLocal(&object)) return;
    // Private::ForApi gives the same private symbol for the same name throughout an isolate, so
    // another lookup with this key finds the object, while page script cannot see the property.
    context->Global()->SetPrivate(context, v8::Private::ForApi(isolate, Text(isolate, kPrivateMessagingKey)),
                                  object).Check();
  }
  // The frame is the owner in effect: nothing may use the installer after this call.
  void OnFrameDestroyed() override { delete this; }

 private:
  engine::RenderFrame* frame_;
  bool install_;
};

// The constructor only writes the page and sets the harness hooks; no page is loaded until Load().
// A test therefore sets install_messaging_, isolated_world_ and early_ first, then loads, then
// sends messages from the browser thread and reads what the page logged through Console(). The
// process id in the page's name keeps test processes running side by side from sharing a file.
class MessageServiceTest : public ::testing::Test {
 protected:
  MessageServiceTest()
      : page_(std::filesystem::temp_directory_path() / ("service-" + std::to_string(::getpid()) + ".html")) {
    std::ofstream(page_) << "<title>service</title>";
    // The flag is copied into the installer here, so changing install_messaging_ after a frame
    // exists has no effect on that frame.
    harness_.on_frame_created = [this](engine::RenderFrame* frame) {
      client_.OnFrameCreated(frame);
      new MessagingInstaller(frame, install_messaging_);
    };
    harness_.add_browser_binders = [this](engine::FrameHost* frame, engine::InterfaceRegistry*) {
      // Runs on the browser thread as the frame host is made: before the first commit is sent.
      remote_ = frame->BindRendererInterface(kFrameworkRendererInterface);
      // The payloads are moved out, so the list is cleared afterwards; otherwise a second frame
      // host would send emptied payloads again.
      for (auto& [method, payload] : early_) Send(method, std::move(payload));
      early_.clear();
    };
    harness_.override_preferences = [this](engine::PagePreferencesRecord* preferences) {
      preferences->useIsolatedWorld = isolated_world_;
    };
    harness_.on_isolate_disposing = [](v8::Isolate* isolate) { DisposeIsolateBindingData(isolate); };
  }
  ~MessageServiceTest() override {
    // The remote is used on the browser thread, so it is reset there, rather than being destroyed
    // still bound on the test's thread together with the other members.
    harness_.OnBrowser([this] { remote_.Reset(); });
    std::filesystem::remove(page_);
  }

  std::string url() const { return "file://" + page_.string(); }
  // The ASSERT needs a function returning void, and when it fails it leaves just this helper: the
  // calling test goes on with the failure recorded.
  void Load() {
    harness_.LoadUrl(url());
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url()));
  }
  // Call it on the browser thread: directly from the binder hook, or inside OnBrowser from a test.
  // The payload is consumed by the call, so a message can be sent once.
  void Send(uint32_t method, engine::PayloadWriter payload) { remote_.Send(method, std::move(payload)); }
  // A DeliverMessage payload for `value_source`'s value, serialized on this thread.
  engine::PayloadWriter Message(bool internal, const std::string& channel, const std::string& value_source) {
    v8::Isolate* isolate = harness_.isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope scope(context);
    FrameworkChannelMessage message;
    message.internal = internal;
    message.channel = channel;
    // An object needs parentheses in the source: "({n: 1})" yields an object, while "{n: 1}" would
    // be a block with a label and yield 1. A source that fails to compile or throws ends the
    // process.
    v8::Local<v8::Value> value =
        v8::Script::Compile(context, Text(isolate, value_source)).ToLocalChecked()->Run(context).ToLocalChecked();
    EXPECT_TRUE(SerializeScriptValue(isolate, value, &message.arguments));
    engine::PayloadWriter payload;
    WriteDeliverMessage(message, &payload);
    return payload;
  }
  // Keeps the log's order and drops its other lines, such as "loaded:". Searching backwards from
  // position 0 can match just at the start, so rfind serves as a prefix test. The number after
  // "console:" is the level: in these tests 1 for console.log and 4 for an uncaught error.
  std::vector<std::string> Console() {
    std::vector<std::string> lines;
    for (const std::string& line : harness_.browser_log().lines())
      if (line.rfind("console:", 0) == 0) lines.push_back(line);
    return lines;
  }

  RendererClientCommon client_;
  std::filesystem::path page_;
  bool install_messaging_ = true;
  bool isolated_world_ = false;
  // Filled on the test's thread before Load() and emptied on the browser thread when the frame
  // host is made.
  std::vector<std::pair<uint32_t, engine::PayloadWriter>> early_;
  engine::ChannelRemote remote_;  // used on the browser thread
  // Declared last and so destroyed first: the hooks set in the constructor use the members above
  // through `this`, and those must still exist while the harness shuts down.
  engine::testing::PageHarness harness_;
};

TEST_F(MessageServiceTest, MessagesSentBeforeTheDocumentElementWaitForIt) {
  // These are queued before any frame host exists, so the binder hook sends them ahead of the
  // first commit, when there is no document yet to receive them.
  early_.emplace_back(kDeliverMessageMethod, Message(true, "first", "({n: 1})"));
  early_.emplace_back(kDeliverMessageMethod, Message(false, "second", "[2]"));
  Load();
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:microtask after second"));
  // A line reads: world id, internal flag, channel, whether ports is an array, the port count, the
  // type of the first port's postMessage or "-", and the value as JSON. The microtask line of
  // "first" stands before the line of "second", so microtasks run between two deliveries and not
  // after the whole batch.
  EXPECT_EQ(Console(), (std::vector<std::string>{"console:1:world 0 true first true 0 - {\"n\":1}",
                                                 "console:1:microtask after first",
                                                 "console:1:world 0 false second true 0 - [2]",
                                                 "console:1:microtask after second"}));
  // A later document of the frame binds at once: no second parking.
  harness_.browser_log().Clear();
  Load();
  // The payload is built here because Message() uses the isolate on this thread; just the finished
  // bytes cross over to the browser thread.
  engine::PayloadWriter third = Message(false, "third", "3");
  harness_.OnBrowser([&] { Send(kDeliverMessageMethod, std::move(third)); });
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:microtask after third"));
  EXPECT_EQ(Console().front(), "console:1:world 0 false third true 0 - 3");
}

TEST_F(MessageServiceTest, TheIsolatedWorldGetsTheMessageWhenTheSettingsAskForIt) {
  // Set before Load(), because the preferences hook reads it while the page is being set up.
  isolated_world_ = true;
  Load();
  engine::PayloadWriter message = Message(true, "where", "'here'");
  harness_.OnBrowser([&] { Send(kDeliverMessageMethod, std::move(message)); });
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:microtask after where"));
  // The installer put an object into both worlds, so a delivery to the main world would show up as
  // a "world 0" line. The exact list proves that it went to the isolated world alone.
  EXPECT_EQ(Console(), (std::vector<std::string>{"console:1:world 999 true where true 0 - \"here\"",
                                                 "console:1:microtask after where"}));
  v8::HandleScope handles(harness_.isolate());
  // Handles compare by the object they refer to, so this asks for the very same context, not for
  // an equal one.
  EXPECT_EQ(GetFrameworkContext(harness_.main_frame(), harness_.isolate()),
            harness_.main_frame()->ScriptContextOf(kIsolatedWorldId));
}

TEST_F(MessageServiceTest, PostMessagesBringTheirPortsAndExceptionsDoNotStopDelivery) {
  Load();
  // A post-message with one transferred pipe: the browser keeps the other end.
  ipc::core::IpcHandle kept = 0, sent = 0;
  // `sent` goes into the message as a port endpoint and is not closed here; `kept` stays with the
  // test until the Close at the end.
  ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &kept, &sent), ipc::core::kOk);
  engine::PayloadWriter post;
  {
    // The block ends the scopes of the temporary context before the page's own script is run by
    // the waits below.
    v8::Isolate* isolate = harness_.isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope scope(context);
    engine::TransferableValueMessage message;
    ASSERT_TRUE(SerializeScriptValue(isolate, Text(isolate, "posted"), &message.message));
    // The port travels beside the serialized value, not inside it, so the value is a plain string
    // and the page finds the port in the `ports` argument.
    engine::AddPortEndpoint(&message, engine::MessagePortEndpoint(sent));
    WriteFrameworkPostMessage("post", &message, &post);
  }
  engine::PayloadWriter throwing = Message(false, "throw", "0");
  engine::PayloadWriter after = Message(false, "after", "1");
  // All three go through one remote in one task, so their order is fixed: the throwing message
  // lies between two that must arrive.
  harness_.OnBrowser([&] {
    Send(kDeliverPostMessageMethod, std::move(post));
    Send(kDeliverMessageMethod, std::move(throwing));
    Send(kDeliverMessageMethod, std::move(after));
  });
  // This is the last line expected from the last message, so once it is there the lines of the
  // earlier ones are in the log as well.
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:microtask after after"));
  const std::vector<std::string> console = Console();
  // Two lines for "post", one error and two for "after" make five; the check also guards the
  // indexing below.
  ASSERT_GE(console.size(), 5u);
  // The posted value was the bare string, yet the page gets ["posted"]: a post-message's value
  // arrives wrapped in an argument list. A value from Message() arrives as it was, such as the 1
  // below.
  EXPECT_EQ(console[0], "console:1:world 0 false post true 1 function [\"posted\"]");
  EXPECT_EQ(console[1], "console:1:microtask after post");
  // The handler threw before its log call and before queuing its microtask, so the error is the
  // one trace of this message.
  EXPECT_EQ(console[2], "console:4:Uncaught Error: from onMessage");
  EXPECT_EQ(console[3], "console:1:world 0 false after true 0 - 1");
  // The port is one working pipe: the page's answer arrives on the kept end.
  ASSERT_TRUE(engine::WaitForPipe(kept));
  // The expected text is built with an explicit length of 10, six leading bytes and the four
  // letters of "pong". A reply starting with a letter from a to f would have to be split from the
  // escape before it, which would swallow that letter.
  engine::TransferableValueMessage answer;
  ASSERT_EQ(engine::ReadPortMessage(kept, &answer), engine::PortMessageRead::kMessage);
  // The envelope, the script engine's header and the one-byte string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.message.encoded_message.data), answer.message.encoded_message.length),
            std::string("\xFF\x13\xFF\x0F\x22\x04pong", 10));
  ipc::core::Close(kept);
}

TEST_F(MessageServiceTest, APageWithoutThePrivateObjectGetsNothing) {
  // Set before Load(), since the installer copies the flag when the frame is created.
  install_messaging_ = false;
  Load();
  engine::PayloadWriter message = Message(false, "nobody", "1");
  harness_.OnBrowser([&] { Send(kDeliverMessageMethod, std::move(message)); });
  // The next commit travels behind the message on the frame's channel: once it has loaded, the
  // message was handled.
  harness_.LoadUrl(url());
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url()));
  // The page consists of a title and logs nothing itself, so any console line would come from the
  // message or from an error in handling it.
  EXPECT_TRUE(Console().empty());
}

TEST_F(MessageServiceTest, HeapSnapshotsGoIntoTheFileFromTheBrowser) {
  Load();
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("heap-" + std::to_string(::getpid()) + ".json");
  const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The record starts with its own size, followed by the kind of handle and the descriptor widened
  // to 64 bits.
  ipc::core::PlatformHandleRecord record{sizeof(ipc::core::PlatformHandleRecord), ipc::core::kPlatformHandleFd,
                                         static_cast<uint64_t>(fd)};
  ipc::core::IpcHandle wrapped = 0;
  // From here the descriptor is used through the wrapped handle, which the call below sends off;
  // the test does not close `fd` itself.
  ASSERT_EQ(ipc::core::WrapPlatformHandle(&record, nullptr, &wrapped), ipc::core::kOk);
  // A valid handle of the wrong kind: the renderer has to find out that a pipe is no file and
  // still send a reply.
  ipc::core::IpcHandle not_a_file = 0, other = 0;
  ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &not_a_file, &other), ipc::core::kOk);
  engine::testing::EventLog replies;
  harness_.OnBrowser([&] {
    for (ipc::core::IpcHandle handle : {wrapped, not_a_file}) {
      engine::PayloadWriter payload;
      payload.Handle(handle);
      // The reply callback runs later, outside this task, so it gets a pointer to `replies`, which
      // lives in the test body until both answers are in.
      remote_.Call(kWriteHeapSnapshotMethod, std::move(payload), base::BindOnce(
                                                                     [](engine::testing::EventLog* log, std::string reply) {
                                                                       engine::PayloadReader reader(reply);
                                                                       bool written = false;
                                                                       // Logs "true" if a bool can be read and it is true;
                                                                       // an empty or cut-off reply logs "false" just like a
                                                                       // refusal.
                                                                       log->Add(reader.Bool(&written) && written ? "true" : "false");
                                                                     },
                                                                     &replies));
    }
  });
  ASSERT_TRUE(engine::testing::RunUntil([&] { return replies.size() == 2; }));
  // The order matters too: the file was sent first and its answer comes first.
  EXPECT_EQ(replies.lines(), (std::vector<std::string>{"true", "false"}));
  ipc::core::Close(other);
  std::string output;
  int code = -1;
  // json.tool exits with 0 just when the file parses, so this checks the whole snapshot. `code`
  // starts at -1 so that a value nobody set cannot pass for success.
  ASSERT_TRUE(base::GetAppOutput({"python3", "-m", "json.tool", file.string()}, &output, &code));
  EXPECT_EQ(code, 0);
  std::filesystem::remove(file);
}

TEST(InterfaceBinderTableTest, ASecondBinderReplacesTheFirstAndUnknownNamesAreRefused) {
  InterfaceBinderTable table;
  int bound = 0;
  // The binders add different amounts so that the sum tells which ran: 1 for the first, 10 for the
  // second, 11 for both.
  table.Add("a", base::BindRepeating([](int* n) -> std::unique_ptr<engine::ChannelReceiver> {
              *n += 1;
              return nullptr;
            }, &bound));
  table.Add("a", base::BindRepeating([](int* n) -> std::unique_ptr<engine::ChannelReceiver> {
              *n += 10;
              return nullptr;
            }, &bound));
  table.TryBind("a");
  EXPECT_EQ(bound, 10);
  // The binder for "a" returns null as well, so a null result alone does not prove that a name is
  // unknown; Has() settles it.
  EXPECT_EQ(table.TryBind("missing"), nullptr);
  EXPECT_FALSE(table.Has("missing"));
}

TEST_F(MessageServiceTest, AnUnknownInterfaceIsClosedAtTheBrowserEnd) {
  Load();
  engine::ChannelRemote unknown;
  harness_.OnBrowser([&] { unknown = harness_.page()->main_frame()->BindRendererInterface("no.such.interface"); });
  // The refusal comes back asynchronously, so the state is polled. It is read on the browser
  // thread, where the remote was bound, and it is reset there too.
  ASSERT_TRUE(engine::testing::RunUntil([&] {
    bool connected = true;
    harness_.OnBrowser([&] { connected = unknown.is_connected(); });
    return !connected;
  }));
  harness_.OnBrowser([&] { unknown.Reset(); });
}

TEST(RendererClientCommonTest, SchemesCountersAndEmbeddedPages) {
  base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  // Split at the commas this gives " app ", "", " spaced  " and "". Trimming the blanks and
  // dropping the empty entries leaves "app" and "spaced".
  command_line->AppendSwitch(kStandardSchemesSwitch, " app ,, spaced  ,");
  command_line->AppendSwitch(kFetchSchemesSwitch, "fetchme");
  command_line->AppendSwitch(kServiceWorkerSchemesSwitch, "accepted");
  command_line->AppendSwitch(engine::kRendererClientIdSwitch, "7");
  RendererClientCommon client;
  // The switches are read in this call, so they have to be on the command line before it.
  client.OnRenderThreadStarted();
  engine::RendererSchemeRegistry* registry = engine::RendererSchemeRegistry::Get();
  EXPECT_EQ(registry->schemes().standard_schemes, (std::vector<std::string>{"app", "spaced"}));
  EXPECT_TRUE(registry->Contains(&engine::SchemeRegistrations::fetch_schemes, "fetchme"));
  EXPECT_EQ(engine::AcceptedOriginSchemes(), (std::vector<std::string>{"accepted"}));
  // No switch named this scheme or the element name below: the client registers both by itself.
  EXPECT_TRUE(registry->Contains(&engine::SchemeRegistrations::csp_bypassing_schemes, kExtensionScheme));
  EXPECT_TRUE(engine::ElementNameList::Get()->Contains(kPageElementName));
  EXPECT_EQ(client.renderer_client_id(), "7");
  // The command line belongs to the whole process, so the switches are taken off again for later
  // tests. The client has its id by now, as the "7-" ids at the end show.
  command_line->RemoveSwitch(kStandardSchemesSwitch);
  command_line->RemoveSwitch(kFetchSchemesSwitch);
  command_line->RemoveSwitch(kServiceWorkerSchemesSwitch);
  command_line->RemoveSwitch(engine::kRendererClientIdSwitch);

  engine::testing::PageHarness harness;
  // With this preference subframes qualify for the framework too. Without it the plain frame would
  // be no counterpart to the marked one.
  harness.override_preferences = [](engine::PagePreferencesRecord* preferences) { preferences->runtimeInSubframes = true; };
  harness.on_isolate_disposing = [](v8::Isolate* isolate) { DisposeIsolateBindingData(isolate); };
  const std::filesystem::path page =
      std::filesystem::temp_directory_path() / ("embedded-" + std::to_string(::getpid()) + ".html");
  std::ofstream(page) << "<iframe id=marked></iframe><iframe id=plain></iframe>";
  harness.LoadUrl("file://" + page.string());
  ASSERT_TRUE(harness.RunUntilLogged("loaded:file://" + page.string()));
  std::filesystem::remove(page);
  engine::RenderFrame* main = harness.main_frame();
  ASSERT_EQ(main->children().size(), 2u);
  v8::Isolate* isolate = harness.isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = main->ScriptContextOf(engine::kMainWorldId);
  {
    v8::Context::Scope scope(context);
    v8::Local<v8::Value> marked;
    // The marker goes on the iframe element in the parent's document, not on anything inside the
    // child frame.
    ASSERT_TRUE(main->RunScriptInMainWorld("document.getElementById('marked')").ToLocal(&marked));
    marked.As<v8::Object>()->SetPrivate(context, v8::Private::ForApi(isolate, Text(isolate, kEmbeddedPageMarkerKey)),
                                        v8::True(isolate)).Check();
  }
  // Children are taken in document order, so index 0 is the iframe with the id "marked".
  engine::RenderFrame* marked = main->children()[0].get();
  engine::RenderFrame* plain = main->children()[1].get();
  // The marker outweighs the preference: of two sibling frames loaded alike, the marked one is
  // refused and the plain one accepted.
  EXPECT_TRUE(client.ShouldSetUpFramework(context, main));
  EXPECT_TRUE(client.IsEmbeddedPageFrame(marked->ScriptContextOf(0), marked));
  EXPECT_FALSE(client.ShouldSetUpFramework(marked->ScriptContextOf(0), marked));
  EXPECT_TRUE(client.ShouldSetUpFramework(plain->ScriptContextOf(0), plain));

  // Context ids count across frames, from 1.
  std::vector<std::string> ids;
  for (engine::RenderFrame* frame : {main, plain}) {
    v8::Local<v8::Context> frame_context = frame->ScriptContextOf(0);
    v8::Context::Scope scope(frame_context);
    v8::Local<v8::Object> process = v8::Object::New(isolate);
    // Takes the next number with each call. The main frame gets "7-1" and the plain one "7-2",
    // although they are different frames with separate process objects.
    client.BindContextInfo(isolate, process, frame);
    v8::Local<v8::Value> id = process->Get(frame_context, Text(isolate, "scriptContextId")).ToLocalChecked();
    ids.push_back(*v8::String::Utf8Value(isolate, id));
    EXPECT_EQ(process->Get(frame_context, Text(isolate, "mainFrame")).ToLocalChecked()->IsTrue(), frame == main);
    // Read-only.
    process->Set(frame_context, Text(isolate, "scriptContextId"), Text(isolate, "changed")).Check();
    // The write above raises no exception, so the property has to be read back to show that it
    // kept its value.
    EXPECT_EQ(*v8::String::Utf8Value(isolate, process->Get(frame_context, Text(isolate, "scriptContextId")).ToLocalChecked()),
              ids.back());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"7-1", "7-2"}));
}

}  // namespace
}  // namespace runtime
