// The session host, its client and factory, the media component factory and the small one-way
// sinks: replies and their refusals, entries with empty slots, receivers in wire order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/waitable_event.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/tests/playback_and_session_input.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/core/core.h"
#include "media/ipc/media_fields.h"
#include "media/ipc/session_records.h"

namespace ipc::bindings {
namespace {

using testing::OnlyReport;
using testing::ProxyPipe;
using testing::ReportWatch;
using testing::WaitForReports;
using testing::RunOn;
using testing::WireGet;
using testing::WirePut;

// Wire positions below count from here: the first 8 bytes of the payload hold a struct's size word
// and version, so its first field sits at kTop + 8.
constexpr uint64_t kTop = kMessageHeaderSize;

// Near ends of new pipes; the far ends are closed when the holder goes.
struct PipeEnds {
  // Near ends are not kept here, so closing them is up to whatever they were handed to.
  ~PipeEnds() {
    for (IpcHandle h : far_ends) core::Close(h);
  }
  // EXPECT rather than ASSERT, because gtest's ASSERT returns without a value and so can't be used
  // in a function that returns a handle.
  IpcHandle NewEnd() {
    IpcHandle near_end = 0, far_end = 0;
    EXPECT_EQ(core::CreateMessagePipe(nullptr, &near_end, &far_end), core::kOk);
    far_ends.push_back(far_end);
    return near_end;
  }
  std::vector<IpcHandle> far_ends;
};

// Leaves from_wire at its default. The reader sets it to 1, which lets a test tell a result read
// back from a message from one built here.
media::CallResult Result(bool success, int32_t code, uint32_t value, std::string message) {
  media::CallResult result;
  result.success = success;
  result.code = code;
  result.value = value;
  result.message = std::move(message);
  return result;
}

// Answers inside the call itself, before the method returns. QueryCode is the one whose answer a
// test can change; the others give fixed answers so that the class can be instantiated.
struct Host : SessionHost {
  void ResetHost(ResetHostCallback callback) override { std::move(callback).Run(media::CallResult{}); }
  void SetBytes(std::vector<uint8_t>, SetBytesCallback callback) override { std::move(callback).Run(media::CallResult{}); }
  // The request's code comes back shifted: 5 with offset 0 answers 5, and 5 with offset 12 answers
  // 17. The 3 inside the result is a separate value, so mixing up the two codes would show.
  void QueryCode(int32_t code, QueryCodeCallback callback) override {
    std::move(callback).Run(Result(true, 3, 44, "answered"), code + reply_offset);
  }
  void CreateSession(int32_t, int32_t, std::vector<uint8_t>, CreateSessionCallback callback) override {
    std::move(callback).Run(media::CallResult{}, "s");
  }
  void OpenSession(int32_t, std::string, OpenSessionCallback callback) override {
    std::move(callback).Run(media::CallResult{}, "s");
  }
  void UpdateSession(std::string, std::vector<uint8_t>, UpdateSessionCallback callback) override {
    std::move(callback).Run(media::CallResult{});
  }
  void CloseSession(std::string, CloseSessionCallback callback) override { std::move(callback).Run(media::CallResult{}); }
  void RemoveSession(std::string, RemoveSessionCallback callback) override { std::move(callback).Run(media::CallResult{}); }
  // The test changes this after the first reply has arrived, when the earlier call has already
  // used it.
  int32_t reply_offset = 0;
};

class SessionHostPipeTest : public testing::PipePairTest {
 protected:
  void SetUp() override {
    PipePairTest::SetUp();
    StartCallee(SessionHostInfo(), &stub_);
    StartCaller(SessionHostInfo());
  }
  Host impl_;
  // Declared after impl_, whose address it takes. Members are destroyed in reverse order, so the
  // stub goes before the object it calls; the other pipe fixtures below rely on the same order.
  SessionHostStub stub_{&impl_};
};

// Two calls over one pipe: the first is answered and waits on its callback, the second has its
// reply refused and can wait only for the report, since its callback must not run.
TEST_F(SessionHostPipeTest, QueryCodeRepliesOrAreRefusedWithOrdinal2) {
  media::CallResult got;
  int32_t code = -1;
  base::WaitableEvent done;
  RunOn(caller_thread_, [&] {
    // The proxy is a temporary that is gone before the reply comes, so the pending callback has to
    // outlive it. The callback writes through pointers to this frame's locals, which stay valid
    // because the test waits below.
    SessionHostProxy(caller_).QueryCode(
        5, base::BindOnce(
               [](media::CallResult* r, int32_t* c, base::WaitableEvent* e, media::CallResult result, int32_t code) {
                 *r = std::move(result);
                 *c = code;
                 // Signalled last: once the test thread wakes it reads the result and the code, so
                 // both must be written by then.
                 e->Signal();
               },
               &got, &code, &done));
  });
  done.Wait();
  EXPECT_EQ(code, 5);
  EXPECT_TRUE(got.success);
  EXPECT_EQ(got.code, 3);
  EXPECT_EQ(got.value, 44u);
  EXPECT_EQ(got.message, "answered");
  // The host built its result without setting from_wire, so the 1 comes from reading the reply.
  EXPECT_EQ(got.from_wire, 1u);

  // The host answers 17, which no code of this side converts: refused in the reply direction.
  impl_.reply_offset = 12;
  // Set up before the call goes out, so that the report raised by its reply falls within the
  // watch.
  ReportWatch watch;
  bool ran = false;
  RunOn(caller_thread_, [&] {
    SessionHostProxy(caller_).QueryCode(5, base::BindOnce([](bool* r, media::CallResult, int32_t) { *r = true; }, &ran));
  });
  // No callback will signal here, so the arrival of the report is what ends the wait.
  const auto reports = WaitForReports(watch);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, kErrorDeserialization);
  // The ordinal is the method's own and does not tell request from reply; is_response does that.
  EXPECT_EQ(reports[0].ordinal, 2u);
  EXPECT_TRUE(reports[0].is_response);
  EXPECT_FALSE(ran);
}

TEST(SessionRecordsTest, CallResultsOnTheWire) {
  // The code sits at 16 after the result pointer.
  Message m(kSessionHost_QueryCodeId, kMessageIsResponse);
  // The result's code is 9 and the reply's own code is 15, so a serializer that wrote the wrong
  // one at 16 would be caught.
  media::CallResult result = Result(false, 9, 1, "m");
  SerializeSessionHost_QueryCode_ResponseParams(&m, result, 15);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 16), 15u);

  // Starts filled, with a success flag, code and message that differ from those in the message, so
  // the comparison also shows that old values are replaced.
  media::CallResult out = Result(true, 1, 1, "old");
  // The reader is given the position of the pointer field, not of the struct it leads to, and
  // follows the pointer itself. That is why zeroing this field below is enough to make the result
  // absent.
  ASSERT_TRUE(media::ReadCallResult(PayloadReader(&m), kTop + 8, &out));
  EXPECT_EQ(out, (media::CallResult{false, 9, 1, "m", 1}));
  // A null result pointer reads as the all-zero result, not marked as read from the wire.
  WirePut<uint64_t>(m, kTop + 8, 0);
  // An absent result is a successful read, and it still overwrites what out held.
  ASSERT_TRUE(media::ReadCallResult(PayloadReader(&m), kTop + 8, &out));
  EXPECT_EQ(out, media::CallResult{});

  // Swapping moves the texts' storage, not their characters.
  media::CallResult a = Result(true, 1, 2, std::string(100, 'a'));
  media::CallResult b = Result(false, 3, 4, std::string(100, 'b'));
  // A hundred characters are too many for a string's inline buffer, so the address names a heap
  // block that can change owner. A short text would live inside the object and its address would
  // tell nothing.
  const char* a_text = a.message.data();
  media::SwapCallResult(&a, &b);
  EXPECT_EQ(b.message.data(), a_text);
  EXPECT_EQ(a.code, 3);
  EXPECT_TRUE(b.success);
}

