// The network-context interface: every one of its 82 ids through the stub's two entry points,
// the parameters its proxy leaves out, the reply of its flag method, and the small interfaces
// of the network-service block.
#include <cstring>
#include <mutex>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/waitable_event.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/service_block.h"
#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/tests/row_writer.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

using testing::Follow;
using testing::Put64;
using testing::ReadWhenThere;
using testing::U32;
using testing::U64;

constexpr uint32_t kMethodCount = 82;

std::string MethodName(uint32_t ordinal) {
  switch (ordinal) {
    case 2: return "BindNewLoaderFactory";
    case 17: return "LookUpProxyForUrl";
    case 19: return "ResolveHost";
    default: return "Ordinal" + std::to_string(ordinal);
  }
}
bool IsSync(uint32_t ordinal) { return ordinal == 68 || ordinal == 70 || ordinal == 71; }

const MethodValidation* Method(uint32_t ordinal) {
  const InterfaceInfo* info = NetworkContextControlInfo();
  for (size_t i = 0; i < info->method_count; ++i)
    if (info->methods[i].ordinal == ordinal) return &info->methods[i];
  return nullptr;
}

// A message of `ordinal` whose parameters are the smallest its row accepts (tokens made
// non-zero, which the reader wants), with a real pipe end for each handle; `far` gets the other
// ends.
Message MinimalRequest(uint32_t ordinal, uint32_t flags, std::vector<IpcHandle>* far) {
  testing::PayloadBuilder p;
  testing::RowWriter writer(p, false);
  const std::string row = "ValidateNetworkContextControl_" + MethodName(ordinal) + "_Params";
  EXPECT_EQ(writer.Write(row), 0) << row << " " << writer.unsatisfied();
  const int64_t token = writer.FirstAt("ValidateOutsideStructC");
  if (token >= 0) p.Put64(static_cast<size_t>(token) + 8, 1);
  Message m(Method(ordinal)->method_id, flags);
  const uint32_t at = m.Allocate(static_cast<uint32_t>(p.size()));
  std::memcpy(m.data() + at, p.data(), p.size());
  for (uint32_t i = 0; i < writer.handles(); ++i) {
    IpcHandle a = 0, b = 0;
    EXPECT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
    m.AppendHandle(a);
    far->push_back(b);
  }
  return m;
}

// Records the ordinals that reach the defaults.
class RecordingContext : public NetworkContextControlDefaults {
 public:
  void OnDefault(uint32_t ordinal) override {
    std::lock_guard<std::mutex> hold(lock);
    ordinals.push_back(ordinal);
    called.Signal();
  }
  void BindNewLoaderFactory(InterfaceEndpoint factory, std::optional<LoaderFactoryParams> params) override {
    had_params = params.has_value();
    NetworkContextControlDefaults::BindNewLoaderFactory(std::move(factory), std::move(params));
  }
  void Ordinal60(std::string origin, std::vector<TextPortValuesRecord> first,
                 std::vector<TextPortValuesRecord> second, Ordinal60Callback callback) override {
    lists = {first.size(), second.size()};
    NetworkContextControlDefaults::Ordinal60(std::move(origin), std::move(first), std::move(second),
                                             std::move(callback));
  }
  uint32_t last() {
    std::lock_guard<std::mutex> hold(lock);
    return ordinals.empty() ? 0xFFFFFFFFu : ordinals.back();
  }
  std::mutex lock;
  std::vector<uint32_t> ordinals;
  base::WaitableEvent called{base::WaitableEvent::ResetPolicy::AUTOMATIC};
  bool had_params = true;
  std::pair<size_t, size_t> lists{9, 9};
};

void CloseAll(std::vector<IpcHandle>* handles) {
  for (IpcHandle h : *handles) core::Close(h);
  handles->clear();
}

class NetworkContextControlPipeTest : public testing::PipePairTest {};

