// The second block's forwarders, command and query hosts, event sinks, URL interfaces and audio
// interfaces: the router's allow-list across a real process boundary (the child is
// second_block_forwarders_child.cc), what each stub refuses and reports, what nullable fields
// read as, what the proxies and reply senders write, and the record list helpers.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/pickle.h"
#include "base/process/process.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/device_record_wire.h"
#include "ipc/bindings/second_block/event_values.h"
#include "ipc/bindings/second_block/forwarder_values.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/message_building.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/core/core.h"
#include "media/ipc/pickled_media_params.h"
#include "tracing/proto/heap_buffered.h"
#include "tracing/tests/protoc_text.h"

namespace ipc::bindings {
namespace {

using testing::Get;
using testing::Linked;
using testing::P;
using testing::Put;
using testing::ReportWatch;
using testing::Request;

void LinkText(Message* m, uint64_t field, const std::string& text) {
  PayloadFragment f{m};
  SerializeStringAsByteArray(text, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

// A pointer array of `count` null slots linked from `field`; its offset.
uint32_t LinkSlots(Message* m, uint64_t field, uint32_t count) {
  const uint32_t array = m->Allocate(8 + 8 * count);
  Put<uint32_t>(m, array, 8 + 8 * count);
  Put<uint32_t>(m, array + 4, count);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, array});
  return array;
}

// A text array that claims more bytes than the message holds, linked from `field`.
void LinkBrokenText(Message* m, uint64_t field) {
  const uint32_t array = m->Allocate(8);
  Put<uint32_t>(m, array, 8 + 64);
  Put<uint32_t>(m, array + 4, 64);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, array});
}

// One end of a fresh pipe (the other closed): a receiver a request can carry.
IpcHandle NewPipeEnd() {
  IpcHandle a = 0, b = 0;
  EXPECT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  core::Close(b);
  return a;
}

// A responder over a fresh pipe; `released()` once the stub no longer holds it.
struct Responder {
  Responder() {
    testing::EnsureTestSetUp();
    EXPECT_EQ(core::CreateMessagePipe(nullptr, &near_end, &far_end), core::kOk);
    endpoint = Endpoint::Create(near_end, TextQueryHostInfo(), nullptr);
  }
  ~Responder() {
    endpoint.reset();
    core::Close(far_end);
  }
  bool released() const { return endpoint.use_count() == 1; }
  Message Next() {
    Message m;
    EXPECT_EQ(Message::ReadFrom(far_end, &m, nullptr), core::kOk);
    return m;
  }
  IpcHandle near_end = 0, far_end = 0;
  std::shared_ptr<Endpoint> endpoint;
};

// --- the router and the forwarder across two processes --------------------------------------

TEST(ReceiverForwardingTest, OnlyAllowedNamesReachThePeer) {
  testing::EnsureTestSetUp();
  base::Process child;
  IpcHandle pipes[1] = {0};
  ASSERT_TRUE(testing::LaunchChildWithPipes(SECOND_BLOCK_FORWARDERS_CHILD_PATH, 1, pipes, &child));
  std::shared_ptr<Endpoint> forwarder;
  int forwarders_made = 0, local = 0;
  ReceiverForwardingRouter router([&] {
    ++forwarders_made;
    forwarder = Endpoint::Create(pipes[0], InterfaceRequestForwarderInfo(), nullptr);
    return [&](NamedPendingReceiver named) { InterfaceRequestForwarderProxy(forwarder).ForwardReceiver(std::move(named)); };
  });
  router.AddBinder("brontile.test.Local", [&](UnboundReceiver) { ++local; });
  router.AllowForwarding("brontile.test.Allowed");
  router.AllowForwarding("brontile.test.Last");

  // Each receiver's far end stays here: the child answers on a forwarded one with the name it got.
  auto route = [&](const char* name, IpcHandle* far) {
    IpcHandle near = 0;
    EXPECT_EQ(core::CreateMessagePipe(nullptr, &near, far), core::kOk);
    return router.RouteReceiver(name, UnboundReceiver(near));
  };
  IpcHandle local_far = 0, allowed_far = 0, blocked_far = 0, last_far = 0;
  EXPECT_EQ(route("brontile.test.Local", &local_far), ReceiverForwardingRouter::Route::kLocal);
  EXPECT_EQ(forwarders_made, 0);
  EXPECT_EQ(route("brontile.test.Allowed", &allowed_far), ReceiverForwardingRouter::Route::kForwarded);
  EXPECT_EQ(route("brontile.test.Blocked", &blocked_far), ReceiverForwardingRouter::Route::kDropped);
  EXPECT_EQ(route("brontile.test.Last", &last_far), ReceiverForwardingRouter::Route::kForwarded);
  EXPECT_EQ(forwarders_made, 1);
  EXPECT_EQ(local, 1);

  auto answered_name = [](IpcHandle far) {
    Message m = testing::ReadWhenThere(far);
    PayloadReader r(&m);
    std::string name;
    EXPECT_TRUE(r.String(P + 8, &name));
    return name;
  };
  EXPECT_EQ(answered_name(allowed_far), "brontile.test.Allowed");
  EXPECT_EQ(answered_name(last_far), "brontile.test.Last");
  // The child saw exactly the two allowed names, in order.
  forwarder.reset();
  int exit_code = -1;
  ASSERT_TRUE(child.WaitForExit(&exit_code));
  EXPECT_EQ(exit_code, 0);
  for (IpcHandle h : {local_far, allowed_far, blocked_far, last_far}) core::Close(h);
}

// --- the one-method interfaces ----------------------------------------------------------------