struct Client : SessionHostClient {
  void OnSessionMessage(std::string, int32_t, std::vector<uint8_t>) override { ++calls; }
  void OnSessionState(std::string, int32_t s) override { state = s, ++calls; }
  // The list is moved because its elements are unique pointers. The flag is dropped: what the test
  // checks is the entries and their places.
  void OnSessionEntries(std::string s, bool, media::SessionEntryList e) override { session = s, entries = std::move(e), ++calls; }
  void OnSessionTime(std::string, double) override { ++calls; }
  std::string session;
  int32_t state = -1;
  media::SessionEntryList entries;
  int calls = 0;
};

// Runs without a pipe: the message is written here, then given to the validator and to the stub by
// hand, in that order.
TEST(SessionHostClientTest, EntriesKeepEmptySlotsAndStatesAreChecked) {
  testing::EnsureTestSetUp();
  Client impl;
  SessionHostClientStub stub(&impl);
  media::SessionEntryList entries;
  entries.push_back(std::make_unique<media::SessionEntry>(media::SessionEntry{"a", 1}));
  // A null entry must keep its place. Were it dropped on the way, two entries would arrive and "c"
  // would land in slot 1.
  entries.push_back(nullptr);
  entries.push_back(std::make_unique<media::SessionEntry>(media::SessionEntry{"c", -3}));
  Message m(kSessionHostClient_OnSessionEntriesId, 0);
  SerializeSessionHostClient_OnSessionEntries_Params(&m, "one", true, entries);
  ASSERT_TRUE(SessionHostClientMessageValidator(&m));
  ASSERT_TRUE(stub.Accept(&m));
  ASSERT_EQ(impl.entries.size(), 3u);
  // Dereferenced without a null check of its own; the size check above guarantees only that the
  // slot exists.
  EXPECT_EQ(*impl.entries[0], (media::SessionEntry{"a", 1}));
  EXPECT_EQ(impl.entries[1], nullptr);
  EXPECT_EQ(*impl.entries[2], (media::SessionEntry{"c", -3}));

  Message s(kSessionHostClient_OnSessionStateId, 0);
  // The session text's pointer takes +8, so the state sits at +16. State 4 passes the validator
  // and 5 written over it does not, which puts the upper edge of the accepted states between them.
  SerializeSessionHostClient_OnSessionState_Params(&s, "one", 4);
  ASSERT_TRUE(SessionHostClientMessageValidator(&s));
  WirePut<int32_t>(s, kTop + 16, 5);
  EXPECT_FALSE(SessionHostClientMessageValidator(&s));
  std::string text;
  // The text helper does not refuse what the validator refuses: a state outside the range is still
  // shown, by its number.
  SessionStateToText(&text, 5);
  EXPECT_EQ(text, "SessionState(5)");
}

