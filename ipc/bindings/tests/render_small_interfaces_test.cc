// The small rendering-engine interfaces: binders and texts, handle boxes, replies and pickled
// lists, process control with its codec maps, lookups, text exchange and hand-offs, the two
// dispatch styles and the interface-request interfaces. Stubs are fed the messages the proxies
// write (patched where a test needs a payload no proxy makes); calls that must cross go over real
// message pipes between two threads.
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/render/codec_maps_record.h"
#include "ipc/bindings/render/id_registry.h"
#include "ipc/bindings/render/media_records.h"
#include "ipc/bindings/render/validators.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/tests/full_request.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

using testing::PipePairTest;
using testing::RawReplyPipe;
using testing::ReadWhenThere;
using testing::ReportWatch;
using testing::RunOn;

// Offsets in a payload written by a proxy: a pointer field's target.
uint32_t TargetOf(const Message& m, uint32_t field) {
  uint64_t offset = 0;
  // The eight bytes are copied out instead of read through a cast pointer, so the field's
  // alignment does not matter. The field must lie wholly inside the payload, since nothing here
  // checks it.
  std::memcpy(&offset, m.payload() + field, 8);
  // A pointer field holds the distance from the field itself to its target, and 0 means null. A
  // field at 8 that holds 16 therefore leads to 8 + 16 = 24. Returning 0 for null is unambiguous,
  // because a target lies behind its field and so can never be at 0.
  return offset == 0 ? 0 : field + static_cast<uint32_t>(offset);
}
// Reads four bytes at a payload offset, that is, counted from behind the message header. The tests
// use it for struct sizes, element counts, inline numbers and handle indexes. The offset must
// leave four bytes before the payload's end.
uint32_t Word(const Message& m, uint32_t at) {
  uint32_t w = 0;
  std::memcpy(&w, m.payload() + at, 4);
  return w;
}
// Overwrites four payload bytes in place, leaving the message's size, its handles and all other
// fields as the proxy wrote them, so a test can trace a refusal to this one change.
void SetWord(Message& m, uint32_t at, uint32_t value) { std::memcpy(m.payload() + at, &value, 4); }
// Writes the raw relative offset, not a target position: 0 makes the field null, and 0x10000 makes
// it lead far behind these small messages.
void SetPointer(Message& m, uint32_t field, uint64_t value) { std::memcpy(m.payload() + field, &value, 8); }

// The one report a rejected message made.
::testing::AssertionResult ReportedOnce(ReportWatch& watch, int32_t code, uint32_t ordinal, bool response = false) {
  // Takes the reports once, so that the count and the fields compared below come from the same
  // list. No report and two reports both fail, and the count is put in the failure text.
  const auto reports = watch.reports();
  if (reports.size() != 1) return ::testing::AssertionFailure() << reports.size() << " reports";
  // Code, ordinal and direction must all match. The ordinal is the method's place in its
  // interface, not the method id in the message header. In these tests code 17 goes with a refusal
  // by a stub, while the validators report other codes such as 8 or 14.
  if (reports[0].code != code || reports[0].ordinal != ordinal || reports[0].is_response != response)
    return ::testing::AssertionFailure() << "code " << reports[0].code << " ordinal " << reports[0].ordinal
                                         << " response " << reports[0].is_response;
  return ::testing::AssertionSuccess();
}

// --- binder and text interfaces ----------------------------------------------------------------

class BinderSink : public GenericBinderInterface, public NamedBinderInterface, public EndpointNumberInterface,
                   public TextSinkInterface, public TextNoticeInterface {
 public:
  // The sink notes each call as text and runs the callback inside the call. One sink stands behind
  // the stubs of several interfaces, so a message that reached the wrong operation shows up as a
  // wrong text in calls.
  void Ping(PingCallback callback) override {
    calls.push_back("Ping");
    std::move(callback).Run();
  }
  void BindGenericReceiver(std::optional<GenericReceiverWire> receiver) override {
    Take("BindGenericReceiver", std::move(receiver));
  }
  void SignalA() override { calls.push_back("SignalA"); }
  // Notes only whether the endpoint was valid on arrival; the endpoint itself is not kept beyond
  // the call.
  void BindReceiver(InterfaceEndpoint receiver) override {
    calls.push_back("BindReceiver");
    valid_endpoint = receiver.valid();
  }
  void SignalB() override { calls.push_back("SignalB"); }
  void BindNamedPipe(std::string name, InterfaceEndpoint pipe) override {
    calls.push_back("BindNamedPipe " + name);
    valid_endpoint = pipe.valid();
  }
  void BindGenericReceiverA(std::optional<GenericReceiverWire> receiver) override {
    Take("BindGenericReceiverA", std::move(receiver));
  }
  void BindGenericReceiverB(std::optional<GenericReceiverWire> receiver) override {
    Take("BindGenericReceiverB", std::move(receiver));
  }
  void SetNumber(int32_t value) override { calls.push_back("SetNumber " + std::to_string(value)); }
  void BindNumberedEndpoint(int32_t number, PendingAssociated endpoint) override {
    calls.push_back("BindNumberedEndpoint " + std::to_string(number));
    valid_endpoint = endpoint.valid();
  }
  void SendText(std::string text) override { calls.push_back("SendText " + text); }
  // Signals after the call is noted, so that a thread that waits on arrived finds the text in
  // calls.
  void SendNotice(std::string text) override {
    calls.push_back("SendNotice " + text);
    arrived.Signal();
  }

  // Shared by the three generic-receiver operations. An absent receiver is noted as "empty", so
  // BindGenericReceiverB without one becomes "BindGenericReceiverB empty", while one with a name
  // gets that name appended. valid_endpoint needs both a receiver and a valid pipe in it. The
  // signal comes last, when both members are already written.
  void Take(const char* name, std::optional<GenericReceiverWire> receiver) {
    calls.push_back(std::string(name) + (receiver ? " " + receiver->name : " empty"));
    valid_endpoint = receiver && receiver->pipe.valid();
    arrived.Signal();
  }

  // In the pipe test this is written on the callee's thread and read by the test's thread; waiting
  // on arrived first is what puts the write before the read.
  std::vector<std::string> calls;
  // Holds the answer of the last call that carried an endpoint. Calls without one, such as
  // SignalA, leave the old value, so a test that expects false sets it to true beforehand.
  bool valid_endpoint = false;
  // Resets itself after releasing one wait, so two signals with no wait between them count as one.
  // A test that makes two calls has to wait after the first before it makes the second.
  base::WaitableEvent arrived{base::WaitableEvent::ResetPolicy::AUTOMATIC};
};

// Builds one message per method id of the interface, each with its own serializer, then passes it
// through the validator, the responder form and the plain form in turn. The text in the case is
// the exact entry the sink must have noted.
TEST(BinderInterfacesTest, EveryNamedBinderIdReachesItsOperationAndNoneTakesAResponder) {
  testing::EnsureTestSetUp();
  BinderSink sink;
  NamedBinderInterfaceStub stub(&sink);
  // Keeps the other ends of the pipes made for the messages. They stay open until the messages
  // have been dispatched and are closed at the end of the test.
  std::vector<IpcHandle> far;
  struct Case {
    const char* expected;
    Message message;
  };
  std::vector<Case> cases;
  // Creates the message from the id and lets the writer fill its payload. The finished message is
  // moved into the case, together with any handle the serializer has attached to it.
  auto add = [&](const char* expected, uint32_t id, auto&& write) {
    Message m(id, 0);
    write(&m);
    cases.push_back({expected, std::move(m)});
  };
  add("SignalA", kNamedBinderInterface_SignalAId, [](Message* m) { SerializeNamedBinderInterface_SignalA_Params(m); });
  add("BindReceiver", kNamedBinderInterface_BindReceiverId, [&](Message* m) {
    InterfaceEndpoint end = testing::NewPipeEnd(&far);
    SerializeNamedBinderInterface_BindReceiver_Params(m, end);
  });
  add("SignalB", kNamedBinderInterface_SignalBId, [](Message* m) { SerializeNamedBinderInterface_SignalB_Params(m); });
  add("BindNamedPipe engine.Pipe", kNamedBinderInterface_BindNamedPipeId, [&](Message* m) {
    InterfaceEndpoint end = testing::NewPipeEnd(&far);
    SerializeNamedBinderInterface_BindNamedPipe_Params(m, "engine.Pipe", end);
  });
  add("BindGenericReceiverA engine.A", kNamedBinderInterface_BindGenericReceiverAId, [&](Message* m) {
    std::optional<GenericReceiverWire> r = GenericReceiverWire{"engine.A", testing::NewPipeEnd(&far)};
    SerializeNamedBinderInterface_BindGenericReceiverA_Params(m, r);
  });
  add("BindGenericReceiverB empty", kNamedBinderInterface_BindGenericReceiverBId, [](Message* m) {
    std::optional<GenericReceiverWire> r;
    SerializeNamedBinderInterface_BindGenericReceiverB_Params(m, r);
  });
  add("SetNumber -4", kNamedBinderInterface_SetNumberId,
      [](Message* m) { SerializeNamedBinderInterface_SetNumber_Params(m, -4); });
  for (Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_TRUE(NamedBinderInterfaceMessageValidator(&c.message));
    // Cleared for each message, so the empty check after the refused form and the one-entry check
    // after the accepted form speak of this message alone.
    sink.calls.clear();
    // Only Accept dispatches: the responder form refuses every id of this interface.
    RawReplyPipe pipe;
    EXPECT_FALSE(stub.AcceptWithResponder(&c.message, pipe.MakeResponder(NamedBinderInterfaceInfo())));
    EXPECT_TRUE(sink.calls.empty());
    // The same message is dispatched again after the responder form refused it, so the refusal
    // must not have used up its payload or its handle.
    EXPECT_TRUE(stub.Accept(&c.message));
    ASSERT_EQ(sink.calls, std::vector<std::string>{c.expected});
  }
  // The lookup goes by the method id in the header, so it still answers for a message that was
  // already dispatched. cases[2] is the SignalB message.
  EXPECT_NE(NamedBinderInterfaceMethodInfo(cases[2].message), nullptr);
  Message other(kTextNoticeInterface_SendNoticeId, 0);
  SerializeTextNoticeInterface_SendNotice_Params(&other, "x");
  // A well-formed message of another interface is refused because its id is not one of this
  // stub's, and the lookup returns null for the same id.
  EXPECT_FALSE(stub.Accept(&other));
  EXPECT_EQ(NamedBinderInterfaceMethodInfo(other), nullptr);
  for (IpcHandle h : far) core::Close(h);
}

// Hands each stub a request whose first pointer field cannot be followed, without running a
// validator first, so that the stub's own read has to refuse it. The sink must stay untouched and
// the one report must carry the method's ordinal.
TEST(BinderInterfacesTest, UnreadableNamesAreReportedWithTheirOrdinal) {
  testing::EnsureTestSetUp();
  BinderSink sink;
  NamedBinderInterfaceStub named(&sink);
  TextSinkInterfaceStub text_sink(&sink);
  TextNoticeInterfaceStub notice(&sink);
  GenericBinderInterfaceStub generic(&sink);
  // A string pointer that leads past the message.
  const auto broken = [](Message& m, uint32_t field) { SetPointer(m, field, 0x10000); };
  struct Case {
    MessageReceiver* stub;
    uint32_t id;
    uint32_t ordinal;
  };
  // The ordinals differ from the ids: BindNamedPipe is the fourth method of its interface and so
  // reports 3, while SendText and SendNotice come first in theirs and report 0.
  for (const Case& c : {Case{&named, kNamedBinderInterface_BindNamedPipeId, 3},
                        Case{&named, kNamedBinderInterface_BindGenericReceiverAId, 4},
                        Case{&named, kNamedBinderInterface_BindGenericReceiverBId, 5},
                        Case{&text_sink, kTextSinkInterface_SendTextId, 0},
                        Case{&notice, kTextNoticeInterface_SendNoticeId, 0},
                        Case{&generic, kGenericBinderInterface_BindGenericReceiverId, 1}}) {
    SCOPED_TRACE(c.id);
    ReportWatch watch;
    Message m(c.id, 0);
    // One hand-made 24-byte struct serves all six methods, as each has its first pointer field at
    // 8. Allocate returns a position counted from the start of the message, which is why the
    // header is written through data() and not through payload().
    const uint32_t s = m.Allocate(24);
    InitStructHeader(m.data() + s, 24);
    broken(m, 8);
    // Names no handle at 16, so a method that has a handle index there does not take the word for
    // index 0 of a message that carries no handles.
    SetWord(m, 16, kInvalidHandleIndex);
    sink.calls.clear();
    EXPECT_FALSE(c.stub->Accept(&m));
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_TRUE(ReportedOnce(watch, 17, c.ordinal));
  }
}

// An unset PendingAssociated is written as the invalid index, and reading that index gives back an
// unset holder. The number 12 in the same message must arrive unharmed, since the empty endpoint
// is no reason for the stub to refuse.
TEST(BinderInterfacesTest, AnEndpointIndexThatNamesNothingGivesAnEmptyHolder) {
  testing::EnsureTestSetUp();
  BinderSink sink;
  EndpointNumberInterfaceStub stub(&sink);
  Message m(kEndpointNumberInterface_BindNumberedEndpointId, 0);
  PendingAssociated none;
  SerializeEndpointNumberInterface_BindNumberedEndpoint_Params(&m, 12, none);
  EXPECT_EQ(Word(m, 12), kInvalidHandleIndex);
  // Starts as true, so the false expected below can only come from the call.
  sink.valid_endpoint = true;
  EXPECT_TRUE(stub.Accept(&m));
  EXPECT_EQ(sink.calls, std::vector<std::string>{"BindNumberedEndpoint 12"});
  EXPECT_FALSE(sink.valid_endpoint);
}

// Sends Ping through the stub with a responder on a raw pipe and reads the reply from the far end.
// The reply must repeat the method id, request id and trace id, replace the expects-response flag
// with the is-response flag, and keep the synchronous flag if the request had it.
TEST(BinderInterfacesTest, PingRepliesCarryTheRequestsIdsAndTheSynchronousFlag) {
  testing::EnsureTestSetUp();
  BinderSink sink;
  GenericBinderInterfaceStub stub(&sink);
  struct Case {
    uint32_t request_flags;
    uint32_t reply_flags;
  };
  for (const Case& c : {Case{kMessageExpectsResponse, kMessageIsResponse},
                        Case{kMessageExpectsResponse | kMessageIsSync, kMessageIsResponse | kMessageIsSync}}) {
    RawReplyPipe pipe;
    Message request(kGenericBinderInterface_PingId, c.request_flags);
    SerializeGenericBinderInterface_Ping_Params(&request);
    // The id needs 37 bits, so a reply that kept only the lower 32 would not match.
    request.set_request_id(0x1234567890ull);
    request.set_trace_id(77);
    ASSERT_TRUE(GenericBinderInterfaceMessageValidator(&request));
    EXPECT_TRUE(stub.AcceptWithResponder(&request, pipe.MakeResponder(GenericBinderInterfaceInfo())));
    Message reply = ReadWhenThere(pipe.far_end);
    // The header has to be there before the checks below read its fields, hence the assertion that
    // ends the test.
    ASSERT_TRUE(reply.has_header());
    EXPECT_EQ(reply.method_id(), kGenericBinderInterface_PingId);
    EXPECT_EQ(reply.flags(), c.reply_flags);
    EXPECT_EQ(reply.request_id(), 0x1234567890ull);
    EXPECT_EQ(reply.trace_id(), 77u);
    // A reply without values is still a struct: its 8-byte header follows the message header and
    // nothing else does.
    EXPECT_EQ(reply.size(), kMessageHeaderSize + 8);
    EXPECT_TRUE(GenericBinderInterfaceReplyValidator(&reply));
  }
  // Ping is not one-way, and BindGenericReceiver takes no responder.
  Message ping(kGenericBinderInterface_PingId, kMessageExpectsResponse);
  SerializeGenericBinderInterface_Ping_Params(&ping);
  // The flag in the header does not decide which form takes a message; the method does. Ping
  // carries the expects-response flag here and Accept still refuses it, and in the same way the
  // responder form refuses the one-way BindGenericReceiver below.
  EXPECT_FALSE(stub.Accept(&ping));
  RawReplyPipe pipe;
  Message bind(kGenericBinderInterface_BindGenericReceiverId, 0);
  std::optional<GenericReceiverWire> none;
  SerializeGenericBinderInterface_BindGenericReceiver_Params(&bind, none);
  EXPECT_FALSE(stub.AcceptWithResponder(&bind, pipe.MakeResponder(GenericBinderInterfaceInfo())));
}

class BinderPipeTest : public PipePairTest {};

