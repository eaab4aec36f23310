// The second block's interfaces in one process: the frame host link's table (every id hashed and
// looked up, the plain messages dispatched, the legacy enumeration refused past its range, each
// dispatch refusing the other kind's ids, the pending messages refused by validation), the blob
// reference's replies (flags and ids of synchronous and asynchronous requests, a request whose
// params fail to read answered never), the common wire values and the struct readers.
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/messaging/bindings.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

using testing::ReportWatch;

// A message of `id` whose payload is `size` bytes: the header {size, 0}, the rest zero.
Message Request(uint32_t id, uint32_t size, uint32_t flags = 0) {
  Message m(id, flags);
  // The params struct is the first block behind the 32-byte message header, so it starts at 32 and
  // its first field, past the 8-byte struct header, at 40. That is why the tests below write to 40
  // and 44.
  const uint32_t at = m.Allocate(size);
  InitStructHeader(m.data() + at, size);
  return m;
}

// Offsets count from the start of the message, header included, and T fixes how many bytes are
// written: Put<uint8_t> touches one, Put<uint64_t> eight. The range must already be allocated, as
// nothing here grows the message.
template <typename T>
void Put(Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// Records what the stub delivers. An operation without an override here lands in OnDefault with
// its ordinal, so a delivered message leaves an entry in calls either way: ordinal 35 has no
// override and still shows up as 35.
class FrameHostImpl : public FrameHostLinkDefaults {
 public:
  void OnDefault(uint32_t ordinal) override { calls.push_back(ordinal); }
  void Ordinal14(std::optional<int32_t> value) override {
    calls.push_back(14);
    optional = value;
  }
  void Ordinal21(bool flag, int32_t value) override {
    calls.push_back(21);
    pair = {flag ? 1 : 0, value};
  }
  void Ordinal24(int32_t value, int32_t kind) override {
    calls.push_back(24);
    pair = {value, kind};
  }
  void Ordinal27(double value) override {
    calls.push_back(27);
    number = value;
  }
  std::vector<uint32_t> calls;
  // -5 is neither the empty optional nor the engaged 0, so both cases of ordinal 14 prove that the
  // operation wrote the value.
  std::optional<int32_t> optional = -5;
  std::pair<int32_t, int32_t> pair{-1, -1};
  double number = 0;
};

// Through validation and then the stub, as an endpoint delivers it.
bool Deliver(FrameHostLinkStub* stub, Message* m) {
  // A refused message ends here and never reaches the stub. False can therefore come from either
  // stage; the report's code tells them apart, 2 for the pending message refused by validation and
  // 17 for a field the reader refuses.
  if (!FrameHostLinkMessageValidator(m)) return false;
  // The message's own flag picks the dispatch. The messages the tests send through here carry no
  // flags and so take Accept.
  return m->expects_response() ? stub->AcceptWithResponder(m, nullptr) : stub->Accept(m);
}

TEST(FrameHostLinkTest, EveryIdHasItsOwnStableHashFunction) {
  const InterfaceInfo* info = FrameHostLinkInfo();
  ASSERT_EQ(info->method_count, 76u);
  // Sets drop duplicates, so a full size of 76 at the end proves that no two methods share a
  // function, a hash or an id.
  std::set<StableHashFunction> functions;
  std::set<uint32_t> hashes, ids;
  uint32_t with_reply = 0;
  for (uint32_t i = 0; i < info->method_count; ++i) {
    const MethodValidation& method = info->methods[i];
    EXPECT_EQ(method.ordinal, i);
    Message m(method.method_id, 0);
    StableHashFunction function = FrameHostLinkMethodInfo(m);
    ASSERT_NE(function, nullptr) << "ordinal " << i;
    functions.insert(function);
    hashes.insert(function());
    ids.insert(method.method_id);
    if (method.response != nullptr) ++with_reply;
  }
  EXPECT_EQ(functions.size(), 76u);
  EXPECT_EQ(hashes.size(), 76u);
  EXPECT_EQ(ids.size(), 76u);
  EXPECT_EQ(with_reply, 7u);
  EXPECT_EQ(FrameHostLinkMethodInfo(Message(kFrameHostLink_Ordinal10Id, 0)), &FrameHostLink_Ordinal10_StableHash);
  // An id of another interface has none.
  EXPECT_EQ(FrameHostLinkMethodInfo(Message(kBlobReference_CloneReferenceId, 0)), nullptr);
  EXPECT_EQ(FrameHostLinkMethodInfo(Message(0x12345, 0)), nullptr);
}

TEST(FrameHostLinkTest, PlainMessagesReachTheirOperations) {
  testing::EnsureTestSetUp();
  FrameHostImpl impl;
  FrameHostLinkStub stub(&impl);
  struct Case {
    const char* name;
    uint32_t id;
    uint32_t size;
    std::function<void(Message*)> fill;
    std::function<void(const FrameHostImpl&)> check;
  } cases[] = {
      {"14 with a null pointer: no value", kFrameHostLink_Ordinal14Id, 16, [](Message*) {},
       [](const FrameHostImpl& i) { EXPECT_EQ(i.optional, std::nullopt); }},
      {"14 with a struct holding 0: an engaged 0", kFrameHostLink_Ordinal14Id, 16,
       [](Message* m) {
         // The params end at 48, so the box lands there and the pointer field at 40 gets the
         // distance from itself, 8. The box's value at +8 stays zero, and that must read as a
         // present 0, not as no value.
         const uint32_t box = m->Allocate(16);
         InitStructHeader(m->data() + box, 16);
         LinkOffset(m, 40, box);
       },
       [](const FrameHostImpl& i) { EXPECT_EQ(i.optional, std::optional<int32_t>(0)); }},
      {"21: bool and integer", kFrameHostLink_Ordinal21Id, 16,
       [](Message* m) {
         Put<uint8_t>(m, 40, 0xFF);  // only bit 0 is the flag
         Put<int32_t>(m, 44, -7);
       },
       [](const FrameHostImpl& i) { EXPECT_EQ(i.pair, std::make_pair(1, -7)); }},
      {"24 with the highest state kind", kFrameHostLink_Ordinal24Id, 16,
       [](Message* m) {
         Put<int32_t>(m, 40, 3);
         Put<uint32_t>(m, 44, 5);
       },
       [](const FrameHostImpl& i) { EXPECT_EQ(i.pair, std::make_pair(3, 5)); }},
      {"27: a float", kFrameHostLink_Ordinal27Id, 16, [](Message* m) { Put<double>(m, 40, 2.5); },
       [](const FrameHostImpl& i) { EXPECT_EQ(i.number, 2.5); }},
      {"35: header only", kFrameHostLink_Ordinal35Id, 8, [](Message*) {},
       [](const FrameHostImpl& i) { EXPECT_EQ(i.calls.back(), 35u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    impl.calls.clear();
    Message m = Request(c.id, c.size);
    c.fill(&m);
    ASSERT_TRUE(Deliver(&stub, &m));
    // An assertion, not an expectation: a check may use calls.back(), which needs a list that is
    // not empty.
    ASSERT_EQ(impl.calls.size(), 1u);
    c.check(impl);
  }
}

TEST(FrameHostLinkTest, RefusalsNameTheirOrdinal) {
  testing::EnsureTestSetUp();
  FrameHostImpl impl;
  FrameHostLinkStub stub(&impl);
  ReportWatch watch;
  // A state kind one past the highest passes validation and fails the read.
  Message kind = Request(kFrameHostLink_Ordinal24Id, 16);
  Put<uint32_t>(&kind, 44, 6);
  EXPECT_FALSE(Deliver(&stub, &kind));
  // A pending message is refused by validation (error 2) with its ordinal.
  Message pending = Request(kFrameHostLink_Ordinal2Id, 24);
  EXPECT_FALSE(Deliver(&stub, &pending));
  // Each dispatch refuses the other kind's ids without calling anything.
  Message reply_id = Request(kFrameHostLink_Ordinal0Id, 16, kMessageExpectsResponse);
  // The stub is called directly from here on, since Deliver would pick the dispatch that fits the
  // message's flag and the mismatch would never arise.
  EXPECT_FALSE(stub.Accept(&reply_id));
  Message one_way = Request(kFrameHostLink_Ordinal1Id, 8);
  EXPECT_FALSE(stub.AcceptWithResponder(&one_way, nullptr));
  Message unknown = Request(0x12345, 8);
  EXPECT_FALSE(stub.Accept(&unknown));
  EXPECT_FALSE(stub.AcceptWithResponder(&unknown, nullptr));
  // OnDefault records operations without an override too, so an empty list means that none of the
  // six attempts got through.
  EXPECT_TRUE(impl.calls.empty());
  std::vector<BadMessageReport> reports = watch.reports();
  // Two of the six attempts report: the failed read and the refused validation. The four
  // mismatched or unknown ids given straight to the stub return false without a report.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, 17);
  EXPECT_EQ(reports[0].ordinal, 24u);
  EXPECT_EQ(reports[0].interface_name, kFrameHostLinkName);
  EXPECT_EQ(reports[1].code, 2);
  EXPECT_EQ(reports[1].ordinal, 2u);
}

// --- the blob reference's replies ------------------------------------------------------------------

class BlobImpl : public BlobReference {
 public:
  void CloneReference(UnboundReceiver receiver) override { receivers.push_back(std::move(receiver)); }
  void AddReceiver(UnboundReceiver receiver) override { receivers.push_back(std::move(receiver)); }
  void PassHandleAndRemote(IpcHandle destination, UnboundRemote remote) override {
    // IpcHandle is a bare value that closes nothing by itself, so the end is closed here or it
    // would leak; 0 stands for no handle. The remote is a holder and is kept instead.
    if (destination) core::Close(destination);
    remotes.push_back(std::move(remote));
  }
  void PassValuesHandleAndRemote(uint64_t first, uint64_t second, IpcHandle destination,
                                 UnboundRemote remote) override {
    values = {first, second};
    PassHandleAndRemote(destination, std::move(remote));
  }
  void BindWithHeaders(UnboundReceiver receiver, std::string text, std::vector<HeaderPair> headers,
                       UnboundRemote remote) override {
    receivers.push_back(std::move(receiver));
    remotes.push_back(std::move(remote));
    // The parameters hide the members of the same name; without this-> the line would assign the
    // parameter to itself.
    this->text = text;
    this->headers = headers;
  }
  void GetSize(GetSizeCallback callback) override {
    ++calls;
    // The callback runs before GetSize returns, so the reply is already on the pipe when the
    // dispatch comes back. The fixture relies on that: it reads once and does not wait.
    std::move(callback).Run(1234);
  }
  void ReadRange(uint64_t offset, uint64_t length, ReadRangeCallback callback) override {
    ++calls;
    // The bytes repeat the low eight bits of the offset: offset 7 and length 3 give 07 07 07.
    std::move(callback).Run(std::vector<uint8_t>(length, static_cast<uint8_t>(offset)));
  }
  void GetText(int32_t encoding, GetTextCallback callback) override {
    ++calls;
    std::move(callback).Run(encoding == 0 ? "utf-8" : "latin-1");
  }
  int calls = 0;
  std::vector<UnboundReceiver> receivers;
  std::vector<UnboundRemote> remotes;
  std::pair<uint64_t, uint64_t> values;
  std::string text;
  std::vector<HeaderPair> headers;
};

// Gives the stub a responder endpoint on one end of a pipe and reads the other end raw, so a test
// sees a reply's exact header. Pipe and endpoint are made anew for each test, which keeps use
// counts and unread replies from leaking into the next.
class BlobReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureTestSetUp();
    ASSERT_EQ(core::CreateMessagePipe(nullptr, &near_, &far_), core::kOk);
    // near_ belongs to the endpoint from here, which is why TearDown closes far_ alone.
    responder_ = Endpoint::Create(near_, BlobReferenceInfo(), nullptr);
  }
  void TearDown() override {
    responder_.reset();
    core::Close(far_);
  }
  // The request with its ids, dispatched as an endpoint would; the reply read raw off the pipe.
  Message Dispatch(Message request, bool* dispatched) {
    // All eight bytes of the request id differ, so a reply that kept just half of it or swapped
    // the halves would not match.
    request.set_request_id(0x1122334455667788ull);
    request.set_trace_id(0x99);
    *dispatched = BlobReferenceMessageValidator(&request) && stub_.AcceptWithResponder(&request, responder_);
    Message reply;
    // An empty pipe is an expected outcome: the caller gets a message without a header, which is
    // how a test sees that no reply was written.
    if (Message::ReadFrom(far_, &reply, nullptr) != core::kOk) return Message();
    return reply;
  }

  BlobImpl impl_;
  BlobReferenceStub stub_{&impl_};
  IpcHandle near_ = 0, far_ = 0;
  std::shared_ptr<Endpoint> responder_;
};

TEST_F(BlobReplyTest, RepliesCarryTheRequestsIdsAndTheirKind) {
  struct Case {
    const char* name;
    Message request;
    uint32_t flags;
  };
  Message sync(kBlobReference_GetSizeId, kMessageExpectsResponse | kMessageIsSync);
  SerializeBlobReference_GetSize_Params(&sync);
  Message async(kBlobReference_ReadRangeId, kMessageExpectsResponse);
  SerializeBlobReference_ReadRange_Params(&async, 7, 3);
  // Both replies carry 2, and the synchronous one carries 4 more, giving 6: the sync mark comes
  // back with the reply.
  Case cases[] = {{"synchronous", std::move(sync), 6u}, {"asynchronous", std::move(async), 2u}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = c.request.method_id();
    bool dispatched = false;
    Message reply = Dispatch(std::move(c.request), &dispatched);
    EXPECT_TRUE(dispatched);
    ASSERT_TRUE(reply.has_header());
    EXPECT_EQ(reply.flags(), c.flags);
    EXPECT_EQ(reply.method_id(), id);
    EXPECT_EQ(reply.request_id(), 0x1122334455667788ull);
    EXPECT_EQ(reply.trace_id(), 0x99u);
    EXPECT_TRUE(BlobReferenceReplyValidator(&reply));
  }
  EXPECT_EQ(impl_.calls, 2);
}

TEST_F(BlobReplyTest, ParamsThatFailToReadReleaseTheResponderWithoutReply) {
  ReportWatch watch;
  Message request = Request(kBlobReference_GetTextId, 16, kMessageExpectsResponse);
  Put<int32_t>(&request, 40, 2);  // no such encoding: validation leaves it to the reader
  // The count before the dispatch is the yardstick: the stub or a pending callback may hold the
  // endpoint for a while, but after the failed read the same number of owners must remain.
  const long held = responder_.use_count();
  bool dispatched = true;
  Message reply = Dispatch(std::move(request), &dispatched);
  EXPECT_FALSE(dispatched);
  EXPECT_FALSE(reply.has_header());
  EXPECT_EQ(responder_.use_count(), held);
  EXPECT_EQ(impl_.calls, 0);
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].code, 17);
  EXPECT_EQ(watch.reports()[0].ordinal, 7u);
  EXPECT_EQ(watch.reports()[0].interface_name, kBlobReferenceName);
}

