// The capture, engine and single-purpose interfaces of the media block: what their stubs hand
// to recording implementations, what they refuse (code 17 with the method's ordinal, or the
// validator's code before any stub runs), the replies they write, and the labelled-item writers.
// Calls that cross go over real message pipes between two threads.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/waitable_event.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/tests/engine_input.h"
#include "ipc/bindings/tests/second_block_shared_wire.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/core/core.h"
#include "media/ipc/value_lists.h"
#include "render_common/engine_interface_values.h"
#include "render_common/engine_tree_nodes.h"

namespace ipc::bindings {
namespace {

using shared_test::Get;
using shared_test::Put;
using testing::PipePairTest;
using testing::RawReplyPipe;
using testing::ReadWhenThere;
using testing::ReportWatch;

// The payload offset of a new struct of `size` bytes.
uint32_t NewStruct(Message& m, uint32_t size) {
  // The offset counts from the start of the message, header included, which is why it is added to
  // m.data() and not to the payload. In a fresh message the first struct lands at
  // kMessageHeaderSize. m.data() is asked for after Allocate, so it belongs to the grown message.
  const uint32_t at = m.Allocate(size);
  InitStructHeader(m.data() + at, size);
  return at;
}
// A wire pointer is the distance from the pointer field itself to its target, not an offset into
// the message. A field at 40 that leads to 56 holds 16. The target has to lie behind the field,
// because the unsigned subtraction would wrap otherwise.
void Link(Message& m, uint32_t field, uint32_t target) { Put<uint64_t>(m, field, uint64_t{target} - field); }
// The inverse of Link: a field at 40 that holds 16 gives 56. A stored 0 is a null pointer and
// comes back as 0, which cannot be mistaken for a target, since the message header sits at offset
// 0.
uint32_t Target(const Message& m, uint32_t field) {
  const uint64_t offset = Get<uint64_t>(m, field);
  return offset == 0 ? 0 : field + static_cast<uint32_t>(offset);
}

// The one report a refused message made.
::testing::AssertionResult ReportedOnce(ReportWatch& watch, int32_t code, uint32_t ordinal) {
  // Works on one copy of the list, so the count and the entry that are checked belong together
  // even when reports come from another thread.
  const auto reports = watch.reports();
  // The count is checked first, so that reports[0] exists below; two reports for one refused
  // message are a failure as well.
  if (reports.size() != 1) return ::testing::AssertionFailure() << reports.size() << " reports";
  if (reports[0].code != code || reports[0].ordinal != ordinal)
    return ::testing::AssertionFailure() << "code " << reports[0].code << " ordinal " << reports[0].ordinal;
  return ::testing::AssertionSuccess();
}

// For the tests that drive stubs, validators, readers and writers directly on the test's own
// thread. The tests that need a running caller and callee use SinglePurposeSinksTest further down.
class EngineInterfacesTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureTestSetUp(); }
};

// --- receiving sides of the capture interfaces -----------------------------------------------

class RecordingBindingHost : public ReceiverBindingHost {
 public:
  void BindReceiverA(InterfaceEndpoint receiver) override { calls.push_back(receiver.valid() ? "A" : "A empty"); }
  void BindReceiverB(InterfaceEndpoint receiver) override { calls.push_back(receiver.valid() ? "B" : "B empty"); }
  void SetWordPair(WordPair pair) override { pairs.push_back(pair); }
  std::vector<std::string> calls;
  std::vector<WordPair> pairs;
};

// On the wire the parameters hold a pointer at +8 to a pair struct with its words at +8 and +12.
// The native pair has them the other way round, so wire words 1 and 2 must arrive as first 2 and
// second 1.
TEST_F(EngineInterfacesTest, SetWordPairSwapsTheWordsAndANullPairIsZero) {
  RecordingBindingHost host;
  ReceiverBindingHostStub stub(&host);
  for (const bool present : {true, false}) {
    // In the second round no pair is linked and the pointer at +8 stays zero. The validator has to
    // let that through, and the stub has to turn it into a pair of zeros instead of refusing the
    // message.
    Message m(kReceiverBindingHost_SetWordPairId, 0);
    const uint32_t s = NewStruct(m, 16);
    if (present) {
      const uint32_t pair = NewStruct(m, 16);
      Link(m, s + 8, pair);
      Put<int32_t>(m, pair + 8, 1);
      Put<int32_t>(m, pair + 12, 2);
    }
    ASSERT_TRUE(ReceiverBindingHostMessageValidator(&m));
    EXPECT_TRUE(stub.Accept(&m));
  }
  ASSERT_EQ(host.pairs.size(), 2u);
  EXPECT_EQ(host.pairs[0].first, 2);
  EXPECT_EQ(host.pairs[0].second, 1);
  EXPECT_EQ(host.pairs[1].first, 0);
  EXPECT_EQ(host.pairs[1].second, 0);
  // The proxy's writer puts the native pair back in its wire places.
  Message written(kReceiverBindingHost_SetWordPairId, 0);
  // Two different words are needed to see the swap: first 5 must be found at +12 and second 6 at
  // +8. If the writer and the reader both forgot to swap, a round trip alone would not show it.
  WordPair pair{5, 6};
  SerializeReceiverBindingHost_SetWordPair_Params(&written, pair);
  const uint32_t at = Target(written, kMessageHeaderSize + 8);
  EXPECT_EQ(Get<int32_t>(written, at + 8), 6);
  EXPECT_EQ(Get<int32_t>(written, at + 12), 5);
}

// Writes each call down as one string, so a test can compare the method, its argument and the
// order of calls in one go. An absent value or record is spelled out as a word.
class RecordingSignalSink : public StatusSignalSink {
 public:
  void SignalA() override { calls.push_back("SignalA"); }
  void SetNumberWithValue(uint32_t number, std::optional<ValidateSignalValueUnionVariant> value) override {
    calls.push_back("SetNumberWithValue " + std::to_string(number) + (value ? " value" : " empty"));
  }
  void AttachRemote(InterfaceEndpoint) override { calls.push_back("AttachRemote"); }
  void SetOwnedRecord(std::optional<TextNumberRecord> record) override {
    calls.push_back("SetOwnedRecord " + (record ? record->text : std::string("none")));
  }
  void SetNumberA(uint32_t number) override { calls.push_back("SetNumberA " + std::to_string(number)); }
  void SetKindA(int32_t kind) override { calls.push_back("SetKindA " + std::to_string(kind)); }
  void SetKindB(int32_t kind) override { calls.push_back("SetKindB " + std::to_string(kind)); }
  void SetNumberB(uint32_t number) override { calls.push_back("SetNumberB " + std::to_string(number)); }
  void SignalB() override { calls.push_back("SignalB"); }
  void SetText(std::string text) override { calls.push_back("SetText " + text); }
  void SignalC() override { calls.push_back("SignalC"); }
  void SignalD() override { calls.push_back("SignalD"); }
  void SignalE() override { calls.push_back("SignalE"); }
  std::vector<std::string> calls;
};

TEST_F(EngineInterfacesTest, StatusSignalSinkRefusesUnknownIdsAndKindsItDoesNotKnow) {
  RecordingSignalSink sink;
  StatusSignalSinkStub stub(&sink);
  // An id none of its thirteen methods has: refused, the payload untouched.
  Message unknown(kStatusSignalSink_SignalAId ^ 1, 0);
  // The id differs from a known one in its lowest bit. The payload gets a recognisable word and is
  // copied before the call, so that any rewriting by the stub would show in the comparison after
  // it.
  const uint32_t s = NewStruct(unknown, 16);
  Put<uint32_t>(unknown, s + 8, 0xabcdef01);
  const std::vector<uint8_t> before(unknown.data(), unknown.data() + unknown.size());
  EXPECT_FALSE(stub.Accept(&unknown));
  EXPECT_EQ(std::vector<uint8_t>(unknown.data(), unknown.data() + unknown.size()), before);
  EXPECT_TRUE(sink.calls.empty());

  // The kind is sent to the setter with this id; ordinal is the method number expected in the
  // report and plays no part where the kind is accepted.
  struct Case {
    uint32_t id;
    int32_t kind;
    bool accepted;
    uint32_t ordinal;
  };
  // The two setters have different limits: 3 is refused by SetKindA, which takes 2, but accepted
  // by SetKindB. The negative kind checks the lower side.
  for (const Case& c : {Case{kStatusSignalSink_SetKindAId, 2, true, 5}, Case{kStatusSignalSink_SetKindAId, 3, false, 5},
                        Case{kStatusSignalSink_SetKindBId, 3, true, 6}, Case{kStatusSignalSink_SetKindBId, -1, false, 6}}) {
    SCOPED_TRACE(c.kind);
    // A watch of its own for each case, set up before Accept, so that a report from an earlier
    // case is not counted again.
    ReportWatch watch;
    sink.calls.clear();
    Message m(c.id, 0);
    // NewStruct runs while the arguments are evaluated, so the struct exists before Put writes the
    // kind into its field at +8.
    Put<int32_t>(m, NewStruct(m, 16) + 8, c.kind);
    // The validator accepts all four messages, including the two that are refused afterwards. The
    // range check on the kind therefore belongs to the stub, and a message that passed validation
    // can still be turned down there.
    ASSERT_TRUE(StatusSignalSinkMessageValidator(&m));
    EXPECT_EQ(stub.Accept(&m), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(sink.calls.size(), 1u);
      EXPECT_TRUE(watch.reports().empty());
    } else {
      EXPECT_TRUE(sink.calls.empty());
      EXPECT_TRUE(ReportedOnce(watch, kErrorDeserialization, c.ordinal));
    }
  }
}

