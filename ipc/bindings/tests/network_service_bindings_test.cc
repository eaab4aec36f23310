// The network service's records (loader-factory parameters, the network-context setup and the
// cookie service's content rules) through their validators and readers, and the control
// interface's stub: refused reads, bit reads, replies to synchronous requests, and a create-context
// call that reaches a child process's implementation equal.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/service_block.h"
#include "ipc/bindings/setup_handles.h"
#include "ipc/bindings/tests/full_request.h"
#include "ipc/bindings/tests/network_setup_samples.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

using testing::Follow;
using testing::FullSetup;
using testing::NewPipeEnd;
using testing::Put32;
using testing::Put64;
using testing::ReadWhenThere;
using testing::U32;
using testing::U64;
using testing::Validate;
using testing::Written;

void CloseAll(const std::vector<IpcHandle>& handles) {
  for (IpcHandle h : handles) core::Close(h);
}

TEST(LoaderFactoryParamsTest, FreshRecordRoundTripsWithItsDefaultsAndGivesUpItsEndpoints) {
  testing::EnsureTestSetUp();
  LoaderFactoryParams params;
  InitLoaderFactoryParams(&params);
  std::vector<IpcHandle> far;
  params.ep = NewPipeEnd(&far);
  for (InterfaceEndpoint* e : {&params.e0, &params.e1, &params.e2, &params.e3, &params.e4, &params.e5}) {
    *e = NewPipeEnd(&far);
  }
  Message m = Written(params, SerializeLoaderFactoryParams);
  EXPECT_EQ(Validate(m, ValidateStruct136GA), 0);
  EXPECT_EQ(m.handle_count(), 7u);
  for (const InterfaceEndpoint* e : {&params.ep, &params.e0, &params.e1, &params.e2, &params.e3,
                                     &params.e4, &params.e5}) {
    EXPECT_FALSE(e->valid());
  }
  // The header, -1, bits 0 and 1, and the boxed 64-bit value written though it is 0.
  EXPECT_EQ(U32(m, 32), 136u);
  EXPECT_EQ(U32(m, 32 + 8), 0xFFFFFFFFu);
  EXPECT_EQ(m.data()[32 + 12], 0x03);
  EXPECT_EQ(U32(m, 32 + 112), 1u);
  EXPECT_EQ(U32(m, 32 + 116), 1u);
  EXPECT_EQ(U64(m, 32 + 16), 0u);
  EXPECT_EQ(U64(m, 32 + 40), 0u);
  EXPECT_NE(Follow(m, 32 + 128), 0u);

  PayloadReader reader(&m);
  std::unique_ptr<LoaderFactoryParams> read;
  ASSERT_TRUE(ReadLoaderFactoryParams(reader, 32, &read));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first_value, -1);
  EXPECT_TRUE(read->b0 && read->b1);
  EXPECT_FALSE(read->b2 || read->b3 || read->b4 || read->b5 || read->b6 || read->b7);
  EXPECT_EQ(read->w0, 1u);
  EXPECT_EQ(read->w1, 1u);
  EXPECT_EQ(read->text, "");
  EXPECT_EQ(read->value64, 0u);
  EXPECT_FALSE(read->origin || read->token || read->endpoint_and_handle || read->client_state);
  EXPECT_TRUE(read->ep.valid() && read->e5.valid());

  // A null box reads as 0; the record still lands in the slot when a later member fails.
  Put64(&m, 32 + 128, 0);
  PayloadReader again(&m);
  std::unique_ptr<LoaderFactoryParams> second;
  EXPECT_FALSE(ReadLoaderFactoryParams(again, 32, &second));  // its handles were taken
  ASSERT_TRUE(second);
  CloseAll(far);
}

TEST(LoaderFactoryParamsTest, EveryMemberSetReadsBackEqual) {
  testing::EnsureTestSetUp();
  LoaderFactoryParams params;
  params.first_value = 0;
  params.b0 = false;
  params.b5 = params.b7 = true;
  params.origin = "https://a.test";
  params.origin_context.kind = 1;
  params.origin_context.site.site = "https://a.test";
  params.token = Token{3, 4};
  std::vector<IpcHandle> far;
  EndpointAndHandleRecord& eh = params.endpoint_and_handle.emplace();
  eh.endpoint = NewPipeEnd(&far);
  eh.handle = testing::NewHandle(&far);
  params.client_state.emplace().value_b = 2;
  params.w0 = 0;
  params.text = "text";
  params.value64 = 0xFEDCBA9876543210ull;
  Message m = Written(params, SerializeLoaderFactoryParams);
  EXPECT_EQ(Validate(m, ValidateStruct136GA), 0);
  PayloadReader reader(&m);
  LoaderFactoryParams read;
  ASSERT_TRUE(ReadLoaderFactoryParams(reader, 32, &read));
  // The handle travels as an index: compare with the one taken.
  eh.endpoint = InterfaceEndpoint(1, 1);
  eh.handle = read.endpoint_and_handle->handle;
  EXPECT_EQ(read, params);
  eh.endpoint.release();
  core::Close(read.endpoint_and_handle->handle);
  CloseAll(far);
}