TEST_F(NetworkContextControlPipeTest, EveryIdReachesItsSlotThroughTheRightEntryPoint) {
  RecordingContext context;
  NetworkContextControlStub stub(&context);
  testing::ReportWatch watch;
  uint32_t one_way = 0, with_reply = 0;
  std::vector<IpcHandle> far;
  for (uint32_t ordinal = 0; ordinal < kMethodCount; ++ordinal) {
    SCOPED_TRACE(MethodName(ordinal));
    const MethodValidation* method = Method(ordinal);
    ASSERT_NE(method, nullptr);
    EXPECT_NE(NetworkContextControlMethodInfo(Message(method->method_id, 0)), nullptr);
    const bool replies = method->response != nullptr;
    Message request = MinimalRequest(ordinal, replies ? kMessageExpectsResponse : 0, &far);
    EXPECT_TRUE(NetworkContextControlMessageValidator(&request));
    if (replies) {
      ++with_reply;
      // The one-way entry point refuses a reply method's id and calls nothing.
      const size_t before = context.ordinals.size();
      EXPECT_FALSE(stub.Accept(&request));
      EXPECT_EQ(context.ordinals.size(), before);
    } else {
      ++one_way;
      const size_t before = context.ordinals.size();
      EXPECT_TRUE(stub.Accept(&request));
      ASSERT_EQ(context.ordinals.size(), before + 1);
      EXPECT_EQ(context.last(), ordinal);
    }
    CloseAll(&far);
  }
  EXPECT_EQ(one_way, 40u);
  EXPECT_EQ(with_reply, 42u);
  // An id of no method: both entry points refuse it without a report.
  Message unknown(0x12345678, 0);
  unknown.Allocate(8);
  EXPECT_FALSE(stub.Accept(&unknown));
  EXPECT_EQ(NetworkContextControlMethodInfo(unknown), nullptr);
  EXPECT_TRUE(watch.reports().empty());

  // The reply methods through the pipe: each answers with its id, flags 6 for a synchronous
  // request and 2 for the others, and the request's ids.
  context.called.Reset();
  StartCallee(NetworkContextControlInfo(), &stub);
  for (uint32_t ordinal = 0; ordinal < kMethodCount; ++ordinal) {
    const MethodValidation* method = Method(ordinal);
    if (method->response == nullptr) continue;
    SCOPED_TRACE(MethodName(ordinal));
    const uint32_t flags = kMessageExpectsResponse | (IsSync(ordinal) ? kMessageIsSync : 0);
    Message request = MinimalRequest(ordinal, flags, &far);
    request.set_request_id(1000 + ordinal);
    request.set_trace_id(ordinal);
    ASSERT_TRUE(request.WriteTo(caller_pipe_));
    context.called.Wait();
    EXPECT_EQ(context.last(), ordinal);
    Message reply = ReadWhenThere(caller_pipe_);
    ASSERT_TRUE(reply.has_header());
    EXPECT_EQ(reply.method_id(), method->method_id);
    EXPECT_EQ(reply.flags(), IsSync(ordinal) ? 6u : 2u);
    EXPECT_EQ(reply.request_id(), 1000u + ordinal);
    EXPECT_EQ(reply.trace_id(), ordinal);
    EXPECT_TRUE(NetworkContextControlReplyValidator(&reply));
    CloseAll(&far);
  }
  EXPECT_TRUE(watch.reports().empty());
}