// The record's text is put in quotes, so that an empty text shows up as '' and cannot be
// overlooked in a comparison.
class RecordingRecordHost : public RecordRemoteHost {
 public:
  void BindTextReceiver(std::string text, InterfaceEndpoint) override { calls.push_back("BindTextReceiver " + text); }
  void BindRecordWithRemote(TextNumberRecord record, InterfaceEndpoint, InterfaceEndpoint) override {
    calls.push_back("BindRecordWithRemote '" + record.text + "' " + std::to_string(record.number));
  }
  void BindRecordReceiver(TextNumberRecord record, InterfaceEndpoint) override {
    calls.push_back("BindRecordReceiver '" + record.text + "'");
  }
  void AttachRemoteWithFlag(InterfaceEndpoint, bool flag) override {
    calls.push_back(std::string("AttachRemoteWithFlag ") + (flag ? "1" : "0"));
  }
  void AttachRemote(InterfaceEndpoint) override { calls.push_back("AttachRemote"); }
  void OpenRecordChannel() override { calls.push_back("OpenRecordChannel"); }
  void CloseRecordChannel() override { calls.push_back("CloseRecordChannel"); }
  std::vector<std::string> calls;
};

// Two of the interface's methods are known to the method lookup but not served by this stub:
// Accept returns false for them and the host is not called. A maintainer who adds them to the stub
// changes what this test expects.
TEST_F(EngineInterfacesTest, RecordRemoteHostLeavesTheMethodsHandledElsewhereAndDefaultsANullRecord) {
  RecordingRecordHost host;
  RecordRemoteHostStub stub(&host);
  for (const uint32_t id : {kRecordRemoteHost_OpenRecordChannelId, kRecordRemoteHost_CloseRecordChannelId}) {
    Message m(id, 0);
    // Eight bytes are a struct header without fields, the parameters of a method that takes no
    // arguments.
    NewStruct(m, 8);
    EXPECT_FALSE(stub.Accept(&m));
  }
  EXPECT_TRUE(host.calls.empty());
  // The hash lookup knows all seven.
  for (const uint32_t id : {kRecordRemoteHost_OpenRecordChannelId, kRecordRemoteHost_AttachRemoteId,
                            kRecordRemoteHost_CloseRecordChannelId}) {
    Message m(id, 0);
    EXPECT_NE(RecordRemoteHostMethodInfo(m), nullptr);
  }
  // A null record pointer gives the default record.
  core::IpcHandle a = 0, b = 0;
  // The receiver needs a real handle to be written into the message, so a pipe is made just for
  // this. One end goes into the endpoint, the other stays with the test.
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  Message m(kRecordRemoteHost_BindRecordReceiverId, 0);
  TextNumberRecord none;
  InterfaceEndpoint receiver(a);
  SerializeRecordRemoteHost_BindRecordReceiver_Params(&m, none, receiver);
  // The message is first written in full and then loses its record pointer at +8. That leaves the
  // other fields, the receiver among them, as the proxy's writer makes them, and the record's own
  // bytes are no longer reached.
  Put<uint64_t>(m, kMessageHeaderSize + 8, 0);
  ASSERT_TRUE(RecordRemoteHostMessageValidator(&m));
  EXPECT_TRUE(stub.Accept(&m));
  EXPECT_EQ(host.calls, std::vector<std::string>{"BindRecordReceiver ''"});
  // The end a went into the endpoint and from there into the message, so only b is left for the
  // test to close.
  core::Close(b);
}

// --- the triple-id event host ------------------------------------------------------------------

class RecordingTripleHost : public TripleIdEventHost {
 public:
  void ReportPairWithText(int64_t, int64_t, std::optional<std::string> text) override {
    calls.push_back("ReportPairWithText " + text.value_or("-"));
  }
  void ReportHandleWithList(IpcHandle, int64_t, std::vector<int64_t>, uint32_t, int32_t) override {}
  void QueryPairPlain(int64_t, int64_t, QueryPairPlainCallback callback) override { std::move(callback).Run(true); }
  void QueryPairPlainB(int64_t, int64_t, QueryPairPlainBCallback callback) override { std::move(callback).Run(true); }
  void QueryTripleWithValues(int64_t, int64_t, int64_t, std::unique_ptr<render_common::TaggedPair> pair, bool,
                             QueryTripleWithValuesCallback callback) override {
    // Dereferenced without a null test. The stub hands over the default pair when the wire pointer
    // is null, which the test of default pairs below checks for QueryPair.
    pairs.push_back(*pair);
    std::move(callback).Run(true);
  }
  void OpenTripleChannel(int64_t first, int64_t second, int64_t third, std::unique_ptr<render_common::TaggedPair>,
                         bool, int64_t fourth, OpenTripleChannelCallback callback) override {
    calls.push_back("OpenTripleChannel " + std::to_string(first + second + third + fourth));
    // The endpoint is moved out, so the member gives a usable channel for one call; a test has to
    // fill it again before the next.
    std::move(callback).Run(std::move(channel));
  }
  void ReportPairWithNode(int64_t, int64_t, render_common::TaggedValue value, std::vector<TextNumberRecord> records) override {
    nodes.push_back(value);
    // Only the number of records is kept, enough to tell an empty list from a filled one.
    record_counts.push_back(records.size());
  }
  void ReportPairWithList(int64_t, int64_t, std::vector<int64_t>) override {}
  void QueryTripleWithNumbers(int64_t, int64_t, int64_t, std::unique_ptr<render_common::TaggedPair>, int32_t, bool,
                              int32_t, QueryTripleWithNumbersCallback callback) override {
    std::move(callback).Run(true);
  }
  void QueryTriple(int64_t, int64_t, int64_t, std::unique_ptr<render_common::TaggedPair>,
                   QueryTripleCallback callback) override {
    std::move(callback).Run(true);
  }
  void QueryPair(int64_t, int64_t, std::unique_ptr<render_common::TaggedPair> pair, QueryPairCallback callback) override {
    pairs.push_back(*pair);
    // Answers false where the other queries of this class answer true.
    std::move(callback).Run(false);
  }
  void ReportTriple(int64_t, int64_t, int64_t) override {}
  void ReportValue(int64_t) override {}
  void ReportTripleWithTextAndRecord(int64_t, int64_t, int64_t, std::optional<std::string>, WordAndListsRecord record,
                                     bool, bool) override {
    records.push_back(record);
  }
  void NotifyA() override {}
  void ReportTripleWithText(int64_t, int64_t, int64_t, std::optional<std::string>) override {}
  void NotifyB() override {}
  void NotifyC() override {}

  // Set by the test before the request and handed over by OpenTripleChannel.
  InterfaceEndpoint channel;
  std::vector<std::string> calls;
  std::vector<render_common::TaggedPair> pairs;
  std::vector<render_common::TaggedValue> nodes;
  std::vector<size_t> record_counts;
  std::vector<WordAndListsRecord> records;
};

// Runs the same request once as a plain one and once as a synchronous one. The reply has to repeat
// the request's id and its sync flag, and carry the endpoint of the implementation as a live
// handle.
TEST_F(EngineInterfacesTest, OpenTripleChannelRepliesWithTheReceiverItWasGiven) {
  RecordingTripleHost host;
  TripleIdEventHostStub stub(&host);
  for (const uint32_t flags : {kMessageExpectsResponse, kMessageExpectsResponse | kMessageIsSync}) {
    SCOPED_TRACE(flags);
    core::IpcHandle near = 0, far = 0;
    ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
    // The endpoint takes over near, while far stays with the test to listen on.
    host.channel = InterfaceEndpoint(near);
    RawReplyPipe pipe;
    Message request(kTripleIdEventHost_OpenTripleChannelId, flags);
    auto pair = std::make_unique<render_common::TaggedPair>();
    // The values 1, 2, 3 and 4 add up to the 10 in the recorded call, so a lost or misread id
    // would change the string.
    SerializeTripleIdEventHost_OpenTripleChannel_Params(&request, 1, 2, 3, pair, true, 4);
    // An id that does not come about by default, so finding 99 in the reply shows that it was
    // copied from the request. It has to be set before the stub sees the message.
    request.set_request_id(99);
    ASSERT_TRUE(TripleIdEventHostMessageValidator(&request));
    EXPECT_TRUE(stub.AcceptWithResponder(&request, pipe.MakeResponder(TripleIdEventHostInfo())));
    Message reply = ReadWhenThere(pipe.far_end);
    ASSERT_TRUE(reply.has_header());
    // The sync bit appears in the reply only if the request had it.
    EXPECT_EQ(reply.flags(), flags == kMessageExpectsResponse ? kMessageIsResponse : kMessageIsResponse | kMessageIsSync);
    EXPECT_EQ(reply.request_id(), 99u);
    // Eight bytes of struct header and eight for the endpoint field, whose first word at +8 is the
    // index into the message's handle list. With one handle attached that index is 0.
    EXPECT_EQ(reply.size(), kMessageHeaderSize + 16);
    EXPECT_TRUE(TripleIdEventHostReplyValidator(&reply));
    ASSERT_EQ(reply.handle_count(), 1u);
    EXPECT_EQ(Get<uint32_t>(reply, kMessageHeaderSize + 8), 0u);
    // The reply carries the receiver the implementation gave: a message written into it arrives
    // at its peer.
    const IpcHandle carried = reply.TakeHandle(0);
    ASSERT_NE(carried, 0u);
    Message ping(1, 0);
    // The handle is tested by use: a bare message with method id 1 is written straight into it and
    // has to come out at far.
    ASSERT_TRUE(ping.WriteTo(carried));
    EXPECT_EQ(ReadWhenThere(far).method_id(), 1u);
    // TakeHandle removed the handle from the reply, so the test owns it now and has to close it
    // along with far.
    core::Close(carried);
    core::Close(far);
  }
  EXPECT_EQ(host.calls, (std::vector<std::string>{"OpenTripleChannel 10", "OpenTripleChannel 10"}));
}

