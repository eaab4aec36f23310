// The rendering-engine interfaces over real message pipes in one process: the token receiver, the
// keyed reply interface with its associated remotes, the implementation slots of a synchronous
// method, and the array-of-struct validators.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/render/frame.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/test_validators.h"
#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/tests/render_input.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

using testing::ReportWatch;
using testing::RunOn;

// The token receiver implementation that the direct and the pipe tests share. Over a pipe the stub
// calls ReceiveToken on the callee's thread while the test's own thread reads, so `tokens` is
// touched under `lock`, and `arrived` tells the waiting thread that there is something to read.
class TokenSink : public TokenReceiverInterface {
 public:
  void ReceiveToken(const Token& token) override {
    {
      std::lock_guard guard(lock);
      tokens.push_back(token);
    }
    // Signalled after the lock is released, so the woken thread finds the token stored and can
    // take the lock at once.
    arrived.Signal();
  }
  // Returns a copy, so a test can compare the list without holding the lock.
  std::vector<Token> Tokens() {
    std::lock_guard guard(lock);
    return tokens;
  }

  std::mutex lock;
  std::vector<Token> tokens;
  // With automatic reset one Wait uses up the signal. Two tokens that arrive before a Wait leave a
  // single signal, so a test that expects several tokens has to count `tokens`, not waits.
  base::WaitableEvent arrived{base::WaitableEvent::ResetPolicy::AUTOMATIC};
};

// A ReceiveToken request as the proxy writes it, with `patch` applied to its payload.
Message TokenRequest(const Token& token, void (*patch)(uint8_t*) = nullptr) {
  Message message(kTokenReceiverInterface_ReceiveTokenId, 0);
  // The patch has to follow the writer because it edits bytes the writer lays down. Payload
  // offsets count from the parameter struct's 8-byte header, so its first field is at 8.
  SerializeTokenReceiverInterface_ReceiveToken_Params(&message, token);
  if (patch) patch(message.payload());
  return message;
}

TEST(TokenReceiverTest, NullHolderGivesAFreshTokenEachTimeAndZeroIsRefused) {
  testing::EnsureTestSetUp();
  ReportWatch watch;
  TokenSink sink;
  TokenReceiverInterfaceStub stub(&sink);
  // Clears the 8-byte pointer to the token's holder. The bytes of {1, 2} stay in the message but
  // nothing points to them any more, which is why the test can require that the delivered token
  // differs from {1, 2}.
  const auto null_holder = [](uint8_t* payload) { std::memset(payload + 8, 0, 8); };
  for (int i = 0; i < 2; ++i) {
    Message message = TokenRequest(Token{1, 2}, null_holder);
    EXPECT_TRUE(stub.Accept(&message));
  }
  Message plain = TokenRequest(Token{0x1234, 0x5678});
  EXPECT_TRUE(stub.Accept(&plain));
  // A holder that is present with both halves zero is treated differently from a null holder:
  // Accept fails and the sink is not called, so four messages leave three tokens.
  Message zero = TokenRequest(Token{0, 0});
  EXPECT_FALSE(stub.Accept(&zero));

  const std::vector<Token> tokens = sink.Tokens();
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_FALSE(IsZeroToken(tokens[0]));
  EXPECT_FALSE(IsZeroToken(tokens[1]));
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_NE(tokens[0], (Token{1, 2}));
  EXPECT_EQ(tokens[2], (Token{0x1234, 0x5678}));
  const auto reports = watch.reports();
  // One report for four messages: filling in for a null holder is not an error, so this entry
  // belongs to the {0, 0} token.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 17);
  EXPECT_EQ(reports[0].interface_name, "brontile.render.TokenReceiver");
  EXPECT_EQ(reports[0].ordinal, 0u);
  EXPECT_FALSE(reports[0].is_response);
}