class ForwarderImpl : public InterfaceRequestForwarderDefaults {
 public:
  void ForwardReceiver(NamedPendingReceiver receiver) override {
    ++calls;
    valid = receiver.is_valid();
    name = receiver.name;
  }
  int calls = 0;
  bool valid = true;
  std::optional<std::string> name = "unset";
};

TEST(OneMethodInterfacesTest, ANullNamedReceiverStillCallsAndANullPairIsZero) {
  testing::EnsureTestSetUp();
  ForwarderImpl forwarder;
  InterfaceRequestForwarderStub forwarder_stub(&forwarder);
  Message m = Request(0, 16);
  ASSERT_TRUE(InterfaceRequestForwarderMessageValidator(&m));
  EXPECT_TRUE(forwarder_stub.Accept(&m));
  EXPECT_EQ(forwarder.calls, 1);
  EXPECT_FALSE(forwarder.valid);
  EXPECT_FALSE(forwarder.name);

  struct TokenImpl : TextTokenSinkDefaults {
    void PutTextWithToken(uint32_t v, std::string t, WordPairValue p) override {
      value = v;
      text = t;
      pair = p;
    }
    uint32_t value = 0;
    std::string text;
    WordPairValue pair{1, 1};
  } token;
  TextTokenSinkStub token_stub(&token);
  Message t = Request(0, 32);
  Put<uint32_t>(&t, P + 8, 5);
  LinkText(&t, P + 16, "x");
  ASSERT_TRUE(TextTokenSinkMessageValidator(&t));
  EXPECT_TRUE(token_stub.Accept(&t));
  EXPECT_EQ(token.value, 5u);
  EXPECT_EQ(token.text, "x");
  EXPECT_EQ(token.pair, (WordPairValue{0, 0}));
}

TEST(OneMethodInterfacesTest, IdOneIsRefusedByEveryStubAndLookup) {
  testing::EnsureTestSetUp();
  InterfaceRequestForwarderDefaults a;
  EndpointPairSinkDefaults b;
  ReceiverValueSinkDefaults c;
  TextSinkDefaults d;
  TextTokenSinkDefaults e;
  InterfaceRequestForwarderStub sa(&a);
  EndpointPairSinkStub sb(&b);
  ReceiverValueSinkStub sc(&c);
  TextSinkStub sd(&d);
  TextTokenSinkStub se(&e);
  MessageReceiver* stubs[] = {&sa, &sb, &sc, &sd, &se};
  for (MessageReceiver* stub : stubs) {
    Message m = Request(1, 32);
    EXPECT_FALSE(stub->Accept(&m));
  }
  const Message one(1, 0), zero(0, 0);
  EXPECT_EQ(InterfaceRequestForwarderMethodInfo(one), nullptr);
  EXPECT_EQ(EndpointPairSinkMethodInfo(one), nullptr);
  EXPECT_EQ(ReceiverValueSinkMethodInfo(one), nullptr);
  EXPECT_EQ(InterfaceRequestForwarderMethodInfo(zero), &InterfaceRequestForwarder_ForwardReceiver_StableHash);
  EXPECT_EQ(EndpointPairSinkMethodInfo(zero), &EndpointPairSink_TakeEndpoints_StableHash);
  EXPECT_EQ(ReceiverValueSinkMethodInfo(zero), &ReceiverValueSink_TakeReceiver_StableHash);
}

TEST(ConnectionAndPartitionTest, TokensReadAsTheirRulesSay) {
  testing::EnsureTestSetUp();
  // The partition key host's optional token: {0, 0} behind a present holder is refused with 0.
  struct KeyImpl : PartitionKeyHostDefaults {
    void OnDefault(uint32_t) override { ++calls; }
    int calls = 0;
  } keys;
  PartitionKeyHostStub key_stub(&keys);
  ReportWatch watch;
  {
    Message m = Request(0, 32);
    const uint32_t holder = Linked(&m, P + 16, 16);
    Linked(&m, holder + 8, 24);
    EXPECT_FALSE(key_stub.Accept(&m));
  }
  {
    // Method 1 reads its name and receiver only: garbage where method 0's key and token were is
    // never looked at.
    Message m = Request(1, 24);
    LinkText(&m, P + 8, "name");
    Put<uint32_t>(&m, P + 16, m.AppendHandle(NewPipeEnd()));
    EXPECT_TRUE(key_stub.Accept(&m));
  }
  EXPECT_EQ(keys.calls, 1);
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].code, 17);
  EXPECT_EQ(watch.reports()[0].ordinal, 0u);
  EXPECT_EQ(watch.reports()[0].interface_name, std::string(kPartitionKeyHostName));

  // The connection request: a null +40 passes the zero token.
  struct ConnectionImpl : ConnectionRequestSinkDefaults {
    void RequestConnection(UnboundRemote, UnboundReceiver, bool f, std::string, std::string t, Token128 k,
                           uint32_t v) override {
      flag = f;
      text = t;
      token = k;
      value = v;
    }
    bool flag = false;
    std::string text;
    Token128 token{1, 1};
    uint32_t value = 0;
  } connection;
  ConnectionRequestSinkStub connection_stub(&connection);
  Message c = Request(0, 56);
  Put<uint32_t>(&c, P + 8, c.AppendHandle(NewPipeEnd()));
  Put<uint32_t>(&c, P + 16, c.AppendHandle(NewPipeEnd()));
  Put<uint8_t>(&c, P + 20, 1);
  LinkText(&c, P + 32, "t");
  Put<uint32_t>(&c, P + 48, 9);
  EXPECT_TRUE(connection_stub.Accept(&c));
  EXPECT_TRUE(connection.flag);
  EXPECT_EQ(connection.text, "t");
  EXPECT_EQ(connection.token, (Token128{0, 0}));
  EXPECT_EQ(connection.value, 9u);
}