TEST_F(EngineInterfacesTest, TripleHostReadsDefaultPairsNodesAndRecords) {
  RecordingTripleHost host;
  TripleIdEventHostStub stub(&host);
  RawReplyPipe pipe;
  // A null pair pointer: the implementation gets the default pair.
  Message query(kTripleIdEventHost_QueryPairId, kMessageExpectsResponse);
  // A null unique_ptr is written as a null wire pointer, so nothing has to be patched by hand
  // here.
  std::unique_ptr<render_common::TaggedPair> none;
  SerializeTripleIdEventHost_QueryPair_Params(&query, 1, 2, none);
  ASSERT_TRUE(TripleIdEventHostMessageValidator(&query));
  EXPECT_TRUE(stub.AcceptWithResponder(&query, pipe.MakeResponder(TripleIdEventHostInfo())));
  ASSERT_EQ(host.pairs.size(), 1u);
  EXPECT_EQ(host.pairs[0], render_common::DefaultTaggedPair());
  // A pair of a list and a text round-trips.
  render_common::TaggedPair pair;
  // A value of nested kinds: the list has a number and a binary member, so writing and reading
  // have to go down one level. upper_open is set so that at least one flag differs from a false
  // one.
  pair.lower = render_common::MakeArrayTaggedValueNode(
      {render_common::MakeNumberTaggedValueNode(2.5), render_common::MakeBinaryTaggedValueNode("ab")});
  pair.upper = render_common::MakeTextTaggedValueNode(u"z");
  pair.upper_open = true;
  Message values(kTripleIdEventHost_QueryTripleWithValuesId, kMessageExpectsResponse);
  // The writer gets a copy; the original stays as it is for the comparison after the round trip.
  auto owned = std::make_unique<render_common::TaggedPair>(pair);
  SerializeTripleIdEventHost_QueryTripleWithValues_Params(&values, 1, 2, 3, owned, false);
  ASSERT_TRUE(TripleIdEventHostMessageValidator(&values));
  EXPECT_TRUE(stub.AcceptWithResponder(&values, pipe.MakeResponder(TripleIdEventHostInfo())));
  ASSERT_EQ(host.pairs.size(), 2u);
  EXPECT_EQ(host.pairs[1], pair);
  // An empty inline value reads as the empty node, a null record list as an empty one.
  Message node(kTripleIdEventHost_ReportPairWithNodeId, 0);
  std::vector<TextNumberRecord> records;
  SerializeTripleIdEventHost_ReportPairWithNode_Params(&node, 1, 2, render_common::TaggedValue{}, records);
  // The parameters have the two ids at +8 and +16, and the value inline from +24: its size at +24,
  // its tag at +28 and its content at +32. An empty value is still written, with the tag for other
  // kinds, and is not a null union.
  EXPECT_EQ(Get<uint32_t>(node, kMessageHeaderSize + 28), render_common::kTaggedOther);
  Put<uint64_t>(node, kMessageHeaderSize + 24, 0);  // the union's size word: a null union
  // The record list's pointer follows the sixteen bytes of the inline value, at +40. Cleared, it
  // must arrive as a list of size 0.
  Put<uint64_t>(node, kMessageHeaderSize + 40, 0);
  ASSERT_TRUE(TripleIdEventHostMessageValidator(&node));
  EXPECT_TRUE(stub.Accept(&node));
  ASSERT_EQ(host.nodes.size(), 1u);
  // The null union is accepted by the validator and read as a node without a kind, so the
  // implementation gets a value either way.
  EXPECT_EQ(host.nodes[0].kind, render_common::kKeyNone);
  EXPECT_EQ(host.record_counts, std::vector<size_t>{0});
  // A record of one word and three lists; a null one reads as the zeroed record.
  Message with_record(kTripleIdEventHost_ReportTripleWithTextAndRecordId, 0);
  WordAndListsRecord record;
  // The word and the list members are given different contents, and a negative number is among
  // them, so that mixed-up members or a lost sign would break the comparison.
  record.word = 7;
  record.first = {1, -2};
  record.names = {"n"};
  SerializeTripleIdEventHost_ReportTripleWithTextAndRecord_Params(&with_record, 1, 2, 3, std::string("t"), record, true,
                                                                  false);
  ASSERT_TRUE(TripleIdEventHostMessageValidator(&with_record));
  EXPECT_TRUE(stub.Accept(&with_record));
  Message null_record(kTripleIdEventHost_ReportTripleWithTextAndRecordId, 0);
  SerializeTripleIdEventHost_ReportTripleWithTextAndRecord_Params(&null_record, 1, 2, 3, std::nullopt, record, true,
                                                                  false);
  // Three ids take +8 to +31 and the text pointer +32, so the record pointer sits at +40. The
  // filled record was written too, so a zeroed result shows that the stub went by the pointer and
  // not by the bytes behind it.
  Put<uint64_t>(null_record, kMessageHeaderSize + 40, 0);
  ASSERT_TRUE(TripleIdEventHostMessageValidator(&null_record));
  EXPECT_TRUE(stub.Accept(&null_record));
  ASSERT_EQ(host.records.size(), 2u);
  EXPECT_EQ(host.records[0], record);
  EXPECT_EQ(host.records[1], WordAndListsRecord{});
}

// Puts a bad value into the pair and calls the stub even though the validator has refused the
// message. This shows that the reader checks the tag on its own, as it must on a path without
// validation.
TEST_F(EngineInterfacesTest, ARefusedPairReportsTheMethodsOrdinal) {
  RecordingTripleHost host;
  TripleIdEventHostStub stub(&host);
  RawReplyPipe pipe;
  // A tag-6 value passes no validator; unvalidated, the reader refuses it.
  struct Case {
    uint32_t id;
    // Where the pair pointer sits in the parameters: behind two ids of eight bytes it is at +24,
    // behind three at +32.
    uint32_t pair_field;
    uint32_t ordinal;
  };
  for (const Case& c : {Case{kTripleIdEventHost_QueryPairId, 24, 10}, Case{kTripleIdEventHost_QueryTripleId, 32, 9}}) {
    ReportWatch watch;
    Message m(c.id, kMessageExpectsResponse);
    auto pair = std::make_unique<render_common::TaggedPair>();
    pair->lower = render_common::MakeNumberTaggedValueNode(1);
    if (c.id == kTripleIdEventHost_QueryPairId)
      SerializeTripleIdEventHost_QueryPair_Params(&m, 1, 2, pair);
    else
      SerializeTripleIdEventHost_QueryTriple_Params(&m, 1, 2, 3, pair);
    // Follows the pointer to the pair struct, whose lower value starts at +8 with its size and has
    // its tag at +12, and overwrites that tag.
    Put<uint32_t>(m, Target(m, kMessageHeaderSize + c.pair_field) + 12, 6);
    EXPECT_FALSE(TripleIdEventHostMessageValidator(&m));
    EXPECT_FALSE(stub.AcceptWithResponder(&m, pipe.MakeResponder(TripleIdEventHostInfo())));
    // Takes the last report and not the only one, because the validator ran under the same watch
    // before the stub did.
    EXPECT_EQ(watch.reports().back().code, kErrorDeserialization);
    EXPECT_EQ(watch.reports().back().ordinal, c.ordinal);
  }
  // Neither request got as far as the implementation, which would have stored its pair.
  EXPECT_TRUE(host.pairs.empty());
}

// --- labelled-item writers -----------------------------------------------------------------------

TEST_F(EngineInterfacesTest, LabelledItemSetsAreWrittenInKeyOrder) {
  render_common::LabelledItemSet set;
  set.text = "set";
  set.first_value = 1;
  set.third_value = 3;
  set.flag = true;
  // The keys are inserted out of order, and one is negative, so that neither insertion order nor
  // an unsigned comparison gives the expected sequence.
  for (const int64_t key : {7, -2, 3}) {
    render_common::LabelledItem item;
    item.text = "item " + std::to_string(key);
    // Ties the item to its key, so that the keys and values, which are written as two separate
    // arrays, can be matched up again below.
    item.second_value = static_cast<uint64_t>(key);
    item.label = std::vector<std::string>{"a", "b"};
    item.values[key * 10] = render_common::MakeNumberTaggedValueNode(static_cast<double>(key));
    set.items[key] = item;
  }
  Message m(0, 0);
  // The fragment names the message to write into; after the call its offset tells where the struct
  // was placed.
  PayloadFragment f{&m};
  render_common::SerializeLabelledItemSet(set, &f);
  const uint32_t at = static_cast<uint32_t>(f.offset);
  const uint32_t map = Target(m, at + 40);
  // Reads the map's header as one word: size 24 in the low half and version 0 in the high half.
  // The struct has just two pointers, to the keys at +8 and to the values at +16.
  EXPECT_EQ(Get<uint64_t>(m, map), (uint64_t{0} << 32) | 24);
  const uint32_t keys = Target(m, map + 8);
  const uint32_t values = Target(m, map + 16);
  ASSERT_EQ(Get<uint32_t>(m, keys + 4), 3u);
  // An array begins with its size in bytes and its count. Three keys of eight bytes behind the
  // eight-byte header make 32.
  EXPECT_EQ(Get<uint32_t>(m, keys), 8u + 3 * 8);
  std::vector<int64_t> written;
  for (uint32_t i = 0; i < 3; ++i) {
    written.push_back(Get<int64_t>(m, keys + 8 + i * 8));
    const uint32_t item = Target(m, values + 8 + i * 8);
    // The values are pointers to items, and the item's second_value at +40 is the key it was
    // stored under. The key -2 is compared in its unsigned form, the way it was stored.
    EXPECT_EQ(Get<uint64_t>(m, item + 40), static_cast<uint64_t>(written.back())) << "item in key order";
  }
  // Signed order: as unsigned numbers, -2 would come last.
  EXPECT_EQ(written, (std::vector<int64_t>{-2, 3, 7}));
  EXPECT_EQ(m.data()[at + 48] & 1, 1);
  // What was written passes the set's validator and reads back to the same set.
  ValidationContext context(m.data(), m.size());
  // Marks everything in front of the set as taken, so the set is the first range the validator may
  // claim. The message header lies there and is not part of the struct.
  context.claimed_end = context.data_begin() + at;
  EXPECT_TRUE(ValidateLabelledItemSetStruct(m.data() + at, &context)) << context.error();
  PayloadReader reader(&m);
  std::unique_ptr<render_common::LabelledItemSet> read;
  ASSERT_TRUE(render_common::ReadLabelledItemSet(reader, at, &read));
  // Compares the pointed-to sets, so the labels and the inner values of the three items count as
  // well.
  EXPECT_EQ(*read, set);

  // An empty map is a map struct with two arrays of count 0.
  Message empty(0, 0);
  PayloadFragment g{&empty};
  render_common::SerializeLabelledItemSet(render_common::LabelledItemSet{}, &g);
  const uint32_t empty_map = Target(empty, static_cast<uint32_t>(g.offset) + 40);
  // Both arrays are present with a count of 0. Target would give 0 for a null array, and the word
  // read at 4 would then come from the message header.
  EXPECT_EQ(Get<uint32_t>(empty, Target(empty, empty_map + 8) + 4), 0u);
  EXPECT_EQ(Get<uint32_t>(empty, Target(empty, empty_map + 16) + 4), 0u);
}