// Sends the absent receiver first and the named one second, over a real pipe. As valid_endpoint
// keeps the last answer, the true at the end belongs to the named receiver.
TEST_F(BinderPipeTest, GenericReceiversCrossWithTheirPipeOrArriveEmpty) {
  BinderSink sink;
  GenericBinderInterfaceStub generic_stub(&sink);
  StartCallee(GenericBinderInterfaceInfo(), &generic_stub);
  StartCaller(GenericBinderInterfaceInfo());
  std::vector<IpcHandle> far;
  RunOn(caller_thread_, [&] {
    std::optional<GenericReceiverWire> none;
    GenericBinderProxy(caller_).BindGenericReceiver(none);
  });
  // Waits between the two calls because arrived resets itself: with both calls sent first, their
  // signals could merge and the second wait would never return.
  sink.arrived.Wait();
  RunOn(caller_thread_, [&] {
    std::optional<GenericReceiverWire> named = GenericReceiverWire{"engine.Widget", testing::NewPipeEnd(&far)};
    GenericBinderProxy(caller_).BindGenericReceiver(named);
  });
  sink.arrived.Wait();
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"BindGenericReceiver empty", "BindGenericReceiver engine.Widget"}));
  EXPECT_TRUE(sink.valid_endpoint);
  for (IpcHandle h : far) core::Close(h);
}

// --- handle box, replies and pickled lists -----------------------------------------------------

class HandleAndListSink : public HandleBoxInterface, public TwoReplyInterface, public PickledRecordsInterface {
 public:
  // The box holds a raw handle that nobody else closes, so the sink closes it once it has noted
  // it. The handle check comes after the box check, since an absent box has no handle to look at.
  void SendHandleBox(std::optional<HandleBoxRecord> box, InterfaceEndpoint receiver) override {
    got_box = box.has_value();
    got_handle = box && box->handle != 0;
    if (got_handle) core::Close(box->handle);
    got_receiver = receiver.valid();
  }
  // Answers true from within the call; the tests here use the sibling method SetNumberWithReply.
  void QueryReply(QueryReplyCallback callback) override { std::move(callback).Run(true); }
  void SetNumberWithReply(int32_t number, SetNumberWithReplyCallback callback) override {
    numbers.push_back(number);
    std::move(callback).Run();
  }
  void SendPickledList(std::vector<render::StreamRecord> list) override { lists.push_back(std::move(list)); }

  bool got_box = false, got_handle = false, got_receiver = false;
  std::vector<int32_t> numbers;
  std::vector<std::vector<render::StreamRecord>> lists;
};

// Runs once without and once with a box, through the same stub. The pointer at payload offset 8
// must be null exactly when the box is absent, and the receiver has to arrive either way.
TEST(HandleAndListInterfacesTest, AnEmptyHandleBoxTravelsAsANullPointer) {
  testing::EnsureTestSetUp();
  HandleAndListSink sink;
  HandleBoxInterfaceStub stub(&sink);
  std::vector<IpcHandle> far;
  for (bool with_box : {false, true}) {
    SCOPED_TRACE(with_box);
    Message m(kHandleBoxInterface_SendHandleBoxId, 0);
    std::optional<HandleBoxRecord> box;
    // release() takes the handle out of the endpoint, so that the box becomes its one holder and
    // the endpoint does not hold it as well.
    if (with_box) box = HandleBoxRecord{testing::NewPipeEnd(&far).release(), true};
    InterfaceEndpoint receiver = testing::NewPipeEnd(&far);
    SerializeHandleBoxInterface_SendHandleBox_Params(&m, box, receiver);
    EXPECT_EQ(TargetOf(m, 8) != 0, with_box);
    ASSERT_TRUE(HandleBoxInterfaceMessageValidator(&m));
    EXPECT_TRUE(stub.Accept(&m));
    EXPECT_EQ(sink.got_box, with_box);
    EXPECT_EQ(sink.got_handle, with_box);
    EXPECT_TRUE(sink.got_receiver);
  }
  for (IpcHandle h : far) core::Close(h);
}

// Sends a request with chosen ids through the stub and compares the reply's header with them. The
// number 31 must reach the implementation once.
TEST(HandleAndListInterfacesTest, SetNumberRepliesCopyTheRequestsIds) {
  testing::EnsureTestSetUp();
  HandleAndListSink sink;
  TwoReplyInterfaceStub stub(&sink);
  RawReplyPipe pipe;
  Message request(kTwoReplyInterface_SetNumberWithReplyId, kMessageExpectsResponse);
  SerializeTwoReplyInterface_SetNumberWithReply_Params(&request, 31);
  request.set_request_id(9001);
  request.set_trace_id(5);
  ASSERT_TRUE(TwoReplyInterfaceMessageValidator(&request));
  // The plain form refuses a method that replies and must leave the request usable, because the
  // same message goes through the responder form next. That numbers later holds a single 31 shows
  // that the refused attempt called nothing.
  EXPECT_FALSE(stub.Accept(&request));
  EXPECT_TRUE(stub.AcceptWithResponder(&request, pipe.MakeResponder(TwoReplyInterfaceInfo())));
  EXPECT_EQ(sink.numbers, std::vector<int32_t>{31});
  Message reply = ReadWhenThere(pipe.far_end);
  EXPECT_EQ(reply.method_id(), kTwoReplyInterface_SetNumberWithReplyId);
  EXPECT_EQ(reply.flags(), kMessageIsResponse);
  EXPECT_EQ(reply.request_id(), 9001u);
  EXPECT_EQ(reply.trace_id(), 5u);
  EXPECT_TRUE(TwoReplyInterfaceReplyValidator(&reply));
}

// The lookup needs only a message header, so the messages here carry an id and no payload.
TEST(HandleAndListInterfacesTest, TheFiveMethodLookupAnswersItsIdsOnly) {
  const uint32_t ids[] = {kFiveMethodInterface_FirstSignalId, kFiveMethodInterface_SecondSignalId,
                          kFiveMethodInterface_ThirdSignalId, kFiveMethodInterface_FourthSignalId,
                          kFiveMethodInterface_FifthSignalId};
  for (uint32_t id : ids) EXPECT_NE(FiveMethodInterfaceMethodInfo(Message(id, 0)), nullptr) << id;
  // Pins the first id to its own entry; the loop above would also pass if all five ids gave the
  // same pointer.
  EXPECT_EQ(FiveMethodInterfaceMethodInfo(Message(ids[0], 0)), &FiveMethodInterface_FirstSignal_StableHash);
  EXPECT_EQ(FiveMethodInterfaceMethodInfo(Message(0x67dbf001, 0)), nullptr);
}

// Two records for the list tests. The first has every part filled, with a negative value and kind
// 3, next to the value 4 that a later test sees refused. The second leaves span and picture at
// their defaults, so defaults cross in the same list as set values.
std::vector<render::StreamRecord> TwoStreams() {
  render::StreamRecord a;
  a.stream_value = -7;
  a.stream_kind = 3;
  a.span = {1000, 33333};
  a.picture = {640, 480, 12, 4096};
  render::StreamRecord b;
  b.stream_value = 2;
  b.stream_kind = 1;
  return {a, b};
}

// Covers a list of two, an empty list and a null array. The sink must be called once in all three
// cases, and the null array must be read as the empty list it is compared with.
TEST(HandleAndListInterfacesTest, PickledListsComeBackEqualAndEmptyOrNullListsAreEmpty) {
  testing::EnsureTestSetUp();
  HandleAndListSink sink;
  PickledRecordsInterfaceStub stub(&sink);
  struct Case {
    std::vector<render::StreamRecord> list;
    bool null_array;
  };
  for (const Case& c : {Case{TwoStreams(), false}, Case{{}, false}, Case{{}, true}}) {
    Message m(kPickledRecordsInterface_SendPickledListId, 0);
    SerializePickledRecordsInterface_SendPickledList_Params(&m, c.list);
    const uint32_t array = TargetOf(m, 8);
    // An empty list is written as an array with count 0 and not as a null pointer, so the null
    // case has to be patched in afterwards.
    ASSERT_NE(array, 0u);
    EXPECT_EQ(Word(m, array + 4), c.list.size());
    if (c.null_array) SetPointer(m, 8, 0);
    ASSERT_TRUE(PickledRecordsInterfaceMessageValidator(&m));
    sink.lists.clear();
    EXPECT_TRUE(stub.Accept(&m));
    ASSERT_EQ(sink.lists.size(), 1u);
    EXPECT_EQ(sink.lists[0], c.list);
  }
}

// Damages the second of two records, so the first one reads well before the failure. The whole
// list must be refused nevertheless: no partial list reaches the sink, and there is a single
// report with ordinal 0.
TEST(HandleAndListInterfacesTest, AStreamKindOutsideItsRangeOrANullElementFailsTheList) {
  testing::EnsureTestSetUp();
  HandleAndListSink sink;
  PickledRecordsInterfaceStub stub(&sink);
  for (int patch = 0; patch < 2; ++patch) {
    ReportWatch watch;
    Message m(kPickledRecordsInterface_SendPickledListId, 0);
    SerializePickledRecordsInterface_SendPickledList_Params(&m, TwoStreams());
    const uint32_t array = TargetOf(m, 8);
    if (patch == 0) {
      // The second record's kind: its pickle payload's second word.
      const uint32_t blob = TargetOf(m, array + 16);
      // From the array, element 1 is the pointer at 8 + 8 = 16. The blob's field at 8 leads to its
      // bytes, which begin with an 8-byte array header: the stream value lies at 8 and the kind at
      // 12. The kind becomes 4, one more than the 3 that the first record carries.
      SetWord(m, TargetOf(m, blob + 8) + 12, 4);
    } else {
      // A null element is refused, although a null array in place of the whole list is accepted as
      // empty.
      SetPointer(m, array + 16, 0);
    }
    sink.lists.clear();
    EXPECT_FALSE(stub.Accept(&m));
    EXPECT_TRUE(sink.lists.empty());
    EXPECT_TRUE(ReportedOnce(watch, 17, 0));
  }
}

// Calls the list reader directly, first with a vector of the right size and then with one that is
// too long.
TEST(HandleAndListInterfacesTest, ReadingIntoAListOfTheRightSizeReusesItsStorage) {
  testing::EnsureTestSetUp();
  Message m(kPickledRecordsInterface_SendPickledListId, 0);
  const std::vector<render::StreamRecord> sent = TwoStreams();
  SerializePickledRecordsInterface_SendPickledList_Params(&m, sent);
  PayloadReader r(&m);
  // The reader counts positions from the start of the message while TargetOf counts from the
  // payload, so the header size has to be added.
  const uint64_t array = kMessageHeaderSize + TargetOf(m, 8);
  std::vector<render::StreamRecord> list(2);
  // Remembers the buffer's address before the read. Were the vector rebuilt instead of filled in
  // place, the address could change, and the comparison below would show it.
  const render::StreamRecord* storage = list.data();
  ASSERT_TRUE(render::ReadPickledList(r, array, &list));
  EXPECT_EQ(list.data(), storage);
  EXPECT_EQ(list, sent);
  // Five elements for a list of two: the read has to drop the surplus three, or the comparison
  // with sent fails.
  std::vector<render::StreamRecord> longer(5);
  ASSERT_TRUE(render::ReadPickledList(r, array, &longer));
  EXPECT_EQ(longer, sent);
  // Clears from index 1 on, so that of the two records read only the first is left.
  render::ClearStreamRecordList(&longer, 1);
  EXPECT_EQ(longer, std::vector<render::StreamRecord>{sent[0]});
}

// --- process control ---------------------------------------------------------------------------

class ProcessSink : public ProcessControlInterface {
 public:
  // The operations are noted as numbers, 0 to 15 in the order of their declaration here, and those
  // whose values are checked also store their arguments. Endpoints are not looked at.
  void BindReceiverAndRemote(InterfaceEndpoint, InterfaceEndpoint) override { calls.push_back(0); }
  // The handle is raw and comes with the call, so the sink closes it; 0 stands for no handle and
  // must not be closed.
  void SetHandleAndRemote(IpcHandle handle, InterfaceEndpoint) override {
    if (handle) core::Close(handle);
    calls.push_back(1);
  }
  void SetKindAndNumber(int32_t k, double n) override {
    calls.push_back(2);
    kind = k;
    number = n;
  }
  // The times are stored as plain microsecond counts, so the test can compare them with numbers.
  // An absent optional time has to be mapped by hand to an absent number, since o may be
  // dereferenced only when it is set.
  void SetKindAndTimes(int32_t k, ProcessTimeValue t, std::optional<ProcessTimeValue> o, uint64_t r) override {
    calls.push_back(3);
    kind = k;
    time = t.us;
    optional_time = o ? std::optional<int64_t>(o->us) : std::nullopt;
    raw = r;
  }
  void SetFlagA(bool) override { calls.push_back(4); }
  void SetExternalRecord(ProcessExternalRecord) override { calls.push_back(5); }
  void SetCount(uint32_t) override { calls.push_back(6); }
  // Takes over the record the stub made. Tests reset maps before a message that should be refused,
  // so a null pointer afterwards means that the call was not made.
  void SetCodecMaps(std::unique_ptr<render::CodecMapsRecord> m) override {
    calls.push_back(7);
    maps = std::move(m);
  }
  void SetFlagB(bool) override { calls.push_back(8); }
  // Answers with 3 and true inside the call, so the reply is on its way by the time the operation
  // returns.
  void QueryState(QueryStateCallback callback) override {
    calls.push_back(9);
    std::move(callback).Run(3, true);
  }
  void SetTwoInts(int32_t, int32_t) override { calls.push_back(10); }
  void Notify() override { calls.push_back(11); }
  void SetFlagC(bool) override { calls.push_back(12); }
  void SetFlagD(bool) override { calls.push_back(13); }
  void SetFlagE(bool) override { calls.push_back(14); }
  void SetUserAgent(std::string text, std::optional<UserAgentMetadataWire> m, std::vector<std::string> l,
                    std::optional<StringListHolder> o) override {
    calls.push_back(15);
    user_agent = text;
    metadata = std::move(m);
    list = std::move(l);
    optional_list = std::move(o);
  }

  std::vector<int> calls;
  // Starts at -1, a value the kind's range excludes, so it cannot be taken for a kind that
  // arrived.
  int32_t kind = -1;
  double number = 0;
  int64_t time = 0;
  std::optional<int64_t> optional_time;
  uint64_t raw = 0;
  std::unique_ptr<render::CodecMapsRecord> maps;
  std::string user_agent;
  std::optional<UserAgentMetadataWire> metadata;
  std::vector<std::string> list;
  std::optional<StringListHolder> optional_list;
};

// A record with its flag set, a negative optional count and maps of one and two entries. map_two
// stays empty, so an empty map is written beside filled ones. The two codec_counts entries are
// what the key tests below patch.
render::CodecMapsRecord FullCodecMaps() {
  render::CodecMapsRecord maps;
  maps.flag_two = true;
  maps.codec_counts = {{3, 7}, {4, 9}};
  maps.optional_count = -12;
  maps.map_one = {{-1, 100}, {8, 200}};
  maps.map_three = {{5, 0}};
  return maps;
}

// The serializer takes an owned record, so the given one is copied first. The caller keeps its own
// record unchanged and can compare it with what arrives.
Message CodecMapsMessage(const render::CodecMapsRecord& record) {
  Message m(kProcessControlInterface_SetCodecMapsId, 0);
  auto owned = std::make_unique<render::CodecMapsRecord>(record);
  SerializeProcessControlInterface_SetCodecMaps_Params(&m, owned);
  return m;
}

// The payload offsets of the codec maps struct's key and value arrays of codec_counts.
struct CodecArrays {
  uint32_t keys, values;
};
CodecArrays CodecCountArrays(const Message& m) {
  const uint32_t record = TargetOf(m, 8);
  // The codec_counts pointer lies at 16 in the record. A map is a 24-byte struct, an 8-byte header
  // and then the pointers to its key and value arrays at 8 and 16. Each step follows one relative
  // pointer, so the results are payload offsets that Word and SetWord can use, as long as none of
  // the pointers is null.
  const uint32_t map = TargetOf(m, record + 16);
  return {TargetOf(m, map + 8), TargetOf(m, map + 16)};
}

// Sends a filled and a default record through the validator and the stub. The comparison covers
// the whole record, so the absent optional count and the empty maps of the default one are checked
// too.
TEST(ProcessControlTest, CodecMapsComeBackEqual) {
  testing::EnsureTestSetUp();
  ProcessSink sink;
  ProcessControlInterfaceStub stub(&sink);
  for (const render::CodecMapsRecord& record : {FullCodecMaps(), render::CodecMapsRecord{}}) {
    Message m = CodecMapsMessage(record);
    ASSERT_TRUE(ProcessControlInterfaceMessageValidator(&m));
    EXPECT_TRUE(stub.Accept(&m));
    ASSERT_NE(sink.maps, nullptr);
    EXPECT_EQ(*sink.maps, record);
  }
}