TEST(CallingSideOnlyTest, ARecordWithoutAHandleWritesNullAndTheFlagGoesAsIdFour) {
  testing::PipeEnd records(RecordPostInterfaceInfo());
  RecordPostInterfaceProxy(records.endpoint).PostRecord(FlaggedHandleRecord{0, true});
  Message r = records.Next();
  EXPECT_EQ(r.method_id(), 0u);
  EXPECT_EQ(Get<uint64_t>(r, P + 8), 0u);
  // With a handle: the struct carries it and the flag.
  RecordPostInterfaceProxy(records.endpoint).PostRecord(FlaggedHandleRecord{NewPipeEnd(), true});
  Message with = records.Next();
  const uint64_t box = testing::Deref(with, P + 8);
  ASSERT_NE(box, 0u);
  EXPECT_EQ(Get<uint8_t>(with, box + 12) & 1, 1);
  EXPECT_EQ(with.handle_count(), 1u);
  testing::PipeEnd flags(FlagPostInterfaceInfo());
  FlagPostInterfaceProxy(flags.endpoint).PostFlag(true);
  Message f = flags.Next();
  EXPECT_EQ(f.method_id(), 4u);
  EXPECT_EQ(Get<uint8_t>(f, P + 8), 1u);
}

TEST(CallingSideOnlyTest, TheAuxiliarySinkProxySendsOnTheEndpointItWasMadeWith) {
  testing::PipeEnd sink(AuxiliarySinkInfo());
  AuxiliarySinkProxy proxy(sink.endpoint);
  proxy.SendValue(-7, true);
  Message m = sink.Next();
  EXPECT_EQ(m.method_id(), kAuxiliarySink_SendValueId);
  EXPECT_EQ(m.flags(), 0u);
  EXPECT_EQ(m.size(), P + 16);
  EXPECT_EQ(Get<int32_t>(m, P + 8), -7);
  EXPECT_EQ(Get<uint8_t>(m, P + 12), 1);
  EXPECT_TRUE(AuxiliarySinkMessageValidator(&m));
}

// --- command, record list and single text hosts ------------------------------------------------

TEST(CommandHostsTest, OneWayIdsAtTheReplyDispatcherAndTheFlagBits) {
  testing::EnsureTestSetUp();
  TextCommandHostDefaults text;
  TextCommandHostStub text_stub(&text);
  struct StateImpl : StateCommandHostDefaults {
    void Configure(bool a, bool b, uint32_t v, ConfigureCallback callback) override {
      first = a;
      second = b;
      value = v;
      std::move(callback).Run(true);
    }
    bool first = true, second = false;
    uint32_t value = 0;
  } state;
  StateCommandHostStub state_stub(&state);
  for (uint32_t id : {11u, 12u, 13u}) {
    Message m = Request(id, 16, kMessageExpectsResponse);
    EXPECT_FALSE(text_stub.AcceptWithResponder(&m, nullptr)) << id;
  }
  Message reset = Request(kStateCommandHost_ResetId, 8, kMessageExpectsResponse);
  EXPECT_FALSE(state_stub.AcceptWithResponder(&reset, nullptr));
  Message configure = Request(kStateCommandHost_ConfigureId, 16, kMessageExpectsResponse);
  Put<uint8_t>(&configure, P + 8, 0x2);
  Put<uint32_t>(&configure, P + 12, 77);
  Responder responder;
  EXPECT_TRUE(state_stub.AcceptWithResponder(&configure, responder.endpoint));
  EXPECT_FALSE(state.first);
  EXPECT_TRUE(state.second);
  EXPECT_EQ(state.value, 77u);
  // A failed text read reports the case's ordinal.
  ReportWatch watch;
  Message find = Request(kTextCommandHost_FindTextId, 24, kMessageExpectsResponse);
  LinkBrokenText(&find, P + 8);
  EXPECT_FALSE(text_stub.AcceptWithResponder(&find, nullptr));
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 2u);
}

TEST(RecordListHostTest, TwoNullArraysPassTwoEmptyListsAndUnknownIdsAreRefused) {
  testing::EnsureTestSetUp();
  struct Impl : RecordListHostDefaults {
    void ReplaceLists(std::vector<LabelledValueRecord> a, std::vector<LabelledValueRecord> b,
                      ReplaceListsCallback callback) override {
      ++calls;
      first = a.size();
      second = b.size();
      std::move(callback).Run(true);
    }
    int calls = 0;
    size_t first = 9, second = 9;
  } impl;
  RecordListHostStub stub(&impl);
  Message m = Request(kRecordListHost_ReplaceListsId, 24, kMessageExpectsResponse);
  ASSERT_TRUE(RecordListHostMessageValidator(&m));
  EXPECT_TRUE(stub.AcceptWithResponder(&m, nullptr));
  EXPECT_EQ(impl.calls, 1);
  EXPECT_EQ(impl.first, 0u);
  EXPECT_EQ(impl.second, 0u);
  for (uint32_t id : {0u, 5u}) {
    Message other = Request(id, 16, kMessageExpectsResponse);
    EXPECT_FALSE(stub.AcceptWithResponder(&other, nullptr)) << id;
  }
}