TEST(BlobReferenceTest, ProxyMovesHoldersIntoTheMessage) {
  testing::EnsureTestSetUp();
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  UnboundRemote pipe(a);
  std::shared_ptr<Endpoint> endpoint = BindRemoteEndpoint(&pipe, BlobReferenceInfo(), nullptr);
  ASSERT_NE(endpoint, nullptr);
  EXPECT_FALSE(pipe.is_valid());
  BlobReferenceProxy proxy(endpoint);
  UnboundRemote remote;
  UnboundReceiver receiver;
  ASSERT_TRUE(CreateMessagePipe(&remote, &receiver));
  // A version other than 0 shows below both that it travels with the handle and that the move
  // clears it in the source.
  remote.version = 4;
  proxy.CloneReference(std::move(receiver));
  UnboundRemote other;
  UnboundReceiver bound;
  ASSERT_TRUE(CreateMessagePipe(&other, &bound));
  proxy.BindWithHeaders(std::move(bound), "text", {}, std::move(remote));
  // A holder that kept its handle after the send would leave two owners for one pipe end, so both
  // must be empty, and the remote's version back at 0.
  EXPECT_FALSE(receiver.is_valid());
  EXPECT_FALSE(remote.is_valid());
  EXPECT_EQ(remote.version, 0u);

  BlobImpl impl;
  BlobReferenceStub stub(&impl);
  Message clone, bind;
  ASSERT_EQ(Message::ReadFrom(b, &clone, nullptr), core::kOk);
  ASSERT_EQ(Message::ReadFrom(b, &bind, nullptr), core::kOk);
  EXPECT_EQ(clone.flags(), 0u);
  EXPECT_EQ(clone.handle_count(), 1u);
  EXPECT_EQ(bind.handle_count(), 2u);
  ASSERT_TRUE(BlobReferenceMessageValidator(&clone) && stub.Accept(&clone));
  ASSERT_TRUE(BlobReferenceMessageValidator(&bind) && stub.Accept(&bind));
  // Two receivers, one from each message, but a single remote, since CloneReference passes none.
  ASSERT_EQ(impl.receivers.size(), 2u);
  EXPECT_TRUE(impl.receivers[0].is_valid());
  ASSERT_EQ(impl.remotes.size(), 1u);
  EXPECT_EQ(impl.remotes[0].version, 4u);
  EXPECT_EQ(impl.text, "text");
  EXPECT_TRUE(impl.headers.empty());
  // The endpoint never started gives its pipe back.
  UnboundRemote back = UnbindRemoteEndpoint(&endpoint, 2);
  EXPECT_TRUE(back.is_valid());
  EXPECT_EQ(back.version, 2u);
  EXPECT_EQ(endpoint, nullptr);
  core::Close(b);
}