// Patches the second key of [3, 4] to each case's value. Key 3 repeats the first key and leaves
// just {3: 7}, as the first entry wins over the later 9. Key 10 is the highest one accepted and
// gives {3: 7, 10: 9}. Keys 11 and 0xFFFFFFFF fail the whole record.
TEST(ProcessControlTest, CodecKeysAreReadFirstWinsAndOnlyInTheirRange) {
  testing::EnsureTestSetUp();
  ProcessSink sink;
  ProcessControlInterfaceStub stub(&sink);
  struct Case {
    uint32_t second_key;
    bool accepted;
  };
  for (const Case& c : {Case{3, true}, Case{10, true}, Case{11, false}, Case{0xFFFFFFFF, false}}) {
    SCOPED_TRACE(c.second_key);
    ReportWatch watch;
    Message m = CodecMapsMessage(FullCodecMaps());
    // Keys [3, k] with values [7, 9]: the pickled payload of a 32-bit value is its own bytes.
    SetWord(m, CodecCountArrays(m).keys + 12, c.second_key);
    // The validator passes all four messages, as it looks at structure and not at the pickled
    // keys. The range check belongs to the read in the stub, which is why the refusal is expected
    // from Accept.
    ASSERT_TRUE(ProcessControlInterfaceMessageValidator(&m));
    // Dropped before each message, so that a record left from the previous case is not taken for
    // this one's.
    sink.maps.reset();
    EXPECT_EQ(stub.Accept(&m), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(sink.maps, nullptr);
      EXPECT_TRUE(ReportedOnce(watch, 17, 7));
      continue;
    }
    ASSERT_NE(sink.maps, nullptr);
    const render::SortedIntMap<uint32_t> expected =
        c.second_key == 3 ? render::SortedIntMap<uint32_t>{{3, 7}} : render::SortedIntMap<uint32_t>{{3, 7}, {10, 9}};
    EXPECT_EQ(sink.maps->codec_counts, expected);
  }
}

// Damages a valid message in one place and expects the validator alone to refuse it. No stub is
// involved, so the codes are those of the structural checks, and the ordinal is that of
// SetCodecMaps in every case.
TEST(ProcessControlTest, CodecMapsValidationChecksMapsAndTheirCounts) {
  testing::EnsureTestSetUp();
  struct Case {
    const char* what;
    void (*patch)(Message&);
    int32_t code;
  };
  // Payload offset 8 leads to the record, whose fields at 16, 24 and 32 lead to maps; the one at
  // 32 is map_two. In a map, the first word is its size and 16 holds the pointer to its values.
  // The first case lowers the key count to 1 while two values remain.
  const Case cases[] = {
      {"key count unlike value count", [](Message& m) { SetWord(m, CodecCountArrays(m).keys + 4, 1); }, 14},
      {"null record", [](Message& m) { SetPointer(m, 8, 0); }, 8},
      {"null map_two", [](Message& m) { SetPointer(m, TargetOf(m, 8) + 32, 0); }, 8},
      {"map header not 24", [](Message& m) { SetWord(m, TargetOf(m, TargetOf(m, 8) + 24), 32); }, 3},
      {"null value array", [](Message& m) { SetPointer(m, TargetOf(m, TargetOf(m, 8) + 16) + 16, 0); }, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportWatch watch;
    Message m = CodecMapsMessage(FullCodecMaps());
    c.patch(m);
    EXPECT_FALSE(ProcessControlInterfaceMessageValidator(&m));
    EXPECT_TRUE(ReportedOnce(watch, c.code, 7));
  }
}

// Tries both edges of the kind's range: 0 and 8 are accepted, 9 and -1 are refused. All four pass
// the validator, since the kind travels pickled and is checked when the stub reads it.
TEST(ProcessControlTest, PickledKindsAreReadInTheirRange) {
  testing::EnsureTestSetUp();
  ProcessSink sink;
  ProcessControlInterfaceStub stub(&sink);
  for (int32_t kind : {0, 8, 9, -1}) {
    SCOPED_TRACE(kind);
    ReportWatch watch;
    Message m(kProcessControlInterface_SetKindAndNumberId, 0);
    SerializeProcessControlInterface_SetKindAndNumber_Params(&m, kind, 2.5);
    ASSERT_TRUE(ProcessControlInterfaceMessageValidator(&m));
    sink.calls.clear();
    // The test's own statement of the range. When the range of accepted kinds grows, this line and
    // the list of values above have to change together.
    const bool in_range = kind >= 0 && kind <= 8;
    EXPECT_EQ(stub.Accept(&m), in_range);
    if (in_range) {
      EXPECT_EQ(sink.kind, kind);
      EXPECT_EQ(sink.number, 2.5);
    } else {
      // Cleared before Accept, so an empty list shows that the out-of-range kind stopped the call
      // and not merely its reply.
      EXPECT_TRUE(sink.calls.empty());
      EXPECT_TRUE(ReportedOnce(watch, 17, 2));
    }
  }
}

// Checks two requests with optional parts. The first leaves out the optional time and then loses
// its required one; the second is sent with its optional parts absent and then present.
TEST(ProcessControlTest, TimesUserAgentAndTheirAbsentParts) {
  testing::EnsureTestSetUp();
  ProcessSink sink;
  ProcessControlInterfaceStub stub(&sink);
  {
    Message m(kProcessControlInterface_SetKindAndTimesId, 0);
    ProcessTimeValue time{-5};
    std::optional<ProcessTimeValue> none;
    // The time is negative and the raw number has its top bit set, so a read with the wrong sign
    // or width would show.
    SerializeProcessControlInterface_SetKindAndTimes_Params(&m, 3, time, none, 0xFEDCBA9876543210ull);
    ASSERT_TRUE(ProcessControlInterfaceMessageValidator(&m));
    EXPECT_TRUE(stub.Accept(&m));
    EXPECT_EQ(sink.kind, 3);
    EXPECT_EQ(sink.time, -5);
    EXPECT_EQ(sink.optional_time, std::nullopt);
    EXPECT_EQ(sink.raw, 0xFEDCBA9876543210ull);
    // The first time is required.
    ReportWatch watch;
    // The same message was accepted a moment ago, so clearing this one field is all that makes the
    // validator refuse it. The field at 16 holds the first time.
    SetPointer(m, 16, 0);
    EXPECT_FALSE(ProcessControlInterfaceMessageValidator(&m));
    EXPECT_TRUE(ReportedOnce(watch, 8, 3));
  }
  for (bool present : {false, true}) {
    SCOPED_TRACE(present);
    Message m(kProcessControlInterface_SetUserAgentId, 0);
    std::optional<UserAgentMetadataWire> metadata;
    std::optional<StringListHolder> optional_list;
    if (present) {
      // Starts from a default metadata record and sets two members, one text and one flag, leaving
      // the others at their defaults.
      metadata.emplace();
      metadata->text_1 = "Brontile";
      metadata->flag_2 = true;
      // The list holds an empty string as its second entry, so it must come back with two entries
      // and not one.
      optional_list = StringListHolder{{"x", ""}};
    }
    SerializeProcessControlInterface_SetUserAgent_Params(&m, "Agent/1", metadata, {"a", "b"}, optional_list);
    ASSERT_TRUE(ProcessControlInterfaceMessageValidator(&m));
    EXPECT_TRUE(stub.Accept(&m));
    EXPECT_EQ(sink.user_agent, "Agent/1");
    // Comparing the optionals themselves covers both rounds: absent must equal absent, and a
    // present value must be equal in its contents.
    EXPECT_EQ(sink.metadata, metadata);
    EXPECT_EQ(sink.list, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(sink.optional_list, optional_list);
  }
}

// Walks the method table first and then dispatches one one-way message and one that wants a reply.
TEST(ProcessControlTest, EveryOneWayIdReachesItsOperationAndQueryStateOnlyTheResponderForm) {
  testing::EnsureTestSetUp();
  ProcessSink sink;
  ProcessControlInterfaceStub stub(&sink);
  const InterfaceInfo* info = ProcessControlInterfaceInfo();
  ASSERT_EQ(info->method_count, 16u);
  for (uint32_t i = 0; i < info->method_count; ++i) {
    const MethodValidation& method = info->methods[i];
    // The table has to be in ordinal order, so that a method's index and its ordinal are the same
    // number. The lookup must know each id in it.
    EXPECT_EQ(method.ordinal, i);
    EXPECT_NE(ProcessControlInterfaceMethodInfo(Message(method.method_id, 0)), nullptr);
  }
  sink.calls.clear();
  Message notify(kProcessControlInterface_NotifyId, 0);
  SerializeProcessControlInterface_Notify_Params(&notify);
  EXPECT_TRUE(stub.Accept(&notify));
  Message query(kProcessControlInterface_QueryStateId, kMessageExpectsResponse);
  SerializeProcessControlInterface_QueryState_Params(&query);
  // The plain form refuses QueryState. The call list further down holds 11 and 9 and nothing more,
  // so this refusal must not have reached the sink.
  EXPECT_FALSE(stub.Accept(&query));
  RawReplyPipe pipe;
  EXPECT_TRUE(stub.AcceptWithResponder(&query, pipe.MakeResponder(info)));
  EXPECT_EQ(sink.calls, (std::vector<int>{11, 9}));
  Message reply = ReadWhenThere(pipe.far_end);
  EXPECT_TRUE(ProcessControlInterfaceReplyValidator(&reply));
}

// --- lookups -----------------------------------------------------------------------------------

class LookupSink : public LookupInterface {
 public:
  // Each operation answers inside the call, with a fixed value, with nothing, or with the text it
  // was given. The fixed numbers 2 to 5 differ, so replies of different methods cannot be mistaken
  // for one another.
  void LookupFirst(std::string, LookupFirstCallback c) override { std::move(c).Run(std::nullopt); }
  void LookupRecord(std::string text, LookupRecordCallback c) override {
    // The text picks the answer: "none" gives no record and any other text gives the stored one,
    // so a single method can show both kinds of reply.
    std::move(c).Run(text == "none" ? std::nullopt : std::optional<render::AudioParametersRecord>(record));
  }
  void QuerySecond(QuerySecondCallback c) override { std::move(c).Run(2); }
  // Notes the call in third, because the test that uses it looks at the sink and does not read the
  // reply.
  void QueryThird(QueryThirdCallback c) override {
    third = true;
    std::move(c).Run(3);
  }
  void QueryFourth(QueryFourthCallback c) override { std::move(c).Run(4); }
  void QueryFifth(QueryFifthCallback c) override { std::move(c).Run(5); }
  void LookupText(std::string text, LookupTextCallback c) override { std::move(c).Run(text); }
  void LookupRecordAndText(std::string, LookupRecordAndTextCallback c) override {
    std::move(c).Run(std::nullopt, std::nullopt);
  }
  render::AudioParametersRecord record{1, 3, 2, 48000, 480, 0};
  bool third = false;
};

class LookupPipeTest : public PipePairTest {};

// Makes three calls from the caller's thread and waits for the last callback only. Replies come
// back in the order of the requests, so by then the first two have been stored as well.
TEST_F(LookupPipeTest, RecordsAndTextsComeBackOrAbsent) {
  LookupSink sink;
  LookupInterfaceStub stub(&sink);
  StartCallee(LookupInterfaceInfo(), &stub);
  StartCaller(LookupInterfaceInfo());
  // The outputs for absent answers start with a value in them, so they are empty at the end only
  // if a reply emptied them.
  std::optional<render::AudioParametersRecord> record, none_record = render::AudioParametersRecord{};
  std::optional<std::string> absent_text = "set";
  base::WaitableEvent done{base::WaitableEvent::ResetPolicy::AUTOMATIC};
  RunOn(caller_thread_, [&] {
    LookupProxy proxy(caller_);
    proxy.LookupRecord("audio", base::BindOnce([](std::optional<render::AudioParametersRecord>* out,
                                                  std::optional<render::AudioParametersRecord> r) { *out = r; },
                                               &record));
    proxy.LookupRecord("none", base::BindOnce([](std::optional<render::AudioParametersRecord>* out,
                                                 std::optional<render::AudioParametersRecord> r) { *out = r; },
                                              &none_record));
    // Both results are absent here. The callback writes none_record a second time, after the
    // "none" reply has written it, and both writes should leave it empty.
    proxy.LookupRecordAndText(
        "x", base::BindOnce(
                 [](std::optional<render::AudioParametersRecord>* r_out, std::optional<std::string>* t_out,
                    base::WaitableEvent* done, std::optional<render::AudioParametersRecord> r,
                    std::optional<std::string> t) {
                   *r_out = r;
                   *t_out = t;
                   // Signals after both outputs are stored, since the waiting thread reads them as
                   // soon as it is released.
                   done->Signal();
                 },
                 &none_record, &absent_text, &done));
  });
  done.Wait();
  EXPECT_EQ(record, sink.record);
  EXPECT_EQ(none_record, std::nullopt);
  EXPECT_EQ(absent_text, std::nullopt);
}

// Writes replies with 2, 0 and 33 channels. The writer and the validator let all three pass,
// because the record travels as a blob whose contents they do not judge. The reader accepts 2 and
// refuses the other two.
TEST(LookupInterfaceTest, AReplyBlobTheReaderRefusesFailsTheRead) {
  testing::EnsureTestSetUp();
  for (int32_t channels : {2, 0, 33}) {
    SCOPED_TRACE(channels);
    Message reply(kLookupInterface_LookupRecordId, kMessageIsResponse);
    std::optional<render::AudioParametersRecord> record = render::AudioParametersRecord{1, 3, channels, 44100, 441, 0};
    SerializeLookupInterface_LookupRecord_ResponseParams(&reply, record);
    ASSERT_TRUE(LookupInterfaceReplyValidator(&reply));
    PayloadReader r(&reply);
    LookupInterface_LookupRecord_ResponseParams out;
    EXPECT_EQ(ReadLookupInterface_LookupRecord_ResponseParams(r, &out), channels == 2);
  }
}

// Checks that QueryThird, which has no parameters but its callback, is dispatched by the responder
// form only. Then a request with a broken text pointer shows that the responder form, too, reports
// a failed read under the method's ordinal.
TEST(LookupInterfaceTest, QueryThirdReachesItsOperationWithOnlyTheCallback) {
  testing::EnsureTestSetUp();
  LookupSink sink;
  LookupInterfaceStub stub(&sink);
  Message m(kLookupInterface_QueryThirdId, kMessageExpectsResponse);
  SerializeLookupInterface_QueryThird_Params(&m);
  EXPECT_FALSE(stub.Accept(&m));
  RawReplyPipe pipe;
  EXPECT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(LookupInterfaceInfo())));
  EXPECT_TRUE(sink.third);
  // An unreadable request text is reported with its ordinal and calls nothing.
  ReportWatch watch;
  Message bad(kLookupInterface_LookupTextId, kMessageExpectsResponse);
  SerializeLookupInterface_LookupText_Params(&bad, "abc");
  // The text pointer is the first field, at 8. LookupText is the seventh method of the interface,
  // so the report must name ordinal 6.
  SetPointer(bad, 8, 0x10000);
  EXPECT_FALSE(stub.AcceptWithResponder(&bad, pipe.MakeResponder(LookupInterfaceInfo())));
  EXPECT_TRUE(ReportedOnce(watch, 17, 6));
}

// --- text exchange, binders and hand-off -------------------------------------------------------