TEST(RecordListHostTest, AddDeviceCarriesADeviceRecordAndRefusesABrokenOneWithItsOrdinal) {
  testing::EnsureTestSetUp();
  struct Impl : RecordListHostDefaults {
    void AddDevice(DeviceRecordValue device, AddDeviceCallback callback) override {
      ++calls;
      received = std::move(device);
      std::move(callback).Run(true);
    }
    int calls = 0;
    DeviceRecord received;
  } impl;
  RecordListHostStub stub(&impl);
  DeviceRecord device;
  device.id = "dev-1";
  device.physical_device_id = "phys";
  device.vendor_id = 0x1234;
  device.product_id = 0xabcd;
  device.product_name = "Pad";
  device.blocked = true;
  device.max_feature_report_size = 64;
  device.report_descriptor = {0x05, 0x01};
  device.collections.push_back({{1, 6}, {1, 2}, {}, {3}});
  device.device_node = "/dev/hidraw3";
  const DeviceRecord expected = device;
  auto request = [&] {
    Message m = Request(kRecordListHost_AddDeviceId, 16, kMessageExpectsResponse);
    WriteDeviceRecordValue(device, &m, P + 8);
    return m;
  };
  Message good = request();
  ASSERT_TRUE(RecordListHostMessageValidator(&good));
  Responder responder;
  EXPECT_TRUE(stub.AcceptWithResponder(&good, responder.endpoint));
  ASSERT_EQ(impl.calls, 1);
  EXPECT_EQ(impl.received, expected);

  // A device struct that claims fewer bytes than the record has, and a null record: both refused
  // with ordinal 4, the implementation not called.
  Message short_struct = request();
  Put<uint32_t>(&short_struct, P + 8 + Get<uint64_t>(short_struct, P + 8), 16);
  Message null_record = Request(kRecordListHost_AddDeviceId, 16, kMessageExpectsResponse);
  for (Message* broken : {&short_struct, &null_record}) {
    EXPECT_FALSE(RecordListHostMessageValidator(broken));
    ReportWatch watch;
    EXPECT_FALSE(stub.AcceptWithResponder(broken, nullptr));
    ASSERT_EQ(watch.reports().size(), 1u);
    EXPECT_EQ(watch.reports()[0].ordinal, 4u);
  }
  EXPECT_EQ(impl.calls, 1);
}

TEST(SingleTextHostTest, IdOneIsRefusedAndReleasesTheResponder) {
  SingleTextHostDefaults impl;
  SingleTextHostStub stub(&impl);
  Responder responder;
  Message m = Request(1, 16, kMessageExpectsResponse);
  EXPECT_FALSE(stub.AcceptWithResponder(&m, responder.endpoint));
  EXPECT_TRUE(responder.released());
}

// --- record list readers -----------------------------------------------------------------------

TEST(RecordListReadersTest, NullElementsAndCounts) {
  testing::EnsureTestSetUp();
  // Three slots, the middle one null, the others {+8 value}.
  Message m = Request(0, 16);
  const uint32_t array = LinkSlots(&m, P + 8, 3);
  for (uint32_t i : {0u, 2u}) {
    const uint32_t at = Linked(&m, array + 8 + 8 * i, 16);
    Put<int64_t>(&m, at + 8, 10 + i);
  }
  PayloadReader r(&m);
  struct Case {
    const char* name;
    std::vector<int64_t> before;
    std::vector<int64_t> after;
  } cases[] = {
      {"rebuilt", {7, 7}, {10, 0, 12}},
      {"kept", {7, 8, 9}, {10, 8, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> list = c.before;
    EXPECT_TRUE(ReadInt64StructList(r, P + 8, &list));
    EXPECT_EQ(list, c.after);
  }
  // A count of 0 empties the destination; so does a null array.
  Message empty = Request(0, 24);
  LinkSlots(&empty, P + 8, 0);
  PayloadReader er(&empty);
  for (uint64_t field : {P + 8, P + 16}) {
    std::vector<int64_t> list = {1, 2};
    EXPECT_TRUE(ReadInt64StructList(er, field, &list));
    EXPECT_TRUE(list.empty());
  }
  // The large records in the same way: a null element stays default.
  Message trees = Request(0, 16);
  const uint32_t tree_array = LinkSlots(&trees, P + 8, 2);
  Linked(&trees, tree_array + 8, 48);
  PayloadReader tr(&trees);
  std::vector<UrlOriginTreeRecord> read_trees(1);
  EXPECT_TRUE(ReadLargeRecordList(tr, P + 8, &read_trees));
  EXPECT_EQ(read_trees, std::vector<UrlOriginTreeRecord>(2));
  // An absent word pair writes nothing.
  Message pairs(0, 0);
  PayloadFragment none{&pairs}, some{&pairs};
  WriteWordPairStruct(std::nullopt, &none);
  WriteWordPairStruct(std::make_pair(uint64_t{1}, uint64_t{2}), &some);
  EXPECT_EQ(none.offset, -1);
  ASSERT_GE(some.offset, 0);
  EXPECT_EQ(Get<uint64_t>(pairs, some.offset + 16), 2u);

  std::vector<std::pair<std::string, int>> keyed = {{"a", 1}, {"c", 3}};
  EXPECT_EQ(InsertKeyedPair(&keyed, 1, std::string("b"), 2), 1u);
  EXPECT_EQ(keyed, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}, {"c", 3}}));
}

// --- URL image fetcher --------------------------------------------------------------------------

