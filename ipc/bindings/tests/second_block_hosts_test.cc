// The content transfer, URL query and notification hosts' stubs and readers.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/app_description_values.h"
#include "ipc/bindings/second_block/content_values.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {


// Tests address fields as kPayload plus an offset inside the parameter struct. The struct header
// takes the first 8 bytes, so the first field sits at kPayload + 8.
constexpr uint64_t kPayload = kMessageHeaderSize;

// A request of `size` bytes with a zeroed payload.
Message Request(uint32_t id, uint32_t size, uint32_t flags) {
  Message m(id, flags);
  // Allocate gives an offset into the message rather than a pointer, so it has to be added to
  // data() before the header is written.
  const uint32_t at = m.Allocate(size);
  InitStructHeader(m.data() + at, size);
  return m;
}

// --- content transfer host --------------------------------------------------------------------

class ContentHost : public ContentTransferHostDefaults {
 public:
  // The defaults base reports the ordinal of a call here. The overrides below therefore save their
  // arguments and then forward to the base version, and `ordinals` lists the calls in the order
  // they arrived.
  void OnDefault(uint32_t ordinal) override { ordinals.push_back(ordinal); }
  void ReadTextAt(uint32_t value, int32_t selector, ReadTextAtCallback callback) override {
    first_word = value;
    ContentTransferHostDefaults::ReadTextAt(value, selector, std::move(callback));
  }
  // The map is moved into the member, so the base gets an empty one in its place; it is called
  // just to record the ordinal. `this->` is needed because the parameter hides the member of the
  // same name.
  void WriteCustomMap(ContentTextMap map) override {
    this->map = std::move(map);
    ContentTransferHostDefaults::WriteCustomMap(ContentTextMap());
  }
  void WriteValue(FrameText format, ContentUnionValue value) override {
    this->value = std::move(value);
    ContentTransferHostDefaults::WriteValue(std::move(format), ContentUnionValue());
  }
  std::vector<uint32_t> ordinals;
  uint32_t first_word = 0;
  ContentTextMap map;
  // Starts as a non-empty value on purpose: is_none() can then become true only if the stub really
  // delivered an empty value.
  ContentUnionValue value = ContentUnionValue(1);
};

TEST(ContentTransferHostTest, ASelectorOutsideItsTwoValuesFailsTheQueriesThatCarryIt) {
  testing::EnsureTestSetUp();
  ContentHost host;
  ContentTransferHostStub stub(&host);
  // Payload sizes by ordinal, struct header included: 16 leaves 8 bytes for fields, and ordinal 9
  // has 16 bytes of them.
  const uint32_t sizes[] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 24};
  for (uint32_t ordinal = 0; ordinal < 10; ++ordinal) {
    SCOPED_TRACE(ordinal);
    Message m = Request(ordinal, sizes[ordinal], kMessageExpectsResponse);
    // The selector is the first word, at offset 8, except in ordinal 1, where a value comes first
    // and the selector moves to offset 12. 2 is just past the accepted range; the last part of the
    // test shows 1 passing.
    testing::WirePut<uint32_t>(m, kPayload + (ordinal == 1 ? 12 : 8), 2);
    testing::RawReplyPipe pipe;
    testing::ReportWatch watch;
    // The validator is not run here, so the refusal and its single report come from the stub's own
    // reading of the request.
    EXPECT_FALSE(stub.AcceptWithResponder(&m, pipe.MakeResponder(ContentTransferHostInfo())));
    const std::vector<BadMessageReport> reports = watch.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 17);
    EXPECT_EQ(reports[0].ordinal, ordinal);
    EXPECT_EQ(reports[0].interface_name, kContentTransferHostName);
    // A refused request must leave nothing at the far end of its reply pipe, neither an answer nor
    // an empty reply.
    Message none;
    EXPECT_NE(Message::ReadFrom(pipe.far_end, &none, nullptr), core::kOk);
  }
  EXPECT_TRUE(host.ordinals.empty());
  // In ordinal 1 the first word is the value, passed through unchecked.
  Message m = Request(1, 16, kMessageExpectsResponse);
  testing::WirePut<uint32_t>(m, kPayload + 8, 2);
  testing::WirePut<uint32_t>(m, kPayload + 12, 1);
  testing::RawReplyPipe pipe;
  EXPECT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(ContentTransferHostInfo())));
  EXPECT_EQ(host.first_word, 2u);
  // The same 2 that was refused as a selector arrives as plain data, and forwarding to the base
  // records ordinal 1 once.
  EXPECT_EQ(host.ordinals, std::vector<uint32_t>{1});
}