TEST_F(EngineInterfacesTest, ItemSenderWritesItsRequestsAtTheirSizes) {
  core::IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  Message m(kHandleItemSender_SendHandleWithItemsId, 0);
  auto set = std::make_unique<render_common::LabelledItemSet>();
  set->text = "t";
  IpcHandle handle = a;
  SerializeHandleItemSender_SendHandleWithItems_Params(&m, handle, 9, 1, 2, "name", set);
  // The size is that of the parameter struct alone, header included; the name and the set lie
  // behind it and are reached through pointers.
  EXPECT_EQ(Get<uint32_t>(m, kMessageHeaderSize), 48u);
  EXPECT_EQ(Get<uint32_t>(m, kMessageHeaderSize + 12), 9u);
  // The handle itself travels in the message's handle list, not in the payload bytes.
  EXPECT_EQ(m.handle_count(), 1u);
  EXPECT_TRUE(HandleItemSenderMessageValidator(&m));
  // The end a went into the message with the request, so the test closes just the other one.
  core::Close(b);
}

// --- the engine interfaces: value messages, text queries, text service, status replies ---------

class RecordingTextService : public TextServiceInterface {
 public:
  void RequestTwoTextsWithFlag(std::string a, std::string b, bool flag, RequestTwoTextsWithFlagCallback callback) override {
    // The texts are joined in the order they came and a set flag adds a mark, so the answer alone
    // shows whether the arguments were swapped or lost.
    std::move(callback).Run(a + b + (flag ? "!" : ""));
  }
  void RequestTwoTexts(std::string a, std::string b, RequestTwoTextsCallback callback) override {
    std::move(callback).Run(a + b);
  }
  void RequestText(std::string a, RequestTextCallback callback) override { std::move(callback).Run(a); }
  void RequestStateA(RequestStateACallback callback) override { std::move(callback).Run("A"); }
  void RequestTextAlt(std::string a, RequestTextAltCallback callback) override { std::move(callback).Run(a); }
  void RequestStateB(RequestStateBCallback callback) override { std::move(callback).Run("B"); }
  void RequestStateC(RequestStateCCallback callback) override { std::move(callback).Run("C"); }
  void BindRemoteA(InterfaceEndpoint remote) override { calls.push_back(remote.valid() ? "BindRemoteA" : "empty"); }
  void BindRemoteB(InterfaceEndpoint remote) override { calls.push_back(remote.valid() ? "BindRemoteB" : "empty"); }
  void SetLabel(std::string label) override { calls.push_back("SetLabel " + label); }
  // Keeps the count only, which tells a list of two from the absent one.
  void SetIdList(std::vector<int32_t> ids) override { calls.push_back("SetIdList " + std::to_string(ids.size())); }
  std::vector<std::string> calls;
};

// Covers the one-way calls, an absent list, a replying method sent the one-way way, and a string
// that cannot be read.
TEST_F(EngineInterfacesTest, TextServiceOneWayMethodsAndAnAbsentIdList) {
  RecordingTextService service;
  TextServiceInterfaceStub stub(&service);
  Message label(kTextServiceInterface_SetLabelId, 0);
  SerializeTextServiceInterface_SetLabel_Params(&label, "x");
  Message ids(kTextServiceInterface_SetIdListId, 0);
  SerializeTextServiceInterface_SetIdList_Params(&ids, std::vector<int32_t>{1, 2});
  Message absent(kTextServiceInterface_SetIdListId, 0);
  SerializeTextServiceInterface_SetIdList_Params(&absent, std::vector<int32_t>{3});
  // The list was written with one id in it before its pointer was cleared. The recorded 0, and not
  // 1, shows that a null pointer is read as an empty list and the bytes left behind are ignored.
  Put<uint64_t>(absent, kMessageHeaderSize + 8, 0);
  for (Message* m : {&label, &ids, &absent}) EXPECT_TRUE(stub.Accept(m));
  EXPECT_EQ(service.calls, (std::vector<std::string>{"SetLabel x", "SetIdList 2", "SetIdList 0"}));
  // A reply method is not one-way.
  Message text(kTextServiceInterface_RequestTextId, kMessageExpectsResponse);
  SerializeTextServiceInterface_RequestText_Params(&text, "x");
  // Accept is for one-way messages. RequestText needs a responder for its answer and is served by
  // AcceptWithResponder only, so it is turned down here although its parameters are good.
  EXPECT_FALSE(stub.Accept(&text));
  // A refused string reports the method's ordinal.
  ReportWatch watch;
  Message bad(kTextServiceInterface_RequestTextAltId, kMessageExpectsResponse);
  SerializeTextServiceInterface_RequestTextAlt_Params(&bad, "x");
  Put<uint64_t>(bad, kMessageHeaderSize + 8, 0x10000);  // past the message
  RawReplyPipe pipe;
  // No validator is called first, so the refusal comes from the stub's own reading of the text.
  EXPECT_FALSE(stub.AcceptWithResponder(&bad, pipe.MakeResponder(TextServiceInterfaceInfo())));
  EXPECT_TRUE(ReportedOnce(watch, kErrorDeserialization, 4));
}

TEST_F(EngineInterfacesTest, StatusTextRepliesReachTheirCallbacks) {
  // The reply of ordinal 2 carries the flag, the text and the word at 12.
  Message reply(kStatusTextReplyInterface_QueryStatusWithCodeId, kMessageIsResponse);
  SerializeStatusTextReplyInterface_QueryStatusWithCode_ResponseParams(&reply, true, "done", 42);
  // The flag, a single bit, leaves room in its eight bytes, and the word is packed in at +12 ahead
  // of the text pointer.
  EXPECT_EQ(Get<uint32_t>(reply, kMessageHeaderSize + 12), 42u);
  EXPECT_TRUE(StatusTextReplyInterfaceReplyValidator(&reply));
  PayloadReader reader(&reply);
  StatusTextReplyInterface_QueryStatusWithCode_ResponseParams read;
  // The reply is read with its own reader and not through a proxy, which shows that the three
  // values come back from the bytes alone.
  ASSERT_TRUE(ReadStatusTextReplyInterface_QueryStatusWithCode_ResponseParams(reader, &read));
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.text, "done");
  EXPECT_EQ(read.code, 42u);
}

// --- the value message and text query stubs, over written requests ---------------------------

// The text a string pointer at `field` leads to; "<null>" for a null pointer.
std::string TextAt(const Message& m, uint32_t field) {
  // Meant for messages whose pointers are known to be good, as the text's place and length are
  // used without a bounds check.
  const uint32_t text = Target(m, field);
  if (text == 0) return "<null>";
  // A text is an array: size in bytes at +0, count at +4, characters from +8. There is no
  // terminating zero to rely on, so the length comes from the count.
  return std::string(reinterpret_cast<const char*>(m.data() + text + 8), Get<uint32_t>(m, text + 4));
}

// The reply a stub writes for `request`, read off its responder's pipe; an empty message when the
// stub refused the request.
Message ReplyTo(MessageReceiver* stub, const InterfaceInfo* info, Message* request) {
  // Works for implementations that run their callback before they return, as those below do. The
  // reply is then already in the pipe when AcceptWithResponder is back, and a single read without
  // waiting finds it.
  RawReplyPipe pipe;
  Message reply;
  if (stub->AcceptWithResponder(request, pipe.MakeResponder(info))) {
    EXPECT_EQ(Message::ReadFrom(pipe.far_end, &reply, nullptr), core::kOk);
  }
  // After a refusal the message is still empty, so callers recognise a refusal by a size of 0.
  return reply;
}

// Records both methods in the same string form and answers true from the first and false from the
// second, so the reply's flag also tells which one ran.
struct ValueMessages : ValueMessageReplyInterface {
  void SendValueMessageWithRecords(std::string name, std::vector<TextNumberRecord> records,
                                   std::unique_ptr<render_common::ValueMessage> value_message, bool flag,
                                   std::optional<std::string> text, std::string origin,
                                   SendValueMessageWithRecordsCallback callback) override {
    Record(name, value_message != nullptr, flag, text, origin);
    // The member has the same name as the parameter, so it needs this-> on the left; the
    // unqualified name inside move is the parameter.
    this->records = std::move(records);
    std::move(callback).Run(true);
  }
  void SendValueMessage(std::string name, std::unique_ptr<render_common::ValueMessage> value_message, bool flag,
                        std::optional<std::string> text, std::string origin,
                        SendValueMessageCallback callback) override {
    Record(name, value_message != nullptr, flag, text, origin);
    std::move(callback).Run(false);
  }
  void Record(const std::string& name, bool has_message, bool flag, const std::optional<std::string>& text,
              const std::string& origin) {
    calls.push_back(name + (has_message ? " message" : " no message") + (flag ? " flag " : " ") +
                    text.value_or("<none>") + " " + origin);
  }
  std::vector<std::string> calls;
  std::vector<TextNumberRecord> records;
};