TEST(BlobReferenceTest, RequiredHoldersAreCheckedByTheReaderToo) {
  testing::EnsureTestSetUp();
  BlobImpl impl;
  BlobReferenceStub stub(&impl);
  ReportWatch watch;
  // An empty receiver field: validation refuses it (8) and the reader alone refuses it too (17).
  Message validated = Request(kBlobReference_CloneReferenceId, 16);
  // The invalid index marks a field without a handle; a plain 0 would instead name the first
  // handle of the message.
  Put<uint32_t>(&validated, 40, kInvalidHandleIndex);
  EXPECT_FALSE(BlobReferenceMessageValidator(&validated));
  Message unvalidated = Request(kBlobReference_CloneReferenceId, 16);
  Put<uint32_t>(&unvalidated, 40, kInvalidHandleIndex);
  EXPECT_FALSE(stub.Accept(&unvalidated));
  EXPECT_TRUE(impl.receivers.empty());
  // The holders' readers on an empty field: the required forms refuse it, the others give empty
  // holders; an index the message lacks is refused by both.
  Message fields = Request(0, 16);
  Put<uint32_t>(&fields, 40, kInvalidHandleIndex);
  Put<uint32_t>(&fields, 44, 0);
  PayloadReader fr(&fields);
  // Version 9 must give way to 0 when the optional read below succeeds on an empty field.
  UnboundRemote remote(0, 9);
  UnboundReceiver receiver;
  EndpointHandleValue associated;
  EXPECT_FALSE(ReadRemoteWithVersion(fr, 40, &remote, true));
  EXPECT_TRUE(ReadRemoteWithVersion(fr, 40, &remote, false));
  EXPECT_EQ(remote.version, 0u);
  EXPECT_FALSE(TakeReceiverFromMessage(fr, 40, &receiver, true));
  EXPECT_TRUE(TakeReceiverFromMessage(fr, 40, &receiver, false));
  EXPECT_FALSE(ReadAssociatedEndpoint(fr, 40, &associated, true));
  EXPECT_TRUE(ReadAssociatedEndpoint(fr, 40, &associated, false));
  EXPECT_FALSE(associated.is_valid());
  // Being optional excuses an empty field, not a wrong index: the message carries no handles, so
  // index 0 is already out of range for both forms. The reader sees the new bytes without being
  // rebuilt.
  Put<uint32_t>(&fields, 40, 0);  // index 0 of an empty list
  for (bool required : {true, false}) {
    EXPECT_FALSE(ReadRemoteWithVersion(fr, 40, &remote, required));
    EXPECT_FALSE(TakeReceiverFromMessage(fr, 40, &receiver, required));
    EXPECT_FALSE(ReadAssociatedEndpoint(fr, 40, &associated, required));
  }
  // The validator and the stub made these two reports; the direct calls of the field readers
  // return false and add none.
  ASSERT_EQ(watch.reports().size(), 2u);
  EXPECT_EQ(watch.reports()[0].code, 8);
  EXPECT_EQ(watch.reports()[1].code, 17);
  EXPECT_EQ(watch.reports()[1].ordinal, 0u);
}