class ExchangeSink : public TextExchangeInterface, public RecordAndTextsInterface, public ReceiverBinderInterface,
                     public RenderRemoteHandoffInterface, public TextWithItemsInterface, public TextPairInterface,
                     public PluginQueryInterface {
 public:
  // Puts angle brackets round the text, so "hello" comes back as "<hello>" and the answer differs
  // from the question.
  void ExchangeText(std::string text, ExchangeTextCallback c) override { std::move(c).Run("<" + text + ">"); }
  void SetEnabled(bool enabled) override { calls.push_back(enabled ? "enabled" : "disabled"); }
  void PostText(std::string text) override { calls.push_back("post " + text); }
  void SetOptionalRecord(std::optional<HeldRecordHolder> holder) override {
    calls.push_back(holder ? "record " + holder->record.text : "no record");
  }
  void SetTexts(std::string a, std::string b) override { calls.push_back("texts " + a + "," + b); }
  void BindReceiverA(InterfaceEndpoint r) override { Bound("A", r); }
  void BindReceiverB(InterfaceEndpoint r) override { Bound("B", r); }
  void BindReceiverC(InterfaceEndpoint r) override { Bound("C", r); }
  void BindReceiverD(InterfaceEndpoint r) override { Bound("D", r); }
  void BindReceiverE(InterfaceEndpoint r) override { Bound("E", r); }
  void BindReceiverF(InterfaceEndpoint r) override { Bound("F", r); }
  void HandOffRemote(InterfaceEndpoint remote) override { Bound("remote", remote); }
  void SendTextWithList(std::string text, std::optional<StringListHolder> list) override {
    // Writes 99 for an absent list. The tests send three strings or none, so 99 cannot be a real
    // length, and an absent list stays apart from an empty one, which would give 0.
    calls.push_back("items " + text + " " + std::to_string(list ? list->strings.size() : 99));
  }
  void SendTextPair(std::string a, std::string b) override { calls.push_back("pair " + a + "," + b); }
  // Reports the plugin as found for a single URL only and hands the text back unchanged. The
  // record is filled in either case, so found has to be looked at separately.
  void GetPluginInfo(std::string url, std::string text, GetPluginInfoCallback c) override {
    PluginInfoWire info;
    info.name = "viewer";
    info.mime_types = {"application/x-view"};
    std::move(c).Run(url == "https://brontile.test/doc.view", info, text);
  }
  void QueryWithUrls(int32_t, int32_t, bool, int32_t, std::string a, std::string b, bool flag_b,
                     QueryWithUrlsCallback c) override {
    // Only the two URLs and the last flag are noted; the numbers and the first flag are left
    // unnamed in the signature.
    calls.push_back("urls " + a + " " + b + (flag_b ? " b" : ""));
    std::move(c).Run(true);
  }
  void QueryWithValues(PluginValue first, PluginValuePair second, std::optional<PluginValue> third,
                       QueryWithValuesCallback c) override {
    // Adds all the values into one number. An absent third value counts as 1000, so the sum tells
    // it from a third value of 0.
    std::move(c).Run(first.value + second.first + second.second + (third ? third->value : 1000));
  }
  // Shared by the binder operations and the hand-off: the letter or word tells which operation
  // ran, and " empty" is added when the endpoint is not valid.
  void Bound(const char* which, const InterfaceEndpoint& r) {
    calls.push_back(std::string("bound ") + which + (r.valid() ? "" : " empty"));
  }
  std::vector<std::string> calls;
};

// Goes through the method table by index and expects the operations A to F in that order, which
// ties each id to its place in the interface.
TEST(TextExchangeTest, ReceiverBindersReachTheirOperationsInOrdinalOrder) {
  testing::EnsureTestSetUp();
  ExchangeSink sink;
  ReceiverBinderInterfaceStub stub(&sink);
  const InterfaceInfo* info = ReceiverBinderInterfaceInfo();
  std::vector<IpcHandle> far;
  const char* names[] = {"A", "B", "C", "D", "E", "F"};
  for (uint32_t i = 0; i < info->method_count; ++i) {
    Message m(info->methods[i].method_id, 0);
    InterfaceEndpoint end = testing::NewPipeEnd(&far);
    // The serializer of BindReceiverA writes the request for all six methods. This works because
    // they share one layout, a single endpoint; the id given to the message decides which
    // operation is reached.
    SerializeReceiverBinderInterface_BindReceiverA_Params(&m, end);
    ASSERT_TRUE(ReceiverBinderInterfaceMessageValidator(&m));
    sink.calls.clear();
    EXPECT_TRUE(stub.Accept(&m));
    EXPECT_EQ(sink.calls, std::vector<std::string>{std::string("bound ") + names[i]});
  }
  // Ties index 3 to the named id constant as well, where the loop above takes its ids from the
  // table.
  EXPECT_EQ(info->methods[3].method_id, kReceiverBinderInterface_BindReceiverDId);
  for (IpcHandle h : far) core::Close(h);
}

// Sends three interfaces' messages through one sink, so the call list at the end shows all of them
// in the order sent. Each optional part goes once absent and once present.
TEST(TextExchangeTest, AnAbsentRecordTravelsAsNullAndTheOneMethodInterfacesReadTheirTexts) {
  testing::EnsureTestSetUp();
  ExchangeSink sink;
  RecordAndTextsInterfaceStub record_stub(&sink);
  TextWithItemsInterfaceStub items_stub(&sink);
  TextPairInterfaceStub pair_stub(&sink);
  for (bool present : {false, true}) {
    Message m(kRecordAndTextsInterface_SetOptionalRecordId, 0);
    std::optional<HeldRecordHolder> holder;
    if (present) holder = HeldRecordHolder{HeldTextRecord{"held", 4}};
    SerializeRecordAndTextsInterface_SetOptionalRecord_Params(&m, holder);
    // The holder must be written as a null pointer when it is absent, before the stub has any say
    // in how that is read.
    EXPECT_EQ(TargetOf(m, 8) != 0, present);
    ASSERT_TRUE(RecordAndTextsInterfaceMessageValidator(&m));
    EXPECT_TRUE(record_stub.Accept(&m));
  }
  for (bool with_list : {false, true}) {
    Message m(kTextWithItemsInterface_SendTextWithListId, 0);
    std::optional<StringListHolder> list;
    if (with_list) list = StringListHolder{{"a", "b", "c"}};
    SerializeTextWithItemsInterface_SendTextWithList_Params(&m, "t", list);
    ASSERT_TRUE(TextWithItemsInterfaceMessageValidator(&m));
    EXPECT_TRUE(items_stub.Accept(&m));
  }
  Message pair(kTextPairInterface_SendTextPairId, 0);
  SerializeTextPairInterface_SendTextPair_Params(&pair, "left", "right");
  EXPECT_TRUE(pair_stub.Accept(&pair));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"no record", "record held", "items t 99", "items t 3",
                                                  "pair left,right"}));
  ReportWatch watch;
  // Breaks the second text, the pointer at 16, while the first stays readable. One unreadable text
  // has to stop the whole call.
  SetPointer(pair, 16, 0x10000);
  EXPECT_FALSE(pair_stub.Accept(&pair));
  EXPECT_TRUE(ReportedOnce(watch, 17, 0));
}

class ExchangePipeTest : public PipePairTest {};

// Two one-way calls and then a synchronous one go out from the caller's thread. The synchronous
// one blocks that thread until its answer is there, and the text it fills in must be the answer
// and not the starting value.
TEST_F(ExchangePipeTest, SynchronousExchangesAndPluginQueriesAnswerAcrossThePipe) {
  ExchangeSink sink;
  TextExchangeInterfaceStub stub(&sink);
  StartCallee(TextExchangeInterfaceInfo(), &stub);
  StartCaller(TextExchangeInterfaceInfo());
  std::string text = "untouched";
  bool answered = false;
  RunOn(caller_thread_, [&] {
    TextExchangeProxy proxy(caller_);
    proxy.SetEnabled(true);
    proxy.PostText("first");
    answered = proxy.ExchangeText("hello", &text);
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(text, "<hello>");
  // The synchronous call came back after the one-way calls before it were dealt with.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"enabled", "post first"}));
}

// The test plays the far side by hand on a raw pipe: it reads the synchronous request, answers
// with a reply whose text pointer is broken, and checks that the call returns false with all
// outputs as they were.
TEST(TextExchangeTest, ASynchronousPluginQueryWithAnUnreadableReplyLeavesItsOutputs) {
  testing::EnsureTestSetUp();
  ReportWatch watch;
  IpcHandle near_pipe = 0, far_pipe = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near_pipe, &far_pipe), core::kOk);
  base::Thread caller_thread("caller");
  ASSERT_TRUE(caller_thread.Start());
  // The endpoint is created, used and released on the caller's thread, while the test's own thread
  // keeps the shared pointer variable and drives the far end of the pipe.
  std::shared_ptr<Endpoint> caller;
  RunOn(caller_thread, [&] {
    caller = Endpoint::Create(near_pipe, PluginQueryInterfaceInfo(), caller_thread.task_runner());
    caller->Start(nullptr);
  });
  // Each output starts with a value the reply does not carry: found is true where the reply says
  // false, and the texts are "kept" where it says "new". An output written before the failure was
  // noticed would therefore show. answered starts as true for the same reason.
  bool found = true;
  PluginInfoWire info;
  info.name = "kept";
  std::string text = "kept";
  bool answered = true;
  base::WaitableEvent returned;
  // Posted without waiting, unlike the other steps on this thread. The call blocks until a reply
  // arrives, and the reply is written further down by the thread that posts the task, so waiting
  // here would leave both threads stuck.
  caller_thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([](
      std::shared_ptr<Endpoint>* caller, bool* answered, bool* found, PluginInfoWire* info, std::string* text,
      base::WaitableEvent* returned) {
    *answered = PluginQueryProxy(*caller).GetPluginInfo("https://a.test/", "q", found, info, text);
    returned->Signal();
  }, &caller, &answered, &found, &info, &text, &returned));
  Message request = ReadWhenThere(far_pipe);
  ASSERT_TRUE(request.is_sync());
  Message reply(kPluginQueryInterface_GetPluginInfoId, kMessageIsResponse | kMessageIsSync);
  PluginInfoWire sent;
  sent.name = "new";
  SerializePluginQueryInterface_GetPluginInfo_ResponseParams(&reply, false, sent, "new");
  // The reply has to repeat the request's id, as that is how the waiting call recognises its
  // answer.
  reply.set_request_id(request.request_id());
  // The reply's fields are the flag at 8, the record at 16 and the text at 24. The text comes
  // last, so the two fields before it are readable when the read fails.
  SetPointer(reply, 24, 0x10000);
  ASSERT_TRUE(reply.WriteTo(far_pipe));
  // After this wait the posted task has stored its result, so the locals it writes through
  // pointers can be read here and may go out of scope later.
  returned.Wait();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(found);
  EXPECT_EQ(info.name, "kept");
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(watch.reports().empty());
  // Released on the thread it was bound to, before that thread object is destroyed at the end of
  // the test.
  RunOn(caller_thread, [&] { caller.reset(); });
  core::Close(far_pipe);
}

// Runs three requests through one stub. Each reply that is read gets a pipe of its own, so no read
// can find the answer to an earlier request.
TEST(TextExchangeTest, PluginQueriesReadTheirRequestsAndAnUnreadableReplyTextFailsTheRead) {
  testing::EnsureTestSetUp();
  ExchangeSink sink;
  PluginQueryInterfaceStub stub(&sink);
  RawReplyPipe pipe;
  Message urls(kPluginQueryInterface_QueryWithUrlsId, kMessageExpectsResponse);
  SerializePluginQueryInterface_QueryWithUrls_Params(&urls, 1, 2, true, 3, "https://a.test/", "https://b.test/", true);
  ASSERT_TRUE(PluginQueryInterfaceMessageValidator(&urls));
  EXPECT_TRUE(stub.AcceptWithResponder(&urls, pipe.MakeResponder(PluginQueryInterfaceInfo())));
  EXPECT_EQ(sink.calls, std::vector<std::string>{"urls https://a.test/ https://b.test/ b"});

  // First value null: its default (0); third absent.
  Message values(kPluginQueryInterface_QueryWithValuesId, kMessageExpectsResponse);
  PluginValue first{5};
  PluginValuePair second{10, 20};
  std::optional<PluginValue> third;
  SerializePluginQueryInterface_QueryWithValues_Params(&values, first, second, third);
  // The request was written with 5 as its first value. Clearing its pointer makes the reader use 0
  // instead, and so the sum is 0 + 10 + 20 + 1000 = 1030; had the 5 survived, it would be 1035.
  SetPointer(values, 8, 0);
  ASSERT_TRUE(PluginQueryInterfaceMessageValidator(&values));
  RawReplyPipe values_pipe;
  EXPECT_TRUE(stub.AcceptWithResponder(&values, values_pipe.MakeResponder(PluginQueryInterfaceInfo())));
  Message values_reply = ReadWhenThere(values_pipe.far_end);
  PayloadReader vr(&values_reply);
  PluginQueryInterface_QueryWithValues_ResponseParams total;
  ASSERT_TRUE(ReadPluginQueryInterface_QueryWithValues_ResponseParams(vr, &total));
  EXPECT_EQ(total.total, 1030);

  Message info(kPluginQueryInterface_GetPluginInfoId, kMessageExpectsResponse | kMessageIsSync);
  SerializePluginQueryInterface_GetPluginInfo_Params(&info, "https://brontile.test/doc.view", "mode");
  RawReplyPipe info_pipe;
  EXPECT_TRUE(stub.AcceptWithResponder(&info, info_pipe.MakeResponder(PluginQueryInterfaceInfo())));
  Message reply = ReadWhenThere(info_pipe.far_end);
  // The request carried the synchronous flag, so its reply has to carry it too.
  EXPECT_EQ(reply.flags(), kMessageIsResponse | kMessageIsSync);
  ASSERT_TRUE(PluginQueryInterfaceReplyValidator(&reply));
  PayloadReader r(&reply);
  PluginQueryInterface_GetPluginInfo_ResponseParams out;
  ASSERT_TRUE(ReadPluginQueryInterface_GetPluginInfo_ResponseParams(r, &out));
  EXPECT_TRUE(out.found);
  EXPECT_EQ(out.info.name, "viewer");
  EXPECT_EQ(out.text, "mode");
  // Breaks the text in the reply that was read successfully just before, so the second read
  // differs from the first in this field alone.
  SetPointer(reply, 24, 0x10000);
  PluginQueryInterface_GetPluginInfo_ResponseParams broken;
  EXPECT_FALSE(ReadPluginQueryInterface_GetPluginInfo_ResponseParams(r, &broken));
}

// --- the two dispatch styles -------------------------------------------------------------------

class DispatchSink : public NamedListReceiver, public SequentialIdInterface {
 public:
  // Records what arrives through both interfaces as text. An entry list is noted by its length
  // only, so "list text 2" stands for a list of two.
  void SendRecord(NamedListRecord record) override { calls.push_back("record " + record.name); }
  void SendList(std::string text, std::vector<NamedListEntry> entries) override {
    calls.push_back("list " + text + " " + std::to_string(entries.size()));
  }
  // Answers 1 inside the call, after noting it.
  void Count(CountCallback c) override {
    calls.push_back("count");
    std::move(c).Run(1);
  }
  void BindNamed(std::string text, InterfaceEndpoint r) override {
    calls.push_back("bind " + text + (r.valid() ? "" : " empty"));
  }
  void Store(std::string key, uint64_t value, StoreCallback c) override {
    calls.push_back("store " + key + "=" + std::to_string(value));
    std::move(c).Run(true);
  }
  void Find(std::string text, FindCallback c) override {
    calls.push_back("find " + text);
    // Answers with no result, whatever the text.
    std::move(c).Run(std::nullopt);
  }
  void AttachRemote(PendingAssociated remote) override {
    calls.push_back(remote.valid() ? "attach" : "attach empty");
  }
  std::vector<std::string> calls;
};

// The ids of this interface are its ordinals, so the messages below are made with the bare numbers
// 0, 2, 3 and 4. Methods that reply must be taken by the responder form alone and one-way methods
// by the plain form alone.
TEST(DispatchStylesTest, OrdinalIdsSplitBetweenTheTwoAcceptForms) {
  testing::EnsureTestSetUp();
  DispatchSink sink;
  SequentialIdInterfaceStub stub(&sink);
  const InterfaceInfo* info = SequentialIdInterfaceInfo();
  for (uint32_t i = 0; i < info->method_count; ++i) EXPECT_EQ(info->methods[i].method_id, i);

  Message count(0, kMessageExpectsResponse);
  SerializeSequentialIdInterface_Count_Params(&count);
  // Count replies, so the plain form refuses it. AttachRemote below is refused the other way
  // round, by the responder form.
  EXPECT_FALSE(stub.Accept(&count));
  RawReplyPipe pipe;
  EXPECT_TRUE(stub.AcceptWithResponder(&count, pipe.MakeResponder(info)));

  Message attach(4, 0);
  PendingAssociated none;
  SerializeSequentialIdInterface_AttachRemote_Params(&attach, none);
  // An unset remote takes two words in the request, the invalid index at 8 and a 0 at 12. The stub
  // still makes the call and passes on an empty holder.
  EXPECT_EQ(Word(attach, 8), kInvalidHandleIndex);
  EXPECT_EQ(Word(attach, 12), 0u);
  EXPECT_TRUE(stub.Accept(&attach));
  RawReplyPipe attach_pipe;
  EXPECT_FALSE(stub.AcceptWithResponder(&attach, attach_pipe.MakeResponder(info)));

  Message store(2, kMessageExpectsResponse);
  SerializeSequentialIdInterface_Store_Params(&store, "k", 42);
  RawReplyPipe store_pipe;
  EXPECT_TRUE(stub.AcceptWithResponder(&store, store_pipe.MakeResponder(info)));
  // Three entries for five attempts: the two refused ones have left no trace in the sink.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"count", "attach empty", "store k=42"}));

  ReportWatch watch;
  Message find(3, kMessageExpectsResponse);
  SerializeSequentialIdInterface_Find_Params(&find, "x");
  // The text pointer at 8 is broken, and the report names ordinal 3, which in this interface is
  // also the id of Find.
  SetPointer(find, 8, 0x10000);
  RawReplyPipe find_pipe;
  EXPECT_FALSE(stub.AcceptWithResponder(&find, find_pipe.MakeResponder(info)));
  EXPECT_TRUE(ReportedOnce(watch, 17, 3));
}