// Takes one request all the way: the proxy writes it, its bytes are checked, and the same message
// then goes through the validator and the stub. After that come an absent value message and fields
// that lead nowhere.
TEST_F(EngineInterfacesTest, ValueMessagesCarryTheirRecordsAndAnAbsentMessageArrivesEmpty) {
  testing::ProxyPipe pipe(ValueMessageReplyInterfaceInfo());
  std::vector<TextNumberRecord> records{{"a", 1}, {"bc", 2}};
  bool accepted = false;
  ValueMessageReplyInterfaceProxy(pipe.endpoint)
      .SendValueMessageWithRecords("post", records, std::make_unique<render_common::ValueMessage>(), true,
                                   std::nullopt, "https://o.example",
                                   base::BindOnce([](bool* out, bool value) { *out = value; }, &accepted));
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kValueMessageReplyInterface_SendValueMessageWithRecordsId);
  EXPECT_EQ(m.flags(), kMessageExpectsResponse);
  // Eight bytes of header and six fields of eight bytes each, from the name at +8 to the origin at
  // +48, make 56.
  EXPECT_EQ(Get<uint32_t>(m, kMessageHeaderSize), 56u);
  EXPECT_EQ(TextAt(m, kMessageHeaderSize + 8), "post");
  // +16 an array of pointers {8 + 8n, n}, each to a record {24, 0; +8 text, +16 number}.
  const uint32_t array = Target(m, kMessageHeaderSize + 16);
  ASSERT_NE(array, 0u);
  ASSERT_EQ(Get<uint32_t>(m, array + 4), 2u);
  // Pointer 0 is at +8 of the array, behind its header, and pointer 1 at +16. The second record is
  // looked at because a wrong step between elements would not show in the first.
  const uint32_t second = Target(m, array + 16);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(TextAt(m, second + 8), "bc");
  EXPECT_EQ(Get<uint32_t>(m, second + 16), 2u);
  EXPECT_NE(Target(m, kMessageHeaderSize + 24), 0u);
  EXPECT_EQ(Get<uint8_t>(m, kMessageHeaderSize + 32) & 1, 1);
  // An absent optional text is a null pointer, unlike an empty text, which is an array of count 0.
  EXPECT_EQ(Target(m, kMessageHeaderSize + 40), 0u);
  // +48 the origin struct {16, 0; +8 text}.
  const uint32_t origin = Target(m, kMessageHeaderSize + 48);
  ASSERT_NE(origin, 0u);
  EXPECT_EQ(TextAt(m, origin + 8), "https://o.example");
  ASSERT_TRUE(ValueMessageReplyInterfaceMessageValidator(&m));

  ValueMessages impl;
  ValueMessageReplyInterfaceStub stub(&impl);
  Message reply = ReplyTo(&stub, ValueMessageReplyInterfaceInfo(), &m);
  EXPECT_EQ(reply.method_id(), kValueMessageReplyInterface_SendValueMessageWithRecordsId);
  // The answer is bit 0 of the byte at +8, behind the reply's struct header; it is set because the
  // first method answers true.
  EXPECT_EQ(Get<uint8_t>(reply, kMessageHeaderSize + 8) & 1, 1);
  EXPECT_EQ(impl.records, records);
  EXPECT_EQ(impl.calls.back(), "post message flag <none> https://o.example");

  // A request without its value message hands on an empty one, not none.
  Message absent(kValueMessageReplyInterface_SendValueMessageId, kMessageExpectsResponse);
  auto message = std::make_unique<render_common::ValueMessage>();
  SerializeValueMessageReplyInterface_SendValueMessage_Params(&absent, "plain", message, false, std::string("t"),
                                                              "o");
  // In this method the value message comes directly after the name, at +16, since there is no
  // record list in between. Its pointer is cleared after writing.
  Put<uint64_t>(absent, kMessageHeaderSize + 16, 0);
  ASSERT_TRUE(ValueMessageReplyInterfaceMessageValidator(&absent));
  reply = ReplyTo(&stub, ValueMessageReplyInterfaceInfo(), &absent);
  EXPECT_EQ(reply.method_id(), kValueMessageReplyInterface_SendValueMessageId);
  EXPECT_EQ(Get<uint8_t>(reply, kMessageHeaderSize + 8) & 1, 0);
  // The word "message" in the string means the pointer was not null, so an implementation need not
  // expect null from this stub.
  EXPECT_EQ(impl.calls.back(), "plain message t o");

  // A field leading past the message: refused with its method's ordinal, the implementation not called.
  struct Refusal {
    uint32_t id;
    uint32_t field;
    uint32_t ordinal;
  };
  // For the first method, +16 is the record list and +48 the origin; for the second, +8 is the
  // name and +32 the optional text. An optional text may be null, but a pointer that leads outside
  // is refused like any other.
  for (const Refusal& c : {Refusal{kValueMessageReplyInterface_SendValueMessageWithRecordsId, 16, 0},
                           Refusal{kValueMessageReplyInterface_SendValueMessageWithRecordsId, 48, 0},
                           Refusal{kValueMessageReplyInterface_SendValueMessageId, 8, 1},
                           Refusal{kValueMessageReplyInterface_SendValueMessageId, 32, 1}}) {
    Message bad(c.id, kMessageExpectsResponse);
    if (c.id == kValueMessageReplyInterface_SendValueMessageId) {
      SerializeValueMessageReplyInterface_SendValueMessage_Params(&bad, "n", message, false, std::string("t"), "o");
    } else {
      SerializeValueMessageReplyInterface_SendValueMessageWithRecords_Params(&bad, "n", records, message, false,
                                                                             std::nullopt, "o");
    }
    // The distance 0x10000 is 65536 bytes from the field, far beyond what these short texts and
    // records fill. The validator is left out so that the reader has to notice it.
    Put<uint64_t>(bad, kMessageHeaderSize + c.field, 0x10000);
    // The count is taken before the call, since the list already holds the calls of the accepted
    // requests.
    const size_t calls = impl.calls.size();
    ReportWatch watch;
    EXPECT_EQ(ReplyTo(&stub, ValueMessageReplyInterfaceInfo(), &bad).size(), 0u) << c.field;
    EXPECT_TRUE(ReportedOnce(watch, kErrorDeserialization, c.ordinal)) << c.field;
    EXPECT_EQ(impl.calls.size(), calls);
  }
}

// Gives a different fixed answer from each method that replies with a text, so a reply also shows
// which method the stub called.
struct TextQueries : TextQueryInterface {
  void OpenUrlWithEndpoints(std::string url, std::unique_ptr<InterfaceEndpoint>, InterfaceEndpoint,
                            OpenUrlWithEndpointsCallback callback) override {
    asked.push_back("open " + url);
    std::move(callback).Run(true);
  }
  void QueryTwoTextsWithFlag(std::string first, std::string second, bool flag,
                             QueryTwoTextsWithFlagCallback callback) override {
    asked.push_back(first + " " + second + (flag ? " flag" : ""));
    std::move(callback).Run("flagged");
  }
  void QueryTwoTexts(std::string first, std::string second, QueryTwoTextsCallback callback) override {
    asked.push_back(first + " " + second);
    std::move(callback).Run("two");
  }
  void QueryText(std::string text, QueryTextCallback callback) override {
    asked.push_back(text);
    std::move(callback).Run("one");
  }
  void QueryDefault(QueryDefaultCallback callback) override {
    asked.push_back("default");
    std::move(callback).Run("default answer");
  }
  std::vector<std::string> asked;
};