// Keeps receivers in the order they are handed over and counts calls separately, because one
// linked call brings two receivers.
struct Components : MediaComponentFactory {
  void CreateComponentA(UnboundReceiver r) override { receivers.push_back(std::move(r)), ++calls; }
  void CreateComponentWithRemote(UnboundReceiver r, UnboundRemote) override { receivers.push_back(std::move(r)), ++calls; }
  void CreateComponentB(UnboundReceiver r) override { receivers.push_back(std::move(r)), ++calls; }
  void CreateNamedComponent(std::string, UnboundReceiver r) override { receivers.push_back(std::move(r)), ++calls; }
  // Pushes a before b, so the order of the vector is the order of the arguments. The two remotes
  // are dropped when the call returns.
  void CreateLinkedComponents(UnboundRemote, UnboundReceiver a, UnboundReceiver b, UnboundRemote) override {
    receivers.push_back(std::move(a));
    receivers.push_back(std::move(b));
    ++calls;
  }
  void CreateSessionHost(media::HostConfig config, CreateSessionHostCallback callback) override {
    configured = config;
    // An empty remote and a null context beside a real text: the reply has to carry absent parts
    // without being refused.
    std::move(callback).Run(UnboundRemote(), nullptr, "made");
  }
  std::vector<UnboundReceiver> receivers;
  media::HostConfig configured;
  int calls = 0;
};

TEST(MediaComponentFactoryTest, ReceiversInWireOrderAndRefusedTexts) {
  testing::EnsureTestSetUp();
  Components impl;
  MediaComponentFactoryStub stub(&impl);
  PipeEnds pipes;
  // Versions 2 and 3 differ, as do the four handles, so the parameters of the linked call can be
  // told apart.
  UnboundRemote first_remote(pipes.NewEnd(), 2), second_remote(pipes.NewEnd(), 3);
  UnboundReceiver first(pipes.NewEnd()), second(pipes.NewEnd());
  // Noted before serializing, so that the comparison at the end does not depend on what the
  // serializer leaves in first and second.
  const IpcHandle first_handle = first.handle, second_handle = second.handle;
  Message m(kMediaComponentFactory_CreateLinkedComponentsId, 0);
  SerializeMediaComponentFactory_CreateLinkedComponents_Params(&m, first_remote, first, second, second_remote);
  ASSERT_TRUE(MediaComponentFactoryMessageValidator(&m));
  ASSERT_TRUE(stub.Accept(&m));
  ASSERT_EQ(impl.receivers.size(), 2u);
  // Handles pass through the message unchanged here: the one at 16 comes first.
  EXPECT_EQ(impl.receivers[0].handle, first_handle);
  EXPECT_EQ(impl.receivers[1].handle, second_handle);

  // Created after the good call, so the single report expected below can come only from the
  // spoiled one.
  ReportWatch watch;
  UnboundReceiver named(pipes.NewEnd());
  Message n(kMediaComponentFactory_CreateNamedComponentId, 0);
  SerializeMediaComponentFactory_CreateNamedComponent_Params(&n, "name", named);
  WirePut<uint64_t>(n, kTop + 8, 1u << 20);  // the text leads outside the message
  // Goes straight to the stub without the validator, to show that the stub's own read refuses a
  // text it can't reach.
  EXPECT_FALSE(stub.Accept(&n));
  // Still the one call from the linked components; the refused request did not reach the
  // implementation.
  EXPECT_EQ(impl.calls, 1);
  // No waiting needed: Accept runs on this thread and has made its report by the time it returns.
  const auto reports = watch.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].ordinal, 3u);
  // Taking the handle out of the message makes this test its owner, so it also has to close it.
  const IpcHandle untaken = n.TakeHandle(0);  // the receiver was never taken
  EXPECT_NE(untaken, 0u);
  // A failed EXPECT does not stop the test, so the zero case is kept away from Close.
  if (untaken) core::Close(untaken);
}

class ComponentFactoryPipeTest : public testing::PipePairTest {
 protected:
  void SetUp() override {
    PipePairTest::SetUp();
    StartCallee(MediaComponentFactoryInfo(), &stub_);
    StartCaller(MediaComponentFactoryInfo());
  }
  Components impl_;
  MediaComponentFactoryStub stub_{&impl_};
};

TEST_F(ComponentFactoryPipeTest, ASessionHostReplyWithoutContextArrivesEmpty) {
  // Starts true, so that false at the end proves the callback ran and found no context. A missing
  // context must arrive as a null pointer, not as a default-built one.
  bool had_context = true;
  std::string text;
  base::WaitableEvent done;
  media::HostConfig config{"host", true, false, true};
  RunOn(caller_thread_, [&] {
    MediaComponentFactoryProxy(caller_).CreateSessionHost(
        config, base::BindOnce(
                    [](bool* had, std::string* t, base::WaitableEvent* e, UnboundRemote,
                       std::unique_ptr<media::SessionHostContext> context, std::string text) {
                      *had = context != nullptr;
                      *t = std::move(text);
                      e->Signal();
                    },
                    &had_context, &text, &done));
  });
  done.Wait();
  EXPECT_FALSE(had_context);
  EXPECT_EQ(text, "made");
  // Can be read without a lock of its own: the factory stores the configuration before it replies,
  // and the test looks only after the reply has signalled.
  EXPECT_EQ(impl_.configured, config);
}

// Creates a fresh pipe for each remote it sends. The context's remote has version 4 and the host's
// version 2, so a reply that swapped the two would fail the version checks.
struct HostFactory : SessionHostFactory {
  void CreateHost(media::HostConfig config, CreateHostCallback callback) override {
    configured = config;
    auto context = std::make_unique<media::SessionHostContext>();
    context->remote = UnboundRemote(pipes.NewEnd(), 4);
    std::move(callback).Run(UnboundRemote(pipes.NewEnd(), 2), std::move(context), "host made");
  }
  // Holds the far ends for as long as the factory lives, so the pipes behind the returned remotes
  // stay open while a test examines them.
  PipeEnds pipes;
  media::HostConfig configured;
};