TEST(ContentTransferHostTest, EachDispatcherRefusesTheOtherKindsIdsUnread) {
  testing::EnsureTestSetUp();
  ContentHost host;
  ContentTransferHostStub stub(&host);
  // 15 and 20 are accepted by Accept further down, so here they are refused for being sent to the
  // wrong dispatcher, not for being unknown. 21 is refused by both dispatchers.
  for (uint32_t id : {12u, 15u, 20u, 21u}) {
    Message m(id, kMessageExpectsResponse);  // no payload at all: nothing may read it
    testing::RawReplyPipe pipe;
    EXPECT_FALSE(stub.AcceptWithResponder(&m, pipe.MakeResponder(ContentTransferHostInfo()))) << id;
  }
  for (uint32_t id : {0u, 11u, 21u}) {
    Message m(id, 0);
    EXPECT_FALSE(stub.Accept(&m)) << id;
  }
  EXPECT_TRUE(host.ordinals.empty());
  // The calls without fields reach the implementation at once.
  Message clear = Request(15, 8, 0), commit = Request(20, 8, 0);
  EXPECT_TRUE(stub.Accept(&clear));
  EXPECT_TRUE(stub.Accept(&commit));
  EXPECT_EQ(host.ordinals, (std::vector<uint32_t>{15, 20}));
}

TEST(ContentTransferHostTest, TheTextMapArrivesSortedAndAnEmptyUnionAsTheEmptyValue) {
  testing::EnsureTestSetUp();
  ContentHost host;
  ContentTransferHostStub stub(&host);
  // Keys out of order, a repeated one and a null value pointer.
  Message m = Request(16, 16, 0);
  // Builds the map struct by hand, because a serialized ContentTextMap could not hold unsorted or
  // repeated keys: 8 bytes of header, the key array pointer at offset 8 and the value array
  // pointer at 16.
  const uint32_t map = m.Allocate(24);
  InitStructHeader(m.data() + map, 24);
  PayloadFragment keys{&m}, values{&m};
  SerializeStringArray({"zeta", "alpha", "zeta", "mid"}, &keys);
  LinkPointer(&m, map + 8, keys);
  SerializeTextStructArray({"last", "first", "repeated", "gone"}, &values);
  LinkPointer(&m, map + 16, values);
  // Clears the pointer of the fourth value: 8 bytes of array header, then three 8-byte pointers
  // before it. "gone" stays in the message but can no longer be reached, so its key "mid" must
  // read as an empty text.
  testing::WirePut<uint64_t>(m, values.offset + 8 + 3 * 8, 0);
  LinkPointer(&m, kPayload + 8, PayloadFragment{&m, map});
  ASSERT_TRUE(stub.Accept(&m));
  // For a repeated key the first entry wins: "zeta" keeps "last" and drops "repeated".
  EXPECT_EQ(host.map, (ContentTextMap{{"alpha", "first"}, {"mid", ""}, {"zeta", "last"}}));

  // Key and value arrays of different counts: refused, whatever validation ran.
  Message uneven = Request(16, 16, 0);
  ContentTextMap two{{"a", "1"}, {"b", "2"}};
  WriteContentTextMap(two, &uneven, kPayload + 8);
  // Pointers are stored as distances from their own field, so the target is the field's position
  // plus the value found there. The same step from offset 16 of the map leads to its value array.
  const uint64_t uneven_map = kPayload + 8 + testing::WireGet<uint64_t>(uneven, kPayload + 8);
  const uint64_t uneven_values = uneven_map + 16 + testing::WireGet<uint64_t>(uneven, uneven_map + 16);
  // The element count is the second word of an array header. Setting it to 1 leaves one value for
  // two keys, though both arrays are still intact in the message.
  testing::WirePut<uint32_t>(uneven, uneven_values + 4, 1);
  EXPECT_FALSE(stub.Accept(&uneven));

  // Ordinal 19 with a union of size 0 (its tag word set): the empty value.
  Message value = Request(19, 32, 0);
  // The union starts at offset 16 with its size word, left at 0, and its tag follows at 20. With a
  // size of 0 the tag must be ignored, whatever it holds. The format pointer at offset 8 is null
  // as well, and the stub accepts that.
  testing::WirePut<uint32_t>(value, kPayload + 16 + 4, 4);
  ASSERT_TRUE(stub.Accept(&value));
  EXPECT_TRUE(host.value.is_none());
  Message text_value(19, 0);
  SerializeContentTransferHost_WriteValue_Params(&text_value, "f", ContentUnionValue(std::string("v")));
  ASSERT_TRUE(ContentTransferHostMessageValidator(&text_value));
  ASSERT_TRUE(stub.Accept(&text_value));
  EXPECT_EQ(host.value, ContentUnionValue(std::string("v")));
}

// --- URL query host ---------------------------------------------------------------------------