// Table-driven: a case says how to send a request through the proxy, what it must look like on the
// wire, and what the implementation should see and answer.
TEST_F(EngineInterfacesTest, TextQueriesCarryTheirTextsAndFlagAndRepliesTheirAnswers) {
  // Makes a new callback on each use, because a once-callback can be handed over only once. The
  // answers are checked on the wire, so the callback has nothing to do.
  auto ignore = [] { return base::BindOnce([](std::string) {}); };
  struct Case {
    std::function<void(TextQueryInterfaceProxy&)> send;
    uint32_t id;
    // The size of the parameter struct: eight bytes of header and eight for each text pointer and
    // for the flag. Two texts and a flag give 32, no arguments give 8.
    uint32_t size;
    std::vector<std::string> texts;  // at 8, 16, ...
    int flag_at;                     // -1 without a flag
    std::string asked;
    std::string answer;
  };
  const Case cases[] = {
      {[&](TextQueryInterfaceProxy& p) { p.QueryTwoTextsWithFlag("one", "two", true, ignore()); },
       kTextQueryInterface_QueryTwoTextsWithFlagId, 32, {"one", "two"}, 24, "one two flag", "flagged"},
      {[&](TextQueryInterfaceProxy& p) { p.QueryTwoTexts("x", "", ignore()); }, kTextQueryInterface_QueryTwoTextsId,
       24, {"x", ""}, -1, "x ", "two"},
      {[&](TextQueryInterfaceProxy& p) { p.QueryText("only", ignore()); }, kTextQueryInterface_QueryTextId, 16,
       {"only"}, -1, "only", "one"},
      {[&](TextQueryInterfaceProxy& p) { p.QueryDefault(ignore()); }, kTextQueryInterface_QueryDefaultId, 8, {}, -1,
       "default", "default answer"},
  };
  TextQueries impl;
  // The stub and its implementation serve all the cases, while the proxy and its pipe are made
  // anew for each.
  TextQueryInterfaceStub stub(&impl);
  for (const Case& c : cases) {
    testing::ProxyPipe pipe(TextQueryInterfaceInfo());
    TextQueryInterfaceProxy proxy(pipe.endpoint);
    c.send(proxy);
    Message m = pipe.Next();
    EXPECT_EQ(m.method_id(), c.id);
    EXPECT_EQ(m.flags(), kMessageExpectsResponse);
    EXPECT_EQ(Get<uint32_t>(m, kMessageHeaderSize), c.size);
    // Text i has its pointer at 8 + 8 * i of the parameters. The empty second text in one case has
    // to be found as "" and not as "<null>".
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(TextAt(m, kMessageHeaderSize + 8 + 8 * i), c.texts[i]) << c.asked;
    if (c.flag_at >= 0) {
      EXPECT_EQ(Get<uint8_t>(m, kMessageHeaderSize + c.flag_at) & 1, 1);
    }
    ASSERT_TRUE(TextQueryInterfaceMessageValidator(&m));
    Message reply = ReplyTo(&stub, TextQueryInterfaceInfo(), &m);
    EXPECT_EQ(reply.method_id(), c.id);
    // Masks out the response bit, so further flags in the reply would not matter here.
    EXPECT_EQ(reply.flags() & kMessageIsResponse, kMessageIsResponse);
    EXPECT_EQ(TextAt(reply, kMessageHeaderSize + 8), c.answer);
    EXPECT_TRUE(TextQueryInterfaceReplyValidator(&reply));
    // Looks at the last entry, since the list grows from case to case. For "x" and an empty text
    // the entry is "x " with the blank that joins them.
    EXPECT_EQ(impl.asked.back(), c.asked);
  }

  // A text past the message is refused with the method's ordinal; the second text counts too.
  struct Refusal {
    uint32_t id;
    uint32_t field;
    uint32_t ordinal;
  };
  // For the two methods with two texts the second one is spoiled and the first left good, so a
  // stub that stopped checking after the first text would fail here.
  for (const Refusal& c : {Refusal{kTextQueryInterface_QueryTwoTextsWithFlagId, 16, 1},
                           Refusal{kTextQueryInterface_QueryTwoTextsId, 16, 2},
                           Refusal{kTextQueryInterface_QueryTextId, 8, 3}}) {
    Message bad(c.id, kMessageExpectsResponse);
    // One writer serves three method ids: the fields the other two methods read lie at the same
    // places in this larger struct. The stub goes by the id in the header, and the validator is
    // not asked.
    SerializeTextQueryInterface_QueryTwoTextsWithFlag_Params(&bad, "a", "b", false);  // texts at 8 and 16
    Put<uint64_t>(bad, kMessageHeaderSize + c.field, 0x10000);
    const size_t asked = impl.asked.size();
    ReportWatch watch;
    EXPECT_EQ(ReplyTo(&stub, TextQueryInterfaceInfo(), &bad).size(), 0u);
    EXPECT_TRUE(ReportedOnce(watch, kErrorDeserialization, c.ordinal)) << c.ordinal;
    EXPECT_EQ(impl.asked.size(), asked);
  }
}

// --- the three single-purpose interfaces, across a pipe -----------------------------------------

class RecordingSinks : public FlaggedListSink, public U64TableSink, public EndpointPairBinder {
 public:
  void PushFlaggedList(std::unique_ptr<media::FlaggedU64List> list) override {
    // The tests with a pipe call these methods from the callee's thread while the test's thread
    // waits, so the lists are written and read under the lock.
    std::lock_guard guard(lock);
    // A null list would be stored as an empty one, so the number of entries always equals the
    // number of calls.
    lists.push_back(list ? *list : media::FlaggedU64List{});
    // Signalled after the entry has been stored. A test that wakes up and takes the lock therefore
    // finds the entry in place.
    arrived.Signal();
  }
  void PushValueTable(std::unique_ptr<media::ValueTable> table) override {
    std::lock_guard guard(lock);
    tables.push_back(*table);
    arrived.Signal();
  }
  void PushNamedValue(int64_t value, std::string name) override {
    std::lock_guard guard(lock);
    named.emplace_back(value, name);
    arrived.Signal();
  }
  void BindEndpointPair(InterfaceEndpoint receiver, InterfaceEndpoint remote) override {
    std::lock_guard guard(lock);
    // True only if both endpoints arrived with something in them.
    pairs_valid = receiver.valid() && remote.valid();
    arrived.Signal();
  }
  std::mutex lock;
  // Resets itself when a wait returns. Two signals before one wait count as one, so a test has to
  // wait after each call it sends.
  base::WaitableEvent arrived{base::WaitableEvent::ResetPolicy::AUTOMATIC};
  std::vector<media::FlaggedU64List> lists;
  std::vector<media::ValueTable> tables;
  std::vector<std::pair<int64_t, std::string>> named;
  bool pairs_valid = false;
};

// The fixture supplies the threads and the pipe: a test starts the callee with a stub, and the
// caller where it sends through a proxy.
class SinglePurposeSinksTest : public PipePairTest {};

TEST_F(SinglePurposeSinksTest, AnEmptyListArrivesEmptyAndATableInPairOrder) {
  RecordingSinks sinks;
  FlaggedListSinkStub stub(&sinks);
  StartCallee(FlaggedListSinkInfo(), &stub);
  StartCaller(FlaggedListSinkInfo());
  FlaggedListSinkProxy proxy(caller_);
  // The proxy is used on the caller's thread, where its endpoint runs, and not on the test's own.
  testing::RunOn(caller_thread_, [&] {
    proxy.PushFlaggedList(std::make_unique<media::FlaggedU64List>(media::FlaggedU64List{true, {}}));
  });
  // Waits for the first list before the second is sent; otherwise both signals could fall together
  // and the second wait would not end.
  sinks.arrived.Wait();
  testing::RunOn(caller_thread_, [&] {
    proxy.PushFlaggedList(std::make_unique<media::FlaggedU64List>(media::FlaggedU64List{false, {5, -6}}));
  });
  sinks.arrived.Wait();
  std::lock_guard guard(sinks.lock);
  ASSERT_EQ(sinks.lists.size(), 2u);
  EXPECT_TRUE(sinks.lists[0].flag);
  EXPECT_TRUE(sinks.lists[0].values.empty());
  EXPECT_EQ(sinks.lists[1].values, (std::vector<int64_t>{5, -6}));

  // The empty list on the wire: an array of count 0.
  Message m(kFlaggedListSink_PushFlaggedListId, 0);
  auto empty = std::make_unique<media::FlaggedU64List>();
  SerializeFlaggedListSink_PushFlaggedList_Params(&m, empty);
  // Two steps: from the parameters to the list struct at +8, and from there to the values at +16.
  // An empty list is a real array of eight header bytes, not a null pointer.
  const uint32_t values = Target(m, Target(m, kMessageHeaderSize + 8) + 16);
  EXPECT_EQ(Get<uint32_t>(m, values), 8u);
  EXPECT_EQ(Get<uint32_t>(m, values + 4), 0u);
}

TEST_F(SinglePurposeSinksTest, ATableWithUnequalCountsIsRefusedBeforeTheStub) {
  RecordingSinks sinks;
  U64TableSinkStub stub(&sinks);
  // Only the receiving side is started. The spoiled message is written into the pipe directly, as
  // a proxy would not write one like it.
  StartCallee(U64TableSinkInfo(), &stub);
  // A table of two pairs as the proxy writes it: keys and values in pair order.
  Message good(kU64TableSink_PushValueTableId, 0);
  auto table = std::make_unique<media::ValueTable>(media::ValueTable{1, 2, {{9, -9}, {3, 4}}});
  SerializeU64TableSink_PushValueTable_Params(&good, table);
  // From the parameters to the table at +8 and from there to the map at +24, whose two pointers
  // lead to the keys and to the values.
  const uint32_t map = Target(good, Target(good, kMessageHeaderSize + 8) + 24);
  const uint32_t keys = Target(good, map + 8);
  const uint32_t values = Target(good, map + 16);
  // The first key is 9 although 3 is smaller: the writer keeps the order of the pairs and does not
  // sort them. The value of the second pair is at +16 of its array.
  EXPECT_EQ(Get<int64_t>(good, keys + 8), 9);
  EXPECT_EQ(Get<int64_t>(good, values + 16), 4);
  // The same with one value dropped from the count.
  Message bad(kU64TableSink_PushValueTableId, 0);
  // An equal table is written the same way, so the offset of the values found in the first message
  // holds for the second one too.
  auto same = std::make_unique<media::ValueTable>(*table);
  SerializeU64TableSink_PushValueTable_Params(&bad, same);
  // The count of the values drops to 1 while the keys keep 2; the array's size in bytes stays as
  // it was.
  Put<uint32_t>(bad, values + 4, 1);
  // Set up before the message is sent, because the report is made on another thread and could
  // otherwise come too early to be seen.
  ReportWatch watch;
  ASSERT_TRUE(bad.WriteTo(caller_pipe_));
  while (watch.reports().empty()) usleep(1000);
  // The code is the validator's own for unequal counts and not the one for failed reading, which
  // shows where the message was stopped. The table list must still be empty.
  EXPECT_TRUE(ReportedOnce(watch, kErrorMapCountMismatch, 0));
  std::lock_guard guard(sinks.lock);
  EXPECT_TRUE(sinks.tables.empty());
}