// --- common wire values ------------------------------------------------------------------------------

Message TextStruct(const std::string& text) {
  Message m(0, 0);
  PayloadFragment f{&m};
  // The struct is the first block of the message, so the tests find it at kMessageHeaderSize.
  SerializeTextStruct(text, &f);
  return m;
}

TEST(SecondBlockValuesTest, UrlsAndOrigins) {
  struct Case {
    std::string text;
    bool url_ok;
    bool origin_ok;
  } cases[] = {
      {"https://a.test/path?q", true, false},
      {"https://a.test", true, true},
      {"https://a.test:443", true, false},  // the origin writes no default port
      {"https://A.test", true, false},
      {"null", false, true},
      {"no scheme", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Message m = TextStruct(c.text);
    PayloadReader r(&m);
    net::Url url;
    EXPECT_EQ(ReadUrlStruct(r, kMessageHeaderSize, &url), c.url_ok);
    net::Origin origin;
    // The origin is read from the same text but must have the exact form an origin is written in:
    // an upper-case host, a path or the default port is enough to refuse it, though the URL reader
    // takes all three.
    EXPECT_EQ(ReadOriginStruct(r, kMessageHeaderSize, &origin), c.origin_ok);
    if (c.origin_ok) {
      // An accepted origin, written again, must give the same payload. The comparison starts
      // behind the 32 bytes of message header.
      Message again(0, 0);
      PayloadFragment f{&again};
      WriteOriginStruct(origin, &f);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data()), again.size()).substr(32),
                std::string(reinterpret_cast<const char*>(m.data()), m.size()).substr(32));
    }
  }
  // A URL just at the limit reads; one byte more does not.
  std::string longest = "https://a.test/" + std::string(kMaxUrlTextBytes - 15, 'x');
  // The prefix is 15 characters long, so the filler brings the text to exactly kMaxUrlTextBytes.
  for (const auto& [text, ok] : {std::pair{longest, true}, std::pair{longest + "x", false}}) {
    Message m = TextStruct(text);
    PayloadReader r(&m);
    net::Url url;
    EXPECT_EQ(ReadUrlStruct(r, kMessageHeaderSize, &url), ok);
  }
}