class SessionHostFactoryPipeTest : public testing::PipePairTest {
 protected:
  void SetUp() override {
    PipePairTest::SetUp();
    StartCallee(SessionHostFactoryInfo(), &stub_);
    StartCaller(SessionHostFactoryInfo());
  }
  HostFactory impl_;
  SessionHostFactoryStub stub_{&impl_};
};

TEST_F(SessionHostFactoryPipeTest, CreateHostDeliversTheConfigurationAndRepliesWithTheRemoteContextAndText) {
  UnboundRemote host;
  std::unique_ptr<media::SessionHostContext> context;
  std::string text;
  base::WaitableEvent done;
  const media::HostConfig config{"first host", true, false, true};
  RunOn(caller_thread_, [&] {
    // The remote and the context are moved into the test's locals, since they would otherwise end
    // with the callback's parameters before the test could check them.
    SessionHostFactoryProxy(caller_).CreateHost(
        config, base::BindOnce(
                    [](UnboundRemote* h, std::unique_ptr<media::SessionHostContext>* c, std::string* t,
                       base::WaitableEvent* e, UnboundRemote remote, std::unique_ptr<media::SessionHostContext> ctx,
                       std::string txt) {
                      *h = std::move(remote);
                      *c = std::move(ctx);
                      *t = std::move(txt);
                      e->Signal();
                    },
                    &host, &context, &text, &done));
  });
  done.Wait();
  EXPECT_EQ(impl_.configured, config);
  EXPECT_TRUE(host.is_valid());
  EXPECT_EQ(host.version, 2u);
  // ASSERT, because the lines after it dereference the context.
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->remote.is_valid());
  EXPECT_EQ(context->remote.version, 4u);
  EXPECT_EQ(text, "host made");
}

// No implementation answers on this pipe: the test takes the request off the far end, checks its
// bytes, then spoils it and feeds it to a stub directly.
TEST(SessionHostFactoryTest, TheRequestCarriesTheConfigurationAndARefusedOneIsReportedWithOrdinal0) {
  ProxyPipe pipe(SessionHostFactoryInfo());
  SessionHostFactoryProxy(pipe.endpoint).CreateHost(media::HostConfig{"name", false, true, false},
                                                    base::BindOnce([](UnboundRemote, std::unique_ptr<media::SessionHostContext>,
                                                                      std::string) {}));
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kSessionHostFactory_CreateHostId);
  // The method has a reply callback, so the request is flagged as expecting one. One-way calls,
  // such as those of the value command sink below, go out with flags 0.
  EXPECT_EQ(m.flags(), kMessageExpectsResponse);
  // 16 bytes are the 8-byte struct header and one 8-byte pointer to the configuration.
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 16u);
  // +8 the configuration {24, 0; +8 the name, +16 bit 1 the second flag}.
  const uint64_t config = kTop + 8 + WireGet<uint64_t>(m, kTop + 8);
  EXPECT_EQ(WireGet<uint32_t>(m, config), 24u);
  // The flags false, true, false share this byte from bit 0 up: 0 + 2 + 0 = 2. Comparing the whole
  // byte also shows that the neighbouring bits are clear.
  EXPECT_EQ(WireGet<uint8_t>(m, config + 16), 0x02);
  // A pointer counts from its own field, not from the start of the payload, so the field's
  // position is added back. The same sum recurs for the texts below.
  const uint64_t name = config + 8 + WireGet<uint64_t>(m, config + 8);
  EXPECT_EQ(WireGet<uint32_t>(m, name + 4), 4u);
  // Checked before the message is spoiled, so that the later refusal is known to come from the one
  // changed pointer.
  ASSERT_TRUE(SessionHostFactoryMessageValidator(&m));

  // The name leading outside the message passes no validation here and fails the stub's read.
  HostFactory impl;
  SessionHostFactoryStub stub(&impl);
  WirePut<uint64_t>(m, config + 8, 1u << 20);
  ReportWatch watch;
  EXPECT_FALSE(stub.AcceptWithResponder(&m, pipe.endpoint));
  const auto reports = watch.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, kErrorDeserialization);
  EXPECT_EQ(reports[0].ordinal, 0u);
  EXPECT_FALSE(reports[0].is_response);
  // An empty name shows that CreateHost was not called, as it would have stored the configuration.
  EXPECT_TRUE(impl.configured.name.empty());
}

// Implements both text interfaces, so the fixtures for the two of them can share it.
struct TextAnswers : TextTripleQuery, TextQueryHandler {
  // The middle text is empty on purpose: it must arrive as an empty text in its own place, neither
  // lost nor shifted.
  void QueryTexts(QueryTextsCallback callback) override { std::move(callback).Run(true, "one", "", "three"); }
  void HandleTextQuery(std::string text, HandleTextQueryCallback callback) override {
    asked.push_back(text);
    std::move(callback).Run("answer to " + text);
  }
  std::vector<std::string> asked;
};

class TextTripleQueryPipeTest : public testing::PipePairTest {
 protected:
  void SetUp() override {
    PipePairTest::SetUp();
    StartCallee(TextTripleQueryInfo(), &stub_);
    StartCaller(TextTripleQueryInfo());
  }
  TextAnswers impl_;
  TextTripleQueryStub stub_{&impl_};
};