TEST(UrlImageFetcherTest, FlagsRepliesAndSizes) {
  struct Case {
    bool first, second;
    uint8_t byte;
  } cases[] = {{false, false, 0x0}, {true, true, 0x3}};
  for (const Case& c : cases) {
    testing::PipeEnd pipe(UrlImageFetcherInfo());
    UrlImageFetcherProxy(pipe.endpoint)
        .FetchImages("https://a.example/i.png", c.first, c.second, 4, {16, 16}, UrlImageFetcher::FetchImagesCallback());
    Message m = pipe.Next();
    EXPECT_TRUE(m.expects_response());
    EXPECT_EQ(Get<uint8_t>(m, P + 16), c.byte);
    EXPECT_EQ(Get<uint32_t>(m, P + 20), 4u);
    EXPECT_TRUE(UrlImageFetcherMessageValidator(&m));
  }
  // A reply with two null lists reads as two empty ones; a size {-1, 10} is refused.
  Message reply = Request(0, 32, kMessageIsResponse);
  Put<int32_t>(&reply, P + 8, 3);
  PayloadReader r(&reply);
  UrlImageFetcher_FetchImages_ResponseParams out;
  out.sizes = {{1, 1}};
  ASSERT_TRUE(ReadUrlImageFetcher_FetchImages_ResponseParams(r, &out));
  EXPECT_EQ(out.status, 3);
  EXPECT_TRUE(out.images.empty());
  EXPECT_TRUE(out.sizes.empty());
  Message negative = Request(0, 32, kMessageIsResponse);
  const uint32_t array = LinkSlots(&negative, P + 24, 1);
  const uint32_t size = Linked(&negative, array + 8, 16);
  Put<int32_t>(&negative, size + 8, -1);
  Put<int32_t>(&negative, size + 12, 10);
  PayloadReader nr(&negative);
  EXPECT_FALSE(ReadUrlImageFetcher_FetchImages_ResponseParams(nr, &out));
}

// --- state and tagged id event sinks ------------------------------------------------------------

TEST(StateEventSinkTest, LateIdsAndUnknownStatesAreRefused) {
  testing::EnsureTestSetUp();
  struct Impl : StateEventSinkDefaults {
    void OnDefault(uint32_t ordinal) override { calls.push_back(ordinal); }
    void BoundsChanged(StatePairRecord p, std::optional<int64_t> a, std::optional<int64_t> b) override {
      calls.push_back(5);
      pair = p;
      first = a;
      second = b;
    }
    std::vector<uint32_t> calls;
    StatePairRecord pair{1, 1};
    std::optional<int64_t> first = 1, second = 1;
  } impl;
  StateEventSinkStub stub(&impl);
  for (uint32_t id : {7u, 8u, 40u}) {
    Message m = Request(id, 16);
    EXPECT_FALSE(stub.Accept(&m)) << id;
  }
  ReportWatch watch;
  Message unknown = Request(kStateEventSink_StateChangedId, 16);
  Put<int32_t>(&unknown, P + 8, 7);
  EXPECT_FALSE(stub.Accept(&unknown));
  Message known = Request(kStateEventSink_StateChangedId, 16);
  Put<int32_t>(&known, P + 8, 6);
  EXPECT_TRUE(stub.Accept(&known));
  Message bounds = Request(kStateEventSink_BoundsChangedId, 32);
  EXPECT_TRUE(stub.Accept(&bounds));
  EXPECT_EQ(impl.calls, (std::vector<uint32_t>{0, 5}));
  EXPECT_EQ(impl.pair, (StatePairRecord{0, 0}));
  EXPECT_FALSE(impl.first);
  EXPECT_FALSE(impl.second);
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 0u);
  EXPECT_EQ(StateEventSinkMethodInfo(Message(1, 0)), &StateEventSink_LevelChanged_StableHash);
}

TEST(TaggedIdEventSinkTest, AbsentIdsAndRefusedTags) {
  testing::EnsureTestSetUp();
  struct Impl : TaggedIdEventSinkDefaults {
    void ValueEvent(TaggedIdValue i, uint32_t, std::optional<std::string> t) override {
      id = i;
      text = t;
    }
    void OnDefault(uint32_t) override { ++others; }
    TaggedIdValue id{9, 9, true};
    std::optional<std::string> text = "unset";
    int others = 0;
  } impl;
  TaggedIdEventSinkStub stub(&impl);
  // Size 0 with garbage in the tag and data: absent.
  Message absent = Request(0, 40);
  Put<uint32_t>(&absent, P + 12, 7);
  Put<uint64_t>(&absent, P + 16, 0xdeadbeef);
  EXPECT_TRUE(stub.Accept(&absent));
  EXPECT_EQ(impl.id, TaggedIdValue{});
  EXPECT_FALSE(impl.text);
  Message present = Request(0, 40);
  Put<uint32_t>(&present, P + 8, 16);
  Put<uint32_t>(&present, P + 12, 1);
  Put<uint64_t>(&present, P + 16, 0x1'0000'0005);
  LinkText(&present, P + 32, "");
  EXPECT_TRUE(stub.Accept(&present));
  EXPECT_EQ(impl.id, (TaggedIdValue{1, 5, true}));
  EXPECT_EQ(impl.text, "");
  // Tag 2 is refused by every method that carries an id, with its ordinal.
  const uint32_t sizes[] = {40, 32, 40, 32, 32, 32, 40, 24};
  for (uint32_t id = 0; id < 8; ++id) {
    SCOPED_TRACE(id);
    ReportWatch watch;
    Message m = Request(id, sizes[id]);
    Put<uint32_t>(&m, P + 8, 16);
    Put<uint32_t>(&m, P + 12, 2);
    EXPECT_FALSE(stub.Accept(&m));
    ASSERT_EQ(watch.reports().size(), 1u);
    EXPECT_EQ(watch.reports()[0].ordinal, id);
  }
  EXPECT_EQ(impl.others, 0);
  Message past = Request(9, 8);
  EXPECT_FALSE(stub.Accept(&past));
}

// --- origin record host, endpoint setup sink, URL kind record -----------------------------------

