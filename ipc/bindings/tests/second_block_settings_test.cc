// The settings record's 264-byte struct (flag bytes, integer places, maps in key order, the URL),
// its read-back, and the settings sink's and the widget update and frame policy stubs' edges.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/tests/message_building.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/view_state_samples.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

using testing::Deref;
using testing::Get;
using testing::Linked;
using testing::PipeEnd;
using testing::Put;
using testing::Request;

// Every flag member of the record, in native order.
bool SettingsRecord::* const kFlags[] = {&SettingsRecord::flag_013, &SettingsRecord::flag_014, &SettingsRecord::flag_015, &SettingsRecord::flag_016, &SettingsRecord::flag_017, &SettingsRecord::flag_018, &SettingsRecord::flag_019, &SettingsRecord::flag_020, &SettingsRecord::flag_021, &SettingsRecord::flag_022, &SettingsRecord::flag_023, &SettingsRecord::flag_024, &SettingsRecord::flag_025, &SettingsRecord::flag_026, &SettingsRecord::flag_027, &SettingsRecord::flag_028, &SettingsRecord::flag_029, &SettingsRecord::flag_030, &SettingsRecord::flag_031, &SettingsRecord::flag_032, &SettingsRecord::flag_033, &SettingsRecord::flag_034, &SettingsRecord::flag_035, &SettingsRecord::flag_036, &SettingsRecord::flag_037, &SettingsRecord::flag_038, &SettingsRecord::flag_039, &SettingsRecord::flag_040, &SettingsRecord::flag_041, &SettingsRecord::flag_042, &SettingsRecord::flag_043, &SettingsRecord::flag_044, &SettingsRecord::flag_045, &SettingsRecord::flag_046, &SettingsRecord::flag_047, &SettingsRecord::flag_048, &SettingsRecord::flag_049, &SettingsRecord::flag_050, &SettingsRecord::flag_051, &SettingsRecord::flag_052, &SettingsRecord::flag_053, &SettingsRecord::flag_054, &SettingsRecord::flag_055, &SettingsRecord::flag_056, &SettingsRecord::flag_057, &SettingsRecord::flag_058, &SettingsRecord::flag_059, &SettingsRecord::flag_060, &SettingsRecord::flag_061, &SettingsRecord::flag_068, &SettingsRecord::flag_069, &SettingsRecord::flag_070, &SettingsRecord::flag_071, &SettingsRecord::flag_072, &SettingsRecord::flag_075, &SettingsRecord::flag_076, &SettingsRecord::flag_077, &SettingsRecord::flag_078, &SettingsRecord::flag_079, &SettingsRecord::flag_081, &SettingsRecord::flag_082, &SettingsRecord::flag_083, &SettingsRecord::flag_084, &SettingsRecord::flag_085, &SettingsRecord::flag_086, &SettingsRecord::flag_088, &SettingsRecord::flag_089, &SettingsRecord::flag_090, &SettingsRecord::flag_091, &SettingsRecord::flag_092, &SettingsRecord::flag_093, &SettingsRecord::flag_094, &SettingsRecord::flag_095, &SettingsRecord::flag_096, &SettingsRecord::flag_097, &SettingsRecord::flag_098, &SettingsRecord::flag_099, &SettingsRecord::flag_100, &SettingsRecord::flag_101, &SettingsRecord::flag_102, &SettingsRecord::flag_104, &SettingsRecord::flag_105, &SettingsRecord::flag_116, &SettingsRecord::flag_117, &SettingsRecord::flag_118, &SettingsRecord::flag_119, &SettingsRecord::flag_121, &SettingsRecord::flag_124, &SettingsRecord::flag_125, &SettingsRecord::flag_126, &SettingsRecord::flag_127, &SettingsRecord::flag_129, &SettingsRecord::flag_130, &SettingsRecord::flag_134, &SettingsRecord::flag_135, &SettingsRecord::flag_137, &SettingsRecord::flag_138, &SettingsRecord::flag_139, &SettingsRecord::flag_140, &SettingsRecord::flag_141, &SettingsRecord::flag_142, &SettingsRecord::flag_143, &SettingsRecord::flag_144};