TEST_F(TextTripleQueryPipeTest, TheReplyCarriesTheFlagAndThreeTexts) {
  bool found = false;
  std::vector<std::string> texts;
  base::WaitableEvent done;
  RunOn(caller_thread_, [&] {
    TextTripleQueryProxy(caller_).QueryTexts(base::BindOnce(
        [](bool* f, std::vector<std::string>* t, base::WaitableEvent* e, bool flag, std::string a, std::string b,
           std::string c) {
          *f = flag;
          *t = {a, b, c};
          e->Signal();
        },
        &found, &texts, &done));
  });
  done.Wait();
  EXPECT_TRUE(found);
  // Comparing the whole vector checks the order as well, since "one" and "three" would change
  // places if the fields were swapped.
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "", "three"}));
}

TEST(TextTripleQueryTest, TheReplyLaysOutItsFlagAt8AndItsTextsAt16To32) {
  // The reply as the stub writes it, read off the far end of the responder's pipe.
  testing::EnsureTestSetUp();
  IpcHandle near = 0, far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  // The endpoint is built on the near end and the test reads the far end itself, so it sees the
  // reply's bytes before any proxy turns them back into arguments.
  auto responder = Endpoint::Create(near, TextTripleQueryInfo(), nullptr);
  TextAnswers impl;
  TextTripleQueryStub stub(&impl);
  Message request(kTextTripleQuery_QueryTextsId, kMessageExpectsResponse);
  // A request without parameters is still a struct: 8 bytes holding its own size. Allocate returns
  // the position at which that size word is written.
  WirePut<uint32_t>(request, request.Allocate(8), 8);
  ASSERT_TRUE(TextTripleQueryMessageValidator(&request));
  // The implementation answers inside this call, so the reply is already in the pipe for the read
  // that follows.
  ASSERT_TRUE(stub.AcceptWithResponder(&request, responder));
  Message reply;
  ASSERT_EQ(Message::ReadFrom(far, &reply, nullptr), core::kOk);
  EXPECT_EQ(reply.method_id(), kTextTripleQuery_QueryTextsId);
  // 40 bytes: the 8-byte header, 8 for the flag with its padding, and three 8-byte text pointers.
  EXPECT_EQ(WireGet<uint32_t>(reply, kTop), 40u);
  EXPECT_EQ(WireGet<uint8_t>(reply, kTop + 8), 1);
  const char* expected[] = {"one", "", "three"};
  for (int i = 0; i < 3; ++i) {
    // Gives 16, 24 and 32 for i = 0, 1, 2.
    const uint64_t field = kTop + 16 + 8 * i;
    const uint64_t text = field + WireGet<uint64_t>(reply, field);
    // Compares the count word at +4 of the text's array: 3, 0 and 5. The characters themselves are
    // checked by the pipe test above.
    EXPECT_EQ(WireGet<uint32_t>(reply, text + 4), std::string(expected[i]).size()) << i;
  }
  ASSERT_TRUE(TextTripleQueryReplyValidator(&reply));
  // The endpoint goes first, so that it is no longer there to see its peer close.
  responder.reset();
  core::Close(far);
}

class TextQueryHandlerPipeTest : public testing::PipePairTest {
 protected:
  void SetUp() override {
    PipePairTest::SetUp();
    StartCallee(TextQueryHandlerInfo(), &stub_);
    StartCaller(TextQueryHandlerInfo());
  }
  TextAnswers impl_;
  TextQueryHandlerStub stub_{&impl_};
};

TEST_F(TextQueryHandlerPipeTest, HandleTextQueryDeliversTheTextAndItsAnswer) {
  std::string answer;
  base::WaitableEvent done;
  RunOn(caller_thread_, [&] {
    TextQueryHandlerProxy(caller_).HandleTextQuery(
        "question", base::BindOnce(
                        [](std::string* a, base::WaitableEvent* e, std::string text) {
                          *a = std::move(text);
                          e->Signal();
                        },
                        &answer, &done));
  });
  done.Wait();
  // The handler records the question before it replies, so once the answer has arrived the entry
  // is there.
  EXPECT_EQ(impl_.asked, std::vector<std::string>{"question"});
  EXPECT_EQ(answer, "answer to question");
}

TEST(TextQueryHandlerTest, TheRequestHoldsItsTextAt8AndARefusedOneIsReportedWithOrdinal0) {
  ProxyPipe pipe(TextQueryHandlerInfo());
  TextQueryHandlerProxy(pipe.endpoint).HandleTextQuery("abc", base::BindOnce([](std::string) {}));
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kTextQueryHandler_HandleTextQueryId);
  EXPECT_EQ(m.flags(), kMessageExpectsResponse);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 16u);
  const uint64_t text = kTop + 8 + WireGet<uint64_t>(m, kTop + 8);
  // The array's size word counts its 8-byte header and the 3 characters but not the padding after
  // them; the word next to it counts the characters alone.
  EXPECT_EQ(WireGet<uint32_t>(m, text), 8u + 3u);
  EXPECT_EQ(WireGet<uint32_t>(m, text + 4), 3u);
  ASSERT_TRUE(TextQueryHandlerMessageValidator(&m));
  TextAnswers impl;
  TextQueryHandlerStub stub(&impl);
  WirePut<uint64_t>(m, kTop + 8, 1u << 20);
  ReportWatch watch;
  EXPECT_FALSE(stub.AcceptWithResponder(&m, pipe.endpoint));
  const auto reports = watch.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].ordinal, 0u);
  // The refusal comes before the handler: a question that could not be read leaves no trace in the
  // list.
  EXPECT_TRUE(impl.asked.empty());
}