// Sends a single record and a list of two through the stub, then breaks the list's pointer in the
// message that was just accepted.
TEST(DispatchStylesTest, NamedListsReadTheirRecordAndList) {
  testing::EnsureTestSetUp();
  DispatchSink sink;
  NamedListReceiverStub stub(&sink);
  Message record(kNamedListReceiver_SendRecordId, 0);
  NamedListRecord sent{"one", 1};
  SerializeNamedListReceiver_SendRecord_Params(&record, sent);
  EXPECT_TRUE(stub.Accept(&record));
  Message list(kNamedListReceiver_SendListId, 0);
  std::vector<NamedListEntry> entries = {{"a"}, {"b"}};
  SerializeNamedListReceiver_SendList_Params(&list, "text", entries);
  ASSERT_TRUE(NamedListReceiverMessageValidator(&list));
  EXPECT_TRUE(stub.Accept(&list));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"record one", "list text 2"}));
  ReportWatch watch;
  // The list is the second field, at 16. The text before it stays readable, yet the call must not
  // be made, and the report names ordinal 1.
  SetPointer(list, 16, 0x10000);
  EXPECT_FALSE(stub.Accept(&list));
  EXPECT_TRUE(ReportedOnce(watch, 17, 1));
}

// --- interface requests ------------------------------------------------------------------------

class RequestSink : public InterfaceRequestsInterface, public InterfaceBrokerInterface {
 public:
  // Called on the callee's thread when it is reached over a pipe, so names is changed under the
  // lock, and the signal follows the change.
  void BindInterface(std::string name, PendingAssociated receiver) override {
    std::lock_guard guard(lock);
    names.push_back(name + (receiver.valid() ? "" : " empty"));
    arrived.Signal();
  }
  void GetInterface(InterfaceNameWire name) override {
    std::lock_guard guard(lock);
    names.push_back("broker " + name.name);
    arrived.Signal();
  }
  std::mutex lock;
  std::vector<std::string> names;
  // One wait uses up one signal. The direct stub test never waits, so its signals are simply left
  // there.
  base::WaitableEvent arrived{base::WaitableEvent::ResetPolicy::AUTOMATIC};
};

class InterfaceRequestsPipeTest : public PipePairTest {};

// Sends a request that carries an associated endpoint from the caller to the callee. The name must
// arrive without " empty", which shows that the receiver was still valid on the far side.
TEST_F(InterfaceRequestsPipeTest, RequestsAreMethodZeroWithTheNameAndAnAssociatedReceiver) {
  RequestSink sink;
  InterfaceRequestsInterfaceStub stub(&sink);
  StartCallee(InterfaceRequestsInterfaceInfo(), &stub);
  StartCaller(InterfaceRequestsInterfaceInfo());
  std::shared_ptr<Endpoint> near_end;
  RunOn(caller_thread_, [&] {
    PendingAssociated far;
    // Creates both ends of the associated interface: the near one is returned and the far one is
    // placed in the holder that the request takes along. near_end is kept outside the task so that
    // it lives until the request has arrived. No message is sent over it here.
    near_end = caller_->NewAssociated(TextNoticeInterfaceInfo(), &far);
    RequestsInterfaceProxy(caller_).SendInterfaceRequest("engine.Frame", std::move(far));
  });
  sink.arrived.Wait();
  {
    std::lock_guard guard(sink.lock);
    EXPECT_EQ(sink.names, std::vector<std::string>{"engine.Frame"});
  }
  // The near end was made on the caller's thread and is released there too.
  RunOn(caller_thread_, [&] { near_end.reset(); });
}

TEST(InterfaceRequestsTest, TheTwoRequestsLayOutAsMethodZero) {
  testing::EnsureTestSetUp();
  RequestSink sink;
  InterfaceRequestsInterfaceStub requests(&sink);
  InterfaceBrokerInterfaceStub broker(&sink);
  EXPECT_EQ(InterfaceRequestsInterfaceInfo()->methods[0].method_id, 0u);
  Message request(0, 0);
  PendingAssociated none;
  // The serializer returns the position of the struct it wrote, counted from the start of the
  // message. As the struct is the first thing allocated, that is right behind the message header.
  const uint32_t at = SerializeInterfaceRequestsInterface_BindInterface_Params(&request, "engine.Frame", none);
  // The request is 24 bytes long: its header, the name pointer at 8, and the endpoint's words from
  // 16 on.
  EXPECT_EQ(Word(request, 0), 24u);
  EXPECT_NE(TargetOf(request, 8), 0u);
  EXPECT_EQ(Word(request, 16), kInvalidHandleIndex);
  EXPECT_EQ(at, kMessageHeaderSize);
  // An empty receiver is not a valid request, but its stub still reads it as one.
  EXPECT_FALSE(InterfaceRequestsInterfaceMessageValidator(&request));
  EXPECT_TRUE(requests.Accept(&request));
  Message get(0, 0);
  InterfaceNameWire name{"engine.Store"};
  SerializeInterfaceBrokerInterface_GetInterface_Params(&get, name);
  // The broker's request has one field, the pointer to its name record, so 8 + 8 = 16 bytes.
  EXPECT_EQ(Word(get, 0), 16u);
  ASSERT_TRUE(InterfaceBrokerInterfaceMessageValidator(&get));
  EXPECT_TRUE(broker.Accept(&get));
  EXPECT_EQ(sink.names, (std::vector<std::string>{"engine.Frame empty", "broker engine.Store"}));
  // This id is not one of the interface's, whose request has id 0. The message gets an 8-byte
  // payload, so it is refused for its id and not for being bare.
  Message other(1, 0);
  other.Allocate(8);
  EXPECT_FALSE(requests.Accept(&other));
}

}  // namespace
}  // namespace ipc::bindings

// --- region query ----------------------------------------------------------------------------

namespace ipc::bindings {
namespace {

// Answers a positive first number with a region of first x second bytes holding "region", any
// other with no region.
class RegionSink : public RegionQueryInterface {
 public:
  // Notes the question first, so that asked lists requests without a region as well.
  void RequestRegion(int32_t first, int32_t second, RequestRegionCallback callback) override {
    asked.emplace_back(first, second);
    if (first <= 0) return std::move(callback).Run(SharedRegion());
    // Both numbers are widened before they are multiplied, so the product is formed in 64 bits. A
    // test that asks for a region has to ask for at least six bytes, since the text is copied
    // without looking at the size.
    SharedRegion region = SharedRegion::Create(uint64_t(first) * uint64_t(second));
    // Map may return null; the region is then sent as it was created. A mapping that was made is
    // undone before the region is moved into the reply.
    if (uint8_t* bytes = region.Map()) {
      std::memcpy(bytes, "region", 6);
      SharedRegion::Unmap(bytes);
    }
    std::move(callback).Run(std::move(region));
  }
  std::vector<std::pair<int32_t, int32_t>> asked;
};

class RegionQueryPipeTest : public PipePairTest {};

// Asks for 64 by 2 bytes and then for nothing. The first answer must be a region in which the
// other side's text can be read, the second an empty one.
TEST_F(RegionQueryPipeTest, ARegionComesBackOverTheSameMemoryAndANullOneAsAnEmptyRegion) {
  RegionSink sink;
  RegionQueryInterfaceStub stub(&sink);
  StartCallee(RegionQueryInterfaceInfo(), &stub);
  StartCaller(RegionQueryInterfaceInfo());
  // none starts as a valid region, so it is empty at the end only because the reply replaced it.
  SharedRegion given, none = SharedRegion::Create(8);
  base::WaitableEvent done{base::WaitableEvent::ResetPolicy::AUTOMATIC};
  RunOn(caller_thread_, [&] {
    RegionQueryProxy proxy(caller_);
    // One callback serves both requests. The first is bound with a null event and the second with
    // done, so the wait ends with the second reply, when the first region is already stored.
    const auto keep = [](SharedRegion* out, base::WaitableEvent* done, SharedRegion region) {
      *out = std::move(region);
      if (done) done->Signal();
    };
    proxy.RequestRegion(64, 2, base::BindOnce(keep, &given, nullptr));
    proxy.RequestRegion(0, 5, base::BindOnce(keep, &none, &done));
  });
  done.Wait();
  EXPECT_EQ(sink.asked, (std::vector<std::pair<int32_t, int32_t>>{{64, 2}, {0, 5}}));
  ASSERT_TRUE(given.valid());
  // 64 times 2 makes 128, so the size has crossed together with the memory.
  EXPECT_EQ(given.size(), 128u);
  uint8_t* bytes = given.Map();
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 6), "region");
  // Each successful Map is paired with an Unmap, here as on the sink's side.
  SharedRegion::Unmap(bytes);
  EXPECT_FALSE(none.valid());
}

TEST(RegionQueryTest, TheRequestHoldsBothNumbersAndTheReplyAPointerThatMayBeNull) {
  testing::EnsureTestSetUp();
  Message request(kRegionQueryInterface_RequestRegionId, kMessageExpectsResponse);
  // A negative number and one whose four bytes all differ, so lost signs, swapped fields and a
  // wrong byte order would all show in the words at 8 and 12.
  SerializeRegionQueryInterface_RequestRegion_Params(&request, -7, 0x12345678);
  EXPECT_EQ(Word(request, 0), 16u);
  EXPECT_EQ(Word(request, 8), uint32_t(-7));
  EXPECT_EQ(Word(request, 12), 0x12345678u);
  EXPECT_TRUE(ValidateMessageForInterface(&request, RegionQueryInterfaceInfo()));

  Message reply(kRegionQueryInterface_RequestRegionId, kMessageIsResponse);
  SharedRegion empty;
  SerializeRegionQueryInterface_RequestRegion_ResponseParams(&reply, empty);
  // An empty region is written as a null pointer, and the reply's validator accepts it.
  EXPECT_EQ(TargetOf(reply, 8), 0u);
  EXPECT_TRUE(ValidateResponseForInterface(&reply, RegionQueryInterfaceInfo()));
  PayloadReader reader(&reply);
  RegionQueryInterface_RequestRegion_ResponseParams values;
  // Filled before the read, so the check below proves that reading a null pointer clears the old
  // region instead of leaving it alone.
  values.region = SharedRegion::Create(8);
  ASSERT_TRUE(ReadRegionQueryInterface_RequestRegion_ResponseParams(reader, &values));
  EXPECT_FALSE(values.region.valid());
}

}  // namespace
}  // namespace ipc::bindings

// --- id registry -----------------------------------------------------------------------------

namespace ipc::bindings {
namespace {

// Writes each call down as text. Most calls go through Note, which gives the method's name, the
// pair id as first:second and a trailing " +" for a set flag: RegisterId with {0, 1} and true
// becomes "RegisterId 0:1 +".
class RegistrySink : public IdRegistryInterface {
 public:
  void RegisterId(PairId id, bool flag) override { Note("RegisterId", id, flag); }
  void DropId(PairId id) override { Note("DropId", id); }
  void SetIdLabel(PairId id, std::string label) override { Note("SetIdLabel " + label, id); }
  void CreateWithParams(IdRegistryParams p) override {
    calls.push_back("CreateWithParams");
    params = std::move(p);
  }
  void CreateEndpoints(PairId id, InterfaceEndpoint receiver, InterfaceEndpoint remote) override {
    // The flag is used for the endpoints here, so " +" means that both of them arrived valid.
    Note("CreateEndpoints", id, receiver.valid() && remote.valid());
  }
  void CreateEndpointsWithParent(PairId id, std::optional<PairId> parent, InterfaceEndpoint, InterfaceEndpoint) override {
    Note(parent ? "CreateEndpointsWithParent parent" : "CreateEndpointsWithParent", id);
  }
  void LinkIds(PairId first, PairId) override { Note("LinkIds", first); }
  void UnlinkIds(PairId first, PairId) override { Note("UnlinkIds", first); }
  void AdoptRegistryRemote(InterfaceEndpoint) override { calls.push_back("AdoptRegistryRemote"); }
  void AdoptRegistryReceiver(InterfaceEndpoint) override { calls.push_back("AdoptRegistryReceiver"); }
  void SetTime(int64_t time) override { calls.push_back("SetTime " + std::to_string(time)); }
  void Flush() override { calls.push_back("Flush"); }
  void SetValueForId(uint32_t value, PairId id) override { Note("SetValueForId " + std::to_string(value), id); }
  void SetFlags(FiveFlagsRecord f) override {
    // Packs the five flags into one number with f0 as the lowest bit. The flags 1, 0, 1, 0, 1 give
    // 1 + 4 + 16 = 21.
    calls.push_back("SetFlags " + std::to_string(f.f0 + 2 * f.f1 + 4 * f.f2 + 8 * f.f3 + 16 * f.f4));
  }
  void SetTimePair(int64_t first, int64_t second) override {
    calls.push_back("SetTimePair " + std::to_string(first) + " " + std::to_string(second));
  }
  void QueryIdKnown(PairId id, QueryIdKnownCallback callback) override {
    Note("QueryIdKnown", id);
    // The answer depends on the id, known when its first half is 0, so a reply shows that the
    // right id was read.
    std::move(callback).Run(id.first == 0);
  }
  void SetRecordList(std::vector<RegistryListEntry> list) override {
    calls.push_back("SetRecordList " + std::to_string(list.size()));
    entries = std::move(list);
  }
  void SetValueListAndTime(std::vector<uint64_t> list, int64_t time) override {
    calls.push_back("SetValueListAndTime " + std::to_string(list.size()) + " " + std::to_string(time));
    values = std::move(list);
  }
  void SubmitSequencedId(RegistrySequencedId id, std::optional<SubmittedObject> object, bool flag) override {
    // Adds a word for each part that is present, so one string tells which of the id, the numbers,
    // the object and the flag arrived.
    calls.push_back(std::string("SubmitSequencedId") + (id.id ? " id" : "") + (id.numbers ? " numbers" : "") +
                    (object ? " " + object->text : "") + (flag ? " +" : ""));
    sequenced = std::move(id);
  }
  void ResolveIdLabel(PairId id, ResolveIdLabelCallback callback) override {
    Note("ResolveIdLabel", id);
    // Has a label only for ids whose second half is 1, which lets one method show a present and an
    // absent text.
    std::move(callback).Run(id.second == 1 ? std::optional<std::string>("one") : std::nullopt);
  }
  void CountIds(CountIdsCallback callback) override {
    calls.push_back("CountIds");
    // Counts the calls noted so far, this one included, as it is noted before the count is taken.
    std::move(callback).Run(static_cast<uint32_t>(calls.size()));
  }