TEST(OriginRecordHostTest, OneWayIdsAtTheReplyDispatcherAndTheOptionalOrigin) {
  testing::EnsureTestSetUp();
  struct Impl : OriginRecordHostDefaults {
    void PairOrigins(std::string, OptionalOriginValue o, PairOriginsCallback callback) override {
      other = o;
      std::move(callback).Run(true);
    }
    OptionalOriginValue other = net::Origin();
  } impl;
  OriginRecordHostStub stub(&impl);
  for (uint32_t id : {6u, 8u, 12u}) {
    Message m = Request(id, 24, kMessageExpectsResponse);
    EXPECT_FALSE(stub.AcceptWithResponder(&m, nullptr)) << id;
  }
  Message none = Request(kOriginRecordHost_PairOriginsId, 24, kMessageExpectsResponse);
  EXPECT_TRUE(stub.AcceptWithResponder(&none, nullptr));
  EXPECT_FALSE(impl.other);
  Message some = Request(kOriginRecordHost_PairOriginsId, 24, kMessageExpectsResponse);
  const uint32_t origin = Linked(&some, P + 16, 16);
  LinkText(&some, origin + 8, "https://b.example");
  EXPECT_TRUE(stub.AcceptWithResponder(&some, nullptr));
  ASSERT_TRUE(impl.other);
  EXPECT_EQ(impl.other->Serialize(), "https://b.example");
}

TEST(EndpointSetupSinkTest, ANullValueBoxPassesMinusOne) {
  testing::EnsureTestSetUp();
  struct Impl : EndpointSetupSinkDefaults {
    void SetUpEndpoint(EndpointHandleValue, uint32_t a, uint32_t b, SetupRecord s, int32_t v) override {
      first = a;
      second = b;
      setup = s;
      value = v;
    }
    uint32_t first = 0, second = 0;
    SetupRecord setup;
    int32_t value = 0;
  } impl;
  EndpointSetupSinkStub stub(&impl);
  Message m = Request(0, 40);
  Put<uint32_t>(&m, P + 8, 0xFFFFFFFF);
  Put<uint32_t>(&m, P + 12, 3);
  Put<uint32_t>(&m, P + 16, 4);
  EXPECT_TRUE(stub.Accept(&m));
  EXPECT_EQ(impl.first, 3u);
  EXPECT_EQ(impl.second, 4u);
  EXPECT_EQ(impl.setup, SetupRecord{});
  EXPECT_EQ(impl.value, -1);
  EndpointReceiverBinderDefaults binder;
  EndpointReceiverBinderStub binder_stub(&binder);
  Message one = Request(1, 16);
  EXPECT_FALSE(binder_stub.Accept(&one));
}

TEST(UrlEventHostTest, AnEmptyUnionPassesTheEmptyValueAndTheReplyCarriesTimeAndValue) {
  testing::EnsureTestSetUp();
  struct Impl : UrlEventHostDefaults {
    void UrlValueEvent(uint32_t, std::string, int64_t t, OptionalUnionValue v) override {
      stamp = t;
      value = v;
    }
    void QueryUrl(uint32_t, std::string, QueryUrlCallback callback) override {
      std::move(callback).Run(1234, base::VariantValue(7));
    }
    int64_t stamp = -1;
    OptionalUnionValue value = base::VariantValue(true);
  } impl;
  UrlEventHostStub stub(&impl);
  // Size 0 with a tag word that names no alternative: the empty value.
  Message m = Request(0, 48);
  Put<uint32_t>(&m, P + 36, 99);
  EXPECT_TRUE(stub.Accept(&m));
  EXPECT_EQ(impl.stamp, 0);
  EXPECT_TRUE(impl.value.is_none());
  Responder responder;
  Message query = Request(1, 24, kMessageExpectsResponse);
  EXPECT_TRUE(stub.AcceptWithResponder(&query, responder.endpoint));
  Message reply = responder.Next();
  EXPECT_EQ(reply.method_id(), 1u);
  PayloadReader r(&reply);
  UrlEventHost_QueryUrl_ResponseParams out;
  ASSERT_TRUE(ReadUrlEventHost_QueryUrl_ResponseParams(r, &out));
  EXPECT_EQ(out.stamp, 1234);
  EXPECT_EQ(out.value_union, base::VariantValue(7));
  EXPECT_EQ(UrlEventHostMethodInfo(Message(2, 0)), &UrlEventHost_UrlEvent_StableHash);
}

TEST(UrlWithKindRecordTest, KindsOutsideTheRangeReadAsOneAndTracesHoldTheOriginOnly) {
  testing::EnsureTestSetUp();
  struct Case {
    int32_t wire, read;
  } cases[] = {{9, 1}, {-1, 1}, {8, 8}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    Message m = Request(0, 16);
    const uint32_t at = Linked(&m, P + 8, 24);
    Put<int32_t>(&m, at + 16, c.wire);
    PayloadReader r(&m);
    UrlWithKindRecord record = MakeUrlWithKindRecord(net::Url::Parse("https://kept.example/"), 5);
    ASSERT_TRUE(ReadUrlWithKindRecord(r, at, &record));
    EXPECT_EQ(record.kind, c.read);
    EXPECT_TRUE(record.url.text().empty());
  }
  const UrlWithKindRecord secret =
      MakeUrlWithKindRecord(net::Url::Parse("https://user:pass@a.example:8443/reset?token=abc"), 3);
  tracing::proto::HeapBufferedMessage message;
  tracing::TraceArgWriter writer{message.get(), nullptr};
  WriteUrlWithKindTrace(secret, &writer);
  const std::string decoded = tracing::testing::DecodeRaw(message.SerializeAsArray()).value_or("refused");
  EXPECT_EQ(decoded, "11 {\n  10: \"url\"\n  6: \"https://a.example:8443\"\n}\n11 {\n  10: \"kind\"\n  4: 3\n}\n");
}