TEST(NetworkContextSetupTest, DefaultSetupWritesOnlyItsTextsListsAndRecordList) {
  testing::EnsureTestSetUp();
  NetworkContextSetup setup;
  Message m = Written(setup, SerializeNetworkContextSetup);
  ASSERT_EQ(U32(m, 32), 248u);
  const std::vector<uint32_t> written = {8, 16, 160, 176, 184, 192};
  for (uint32_t field = 8; field < 248; field += 8) {
    // Offsets of handles and interfaces hold words of their own.
    if (field == 24 || field == 32 || field == 40 || field == 48 || field == 64 || field == 88 ||
        (field >= 96 && field <= 128) || field == 232) {
      continue;
    }
    SCOPED_TRACE(field);
    const bool set = std::find(written.begin(), written.end(), field) != written.end();
    if (!set) {
      EXPECT_EQ(U64(m, 32 + field), 0u);
      continue;
    }
    const uint64_t array = Follow(m, 32 + field);
    ASSERT_NE(array, 0u);
    EXPECT_EQ(U32(m, array), 8u);  // empty: {8, 0}
    EXPECT_EQ(U32(m, array + 4), 0u);
  }
  // Flag defaults: A0, A2, A3, A4 in byte 24; A8 and A10 in 25; A22 in 26.
  EXPECT_EQ(m.data()[32 + 24], 0x1d);
  EXPECT_EQ(m.data()[32 + 25], 0x05);
  EXPECT_EQ(m.data()[32 + 26], 0x40);
  // The validator wants the remote-and-receiver pair: senders fill it.
  EXPECT_EQ(Validate(m, ValidateStruct248GA), kErrorUnexpectedNull);
  setup.p0.emplace();
  Message with_pair = Written(setup, SerializeNetworkContextSetup);
  EXPECT_EQ(Validate(with_pair, ValidateStruct248GA), 0);
  PayloadReader reader(&with_pair);
  NetworkContextSetup read;
  ASSERT_TRUE(ReadNetworkContextSetup(reader, 32, &read));
  EXPECT_TRUE(testing::SetupDifferences(read, setup).empty());
}

TEST(NetworkContextSetupTest, FullSetupReadsBackEqualMemberByMember) {
  testing::EnsureTestSetUp();
  std::vector<IpcHandle> far;
  NetworkContextSetup setup = FullSetup(&far);
  Message m = Written(setup, SerializeNetworkContextSetup);
  ASSERT_EQ(Validate(m, ValidateStruct248GA), 0);
  EXPECT_FALSE(setup.r0.valid() || setup.r7.valid() || setup.p0->remote.valid());
  PayloadReader reader(&m);
  NetworkContextSetup read;
  ASSERT_TRUE(ReadNetworkContextSetup(reader, 32, &read));
  std::vector<IpcHandle> unused;
  NetworkContextSetup expected = FullSetup(&unused);
  const std::vector<std::string> differences = testing::SetupDifferences(read, expected);
  CloseSetupHandles(&expected);
  EXPECT_TRUE(differences.empty()) << differences.front();
  // Locations: K1 absent, the path K0 sent as tag 1, P3 present and P5 absent.
  EXPECT_FALSE(read.locations->k1);
  EXPECT_TRUE(read.locations->p3 && !read.locations->p5);
  CloseSetupHandles(&read);
  EXPECT_EQ(read.q0, IpcHandle{0});
  CloseAll(far);
  CloseAll(unused);
}