TEST(TokenReceiverTest, LookupKnowsOnlyItsOwnIdAndOtherIdsAreNotAccepted) {
  testing::EnsureTestSetUp();
  TokenSink sink;
  TokenReceiverInterfaceStub stub(&sink);
  render::MethodInfoLookup lookup = TokenReceiverInterfaceMethodInfo;
  const uint32_t id = kTokenReceiverInterface_ReceiveTokenId;
  // The lookup returns the address of the method's hash function without calling it, so the
  // comparison is between function pointers.
  EXPECT_EQ(lookup(Message(id, 0)), &TokenReceiverInterface_ReceiveToken_StableHash);
  // The direct neighbours of the id, zero and the largest value would catch a lookup that tests a
  // range or treats 0 as a default entry.
  for (uint32_t other : {0u, id + 1, id - 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(lookup(Message(other, 0)), nullptr) << other;
    Message message(other, 0);
    // The parameters are well formed, so the id is the one thing the stub can refuse here.
    SerializeTokenReceiverInterface_ReceiveToken_Params(&message, Token{3, 4});
    EXPECT_FALSE(stub.Accept(&message));
  }
  EXPECT_TRUE(sink.Tokens().empty());
  // The same value on every call: a fixed per-method constant.
  EXPECT_EQ(TokenReceiverInterface_ReceiveToken_StableHash(),
            TokenReceiverInterface_ReceiveToken_StableHash());
}

// Both ends of a pipe started over one interface, the callee's with the stub.
class RenderPipeTest : public testing::PipePairTest {
 protected:
  // Each end is created and started on its own thread. std::exchange leaves 0 in the fixture's
  // member, so the handle has one holder after the move. The closures capture by reference, which
  // relies on RunOn returning after the closure has run. The caller's end is started without a
  // stub because it takes no requests on this interface.
  void Bind(const InterfaceInfo* info, MessageReceiver* stub) {
    RunOn(callee_thread_, [&] {
      callee_ = Endpoint::Create(std::exchange(callee_pipe_, 0), info, callee_thread_.task_runner());
      callee_->Start(stub);
    });
    RunOn(caller_thread_, [&] {
      caller_ = Endpoint::Create(std::exchange(caller_pipe_, 0), info, caller_thread_.task_runner());
      caller_->Start(nullptr);
    });
  }
};

TEST_F(RenderPipeTest, TokenTravelsThroughProxyValidationAndStub) {
  TokenSink sink;
  TokenReceiverInterfaceStub stub(&sink);
  Bind(TokenReceiverInterfaceInfo(), &stub);
  RunOn(caller_thread_, [&] { TokenReceiverProxy(caller_).ReceiveToken(Token{7, 9}); });
  // ReceiveToken has no reply to wait for, so the sink's event is what shows that the call has
  // gone through the callee's thread.
  sink.arrived.Wait();
  EXPECT_EQ(sink.Tokens(), (std::vector<Token>{{7, 9}}));
}

// Records what each keyed method was given and answers at once.
class KeyedImpl : public KeyedReplyInterface {
 public:
  // Each method hands its own ordinal to Done, so `calls` reads as the list of ordinals in order
  // of arrival. The fixed answers are of no interest to the tests except those of Query, Put and
  // Watch, which the end-to-end test checks.
  void ListKeys(ListKeysCallback callback) override { Done(0, std::move(callback), std::vector<std::string>{"a"}); }
  void StoreRecord(KeyedRecordA record, StoreRecordCallback callback) override {
    stored = record;
    Done(1, std::move(callback), true);
  }
  void Clear(ClearCallback callback) override { Done(2, std::move(callback), 0u); }
  void Query(std::optional<KeyedValueB> value, QueryCallback callback) override {
    query = value;
    Done(3, std::move(callback), value.has_value());
  }
  void QueryAndWatch(std::optional<KeyedValueB>, PendingAssociated, QueryAndWatchCallback c) override {
    Done(4, std::move(c), false);
  }
  // Forget has no callback and so cannot go through Done; it records its ordinal itself.
  void Forget(std::string key) override {
    calls.push_back(5);
    forgotten = key;
  }
  void QueryEntry(std::optional<KeyedValueB>, uint32_t, std::optional<KeyedRecordC>,
                  QueryEntryCallback c) override {
    Done(6, std::move(c), false);
  }
  void GetEntry(std::string, uint32_t, std::optional<KeyedRecordC>, GetEntryCallback c) override {
    Done(7, std::move(c), false);
  }
  void Get(std::string, GetCallback c) override { Done(8, std::move(c), std::vector<uint8_t>{}); }
  void Put(std::string key, std::vector<uint8_t> data, uint32_t flags, PutCallback c) override {
    put_key = key;
    put_data = data;
    put_flags = flags;
    Done(9, std::move(c), true);
  }
  void Watch(std::string key, PendingAssociated watcher, WatchCallback c) override {
    // The watcher is a token receiver on the caller's side of this same pipe.
    std::shared_ptr<Endpoint> end = watcher.Bind(TokenReceiverInterfaceInfo(), nullptr);
    if (end) {
      // This end is used for sending, so it gets no stub. The token's first half is the length of
      // the key: for "abcd" the watcher receives {4, 99}, which ties the call coming back to the
      // Watch request that caused it.
      end->Start(nullptr);
      TokenReceiverProxy(end).ReceiveToken(Token{static_cast<uint64_t>(key.size()), 99});
      // Keeps the endpoint alive after the method returns. The test clears the list later on the
      // callee's thread, where the endpoint was bound.
      watchers.push_back(end);
    }
    Done(10, std::move(c), end != nullptr);
  }
  void Has(std::string, HasCallback c) override { Done(11, std::move(c), false); }
  void GetRange(std::string, uint32_t, std::optional<KeyedRecordC>, GetRangeCallback c) override {
    Done(12, std::move(c), std::vector<std::string>{});
  }
  void Remove(std::string, RemoveCallback c) override { Done(13, std::move(c), false); }
  void Append(std::string, std::vector<uint8_t>, AppendCallback c) override {
    Done(14, std::move(c), 0u);
  }
  void Attach(PendingAssociated, KeyedRecordD, AttachCallback c) override {
    Done(15, std::move(c), false);
  }
  void WatchMatching(std::optional<KeyedValueB>, PendingAssociated, WatchMatchingCallback c) override {
    Done(16, std::move(c), false);
  }

  // Records the ordinal before it runs the callback. The reply wakes the test's thread, which then
  // reads `calls` without a lock, so an entry added after the reply could be missed. The callback
  // is moved into Run and is used up by it.
  template <typename Callback, typename Value>
  void Done(int ordinal, Callback callback, Value value) {
    calls.push_back(ordinal);
    std::move(callback).Run(std::move(value));
  }

  std::vector<int> calls;
  KeyedRecordA stored;
  // `query` starts engaged and `put_data` starts with one byte, so finding them disengaged and
  // empty afterwards proves that the call arrived with the null value and the null array.
  std::optional<KeyedValueB> query{KeyedValueB{}};
  std::string forgotten, put_key;
  std::vector<uint8_t> put_data{1};
  uint32_t put_flags = 0;
  std::vector<std::shared_ptr<Endpoint>> watchers;
};

// Reads a Put reply into `stored` and signals.
class PutReply : public MessageResponder {
 public:
  // Both pointers refer to the caller's locals, which have to outlive the responder; the test
  // waits for `done` before it reads `stored`.
  explicit PutReply(base::WaitableEvent* done, bool* stored) : done_(done), stored_(stored) {}
  bool Accept(Message* message) override {
    PayloadReader r(message);
    KeyedReplyInterface_Put_ResponseParams values;
    const bool ok = ReadKeyedReplyInterface_Put_ResponseParams(r, &values);
    *stored_ = ok && values.stored;
    // Signalled last, after the result is written. A reply that cannot be read still signals, with
    // false stored, so the test fails on its check instead of hanging.
    done_->Signal();
    return ok;
  }

 private:
  base::WaitableEvent* done_;
  bool* stored_;
};

TEST_F(RenderPipeTest, KeyedRepliesEndToEnd) {
  KeyedImpl impl;
  KeyedReplyInterfaceStub stub(&impl);
  Bind(KeyedReplyInterfaceInfo(), &stub);
  TokenSink watcher_sink;
  TokenReceiverInterfaceStub watcher_stub(&watcher_sink);
  std::shared_ptr<Endpoint> watcher_near;
  base::WaitableEvent put_done, query_done, watch_done;
  // Each flag starts as the opposite of what the test expects, so a callback that runs without
  // writing its result cannot pass.
  bool put_stored = false, query_found = true, watching = false;
  // All three requests leave in one task on the caller's thread, over one pipe, which fixes the
  // order 9, 3, 10 that is checked at the end.
  RunOn(caller_thread_, [&] {
    // Method 9 with a null byte array: the pointer at 16 cleared after the proxy's writer.
    Message put(kKeyedReplyInterface_PutId, kMessageExpectsResponse);
    std::vector<uint8_t> data = {5, 6};
    SerializeKeyedReplyInterface_Put_Params(&put, "key", data, 0xABCD1234u);
    std::memset(put.payload() + 16, 0, 8);
    // Sent past the proxy, because the proxy would write the message itself and leave no moment to
    // clear the pointer.
    caller_->SendWithResponder(std::move(put), std::make_unique<PutReply>(&put_done, &put_stored));
    // Method 3 with a null value B.
    KeyedReplyProxy proxy(caller_);
    std::optional<KeyedValueB> no_value;
    proxy.Query(no_value, base::BindOnce(
                                  [](bool* found, base::WaitableEvent* done, bool value) {
                                    *found = value;
                                    done->Signal();
                                  },
                                  &query_found, &query_done));
    // Method 10: the associated remote's calls come back over this pipe.
    PendingAssociated far;
    watcher_near = caller_->NewAssociated(TokenReceiverInterfaceInfo(), &far);
    // Started before Watch is sent, so the stub is in place when the implementation's token comes
    // back.
    watcher_near->Start(&watcher_stub);
    proxy.Watch("abcd", std::move(far), base::BindOnce(
                                            [](bool* out, base::WaitableEvent* done, bool value) {
                                              *out = value;
                                              done->Signal();
                                            },
                                            &watching, &watch_done));
  });
  put_done.Wait();
  query_done.Wait();
  watch_done.Wait();
  // The token is a message of its own and not part of Watch's reply, so it needs its own wait.
  watcher_sink.arrived.Wait();
  EXPECT_TRUE(put_stored);
  EXPECT_EQ(impl.put_key, "key");
  EXPECT_TRUE(impl.put_data.empty());
  EXPECT_EQ(impl.put_flags, 0xABCD1234u);
  EXPECT_FALSE(query_found);
  EXPECT_FALSE(impl.query.has_value());
  EXPECT_TRUE(watching);
  EXPECT_EQ(watcher_sink.Tokens(), (std::vector<Token>{{4, 99}}));
  EXPECT_EQ(impl.calls, (std::vector<int>{9, 3, 10}));
  // Each endpoint is let go on the thread it works on. The near end also holds a pointer to
  // `watcher_stub`, a local of this test, so it must be gone before the test returns.
  RunOn(callee_thread_, [&] { impl.watchers.clear(); });
  RunOn(caller_thread_, [&] { watcher_near.reset(); });
}

TEST_F(RenderPipeTest, UnknownIdReleasesTheResponderUnanswered) {
  KeyedImpl impl;
  KeyedReplyInterfaceStub stub(&impl);
  IpcHandle near_pipe = 0, far_pipe = 0;
  // A pipe of the test's own: the request is handed straight to the stub, and the far end stays
  // free to show whether a reply was written.
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near_pipe, &far_pipe), core::kOk);
  RunOn(callee_thread_, [&] {
    auto responder = Endpoint::Create(near_pipe, KeyedReplyInterfaceInfo(),
                                      callee_thread_.task_runner());
    Message message(0x1234u, kMessageExpectsResponse);
    // Eight bytes hold just a struct header, the smallest well-formed parameter struct, so the
    // unknown id is left as the reason for the refusal.
    message.Allocate(8);
    InitStructHeader<8>(message.payload());
    // The local pointer is moved into the call, so the weak pointer expires when the stub has
    // dropped the last owner. A stub that stored the responder somewhere would keep it alive.
    std::weak_ptr<Endpoint> watch = responder;
    EXPECT_FALSE(stub.AcceptWithResponder(&message, std::move(responder)));
    EXPECT_TRUE(watch.expired());  // the responder went with the dispatch
  });
  Message unread;
  // Nothing to read means that the responder was released without an answer being written for the
  // unknown id.
  EXPECT_NE(Message::ReadFrom(far_pipe, &unread, nullptr), core::kOk);
  EXPECT_TRUE(impl.calls.empty());
  core::Close(far_pipe);
}