TEST_F(SinglePurposeSinksTest, TablesNamedValuesAndEndpointPairsCross) {
  RecordingSinks sinks;
  U64TableSinkStub stub(&sinks);
  StartCallee(U64TableSinkInfo(), &stub);
  StartCaller(U64TableSinkInfo());
  U64TableSinkProxy proxy(caller_);
  testing::RunOn(caller_thread_, [&] {
    // Key 9 occurs twice and has to arrive twice, in the same places. The table is a list of
    // pairs, not a map with unique keys.
    proxy.PushValueTable(std::make_unique<media::ValueTable>(media::ValueTable{1, 2, {{9, -9}, {3, 4}, {9, 0}}}));
  });
  sinks.arrived.Wait();
  testing::RunOn(caller_thread_, [&] { proxy.PushNamedValue(-5, "five"); });
  sinks.arrived.Wait();
  // Held to the end of the test. That does not block the part below, which uses a second sink with
  // a lock of its own.
  std::lock_guard guard(sinks.lock);
  ASSERT_EQ(sinks.tables.size(), 1u);
  EXPECT_EQ(sinks.tables[0], (media::ValueTable{1, 2, {{9, -9}, {3, 4}, {9, 0}}}));
  EXPECT_EQ(sinks.named, (std::vector<std::pair<int64_t, std::string>>{{-5, "five"}}));

  // The endpoint pair: both handles move into the message and out at the stub.
  RecordingSinks binder_sink;
  // This part needs no threads: the stub is called directly, and the endpoints are checked for
  // validity only.
  EndpointPairBinderStub binder(&binder_sink);
  core::IpcHandle a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &c, &d), core::kOk);
  Message pair(kEndpointPairBinder_BindEndpointPairId, 0);
  InterfaceEndpoint receiver(a);
  // The 3 given along with the handle is part of the endpoint on the wire, where it is found again
  // at +16.
  InterfaceEndpoint remote(c, 3);
  SerializeEndpointPairBinder_BindEndpointPair_Params(&pair, receiver, remote);
  EXPECT_EQ(Get<uint32_t>(pair, kMessageHeaderSize + 16), 3u);
  ASSERT_TRUE(EndpointPairBinderMessageValidator(&pair));
  EXPECT_TRUE(binder.Accept(&pair));
  EXPECT_TRUE(binder_sink.pairs_valid);
  // The ends a and c left with the message, so their peers are what remains to be closed.
  core::Close(b);
  core::Close(d);
}


// --- the frame policy struct into the frame policy record ----------------------------------------