TEST(TripleUrlRecordTest, NullPartsReadEmptyAndAWrittenRecordReadsBack) {
  testing::EnsureTestSetUp();
  // Every nullable part null: no URLs, no flag pair, no timing, an empty entry list.
  Message m = Request(0, 16);
  const uint32_t at = Linked(&m, P + 8, 120);
  LinkText(&m, at + 40, "a");
  LinkText(&m, at + 56, "b");
  Put<uint8_t>(&m, at + 64, 0x2);
  PayloadReader r(&m);
  TripleUrlRecord record;
  record.entries.resize(2);
  ASSERT_TRUE(ReadTripleUrlRecord(r, at, &record));
  EXPECT_FALSE(record.url_a);
  EXPECT_FALSE(record.flags);
  EXPECT_FALSE(record.timing);
  EXPECT_TRUE(record.entries.empty());
  EXPECT_FALSE(record.flag_a);
  EXPECT_TRUE(record.flag_b);
  // A flag pair without its value struct has a disengaged value; with one, an engaged one.
  record.flags = FlagPairRecord{true, false, std::nullopt};
  OriginFlagsEntry entry;
  entry.origin = "https://c.example";
  entry.flags = FlagPairRecord{false, true, true};
  record.entries = {entry, std::nullopt};
  record.url_b = "https://d.example/p";
  Message out(0, 0);
  PayloadFragment f{&out};
  SerializeTripleUrlRecord(record, &f);
  PayloadReader back(&out);
  TripleUrlRecord read;
  ASSERT_TRUE(ReadTripleUrlRecord(back, f.offset, &read));
  EXPECT_EQ(read, record);
  ASSERT_TRUE(read.flags);
  EXPECT_FALSE(read.flags->value);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0]->flags->value, true);
  EXPECT_FALSE(read.entries[1]);
}

// --- flags-and-queries, URL-and-text, indexed text and URL record hosts -------------------------

TEST(FlagsAndQueriesHostTest, FlagBytesAndIdsPastTheTable) {
  testing::EnsureTestSetUp();
  struct Impl : FlagsAndQueriesHostDefaults {
    void SetFlags(bool a, bool b, bool c, bool d, bool e, SetFlagsCallback callback) override {
      flags = {a, b, c, d, e};
      std::move(callback).Run(true);
    }
    std::vector<bool> flags;
  } impl;
  FlagsAndQueriesHostStub stub(&impl);
  struct Case {
    uint8_t byte;
    bool value;
  } cases[] = {{0x1f, true}, {0x20, false}};
  for (const Case& c : cases) {
    Message m = Request(0, 16, kMessageExpectsResponse);
    Put<uint8_t>(&m, P + 8, c.byte);
    EXPECT_TRUE(stub.AcceptWithResponder(&m, nullptr));
    EXPECT_EQ(impl.flags, std::vector<bool>(5, c.value));
  }
  Responder responder;
  Message past = Request(9, 16, kMessageExpectsResponse);
  EXPECT_FALSE(stub.AcceptWithResponder(&past, responder.endpoint));
  EXPECT_TRUE(responder.released());
  for (uint32_t id : {0u, 8u, 9u}) {
    Message oneway = Request(id, 16);
    EXPECT_FALSE(stub.Accept(&oneway)) << id;
  }
}

TEST(UrlTextHostTest, AFailedRecordAfterItsTextFreesBoth) {
  testing::EnsureTestSetUp();
  struct Impl : UrlTextHostDefaults {
    void OnDefault(uint32_t) override { ++calls; }
    void OpenWithText(std::string u, std::string) override { url = u; }
    int calls = 0;
    std::string url = "unset";
  } impl;
  UrlTextHostStub stub(&impl);
  ReportWatch watch;
  // The record's name reads, its icons do not (past the message).
  Message m = Request(kUrlTextHost_InstallIconsId, 24, kMessageExpectsResponse);
  LinkText(&m, P + 8, std::string(64, 't'));
  const uint32_t icons = Linked(&m, P + 16, 48);
  LinkText(&m, icons + 8, std::string(64, 'n'));
  Put<uint64_t>(&m, icons + 16, 0x4000);
  EXPECT_FALSE(stub.AcceptWithResponder(&m, nullptr));
  EXPECT_EQ(impl.calls, 0);
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 5u);
  // A null URL reaches the implementation as the empty URL; methods 3 and 6 need no fields.
  Message open = Request(kUrlTextHost_OpenWithTextId, 24);
  EXPECT_TRUE(stub.Accept(&open));
  EXPECT_EQ(impl.url, "");
  for (uint32_t id : {3u, 6u}) {
    Message bare = Request(id, 8, kMessageExpectsResponse);
    EXPECT_TRUE(stub.AcceptWithResponder(&bare, nullptr));
  }
  EXPECT_EQ(impl.calls, 2);
}

TEST(IndexedTextSinkTest, FlagBitsAnEmptyByteArrayAndIdThirteen) {
  testing::EnsureTestSetUp();
  struct Impl : IndexedTextSinkDefaults {
    void PutFlaggedTexts(int32_t, bool a, bool b, std::string, std::string) override { flags = {a, b}; }
    void ReplaceFlaggedTexts(int32_t, bool a, bool b, std::string, std::string) override { flags = {a, b}; }
    void PutBytes(int32_t, std::vector<uint8_t> b) override { bytes = b; }
    std::vector<bool> flags;
    std::vector<uint8_t> bytes = {1};
  } impl;
  IndexedTextSinkStub stub(&impl);
  for (uint32_t id : {4u, 7u}) {
    impl.flags.clear();
    Message m = Request(id, 32);
    Put<uint8_t>(&m, P + 12, 0x03);
    LinkText(&m, P + 16, "a");
    LinkText(&m, P + 24, "b");
    EXPECT_TRUE(stub.Accept(&m));
    EXPECT_EQ(impl.flags, (std::vector<bool>{true, true}));
  }
  Message bytes = Request(10, 24);
  PayloadFragment f{&bytes};
  SerializeByteArray({}, &f);
  LinkPointer(&bytes, P + 16, f);
  EXPECT_TRUE(stub.Accept(&bytes));
  EXPECT_TRUE(impl.bytes.empty());
  Message past = Request(13, 8);
  EXPECT_FALSE(stub.Accept(&past));
}