TEST(NetworkContextSetupTest, ModeBoxedFlagAndRecordListRules) {
  testing::EnsureTestSetUp();
  NetworkContextSetup setup;
  setup.p0.emplace();
  setup.m0 = BinaryModeBox{1};
  setup.b0 = true;
  setup.record_list = {EngineRecordBox{1}, EngineRecordBox{2}, EngineRecordBox{3}};
  Message m = Written(setup, SerializeNetworkContextSetup);
  const uint64_t mode = Follow(m, 32 + 200);
  const uint64_t flag = Follow(m, 32 + 224);
  ASSERT_NE(mode, 0u);
  ASSERT_NE(flag, 0u);
  const auto read = [&](NetworkContextSetup* out) {
    PayloadReader reader(&m);
    return ReadNetworkContextSetup(reader, 32, out);
  };
  // A list of 3 over a vector of 5 leaves exactly the 3 read.
  NetworkContextSetup target;
  target.record_list.assign(5, EngineRecordBox{99});
  ASSERT_TRUE(read(&target));
  EXPECT_EQ(target.record_list,
            (std::vector<EngineRecordBox>{EngineRecordBox{1}, EngineRecordBox{2}, EngineRecordBox{3}}));
  EXPECT_EQ(target.b0, std::optional<bool>(true));
  // Mode 0 reads engaged 0; mode 2 fails the whole read.
  Put32(&m, mode + 8, 0);
  ASSERT_TRUE(read(&target));
  EXPECT_EQ(target.m0, BinaryModeBox{0});
  Put32(&m, mode + 8, 2);
  EXPECT_EQ(Validate(m, ValidateStruct248GA), kErrorUnknownEnumValue);
  EXPECT_FALSE(read(&target));
  Put32(&m, mode + 8, 1);
  // Bit 0 clear: engaged and false; a null pointer: disengaged.
  m.data()[flag + 8] = 0x02;
  ASSERT_TRUE(read(&target));
  EXPECT_EQ(target.b0, std::optional<bool>(false));
  Put64(&m, 32 + 224, 0);
  ASSERT_TRUE(read(&target));
  EXPECT_FALSE(target.b0);
}

TEST(ContentRuleTest, MetadataPairIsBothZeroOrBothSetAndNeverNegative) {
  const struct {
    int64_t time;
    int64_t duration;
    bool accepted;
  } cases[] = {{0, 5, false}, {7, 0, false}, {0, 0, true}, {7, 5, true}, {7, -5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.time << "/" << c.duration);
    ContentRuleMetadata metadata;
    metadata.pair_time = c.time;
    metadata.pair_duration = c.duration;
    metadata.time_a = 1;
    Message m = Written(metadata, SerializeContentRuleMetadata);
    EXPECT_EQ(Validate(m, ValidateStruct56JA), 0);
    PayloadReader reader(&m);
    ContentRuleMetadata read;
    EXPECT_EQ(ReadContentRuleMetadata(reader, 32, &read), c.accepted);
  }
}

TEST(ContentRuleTest, RuleMapKeepsTheFirstListOfATypeAndRefusesUnknownTypes) {
  testing::EnsureTestSetUp();
  CookieServiceParams params;
  EXPECT_TRUE(params.p2);
  EXPECT_FALSE(params.p1 || params.p3 || params.p4 || params.p5);
  // Written as given: a type twice, the first with the rule, and an empty list.
  params.rules.push_back({3, {testing::SampleRule("kept", 0)}});
  params.rules.push_back({3, {testing::SampleRule("dropped", 0), testing::SampleRule("x", 0)}});
  params.rules.push_back({1, {}});
  Message m = Written(params, SerializeCookieServiceParams);
  EXPECT_EQ(Validate(m, ValidateStruct48GF), 0);
  PayloadReader reader(&m);
  CookieServiceParams read;
  ASSERT_TRUE(ReadCookieServiceParams(reader, 32, &read));
  ASSERT_EQ(read.rules.size(), 2u);
  EXPECT_EQ(read.rules[0].first, 1);
  EXPECT_TRUE(read.rules[0].second.empty());
  EXPECT_EQ(read.rules[1].first, 3);
  ASSERT_EQ(read.rules[1].second.size(), 1u);
  EXPECT_EQ(read.rules[1].second[0], testing::SampleRule("kept", 0));
  // A rule type outside the known ones fails the read.
  const uint64_t map = Follow(m, 32 + 16);
  const uint64_t keys = Follow(m, map + 8);
  Put32(&m, keys + 8, 64);
  PayloadReader refused(&m);
  EXPECT_FALSE(ReadCookieServiceParams(refused, 32, &read));
}

// A message whose payload is a 16-byte struct {+8 what `write` puts there}: the field the array
// helpers read is byte 40.
template <typename Write>
Message Boxed(Write write) {
  Message m(0x1234, 0);
  const uint32_t at = AllocateBlock(&m, 16);
  PayloadFragment f{&m};
  write(&f);
  LinkPointer(&m, at + 8, f);
  return m;
}
// The address of element i's pointer slot of the array at byte 40.
uint64_t Slot(const Message& m, uint32_t i) { return Follow(m, 40) + 8 + uint64_t{i} * 8; }