// Ordinals 0 and 2 are not in the table because ListKeys and Clear take no arguments, so there is
// no field whose read could fail. For Attach the pointer is at 16, since its associated endpoint
// takes the first place.
TEST(KeyedReplyTest, OneFailingReadPerOrdinalReportsThatOrdinal) {
  testing::EnsureTestSetUp();
  // A request of the method's size whose first pointer field (at `field`) points past the message.
  const struct {
    uint32_t ordinal, id, size, field;
  } cases[] = {
      {1, kKeyedReplyInterface_StoreRecordId, 16, 8},
      {3, kKeyedReplyInterface_QueryId, 16, 8},
      {4, kKeyedReplyInterface_QueryAndWatchId, 24, 8},
      {5, kKeyedReplyInterface_ForgetId, 16, 8},
      {6, kKeyedReplyInterface_QueryEntryId, 32, 8},
      {7, kKeyedReplyInterface_GetEntryId, 32, 8},
      {8, kKeyedReplyInterface_GetId, 16, 8},
      {9, kKeyedReplyInterface_PutId, 32, 8},
      {10, kKeyedReplyInterface_WatchId, 24, 8},
      {11, kKeyedReplyInterface_HasId, 16, 8},
      {12, kKeyedReplyInterface_GetRangeId, 32, 8},
      {13, kKeyedReplyInterface_RemoveId, 16, 8},
      {14, kKeyedReplyInterface_AppendId, 24, 8},
      {15, kKeyedReplyInterface_AttachId, 24, 16},
      {16, kKeyedReplyInterface_WatchMatchingId, 24, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ordinal);
    ReportWatch watch;
    KeyedImpl impl;
    KeyedReplyInterfaceStub stub(&impl);
    // Forget expects no reply and is dispatched through Accept; the other methods go through
    // AcceptWithResponder.
    const bool one_way = c.ordinal == 5;
    Message message(c.id, one_way ? 0 : kMessageExpectsResponse);
    const uint32_t s = message.Allocate(c.size);
    InitStructHeader(message.data() + s, c.size);
    // Empty associated fields: they read as empty ends, never as failures.
    for (uint32_t at = 8; at + 4 <= c.size; at += 8) {
      if (at != c.field) std::memset(message.data() + s + at, 0xFF, 4);
    }
    std::memset(message.data() + s + 8, 0, 8);
    // The offset is not null and is a multiple of 8, so the read can neither take it for an absent
    // optional value nor refuse it for its alignment. It fails because the target is far beyond a
    // payload of at most 32 bytes.
    const uint64_t far = 0x7FFFFFFF00ull;
    std::memcpy(message.data() + s + c.field, &far, 8);
    const bool accepted = one_way ? stub.Accept(&message)
                                  : stub.AcceptWithResponder(&message, nullptr);
    // The failing read comes before the call, so the implementation sees nothing and the null
    // responder is not needed for an answer.
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(impl.calls.empty());
    const auto reports = watch.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 17);
    EXPECT_EQ(reports[0].interface_name, "brontile.render.KeyedReply");
    EXPECT_EQ(reports[0].ordinal, c.ordinal);
  }
}