class UrlHost : public UrlQueryHostDefaults {
 public:
  void OnDefault(uint32_t ordinal) override { ordinals.push_back(ordinal); }
  void IsBlocked(FrameUrl url, bool first, bool second, bool third, IsBlockedCallback callback) override {
    bits = {first, second, third};
    UrlQueryHostDefaults::IsBlocked(std::move(url), first, second, third, std::move(callback));
  }
  void Record(std::string label, FrameUrl url, uint64_t key, std::optional<int64_t> stamp,
              RecordCallback callback) override {
    this->stamp = stamp;
    UrlQueryHostDefaults::Record(std::move(label), std::move(url), key, stamp, std::move(callback));
  }
  std::vector<uint32_t> ordinals;
  std::vector<bool> bits;
  // Preset to 5, so the first pass below, which expects no value, cannot succeed on a member that
  // was never assigned.
  std::optional<int64_t> stamp = 5;
};

TEST(UrlQueryHostTest, OneWayAndUnknownIdsAreRefusedByTheReplyDispatcher) {
  testing::EnsureTestSetUp();
  UrlHost host;
  UrlQueryHostStub stub(&host);
  // 8 and 10 are known ids, as the loop over MethodInfo below shows, but this dispatcher does not
  // serve them; 17 and 99 lie past the last id, 16.
  for (uint32_t id : {8u, 10u, 17u, 99u}) {
    Message m(id, kMessageExpectsResponse);
    testing::RawReplyPipe pipe;
    EXPECT_FALSE(stub.AcceptWithResponder(&m, pipe.MakeResponder(UrlQueryHostInfo()))) << id;
  }
  EXPECT_TRUE(host.ordinals.empty());
  for (uint32_t id = 0; id < 17; ++id) EXPECT_NE(UrlQueryHostMethodInfo(Message(id, 0)), nullptr) << id;
  EXPECT_EQ(UrlQueryHostMethodInfo(Message(17, 0)), nullptr);
}

TEST(UrlQueryHostTest, BitsAndTheOptionalValueReachTheImplementation) {
  testing::EnsureTestSetUp();
  UrlHost host;
  UrlQueryHostStub stub(&host);
  testing::RawReplyPipe pipe;
  Message blocked(6, kMessageExpectsResponse);
  SerializeUrlQueryHost_IsBlocked_Params(&blocked, net::Url::Parse("https://a.test/"), false, false, false);
  // The three flags share one byte, the first in bit 0. They were serialized as false, and 0x04
  // sets bit 2 alone, so just the third may arrive as true.
  testing::WirePut<uint8_t>(blocked, kPayload + 16, 0x04);
  ASSERT_TRUE(UrlQueryHostMessageValidator(&blocked));
  ASSERT_TRUE(stub.AcceptWithResponder(&blocked, pipe.MakeResponder(UrlQueryHostInfo())));
  EXPECT_EQ(host.bits, (std::vector<bool>{false, false, true}));
  for (std::optional<int64_t> stamp : {std::optional<int64_t>(), std::optional<int64_t>(-3)}) {
    Message record(16, kMessageExpectsResponse);
    SerializeUrlQueryHost_Record_Params(&record, "l", net::Url::Parse("https://b.test/"), 1, stamp);
    // The word at offset 32 is zero exactly when the stamp is absent, which is how the reader
    // tells a missing value from a present one.
    EXPECT_EQ(testing::WireGet<uint64_t>(record, kPayload + 32) != 0, stamp.has_value());
    ASSERT_TRUE(UrlQueryHostMessageValidator(&record));
    // Each request gets a pipe of its own, since the outer `pipe` has already been used for the
    // IsBlocked reply.
    testing::RawReplyPipe reply;
    ASSERT_TRUE(stub.AcceptWithResponder(&record, reply.MakeResponder(UrlQueryHostInfo())));
    EXPECT_EQ(host.stamp, stamp);
  }
}

TEST(UrlQueryHostTest, TheFirstReplysStatusMustLieFromMinusSixteenToZero) {
  testing::EnsureTestSetUp();
  // Both ends of the range and the nearest value outside each: -16 and 0 are read, -17 and 1 are
  // refused.
  for (int32_t status : {-16, 0, -17, 1}) {
    SCOPED_TRACE(status);
    Message m(0, kMessageIsResponse);
    SerializeUrlQueryHost_QueryForOrigin_ResponseParams(&m, "text", FrameUrl(), 0);
    // The status is patched in after serializing a valid 0, so the rest of the message is the same
    // in all four passes and the result depends on this word.
    testing::WirePut<int32_t>(m, kPayload + 24, status);
    EXPECT_EQ(testing::WireGet<uint64_t>(m, kPayload + 16), 0u);  // the empty URL travels as null
    const bool accepted = status >= -16 && status <= 0;
    PayloadReader r(&m);
    UrlQueryHost_QueryForOrigin_ResponseParams out;
    // A leftover URL in the output: reading a null URL must overwrite it with an invalid one, not
    // leave the old value standing.
    out.url = net::Url::Parse("https://stale.test/");
    EXPECT_EQ(ReadUrlQueryHost_QueryForOrigin_ResponseParams(r, &out), accepted);
    if (accepted) {
      EXPECT_EQ(out.text, "text");
      EXPECT_FALSE(out.url.is_valid());
      EXPECT_EQ(out.status, status);
    }
  }
}