TEST(NetworkContextControlTest, AbsentParametersStayNullAndEmptyListsArriveEmpty) {
  testing::EnsureTestSetUp();
  RecordingContext context;
  NetworkContextControlStub stub(&context);
  {
    // No parameters record: +16 stays 0 and the slot gets none (the defaults of a fresh record).
    Message m(kNetworkContextControl_BindNewLoaderFactoryId, 0);
    IpcHandle a = 0, b = 0;
    ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
    InterfaceEndpoint factory(a);
    std::optional<LoaderFactoryParams> none;
    SerializeNetworkContextControl_BindNewLoaderFactory_Params(&m, factory, none);
    EXPECT_EQ(U64(m, 32 + 16), 0u);
    EXPECT_TRUE(NetworkContextControlMessageValidator(&m));
    ASSERT_TRUE(stub.Accept(&m));
    EXPECT_FALSE(context.had_params);
    EXPECT_EQ(context.last(), 2u);
    core::Close(b);
  }
  {
    // Ordinal 28 without its token and optional text leaves +32 and +56 zero, yet writes the
    // dictionary's struct.
    Message m(kNetworkContextControl_Ordinal28Id, 0);
    ValidateSiteFlagContextUnionVariant site = SiteContextNone{};
    SerializeNetworkContextControl_Ordinal28_Params(&m, "a", "b", "https://a.test/", std::nullopt, site, std::nullopt,
                                                    base::VariantValue::Dict{});
    EXPECT_EQ(U64(m, 32 + 32), 0u);
    EXPECT_EQ(U64(m, 32 + 56), 0u);
    EXPECT_NE(Follow(m, 32 + 64), 0u);
    EXPECT_EQ(U32(m, 32), 72u);
    EXPECT_TRUE(NetworkContextControlMessageValidator(&m));
    ASSERT_TRUE(stub.Accept(&m));
    Message absent(kNetworkContextControl_Ordinal81Id, 0);
    SerializeNetworkContextControl_Ordinal81_Params(&absent, std::nullopt);
    EXPECT_EQ(U32(absent, 32), 16u);
    EXPECT_EQ(U64(absent, 32 + 8), 0u);
  }
}

TEST_F(NetworkContextControlPipeTest, FlagReplyReadsBitZeroAndEmptyListsCallWithEmptyVectors) {
  RecordingContext context;
  NetworkContextControlStub stub(&context);
  // The callee pipe is read by hand: the reply of ordinal 58 is written with byte 8 = 0x03.
  StartCaller(NetworkContextControlInfo());
  base::WaitableEvent answered;
  bool result = false;
  testing::RunOn(caller_thread_, [&] {
    NetworkContextControlProxy proxy(caller_);
    proxy.Ordinal58("text", base::BindOnce(
                                [](bool* out, base::WaitableEvent* done, bool value) {
                                  *out = value;
                                  done->Signal();
                                },
                                &result, &answered));
  });
  Message request = ReadWhenThere(callee_pipe_);
  ASSERT_TRUE(request.has_header());
  EXPECT_EQ(request.method_id(), kNetworkContextControl_Ordinal58Id);
  Message reply(kNetworkContextControl_Ordinal58Id, kMessageIsResponse);
  reply.set_request_id(request.request_id());
  SerializeNetworkContextControl_Ordinal58_ResponseParams(&reply, false);
  reply.data()[32 + 8] = 0x03;
  ASSERT_TRUE(reply.WriteTo(callee_pipe_));
  answered.Wait();
  EXPECT_TRUE(result);

  // Ordinal 60 with two empty lists: the slot gets two empty vectors.
  Message lists(kNetworkContextControl_Ordinal60Id, kMessageExpectsResponse);
  std::vector<TextPortValuesRecord> first, second;
  SerializeNetworkContextControl_Ordinal60_Params(&lists, "https://a.test", first, second);
  EXPECT_TRUE(NetworkContextControlMessageValidator(&lists));
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  testing::RunOn(callee_thread_, [&] {
    auto responder = Endpoint::Create(a, NetworkContextControlInfo(), callee_thread_.task_runner());
    responder->Start(nullptr);
    EXPECT_TRUE(stub.AcceptWithResponder(&lists, responder));
    responder->Close();
  });
  EXPECT_EQ(context.lists, (std::pair<size_t, size_t>{0, 0}));
  core::Close(b);
}

// --- the small interfaces of the block -----------------------------------------------------------