TEST(SettingsRecordTest, EveryFlagSetFillsItsBytesAndNothingElse) {
  static_assert(std::size(kFlags) == 103);
  SettingsRecord record;
  for (auto flag : kFlags) record.*flag = true;
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeSettingsRecord(record, &f);
  const uint64_t at = f.offset;
  EXPECT_EQ(Get<uint32_t>(m, at), 264u);
  EXPECT_EQ(Get<uint32_t>(m, at + 4), 0u);
  for (uint64_t b : {88, 89, 90, 91, 92, 93, 94, 95, 132, 133, 134, 135}) EXPECT_EQ(Get<uint8_t>(m, at + b), 0xff) << b;
  EXPECT_EQ(Get<uint8_t>(m, at + 256), 0x7f);
  for (uint64_t b = 257; b < 264; ++b) EXPECT_EQ(Get<uint8_t>(m, at + b), 0) << b;
  SettingsRecord read;
  ASSERT_TRUE(ReadSettingsRecord(PayloadReader(&m), at, &read));
  EXPECT_EQ(read, record);
}

TEST(SettingsRecordTest, IntegersLandAtTheirPlacesAndMapsTravelInKeyOrder) {
  SettingsRecord record = testing::SampleSettings();
  record.number_065 = 65;
  record.number_066 = 66;
  record.number_067 = 67;
  record.number_087 = 87;
  record.number_115 = 115;
  record.number_122 = 122;
  record.number_123 = 123;
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeSettingsRecord(record, &f);
  const uint64_t at = f.offset;
  const std::pair<uint64_t, int32_t> places[] = {{64, 8},    {112, 65},  {116, 66},  {108, 67}, {136, 87},
                                                 {216, 115}, {220, 122}, {232, 123}, {252, 136}};
  for (const auto& [offset, value] : places) EXPECT_EQ(Get<int32_t>(m, at + offset), value) << offset;
  // Map 1: keys "Arab" then "Zyyy", values in the same order; map 2 is empty: two arrays {8, 0}.
  const uint64_t map = Deref(m, at + 8);
  EXPECT_EQ(Get<uint32_t>(m, map), 24u);
  const uint64_t keys = Deref(m, map + 8), values = Deref(m, map + 16);
  EXPECT_EQ(Get<uint32_t>(m, keys + 4), 2u);
  const uint64_t first_key = Deref(m, keys + 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + first_key + 8), 4), "Arab");
  EXPECT_EQ(Get<uint32_t>(m, values + 4), 2u);
  const uint64_t empty = Deref(m, at + 16);
  for (uint64_t field : {empty + 8, empty + 16}) {
    const uint64_t array = Deref(m, field);
    ASSERT_NE(array, 0u);
    EXPECT_EQ(Get<uint32_t>(m, array), 8u);
    EXPECT_EQ(Get<uint32_t>(m, array + 4), 0u);
  }
  // The URL struct holds its text; the record reads back equal.
  const uint64_t url = Deref(m, at + 224);
  const uint64_t text = Deref(m, url + 8);
  EXPECT_EQ(Get<uint32_t>(m, text + 4), record.url_120.size());
  SettingsRecord read;
  ASSERT_TRUE(ReadSettingsRecord(PayloadReader(&m), at, &read));
  EXPECT_EQ(read, record);
  // A map whose key and value counts differ is refused.
  Put<uint32_t>(&m, values + 4, 1);
  EXPECT_FALSE(ReadSettingsRecord(PayloadReader(&m), at, &read));
}

// --- settings sink proxy ------------------------------------------------------------------------