  void Note(const std::string& name, const PairId& id, bool flag = false) {
    calls.push_back(name + " " + std::to_string(id.first) + ":" + std::to_string(id.second) + (flag ? " +" : ""));
  }
  std::vector<std::string> calls;
  IdRegistryParams params;
  std::vector<RegistryListEntry> entries;
  std::vector<uint64_t> values;
  RegistrySequencedId sequenced;
};

// Returns one end of a new pipe as a raw handle, which the caller or the record it is put in has
// to close or pass on. The other end goes to kept, which the test closes at its end. The ends are
// appended in the order of the calls, and the parameters test relies on this.
IpcHandle NewPipe(std::vector<IpcHandle>* kept) {
  IpcHandle a = 0, b = 0;
  EXPECT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  kept->push_back(b);
  return a;
}

// Fills a record with five handles, serializes it, and follows the record, the message and the
// received record in turn to see that each handle has one holder at a time and arrives in its own
// field.
TEST(IdRegistryTest, ParamsWithThreeHandlesAndTwoRemotesArriveWithTheHandlesMoved) {
  testing::EnsureTestSetUp();
  ReportWatch watch;
  std::vector<IpcHandle> kept;
  IdRegistryParams params;
  params.id = {0, 1};
  params.value = 0x1122334455667788u;
  params.first_flag = false;
  params.fourth_flag = true;
  params.settings.s5 = true;
  params.settings.s12 = true;
  params.settings.number1 = -3;
  params.settings.number2 = 9;
  params.first_pipe = NewPipe(&kept);
  params.first_remote = testing::NewPipeEnd(&kept);
  params.second_pipe = NewPipe(&kept);
  // Version 7, so the check at the end can tell that the version crosses together with the handle.
  params.second_remote = InterfaceEndpoint(NewPipe(&kept), 7);
  params.plain_handle = NewPipe(&kept);
  // Keeps the plain values apart in a second record without handles, because serializing empties
  // params of its handles and the two records could not be compared as wholes.
  IdRegistryParams expected_values = IdRegistryParams();
  expected_values.id = params.id;
  expected_values.value = params.value;
  expected_values.first_flag = false;
  expected_values.fourth_flag = true;
  expected_values.settings = params.settings;

  Message message(kIdRegistryInterface_CreateWithParamsId, 0);
  SerializeIdRegistryInterface_CreateWithParams_Params(&message, params);
  // Moved into the message: the record keeps none of them.
  EXPECT_EQ(params.first_pipe, 0u);
  EXPECT_EQ(params.plain_handle, 0u);
  EXPECT_FALSE(params.first_remote.valid());
  EXPECT_FALSE(params.second_remote.valid());
  // The settings' fifth and sixth bools sit in bits 5 and 4.
  const uint32_t record = TargetOf(message, 8);
  const uint32_t settings = TargetOf(message, record + 32);
  // With s5 and s12 as the settings' set flags the byte is 0x20 + 0x40 = 0x60. Comparing the whole
  // byte also shows that no other flag in it is set. The settings struct is reached through the
  // record's pointer at 32, and its flags begin behind its 8-byte header.
  EXPECT_EQ(message.payload()[settings + 8], 0x60);

  ASSERT_TRUE(ValidateMessageForInterface(&message, IdRegistryInterfaceInfo()));
  RegistrySink sink;
  IdRegistryInterfaceStub stub(&sink);
  ASSERT_TRUE(stub.Accept(&message));
  EXPECT_TRUE(watch.reports().empty());
  ASSERT_EQ(sink.calls, std::vector<std::string>{"CreateWithParams"});
  IdRegistryParams& got = sink.params;
  EXPECT_EQ(got.id, expected_values.id);
  EXPECT_EQ(got.value, expected_values.value);
  EXPECT_FALSE(got.first_flag);
  EXPECT_TRUE(got.fourth_flag);
  // The flags that the test never set must have stayed false, so the two changed flags have not
  // spilled into their neighbours.
  EXPECT_FALSE(got.second_flag || got.third_flag || got.fifth_flag);
  EXPECT_EQ(got.settings, expected_values.settings);
  EXPECT_EQ(got.second_remote.version(), 7u);
  // Each handle that arrived is the near end of a pipe kept here, in field order.
  const std::vector<IpcHandle> arrived = {got.first_pipe, got.first_remote.handle(), got.second_pipe,
                                          got.second_remote.handle(), got.plain_handle};
  // Writes a message with its own id into each handle and reads it at the end kept for it. kept[i]
  // is the partner of the i-th handle made, so handles that arrived in each other's fields would
  // deliver the wrong id, for instance 0x102 where 0x100 is expected.
  for (size_t i = 0; i < arrived.size(); ++i) {
    ASSERT_NE(arrived[i], 0u) << i;
    Message hello(0x100 + uint32_t(i), 0);
    ASSERT_TRUE(hello.WriteTo(arrived[i])) << i;
    EXPECT_EQ(ReadWhenThere(kept[i]).method_id(), 0x100 + i) << i;
  }
  // The three raw handles have to be closed by hand. The two remotes are not in this list, as the
  // received record still holds them as endpoints.
  for (IpcHandle h : {got.first_pipe, got.second_pipe, got.plain_handle}) core::Close(h);
  for (IpcHandle h : kept) core::Close(h);
}

// Leaves plain_handle unset while the other four are filled. The validator and the stub both have
// to accept this, so the handle is optional in the record.
TEST(IdRegistryTest, AnEmptyPlainHandleReadsBackEmpty) {
  testing::EnsureTestSetUp();
  std::vector<IpcHandle> kept;
  IdRegistryParams params;
  params.id = {3, 0};
  params.first_pipe = NewPipe(&kept);
  params.first_remote = testing::NewPipeEnd(&kept);
  params.second_pipe = NewPipe(&kept);
  params.second_remote = testing::NewPipeEnd(&kept);
  Message message(kIdRegistryInterface_CreateWithParamsId, 0);
  SerializeIdRegistryInterface_CreateWithParams_Params(&message, params);
  ASSERT_TRUE(ValidateMessageForInterface(&message, IdRegistryInterfaceInfo()));
  // The record's handle index for plain_handle lies at 60 and must be the invalid index, which the
  // stub then turns into 0.
  EXPECT_EQ(Word(message, TargetOf(message, 8) + 60), kInvalidHandleIndex);
  RegistrySink sink;
  IdRegistryInterfaceStub stub(&sink);
  ASSERT_TRUE(stub.Accept(&message));
  EXPECT_EQ(sink.params.plain_handle, 0u);
  // first_flag was not set here and arrives as true, its default; this is why the test before sets
  // it to false.
  EXPECT_TRUE(sink.params.first_flag);
  for (IpcHandle h : {sink.params.first_pipe, sink.params.second_pipe}) core::Close(h);
  for (IpcHandle h : kept) core::Close(h);
}

// Writes each request twice, once with the id {0, 0} and once with {0, 1}. The first must be
// refused by the stub with one report under the method's ordinal, and the second must make exactly
// the call named in the case. The second run shows that the zero id, and nothing else in the
// request, causes the refusal.
TEST(IdRegistryTest, AZeroPairIdIsRefusedWithEachMethodsOrdinal) {
  testing::EnsureTestSetUp();
  struct Case {
    const char* name;
    uint32_t ordinal;
    std::function<void(Message*, PairId&)> write;  // writes the request with `id` in it
    std::string accepted;                         // the call an id of {0, 1} makes
  };
  // Fills the id fields that are not under test, so that requests with two ids hold at most one
  // zero id.
  const PairId one{0, 1};
  std::vector<IpcHandle> kept;
  const std::vector<Case> cases = {
      {"RegisterId", 0, [](Message* m, PairId& id) { SerializeIdRegistryInterface_RegisterId_Params(m, id, true); },
       "RegisterId 0:1 +"},
      {"DropId", 1, [](Message* m, PairId& id) { SerializeIdRegistryInterface_DropId_Params(m, id); }, "DropId 0:1"},
      {"SetIdLabel", 2, [](Message* m, PairId& id) { SerializeIdRegistryInterface_SetIdLabel_Params(m, id, "l"); },
       "SetIdLabel l 0:1"},
      {"CreateEndpoints", 4,
       [&kept](Message* m, PairId& id) {
         InterfaceEndpoint receiver(NewPipe(&kept), 0), remote = testing::NewPipeEnd(&kept);
         SerializeIdRegistryInterface_CreateEndpoints_Params(m, id, receiver, remote);
       },
       "CreateEndpoints 0:1 +"},
      {"CreateEndpointsWithParent, its parent", 5,
       [&kept, one](Message* m, PairId& id) {
         PairId first = one;
         // The zero id goes in as the parent, and the request's own id stays {0, 1}. A parent that
         // is present is thus checked like any other id, while an absent one is allowed.
         std::optional<PairId> parent = id;
         InterfaceEndpoint receiver(NewPipe(&kept), 0), remote = testing::NewPipeEnd(&kept);
         SerializeIdRegistryInterface_CreateEndpointsWithParent_Params(m, first, parent, receiver, remote);
       },
       "CreateEndpointsWithParent parent 0:1"},
      {"LinkIds, the second", 7,
       [one](Message* m, PairId& id) {
         PairId first = one;
         SerializeIdRegistryInterface_LinkIds_Params(m, first, id);
       },
       "LinkIds 0:1"},
      {"UnlinkIds, the first", 8,
       [one](Message* m, PairId& id) {
         PairId second = one;
         SerializeIdRegistryInterface_UnlinkIds_Params(m, id, second);
       },
       "UnlinkIds 0:1"},
      {"SetValueForId", 16, [](Message* m, PairId& id) { SerializeIdRegistryInterface_SetValueForId_Params(m, 5, id); },
       "SetValueForId 5 0:1"},
      {"QueryIdKnown", 6, [](Message* m, PairId& id) { SerializeIdRegistryInterface_QueryIdKnown_Params(m, id); },
       "QueryIdKnown 0:1"},
      {"SetRecordList, its second entry", 11,
       [one](Message* m, PairId& id) {
         std::vector<RegistryListEntry> list(2);
         list[0].id = one;
         // The zero id sits in the second entry, so the check has to go beyond the first element
         // of the list.
         list[1].id = id;
         SerializeIdRegistryInterface_SetRecordList_Params(m, list);
       },
       "SetRecordList 2"},
      {"SubmitSequencedId", 15,
       [](Message* m, PairId& id) {
         RegistrySequencedId sequenced;
         // The id inside a sequenced id is optional, but one that is present must not be zero. The
         // numbers stay absent.
         sequenced.id = id;
         std::optional<SubmittedObject> none;
         SerializeIdRegistryInterface_SubmitSequencedId_Params(m, sequenced, none, false);
       },
       "SubmitSequencedId id"},
      {"ResolveIdLabel", 17, [](Message* m, PairId& id) { SerializeIdRegistryInterface_ResolveIdLabel_Params(m, id); },
       "ResolveIdLabel 0:1"},
  };
  // The row is searched by ordinal, so the cases do not depend on how the table is ordered. It
  // supplies the method id and tells whether the method replies.
  const InterfaceInfo* info = IdRegistryInterfaceInfo();
  for (const Case& c : cases) {
    const MethodValidation* method = nullptr;
    for (uint32_t i = 0; i < info->method_count; ++i)
      if (info->methods[i].ordinal == c.ordinal) method = &info->methods[i];
    ASSERT_NE(method, nullptr) << c.name;
    for (const PairId& id : {PairId{0, 0}, one}) {
      RegistrySink sink;
      IdRegistryInterfaceStub stub(&sink);
      ReportWatch watch;
      // A method with a response row needs the responder form and the expects-response flag; the
      // others go through Accept. A reply pipe is made for the former only.
      const bool replies = method->response != nullptr;
      std::optional<RawReplyPipe> pipe;
      if (replies) pipe.emplace();
      Message message(method->method_id, replies ? kMessageExpectsResponse : 0);
      // The serializers take the id by non-const reference, so each run writes from a copy of its
      // own.
      PairId written = id;
      c.write(&message, written);
      auto accept = [&] {
        return replies ? stub.AcceptWithResponder(&message, pipe->MakeResponder(info)) : stub.Accept(&message);
      };
      if (id == one) {
        EXPECT_TRUE(accept()) << c.name;
        EXPECT_EQ(sink.calls, std::vector<std::string>{c.accepted}) << c.name;
        continue;
      }
      // No validator runs before this, and the empty call list shows that the refusal came before
      // the implementation was reached.
      EXPECT_FALSE(accept()) << c.name;
      EXPECT_TRUE(ReportedOnce(watch, 17, c.ordinal)) << c.name;
      EXPECT_TRUE(sink.calls.empty()) << c.name;
    }
  }
  for (IpcHandle h : kept) core::Close(h);
}

// Checks the registry's lists first and then the rules for sequence numbers. All calls go to one
// sink, whose list at the end must contain the accepted ones and nothing else.
TEST(IdRegistryTest, ListsValuesAndSequencedIdsArriveWithTheirRules) {
  testing::EnsureTestSetUp();
  RegistrySink sink;
  IdRegistryInterfaceStub stub(&sink);
  std::vector<RegistryListEntry> list(3);
  list[0] = {{1, 2}, 3, -4};
  // One half of an id may be 0, as in {0, 7} and {9, 0}; only an id with both halves 0 is refused.
  // The last entry uses the extreme values of its two number fields.
  list[1] = {{0, 7}, 0, 0};
  list[2] = {{9, 0}, ~0ull, INT64_MIN};
  Message records(kIdRegistryInterface_SetRecordListId, 0);
  std::vector<RegistryListEntry> sent = list;
  SerializeIdRegistryInterface_SetRecordList_Params(&records, sent);
  ASSERT_TRUE(ValidateMessageForInterface(&records, IdRegistryInterfaceInfo()));
  ASSERT_TRUE(stub.Accept(&records));
  EXPECT_EQ(sink.entries, list);
  Message values(kIdRegistryInterface_SetValueListAndTimeId, 0);
  std::vector<uint64_t> numbers = {0, 5, ~0ull};
  SerializeIdRegistryInterface_SetValueListAndTime_Params(&values, numbers, 77);
  ASSERT_TRUE(stub.Accept(&values));
  EXPECT_EQ(sink.values, numbers);
  // The pointer at 16 holds the time. With it cleared the message is still accepted, the list
  // keeps its three values and the time reads as 0.
  SetPointer(values, 16, 0);
  ASSERT_TRUE(stub.Accept(&values));

  struct Case {
    const char* name;
    std::optional<RegistrySequenceNumbers> numbers;
    bool accepted;
  };
  const Token token{1, 2};
  // The numbers may be missing altogether. Once they are present, both have to be non-zero and a
  // non-zero token has to come with them, so each refused case breaks one of these conditions.
  const std::vector<Case> cases = {
      {"no numbers", std::nullopt, true},
      {"both numbers and a token", RegistrySequenceNumbers{3, 4, token}, true},
      {"no token", RegistrySequenceNumbers{3, 4, std::nullopt}, false},
      {"a zero token", RegistrySequenceNumbers{3, 4, Token{0, 0}}, false},
      {"a zero first number", RegistrySequenceNumbers{0, 4, token}, false},
      {"a zero second number", RegistrySequenceNumbers{3, 0, token}, false},
  };
  for (const Case& c : cases) {
    ReportWatch watch;
    RegistrySequencedId id;
    id.numbers = c.numbers;
    std::optional<SubmittedObject> object = SubmittedObject{8, "obj"};
    Message message(kIdRegistryInterface_SubmitSequencedIdId, 0);
    SerializeIdRegistryInterface_SubmitSequencedId_Params(&message, id, object, true);
    // All six requests pass the validator, even the ones to be refused, since a zero number or a
    // missing token is judged by the stub's read.
    ASSERT_TRUE(ValidateMessageForInterface(&message, IdRegistryInterfaceInfo())) << c.name;
    EXPECT_EQ(stub.Accept(&message), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(sink.sequenced.numbers, c.numbers) << c.name;
      EXPECT_FALSE(sink.sequenced.id) << c.name;
    } else {
      EXPECT_TRUE(ReportedOnce(watch, 17, 15)) << c.name;
    }
  }
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"SetRecordList 3", "SetValueListAndTime 3 77",
                                                  "SetValueListAndTime 3 0", "SubmitSequencedId obj +",
                                                  "SubmitSequencedId numbers obj +"}));
}

// Sends requests of three replying methods through one stub and one responder, and reads each
// reply before the next request is made, so the replies cannot be mixed up.
TEST(IdRegistryTest, RepliesCarryTheAnswerOfTheirMethod) {
  testing::EnsureTestSetUp();
  RegistrySink sink;
  IdRegistryInterfaceStub stub(&sink);
  RawReplyPipe pipe;
  const std::shared_ptr<Endpoint> responder = pipe.MakeResponder(IdRegistryInterfaceInfo());
  // Checks for each request that the plain form refuses it, then dispatches it, reads the reply
  // and validates it. The refused attempt must not be noted by the sink, or the count at the end
  // would be higher.
  auto reply_to = [&](Message& request) {
    EXPECT_FALSE(stub.Accept(&request));
    EXPECT_TRUE(stub.AcceptWithResponder(&request, responder));
    Message reply = ReadWhenThere(pipe.far_end);
    EXPECT_TRUE(ValidateResponseForInterface(&reply, IdRegistryInterfaceInfo()));
    return reply;
  };
  // The two ids give opposite answers: {0, 1} is known and has the label "one", while {2, 3} is
  // unknown and has no label.
  for (const PairId& id : {PairId{0, 1}, PairId{2, 3}}) {
    Message known(kIdRegistryInterface_QueryIdKnownId, kMessageExpectsResponse);
    PairId written = id;
    SerializeIdRegistryInterface_QueryIdKnown_Params(&known, written);
    Message reply = reply_to(known);
    PayloadReader r(&reply);
    IdRegistryInterface_QueryIdKnown_ResponseParams answer;
    ASSERT_TRUE(ReadIdRegistryInterface_QueryIdKnown_ResponseParams(r, &answer));
    EXPECT_EQ(answer.known, id.first == 0);
    Message label(kIdRegistryInterface_ResolveIdLabelId, kMessageExpectsResponse);
    SerializeIdRegistryInterface_ResolveIdLabel_Params(&label, written);
    Message label_reply = reply_to(label);
    PayloadReader lr(&label_reply);
    IdRegistryInterface_ResolveIdLabel_ResponseParams text;
    ASSERT_TRUE(ReadIdRegistryInterface_ResolveIdLabel_ResponseParams(lr, &text));
    EXPECT_EQ(text.label, id.second == 1 ? std::optional<std::string>("one") : std::nullopt);
  }
  Message count(kIdRegistryInterface_CountIdsId, kMessageExpectsResponse);
  SerializeIdRegistryInterface_CountIds_Params(&count);
  Message count_reply = reply_to(count);
  PayloadReader cr(&count_reply);
  IdRegistryInterface_CountIds_ResponseParams counted;
  ASSERT_TRUE(ReadIdRegistryInterface_CountIds_ResponseParams(cr, &counted));
  // Two rounds of QueryIdKnown and ResolveIdLabel make four calls, and CountIds counts itself as
  // the fifth.
  EXPECT_EQ(counted.count, 5u);
  // The synchronous forms answer through the callback form.
  bool known = false;
  // Called on the sink directly, without a message. The first half of the id is 0, so
  // RegistrySink's rule gives true.
  EXPECT_TRUE(sink.QueryIdKnownSync(PairId{0, 4}, &known));
  EXPECT_TRUE(known);
}