class SmallInterfaces : public SingleReplyCall, public UrlNoticeSink, public RemoteRegistrationSink {
 public:
  void Call(uint32_t p0, EngineStructS1 p1, EngineRecordBox p2, std::string p3, uint32_t p4,
            std::optional<std::string> p5, CallCallback callback) override {
    had_p5 = p5.has_value();
    s1 = p1;
    std::move(callback).Run(p0 + p4, std::move(p1));
  }
  void NoticeUrl(std::string url, uint32_t value, bool flag) override {
    notice = {url, value, flag};
  }
  void HandOffReceiver(InterfaceEndpoint) override {}
  void Ordinal0() override {}
  void Register(std::optional<RegistrationRecord>, int32_t, InterfaceEndpoint, RegisterCallback callback) override {
    ++registrations;
    std::move(callback).Run();
  }
  bool had_p5 = true;
  EngineStructS1 s1;
  std::tuple<std::string, uint32_t, bool> notice{"unset", 0, false};
  int registrations = 0;
};

class SmallInterfacesPipeTest : public testing::PipePairTest {};

TEST_F(SmallInterfacesPipeTest, SingleCallWithoutItsOptionalTextAndSinksThatRefuseOtherIds) {
  SmallInterfaces impl;
  SingleReplyCallStub single(&impl);
  UrlNoticeSinkStub notices(&impl);
  RemoteRegistrationSinkStub registrations(&impl);
  // Without P5 the writer leaves +40 zero and the stub passes none.
  Message call(kSingleReplyCall_CallId, kMessageExpectsResponse);
  EngineStructS1 s1{7, "s1"};
  EngineRecordBox v{9};
  SerializeSingleReplyCall_Call_Params(&call, 1, s1, v, "p3", 2, std::nullopt);
  EXPECT_EQ(U32(call, 32), 48u);
  EXPECT_EQ(U64(call, 32 + 40), 0u);
  EXPECT_TRUE(SingleReplyCallMessageValidator(&call));
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  std::shared_ptr<Endpoint> responder;
  testing::RunOn(callee_thread_, [&] {
    responder = Endpoint::Create(a, SingleReplyCallInfo(), callee_thread_.task_runner());
    responder->Start(nullptr);
    EXPECT_TRUE(single.AcceptWithResponder(&call, responder));
  });
  EXPECT_FALSE(impl.had_p5);
  EXPECT_EQ(impl.s1, (EngineStructS1{7, "s1"}));
  Message reply = ReadWhenThere(b);
  ASSERT_TRUE(reply.has_header());
  EXPECT_EQ(reply.flags(), 2u);
  EXPECT_TRUE(SingleReplyCallReplyValidator(&reply));
  PayloadReader r(&reply);
  SingleReplyCall_Call_ResponseParams answer;
  ASSERT_TRUE(ReadSingleReplyCall_Call_ResponseParams(r, &answer));
  EXPECT_EQ(answer.r0, 3u);
  EXPECT_EQ(answer.r1, (EngineStructS1{7, "s1"}));

  // The registration sink refuses the pending-remote sink's id and lets its responder go.
  Message other(kPendingRemoteSink_TakeRemoteId, kMessageExpectsResponse);
  InterfaceEndpoint none;
  SerializePendingRemoteSink_TakeRemote_Params(&other, none);
  testing::RunOn(callee_thread_, [&] {
    const long held = responder.use_count();
    EXPECT_FALSE(registrations.AcceptWithResponder(&other, responder));
    EXPECT_EQ(responder.use_count(), held);
    EXPECT_EQ(impl.registrations, 0);
    responder->Close();
    responder.reset();
  });
  core::Close(b);

  // A URL notice without its URL reaches the sink with an empty one.
  Message notice(kUrlNoticeSink_NoticeUrlId, 0);
  SerializeUrlNoticeSink_NoticeUrl_Params(&notice, "https://a.test/", 5, true);
  Put64(&notice, 32 + 8, 0);
  EXPECT_TRUE(UrlNoticeSinkMessageValidator(&notice));
  EXPECT_TRUE(notices.Accept(&notice));
  EXPECT_EQ(impl.notice, (std::tuple<std::string, uint32_t, bool>{"", 5, true}));
}