// A frame policy {+8 flags, +16 no declarations, +24 map} with `keys` and the values of `tags`
// (0 true, 1 2.5, 2 enumeration 7, others as given).
Message FramePolicy(const std::vector<int32_t>& keys, const std::vector<uint32_t>& tags) {
  // Builds the bytes by hand, so that a test can have repeated ids, unsorted ids and unknown tags,
  // none of which has to come out of the record's own writer. The pieces are allocated in the
  // order of the pointers that lead to them.
  Message m(0, 0);
  const uint32_t at = NewStruct(m, 32);
  Put<int32_t>(m, at + 8, 5);
  // An array without elements is just its eight-byte header: the size is written as 8, and the
  // count is left at zero.
  const uint32_t declarations = m.Allocate(8);
  Put<uint32_t>(m, declarations, 8);
  Link(m, at + 16, declarations);
  const uint32_t map = NewStruct(m, 24);
  Link(m, at + 24, map);
  // The ids are 32-bit, so four of them take 8 + 4 * 4 = 24 bytes. The array headers are written
  // by hand because they hold a size and a count, not a struct's size and version.
  const uint32_t key_array = m.Allocate(static_cast<uint32_t>(8 + keys.size() * 4));
  Put<uint32_t>(m, key_array, static_cast<uint32_t>(8 + keys.size() * 4));
  Put<uint32_t>(m, key_array + 4, static_cast<uint32_t>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) Put<int32_t>(m, static_cast<uint32_t>(key_array + 8 + i * 4), keys[i]);
  Link(m, map + 8, key_array);
  // The values lie inline, sixteen bytes each: size at +0, tag at +4 and content at +8. Four of
  // them take 72 bytes with the header.
  const uint32_t values = m.Allocate(static_cast<uint32_t>(8 + tags.size() * 16));
  Put<uint32_t>(m, values, static_cast<uint32_t>(8 + tags.size() * 16));
  Put<uint32_t>(m, values + 4, static_cast<uint32_t>(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    const uint32_t u = static_cast<uint32_t>(values + 8 + i * 16);
    Put<uint32_t>(m, u, 16);
    Put<uint32_t>(m, u + 4, tags[i]);
    // A tag without a branch here leaves its eight content bytes as they were allocated, so the
    // tag is what a reader has to refuse.
    if (tags[i] == 0) Put<uint64_t>(m, u + 8, 1);
    if (tags[i] == 1) Put<double>(m, u + 8, 2.5);
    if (tags[i] == 2) Put<int32_t>(m, u + 8, 7);
  }
  Link(m, map + 16, values);
  return m;
}

TEST_F(EngineInterfacesTest, FramePolicyStructsReadIntoTheFramePolicyRecord) {
  // Gives id 3 the value true, id 1 the value 2.5, id 3 again the enumeration value 7, and id 2
  // the same 7. The second entry for id 3 has another type, so it is clear which of the two
  // survives.
  Message m = FramePolicy({3, 1, 3, 2}, {0, 1, 2, 2});
  ValidationContext context(m.data(), m.size());
  // The struct is the first thing after the message header, so the part already claimed ends
  // there.
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  ASSERT_TRUE(ValidateFramePolicyStruct(m.payload(), &context)) << context.error();
  PayloadReader reader(&m);
  render_common::FramePolicyRecord record;
  // The validator let the unsorted and repeated ids through, so putting them in order and dropping
  // the repeat is left to the reader.
  ASSERT_TRUE(render_common::ReadFramePolicyStruct(reader, kMessageHeaderSize, &record));
  EXPECT_EQ(record.sandbox_flags, 5u);
  EXPECT_TRUE(record.declarations.empty());
  // Sorted by id; the first value of the repeated id 3 is kept.
  ASSERT_EQ(record.required_values.size(), 3u);
  EXPECT_EQ(record.required_values[0].first, 1);
  EXPECT_EQ(record.required_values[0].second, render_common::DoublePolicyValue(2.5));
  EXPECT_EQ(record.required_values[1].first, 2);
  EXPECT_EQ(record.required_values[1].second.enum_value, 7);
  EXPECT_EQ(record.required_values[2].first, 3);
  EXPECT_EQ(record.required_values[2].second, render_common::BoolPolicyValue(true));
  // Written again, the record reads back the same; the values go in key order.
  Message again(0, 0);
  PayloadFragment f{&again};
  render_common::SerializeFramePolicyStruct(record, &f);
  ValidationContext written(again.data(), again.size());
  // The writer's fragment says where the struct went; the validator and the reader below both
  // start from that offset.
  written.claimed_end = written.data_begin() + static_cast<uint32_t>(f.offset);
  ASSERT_TRUE(ValidateFramePolicyStruct(again.data() + f.offset, &written)) << written.error();
  PayloadReader again_reader(&again);
  render_common::FramePolicyRecord reread;
  ASSERT_TRUE(render_common::ReadFramePolicyStruct(again_reader, static_cast<uint64_t>(f.offset), &reread));
  EXPECT_EQ(reread.sandbox_flags, record.sandbox_flags);
  EXPECT_TRUE(render_common::FramePolicyValuesEqual(reread.required_values, record.required_values));
  // An id that is no document-policy feature, and a tag no value has, are refused.
  for (const auto& [keys, tags] : {std::pair{std::vector<int32_t>{13}, std::vector<uint32_t>{0}},
                                    std::pair{std::vector<int32_t>{1}, std::vector<uint32_t>{3}}}) {
    Message bad = FramePolicy(keys, tags);
    PayloadReader r(&bad);
    render_common::FramePolicyRecord out;
    // The reader is asked directly, without a validator in front, so it has to refuse the unknown
    // id and the unknown tag by itself.
    EXPECT_FALSE(render_common::ReadFramePolicyStruct(r, kMessageHeaderSize, &out));
  }
}

// --- the versioned tree node -------------------------------------------------------------------

TEST_F(EngineInterfacesTest, TreeNodesAreWrittenAtTheNewestVersionAndReadFromOlderOnes) {
  // Sets fields from several versions of the struct and leaves text_1 unset, so that present,
  // absent and late fields are all written in one node.
  render_common::TreeNode root;
  root.text_2 = "two";
  root.texts = {"a", "b"};
  root.first = -1;
  root.fourth = 1 << 20;
  root.extent = std::make_unique<render_common::NodeExtent>();
  root.extent->size = {3, 4};
  root.extent->text = "extent";
  // The items can be of different types; a number and a text are put side by side so that both
  // forms are written.
  root.label.items = std::vector<render_common::NodeLabelItem>{uint64_t{9}, std::string("item")};
  root.name = "name";
  root.text_6 = "six";
  root.flag = true;
  root.text_8 = "eight";
  render_common::TreeNode child;
  child.label.flag = true;
  // Two empty nodes below the child make the tree three levels deep, so writing and reading have
  // to repeat themselves for nested children.
  child.children.resize(2);
  root.children.push_back(std::move(child));
  Message m(0, 0);
  PayloadFragment f{&m};
  render_common::SerializeTreeNode(root, &f);
  const uint32_t at = static_cast<uint32_t>(f.offset);
  // The newest form is 144 bytes long and carries version 6. A field added later would change both
  // numbers here.
  EXPECT_EQ(Get<uint32_t>(m, at), 144u);
  EXPECT_EQ(Get<uint32_t>(m, at + 4), 6u);
  EXPECT_EQ(Get<uint64_t>(m, at + 8), 0u) << "an absent text stays null";
  EXPECT_EQ(m.data()[at + 128] & 1, 1);
  ValidationContext context(m.data(), m.size());
  context.claimed_end = context.data_begin() + at;
  ASSERT_TRUE(ValidateTreeNodeStruct(m.data() + at, &context)) << context.error();
  PayloadReader reader(&m);
  render_common::TreeNode read;
  ASSERT_TRUE(render_common::ReadTreeNode(reader, at, &read));
  EXPECT_EQ(read, root);
  // Version 4 of the same bytes: the fields of versions 5 and 6 keep their defaults.
  Put<uint32_t>(m, at, 128);
  // The size 128 ends directly before the flag at +128. The bytes of the later fields are still in
  // the message, so their defaults below show that the reader goes by the version and does not
  // look past the older struct.
  Put<uint32_t>(m, at + 4, 4);
  render_common::TreeNode older;
  // The reader refers to the message that was just changed, so it can be used again, but it needs
  // a fresh node to show the defaults.
  ASSERT_TRUE(render_common::ReadTreeNode(reader, at, &older));
  EXPECT_EQ(older.name, "name");
  EXPECT_EQ(older.text_6, "six");
  EXPECT_FALSE(older.flag);
  EXPECT_FALSE(older.text_8);
}

TEST_F(EngineInterfacesTest, FrameTreeNodesAreWrittenInTheirFieldOrder) {
  render_common::FrameTreeNode root;
  root.frame_token = {1, 2};
  // The target has the kind 1 and a token of its own. The token's numbers differ from those of the
  // other two, so they can be told apart in the bytes.
  root.target = render_common::TypedToken{1, {3, 4}};
  root.kind = 1;
  root.attributes.origin = "https://a.test";
  root.attributes.name = "frame";
  root.attributes.declarations.resize(1);
  root.attributes.policy.required_values = render_common::BuildRequiredPolicyValues({{2, render_common::BoolPolicyValue(true)}});
  root.attributes.ids = {7};
  root.entry.text = "entry";
  root.entry.kind = 2;
  root.token = {5, 6};
  root.receiver_id = 11;
  root.remote_id = 12;
  root.children.resize(2);
  // With the two children and one grandchild under the second, the tree has four nodes.
  root.children[1].children.resize(1);
  Message m(0, 0);
  PayloadFragment f{&m};
  render_common::SerializeFrameTreeNode(root, &f);
  const uint32_t at = static_cast<uint32_t>(f.offset);
  EXPECT_EQ(Get<uint32_t>(m, at), 80u);
  // The target is a union inline at +16: its size there, its tag at +20 and its pointer at +24,
  // which is why +24 is in the list of pointer fields below.
  EXPECT_EQ(Get<uint32_t>(m, at + 20), 1u) << "the target's kind is the union's tag";
  // Each node lists its two endpoints: four nodes, eight ids, the root's first.
  ASSERT_EQ(m.associated_count(), 8u);
  // The endpoint ids travel in a list beside the payload. The root's two, 11 and 12, come first,
  // so a node's own ids are written before those of its children.
  EXPECT_EQ(m.associated()[0], 11u);
  EXPECT_EQ(m.associated()[1], 12u);
  // The typed token, the union's token, the attributes, the entry, the token, the pair and the
  // children follow each other in that order.
  std::vector<uint32_t> order;
  for (uint32_t field : {8u, 24u, 40u, 48u, 56u, 64u, 72u}) order.push_back(Target(m, at + field));
  // Objects written in field order lie at rising offsets. A null pointer behind the first would
  // count as 0 and break the order, so this also shows that those fields are filled.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // The context is also told how many associated ids the message has, since the nodes refer to
  // entries in that list.
  ValidationContext context(m.data(), m.size(), 0, m.associated_count());
  context.claimed_end = context.data_begin() + at;
  EXPECT_TRUE(ValidateFrameTreeNodeStruct(m.data() + at, &context)) << context.error() << " " << context.error_field();
  // The attributes' policy reads back.
  PayloadReader reader(&m);
  render_common::FramePolicyRecord policy;
  // From the node to the attributes at +40, and from there to the policy at +48, which is then
  // read on its own.
  ASSERT_TRUE(render_common::ReadFramePolicyStruct(reader, Target(m, Target(m, at + 40) + 48), &policy));
  EXPECT_TRUE(render_common::FramePolicyValuesEqual(policy.required_values, root.attributes.policy.required_values));
}

// The fuzzer's seeds (engine_input.h: target byte, interface byte, method byte, then the payload)
// into BRONTILE_WRITE_CORPUS.
void WriteSeed(const std::string& name, std::vector<uint8_t> prefix, const Message& m, uint32_t from = kMessageHeaderSize) {
  const char* dir = std::getenv("BRONTILE_WRITE_CORPUS");
  // A fatal assertion leaves this function only. The caller goes on, so a missing variable shows
  // up as one failure for each seed.
  ASSERT_TRUE(dir) << "BRONTILE_WRITE_CORPUS is not set";
  // The message header is left out of the seed, because the input format names the method by a
  // byte of the prefix. Everything from the given offset to the end of the message is taken.
  prefix.insert(prefix.end(), m.data() + from, m.data() + m.size());
  // Opened for writing from the start, so a seed of the same name is replaced.
  FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(prefix.data(), 1, prefix.size(), f);
  std::fclose(f);
}

// The DISABLED_ prefix keeps this out of a normal run; it has to be asked for with the test
// library's option for disabled tests. A change to the input format or to a struct's layout calls
// for new seeds.
TEST_F(EngineInterfacesTest, DISABLED_WriteSeeds) {
  render_common::TaggedPair pair;
  pair.lower = render_common::MakeArrayTaggedValueNode({render_common::MakeNumberTaggedValueNode(2.5)});
  pair.upper = render_common::MakeTextTaggedValueNode(u"z");
  {
    Message m(kTripleIdEventHost_OpenTripleChannelId, kMessageExpectsResponse);
    auto owned = std::make_unique<render_common::TaggedPair>(pair);
    SerializeTripleIdEventHost_OpenTripleChannel_Params(&m, 1, 2, 3, owned, true, 4);
    // The prefix reads: target 0 with validation, an interface byte that this target ignores, and
    // method 5, the ordinal of OpenTripleChannel.
    WriteSeed("triple-open-channel", {0x00, 0, 5}, m);
    // The same payload with bit 7 set, which takes it to the stub without the validator.
    WriteSeed("triple-open-channel-unchecked", {0x80, 0, 5}, m);
    // The pair alone, for the pair reader.
    WriteSeed("tagged-pair", {0x05}, m, Target(m, kMessageHeaderSize + 32));
  }
  {
    Message m(kTripleIdEventHost_QueryPairId, kMessageExpectsResponse);
    std::unique_ptr<render_common::TaggedPair> none;
    SerializeTripleIdEventHost_QueryPair_Params(&m, 1, 2, none);
    // Method 10 is QueryPair. The null pair takes the stub through its default pair.
    WriteSeed("triple-query-pair-null", {0x80, 0, 10}, m);
  }
  {
    Message m(kStatusSignalSink_SetKindAId, 0);
    Put<int32_t>(m, NewStruct(m, 16) + 8, 3);
    // Kind 3 passes the validator and is refused by the stub, so this seed starts on the path
    // where the two differ.
    WriteSeed("signal-kind-a-3", {0x01, 0, 5}, m);
  }
  {
    Message m(kReceiverBindingHost_SetWordPairId, 0);
    WordPair words{1, 2};
    SerializeReceiverBindingHost_SetWordPair_Params(&m, words);
    WriteSeed("word-pair", {0x02, 0, 2}, m);
  }
  {
    Message m(kTextServiceInterface_SetIdListId, 0);
    SerializeTextServiceInterface_SetIdList_Params(&m, std::vector<int32_t>{4, 5});
    // Target 3, interface 2 for the text service, and method 10, the last of its eleven.
    WriteSeed("text-service-id-list", {0x03, 2, 10}, m);
  }
  {
    Message m(kFlaggedListSink_PushFlaggedListId, 0);
    auto list = std::make_unique<media::FlaggedU64List>(media::FlaggedU64List{true, {}});
    SerializeFlaggedListSink_PushFlaggedList_Params(&m, list);
    // Target 4 with interface 0, the flagged list sink, and its method 0.
    WriteSeed("flagged-list-empty", {0x04, 0, 0}, m);
  }
  {
    Message m(kU64TableSink_PushValueTableId, 0);
    auto table = std::make_unique<media::ValueTable>(media::ValueTable{1, 2, {{9, -9}, {3, 4}}});
    SerializeU64TableSink_PushValueTable_Params(&m, table);
    // The table is cut out of the parameters that led to it. This works because wire pointers are
    // relative to their own field: they stay right when the bytes move together, and what the
    // table points to lies behind it.
    WriteSeed("value-table", {0x07}, m, Target(m, kMessageHeaderSize + 8));
    const uint32_t map = Target(m, Target(m, kMessageHeaderSize + 8) + 24);
    // Done after the good table has been written to its seed, because the change is made in the
    // same message.
    Put<uint32_t>(m, Target(m, map + 16) + 4, 1);
    // This one goes through interface 1 of target 4 with its whole parameters, so the unequal
    // counts meet the message validator.
    WriteSeed("value-table-unequal-counts", {0x04, 1, 0}, m);
  }
  {
    render_common::LabelledItemSet set;
    set.text = "s";
    render_common::LabelledItem item;
    // Here the label is a single text, where the writer test above uses a list of texts, so the
    // seed covers the other form.
    item.label = std::string("label");
    item.values[1] = render_common::MakeBinaryTaggedValueNode("b");
    set.items[-2] = item;
    Message m(0, 0);
    PayloadFragment f{&m};
    render_common::SerializeLabelledItemSet(set, &f);
    // Starts right after the message header, where the set itself was written, so no parameter
    // struct has to be skipped.
    WriteSeed("item-set", {0x06}, m);
  }
  {
    render_common::TreeNode node;
    node.text_1 = "t";
    node.children.resize(1);
    // An extent and one child, both with default contents, give the fuzzer the optional pointer
    // and the nested list to change.
    node.extent = std::make_unique<render_common::NodeExtent>();
    Message m(0, 0);
    PayloadFragment f{&m};
    render_common::SerializeTreeNode(node, &f);
    WriteSeed("tree-node", {0x08}, m);
  }
}

TEST(EngineCorpusTest, EveryInputIsHandledOrRefusedOnce) {
  // Runs the stored inputs through the same function as the fuzzer. The directory comes from
  // another variable than the one the seeds are written to, so reading and writing are set up
  // separately.
  testing::ExpectEveryCorpusFileRefusedAtMostOnce("BRONTILE_ENGINE_BINDINGS_CORPUS", testing::FeedEngineInput);
}

}  // namespace
}  // namespace ipc::bindings