// Works on the list helpers themselves with hand-made arrays, to pin down their layout and what
// they do with null and zero elements.
TEST(IdRegistryTest, ListHelpersWriteRecordPointersAndReadNonZeroIdsOrValues) {
  testing::EnsureTestSetUp();
  std::vector<RegistryListEntry> list = {{{1, 0}, 2, 3}, {{0, 4}, 5, 6}};
  Message written(0x1, 0);
  PayloadFragment f{&written};
  render::WriteRecordPointerArray32(list, &f);
  const uint32_t array = static_cast<uint32_t>(f.offset);
  // An array of two pointers takes 8 + 8 * 2 = 24 bytes, and its second word is the element count.
  // The fragment's offset counts from the start of the message, so the header size is subtracted
  // for Word.
  EXPECT_EQ(Word(written, array - kMessageHeaderSize), 8u + 8u * 2);
  EXPECT_EQ(Word(written, array - kMessageHeaderSize + 4), 2u);

  // An array of pointers to {16, 0; +8 u64}: [{0, 1}, {0, 0}] and, with a null middle element,
  // [7, null, 0].
  auto boxed_array = [](Message* m, const std::vector<std::optional<uint64_t>>& words) {
    // Allocates the pointer array first and then a 16-byte box for each value. Positions are kept
    // instead of addresses, and data() is asked for anew at each copy, so nothing here depends on
    // the buffer staying in place when it grows.
    const uint32_t at = m->Allocate(8 + 8 * static_cast<uint32_t>(words.size()));
    const uint32_t header[2] = {8 + 8 * static_cast<uint32_t>(words.size()), static_cast<uint32_t>(words.size())};
    std::memcpy(m->data() + at, header, 8);
    for (size_t i = 0; i < words.size(); ++i) {
      // A missing value gets no box and its pointer is never linked, which leaves a null element.
      if (!words[i]) continue;
      const uint32_t box = m->Allocate(16);
      const uint32_t box_header[2] = {16, 0};
      std::memcpy(m->data() + box, box_header, 8);
      std::memcpy(m->data() + box + 8, &*words[i], 8);
      LinkOffset(m, at + 8 + 8 * static_cast<uint32_t>(i), box);
    }
    // Returns a position in the whole message, header included, which is what the array readers
    // take.
    return at;
  };
  Message ids(0x1, 0);
  const uint32_t pair_ids = boxed_array(&ids, {uint64_t{1} << 32, uint64_t{0}});
  PayloadReader r(&ids);
  std::vector<uint64_t> read;
  // The second id is zero, so the read fails. The output holds both values all the same, so a
  // caller must go by the result and not by what the list contains.
  EXPECT_FALSE(render::ReadNonZeroIdArray(r, pair_ids, &read));
  EXPECT_EQ(read, (std::vector<uint64_t>{uint64_t{1} << 32, 0}));
  Message kept(0x1, 0);
  const uint32_t values = boxed_array(&kept, {7, std::nullopt, 0});
  PayloadReader kr(&kept);
  // The list is filled beforehand to show what a null element does: the middle place keeps its old
  // 2, while 7 and 0 are read over the others. A plain 0 is a valid value here, though not for
  // ReadNonZeroIdArray, which refuses the same array below.
  std::vector<uint64_t> out = {1, 2, 3};
  EXPECT_TRUE(render::ReadValuePointerArray(kr, values, &out));
  EXPECT_EQ(out, (std::vector<uint64_t>{7, 2, 0}));
  EXPECT_FALSE(render::ReadNonZeroIdArray(kr, values, &out));
  // Position 0 stands for a null array. It counts as success and empties the list, which still
  // held values from the read before.
  EXPECT_TRUE(render::ReadNonZeroIdArray(kr, 0, &out));
  EXPECT_TRUE(out.empty());
  // The wrapped word pair: {16, 0; pointer} to {24, 0; first, second}.
  Message wrapped(0x1, 0);
  const uint32_t field = wrapped.Allocate(8);
  PayloadFragment pair{&wrapped};
  render::WriteWrappedWordPair(0x1122334455667788ull, 9, &pair);
  // Links an outer field to the written fragment, so that TargetOf can follow it like any other
  // pointer. The field's position counts from the message start and is reduced by the header size
  // there.
  LinkPointer(&wrapped, field, pair);
  const uint32_t outer = TargetOf(wrapped, field - kMessageHeaderSize);
  EXPECT_EQ(Word(wrapped, outer), 16u);
  const uint32_t inner = TargetOf(wrapped, outer + 8);
  EXPECT_EQ(Word(wrapped, inner), 24u);
  EXPECT_EQ(Word(wrapped, inner + 4), 0u);
  uint64_t words[2];
  std::memcpy(words, wrapped.payload() + inner + 8, 16);
  EXPECT_EQ(words[0], 0x1122334455667788ull);
  EXPECT_EQ(words[1], 9u);
}

// Sends requests whose optional or small parts could be misread: a missing parent, five flags, two
// times and an empty parameter list.
TEST(IdRegistryTest, AbsentOptionalPartsReadAsNothing) {
  testing::EnsureTestSetUp();
  RegistrySink sink;
  IdRegistryInterfaceStub stub(&sink);
  std::vector<IpcHandle> kept;
  PairId id{4, 0};
  std::optional<PairId> none;
  Message parentless(kIdRegistryInterface_CreateEndpointsWithParentId, 0);
  InterfaceEndpoint receiver(NewPipe(&kept), 0), remote = testing::NewPipeEnd(&kept);
  SerializeIdRegistryInterface_CreateEndpointsWithParent_Params(&parentless, id, none, receiver, remote);
  // The missing parent is a null pointer at 16. The validator accepts it, and the sink notes the
  // call without the word "parent".
  EXPECT_EQ(TargetOf(parentless, 16), 0u);
  ASSERT_TRUE(ValidateMessageForInterface(&parentless, IdRegistryInterfaceInfo()));
  EXPECT_TRUE(stub.Accept(&parentless));
  Message flags(kIdRegistryInterface_SetFlagsId, 0);
  // Alternating flags, which the sink packs into 21; any two neighbours that changed places would
  // give another number.
  FiveFlagsRecord some{true, false, true, false, true};
  SerializeIdRegistryInterface_SetFlags_Params(&flags, some);
  EXPECT_TRUE(stub.Accept(&flags));
  Message times(kIdRegistryInterface_SetTimePairId, 0);
  SerializeIdRegistryInterface_SetTimePair_Params(&times, -5, 6);
  EXPECT_TRUE(stub.Accept(&times));
  Message flush(kIdRegistryInterface_FlushId, 0);
  SerializeIdRegistryInterface_Flush_Params(&flush);
  EXPECT_TRUE(stub.Accept(&flush));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"CreateEndpointsWithParent 4:0", "SetFlags 21", "SetTimePair -5 6",
                                                  "Flush"}));
  for (IpcHandle h : kept) core::Close(h);
}

}  // namespace
}  // namespace ipc::bindings

// --- pixel buffer updater --------------------------------------------------------------------

namespace ipc::bindings {
namespace {

// Keeps the first word of each buffer it is sent; answers a damaged rect only when it is not empty.
class PixelSink : public PixelBufferUpdaterInterface {
 public:
  // Notes the size as width * 1000 + height, so 4 by 2 becomes 4002. This is unambiguous for
  // heights below 1000.
  void SetPixelBuffer(Size size, SharedRegion buffer) override {
    sizes.push_back(size.width * 1000 + size.height);
    // Stays 0 if the region cannot be mapped, so the test's non-zero first word cannot be matched
    // by accident.
    uint32_t word = 0;
    if (uint8_t* bytes = buffer.Map()) {
      std::memcpy(&word, bytes, 4);
      SharedRegion::Unmap(bytes);
    }
    words.push_back(word);
  }
  void DrawDamage(Rect damage, DrawDamageCallback callback) override {
    rects.push_back(damage.width);
    // For an empty rect the callback goes out of scope without being run, and then no reply is
    // sent. The rect is noted before that, so the request can still be seen to have arrived.
    if (damage.width > 0 && damage.height > 0) std::move(callback).Run();
  }
  std::vector<int32_t> sizes, rects;
  std::vector<uint32_t> words;
};

class PixelBufferPipeTest : public PipePairTest {};

// Shares a region with the far side and then makes two DrawDamage calls, the first of which the
// sink leaves unanswered.
TEST_F(PixelBufferPipeTest, TheRegionMapsOnTheFarSideAndADroppedCallbackSendsNoReply) {
  PixelSink sink;
  PixelBufferUpdaterInterfaceStub stub(&sink);
  StartCallee(PixelBufferUpdaterInterfaceInfo(), &stub);
  StartCaller(PixelBufferUpdaterInterfaceInfo());
  // Four by two pixels of four bytes each, 32 bytes in all. Only the first word is written, which
  // is the part the sink reads.
  SharedRegion region = SharedRegion::Create(4 * 2 * 4);
  uint8_t* bytes = region.Map();
  ASSERT_NE(bytes, nullptr);
  const uint32_t first = 0xFF336699u;
  std::memcpy(bytes, &first, 4);
  SharedRegion::Unmap(bytes);
  int dropped = 0, answered = 0;
  base::WaitableEvent done{base::WaitableEvent::ResetPolicy::AUTOMATIC};
  RunOn(caller_thread_, [&] {
    PixelBufferUpdaterProxy proxy(caller_);
    Size size{4, 2};
    // The region is moved into the call, so this side has no further use of it; it was unmapped
    // above for that reason.
    proxy.SetPixelBuffer(size, std::move(region));
    // The first rect has width 0 and counts as empty although its height is 1. The second is 2 by
    // 1 and gets an answer.
    Rect empty{0, 0, 0, 1}, drawn{1, 0, 2, 1};
    proxy.DrawDamage(empty, base::BindOnce([](int* count) { ++*count; }, &dropped));
    proxy.DrawDamage(drawn, base::BindOnce(
                                [](int* count, base::WaitableEvent* done) {
                                  ++*count;
                                  done->Signal();
                                },
                                &answered, &done));
  });
  // Replies keep the order of their requests: the first would have come before this one.
  done.Wait();
  // An empty task on the caller's thread works as a fence: when it has run, tasks queued there
  // before it have run too, so both counters can be read from this thread.
  RunOn(caller_thread_, [] {});
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(sink.sizes, std::vector<int32_t>{4002});
  EXPECT_EQ(sink.words, std::vector<uint32_t>{first});
  // Both widths are in the list, so the missing first reply is due to the dropped callback and not
  // to a lost request.
  EXPECT_EQ(sink.rects, (std::vector<int32_t>{0, 2}));
}

}  // namespace
}  // namespace ipc::bindings

// --- receiver and value, id entries, rect and remote -----------------------------------------

namespace ipc::bindings {
namespace {

// Serves three interfaces and writes each call down as text, so one list shows the order across
// their stubs. Entries and the factor record are stored whole as well, because the text gives just
// the entries' number and the record's arrival.
class EntrySink : public ReceiverAndValueInterface, public IdEntryInterface, public RectAndRemoteInterface {
 public:
  void AttachReceiver(InterfaceEndpoint receiver) override {
    calls.push_back(std::string("AttachReceiver") + (receiver.valid() ? " valid" : " empty"));
  }
  void SetBoxedValue(int64_t value) override { calls.push_back("SetBoxedValue " + std::to_string(value)); }
  void SetEntries(PairId id, std::vector<IdRectEntry> list) override {
    calls.push_back("SetEntries " + std::to_string(id.second) + " " + std::to_string(list.size()));
    entries = std::move(list);
  }
  void SetValueAndTime(PairId id, int32_t value, int64_t time) override {
    calls.push_back("SetValueAndTime " + std::to_string(id.second) + " " + std::to_string(value) + " " +
                    std::to_string(time));
  }
  void SetWord(uint32_t word) override { calls.push_back("SetWord " + std::to_string(word)); }
  void PulseFirst() override { calls.push_back("PulseFirst"); }
  void PulseSecond() override { calls.push_back("PulseSecond"); }
  void SubmitText(std::string text) override { calls.push_back("SubmitText " + text); }
  void SetFactorRecord(FactorRecord record) override {
    calls.push_back("SetFactorRecord");
    factor = record;
  }
  void SubmitRectAndRemote(std::optional<ValidateSubmittedContentUnionVariant> content,
                           std::optional<SubmittedObject> object, SubmittedRect r, InterfaceEndpoint remote) override {
    // Builds the text from the parts that are present. The content is a variant: alternative 0 is
    // a number and is noted as "word", alternative 1 is a string and is noted as "text". Absent
    // content and an absent object add nothing, while the rect's four numbers are always there.
    std::string call = "SubmitRectAndRemote";
    if (content && content->index() == 0) call += " word " + std::to_string(std::get<0>(*content));
    if (content && content->index() == 1) call += " text " + std::get<1>(*content);
    if (object) call += " object " + object->text;
    call += " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
            std::to_string(r.height);
    calls.push_back(call + (remote.valid() ? " remote" : ""));
  }
  std::vector<std::string> calls;
  std::vector<IdRectEntry> entries;
  FactorRecord factor;
};

TEST(IdEntryInterfacesTest, FloatMembersStartAtTheirDefaultsOverAnyStorage) {
  // Records are also made over reused storage; their floats must not keep what lay there.
  alignas(FactorRecord) unsigned char storage[sizeof(FactorRecord)];
  std::memset(storage, 0xA5, sizeof(storage));
  // Created without parentheses or braces on purpose of the check: a member without an initializer
  // of its own would then keep the 0xA5 bytes, whereas value-initialization could zero it and hide
  // that.
  FactorRecord* record = new (storage) FactorRecord;
  EXPECT_EQ(record->factor, 1.0f);
  EXPECT_EQ(record->first, 0);
  EXPECT_EQ(record->word, 0u);
  // Objects made by placement new are destroyed by an explicit call; the array they live in is
  // freed with the function's frame.
  record->~FactorRecord();
  alignas(IdEntryScale) unsigned char scale_storage[sizeof(IdEntryScale)];
  std::memset(scale_storage, 0xA5, sizeof(scale_storage));
  IdEntryScale* scale = new (scale_storage) IdEntryScale;
  EXPECT_EQ(scale->scale_x, 1.0f);
  EXPECT_EQ(scale->scale_y, 1.0f);
  scale->~IdEntryScale();
}

// Sends a factor record, then the same message with the record cleared, then a table of rect
// requests with different parts absent. One sink collects the accepted calls.
TEST(IdEntryInterfacesTest, FactorRecordsAndRectsWithRemotesArriveOrAreRefusedWithOrdinalZero) {
  testing::EnsureTestSetUp();
  EntrySink sink;
  IdEntryInterfaceStub entry_stub(&sink);
  RectAndRemoteInterfaceStub rect_stub(&sink);
  FactorRecord factor;
  factor.first = -9;
  factor.factor = 0.25f;
  factor.word = 3;
  Message factored(kIdEntryInterface_SetFactorRecordId, 0);
  FactorRecord sent = factor;
  SerializeIdEntryInterface_SetFactorRecord_Params(&factored, sent);
  ASSERT_TRUE(ValidateMessageForInterface(&factored, IdEntryInterfaceInfo()));
  ASSERT_TRUE(entry_stub.Accept(&factored));
  EXPECT_EQ(sink.factor, factor);
  // A null record is the default one.
  SetPointer(factored, 8, 0);
  // The stub reads the null record as a default one, whose factor is 1 and not 0. The sink still
  // holds 0.25 from the call before, so a read that left the value alone would be noticed.
  ASSERT_TRUE(entry_stub.Accept(&factored));
  EXPECT_EQ(sink.factor, FactorRecord());
  EXPECT_EQ(sink.factor.factor, 1.0f);

  std::vector<IpcHandle> kept;
  struct Case {
    const char* name;
    std::optional<ValidateSubmittedContentUnionVariant> content;
    std::optional<SubmittedObject> object;
    std::optional<SubmittedRect> rect;  // none: the pointer cleared
    bool accepted;
  };
  // Size and origin follow different rules: a negative origin and a size of 0 by 0 are accepted,
  // while a negative width or height is refused.
  const std::vector<Case> cases = {
      {"word, object and rect", ValidateSubmittedContentUnionVariant(uint64_t{5}), SubmittedObject{1, "b"},
       SubmittedRect{1, 2, 3, 4}, true},
      {"text and no rect", ValidateSubmittedContentUnionVariant(std::string("a")), std::nullopt, std::nullopt, true},
      {"nothing but a zero-sized rect", std::nullopt, std::nullopt, SubmittedRect{-1, -2, 0, 0}, true},
      {"a negative height", std::nullopt, std::nullopt, SubmittedRect{0, 0, 1, -1}, false},
      {"a negative width", std::nullopt, SubmittedObject{1, "b"}, SubmittedRect{0, 0, -1, 1}, false},
  };
  for (const Case& c : cases) {
    ReportWatch watch;
    Message message(kRectAndRemoteInterface_SubmitRectAndRemoteId, 0);
    auto content = c.content;
    auto object = c.object;
    // A case without a rect is written with sevens and then has its pointer at 32 cleared. The
    // expected text shows 0,0,0,0, which therefore cannot have come from the rect that was
    // written.
    SubmittedRect rect = c.rect.value_or(SubmittedRect{7, 7, 7, 7});
    InterfaceEndpoint remote = testing::NewPipeEnd(&kept);
    SerializeRectAndRemoteInterface_SubmitRectAndRemote_Params(&message, content, object, rect, remote);
    if (!c.rect) SetPointer(message, 32, 0);
    // Negative sizes pass the validator as well. The refusal comes from the stub's read, with
    // ordinal 0.
    ASSERT_TRUE(ValidateMessageForInterface(&message, RectAndRemoteInterfaceInfo())) << c.name;
    EXPECT_EQ(rect_stub.Accept(&message), c.accepted) << c.name;
    if (!c.accepted) { EXPECT_TRUE(ReportedOnce(watch, 17, 0)) << c.name; }
  }
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"SetFactorRecord", "SetFactorRecord",
                                                  "SubmitRectAndRemote word 5 object b 1,2,3,4 remote",
                                                  "SubmitRectAndRemote text a 0,0,0,0 remote",
                                                  "SubmitRectAndRemote -1,-2,0,0 remote"}));
  for (IpcHandle h : kept) core::Close(h);
}