TEST(SmallMediaSinksTest, SetFlagSetsOnlyBitZero) {
  Message m(kFlagCommandSink_SetFlagId, 0);
  SerializeFlagCommandSink_SetFlag_Params(&m, true);
  // Reads the whole byte, so a serializer that set further bits beside bit 0 would fail here.
  EXPECT_EQ(WireGet<uint8_t>(m, kTop + 8), 1u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 16u);
  // An id of no method is not taken.
  struct Flags : FlagCommandSink {
    void RunFlagCommandA() override {}
    void RunFlagCommandB() override {}
    void SetFlag(bool) override {}
  } impl;
  FlagCommandSinkStub stub(&impl);
  // A well-formed message of another interface. The stub has to turn it down by its method id, as
  // nothing else in it is wrong.
  Message other(kDoubleValueSink_SetDoubleValueId, 0);
  SerializeDoubleValueSink_SetDoubleValue_Params(&other, 1.5);
  EXPECT_FALSE(stub.Accept(&other));
}

struct Commands : ValueCommandSink {
  void RunCommandA() override { calls.push_back("A"); }
  void SetCommandValue(double value) override { values.push_back(value); }
  void RunCommandB() override { calls.push_back("B"); }
  void RunCommandC() override { calls.push_back("C"); }
  std::vector<std::string> calls;
  std::vector<double> values;
};

// Sends two one-way calls through a real proxy, then hands the messages to a stub. Messages come
// off the pipe in the order sent, which is why value is read before command.
TEST(SmallMediaSinksTest, ValueCommandsCarryTheirDoubleAt8AndReachTheirOperations) {
  ProxyPipe pipe(ValueCommandSinkInfo());
  ValueCommandSinkProxy proxy(pipe.endpoint);
  proxy.SetCommandValue(2.5);
  proxy.RunCommandB();
  Message value = pipe.Next();
  Message command = pipe.Next();
  EXPECT_EQ(value.method_id(), kValueCommandSink_SetCommandValueId);
  EXPECT_EQ(value.flags(), 0u);
  EXPECT_EQ(WireGet<uint32_t>(value, kTop), 16u);
  EXPECT_EQ(WireGet<double>(value, kTop + 8), 2.5);
  EXPECT_EQ(command.method_id(), kValueCommandSink_RunCommandBId);
  // A command without parameters is the bare 8-byte struct header, against 16 for the one that
  // carries a double.
  EXPECT_EQ(WireGet<uint32_t>(command, kTop), 8u);
  Commands impl;
  ValueCommandSinkStub stub(&impl);
  // The && keeps the order of the two checks: a message that fails validation is not passed on to
  // the stub.
  ASSERT_TRUE(ValueCommandSinkMessageValidator(&value) && stub.Accept(&value));
  ASSERT_TRUE(ValueCommandSinkMessageValidator(&command) && stub.Accept(&command));
  EXPECT_EQ(impl.values, std::vector<double>{2.5});
  EXPECT_EQ(impl.calls, std::vector<std::string>{"B"});
  // An id of no method of the sink is refused without reaching an operation.
  Message other(kDoubleValueSink_SetDoubleValueId, 0);
  SerializeDoubleValueSink_SetDoubleValue_Params(&other, 1.5);
  EXPECT_FALSE(stub.Accept(&other));
  // Still the single 2.5 from before; 1.5 did not get through.
  EXPECT_EQ(impl.values.size(), 1u);
}

struct ParametersSink : AudioParametersSink {
  void DeliverParametersAndRemote(media::AudioStreamParameters params, UnboundRemote remote) override {
    got.push_back(params);
    remotes.push_back(std::move(remote));
  }
  std::vector<media::AudioStreamParameters> got;
  std::vector<UnboundRemote> remotes;
};

// One request is used twice: as sent, to show that parameters and remote arrive, and as a spoiled
// copy, to show that the blob is refused.
TEST(SmallMediaSinksTest, AudioParametersTravelAsABlobBesideTheRemoteAndARefusedBlobIsReportedWithOrdinal0) {
  ProxyPipe pipe(AudioParametersSinkInfo());
  PipeEnds ends;
  const media::AudioStreamParameters params(media::AudioStreamFormat::kLinearPcm, media::ChannelLayout::kStereo,
                                            48000, 480);
  AudioParametersSinkProxy(pipe.endpoint).DeliverParametersAndRemote(params, UnboundRemote(ends.NewEnd(), 6));
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kAudioParametersSink_DeliverParametersAndRemoteId);
  // 24 bytes: the header, the blob pointer at +8, and the remote's handle index and version
  // sharing the 8 bytes at +16.
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 24u);
  // +8 the blob {16, 0; +8 byte array}, +16 the remote {index 0, version 6}.
  const uint64_t blob = testing::Follow(m, kTop + 8);
  ASSERT_NE(blob, 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, blob), 16u);
  EXPECT_NE(testing::Follow(m, blob + 8), 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 16), 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 20), 6u);
  // The index 0 read above is a place in the message's list of handles, so there must be exactly
  // one handle to go with it.
  EXPECT_EQ(m.handle_count(), 1u);
  ASSERT_TRUE(AudioParametersSinkMessageValidator(&m));
  // Copied before Accept, which takes the remote's handle out of the original. memcpy brings over
  // the payload bytes alone, so the copy carries no handle.
  Message refused(kAudioParametersSink_DeliverParametersAndRemoteId, 0);
  refused.Allocate(m.size() - kTop);
  std::memcpy(refused.data() + kTop, m.data() + kTop, m.size() - kTop);
  ParametersSink impl;
  AudioParametersSinkStub stub(&impl);
  ASSERT_TRUE(stub.Accept(&m));
  ASSERT_EQ(impl.got.size(), 1u);
  EXPECT_EQ(impl.got[0], params);
  ASSERT_TRUE(impl.remotes[0].is_valid());
  EXPECT_EQ(impl.remotes[0].version, 6u);

  // The same request with its byte array cut to nothing: the parameters' reader refuses it.
  const uint64_t array = testing::Follow(refused, testing::Follow(refused, kTop + 8) + 8);
  // The header {8, 0} is that of a proper empty array, so the array itself is consistent and the
  // refusal has to come from reading parameters out of no bytes.
  WirePut<uint32_t>(refused, array, 8);
  WirePut<uint32_t>(refused, array + 4, 0);
  // The copy has no handles, so index 0 may not stay here: the refusal could then come from the
  // remote instead of the blob.
  WirePut<uint32_t>(refused, kTop + 16, 0xFFFFFFFFu);
  ReportWatch watch;
  EXPECT_FALSE(stub.Accept(&refused));
  const BadMessageReport report = OnlyReport(watch);
  EXPECT_EQ(report.code, kErrorDeserialization);
  EXPECT_EQ(report.ordinal, 0u);
  // The one delivery from the good request; the spoiled copy added none.
  EXPECT_EQ(impl.got.size(), 1u);
}