// --- notification host ------------------------------------------------------------------------

class Notifications : public NotificationHostDefaults {
 public:
  void OnDefault(uint32_t ordinal) override { ordinals.push_back(ordinal); }
  void ShowPageNotification(std::string token, render_common::NotificationRecord notification,
                            NotificationCompanionRecord companion, UnboundRemote listener) override {
    // The title has to be copied before the notification is moved on to the base call.
    title = notification.title;
    this->companion = companion;
    NotificationHostDefaults::ShowPageNotification(std::move(token), std::move(notification), companion,
                                                   std::move(listener));
  }
  void ListStoredNotifications(int64_t registration, std::string tag, bool include_pending,
                               ListStoredNotificationsCallback callback) override {
    this->include_pending = include_pending;
    NotificationHostDefaults::ListStoredNotifications(registration, std::move(tag), include_pending,
                                                      std::move(callback));
  }
  std::vector<uint32_t> ordinals;
  // These starting values all differ from what the test expects (an empty title, a default
  // companion, false), so a field that is never delivered fails the check.
  std::u16string title = u"unset";
  NotificationCompanionRecord companion{1, "unset"};
  bool include_pending = true;
};

TEST(NotificationHostTest, EachMethodReachesItsOperationWithItsFields) {
  testing::EnsureTestSetUp();
  Notifications host;
  NotificationHostStub stub(&host);
  Message permission = Request(0, 8, kMessageExpectsResponse);
  testing::RawReplyPipe first;
  ASSERT_TRUE(stub.AcceptWithResponder(&permission, first.MakeResponder(NotificationHostInfo())));
  // The base implementation answers the callback, so a reply turns up at the far end; it is waited
  // for because it need not be there yet.
  Message reply = testing::ReadWhenThere(first.far_end);
  EXPECT_TRUE(reply.has_header());

  // Only bit 0 of byte 24 counts.
  Message list(5, kMessageExpectsResponse);
  SerializeNotificationHost_ListStoredNotifications_Params(&list, 4, "tag", true);
  // 0xfe sets every bit but bit 0. The flag was serialized as true, so a reader that tested the
  // whole byte for non-zero would wrongly give true.
  testing::WirePut<uint8_t>(list, kPayload + 24, 0xfe);
  ASSERT_TRUE(NotificationHostMessageValidator(&list));
  testing::RawReplyPipe second;
  ASSERT_TRUE(stub.AcceptWithResponder(&list, second.MakeResponder(NotificationHostInfo())));
  EXPECT_FALSE(host.include_pending);

  // A null notification and companion: both in their initial state.
  Message show(1, 0);
  UnboundRemote listener;
  UnboundReceiver far;
  ASSERT_TRUE(CreateMessagePipe(&listener, &far));
  render_common::NotificationRecord notification;
  notification.title = u"dropped";
  NotificationCompanionRecord companion{3, "dropped"};
  SerializeNotificationHost_ShowPageNotification_Params(&show, "t", notification, companion, listener);
  // The records are serialized with the text "dropped" and then cut off by clearing their pointers
  // at offsets 16 and 24. If either text showed up in the host, the reader would not be following
  // the pointers.
  testing::WirePut<uint64_t>(show, kPayload + 16, 0);
  testing::WirePut<uint64_t>(show, kPayload + 24, 0);
  ASSERT_TRUE(NotificationHostMessageValidator(&show));
  ASSERT_TRUE(stub.Accept(&show));
  EXPECT_EQ(host.title, u"");
  EXPECT_EQ(host.companion, NotificationCompanionRecord());
  // In call order: the permission request, the list, then the notification.
  EXPECT_EQ(host.ordinals, (std::vector<uint32_t>{0, 5, 1}));

  // Ids of the other dispatcher are refused.
  Message close = Request(2, 16, kMessageExpectsResponse);
  testing::RawReplyPipe third;
  EXPECT_FALSE(stub.AcceptWithResponder(&close, third.MakeResponder(NotificationHostInfo())));
  Message get = Request(0, 8, 0);
  EXPECT_FALSE(stub.Accept(&get));
}