TEST(SecondBlockValuesTest, FloatExtentsAtTheThreshold) {
  EXPECT_EQ(ClampFloatExtent(FLT_EPSILON), 0.0f);
  EXPECT_EQ(ClampFloatExtent(std::nextafter(FLT_EPSILON, 1.0f)), std::nextafter(FLT_EPSILON, 1.0f));
  Message m(0, 0);
  // A pointer field, then the rect it leads to: 8 bytes of header and four floats, width at +16
  // and height at +20.
  const uint32_t field = m.Allocate(8);
  const uint32_t rect = m.Allocate(24);
  InitStructHeader(m.data() + rect, 24);
  LinkOffset(&m, field, rect);
  // 1e-8 lies below FLT_EPSILON, about 1.19e-7, and so reads as 0, while 3.0 passes through.
  Put<float>(&m, rect + 16, 1e-8f);
  Put<float>(&m, rect + 20, 3.0f);
  PayloadReader r(&m);
  FloatRect out;
  ASSERT_TRUE(ReadSecondBlockFloatRect(r, field, &out));
  EXPECT_EQ(out.width, 0.0f);
  EXPECT_EQ(out.height, 3.0f);
  // An extent of -0.5 fails the read instead of being clamped to 0, and so does NaN.
  Put<float>(&m, rect + 16, -0.5f);
  EXPECT_FALSE(ReadSecondBlockFloatRect(r, field, &out));
  Put<float>(&m, rect + 16, NAN);
  EXPECT_FALSE(ReadSecondBlockFloatRect(r, field, &out));
}