struct Dictionaries : ValueDictionarySink {
  void DeliverDictionary(base::VariantValue::Dict dictionary) override { got.push_back(std::move(dictionary)); }
  std::vector<base::VariantValue::Dict> got;
};

// An empty dictionary is not sent as a null pointer: the box, the map and both arrays are present,
// with counts of 0.
TEST(SmallMediaSinksTest, AnEmptyDictionarySendsAMapWithEmptyKeyAndValueArrays) {
  ProxyPipe pipe(ValueDictionarySinkInfo());
  ValueDictionarySinkProxy(pipe.endpoint).DeliverDictionary(base::VariantValue::Dict());
  Message empty = pipe.Next();
  EXPECT_EQ(empty.method_id(), kValueDictionarySink_DeliverDictionaryId);
  // The way down is message, box, map: the box holds the map's pointer at +8, and the map holds
  // its keys at +8 and its values at +16.
  const uint64_t box = testing::Follow(empty, kTop + 8);
  ASSERT_NE(box, 0u);
  const uint64_t map = testing::Follow(empty, box + 8);
  ASSERT_NE(map, 0u);
  const uint64_t keys = testing::Follow(empty, map + 8);
  const uint64_t values = testing::Follow(empty, map + 16);
  ASSERT_NE(keys, 0u);
  ASSERT_NE(values, 0u);
  EXPECT_EQ(WireGet<uint32_t>(empty, keys + 4), 0u);
  EXPECT_EQ(WireGet<uint32_t>(empty, values + 4), 0u);
  ASSERT_TRUE(ValueDictionarySinkMessageValidator(&empty));

  base::VariantValue::Dict sent;
  sent.insert_or_assign("rate", base::VariantValue(44100));
  sent.insert_or_assign("name", base::VariantValue("speaker"));
  ValueDictionarySinkProxy(pipe.endpoint).DeliverDictionary(sent);
  Message full = pipe.Next();
  const uint64_t full_map = testing::Follow(full, testing::Follow(full, kTop + 8) + 8);
  // The count word at +4 of the keys array, one key per entry: "rate" and "name" make 2.
  EXPECT_EQ(WireGet<uint32_t>(full, testing::Follow(full, full_map + 8) + 4), 2u);
  ASSERT_TRUE(ValueDictionarySinkMessageValidator(&full));
  Dictionaries impl;
  ValueDictionarySinkStub stub(&impl);
  // One stub takes both messages, so the entries in got follow the order of these two lines.
  ASSERT_TRUE(stub.Accept(&empty));
  ASSERT_TRUE(stub.Accept(&full));
  ASSERT_EQ(impl.got.size(), 2u);
  EXPECT_TRUE(impl.got[0].empty());
  EXPECT_EQ(impl.got[1], sent);
}

// A record that the reader accepts, used as the starting point for the spoiled ones. Kind 3 is the
// last accepted one, as 4 is refused below; a negative stream_value is allowed, unlike a negative
// kind, width or byte count.
render::StreamRecord SampleStreamRecord() {
  render::StreamRecord record;
  record.stream_value = -7;
  record.stream_kind = 3;
  record.span = {1'000'000, 2'500'000};
  record.picture = {1920, 1080, 240, 1 << 20};
  return record;
}

struct StreamRecords : StreamRecordSink {
  void DeliverStreamRecord(render::StreamRecord record) override {
    received.push_back(record);
    // A one-way call has no reply to wait for, so the sink itself signals, after storing the
    // record that the waiting test is going to read.
    delivered.Signal();
  }
  std::vector<render::StreamRecord> received;
  base::WaitableEvent delivered;
};

class StreamRecordSinkPipeTest : public testing::PipePairTest {
 protected:
  void SetUp() override {
    PipePairTest::SetUp();
    StartCallee(StreamRecordSinkInfo(), &stub_);
    StartCaller(StreamRecordSinkInfo());
  }
  StreamRecords impl_;
  StreamRecordSinkStub stub_{&impl_};
};

TEST_F(StreamRecordSinkPipeTest, ARecordArrivesWhole) {
  const render::StreamRecord sent = SampleStreamRecord();
  RunOn(caller_thread_, [&] { StreamRecordSinkProxy(caller_).DeliverStreamRecord(sent); });
  impl_.delivered.Wait();
  ASSERT_EQ(impl_.received.size(), 1u);
  EXPECT_EQ(impl_.received[0], sent);
}

// The byte array {8 + n, n} of the stream record's blob in a DeliverStreamRecord request.
uint64_t StreamRecordArray(const Message& m) {
  const uint64_t blob = testing::Follow(m, kTop + 8);
  // Returns 0 when the request holds no blob, since offset 0 can't be mistaken for an array inside
  // the payload.
  return blob == 0 ? 0 : testing::Follow(m, blob + 8);
}