TEST(EngineRecordArraysTest, EachHelperResizesToTheCountAndTreatsNullElementsByItsRule) {
  testing::EnsureTestSetUp();
  std::vector<EngineRecordBox> boxes = {{1}, {2}, {3}};
  Message m = Boxed([&](PayloadFragment* f) { SerializeRecord96Array(boxes, f); });
  {
    PayloadReader r(&m);
    std::vector<EngineRecordBox> read(5, EngineRecordBox{9});
    ASSERT_TRUE(ReadRecord96ArrayB(r, 40, &read));
    EXPECT_EQ(read, boxes);
  }
  Put64(&m, Slot(m, 1), 0);
  {
    // Same count: a null element keeps the box that was there; the owned form frees it.
    PayloadReader r(&m);
    std::vector<EngineRecordBox> kept = {{7}, {8}, {9}};
    ASSERT_TRUE(ReadRecord96ArrayB(r, 40, &kept));
    EXPECT_EQ(kept, (std::vector<EngineRecordBox>{{1}, {8}, {3}}));
    std::vector<std::unique_ptr<EngineRecordBox>> owned;
    for (uint64_t v : {7, 8, 9}) owned.push_back(std::make_unique<EngineRecordBox>(EngineRecordBox{v}));
    EngineRecordBox* first = owned[0].get();
    ASSERT_TRUE(ReadOwnedRecordArrayB(r, 40, &owned));
    ASSERT_EQ(owned.size(), 3u);
    EXPECT_EQ(owned[0].get(), first);  // read into the record the slot held
    EXPECT_EQ(owned[0]->value, 1u);
    EXPECT_EQ(owned[1], nullptr);
    EXPECT_EQ(owned[2]->value, 3u);
    std::vector<std::unique_ptr<EngineRecordBox>> fresh;
    ASSERT_TRUE(ReadOwnedRecordArrayB(r, 40, &fresh));
    ASSERT_TRUE(fresh[0] && fresh[2]);
    EXPECT_EQ(fresh[1], nullptr);
  }

  // Tokens: a null element leaves the slot as it was, a count change gives disengaged slots.
  std::vector<std::optional<Token>> tokens = {Token{1, 2}, std::nullopt, Token{5, 6}};
  Message t = Boxed([&](PayloadFragment* f) { SerializeRecordPointerArray(tokens, f, SerializeToken); });
  {
    PayloadReader r(&t);
    std::vector<std::optional<Token>> same = {std::nullopt, Token{7, 7}, std::nullopt};
    ASSERT_TRUE(ReadValue17Array(r, 40, &same));
    EXPECT_EQ(same, (std::vector<std::optional<Token>>{Token{1, 2}, Token{7, 7}, Token{5, 6}}));
    std::vector<std::optional<Token>> other(1, Token{7, 7});
    ASSERT_TRUE(ReadValue17Array(r, 40, &other));
    EXPECT_EQ(other, tokens);
  }

  // Paths and header pairs: a null element leaves a default one.
  Message p = Boxed([](PayloadFragment* f) { SerializeString16Array({u"/a", u"/b", u"/c"}, f); });
  Put64(&p, Slot(p, 1), 0);
  {
    PayloadReader r(&p);
    std::vector<std::u16string> paths = {u"x", u"y", u"z"};
    ASSERT_TRUE(ReadPathArray(r, 40, &paths));
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"/a", u"", u"/c"}));
  }
  const std::vector<HeaderPair> pairs = {{"Accept", "*/*"}, {"Host", "a.test"}};
  Message h = Written(pairs, SerializeHeaderPairList);  // {16, 0; +8 the array of pairs}
  Put64(&h, Follow(h, 40) + 8, 0);
  {
    PayloadReader r(&h);
    std::vector<HeaderPair> read = {{"old", "one"}, {"old", "two"}};
    ASSERT_TRUE(ReadEngineRecord48Array(r, 40, &read));
    EXPECT_EQ(read, (std::vector<HeaderPair>{{}, {"Host", "a.test"}}));
  }

  // Content rules: a count of 0 empties, a short element fails the read.
  std::vector<ContentRule> rules = {testing::SampleRule("one", 0), testing::SampleRule("two", 5)};
  Message c = Boxed([&](PayloadFragment* f) { SerializeRecordPointerArray(rules, f, SerializeContentRule); });
  {
    PayloadReader r(&c);
    std::vector<ContentRule> read(4);
    ASSERT_TRUE(ReadRecord392Array(r, 40, &read));
    EXPECT_EQ(read, rules);
  }
  Put32(&c, Follow(c, Slot(c, 1)), 8);  // the second rule's size word: too short
  {
    PayloadReader r(&c);
    std::vector<ContentRule> read;
    EXPECT_FALSE(ReadRecord392Array(r, 40, &read));
  }
  std::vector<ContentRule> none;
  Message e = Boxed([&](PayloadFragment* f) { SerializeRecordPointerArray(none, f, SerializeContentRule); });
  {
    PayloadReader r(&e);
    std::vector<ContentRule> read(3);
    ASSERT_TRUE(ReadRecord392Array(r, 40, &read));
    EXPECT_TRUE(read.empty());
  }
}