// --- struct readers ----------------------------------------------------------------------------------

TEST(SecondBlockReadersTest, ArrayReadersResizeToTheWireCount) {
  // A wire count of 0 empties a vector that held three.
  Message m(0, 0);
  // The eight zeroed bytes act as a pointer field, since the array readers take the position of a
  // field, not of the array.
  const uint32_t field = m.Allocate(8);
  PayloadFragment f{&m};
  SerializeStringArray({}, &f);
  LinkPointer(&m, field, f);
  PayloadReader r(&m);
  std::vector<std::string> texts = {"a", "b", "c"};
  EXPECT_TRUE(ReadStringArrayToVector(r, field, &texts));
  EXPECT_TRUE(texts.empty());
  std::vector<TextFlagValueRecord> records(3);
  EXPECT_TRUE(ReadTextFlagValueRecordArray(r, field, &records));
  EXPECT_TRUE(records.empty());

  // A count the message's bytes cannot hold is refused before anything is resized.
  Message big(0, 0);
  const uint32_t big_field = big.Allocate(8);
  const uint32_t array = big.Allocate(16);
  Put<uint32_t>(&big, array, 16);
  // Room for one element, but a claim of 0x1ffffff0. At eight bytes each that is 0xffffff80, which
  // still fits 32 bits, so no wrap-around gives it away; the count has to be held against the
  // bytes present.
  Put<uint32_t>(&big, array + 4, 0x1ffffff0);
  LinkOffset(&big, big_field, array);
  PayloadReader br(&big);
  texts = {"kept"};
  EXPECT_FALSE(ReadStringArrayToVector(br, big_field, &texts));
  EXPECT_EQ(texts, std::vector<std::string>{"kept"});

  // Null elements: owners stay empty, text-flag records are reset, kept records stay.
  Message nulls(0, 0);
  const uint32_t nulls_field = nulls.Allocate(8);
  // Eight bytes of array header and two pointer slots, at +8 and +16. The first slot stays zero, a
  // null element, and the record is linked from the second.
  const uint32_t slots = nulls.Allocate(8 + 16);
  Put<uint32_t>(&nulls, slots, 24);
  Put<uint32_t>(&nulls, slots + 4, 2);
  PayloadFragment element{&nulls};
  SerializeTextFlagValueRecord({"x", true, 4, 5, 0}, &element);
  LinkPointer(&nulls, slots + 16, element);
  LinkOffset(&nulls, nulls_field, slots);
  PayloadReader nr(&nulls);
  std::vector<TextFlagValueRecord> flagged = {{"old", true, 1, 2, 3}, {}};
  ASSERT_TRUE(ReadTextFlagValueRecordArray(nr, nulls_field, &flagged));
  EXPECT_EQ(flagged[0], TextFlagValueRecord());
  // The record was written with a last member of 0 and reads back with 1: the reader sets it, it
  // does not come from the wire.
  EXPECT_EQ(flagged[1], (TextFlagValueRecord{"x", true, 4, 5, 1}));
  std::vector<std::unique_ptr<TextFlagValueRecord>> owned;
  ASSERT_TRUE(ReadOwnedRecordArray(nr, nulls_field, &owned, ReadTextFlagValueRecord));
  ASSERT_EQ(owned.size(), 2u);
  EXPECT_EQ(owned[0], nullptr);
  EXPECT_EQ(owned[1]->text, "x");
}