TEST(SmallMediaSinksTest, StreamRecordsThePickleReaderRefusesAreReportedWithOrdinal0) {
  testing::EnsureTestSetUp();
  // Each case spoils the record before it is written, or the written message.
  struct Case {
    // The name shown with a failure, then two optional steps. Plain function pointers suffice
    // because the lambdas capture nothing, and a null one means the step is skipped.
    const char* what;
    void (*spoil_record)(render::StreamRecord*);
    void (*spoil_message)(Message*);
  };
  const Case cases[] = {
      {"kind 4", [](render::StreamRecord* r) { r->stream_kind = 4; }, nullptr},
      {"negative kind", [](render::StreamRecord* r) { r->stream_kind = -1; }, nullptr},
      {"negative width", [](render::StreamRecord* r) { r->picture.width = -1; }, nullptr},
      {"negative byte count", [](render::StreamRecord* r) { r->picture.byte_count = -5; }, nullptr},
      {"pickle cut short", nullptr, [](Message* m) {
         // The array claims four bytes fewer: the last field no longer fits.
         const uint64_t array = StreamRecordArray(*m);
         // Size and count go down together, so the array header still reads {8 + n, n}. The
         // mismatch is left to the pickle reader, which runs out of bytes at the last field.
         WirePut<uint32_t>(*m, array, WireGet<uint32_t>(*m, array) - 4);
         WirePut<uint32_t>(*m, array + 4, WireGet<uint32_t>(*m, array + 4) - 4);
       }},
      {"array past the message", nullptr, [](Message* m) {
         const uint64_t array = StreamRecordArray(*m);
         // Size and count agree here too: 1048576 and 1048568. What is wrong is only that the
         // array would end far outside the message.
         WirePut<uint32_t>(*m, array, 1u << 20);
         WirePut<uint32_t>(*m, array + 4, (1u << 20) - 8);
       }},
      {"no record", nullptr, [](Message* m) { WirePut<uint64_t>(*m, kTop + 8, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    render::StreamRecord record = SampleStreamRecord();
    if (c.spoil_record) c.spoil_record(&record);
    Message m(kStreamRecordSink_DeliverStreamRecordId, 0);
    SerializeStreamRecordSink_DeliverStreamRecord_Params(&m, record);
    if (c.spoil_message) c.spoil_message(&m);
    // Sink, stub and watch are new for each case, so a delivery or report from one case can't
    // count for the next.
    StreamRecords impl;
    StreamRecordSinkStub stub(&impl);
    ReportWatch watch;
    // The validator is left out on purpose: these records must be refused by the stub's own
    // reading, and with a single report.
    EXPECT_FALSE(stub.Accept(&m));
    EXPECT_TRUE(impl.received.empty());
    const BadMessageReport report = OnlyReport(watch);
    EXPECT_EQ(report.code, kErrorDeserialization) << report.text;
    EXPECT_EQ(report.ordinal, 0u);
    EXPECT_EQ(report.interface_name, kStreamRecordSinkName);
    EXPECT_FALSE(report.is_response);
  }
}

TEST(SmallMediaSinksTest, StreamRecordBlobReaderKeepsTheTargetOnRefusal) {
  const render::StreamRecord sent = SampleStreamRecord();
  Message m(kStreamRecordSink_DeliverStreamRecordId, 0);
  SerializeStreamRecordSink_DeliverStreamRecord_Params(&m, sent);
  ASSERT_TRUE(StreamRecordSinkMessageValidator(&m));
  const uint64_t blob = testing::Follow(m, kTop + 8);
  const uint64_t array = StreamRecordArray(m);
  // Noted before the read, to show afterwards that reading the blob did not alter the array's
  // header in the message.
  const uint32_t size_word = WireGet<uint32_t>(m, array);
  PayloadReader r(&m);
  render::StreamRecord got;
  // Takes the position of the blob struct itself, unlike ReadCallResult, which takes that of the
  // pointer field. Hence 0 stands for an absent blob in the last check.
  ASSERT_TRUE(media::ReadNativeStreamRecordBlob(r, blob, &got));
  EXPECT_EQ(got, sent);
  EXPECT_EQ(WireGet<uint32_t>(m, array), size_word);  // the message is as it came

  // Kind 9 inside the pickle: refused, and what the target held is untouched.
  WirePut<int32_t>(m, array + 8 + 4, 9);
  // Marked with a value that differs from the -7 in the message, so that a partial copy before the
  // refusal would show.
  render::StreamRecord kept;
  kept.stream_value = 42;
  EXPECT_FALSE(media::ReadNativeStreamRecordBlob(r, blob, &kept));
  EXPECT_EQ(kept.stream_value, 42);
  // The message holds the span 1000000 and 2500000, so a default span means that no part of the
  // refused record was copied over.
  EXPECT_EQ(kept.span, render::StreamTimeSpan{});
  EXPECT_FALSE(media::ReadNativeStreamRecordBlob(r, 0, &kept));  // absent
}

TEST(PlaybackAndSessionCorpusTest, EveryInputIsHandledOrRefusedOnce) {
  // Holds no inputs of its own: the helper gets a name for the corpus and the function that feeds
  // it one input.
  testing::ExpectEveryCorpusFileRefusedAtMostOnce("BRONTILE_PLAYBACK_AND_SESSION_BINDINGS_CORPUS",
                                                  testing::FeedPlaybackAndSessionInput);
}

}  // namespace
}  // namespace ipc::bindings