TEST(EngineRecordArraysTest, OptionalValuesAndOwnedSlotsFollowTheirPointer) {
  testing::EnsureTestSetUp();
  EngineRecordBox box{42};
  Message m = Boxed([&](PayloadFragment* f) { SerializeEngineRecordBox(box, f); });
  Message null(0x1234, 0);
  AllocateBlock(&null, 16);
  PayloadReader present(&m), absent(&null);
  std::optional<EngineRecordBox> value;
  ASSERT_TRUE(ReadOptionalEngineValue(present, 40, &value, ReadEngineRecordBox));
  EXPECT_EQ(value, box);
  ASSERT_TRUE(ReadOptionalEngineValue(absent, 40, &value, ReadEngineRecordBox));
  EXPECT_FALSE(value);
  std::unique_ptr<EngineRecordBox> slot;
  ASSERT_TRUE(ReadOptionalEngineRecordSlot(present, Follow(m, 40), &slot, ReadEngineRecordBox));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->value, 42u);
  ASSERT_TRUE(ReadOptionalEngineRecordSlot(absent, 0, &slot, ReadEngineRecordBox));
  EXPECT_FALSE(slot);
  // A present struct that its reader refuses fails, the slot holding what was read.
  Put32(&m, Follow(m, 40), 8);
  PayloadReader short_box(&m);
  EXPECT_FALSE(ReadOptionalEngineValue(short_box, 40, &value, ReadEngineRecordBox));
  EXPECT_FALSE(ReadOptionalEngineRecordSlot(short_box, Follow(m, 40), &slot, ReadEngineRecordBox));
}

OriginMapsRecord SampleOriginMaps() {
  OriginMapsRecord maps;
  maps.values.values = {-1, 0, 7};
  maps.records = {{"https://a.test", {1}}, {"https://b.test", {2}}};
  maps.origins = {{"https://a.test", "https://c.test"}};
  maps.boxed_records.map = {{"https://d.test", {4}}};
  return maps;
}

TEST(OriginMapsRecordTest, MapsRoundTripSortedWithTheFirstOfDuplicateOriginsKept) {
  testing::EnsureTestSetUp();
  OriginMapsRecord maps = SampleOriginMaps();
  Message m = Written(maps, SerializeOriginMapsRecord);
  EXPECT_EQ(Validate(m, ValidateOriginMapsStruct), 0);
  {
    PayloadReader r(&m);
    OriginMapsRecord read;
    ASSERT_TRUE(ReadOriginMapsRecord(r, 32, &read));
    EXPECT_EQ(read, SampleOriginMaps());
  }
  // Written as given: out of order, an origin twice (the first value is kept).
  OriginMapsRecord unsorted;
  unsorted.records = {{"https://z.test", {1}}, {"https://a.test", {2}}, {"https://z.test", {3}}};
  Message u = Written(unsorted, SerializeOriginMapsRecord);
  EXPECT_EQ(Validate(u, ValidateOriginMapsStruct), 0);
  {
    PayloadReader r(&u);
    OriginMapsRecord read;
    ASSERT_TRUE(ReadOriginMapsRecord(r, 32, &read));
    EXPECT_EQ(read.records, (std::vector<std::pair<std::string, EngineRecordBox>>{{"https://a.test", {2}},
                                                                                 {"https://z.test", {1}}}));
  }
  // A key count unlike the value count is refused by the row and by the reader.
  const uint64_t map = Follow(u, 32 + 16);
  Put32(&u, Follow(u, map + 8) + 4, 2);
  EXPECT_NE(Validate(u, ValidateOriginMapsStruct), 0);
  PayloadReader r(&u);
  OriginMapsRecord read;
  EXPECT_FALSE(ReadOriginMapsRecord(r, 32, &read));
}