// A virtual function's place in its class's table (Itanium: a pointer to a virtual member holds
// 1 + its byte offset in the table). The virtual destructor takes entries 0 and 1 there; the
// count below is the one where the destructor takes one slot, as the slots are specified.
template <typename F>
size_t Slot(F member) {
  // Copies the first word of the member pointer. Example with 8-byte pointers: the first function
  // after the destructor is at byte offset 16 and is held as 17, and (17 - 1) / 8 - 1 gives slot
  // 1.
  uintptr_t bits = 0;
  std::memcpy(&bits, &member, sizeof(bits));
  return (bits - 1) / sizeof(void*) - 1;
}

TEST(FrameSlotsTest, SynchronousMethodTakesTwoSlotsReplyCallbackFirst) {
  EXPECT_EQ(Slot(&TestFrame::Send), 1u);
  EXPECT_EQ(Slot(&TestFrame::Sum), 2u);      // ordinal 1: k + 1, with the reply callback
  EXPECT_EQ(Slot(&TestFrame::SumSync), 3u);  // k + 2: the blocking form
  EXPECT_EQ(Slot(&TestFrame::Drop), 4u);     // ordinal 2: k + 2 = the sync method's k + 3
  EXPECT_EQ(Slot(&TestFrame::Last), 5u);
}