TEST(SmallInterfacesTest, OptionalRepliesStayDisengagedWhenNullAndOriginListsReadEmpty) {
  testing::EnsureTestSetUp();
  const struct {
    std::optional<std::vector<std::string>> strings;
  } cases[] = {{std::nullopt}, {std::vector<std::string>{}}, {std::vector<std::string>{"a", "b"}}};
  for (const auto& c : cases) {
    Message m(kTwoQuery_QueryStringListId, kMessageIsResponse);
    SerializeTwoQuery_QueryStringList_ResponseParams(&m, c.strings);
    EXPECT_EQ(U64(m, 32 + 8) == 0, !c.strings.has_value());
    EXPECT_TRUE(TwoQueryReplyValidator(&m));
    PayloadReader r(&m);
    TwoQuery_QueryStringList_ResponseParams read;
    ASSERT_TRUE(ReadTwoQuery_QueryStringList_ResponseParams(r, &read));
    EXPECT_EQ(read.strings, c.strings);
  }
  // The timed text list and its time: null pointers give none of either.
  Message timed(kTwoQuery_QueryTimedTextListId, kMessageIsResponse);
  std::optional<std::vector<TextTimeRecord>> list;
  SerializeTwoQuery_QueryTimedTextList_ResponseParams(&timed, list, std::nullopt);
  PayloadReader tr(&timed);
  TwoQuery_QueryTimedTextList_ResponseParams read_timed;
  ASSERT_TRUE(ReadTwoQuery_QueryTimedTextList_ResponseParams(tr, &read_timed));
  EXPECT_FALSE(read_timed.list || read_timed.time);
  // An empty origin list is written as {8, 0}; a null one reads as empty.
  Message origins(kFiveMethodOrigin_QueryOriginListId, kMessageExpectsResponse);
  SerializeFiveMethodOrigin_QueryOriginList_Params(&origins, {});
  EXPECT_EQ(U32(origins, Follow(origins, 32 + 8)), 8u);
  EXPECT_EQ(U32(origins, Follow(origins, 32 + 8) + 4), 0u);
  Put64(&origins, 32 + 8, 0);
  PayloadReader orr(&origins);
  FiveMethodOrigin_QueryOriginList_Params read_origins;
  read_origins.origins = {"stale"};
  ASSERT_TRUE(ReadFiveMethodOrigin_QueryOriginList_Params(orr, &read_origins));
  EXPECT_TRUE(read_origins.origins.empty());
  EXPECT_EQ(Int32NotifierMethodInfo(Message(kInt32Notifier_NotifyId, 0)), &Int32Notifier_Notify_StableHash);
}

// --- validators of the endpoint and nested-list structs -----------------------------------------

TEST(EndpointAndListStructsTest, EnumsBelowThreeNullPointersAndDepth) {
  testing::EnsureTestSetUp();
  const struct {
    uint32_t value;
    int32_t error;
  } enums[] = {{0, 0}, {2, 0}, {3, kErrorUnknownEnumValue}, {0xFFFFFFFFu, kErrorUnknownEnumValue}};
  for (const auto& c : enums) {
    SCOPED_TRACE(c.value);
    Message m(0x1234, 0);
    const uint32_t at = AllocateBlock(&m, 24);
    PayloadFragment f{&m};
    SerializeStringAsByteArray("text", &f);
    LinkPointer(&m, at + 8, f);
    testing::Put32(&m, at + 20, c.value);
    EXPECT_EQ(testing::Validate(m, ValidateStringEnumStruct24), c.error);
  }
  // An entry: its checked-string struct may be null, its enum struct may not (field 5).
  testing::PayloadBuilder p;
  testing::RowWriter writer(p, true);
  ASSERT_EQ(writer.Write("ValidateEntryStruct64"), 0);
  Message entry(0x1234, 0);
  const uint32_t at = entry.Allocate(static_cast<uint32_t>(p.size()));
  std::memcpy(entry.data() + at, p.data(), p.size());
  EXPECT_EQ(testing::Validate(entry, ValidateEntryStruct64), 0);
  Put64(&entry, at + 40, 0);
  EXPECT_EQ(testing::Validate(entry, ValidateEntryStruct64), 0);
  Put64(&entry, at + 32, 0);
  {
    ValidationContext context(entry.data(), entry.size(), 0);
    context.claimed_end = context.data_begin() + 32;
    EXPECT_FALSE(ValidateEntryStruct64(entry.data() + 32, &context));
    EXPECT_EQ(context.error(), kErrorUnexpectedNull);
    EXPECT_EQ(context.error_field(), 5);
  }
  // The whole group under its handle and interface: accepted, and refused once the nesting goes
  // past 200 levels.
  testing::PayloadBuilder g;
  testing::RowWriter group(g, true);
  ASSERT_EQ(group.Write("ValidateHandleInterfaceStruct40"), 0);
  for (const int32_t entered : {0, 200}) {
    SCOPED_TRACE(entered);
    ValidationContext context(g.data(), g.size(), group.handles());
    context.depth = entered;
    const bool ok = ValidateHandleInterfaceStruct40(g.data(), &context);
    EXPECT_EQ(ok, entered == 0);
    EXPECT_EQ(context.error(), entered == 0 ? 0 : kErrorMaxRecursion);
  }
}