TEST(NotificationHostTest, AFailedReadReportsTheMethodsOrdinal) {
  testing::EnsureTestSetUp();
  Notifications host;
  NotificationHostStub stub(&host);
  for (uint32_t ordinal : {2u, 4u}) {
    Message m = Request(ordinal, 16, 0);
    // A pointer 65536 bytes ahead leads far outside a message with 16 bytes of payload, so reading
    // the field fails. The report has to name the method being read, and the host must not be
    // called.
    testing::WirePut<uint64_t>(m, kPayload + 8, 0x10000);
    testing::ReportWatch watch;
    EXPECT_FALSE(stub.Accept(&m));
    const std::vector<BadMessageReport> reports = watch.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].ordinal, ordinal);
    EXPECT_EQ(reports[0].interface_name, kNotificationHostName);
  }
  EXPECT_TRUE(host.ordinals.empty());
}


// --- timing report host -----------------------------------------------------------------------

TimingReport FullReport() {
  // Sets all four optional parts (text, geometry, layout, flags), so the round trip covers each of
  // them; other tests start from this record and reset or change single parts.
  TimingReport report;
  report.first = 1;
  report.second = -2;
  report.start = 123456789;
  // Three kinds against two times: the lists are independent, and unequal lengths are valid here,
  // unlike the key and value arrays of a map.
  report.phase.lists.kinds = {3, 1, 2};
  report.phase.lists.times = {{10}, {-20}};
  report.phase.first = 7;
  report.phase.ended = true;
  report.phase.kind = 4;
  report.marks = {1, 2, 3};
  report.text = TimingText{1, 2, 3, 4, true, false, "first", "second"};
  TimingGeometry geometry;
  geometry.scale = 1.5f;
  geometry.x = 0.25;
  geometry.mode = 2;
  geometry.flag = true;
  geometry.first = {1.0f, 2.0f};
  geometry.box = TimingBoxHolder{9, TimingBox{1, 2, 3, 4, 5, 6, true, false, 77, true, true}};
  report.geometry = geometry;
  TimingLayout layout;
  layout.mode = 3;
  layout.size = TimingSize{640, 480};
  layout.part.mode = 1;
  layout.part.q = true;
  layout.shown = true;
  layout.second_count = TimingIntBox{5, false, true};
  layout.first_scale = TimingFloatBox{0.5f, true};
  layout.tail = {1.0f, 2.0f, false, true};
  report.layout = layout;
  report.flags = TimingFlags{1, true, false, true, 2, "label"};
  return report;
}

TEST(TimingReportHostTest, AReportRoundTripsAndItsAbsentPartsAreWrittenAsZeros) {
  testing::EnsureTestSetUp();
  EXPECT_EQ(TimingReportHostMethodInfo(Message(kTimingReportHost_QueryTimingId, 0)), &TimingReportHost_QueryTiming_StableHash);
  EXPECT_EQ(TimingReportHostMethodInfo(Message(kTimingReportHost_ReportPhaseId, 0)), &TimingReportHost_ReportPhase_StableHash);
  EXPECT_EQ(TimingReportHostMethodInfo(Message(9, 0)), &TimingReportHost_QueryTiming_StableHash);
  EXPECT_EQ(TimingReportHostMethodInfo(Message(14, 0)), nullptr);

  TimingReport full = FullReport();
  Message m(10, 0);
  SerializeTimingReportHost_SendReport_Params(&m, full);
  ASSERT_TRUE(TimingReportHostMessageValidator(&m));
  PayloadReader r(&m);
  TimingReportHost_SendReport_Params out;
  ASSERT_TRUE(ReadTimingReportHost_SendReport_Params(r, &out));
  // Compared with a fresh record instead of `full`, so the check does not depend on what
  // serializing might do to its argument.
  EXPECT_EQ(out.report, FullReport());

  TimingReport bare = FullReport();
  bare.text.reset();
  bare.geometry.reset();
  bare.layout.reset();
  bare.flags.reset();
  Message b(10, 0);
  SerializeTimingReportHost_SendReport_Params(&b, bare);
  const uint64_t report = kPayload + 8 + testing::WireGet<uint64_t>(b, kPayload + 8);
  // Offsets 40, 48, 56 and 64 of the report hold the pointers to the four optional parts, and an
  // absent part is a zero pointer.
  for (uint64_t at = 40; at <= 64; at += 8) EXPECT_EQ(testing::WireGet<uint64_t>(b, report + at), 0u) << at;
  ASSERT_TRUE(TimingReportHostMessageValidator(&b));
  PayloadReader br(&b);
  // `out` still holds the full report from the first read, so equality with `bare` also shows that
  // null pointers clear parts that were set before.
  ASSERT_TRUE(ReadTimingReportHost_SendReport_Params(br, &out));
  EXPECT_EQ(out.report, bare);
}

