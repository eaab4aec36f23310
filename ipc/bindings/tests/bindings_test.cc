// Proxies, stubs, responders and endpoints of a generated test interface over real message pipes
// in one process: each side runs on its own thread.
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/sync_call_trace.h"
#include "ipc/bindings/test_validators.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/core/core.h"
#include "ipc/core/data_pipe.h"

namespace ipc::bindings {
namespace {

using testing::ReportWatch;

using testing::ReadWhenThere;
using testing::RunOn;

// The implementation: answers, or keeps a callback when told to.
class EchoImpl : public TestEcho {
 public:
  void Ping(int32_t value, std::string text, PingCallback callback) override {
    ++calls;
    std::move(callback).Run(value + 1, text + "!");
  }
  void Echo(std::string text, bool upper, EchoCallback callback) override {
    ++calls;
    if (drop_echo) return;  // the callback is destroyed unrun
    for (char& ch : text) ch = upper ? static_cast<char>(std::toupper(ch)) : ch;
    std::move(callback).Run(text);
  }
  void Notify() override {
    ++calls;
    notified.Signal();
  }
  void SetStatus(int32_t code, std::optional<std::string> note) override { ++calls; }
  void SendFile(IpcHandle file, std::string text, SendFileCallback callback) override {
    ++calls;
    if (file) core::Close(file);
    std::move(callback).Run(text, 0);
  }
  void Store(base::VariantValue value, std::vector<std::string> names, std::vector<uint8_t> data,
             std::u16string title, StoreCallback callback) override {
    ++calls;
    std::move(callback).Run(std::move(value));
  }
  void Flagged(FlaggedCallback callback) override {
    ++calls;
    std::move(callback).Run(true);
  }

  std::atomic<int> calls{0};
  bool drop_echo = false;
  base::WaitableEvent notified;
};

class BindingsTest : public testing::PipePairTest {
 protected:
  void TearDown() override {
    RunOn(caller_thread_, [&] { proxy_.reset(); });
    PipePairTest::TearDown();
  }

  void BindCallee() { StartCallee(TestEchoInfo(), &stub_); }
  void BindCaller() {
    StartCaller(TestEchoInfo());
    RunOn(caller_thread_, [&] { proxy_ = std::make_unique<TestEchoProxy>(caller_); });
  }

  EchoImpl impl_;
  TestEchoStub stub_{&impl_};
  std::unique_ptr<TestEchoProxy> proxy_;
};

// A message too large for the core to keep inline is sent in the buffer it was built in; one the
// pipe refuses keeps its bytes and can be sent again.
TEST_F(BindingsTest, MessagesOfEverySizeArriveWholeWithTheirHandlesAndARefusedOneKeepsItsBytes) {
  IpcHandle not_a_pipe = 0;
  ASSERT_EQ(core::CreateSharedBuffer(64, nullptr, &not_a_pipe), core::kOk);
  for (const uint32_t payload : {8u, 96u, 104u, 200000u}) {
    SCOPED_TRACE(payload);
    Message message(kTestEcho_NotifyId, 0);
    const uint32_t at = message.AllocateUnfilled(payload);
    for (uint32_t i = 0; i < payload; ++i) message.data()[at + i] = static_cast<uint8_t>(i * 7 + payload);
    const std::string bytes(reinterpret_cast<const char*>(message.data()), message.size());
    EXPECT_FALSE(message.WriteTo(not_a_pipe));
    ASSERT_EQ(message.size(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.data()), message.size()), bytes);

    IpcHandle carried = 0, kept = 0;
    ASSERT_EQ(core::CreateMessagePipe(nullptr, &carried, &kept), core::kOk);
    message.AppendHandle(carried);
    ASSERT_TRUE(message.WriteTo(caller_pipe_));
    Message read = ReadWhenThere(callee_pipe_);
    ASSERT_EQ(read.size(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data()), read.size()), bytes);
    ASSERT_EQ(read.handle_count(), 1u);
    const IpcHandle arrived = read.TakeHandle(0);
    ASSERT_NE(arrived, 0u);
    // The end that travelled is the kept end's peer.
    Message over(kTestEcho_NotifyId, 0);
    ASSERT_TRUE(over.WriteTo(kept));
    EXPECT_EQ(ReadWhenThere(arrived).method_id(), kTestEcho_NotifyId);
    core::Close(arrived);
    core::Close(kept);
  }
  core::Close(not_a_pipe);
}