// The blocking form runs the reply-callback form and reports whether it answered.
TEST(FrameSlotsTest, BlockingFormAnswersThroughTheCallbackForm) {
  struct Frame : TestFrame {
    void Send(int8_t, uint8_t, int16_t, uint16_t, float, int32_t, int32_t, bool, bool,
              std::optional<int32_t>, std::optional<bool>, const Token&, const Token&,
              std::vector<HostAndPort>) override {}
    void Sum(int32_t a, int32_t b, SumCallback callback) override {
      // For a negative `a` the callback is dropped without being run, which is the case that makes
      // SumSync return false.
      if (a >= 0) std::move(callback).Run(a + b);
    }
    void Drop(int32_t, DropCallback) override {}
    void Last(uint8_t) override {}
    void Choose(TestChoiceVariant, std::optional<TestChoiceVariant>) override {}
  } frame;
  int32_t sum = 0;
  EXPECT_TRUE(frame.SumSync(2, 3, &sum));
  EXPECT_EQ(sum, 5);
  // Set back to 0, since the first call left 5 there; the check below then shows that an
  // unanswered call does not write the result.
  sum = 0;
  EXPECT_FALSE(frame.SumSync(-1, 3, &sum));
  EXPECT_EQ(sum, 0);
}

// A native enum value outside its set is reported and written as the converter's fallback: the
// extensible enum's default, the closed enum's lowest value.
TEST(FrameSlotsTest, EnumWritersFallBackOutsideTheirSets) {
  std::vector<HostAndPort> hosts;
  Message message(kTestFrame_SendId, 0);
  // 300 and 9 are the two native values outside their enums' sets. They come back as 181 and 0.
  SerializeTestFrame_Send_Params(&message, 0, 0, 0, 0, 0.0f, 300, 9, false, false, std::nullopt,
                                 std::nullopt, Token{1, 1}, Token{2, 2}, hosts);
  int32_t wire[2];
  // The two enums are neighbouring 32-bit fields at payload offsets 20 and 24, so one 8-byte copy
  // takes both.
  std::memcpy(wire, message.payload() + 20, 8);
  EXPECT_EQ(wire[0], 181);
  EXPECT_EQ(wire[1], 0);
  PayloadReader reader(&message);
  TestFrame_Send_Params values;
  ASSERT_TRUE(ReadTestFrame_Send_Params(reader, &values));
  EXPECT_EQ(values.wide_kind, 181);
  EXPECT_EQ(values.shape, 0);
}