TEST(SettingsSinkTest, PushStateWritesNullForAbsentRecordsAndKeepsUnusedFlagBitsClear) {
  PipeEnd pipe(SettingsSinkInfo());
  SettingsSinkProxy proxy(pipe.endpoint);
  std::optional<StateFlagsRecord> no_flags;
  std::optional<TimedListRecord> no_list;
  proxy.PushState(no_flags, no_list, base::BindOnce([](bool) {}));
  Message empty = pipe.Next();
  EXPECT_EQ(empty.method_id(), kSettingsSink_PushStateId);
  EXPECT_TRUE(empty.expects_response());
  EXPECT_EQ(Get<uint32_t>(empty, kMessageHeaderSize), 24u);
  EXPECT_EQ(Get<uint64_t>(empty, kMessageHeaderSize + 8), 0u);
  EXPECT_EQ(Get<uint64_t>(empty, kMessageHeaderSize + 16), 0u);

  std::optional<StateFlagsRecord> flags = StateFlagsRecord{true, 1, true, 2, true};
  std::optional<TimedListRecord> list = testing::SampleTimedList();
  list->entries.reset();
  proxy.PushState(flags, list, base::BindOnce([](bool) {}));
  Message full = pipe.Next();
  const uint64_t state = Deref(full, kMessageHeaderSize + 8);
  EXPECT_EQ(Get<uint8_t>(full, state + 8), 0x07);
  EXPECT_EQ(Get<int32_t>(full, state + 12), 1);
  EXPECT_EQ(Get<int32_t>(full, state + 16), 2);
  const uint64_t timed = Deref(full, kMessageHeaderSize + 16);
  EXPECT_EQ(Get<uint32_t>(full, timed), 32u);
  EXPECT_EQ(Get<int64_t>(full, Deref(full, timed + 8) + 8), 1700000000123456);
  EXPECT_EQ(Get<uint64_t>(full, timed + 24), 0u);  // no entry list
  EXPECT_TRUE(SettingsSinkMessageValidator(&full));
}

TEST(SettingsSinkTest, IdsFindTheirMethodsHashes) {
  for (const auto& [id, hash] : std::vector<std::pair<uint32_t, StableHashFunction>>{
           {kSettingsSink_PushStateId, &SettingsSink_PushState_StableHash},
           {kSettingsSink_SetVisibleFlagId, &SettingsSink_SetVisibleFlag_StableHash}}) {
    Message m(id, 0);
    StableHashFunction f = SettingsSinkMethodInfo(m);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, hash);
  }
  EXPECT_NE(SettingsSink_PushState_StableHash(), SettingsSink_SetVisibleFlag_StableHash());
  EXPECT_EQ(SettingsSinkMethodInfo(Message(0x12345678, 0)), nullptr);
}

// --- widget update sink and frame policy host ---------------------------------------------------

class RecordingUpdates : public WidgetUpdateSink {
 public:
  void SetBoundsAt(Int64BoxValue v, FrameIntRect r) override { calls.push_back(1), value = v, rect = r; }
  void SetBounds(FrameIntRect r) override { calls.push_back(2), rect = r; }
  void SetTwoFlags(TwoFlagState s) override { calls.push_back(3), state = s; }
  void Update(std::unique_ptr<WidgetUpdateRecord> r) override { calls.push_back(4), record = std::move(r); }
  void SetTime(Int64BoxValue v) override { calls.push_back(5), value = v; }
  void SetPair(FrameIntPair p) override { calls.push_back(6), pair = p; }
  void Flush() override { calls.push_back(7); }
  std::vector<int> calls;
  int64_t value = -1;
  FrameIntRect rect;
  TwoFlagState state{true, true, 9};
  std::unique_ptr<WidgetUpdateRecord> record;
  FrameIntPair pair{-1, -1};
};