// A pipe to another process gives no buffer back: a thread that sent a large message in its own
// buffer builds the next one at that size, not growing from a small buffer again.
TEST_F(BindingsTest, AThreadThatSentALargeMessageInItsBufferStartsTheNextAtThatSize) {
  uint32_t sent_capacity = 0, next_capacity = 0;
  std::thread([&] {
    Message large(kTestEcho_NotifyId, 0);
    large.AllocateUnfilled(uint32_t{1} << 20);
    sent_capacity = large.capacity();
    ASSERT_TRUE(large.WriteTo(caller_pipe_));
    Message next(kTestEcho_NotifyId, 0);
    next_capacity = next.capacity();
  }).join();
  EXPECT_GE(next_capacity, sent_capacity);
  EXPECT_EQ(ReadWhenThere(callee_pipe_).size(), kMessageHeaderSize + (uint32_t{1} << 20));
}

TEST_F(BindingsTest, SynchronousReplyCarriesTheRequestsIdsAndFillsTheOutParameter) {
  BindCallee();
  // A hand-written request, to see the reply's header as it is on the wire.
  Message request(kTestEcho_EchoId, kMessageExpectsResponse | kMessageIsSync);
  SerializeTestEcho_Echo_Params(&request, "quiet", true);
  request.set_request_id(0x1122334455ull);
  request.set_trace_id(77);
  ASSERT_TRUE(request.WriteTo(caller_pipe_));
  Message reply = ReadWhenThere(caller_pipe_);
  ASSERT_TRUE(reply.has_header());
  EXPECT_EQ(reply.flags(), 6u);
  EXPECT_EQ(reply.request_id(), 0x1122334455ull);
  EXPECT_EQ(reply.trace_id(), 77u);
  EXPECT_EQ(reply.method_id(), kTestEcho_EchoId);

  BindCaller();
  std::string out;
  bool ok = false;
  RunOn(caller_thread_, [&] { ok = proxy_->Echo("loud", true, &out); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "LOUD");
  bool done = false;
  RunOn(caller_thread_, [&] { ok = proxy_->Flagged(&done); });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(done);
}

// What the trace hooks were asked, for the test below.
std::atomic<bool> g_trace_on{false};
std::mutex g_trace_lock;
std::vector<std::string> g_trace_calls;
void RecordTraceCall(const char* kind, const char* method) {
  std::lock_guard<std::mutex> lock(g_trace_lock);
  g_trace_calls.push_back(std::string(kind) + method);
}

TEST_F(BindingsTest, SynchronousCallsRecordOneTraceEventWhileTheCategoryIsOn) {
  BindCallee();
  BindCaller();
  SyncCallTraceHooks hooks;
  hooks.enabled = [] { return g_trace_on.load(); };
  hooks.begin = [](const char* method) { RecordTraceCall("begin ", method); };
  hooks.end = [](const char* method) { RecordTraceCall("end ", method); };
  SetSyncCallTraceHooks(hooks);
  std::string out;
  RunOn(caller_thread_, [&] { proxy_->Echo("off", false, &out); });
  g_trace_on = true;
  RunOn(caller_thread_, [&] {
    EXPECT_TRUE(proxy_->Echo("on", false, &out));
    proxy_->Ping(1, "async", base::BindOnce([](int32_t, std::string) {}));
  });
  g_trace_on = false;
  SetSyncCallTraceHooks({});
  RunOn(caller_thread_, [&] { proxy_->Echo("none", false, &out); });
  std::lock_guard<std::mutex> lock(g_trace_lock);
  EXPECT_EQ(g_trace_calls, (std::vector<std::string>{"begin brontile.test.TestEcho.Echo",
                                                     "end brontile.test.TestEcho.Echo"}));
}

TEST_F(BindingsTest, RequestFlagsAndAsynchronousReplies) {
  // The calling side against a bare pipe: what the proxy writes.
  BindCaller();
  const struct {
    const char* what;
    std::function<void()> call;
    uint32_t flags;
  } cases[] = {
      {"no reply", [&] { proxy_->Notify(); }, 0},
      {"reply", [&] { proxy_->Ping(1, "a", base::BindOnce([](int32_t, std::string) {})); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunOn(caller_thread_, c.call);
    Message m = ReadWhenThere(callee_pipe_);
    EXPECT_EQ(m.flags(), c.flags);
    if (c.flags == 0) {
      // A method without parameters still carries {8, 0}.
      ASSERT_EQ(m.size(), kMessageHeaderSize + 8);
      uint32_t header[2];
      std::memcpy(header, m.payload(), 8);
      EXPECT_EQ(header[0], 8u);
      EXPECT_EQ(header[1], 0u);
    }
  }
}

TEST_F(BindingsTest, AsynchronousReplyReachesItsCallbackWithFlags2) {
  BindCallee();
  Message request(kTestEcho_PingId, kMessageExpectsResponse);
  SerializeTestEcho_Ping_Params(&request, 41, "hi");
  request.set_request_id(9);
  ASSERT_TRUE(request.WriteTo(caller_pipe_));
  Message reply = ReadWhenThere(caller_pipe_);
  EXPECT_EQ(reply.flags(), 2u);
  EXPECT_EQ(reply.request_id(), 9u);

  BindCaller();
  base::WaitableEvent answered;
  int32_t got = 0;
  std::string text;
  RunOn(caller_thread_, [&] {
    proxy_->Ping(1, "x", base::BindOnce(
                             [](int32_t* g, std::string* t, base::WaitableEvent* e, int32_t v,
                                std::string s) {
                               *g = v;
                               *t = s;
                               e->Signal();
                             },
                             &got, &text, &answered));
  });
  answered.Wait();
  EXPECT_EQ(got, 2);
  EXPECT_EQ(text, "x!");
}

// A large request and its reply are read into the buffers their bytes arrived in (a small one is
// copied out of the core's message): what is read is what was written.
TEST_F(BindingsTest, LargeMessagesReadBackWholeOnBothSides) {
  BindCallee();
  BindCaller();
  for (const size_t size : {100, 200, 70000}) {
    SCOPED_TRACE(size);
    std::string text(size, 'a');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    std::string got;
    bool answered = false;
    RunOn(caller_thread_, [&] { answered = proxy_->Echo(text, true, &got); });
    ASSERT_TRUE(answered);
    std::string upper = text;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(got, upper);
  }
}

TEST_F(BindingsTest, PeerClosingDuringASynchronousCallEndsItWithFalse) {
  BindCaller();
  std::thread closer([&] {
    Message m = ReadWhenThere(callee_pipe_);
    EXPECT_TRUE(m.is_sync());
    core::Close(std::exchange(callee_pipe_, 0));
  });
  bool ok = true;
  std::string out = "untouched";
  RunOn(caller_thread_, [&] { ok = proxy_->Echo("x", false, &out); });
  closer.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "untouched");
}

TEST_F(BindingsTest, ASynchronousReplyDroppedUnsentClosesTheCalleeAndEndsTheWait) {
  impl_.drop_echo = true;
  BindCallee();
  BindCaller();
  bool ok = true;
  RunOn(caller_thread_, [&] { ok = proxy_->Echo("x", false, nullptr); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(impl_.calls, 1);
}

TEST_F(BindingsTest, RefusedPayloadsAreReportedOnceAndNeverReachTheImplementation) {
  ReportWatch watch;
  BindCallee();
  // A status code the wire does not have: valid as a payload, refused by its reader.
  Message bad_status(kTestEcho_SetStatusId, 0);
  SerializeTestEcho_SetStatus_Params(&bad_status, 0, std::nullopt);
  const int32_t wrong = -40;
  std::memcpy(bad_status.payload() + 8, &wrong, 4);
  ASSERT_TRUE(bad_status.WriteTo(caller_pipe_));
  // A null string where the definition forbids one: refused by the validator.
  Message null_text(kTestEcho_PingId, kMessageExpectsResponse);
  SerializeTestEcho_Ping_Params(&null_text, 1, "x");
  std::memset(null_text.payload() + 16, 0, 8);
  ASSERT_TRUE(null_text.WriteTo(caller_pipe_));
  // Then a good one, so that everything before it has been dispatched when it arrives.
  Message notify(kTestEcho_NotifyId, 0);
  SerializeTestEcho_Notify_Params(&notify);
  ASSERT_TRUE(notify.WriteTo(caller_pipe_));
  impl_.notified.Wait();
  EXPECT_EQ(impl_.calls, 1);  // Notify only
  const std::vector<BadMessageReport> reports = watch.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, kErrorDeserialization);
  EXPECT_EQ(reports[0].interface_name, kTestEchoName);
  EXPECT_EQ(reports[0].ordinal, 3u);
  EXPECT_FALSE(reports[0].is_response);
  EXPECT_EQ(reports[1].code, kErrorUnexpectedNull);
  EXPECT_EQ(reports[1].ordinal, 0u);
}

TEST_F(BindingsTest, StubRefusesIdsOfTheOtherDispatchAndUnknownIdsWithoutAReport) {
  ReportWatch watch;
  BindCallee();
  Message ping(kTestEcho_PingId, kMessageExpectsResponse);
  SerializeTestEcho_Ping_Params(&ping, 1, "x");
  Message notify(kTestEcho_NotifyId, 0);
  SerializeTestEcho_Notify_Params(&notify);
  Message unknown(0x7777, 0);
  SerializeTestEcho_Notify_Params(&unknown);
  EXPECT_FALSE(stub_.Accept(&ping));
  EXPECT_FALSE(stub_.AcceptWithResponder(&notify, callee_));
  EXPECT_FALSE(stub_.Accept(&unknown));
  EXPECT_FALSE(stub_.AcceptWithResponder(&unknown, callee_));
  EXPECT_EQ(impl_.calls, 0);
  EXPECT_TRUE(watch.reports().empty());
  EXPECT_EQ(TestEchoMethodInfo(unknown), nullptr);
  EXPECT_EQ(TestEchoMethodInfo(ping), &TestEcho_Ping_StableHash);
  EXPECT_NE(TestEcho_Ping_StableHash(), TestEcho_Echo_StableHash());
  EXPECT_STREQ(MessageKindText(ping), "request");
}

TEST_F(BindingsTest, MessagesArrivingDuringASynchronousCallAreDispatchedAfterItInOrder) {
  // The caller side also implements the interface, to receive requests while it waits.
  EchoImpl caller_impl;
  TestEchoStub caller_stub(&caller_impl);
  RunOn(caller_thread_, [&] {
    caller_ = Endpoint::Create(std::exchange(caller_pipe_, 0), TestEchoInfo(),
                               caller_thread_.task_runner());
    caller_->Start(&caller_stub);
    proxy_ = std::make_unique<TestEchoProxy>(caller_);
  });
  std::thread peer([&] {
    Message request = ReadWhenThere(callee_pipe_);
    // Two notifications first, then the reply.
    for (int i = 0; i < 2; ++i) {
      Message notify(kTestEcho_NotifyId, 0);
      SerializeTestEcho_Notify_Params(&notify);
      ASSERT_TRUE(notify.WriteTo(callee_pipe_));
    }
    Message reply(kTestEcho_EchoId, kMessageIsResponse | kMessageIsSync);
    SerializeTestEcho_Echo_ResponseParams(&reply, "done");
    reply.set_request_id(request.request_id());
    ASSERT_TRUE(reply.WriteTo(callee_pipe_));
  });
  std::string out;
  int calls_during = -1;
  RunOn(caller_thread_, [&] {
    EXPECT_TRUE(proxy_->Echo("x", false, &out));
    calls_during = caller_impl.calls;
  });
  peer.join();
  EXPECT_EQ(out, "done");
  EXPECT_EQ(calls_during, 0);
  RunOn(caller_thread_, [] {});  // the posted drain has run
  RunOn(caller_thread_, [] {});
  EXPECT_EQ(caller_impl.calls, 2);
  RunOn(caller_thread_, [&] { caller_.reset(); });
}

// An array of remotes: the proxy moves each remote into the message as {index, version}; the
// stub hands the implementation the remotes in order, an unset entry as an empty remote, and a
// vector it held of another size is replaced.
struct RemoteListImpl : TestRemoteList {
  void Hand(std::vector<UnboundRemote> remotes, int32_t value) override {
    got = std::move(remotes);
    values.push_back(value);
  }
  std::vector<UnboundRemote> got;
  std::vector<int32_t> values;
};

TEST(RemoteArrayTest, RemotesTravelInOrderWithTheirVersionsAndARefusedEntryFailsTheRead) {
  testing::ProxyPipe pipe(TestRemoteListInfo());
  std::vector<IpcHandle> far_ends;
  std::vector<UnboundRemote> sent;
  for (uint32_t version : {3u, 5u}) {
    IpcHandle near = 0, far = 0;
    ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
    far_ends.push_back(far);
    sent.emplace_back(near, version);
  }
  TestRemoteListProxy(pipe.endpoint).Hand(std::move(sent), 9);
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kTestRemoteList_HandId);
  EXPECT_EQ(m.handle_count(), 2u);
  const uint32_t at = kMessageHeaderSize;
  uint64_t relative = 0;
  std::memcpy(&relative, m.data() + at + 8, 8);
  const uint64_t array = at + 8 + relative;
  uint32_t words[6] = {};
  std::memcpy(words, m.data() + array, sizeof(words));
  EXPECT_EQ(words[0], 8u + 2 * 8u);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[2], 0u);  // handle index, version
  EXPECT_EQ(words[3], 3u);
  EXPECT_EQ(words[4], 1u);
  EXPECT_EQ(words[5], 5u);
  int32_t value = 0;
  std::memcpy(&value, m.data() + at + 16, 4);
  EXPECT_EQ(value, 9);
  ASSERT_TRUE(TestRemoteListMessageValidator(&m));

  RemoteListImpl impl;
  TestRemoteListStub stub(&impl);
  ASSERT_TRUE(stub.Accept(&m));
  ASSERT_EQ(impl.got.size(), 2u);
  EXPECT_TRUE(impl.got[0].is_valid() && impl.got[1].is_valid());
  EXPECT_EQ(impl.got[0].version, 3u);
  EXPECT_EQ(impl.got[1].version, 5u);

  // The reader on its own: an unset entry reads as an empty remote, a surplus remote is closed,
  // a null array clears, and an entry naming a handle the message lacks fails.
  Message list(0, 0);
  const uint32_t holder = list.Allocate(16);
  const uint32_t entries = list.Allocate(8 + 8);
  const uint32_t header[4] = {16, 1, 0xFFFFFFFFu, 0};
  std::memcpy(list.data() + entries, header, sizeof(header));
  LinkPointer(&list, holder + 8, PayloadFragment{&list, entries});
  std::vector<UnboundRemote> out;
  out.push_back(std::move(impl.got[0]));
  out.push_back(std::move(impl.got[1]));
  ASSERT_TRUE(ReadRemoteArray(PayloadReader(&list), holder + 8, &out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].is_valid());
  core::HandleSignalsState signals{};
  ASSERT_EQ(core::QueryHandleSignals(far_ends[1], &signals), core::kOk);
  EXPECT_NE(signals.satisfied & core::kSignalPeerClosed, 0u);
  const uint32_t taken[2] = {0, 0};
  std::memcpy(list.data() + entries + 8, taken, sizeof(taken));
  EXPECT_FALSE(ReadRemoteArray(PayloadReader(&list), holder + 8, &out));
  uint64_t null = 0;
  std::memcpy(list.data() + holder + 8, &null, 8);
  ASSERT_TRUE(ReadRemoteArray(PayloadReader(&list), holder + 8, &out));
  EXPECT_TRUE(out.empty());
  for (IpcHandle far : far_ends) core::Close(far);
}

// A message takes over the buffer of the last one dropped on its thread, bytes and all, so every
// block Allocate hands out must be zeroed whatever lay there: at sizes known where the block is
// allocated (as every struct's is, written out without a call) and at one known only when run.
TEST(MessageTest, AllocatedBlocksReadAsZerosInAReusedBuffer) {
  const uint8_t* dirty = nullptr;
  {
    Message used(0, 0);
    const uint32_t at = used.AllocateUnfilled(4096);
    std::memset(used.data() + at, 0xA5, 4096);
    dirty = used.data();
  }
  Message m(0, 0);
  ASSERT_EQ(m.data(), dirty) << "the test needs the dropped message's buffer";
  const auto expect_zeros = [&m](uint32_t at, uint32_t size) {
    const uint32_t rounded = (size + 7) & ~uint32_t{7};
    EXPECT_EQ(m.size(), at + rounded) << "size " << size;
    for (uint32_t i = 0; i < rounded; ++i) ASSERT_EQ(m.data()[at + i], 0) << "size " << size << ", byte " << i;
  };
  [&]<uint32_t... kSizes>(std::integer_sequence<uint32_t, kSizes...>) {
    (expect_zeros(m.Allocate(kSizes), kSizes), ...);
  }(std::integer_sequence<uint32_t, 1, 8, 20, 64, 72, 96, 128, 168, 264, 504, 512, 520, 1024>{});
  volatile uint32_t known_when_run = 300;
  const uint32_t size = known_when_run;
  expect_zeros(m.Allocate(size), size);
}

// A message lists from 0 only the handles and associated endpoints appended to it, whatever the
// message dropped on its thread before it listed (whose lists it may reuse): a handle left over
// in a reused list would be sent with the new message, or closed a second time with it.
TEST(MessageTest, AMessageListsOnlyWhatIsAppendedToIt) {
  testing::EnsureTestSetUp();
  {
    Message dropped(0, 0);
    for (int i = 0; i < 3; ++i) {
      IpcHandle end = 0, other = 0;
      ASSERT_EQ(core::CreateMessagePipe(nullptr, &end, &other), core::kOk);
      dropped.AppendHandle(end);
      core::Close(other);
    }
    const uint32_t ids[5] = {11, 12, 13, 14, 15};
    dropped.AppendAssociated(ids, 5);
    dropped.AppendAssociated(16);
  }
  IpcHandle near = 0, far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  Message m(0, 0);
  EXPECT_EQ(m.handle_count(), 0u);
  EXPECT_EQ(m.associated_count(), 0u);
  EXPECT_EQ(m.AppendHandle(near), 0u);
  EXPECT_EQ(m.AppendAssociated(21), 0u);
  const uint32_t more[3] = {22, 23, 24};
  m.AppendAssociated(more, 3);
  EXPECT_EQ(m.AppendAssociated(25), 4u);
  EXPECT_EQ(m.handle_count(), 1u);
  EXPECT_EQ(m.associated(), (std::vector<uint32_t>{21, 22, 23, 24, 25}));
  EXPECT_EQ(m.TakeHandle(0), near);
  core::Close(near);
  core::Close(far);
}

// A pointer field links the block its serializer wrote the same way whether the serializer returns
// the offset or only leaves it in the fragment, and holds 0 when nothing was written.
TEST(MessageTest, SerializedBlocksLinkTheSameReturnedOrLeftInTheFragment) {
  Message m(0, 0);
  const uint32_t s = m.Allocate(40);
  const auto block = [](PayloadFragment* f) {
    f->offset = f->message->Allocate(16);
    return static_cast<uint32_t>(f->offset);
  };
  SerializeLinked(&m, s + 8, block);
  SerializeLinked(&m, s + 16, [&](PayloadFragment* f) { block(f); });
  SerializeLinked(&m, s + 24, [](PayloadFragment*) { return int64_t{-1}; });
  SerializeLinked(&m, s + 32, [](PayloadFragment*) {});
  const uint64_t want[4] = {(s + 40) - (s + 8), (s + 56) - (s + 16), 0, 0};
  for (int i = 0; i < 4; ++i) {
    uint64_t got = 0;
    std::memcpy(&got, m.data() + s + 8 + 8 * i, 8);
    EXPECT_EQ(got, want[i]) << "field " << 8 + 8 * i;
  }
}

}  // namespace
}  // namespace ipc::bindings
