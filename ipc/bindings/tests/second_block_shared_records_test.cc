// The records several second-block interfaces share: the mode value and owned-handle records, the
// versioned tree with its view and body records, the mode settings and notice sinks, the integer
// keyed map's count rule and the renderer settings writer's mode fallbacks.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "ipc/bindings/render/array_readers.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/mode_and_tree_records.h"
#include "ipc/bindings/second_block/origin_policy_reader.h"
#include "ipc/bindings/second_block/sink_values.h"
#include "ipc/bindings/tests/second_block_shared_records_input.h"
#include "ipc/bindings/tests/second_block_shared_wire.h"
#include "ipc/bindings/tests/test_support.h"
#include "render_common/renderer_settings.h"

namespace ipc::bindings {
namespace {

using shared_test::Get;
using shared_test::Linked;
using shared_test::LinkText16;
using shared_test::LinkBytes;
using shared_test::Put;
using shared_test::Request;
using testing::ReportWatch;

// Structs in these messages open with 8 bytes, and the trees below put their version at +4 of
// them. That is why the tests place the first payload field at kPayload + 8.
constexpr uint32_t kPayload = kMessageHeaderSize;

// The cases sit on both sides of the limit: 8 passes through and 9 becomes 1. 0xffffffff also
// becomes 1, so a large wire value can't slip through as -1.
TEST(ModeValueRecordTest, ModesOfNineOrMoreReadAsOneAndFlagsFollowTheRead) {
  const struct {
    uint32_t wire;
    int32_t read;
  } cases[] = {{0, 0}, {8, 8}, {9, 1}, {0xffffffffu, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    Message m = Request(1, 16);
    const uint32_t at = Linked(&m, kPayload + 8, 40);
    Put<uint32_t>(&m, at + 16, c.wire);
    // 0xfd is 11111101 in binary. Since enabled defaults to true, the clear bit 1 shows that the
    // flag byte was really read, and the set bits above bit 2 must not disturb the three flags.
    Put<uint8_t>(&m, at + 20, 0xfd);  // bits 0 and 2 set, bit 1 clear
    Put<uint32_t>(&m, at + 32, 11);
    Put<uint32_t>(&m, at + 36, 12);
    PayloadReader r(&m);
    std::unique_ptr<ModeValueRecord> record;
    ASSERT_TRUE(ReadModeValueRecord(r, at, &record));
    EXPECT_EQ(record->mode, c.read);
    EXPECT_TRUE(record->flag);
    EXPECT_FALSE(record->enabled);
    EXPECT_TRUE(record->pinned);
    EXPECT_EQ(record->first, 11u);
    EXPECT_EQ(record->second, 12u);
  }
  // A bundle array that cannot be read: the record is installed with its defaults past the mode.
  Message m = Request(1, 16);
  const uint32_t at = Linked(&m, kPayload + 8, 40);
  Put<uint32_t>(&m, at + 16, 4);
  Put<uint32_t>(&m, at + 32, 11);
  // Pointers are offsets from their own field, so 0x10000 at +24 lands far beyond this small
  // message and the bundle read fails.
  Put<uint64_t>(&m, at + 24, 0x10000);
  PayloadReader r(&m);
  std::unique_ptr<ModeValueRecord> record;
  // The result must be checked even though the owner is filled. The mode at +16 was taken before
  // the failure, so 4 survives, while the 11 written at +32 is never reached and first keeps its
  // default of 0.
  EXPECT_FALSE(ReadModeValueRecord(r, at, &record));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->mode, 4);
  EXPECT_EQ(record->first, 0u);
  EXPECT_EQ(record->second, 3u);
  EXPECT_TRUE(record->enabled);
}

TEST(ModeValueRecordTest, OwnedHandleRecordsRoundTripAndANullModeValueStaysEmpty) {
  testing::EnsureTestSetUp();
  // Null mode value: an empty owner, and the remote taken from +16 all the same.
  UnboundRemote remote;
  UnboundReceiver receiver;
  ASSERT_TRUE(CreateMessagePipe(&remote, &receiver));
  // The version travels beside the handle, so a nonzero one shows that both parts of the remote
  // come back.
  remote.version = 5;
  OwnedHandleRecord sent;
  sent.remote = std::move(remote);
  Message m = Request(1, 16);
  PayloadFragment f{&m};
  SerializeOwnedHandleRecord(sent, &f);
  LinkPointer(&m, kPayload + 8, f);
  EXPECT_EQ(Get<uint64_t>(m, static_cast<uint64_t>(f.offset) + 8), 0u);
  PayloadReader r(&m);
  std::unique_ptr<OwnedHandleRecord> read;
  ASSERT_TRUE(ReadOwnedHandleRecord(r, static_cast<uint64_t>(f.offset), &read));
  EXPECT_EQ(read->mode_value, nullptr);
  EXPECT_TRUE(read->remote.is_valid());
  EXPECT_EQ(read->remote.version, 5u);

  // With a mode value and its bundles.
  OwnedHandleRecord full;
  full.mode_value = std::make_unique<ModeValueRecord>();
  full.mode_value->mode = 7;
  full.mode_value->embedded.value = -3;
  full.mode_value->bundles.push_back(std::make_unique<StringListBundle>(StringListBundle{"n", "k", {"v"}, {{"g"}}}));
  // A null bundle has to keep its slot. If the writer or reader dropped it, the size would be 1
  // and later entries would shift down.
  full.mode_value->bundles.push_back(nullptr);
  Message m2 = Request(1, 16);
  PayloadFragment f2{&m2};
  SerializeOwnedHandleRecord(full, &f2);
  PayloadReader r2(&m2);
  // The same owner is passed again while it still holds the first record with its valid remote.
  // The invalid remote checked below therefore shows that the old record was replaced and not
  // merged into.
  ASSERT_TRUE(ReadOwnedHandleRecord(r2, static_cast<uint64_t>(f2.offset), &read));
  ASSERT_NE(read->mode_value, nullptr);
  EXPECT_EQ(read->mode_value->mode, 7);
  EXPECT_EQ(read->mode_value->embedded.value, -3);
  ASSERT_EQ(read->mode_value->bundles.size(), 2u);
  EXPECT_EQ(*read->mode_value->bundles[0], (StringListBundle{"n", "k", {"v"}, {{"g"}}}));
  EXPECT_EQ(read->mode_value->bundles[1], nullptr);
  EXPECT_FALSE(read->remote.is_valid());
  // The nullable form given null data empties the owner.
  EXPECT_TRUE(ReadNullableOwnedHandleRecord(r2, 0, &read));
  EXPECT_EQ(read, nullptr);
}

// The map struct holds two arrays, keys at +8 and values at +16. Three keys against two values
// leave one key without a partner, so the whole map is refused instead of being cut to two
// entries.
TEST(IntToStringMapTest, KeyAndValueCountsMustAgree) {
  Message m = Request(1, 16);
  const uint32_t map = Linked(&m, kPayload + 8, 24);
  // Three 4-byte keys after the 8-byte array header end at 20, and 4 more bytes pad the allocation
  // to 24 so that what follows stays 8-aligned. The size written into the header is 20, without
  // the padding.
  const uint32_t keys = m.Allocate(8 + 3 * 4 + 4);
  Put<uint32_t>(&m, keys, 8 + 3 * 4);
  Put<uint32_t>(&m, keys + 4, 3);
  LinkPointer(&m, map + 8, PayloadFragment{&m, keys});
  const uint32_t values = m.Allocate(8 + 2 * 8);
  Put<uint32_t>(&m, values, 8 + 2 * 8);
  Put<uint32_t>(&m, values + 4, 2);
  LinkPointer(&m, map + 16, PayloadFragment{&m, values});
  PayloadReader r(&m);
  // The map starts with an entry so that the failure path can be seen: a refused read leaves the
  // caller's map untouched, unlike the record readers here, which install a partial record.
  render::IntToStringMap out = {{9, "kept"}};
  EXPECT_FALSE(render::ReadIntToStringMap(r, map, &out));
  EXPECT_EQ(out, (render::IntToStringMap{{9, "kept"}}));
}

TEST(FrameOriginPolicyRecordTest, ReadsWhatItsWriterWritesAndInstallsAPartialRecord) {
  auto policy = std::make_unique<FrameOriginPolicyRecord>();
  policy->origin = net::Origin::Create("https://a.example");
  policy->first_text = "first";
  policy->second_text = "second";
  policy->declarations.emplace_back(3);
  policy->declarations.back().flag_b = true;
  policy->first = -2;
  policy->second = 9;
  policy->values = {1, 2, 3};
  // Setting flags 1 and 3 but not 0 would show up a shift by one position between the writer and
  // the reader.
  policy->flags[1] = policy->flags[3] = true;
  Message m = Request(1, 16);
  PayloadFragment f{&m};
  SerializeFrameOriginPolicyRecord(policy, &f);
  const uint64_t at = static_cast<uint64_t>(f.offset);
  PayloadReader r(&m);
  std::unique_ptr<FrameOriginPolicyRecord> read;
  ASSERT_TRUE(ReadFrameOriginPolicyRecord(r, at, &read));
  EXPECT_EQ(read->origin, policy->origin);
  EXPECT_EQ(read->first_text, "first");
  ASSERT_EQ(read->declarations.size(), 1u);
  EXPECT_EQ(read->declarations[0].feature, 3);
  EXPECT_TRUE(read->declarations[0].flag_b);
  EXPECT_EQ(read->first, -2);
  EXPECT_EQ(read->second, 9);
  EXPECT_EQ(read->values, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_FALSE(read->flags[0]);
  EXPECT_TRUE(read->flags[1] && read->flags[3]);
  // A values array past the message: the read stops there, the record read so far installed.
  Put<uint64_t>(&m, at + 56, 0x10000);
  // The owner still holds the complete record from the first read. Empty values and a false
  // flags[1] show that a new record took its place. The order of reading also shows: second is
  // read before the values array, the flags after it.
  EXPECT_FALSE(ReadFrameOriginPolicyRecord(r, at, &read));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->second, 9);
  EXPECT_TRUE(read->values.empty());
  EXPECT_FALSE(read->flags[1]);
  EXPECT_TRUE(ReadNullableFrameOriginPolicyRecord(r, 0, &read));
  EXPECT_EQ(read, nullptr);
}

// --- tree -------------------------------------------------------------------------------------------

// A tree struct of `size` bytes and `version` with m1 set, a kind and, past version 1's size,
// every later field filled in.
uint32_t LinkTree(Message* m, uint64_t field, uint32_t size, uint32_t version, uint32_t kind) {
  // Returns the struct's offset in the message so that callers can link views, bodies and children
  // into it. The size and version are chosen separately, which lets a test build a struct whose
  // version promises more than its size holds.
  const uint32_t at = Linked(m, field, size);
  Put<uint32_t>(m, at + 4, version);
  LinkText16(m, at + 8, u"root");
  Put<uint32_t>(m, at + 52, kind);
  // The last later field is the pointer at +136, which ends at 144. In a 96-byte struct these
  // writes would fall outside it and overwrite whatever was allocated next.
  if (size >= 144) {
    LinkBytes(m, at + 96, "later");
    LinkText16(m, at + 104, u"14");
    LinkText16(m, at + 112, u"15");
    LinkText16(m, at + 120, u"16");
    Put<uint8_t>(m, at + 128, 1);
    LinkText16(m, at + 136, u"18");
  }
  return at;
}

// Both rounds use the same 144 bytes with all later fields filled in, so only the version number
// can explain the difference. At version 1 the reader must ignore m13 to m18 although their data
// is present.
TEST(TreeRecordTest, LaterMembersAreReadOnlyFromTheirVersion) {
  for (uint32_t version : {1u, 6u}) {
    SCOPED_TRACE(version);
    Message m = Request(1, 16);
    const uint32_t at = LinkTree(&m, kPayload + 8, 144, version, 3);
    PayloadReader r(&m);
    std::unique_ptr<TreeRecord> tree;
    ASSERT_TRUE(ReadTreeRecord(r, at, &tree));
    EXPECT_EQ(tree->m1, u"root");
    EXPECT_FALSE(tree->m2.has_value());
    EXPECT_EQ(tree->m10, 3);
    if (version == 1) {
      EXPECT_FALSE(tree->m13 || tree->m14 || tree->m15 || tree->m16 || tree->m18);
      EXPECT_FALSE(tree->m17);
    } else {
      EXPECT_EQ(tree->m13, "later");
      EXPECT_EQ(tree->m14, u"14");
      EXPECT_EQ(tree->m16, u"16");
      EXPECT_TRUE(tree->m17);
      EXPECT_EQ(tree->m18, u"18");
    }
  }
  // A version-6 struct too short for its version is refused.
  Message m = Request(1, 16);
  // 96 bytes end exactly where the later members begin, while version 6 needs the struct to reach
  // 144.
  const uint32_t at = LinkTree(&m, kPayload + 8, 96, 6, 0);
  PayloadReader r(&m);
  std::unique_ptr<TreeRecord> tree;
  EXPECT_FALSE(ReadTreeRecord(r, at, &tree));
}

// 0x80000000 and 0xffffffff are negative as int32_t, so a signed test of the upper limit alone
// would let them through as kinds. Compared unsigned they exceed 8 and become 1, which keeps m10
// usable as an index from 0 to 8.
TEST(TreeRecordTest, KindsOutsideTheRangeReadAsOneComparedUnsigned) {
  const struct {
    uint32_t wire;
    int32_t read;
  } cases[] = {{0, 0}, {8, 8}, {9, 1}, {0xffffffffu, 1}, {0x80000000u, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    Message m = Request(1, 16);
    const uint32_t at = LinkTree(&m, kPayload + 8, 96, 0, c.wire);
    PayloadReader r(&m);
    std::unique_ptr<TreeRecord> tree;
    ASSERT_TRUE(ReadTreeRecord(r, at, &tree));
    EXPECT_EQ(tree->m10, c.read);
  }
}

// Builds one message holding the nested parts of a tree, reads it whole, then changes a single
// element kind to see how a failure deep inside travels up to the root.
TEST(TreeRecordTest, ChildrenViewsAndBodiesAndTheRootsFailure) {
  Message m = Request(1, 16);
  const uint32_t root_struct = Linked(&m, kPayload + 8, 24);
  // Texts of the root: one present, one null.
  const uint32_t texts = m.Allocate(8 + 16);
  Put<uint32_t>(&m, texts, 24);
  Put<uint32_t>(&m, texts + 4, 2);
  LinkPointer(&m, root_struct + 8, PayloadFragment{&m, texts});
  LinkText16(&m, texts + 8, u"t");
  const uint32_t tree = LinkTree(&m, root_struct + 16, 96, 0, 2);
  // A version-1 view, a body with two elements, and two children (the second null).
  const uint32_t view = Linked(&m, tree + 56, 56);
  Put<uint32_t>(&m, view + 4, 1);
  // t1 and t5 are optional values: their field points to a 16-byte struct with the number at +8.
  // t3 and t6 are stored directly in the view. t2 is never written and must read as 0.
  Put<uint64_t>(&m, Linked(&m, view + 8, 16) + 8, 41);
  Put<uint64_t>(&m, view + 24, 43);
  Put<uint64_t>(&m, Linked(&m, view + 40, 16) + 8, 45);
  Put<uint64_t>(&m, view + 48, 46);
  const uint32_t body = Linked(&m, tree + 80, 32);
  Put<uint8_t>(&m, body + 24, 0xff);
  const uint32_t list = Linked(&m, body + 16, 16);
  const uint32_t elements = m.Allocate(8 + 16);
  Put<uint32_t>(&m, elements, 24);
  Put<uint32_t>(&m, elements + 4, 2);
  LinkPointer(&m, list + 8, PayloadFragment{&m, elements});
  // Each element is a 24-byte struct with its kind at +8 and a pointer to its content at +16. Kind
  // 2 reads as a URL and kind 3 as raw bytes.
  const uint32_t url = Linked(&m, elements + 8, 24);
  Put<uint32_t>(&m, url + 8, 2);
  LinkBytes(&m, url + 16, "https://example.com/");
  const uint32_t bytes = Linked(&m, elements + 16, 24);
  Put<uint32_t>(&m, bytes + 8, 3);
  LinkBytes(&m, bytes + 16, "ab");
  const uint32_t children = m.Allocate(8 + 16);
  Put<uint32_t>(&m, children, 24);
  Put<uint32_t>(&m, children + 4, 2);
  LinkPointer(&m, tree + 88, PayloadFragment{&m, children});
  // Only the first of the two child pointers is linked. The null one at children + 16 must still
  // take up a place, so m12 has two entries and the second is an empty owner.
  LinkTree(&m, children + 8, 96, 0, 5);

  PayloadReader r(&m);
  std::unique_ptr<TreeRootRecord> root;
  ASSERT_TRUE(ReadTreeRoot(r, root_struct, &root));
  EXPECT_EQ(root->texts, (std::vector<OptionalText>{u"t", std::nullopt}));
  const TreeRecord& t = *root->root;
  ASSERT_NE(t.m7, nullptr);
  EXPECT_EQ(t.m7->t1, 41u);
  EXPECT_EQ(t.m7->t2, 0u);
  EXPECT_EQ(t.m7->t3, 43u);
  EXPECT_EQ(t.m7->t5, 45u);
  EXPECT_EQ(t.m7->t6, 46u);
  ASSERT_NE(t.m11, nullptr);
  EXPECT_TRUE(t.m11->b3);
  ASSERT_EQ(t.m11->b2->elements.size(), 2u);
  // std::get throws if the holder has another alternative, so these two lines check the chosen
  // type as well as the content.
  EXPECT_EQ(std::get<std::unique_ptr<net::Url>>(t.m11->b2->elements[0].holder)->text(), "https://example.com/");
  EXPECT_EQ(std::get<std::vector<uint8_t>>(t.m11->b2->elements[1].holder), (std::vector<uint8_t>{'a', 'b'}));
  ASSERT_EQ(t.m12.size(), 2u);
  EXPECT_EQ(t.m12[0]->m10, 5);
  EXPECT_EQ(t.m12[1], nullptr);

  // A null children pointer destroys the children a record held.
  std::vector<std::unique_ptr<TreeRecord>> held;
  held.push_back(std::make_unique<TreeRecord>());
  Message empty = Request(1, 16);
  PayloadReader er(&empty);
  ASSERT_TRUE(ReadTreeRecordArray(er, kPayload + 8, &held));
  EXPECT_TRUE(held.empty());

  // An element of kind 4 fails the body, the tree and the root: the partial root is installed.
  Put<uint32_t>(&m, bytes + 8, 4);
  // Emptying the owner first means that the root found afterwards can only come from the failing
  // read. The texts at +8 precede the tree, and the tree's m1 precedes its body, so both are
  // already filled when the element is refused.
  root.reset();
  EXPECT_FALSE(ReadTreeRoot(r, root_struct, &root));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->texts.size(), 2u);
  ASSERT_NE(root->root, nullptr);
  EXPECT_EQ(root->root->m1, u"root");
}

TEST(TreeRecordTest, TextRanges) {
  Message m = Request(1, 16);
  const uint32_t at = Linked(&m, kPayload + 8, 40);
  LinkText16(&m, at + 8, u"range");
  Put<uint64_t>(&m, at + 16, 3);
  Put<uint64_t>(&m, at + 24, 9);
  // The value is reached through a pointer to a 16-byte struct, while first and second lie inline.
  // It is signed, so -7 must come back negative.
  Put<int64_t>(&m, Linked(&m, at + 32, 16) + 8, -7);
  PayloadReader r(&m);
  std::unique_ptr<TextRangeRecord> range;
  ASSERT_TRUE(ReadTextRangeRecord(r, at, &range));
  EXPECT_EQ(range->text, u"range");
  EXPECT_EQ(range->first, 3u);
  EXPECT_EQ(range->second, 9u);
  EXPECT_EQ(range->value, -7);
}

// --- mode settings and notice sinks -------------------------------------------------------------

class ModeSettingsImpl : public ModeSettingsSink {
 public:
  void BindSettings(UnboundReceiver receiver) override { bound = receiver.is_valid(); }
  void SetBundles(StringListBundleList list) override { bundles = list.size(); }
  void SetMode(int32_t value) override { mode = value; }
  bool bound = false;
  // The starting values 99 and -5 differ from anything the test expects, so a call that never
  // arrives can't pass for one that delivered an empty list or a valid mode.
  size_t bundles = 99;
  int32_t mode = -5;
};

class NoticeImpl : public NoticeSink {
 public:
  void NoticeShown() override { calls.push_back("shown"); }
  // The record may be null, so its text is used only after the test. Storing it in kept adds a
  // shared owner that outlives the call, which the test later counts.
  void NoticeRecord(SharedNoticeRecord record, std::string text) override {
    calls.push_back(std::string(record ? "record " + record->text : "no record") + " " + text);
    kept = record;
  }
  void NoticeUrl(UrlValueField url) override { calls.push_back("url " + url.text()); }
  void NoticeHidden() override { calls.push_back("hidden"); }
  std::vector<std::string> calls;
  SharedNoticeRecord kept;
};

TEST(ModeSettingsSinkTest, ModeIsClampedAndBundlesArriveAsAList) {
  testing::EnsureTestSetUp();
  ModeSettingsImpl impl;
  ModeSettingsSinkStub stub(&impl);
  for (const auto& [wire, passed] : std::vector<std::pair<uint32_t, int32_t>>{{8, 8}, {9, 1}, {0xffffffffu, 1}}) {
    Message m = Request(kModeSettingsSink_SetModeId, 16);
    Put<uint32_t>(&m, kPayload + 8, wire);
    // The validator runs before the stub, and && keeps a message it refuses from being dispatched.
    ASSERT_TRUE(ModeSettingsSinkMessageValidator(&m) && stub.Accept(&m));
    EXPECT_EQ(impl.mode, passed) << wire;
  }
  // The list pointer is left null. Validation accepts that, and the sink gets an empty list, which
  // turns 99 into 0.
  Message bundles = Request(kModeSettingsSink_SetBundlesId, 16);
  ASSERT_TRUE(ModeSettingsSinkMessageValidator(&bundles) && stub.Accept(&bundles));
  EXPECT_EQ(impl.bundles, 0u);
  EXPECT_EQ(ModeSettingsSinkMethodInfo(Message(kModeSettingsSink_SetModeId, 0)), &ModeSettingsSink_SetMode_StableHash);
  EXPECT_EQ(ModeSettingsSinkMethodInfo(Message(kModeSettingsSink_BindSettingsId, 0)), &ModeSettingsSink_BindSettings_StableHash);
  // No method has id 7, so the lookup must give null instead of another method's hash function.
  EXPECT_EQ(ModeSettingsSinkMethodInfo(Message(7, 0)), nullptr);
}

TEST(NoticeSinkTest, ANullRecordArrivesAsAnEmptyReference) {
  testing::EnsureTestSetUp();
  NoticeImpl impl;
  NoticeSinkStub stub(&impl);
  // The watch covers the whole test, so finding exactly one report at the end also shows that the
  // four good messages before it reported nothing.
  ReportWatch watch;
  Message bare = Request(kNoticeSink_NoticeRecordId, 24);
  LinkBytes(&bare, kPayload + 16, "hello");
  ASSERT_TRUE(NoticeSinkMessageValidator(&bare) && stub.Accept(&bare));
  Message with = Request(kNoticeSink_NoticeRecordId, 24);
  LinkBytes(&with, Linked(&with, kPayload + 8, 16) + 8, "kept");
  LinkBytes(&with, kPayload + 16, "kept");
  ASSERT_TRUE(NoticeSinkMessageValidator(&with) && stub.Accept(&with));
  EXPECT_EQ(impl.kept.use_count(), 1);  // the call's reference is gone; the sink holds the last
  Message url = Request(kNoticeSink_NoticeUrlId, 16);
  // The URL pointer is null here and arrives as an empty URL, logged as "url " with nothing after
  // the space.
  ASSERT_TRUE(NoticeSinkMessageValidator(&url) && stub.Accept(&url));
  Message shown = Request(kNoticeSink_NoticeShownId, 8);
  ASSERT_TRUE(NoticeSinkMessageValidator(&shown) && stub.Accept(&shown));
  EXPECT_EQ(impl.calls, (std::vector<std::string>{"no record hello", "record kept kept", "url ", "shown"}));
  // An unreadable record is reported with ordinal 1 and nothing is called.
  Message bad = Request(kNoticeSink_NoticeRecordId, 24);
  Put<uint64_t>(&bad, kPayload + 8, 0x1000);
  // The validator is skipped on purpose so that the stub's own read meets the pointer, which leads
  // 0x1000 bytes ahead and past the end of the message.
  EXPECT_FALSE(stub.Accept(&bad));
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 1u);
  EXPECT_EQ(impl.calls.size(), 4u);
}

// --- renderer settings writer ---------------------------------------------------------------------

TEST(RendererSettingsWriterTest, ModesOutsideTheirRangeAreReportedAndWrittenAsZero) {
  int reports = 0;
  // The handler counts reports through a reference to a local variable, so it must be removed
  // before the test returns. The last line does that, and the loop uses only EXPECT checks, which
  // don't leave the function early.
  base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view text) {
    if (text.find("NOTREACHED") != std::string_view::npos) ++reports;
    return true;
  });
  const struct {
    int32_t mode_a, mode_b;
    uint32_t wire_a, wire_b;
    int reports;
  } cases[] = {{3, 4, 3, 4, 0}, {7, 1, 0, 1, 1}, {0, 5, 0, 0, 1}, {-1, -1, 0, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode_a);
    reports = 0;
    render_common::RendererSettingsRecord record;
    record.mode_a = c.mode_a;
    record.mode_b = c.mode_b;
    Message m = Request(1, 16);
    PayloadFragment f{&m};
    render_common::SerializeRendererSettingsStruct(record, &f);
    const uint64_t at = static_cast<uint64_t>(f.offset);
    EXPECT_EQ(Get<uint32_t>(m, at + 12), c.wire_a);
    EXPECT_EQ(Get<uint32_t>(m, at + 16), c.wire_b);
    EXPECT_EQ(Get<uint64_t>(m, at + 40), 0u);  // no optional value
    EXPECT_EQ(reports, c.reports);
    // An override without metadata: 0 at +16 of its struct; an empty list of 16-bit values: {8, 0}.
    const uint64_t override_at = at + 72 + Get<uint64_t>(m, at + 72);
    EXPECT_EQ(Get<uint64_t>(m, override_at + 16), 0u);
    // A pointer counts from its own field, so the target is the field's position plus the stored
    // value. An empty list is a real array of 8 header bytes with count 0, not a null pointer.
    const uint64_t numbers = at + 160 + Get<uint64_t>(m, at + 160);
    EXPECT_EQ(Get<uint32_t>(m, numbers), 8u);
    EXPECT_EQ(Get<uint32_t>(m, numbers + 4), 0u);
  }
  base::SetLogMessageHandler(nullptr);
}

// Every file of the directory BRONTILE_SECOND_BLOCK_SHARED_RECORDS_CORPUS names, as the fuzzer
// reads it.
TEST(SharedRecordsCorpusTest, EveryFileReadsWithoutBreakingAnInvariant) {
  // The invariants are the CHECKs inside FeedSharedRecordInput. A file's first byte modulo 6 picks
  // the reader, so 7 selects reader 1, and an empty file is skipped.
  testing::ExpectEveryCorpusFileRefusedAtMostOnce("BRONTILE_SECOND_BLOCK_SHARED_RECORDS_CORPUS",
                                                  testing::FeedSharedRecordInput);
}

}  // namespace
}  // namespace ipc::bindings