TEST(WidgetUpdateSinkTest, NullPointersReadAsDefaultsAndANegativeRectFails) {
  testing::ReportWatch watch;
  RecordingUpdates sink;
  WidgetUpdateSinkStub stub(&sink);
  Message flags = Request(kWidgetUpdateSink_SetTwoFlagsId, 16);
  ASSERT_TRUE(stub.Accept(&flags));
  EXPECT_EQ(sink.state, (TwoFlagState{false, false, 0}));
  Message set_flags = Request(kWidgetUpdateSink_SetTwoFlagsId, 16);
  Put<uint8_t>(&set_flags, Linked(&set_flags, kMessageHeaderSize + 8, 16) + 8, 0x02);
  ASSERT_TRUE(stub.Accept(&set_flags));
  EXPECT_EQ(sink.state, (TwoFlagState{false, true, 1}));
  Message time = Request(kWidgetUpdateSink_SetTimeId, 16);
  ASSERT_TRUE(stub.Accept(&time));
  EXPECT_EQ(sink.value, 0);
  Message pair = Request(kWidgetUpdateSink_SetPairId, 16);
  ASSERT_TRUE(stub.Accept(&pair));
  EXPECT_EQ(sink.pair, (FrameIntPair{0, 0}));
  EXPECT_EQ(sink.calls, (std::vector<int>{3, 3, 5, 6}));
  EXPECT_TRUE(watch.reports().empty());

  Message bounds = Request(kWidgetUpdateSink_SetBoundsAtId, 24);
  const uint32_t rect = Linked(&bounds, kMessageHeaderSize + 16, 24);
  Put<int32_t>(&bounds, rect + 16, 4);
  Put<int32_t>(&bounds, rect + 20, -3);
  EXPECT_FALSE(stub.Accept(&bounds));
  EXPECT_EQ(sink.calls.size(), 4u);
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 0u);
  EXPECT_EQ(watch.reports()[0].interface_name, kWidgetUpdateSinkName);
}

TEST(WidgetUpdateSinkTest, TheProxyWritesTheRecordAndTheStubHandsItOver) {
  PipeEnd pipe(WidgetUpdateSinkInfo());
  WidgetUpdateSinkProxy proxy(pipe.endpoint);
  proxy.Update(std::make_unique<WidgetUpdateRecord>(WidgetUpdateRecord{42, "frame"}));
  Message sent = pipe.Next();
  EXPECT_TRUE(WidgetUpdateSinkMessageValidator(&sent));
  RecordingUpdates sink;
  WidgetUpdateSinkStub stub(&sink);
  ASSERT_TRUE(stub.Accept(&sent));
  ASSERT_NE(sink.record, nullptr);
  EXPECT_EQ(*sink.record, (WidgetUpdateRecord{42, "frame"}));
  Message hash(kWidgetUpdateSink_SetTwoFlagsId, 0);
  EXPECT_EQ(WidgetUpdateSinkMethodInfo(hash), &WidgetUpdateSink_SetTwoFlags_StableHash);
}

class RecordingPolicy : public FramePolicyHost {
 public:
  void SetPolicySource(FrameUrl u, Int64BoxValue v, FrameOptionalText t) override {
    ++calls, url = u, value = v, text = t;
  }
  void SetFramePolicy(FramePolicyValue) override { ++calls; }
  int calls = 0;
  FrameUrl url;
  int64_t value = -1;
  FrameOptionalText text = "unset";
};

TEST(FramePolicyHostTest, ANullTextIsAbsentAndAnUnreadableOneFailsAfterTheUrl) {
  PipeEnd pipe(FramePolicyHostInfo());
  FramePolicyHostProxy proxy(pipe.endpoint);
  proxy.SetPolicySource(net::Url::Parse("https://policy.test/"), 7, std::nullopt);
  Message sent = pipe.Next();
  EXPECT_EQ(Get<uint64_t>(sent, kMessageHeaderSize + 24), 0u);
  testing::ReportWatch watch;
  RecordingPolicy host;
  FramePolicyHostStub stub(&host);
  ASSERT_TRUE(stub.Accept(&sent));
  EXPECT_EQ(host.url.text(), "https://policy.test/");
  EXPECT_EQ(host.value, 7);
  EXPECT_EQ(host.text, std::nullopt);

  // The same message with a text struct whose byte array points past the message.
  proxy.SetPolicySource(net::Url::Parse("https://policy.test/"), 7, std::string("text"));
  Message bad = pipe.Next();
  const uint64_t text = Deref(bad, kMessageHeaderSize + 24);
  Put<uint64_t>(&bad, text + 8, 0x10000);
  EXPECT_FALSE(stub.Accept(&bad));
  EXPECT_EQ(host.calls, 1);
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 0u);
}

}  // namespace
}  // namespace ipc::bindings