TEST(TimingReportHostTest, ALayoutSizeWithANegativeSideIsRefused) {
  testing::EnsureTestSetUp();
  // One negative side is enough for a refusal, while a size of zero by zero is valid. The
  // serializer writes the negative values as they are; it is the reader that checks them.
  for (TimingSize size : {TimingSize{-1, 5}, TimingSize{5, -1}, TimingSize{0, 0}}) {
    TimingReport report = FullReport();
    report.layout->size = size;
    Message m(10, 0);
    SerializeTimingReportHost_SendReport_Params(&m, report);
    PayloadReader r(&m);
    TimingReportHost_SendReport_Params out;
    EXPECT_EQ(ReadTimingReportHost_SendReport_Params(r, &out), size.width >= 0 && size.height >= 0);
  }
}

// The reply of 9 with the given parts (null pointers for the others).
Message TimingReply(const std::optional<TimingSample>& sample, TimingModePair mode, TimingOptionalPair pair) {
  Message m(9, kMessageIsResponse);
  TimingValue value;
  std::optional<TimingSample> copy = sample;
  SerializeTimingReportHost_QueryTiming_ResponseParams(&m, 4, value, 5, copy, mode, pair);
  testing::WirePut<uint64_t>(m, kPayload + 16, 0);  // the value written always; null it
  return m;
}

TEST(TimingReportHostTest, AReplyWithFourNullPointersGivesTheDefaults) {
  testing::EnsureTestSetUp();
  Message m = TimingReply(std::nullopt, {0, 0}, std::nullopt);
  // Offsets 16, 24, 32 and 40 are the pointers to value, sample, mode and pair. The first was
  // nulled by hand; the serializer itself writes null for the other three, including a mode of {0,
  // 0}.
  for (uint64_t at = 16; at <= 40; at += 8) EXPECT_EQ(testing::WireGet<uint64_t>(m, kPayload + at), 0u);
  ASSERT_TRUE(TimingReportHostReplyValidator(&m));
  PayloadReader r(&m);
  TimingReportHost_QueryTiming_ResponseParams out;
  // Fills the output with other values, so the expected defaults have to come from the read.
  out.mode = {7, 7};
  out.pair = std::optional<std::pair<int32_t, int32_t>>(std::pair(1, 1));
  ASSERT_TRUE(ReadTimingReportHost_QueryTiming_ResponseParams(r, &out));
  EXPECT_EQ(out.first, 4u);
  EXPECT_EQ(out.second, 5u);
  EXPECT_EQ(out.value, TimingValue());
  EXPECT_FALSE(out.sample);
  EXPECT_EQ(out.mode, (TimingModePair{0, 0}));
  EXPECT_FALSE(out.pair);

  // Present parts: the mode pair {mode, 1}, a holder without its pair an engaged empty value.
  Message present = TimingReply(TimingSample{{1, 2}, {3, 4}, {5, 6}, 99, {10, 20}}, {3, 1},
                                std::optional<std::pair<int32_t, int32_t>>());
  ASSERT_TRUE(TimingReportHostReplyValidator(&present));
  PayloadReader pr(&present);
  ASSERT_TRUE(ReadTimingReportHost_QueryTiming_ResponseParams(pr, &out));
  EXPECT_EQ(out.sample, (TimingSample{{1, 2}, {3, 4}, {5, 6}, 99, {10, 20}}));
  EXPECT_EQ(out.mode, (TimingModePair{3, 1}));
  // The pair is an optional inside an optional. A null pointer leaves the outer one empty, as
  // above; a holder that is there but carries no pair engages the outer one and leaves the inner
  // one empty.
  ASSERT_TRUE(out.pair.has_value());
  EXPECT_FALSE(out.pair->has_value());
}