// Sends the same two entries under a valid and under a zero id, then replaces entries, the array
// and a time by null to see which defaults are read.
TEST(IdEntryInterfacesTest, EntriesComeBackEqualAndAZeroIdIsRefusedWithOrdinalOne) {
  testing::EnsureTestSetUp();
  EntrySink sink;
  IdEntryInterfaceStub stub(&sink);
  std::vector<IdRectEntry> entries(2);
  entries[0].id = {0, 9};
  entries[0].first = -1;
  entries[0].rect = {1, 2, 3, 4};
  entries[0].third = 7;
  // The first entry keeps its default scale and the second sets only its id and scale, so defaults
  // and set values are compared in one list.
  entries[1].id = {5, 0};
  entries[1].scale = {0.5f, 2.0f};
  for (const PairId& id : {PairId{0, 3}, PairId{0, 0}}) {
    ReportWatch watch;
    Message message(kIdEntryInterface_SetEntriesId, 0);
    PairId written = id;
    std::vector<IdRectEntry> copy = entries;
    SerializeIdEntryInterface_SetEntries_Params(&message, written, copy);
    ASSERT_TRUE(ValidateMessageForInterface(&message, IdEntryInterfaceInfo()));
    // Both ids have 0 as their first half, so a second half of 0 marks the zero id, which the stub
    // refuses after the validator has let it pass.
    if (id.second == 0) {
      EXPECT_FALSE(stub.Accept(&message));
      EXPECT_TRUE(ReportedOnce(watch, 17, 1));
      continue;
    }
    ASSERT_TRUE(stub.Accept(&message));
    EXPECT_EQ(sink.entries, entries);
  }
  // Null elements are default entries, whose scale floats are 1.
  Message nulls(kIdEntryInterface_SetEntriesId, 0);
  PairId three{0, 3};
  std::vector<IdRectEntry> three_entries(3);
  // The middle entry is written with a scale of 7. When its pointer is cleared below, the scale
  // must read as 1, so nothing of the written entry may come through.
  three_entries[1].scale = {7.0f, 7.0f};
  SerializeIdEntryInterface_SetEntries_Params(&nulls, three, three_entries);
  const uint32_t array = TargetOf(nulls, 16);
  // The element pointers follow the array's 8-byte header, at 8, 16 and 24 from its start.
  for (uint32_t i = 0; i < 3; ++i) SetPointer(nulls, array + 8 + 8 * i, 0);
  ASSERT_TRUE(stub.Accept(&nulls));
  // The sink still held two entries from the earlier message, so three shows that the list was
  // replaced.
  ASSERT_EQ(sink.entries.size(), 3u);
  for (const IdRectEntry& entry : sink.entries) {
    EXPECT_EQ(entry.scale.scale_x, 1.0f);
    EXPECT_EQ(entry.scale.scale_y, 1.0f);
    EXPECT_EQ(entry.id, (PairId{0, 0}));
  }
  // A null array is an empty list; a null time is 0.
  Message empty(kIdEntryInterface_SetEntriesId, 0);
  PairId id{0, 4};
  std::vector<IdRectEntry> none;
  SerializeIdEntryInterface_SetEntries_Params(&empty, id, none);
  SetPointer(empty, 16, 0);
  EXPECT_TRUE(stub.Accept(&empty));
  Message timed(kIdEntryInterface_SetValueAndTimeId, 0);
  SerializeIdEntryInterface_SetValueAndTime_Params(&timed, id, -2, 99);
  // The pointer at 24 holds the time, written as 99. Cleared, it reads as 0, while the value -2 is
  // not behind this pointer and arrives unchanged.
  SetPointer(timed, 24, 0);
  EXPECT_TRUE(stub.Accept(&timed));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"SetEntries 3 2", "SetEntries 3 3", "SetEntries 4 0",
                                                  "SetValueAndTime 4 -2 0"}));
}

// Runs the remaining small methods of two interfaces through their stubs and compares the order
// and values of the calls.
TEST(IdEntryInterfacesTest, BoxedValuesReceiversWordsPulsesAndTexts) {
  testing::EnsureTestSetUp();
  EntrySink sink;
  ReceiverAndValueInterfaceStub value_stub(&sink);
  RectAndRemoteInterfaceStub rect_stub(&sink);
  std::vector<IpcHandle> kept;
  Message boxed(kReceiverAndValueInterface_SetBoxedValueId, 0);
  SerializeReceiverAndValueInterface_SetBoxedValue_Params(&boxed, int64_t(-5));
  EXPECT_NE(TargetOf(boxed, 8), 0u);
  EXPECT_TRUE(value_stub.Accept(&boxed));
  Message null_box(kReceiverAndValueInterface_SetBoxedValueId, 0);
  SerializeReceiverAndValueInterface_SetBoxedValue_Params(&null_box, int64_t(8));
  // The box was written with 8. With its pointer cleared the call is still made, with 0.
  SetPointer(null_box, 8, 0);
  EXPECT_TRUE(value_stub.Accept(&null_box));
  Message attach(kReceiverAndValueInterface_AttachReceiverId, 0);
  InterfaceEndpoint receiver = testing::NewPipeEnd(&kept);
  SerializeReceiverAndValueInterface_AttachReceiver_Params(&attach, receiver);
  ASSERT_TRUE(ValidateMessageForInterface(&attach, ReceiverAndValueInterfaceInfo()));
  EXPECT_TRUE(value_stub.Accept(&attach));
  Message word(kRectAndRemoteInterface_SetWordId, 0);
  // Above the signed range, so the sink's text 4294967294 shows that the word is read as unsigned.
  SerializeRectAndRemoteInterface_SetWord_Params(&word, 0xfffffffeu);
  EXPECT_TRUE(rect_stub.Accept(&word));
  Message first(kRectAndRemoteInterface_PulseFirstId, 0), second(kRectAndRemoteInterface_PulseSecondId, 0);
  SerializeRectAndRemoteInterface_PulseFirst_Params(&first);
  SerializeRectAndRemoteInterface_PulseSecond_Params(&second);
  // The second pulse is sent before the first. Neither has parameters, so the order in the call
  // list is what proves that each id reaches its own operation.
  EXPECT_TRUE(rect_stub.Accept(&second));
  EXPECT_TRUE(rect_stub.Accept(&first));
  Message text(kRectAndRemoteInterface_SubmitTextId, 0);
  SerializeRectAndRemoteInterface_SubmitText_Params(&text, "t");
  EXPECT_TRUE(rect_stub.Accept(&text));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"SetBoxedValue -5", "SetBoxedValue 0", "AttachReceiver valid",
                                                  "SetWord 4294967294", "PulseSecond", "PulseFirst",
                                                  "SubmitText t"}));
  for (IpcHandle h : kept) core::Close(h);
}

// The request checks of the id registry's and the id entry's methods: each malformed request is
// refused by its row with the code and field the row names, so no stub sees it; the well-formed
// ones pass and reach the implementation.
// The request row each id registry and id entry method names.
using RequestRow = bool (*)(const void*, ValidationContext*);
// Gives the validation function that belongs to a method id, so the test can run it directly and
// ask which field it blamed.
RequestRow RequestRowOf(uint32_t method_id) {
  switch (method_id) {
    case kIdRegistryInterface_RegisterIdId: return ValidateRegisterIdRequest;
    case kIdRegistryInterface_SetIdLabelId: return ValidateSetIdLabelRequest;
    case kIdRegistryInterface_CreateWithParamsId: return ValidateCreateWithParamsRequest;
    case kIdRegistryInterface_CreateEndpointsId: return ValidateCreateEndpointsRequest;
    case kIdRegistryInterface_CreateEndpointsWithParentId: return ValidateCreateEndpointsWithParentRequest;
    // SetEntries and any id without a case of its own end up here. A new method in the table below
    // needs a case in this switch, or its request would be checked against the wrong row.
    default: return ValidateSetEntriesRequest;
  }
}

// Each case writes a valid request and may damage one field. Damaged requests are validated twice,
// once through the interface and once by the method's own row, which also tells the field.
// Undamaged ones go on to the stub and must make one call.
TEST(IdRegistryTest, RequestRowsRefuseMissingFieldsAndInvalidEndpointsBeforeTheStub) {
  testing::EnsureTestSetUp();
  std::vector<IpcHandle> kept;
  auto patch32 = [](Message& m, uint32_t at, uint32_t value) { std::memcpy(m.payload() + at, &value, 4); };
  // The well-formed request of each method; the cases patch one field of it.
  auto registered = [] {
    // The writers return a new message each time, so a patch made for one case cannot reach
    // another.
    Message m(kIdRegistryInterface_RegisterIdId, 0);
    PairId id{0, 1};
    SerializeIdRegistryInterface_RegisterId_Params(&m, id, true);
    return m;
  };
  auto labelled = [] {
    Message m(kIdRegistryInterface_SetIdLabelId, 0);
    PairId id{0, 1};
    SerializeIdRegistryInterface_SetIdLabel_Params(&m, id, "label");
    return m;
  };
  auto with_params = [&] {
    Message m(kIdRegistryInterface_CreateWithParamsId, 0);
    IdRegistryParams params;
    params.id = {0, 1};
    params.first_pipe = NewPipe(&kept);
    params.first_remote = testing::NewPipeEnd(&kept);
    params.second_pipe = NewPipe(&kept);
    params.second_remote = testing::NewPipeEnd(&kept);
    SerializeIdRegistryInterface_CreateWithParams_Params(&m, params);
    return m;
  };
  auto endpoints = [&](bool parent) {
    PairId pair{0, 1};
    InterfaceEndpoint receiver = testing::NewPipeEnd(&kept), remote = testing::NewPipeEnd(&kept);
    Message m(parent ? kIdRegistryInterface_CreateEndpointsWithParentId : kIdRegistryInterface_CreateEndpointsId, 0);
    if (parent) {
      std::optional<PairId> none;
      // The parent is left absent in the valid form too, so the cases also show that the validator
      // accepts a null parent.
      SerializeIdRegistryInterface_CreateEndpointsWithParent_Params(&m, pair, none, receiver, remote);
    } else {
      SerializeIdRegistryInterface_CreateEndpoints_Params(&m, pair, receiver, remote);
    }
    return m;
  };
  auto entries = [](size_t count) {
    Message m(kIdEntryInterface_SetEntriesId, 0);
    PairId id{0, 2};
    std::vector<IdRectEntry> list(count);
    SerializeIdEntryInterface_SetEntries_Params(&m, id, list);
    return m;
  };
  struct Case {
    const char* name;
    std::function<Message()> write;
    int32_t code;   // 0: the request passes and reaches the implementation
    int32_t field;  // the field the row names in its report
  };
  // Fields are counted from 1 in the struct that holds them. In CreateEndpoints the id at 8 is
  // field 1, the receiver's index at 16 field 2 and the remote's at 20 field 3. For a nested
  // struct the number is its own: a rect missing from an entry is field 2 of the entry, not of the
  // request. The -1 of the passing cases is not compared.
  const std::vector<Case> cases = {
      {"a registered id", registered, 0, -1},
      {"a registration without its id", [&] { Message m = registered(); SetPointer(m, 8, 0); return m; }, 8, 1},
      {"a label without its text", [&] { Message m = labelled(); SetPointer(m, 16, 0); return m; }, 8, 2},
      {"parameters missing", [&] { Message m = with_params(); SetPointer(m, 8, 0); return m; }, 8, 1},
      {"parameters without their settings",
       [&] { Message m = with_params(); SetPointer(m, TargetOf(m, 8) + 32, 0); return m; }, 8, 4},
      {"endpoints", [&] { return endpoints(false); }, 0, -1},
      {"endpoints without a receiver",
       [&] { Message m = endpoints(false); patch32(m, 16, kInvalidHandleIndex); return m; }, 8, 2},
      {"endpoints without a remote",
       [&] { Message m = endpoints(false); patch32(m, 20, kInvalidHandleIndex); return m; }, 8, 3},
      {"endpoints under no parent", [&] { return endpoints(true); }, 0, -1},
      {"endpoints under a parent without an id",
       [&] { Message m = endpoints(true); SetPointer(m, 8, 0); return m; }, 8, 1},
      {"endpoints under a parent without a remote",
       [&] { Message m = endpoints(true); patch32(m, 28, kInvalidHandleIndex); return m; }, 8, 4},
      {"entries of null elements",
       [&] {
         Message m = entries(2);
         // Element pointers start 8 bytes into the array. Null elements are accepted, unlike a
         // null array in the case that follows.
         for (uint32_t i = 0; i < 2; ++i) SetPointer(m, TargetOf(m, 16) + 8 + 8 * i, 0);
         return m;
       },
       0, -1},
      {"entries without their array", [&] { Message m = entries(1); SetPointer(m, 16, 0); return m; }, 8, 2},
      {"entries without their id", [&] { Message m = entries(1); SetPointer(m, 8, 0); return m; }, 8, 1},
      {"an entry whose rect is missing",
       [&] { Message m = entries(1); SetPointer(m, TargetOf(m, TargetOf(m, 16) + 8) + 24, 0); return m; }, 8, 2},
  };
  for (const Case& c : cases) {
    Message m = c.write();
    const bool entry = m.method_id() == kIdEntryInterface_SetEntriesId;
    ReportWatch watch;
    const bool ok = ValidateMessageForInterface(&m, entry ? IdEntryInterfaceInfo() : IdRegistryInterfaceInfo());
    EXPECT_EQ(ok, c.code == 0) << c.name;
    if (c.code != 0) {
      // The size is asserted first, since the next line reads the first report.
      ASSERT_EQ(watch.reports().size(), 1u) << c.name;
      EXPECT_EQ(watch.reports()[0].code, c.code) << c.name << ": " << watch.reports()[0].text;
      // The row itself, run over the payload as the endpoint runs it, names the field.
      ValidationContext context(m.payload(), m.size() - kMessageHeaderSize, m.handle_count());
      // A row takes the payload without the message header. It gets a fresh context, so the error
      // and field read below belong to this run alone.
      EXPECT_FALSE(RequestRowOf(m.method_id())(m.payload(), &context)) << c.name;
      EXPECT_EQ(context.error(), c.code) << c.name;
      EXPECT_EQ(context.error_field(), c.field) << c.name;
      continue;
    }
    EXPECT_TRUE(watch.reports().empty()) << c.name;
    // New sinks and stubs for each request, so a single noted call is this request's own.
    RegistrySink registry;
    EntrySink entries;
    IdRegistryInterfaceStub registry_stub(&registry);
    IdEntryInterfaceStub entry_stub(&entries);
    EXPECT_TRUE(entry ? entry_stub.Accept(&m) : registry_stub.Accept(&m)) << c.name;
    EXPECT_EQ((entry ? entries.calls : registry.calls).size(), 1u) << c.name;
    if (entry) {
      // The one passing entry case is the pair of null elements, which must arrive as two default
      // entries and not be dropped.
      EXPECT_EQ(entries.entries.size(), 2u);
    }
  }
  for (IpcHandle h : kept) core::Close(h);
}

}  // namespace
}  // namespace ipc::bindings