// The service's implementation, recording what reaches it.
class RecordingService : public NetworkServiceControlDefaults {
 public:
  void CreateNetworkContext(InterfaceEndpoint, std::optional<NetworkContextSetup> setup) override {
    ++calls;
    had_setup = setup.has_value();
  }
  void ConfigureStubHostResolver(bool, bool, int32_t mode, std::optional<DohServerList> servers) override {
    ++calls;
    last_mode = mode;
    had_servers = servers.has_value();
  }
  void SetFlag33(bool flag) override {
    ++calls;
    last_flag = flag;
  }
  void SetOriginMaps(std::optional<OriginMapsRecord> maps) override {
    ++calls;
    origin_maps = std::move(maps);
  }
  void SetFlag34(bool flag) override {
    ++calls;
    last_flag = flag;
  }
  int calls = 0;
  bool had_setup = true;
  bool had_servers = true;
  int32_t last_mode = -1;
  bool last_flag = true;
  std::optional<OriginMapsRecord> origin_maps;
};

TEST(NetworkServiceStubTest, RefusedModeIsReportedWithItsOrdinalAndFlagsReadBitZeroOnly) {
  testing::EnsureTestSetUp();
  RecordingService service;
  NetworkServiceControlStub stub(&service);
  {
    testing::ReportWatch watch;
    Message m(kNetworkServiceControl_ConfigureStubHostResolverId, 0);
    std::optional<DohServerList> none;
    SerializeNetworkServiceControl_ConfigureStubHostResolver_Params(&m, true, false, 2, none);
    EXPECT_EQ(U32(m, 32 + 12), 2u);
    Put32(&m, 32 + 12, 3);
    EXPECT_TRUE(NetworkServiceControlMessageValidator(&m));  // the enum is the reader's
    EXPECT_FALSE(stub.Accept(&m));
    EXPECT_EQ(service.calls, 0);
    const std::vector<BadMessageReport> reports = watch.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, kErrorDeserialization);
    EXPECT_EQ(reports[0].interface_name, kNetworkServiceControlName);
    EXPECT_EQ(reports[0].ordinal, 5u);
    EXPECT_FALSE(reports[0].is_response);
  }
  testing::ReportWatch watch;
  Message resolver(kNetworkServiceControl_ConfigureStubHostResolverId, 0);
  std::optional<DohServerList> none;
  SerializeNetworkServiceControl_ConfigureStubHostResolver_Params(&resolver, false, false, 1, none);
  ASSERT_TRUE(stub.Accept(&resolver));
  EXPECT_EQ(service.last_mode, 1);
  EXPECT_FALSE(service.had_servers);
  // A create-context message without its setup reaches the service with none.
  Message create(kNetworkServiceControl_CreateNetworkContextId, 0);
  std::vector<IpcHandle> far;
  InterfaceEndpoint context = NewPipeEnd(&far);
  std::optional<NetworkContextSetup> no_setup;
  SerializeNetworkServiceControl_CreateNetworkContext_Params(&create, context, no_setup);
  ASSERT_TRUE(stub.Accept(&create));
  EXPECT_FALSE(service.had_setup);
  for (uint32_t id : {kNetworkServiceControl_SetFlag33Id, kNetworkServiceControl_SetFlag34Id}) {
    Message flag(id, 0);
    SerializeNetworkServiceControl_SetFlag33_Params(&flag, true);
    flag.data()[32 + 8] = 0x02;
    ASSERT_TRUE(stub.Accept(&flag));
    EXPECT_FALSE(service.last_flag);
  }
  // Ordinal 29 carries the origin maps; a null record reaches the service as none.
  for (const bool with_maps : {true, false}) {
    Message maps(kNetworkServiceControl_SetOriginMapsId, 0);
    std::optional<OriginMapsRecord> record;
    if (with_maps) record = SampleOriginMaps();
    SerializeNetworkServiceControl_SetOriginMaps_Params(&maps, record);
    EXPECT_TRUE(NetworkServiceControlMessageValidator(&maps));
    ASSERT_TRUE(stub.Accept(&maps));
    EXPECT_EQ(service.origin_maps, with_maps ? std::optional<OriginMapsRecord>(SampleOriginMaps()) : std::nullopt);
  }
  EXPECT_TRUE(watch.reports().empty());
  EXPECT_EQ(NetworkServiceControlMethodInfo(create), &NetworkServiceControl_CreateNetworkContext_StableHash);
  CloseAll(far);
}

class NetworkServicePipeTest : public testing::PipePairTest {};