TEST(TimingReportHostTest, ReadingASampleNeverWritesTheReceivedMessage) {
  testing::EnsureTestSetUp();
  Message m = TimingReply(TimingSample{{1, 2}, {3, 4}, {5, 6}, 99, {10, 20}}, {0, 0}, std::nullopt);
  // Shorten the pickled span's byte array by one i64, so that its pickle reader fails.
  const uint64_t sample = kPayload + 24 + testing::WireGet<uint64_t>(m, kPayload + 24);
  const uint64_t blob = sample + 40 + testing::WireGet<uint64_t>(m, sample + 40);
  const uint64_t array = blob + 8 + testing::WireGet<uint64_t>(m, blob + 8);
  // The intact message must come first, because the shortening is never undone. It shows that the
  // later failure is due to the missing 8 bytes.
  for (bool shorten : {false, true}) {
    if (shorten) {
      // The array header holds the size in bytes and then the element count. With one-byte
      // elements both fall by 8, which keeps the header consistent, so the failure comes from the
      // content and not from a malformed array.
      testing::WirePut<uint32_t>(m, array, testing::WireGet<uint32_t>(m, array) - 8);
      testing::WirePut<uint32_t>(m, array + 4, testing::WireGet<uint32_t>(m, array + 4) - 8);
    }
    // Copied after the shortening, so any difference found below was made by the read itself.
    const std::vector<uint8_t> before(m.data(), m.data() + m.size());
    PayloadReader r(&m);
    TimingReportHost_QueryTiming_ResponseParams out;
    EXPECT_EQ(ReadTimingReportHost_QueryTiming_ResponseParams(r, &out), !shorten);
    EXPECT_EQ(std::vector<uint8_t>(m.data(), m.data() + m.size()), before);
  }
}


// --- application description source ------------------------------------------------------------

AppDescriptionRecord FullDescription() {
  AppDescriptionRecord d;
  d.name = "Name";
  d.description = "";
  d.id = "https://app.test/id";
  d.start = "https://app.test/start";
  d.display = 2;
  d.display_overrides = {1, 3};
  d.orientation = 4;
  d.icons = {AppIconRecord{"https://app.test/i.png", "image/png", {{16, 16}, {0, 0}}, {1, 2}}};
  d.shortcuts = {{"s", "https://app.test/s"}};
  d.screenshots = {{AppIconRecord{"https://app.test/shot.png", "", {}, {}}, "label"}};
  d.share_target = AppShareTargetRecord{"https://app.test/share", 1};
  d.related_second = {{"store", std::nullopt}};
  d.scope = "https://app.test/";
  d.url_icons = {{"https://app.test/u", "u", {}, 7}};
  d.prefers_related = true;
  d.has_background = true;
  d.background = 0x112233;
  d.base = "https://app.test/";
  d.version = 3;
  d.policies = {{"camera", {"https://a.test"}}};
  d.color = AppColorRecord{-5};
  // The triples mix present, absent and empty texts, so a round trip that turned a missing text
  // into "" or the reverse would not compare equal.
  d.translations = {{"de", {"Name", std::nullopt, ""}}, {"fr", {std::nullopt, "Court", std::nullopt}}};
  // Two calls of this function create separate launch objects, yet the records must compare equal,
  // so equality has to look at the content and not at the address.
  d.launch = Owned<AppLaunchRecord>(std::make_unique<AppLaunchRecord>(AppLaunchRecord{2}));
  d.has_dark_theme = true;
  d.dark_theme = 9;
  d.tab_strip = AppTabStripRecord{"https://app.test/home", std::nullopt};
  d.note = "n";
  return d;
}

// The reply of GetDescription carrying `description` (null when absent).
Message DescriptionReply(std::optional<AppDescriptionRecord> description) {
  Message m(0, kMessageIsResponse);
  SerializeAppDescriptionSource_GetDescription_ResponseParams(&m, net::Url::Parse("https://app.test/page"),
                                                              description);
  return m;
}

// Position of the record inside the message. This is meaningful only if the reply carries a
// description: with a null pointer it would give the position of the pointer field itself.
uint64_t DescriptionAt(const Message& m) { return kPayload + 16 + testing::WireGet<uint64_t>(m, kPayload + 16); }

TEST(AppDescriptionSourceTest, TheDescriptionRoundTripsAndANullOneGivesNoRecord) {
  testing::EnsureTestSetUp();
  EXPECT_EQ(AppDescriptionSourceMethodInfo(Message(kAppDescriptionSource_GetDescriptionId, 0)), &AppDescriptionSource_GetDescription_StableHash);
  for (uint32_t id : {0u, 1u, 2u}) EXPECT_NE(AppDescriptionSourceMethodInfo(Message(id, 0)), nullptr);
  EXPECT_EQ(AppDescriptionSourceMethodInfo(Message(3, 0)), nullptr);

  Message full = DescriptionReply(FullDescription());
  ASSERT_TRUE(AppDescriptionSourceReplyValidator(&full));
  PayloadReader r(&full);
  AppDescriptionSource_GetDescription_ResponseParams out;
  ASSERT_TRUE(ReadAppDescriptionSource_GetDescription_ResponseParams(r, &out));
  EXPECT_EQ(out.url.text(), "https://app.test/page");
  EXPECT_EQ(out.description, FullDescription());

  Message none = DescriptionReply(std::nullopt);
  EXPECT_EQ(testing::WireGet<uint64_t>(none, kPayload + 16), 0u);
  ASSERT_TRUE(AppDescriptionSourceReplyValidator(&none));
  PayloadReader nr(&none);
  // `out` still carries the full description from the read above, so the null pointer has to clear
  // it.
  ASSERT_TRUE(ReadAppDescriptionSource_GetDescription_ResponseParams(nr, &out));
  EXPECT_FALSE(out.description);
}