TEST(SecondBlockReadersTest, RecordReadersResetAndReplace) {
  // A text-flag record whose text cannot be read is reset, its state 1.
  Message m(0, 0);
  PayloadFragment f{&m};
  SerializeTextFlagValueRecord({"text", true, 7, 8, 0}, &f);
  const uint32_t at = static_cast<uint32_t>(f.offset);
  Put<uint64_t>(&m, at + 8, 0x100000);  // the text's pointer leaves the message
  PayloadReader r(&m);
  TextFlagValueRecord record{"before", true, 1, 2, 9};
  EXPECT_FALSE(ReadTextFlagValueRecord(r, at, &record));
  EXPECT_EQ(record, (TextFlagValueRecord{"", false, 0, 0, 1}));

  // Five flags from 0xff; bits 5 to 7 do not matter.
  Message flags = Request(0, 16);
  Put<uint8_t>(&flags, 40, 0xff);
  PayloadReader fr(&flags);
  std::unique_ptr<FiveFlagRecord> five;
  ASSERT_TRUE(ReadFiveFlagRecord(fr, kMessageHeaderSize, &five));
  EXPECT_EQ(five->flags, (std::array<bool, 5>{true, true, true, true, true}));
  // 0xe5 is 1110 0101 in binary: bits 0 and 2 are set among the low five, and the set bits 5 to 7
  // are ignored. The record from the first read is replaced, so none of its flags may linger.
  Put<uint8_t>(&flags, 40, 0xe5);
  ASSERT_TRUE(ReadFiveFlagRecord(fr, kMessageHeaderSize, &five));
  EXPECT_EQ(five->flags, (std::array<bool, 5>{true, false, true, false, false}));

  // A three-string list record that fails on its last text is still installed.
  ThreeStringListRecord list{"a", "b", "c", {"l1", "l2"}, {5, -6}, "z"};
  Message lm(0, 0);
  PayloadFragment lf{&lm};
  SerializeThreeStringListRecord(list, &lf);
  PayloadReader lr(&lm);
  std::unique_ptr<ThreeStringListRecord> owner;
  ASSERT_TRUE(ReadThreeStringListRecord(lr, static_cast<uint32_t>(lf.offset), &owner));
  EXPECT_EQ(*owner, list);
  // The pointer to the last text sits at +48, and the labels have already been read when it fails.
  Put<uint64_t>(&lm, static_cast<uint32_t>(lf.offset) + 48, 0x100000);
  // Emptied so that a non-null owner after the failure can only come from this read.
  owner.reset();
  EXPECT_FALSE(ReadThreeStringListRecord(lr, static_cast<uint32_t>(lf.offset), &owner));
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->labels, list.labels);
  EXPECT_TRUE(owner->last.empty());
  // Empties the record without freeing it; owner still holds it and is read on the next line.
  DestroyThreeStringListRecord(owner.get());
  EXPECT_TRUE(owner->labels.empty() && owner->values.empty());

  // A bundle with a null inner list keeps that element empty.
  StringListBundle bundle{"n", "k", {"v"}, {{"g1"}, {}, {"g2", "g3"}}};
  Message bm(0, 0);
  PayloadFragment bf{&bm};
  SerializeStringListBundle(bundle, &bf);
  PayloadReader br(&bm);
  std::unique_ptr<StringListBundle> read;
  ASSERT_TRUE(ReadStringListBundle(br, static_cast<uint32_t>(bf.offset), &read));
  EXPECT_EQ(*read, bundle);
}