// The corpus files of the block's new structs (BRONTILE_WRITE_CORPUS names the directory).
TEST(NetworkContextCorpus, DISABLED_WriteCorpus) {
  testing::EnsureTestSetUp();
  const auto write = testing::WriteCorpusFile;
  const auto payload = [](auto& record, auto writer) { return testing::Written(record, writer); };
  SiteContextSites sites{"https://a.test", "https://b.test", Token{1, 2}};
  write("sites.ValidateSiteContextSites.e0", payload(sites, SerializeSiteContextSites));
  SiteFlagContextSites flagged{"https://a.test", true, std::nullopt};
  write("flagged.ValidateSiteFlagContextSites.e0", payload(flagged, SerializeSiteFlagContextSites));
  SiteContextNone none;
  write("none.ValidateSiteContextNone.e0", payload(none, SerializeSiteContextNone));
  ProxyLookupRequest proxy{"https://a.test/path"};
  write("url.ValidateProxyLookupRequest.e0", payload(proxy, SerializeProxyLookupRequest));
  HostLookupRequest host{"a.test", 443};
  write("host.ValidateHostLookupRequest.e0", payload(host, SerializeHostLookupRequest));
  OriginPairRecord origins{"https://a.test", "https://b.test"};
  write("pair.ValidateOriginPairRecord.e0", payload(origins, SerializeOriginPairRecord));
  EngineStructS1 s1{7, "s1"};
  write("s1.ValidateEngineStructS1.e0", payload(s1, SerializeEngineStructS1));
  RegistrationRecord registration{"name", 8};
  write("record.ValidateRegistrationRecord.e0", payload(registration, SerializeRegistrationRecord));
  // Validator rows of the endpoint and nested-list structs.
  const auto rows = [&](const std::string& row, bool fill) {
    testing::PayloadBuilder p;
    testing::RowWriter writer(p, fill);
    EXPECT_EQ(writer.Write(row), 0);
    Message m(0x1234, 0);
    const uint32_t at = m.Allocate(static_cast<uint32_t>(p.size()));
    std::memcpy(m.data() + at, p.data(), p.size());
    return m;
  };
  write("full.ValidateGroupStruct48.e0", rows("ValidateGroupStruct48", true));
  write("full.ValidateNestedListsRef.e0", rows("ValidateNestedListsRef", true));
  write("full.ValidateEntryRef24.e0", rows("ValidateEntryRef24", true));
  Message enum3 = rows("ValidateStringEnumStruct24", true);
  testing::Put32(&enum3, 32 + 20, 3);
  write("enum3.ValidateStringEnumStruct24.e16", enum3);
  Message null5 = rows("ValidateEntryStruct64", true);
  Put64(&null5, 32 + 32, 0);
  write("null5.ValidateEntryStruct64.e8", null5);
}

}  // namespace
}  // namespace ipc::bindings