TEST_F(NetworkServicePipeTest, SynchronousRecordQueryIsAnsweredWithFlags6AndTheRequestsIds) {
  RecordingService service;
  NetworkServiceControlStub stub(&service);
  StartCallee(NetworkServiceControlInfo(), &stub);
  const struct {
    uint32_t flags;
    uint32_t reply_flags;
  } cases[] = {{kMessageExpectsResponse | kMessageIsSync, 6}, {kMessageExpectsResponse, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    Message request(kNetworkServiceControl_QueryRecordsId, c.flags);
    SerializeNetworkServiceControl_QueryRecords_Params(&request, 4);
    request.set_request_id(0x1234567890ull + c.flags);
    request.set_trace_id(70 + c.flags);
    ASSERT_TRUE(request.WriteTo(caller_pipe_));
    Message reply = ReadWhenThere(caller_pipe_);
    ASSERT_TRUE(reply.has_header());
    EXPECT_EQ(reply.flags(), c.reply_flags);
    EXPECT_EQ(reply.method_id(), kNetworkServiceControl_QueryRecordsId);
    EXPECT_EQ(reply.request_id(), 0x1234567890ull + c.flags);
    EXPECT_EQ(reply.trace_id(), 70 + c.flags);
    EXPECT_TRUE(NetworkServiceControlReplyValidator(&reply));
  }
}

// The child, with `--network-service`, and the pipe on slot 0 of its invitation.
IpcHandle LaunchServiceChild(base::Process* child) {
  return testing::LaunchChildWithPipe({IPC_BINDINGS_TEST_CHILD_PATH, "--network-service"}, child);
}

TEST(NetworkServiceCrossProcessTest, FullSetupReachesTheChildsServiceEqual) {
  testing::EnsureTestSetUp();
  base::Process child;
  const IpcHandle pipe = LaunchServiceChild(&child);
  ASSERT_TRUE(child.IsValid());
  base::Thread thread("parent caller");
  ASSERT_TRUE(thread.Start());
  std::vector<IpcHandle> far;
  testing::RunOn(thread, [&] {
    auto endpoint = Endpoint::Create(pipe, NetworkServiceControlInfo(), thread.task_runner());
    endpoint->Start(nullptr);
    NetworkServiceControlProxy proxy(endpoint);
    InterfaceEndpoint context = NewPipeEnd(&far);
    std::optional<NetworkContextSetup> setup = FullSetup(&far);
    proxy.SendCreateNetworkContext(std::move(context), setup);
  });
  testing::RunOn(thread, [&] {});  // the endpoint went with the task; the pipe closes
  int code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  // 0: one call, its setup equal to the sample member by member (80 + the count of differing
  // members otherwise; the child names them on its error output).
  EXPECT_EQ(code, 0);
  CloseAll(far);
}

// The corpus files of these records: every member set but the endpoints and handles, which a
// corpus file cannot carry (BRONTILE_WRITE_CORPUS names the directory).
TEST(NetworkServiceCorpus, DISABLED_WriteCorpus) {
  testing::EnsureTestSetUp();
  const auto write = testing::WriteCorpusFile;
  const auto payload = [](auto& record, auto writer) { return Written(record, writer); };
  std::vector<IpcHandle> far;
  NetworkContextSetup setup = FullSetup(&far);
  for (InterfaceEndpoint* e : {&setup.r0, &setup.r1, &setup.r2, &setup.r3, &setup.r4, &setup.r5,
                               &setup.r6, &setup.r7, &setup.p0->remote}) {
    e->reset();
  }
  for (IpcHandle* q : {&setup.q0, &setup.q1, &setup.q2, &setup.q3, &setup.p0->receiver}) {
    core::Close(*q);
    *q = 0;
  }
  write("full.ValidateStruct248GA.e0", payload(setup, SerializeNetworkContextSetup));
  Message mode = payload(setup, SerializeNetworkContextSetup);
  Put32(&mode, Follow(mode, 32 + 200) + 8, 2);
  write("mode2.ValidateStruct248GA.e16", mode);
  NetworkContextSetup fresh;
  fresh.p0.emplace();
  write("fresh.ValidateStruct248GA.e0", payload(fresh, SerializeNetworkContextSetup));
  write("full.ValidateStruct48GD.e0", payload(*setup.o0, SerializeIpcValue80));
  write("full.ValidateStruct24KA.e0", payload(*setup.o1, SerializeContextOptionsRecord));
  write("full.ValidateStruct32KA.e0", payload(setup.o1->core, SerializeContextOptionsCore));
  write("full.ValidateStruct64KA.e0", payload(setup.o1->core.rule_lists, SerializeContextRuleLists));
  write("full.ValidateStringUnionStruct.e0", payload(setup.o1->core.engine_value, SerializeEngineBytesValue));
  write("full.ValidateStruct16KA.e0", payload(setup.o1->core.rule_lists.rules, SerializeRuleTextList));
  write("full.ValidateStruct32GB.e0", payload(*setup.o2, SerializeContextHeadersRecord));
  write("full.ValidateStruct32GC.e0", payload(*setup.l0, SerializeTextListTriple));
  write("empty.ValidateStruct24GR.e0", payload(*setup.p0, SerializeRemoteAndReceiverPair));
  write("full.ValidateStruct48GF.e0", payload(*setup.cookie_params, SerializeCookieServiceParams));
  Message unknown_type = payload(*setup.cookie_params, SerializeCookieServiceParams);
  Put32(&unknown_type, Follow(unknown_type, Follow(unknown_type, 32 + 16) + 8) + 8, 64);
  write("rule-type64.ValidateStruct48GF.e17", unknown_type);
  ContentRule& rule = setup.cookie_params->rules[0].second[1];
  write("full.ValidateStruct64JA.e0", payload(rule, SerializeContentRule));
  write("full.ValidateStruct24JF.e0", payload(rule.pattern_a, SerializeContentRulePattern));
  write("full.ValidateStruct48JB.e0", payload(rule.pattern_a.parts, SerializeRulePatternParts));
  write("full.ValidateStruct56JA.e0", payload(rule.metadata, SerializeContentRuleMetadata));
  ContentRuleMetadata lone = rule.metadata;
  lone.pair_time = 0;
  write("lone-duration.ValidateStruct56JA.e17", payload(lone, SerializeContentRuleMetadata));
  write("full.ValidateStruct120GA.e0", payload(*setup.locations, SerializePathSetRecord));
  write("zero.ValidateStruct16GR.e0", payload(*setup.m0, SerializeBinaryModeBox));
  write("value.ValidateEngineRecordBox.e0", payload(setup.record_list[0], SerializeEngineRecordBox));
  LoaderFactoryParams params;
  params.origin = "https://a.test";
  params.token = Token{1, 2};
  params.client_state.emplace().value_b = 1;
  params.text = "factory";
  params.value64 = 64;
  write("full.ValidateStruct136GA.e0", payload(params, SerializeLoaderFactoryParams));
  LoaderFactoryParams fresh_params;
  write("fresh.ValidateStruct136GA.e0", payload(fresh_params, SerializeLoaderFactoryParams));
  ServiceSettingsRecord settings;
  settings.first_value = 1;
  settings.entries = {{"LANG", "C", 1}, {}, {"TZ", "UTC", 1}};
  write("entries.ValidateServiceSettingsStruct.e0", payload(settings, SerializeServiceSettingsRecord));
  ListsAndTextsRecord auth;
  auth.optional_list = std::vector<std::string>{"basic", "negotiate"};
  auth.text_a = "*.corp";
  auth.text_c = "libgss.so";
  write("auth.ValidateListsAndTextsStruct.e0", payload(auth, SerializeListsAndTextsRecord));
  TimesAndUrlsRecord times;
  times.value = 5;
  times.first_time = 100;
  times.second_url = "https://b.test/";
  write("times.ValidateTimesAndUrlsStruct.e0", payload(times, SerializeTimesAndUrlsRecord));
  TextEntryRecord entry;
  entry.text1 = "one";
  entry.optional_time = 7;
  entry.records = {TextTimeRecord{"t", 9}};
  write("entry.ValidateTextEntryStruct.e0", payload(entry, SerializeTextEntryRecord));
  OptionalTextBox text{"text"};
  write("text.ValidateOptionalTextStruct.e0", payload(text, SerializeOptionalTextBox));
  OriginText origin{"https://c.test"};
  write("origin.ValidateOriginTextStruct.e0", payload(origin, SerializeOriginText));
  OriginMapsRecord maps = SampleOriginMaps();
  write("maps.ValidateOriginMapsStruct.e0", payload(maps, SerializeOriginMapsRecord));
  OriginMapsRecord empty_maps;
  write("empty.ValidateOriginMapsStruct.e0", payload(empty_maps, SerializeOriginMapsRecord));
  write("values.ValidateInt32ListBox.e0", payload(maps.values, SerializeInt32ListBox));
  write("map.ValidateOriginRecordMapBox.e0", payload(maps.boxed_records, SerializeOriginRecordMapBox));
  CloseAll(far);
}

}  // namespace
}  // namespace ipc::bindings