TEST(AppDescriptionSourceTest, TheFiveFlagsAreBitsZeroToFourOfOneByte) {
  testing::EnsureTestSetUp();
  // 0x1f sets all five flags, and 0xff must read the same despite its upper bits. 0xe0 has nothing
  // but upper bits, so all five are false. 0x0a is bits 1 and 3: has_theme and has_dark_theme.
  for (uint8_t byte : {0x1f, 0xff, 0xe0, 0x0a}) {
    SCOPED_TRACE(static_cast<int>(byte));
    Message m = DescriptionReply(AppDescriptionRecord());
    testing::WirePut<uint8_t>(m, DescriptionAt(m) + 152, byte);
    PayloadReader r(&m);
    std::unique_ptr<AppDescriptionRecord> owner;
    ASSERT_TRUE(ReadAppDescriptionRecord(r, DescriptionAt(m), &owner));
    // Listed in bit order, lowest first; the loop below relies on the index being the bit number.
    const bool bits[5] = {owner->prefers_related, owner->has_theme, owner->has_background, owner->has_dark_theme,
                          owner->has_dark_background};
    for (int bit = 0; bit < 5; ++bit) EXPECT_EQ(bits[bit], ((byte >> bit) & 1) != 0) << bit;
  }
}

TEST(AppDescriptionSourceTest, ReadingReplacesTheOwnersRecordAndEmptiesTheMap) {
  testing::EnsureTestSetUp();
  auto owner = std::make_unique<AppDescriptionRecord>(FullDescription());
  // A map struct with two empty arrays.
  Message m = DescriptionReply(AppDescriptionRecord());
  PayloadReader r(&m);
  ASSERT_TRUE(ReadAppDescriptionRecord(r, DescriptionAt(m), &owner));
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(owner->translations.empty());
  // The owner began with the full record, so any field carried over from it would break this
  // equality.
  EXPECT_EQ(*owner, AppDescriptionRecord());

  // A record that fails half-way is installed all the same, the old one gone.
  AppDescriptionRecord bad = FullDescription();
  // A negative icon width makes the read fail after the new record has been started.
  bad.icons[0].sizes[0].width = -1;
  Message failing = DescriptionReply(bad);
  PayloadReader fr(&failing);
  owner = std::make_unique<AppDescriptionRecord>(FullDescription());
  EXPECT_FALSE(ReadAppDescriptionRecord(fr, DescriptionAt(failing), &owner));
  ASSERT_NE(owner, nullptr);
  // The translations and the note together would mean a complete record, old or new. A caller
  // therefore has to go by the returned bool: a non-null owner does not mean that the read
  // succeeded.
  EXPECT_FALSE(owner->translations.size() == 2 && owner->note == "n");
}

TEST(AppDescriptionSourceTest, TranslationKeysAreSortedAndUnequalCountsRefused) {
  TextTripleMap map;
  InsertTextTriple(&map, "zz", {"1", std::nullopt, std::nullopt});
  InsertTextTriple(&map, "aa", {"2", std::nullopt, std::nullopt});
  // Inserting a key that is already there changes nothing: the map keeps two entries, and "zz"
  // still has "1" rather than "3".
  InsertTextTriple(&map, "zz", {"3", std::nullopt, std::nullopt});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].first, "aa");
  EXPECT_EQ(map[1].second.first, "1");

  Message m(1, 0);
  // The message is merely a buffer here. Eight bytes are set aside for the pointer field, then the
  // map is serialized behind it and linked from there.
  const uint32_t field = m.Allocate(8);
  PayloadFragment f{&m};
  SerializeTextTripleMap(map, &f);
  LinkPointer(&m, field, f);
  PayloadReader r(&m);
  // The old entry must be gone after the read, which replaces the map instead of adding to it.
  TextTripleMap out{{"old", {}}};
  ASSERT_TRUE(ReadTextTripleMap(r, field, &out));
  EXPECT_EQ(out, map);
  const uint64_t values = f.offset + 16 + testing::WireGet<uint64_t>(m, f.offset + 16);
  // Lowers the count of the value array from 2 to 1 while the key array keeps 2, so the pairs no
  // longer match up.
  testing::WirePut<uint32_t>(m, values + 4, 1);
  EXPECT_FALSE(ReadTextTripleMap(r, field, &out));
}

}  // namespace
}  // namespace ipc::bindings