TEST(UrlRecordSinkTest, FourNullOptionalTextsArriveDisengaged) {
  testing::EnsureTestSetUp();
  struct Impl : UrlRecordSinkDefaults {
    void RecordDetails(std::string u, std::string, std::string, std::optional<std::string> a,
                       std::optional<std::string> b, std::string, std::string, std::optional<std::string> c,
                       std::optional<std::string> d, std::string, uint16_t p, int32_t, int32_t) override {
      url = u;
      optionals = {a, b, c, d};
      port = p;
    }
    std::string url = "unset";
    std::vector<std::optional<std::string>> optionals;
    uint16_t port = 0;
  } impl;
  UrlRecordSinkStub stub(&impl);
  Message m = Request(2, 104);
  for (uint64_t field : {16, 24, 48, 56, 80}) LinkText(&m, P + field, "s");
  Put<uint16_t>(&m, P + 88, 443);
  ASSERT_TRUE(UrlRecordSinkMessageValidator(&m));
  EXPECT_TRUE(stub.Accept(&m));
  EXPECT_EQ(impl.url, "");
  EXPECT_EQ(impl.optionals, std::vector<std::optional<std::string>>(4));
  EXPECT_EQ(impl.port, 443);
  EXPECT_EQ(UrlRecordSinkMethodInfo(Message(1, 0)), &UrlRecordSink_RecordTiming_StableHash);
}

TEST(UrlListHostTest, AnEmptyResultOwnerWritesNull) {
  testing::EnsureTestSetUp();
  UrlListHostDefaults impl;
  UrlListHostStub stub(&impl);
  Responder responder;
  Message m = Request(kUrlListHost_CheckUrlsId, 16, kMessageExpectsResponse);
  EXPECT_TRUE(stub.AcceptWithResponder(&m, responder.endpoint));
  Message reply = responder.Next();
  EXPECT_TRUE(reply.is_response());
  EXPECT_EQ(reply.method_id(), 5u);
  EXPECT_EQ(Get<uint64_t>(reply, P + 8), 0u);
  EXPECT_NE(Get<uint64_t>(reply, P + 16), 0u);
}

// --- audio --------------------------------------------------------------------------------------

media::AudioStreamParameters SampleParameters() {
  media::AudioStreamParameters params(media::AudioStreamFormat::kLinearPcm, media::ChannelLayout::kStereo, 48000, 480);
  params.effects = 3;
  params.latency_tag = 2;
  return params;
}

TEST(AudioInterfacesTest, TheQueryReplyAndThePickledParameters) {
  testing::EnsureTestSetUp();
  struct Impl : AudioParametersQueryHostDefaults {
    void QueryParameters(UnboundReceiver, std::optional<Token> t, std::string d, QueryParametersCallback callback) override {
      token = t;
      device = d;
      std::move(callback).Run(2, SampleParameters(), "speaker");
    }
    std::optional<Token> token = Token{1, 1};
    std::string device;
  } impl;
  AudioParametersQueryHostStub stub(&impl);
  Responder responder;
  Message m = Request(0, 32, kMessageExpectsResponse);
  Put<uint32_t>(&m, P + 8, m.AppendHandle(NewPipeEnd()));
  LinkText(&m, P + 24, "default");
  EXPECT_TRUE(stub.AcceptWithResponder(&m, responder.endpoint));
  EXPECT_FALSE(impl.token);
  EXPECT_EQ(impl.device, "default");
  Message reply = responder.Next();
  // The enumerated value fills exactly the four bytes at +8; +12 stays zero.
  EXPECT_EQ(Get<int32_t>(reply, P + 8), 2);
  EXPECT_EQ(Get<uint32_t>(reply, P + 12), 0u);
  PayloadReader r(&reply);
  AudioParametersQueryHost_QueryParameters_ResponseParams out;
  ASSERT_TRUE(ReadAudioParametersQueryHost_QueryParameters_ResponseParams(r, &out));
  EXPECT_EQ(out.params, SampleParameters());
  EXPECT_EQ(out.name, "speaker");
  EXPECT_EQ(AudioParametersQueryHostMethodInfo(Message(0, 0)), &AudioParametersQueryHost_QueryParameters_StableHash);

  // The stream request's second method with a null token passes the zero token.
  struct StreamImpl : AudioStreamRequestSinkDefaults {
    void NameStream(Token128 t, std::string n) override {
      token = t;
      name = n;
    }
    Token128 token{1, 1};
    std::string name;
  } streams;
  AudioStreamRequestSinkStub stream_stub(&streams);
  Message name = Request(1, 24);
  LinkText(&name, P + 16, "s");
  EXPECT_TRUE(stream_stub.Accept(&name));
  EXPECT_EQ(streams.token, (Token128{0, 0}));
  EXPECT_EQ(streams.name, "s");
  EXPECT_EQ(SingleNoticeInterfaceMethodInfo(Message(0, 0)), &SingleNoticeInterface_Notice_StableHash);
}

}  // namespace
}  // namespace ipc::bindings