// --- the array-of-struct validators ----------------------------------------------------------

TEST(StructPointerArrayTest, HeaderCountAndNullElementRules) {
  testing::EnsureTestSetUp();
  using ArrayCheck = bool (*)(const void*, ValidationContext*, const ArrayValidateParams*);
  const ArrayCheck checks[] = {ValidateStructPointerArrayA, ValidateStructPointerArrayB,
                               ValidateStructPointerArrayC, ValidateStructPointerArrayD,
                               ValidateStructPointerArrayE};
  // A 0 in the first member leaves the element count open; the 2 in `two` makes an array of three
  // fail.
  const ArrayValidateParams any = {0, 0, nullptr, nullptr, nullptr};
  const ArrayValidateParams two = {2, 0, nullptr, nullptr, nullptr};
  // An array takes an 8-byte header and 8 bytes per pointer, so three elements need 8 + 3 * 8 = 32
  // bytes and 24 are too few. For the count 0x1FFFFFFF the sum is 0xFFFFFFF8 + 8, which wraps to 0
  // in 32 bits; a check done in 32 bits would let it pass.
  const struct {
    const char* what;
    uint32_t at;  // where the array starts
    uint32_t byte_size, count;
    const ArrayValidateParams* params;
    int null_element;  // index of a null element, -1 for none
    int32_t error;
    std::vector<std::string> in_text;
  } cases[] = {
      {"misaligned", 12, 8, 0, &any, -1, kErrorMisaligned, {}},
      {"count 0x1fffffff", 8, 0xFFFFFFF8u, 0x1FFFFFFF, &any, -1, kErrorArrayHeader, {}},
      {"count 3 in 24 bytes", 8, 24, 3, &any, -1, kErrorArrayHeader, {}},
      {"expected 2, actual 3", 8, 32, 3, &two, -1, kErrorArrayHeader, {"3", "2"}},
      {"element 1 of 3 null", 8, 32, 3, &any, 1, kErrorUnexpectedNull, {"3", "1"}},
      {"every element there", 8, 32, 3, &any, -1, kValidationOk, {}},
  };
  for (size_t v = 0; v < std::size(checks); ++v) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " / validator " + std::string(1, char('A' + v)));
      testing::PayloadBuilder p;
      p.Allocate(c.at + 32);
      p.Put32(c.at, c.byte_size);
      p.Put32(c.at + 4, c.count);
      // The other cases fail on the array's start or header, before an element is looked at, so
      // they need no elements.
      if (c.error == kValidationOk || c.error == kErrorUnexpectedNull) {
        // Three elements, each a struct its validator accepts: a text at 8 (A, B, C), a byte
        // array at 8 (D), a token behind a holder (E).
        for (uint32_t i = 0; i < 3; ++i) {
          if (static_cast<int>(i) == c.null_element) continue;
          const size_t element = p.Struct(v == 1 ? 24 : 16);
          p.Link(c.at + 8 + i * 8, element);
          if (v == 4) {
            const size_t token = p.Struct(24);
            p.Link(element + 8, token);
          } else {
            p.Link(element + 8, p.String("xy"));
          }
        }
      }
      ValidationContext context(p.data(), p.size());
      // Marks the first 8 bytes as already claimed, so an array at 8 begins exactly where the free
      // part does.
      context.claimed_end = context.data_begin() + 8;
      EXPECT_EQ(checks[v](p.at(c.at), &context, c.params), c.error == kValidationOk);
      EXPECT_EQ(context.error(), c.error);
      // A failure is reported once, even when the null element is found after the header was
      // accepted.
      EXPECT_EQ(context.report_count(), c.error == kValidationOk ? 0 : 1);
      for (const std::string& part : c.in_text) {
        EXPECT_NE(context.error_text().find(part), std::string::npos) << context.error_text();
      }
    }
  }
}

// Every file of the directory is one fuzzer input: none may crash, and each is refused once at
// most (by its validator or by its reader).
TEST(RenderCorpusTest, EveryInputIsHandledOrRefusedOnce) {
  testing::ExpectEveryCorpusFileRefusedAtMostOnce("BRONTILE_RENDER_BINDINGS_CORPUS", testing::FeedRenderInput);
}

}  // namespace
}  // namespace ipc::bindings