TEST(SecondBlockReadersTest, TokenOrValueUnionRoundTrips) {
  // Chosen by index because the index is the wire tag and alternatives 0 and 1 both take a token,
  // so the type alone could not tell them apart.
  const TokenOrValue values[] = {TokenOrValue(std::in_place_index<0>, Token{1, 2}),
                                 TokenOrValue(std::in_place_index<1>, Token{3, 4}),
                                 TokenOrValue(std::in_place_index<2>, int64_t{-1}),
                                 TokenOrValue(std::in_place_index<9>, int64_t{99})};
  for (const TokenOrValue& value : values) {
    SCOPED_TRACE(value.index());
    Message m(0, 0);
    PayloadFragment f{&m};
    // With false the union gets a block of its own, whose position comes back in f; the tag
    // follows the size word, at +4.
    SerializeTokenOrValueUnion(value, &f, false);
    uint32_t tag = 0;
    std::memcpy(&tag, m.data() + f.offset + 4, 4);
    EXPECT_EQ(tag, value.index());
    PayloadReader r(&m);
    std::optional<TokenOrValue> back;
    ASSERT_TRUE(ReadTokenOrValueUnion(r, static_cast<uint32_t>(f.offset), &back));
    EXPECT_EQ(back, value);
  }
  // Tags 0 and 1 lead through a 16-byte holder to a 24-byte token struct.
  Message m(0, 0);
  PayloadFragment f{&m};
  SerializeTokenOrValueUnion(values[1], &f, false);
  EXPECT_EQ(m.size(), 32u + 16 + 16 + 24);
}

TEST(SecondBlockReadersTest, StringListPairMapStaysSorted) {
  StringListPairMap map;
  // The result is the position of the pair: m lands at 0, then a goes before it at 0, and z after
  // both at 2.
  EXPECT_EQ(InsertStringListPair(&map, {"m", {"1"}}), 0u);
  EXPECT_EQ(InsertStringListPair(&map, {"a", {"2"}}), 0u);
  EXPECT_EQ(InsertStringListPair(&map, {"z", {"3"}}), 2u);
  // A key already present keeps its place and gets the new value, so the size stays 3.
  EXPECT_EQ(InsertStringListPair(&map, {"m", {"4"}}), 1u);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[1].second, std::vector<std::string>{"4"});
  StringListPairMap moved;
  MoveAssignStringListPairMap(&moved, &map);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(moved.size(), 3u);
  std::optional<int> target = 3;
  // An empty source leaves the target alone, unlike plain assignment of an optional, which would
  // clear it.
  CopyEngagedOptional(&target, std::optional<int>());
  EXPECT_EQ(target, 3);
  CopyEngagedOptional(&target, std::optional<int>(5));
  EXPECT_EQ(target, 5);
}

}  // namespace
}  // namespace ipc::bindings
