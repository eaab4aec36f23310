#include "render_common/kept_page_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ipc/core/core.h"
#include "render_common/frame_setup_records.h"
#include "render_common/tests/frame_setup_samples.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;
namespace wire = ipc::bindings;

using PageEdit = std::function<void(PageSetupRecord*)>;

FrameSetupVariant0& Variant(PageSetupRecord* p) { return *p->first_frame->variant_0(); }

// What a record is written as: its payload's bytes and how many endpoints and handles it carries.
struct WrittenForm {
  std::vector<uint8_t> bytes;
  uint32_t associated = 0;
  uint32_t handles = 0;
  bool operator==(const WrittenForm&) const = default;
};

template <typename Record, typename Serialize>
WrittenForm FormOf(Record& record, Serialize serialize) {
  Message m = Written([&](PayloadFragment* f) { serialize(record, f); });
  return {std::vector<uint8_t>(m.payload(), m.data() + m.size()), m.associated_count(), m.handle_count()};
}

template <typename Record, typename Serialize>
std::vector<uint8_t> StructBytes(const Record& record, Serialize serialize) {
  Message m = Written([&](PayloadFragment* f) { serialize(record, f); });
  return std::vector<uint8_t>(m.payload(), m.data() + m.size());
}

// The sample page with one edit; `e` gives the endpoints, so that two pages made alike carry
// associated ids of the same count.
std::unique_ptr<PageSetupRecord> EditedPage(const PageEdit& edit, const SampleEndpoints& e = LocalEndpoints()) {
  auto page = FullPage(e);
  edit(page.get());
  return page;
}

// Every accessor of `kept` against the tree it stands for.
void ExpectHolds(const KeptPageSetup& kept, const PageSetupRecord& p) {
  EXPECT_EQ(StructBytes(kept.settings(), SerializeRendererSettingsStruct),
            StructBytes(p.settings, SerializeRendererSettingsStruct));
  EXPECT_TRUE(kept.preferences() == p.preferences);
  EXPECT_EQ(kept.text_1(), p.text_1);
  EXPECT_EQ(kept.kinded_token(), p.kinded_token);
  EXPECT_EQ(kept.frame_state().has_value(), p.frame_state != nullptr);
  if (p.frame_state && kept.frame_state()) {
    EXPECT_EQ(*kept.frame_state(), *p.frame_state);
  }
  EXPECT_EQ(kept.token_1(), p.token_1);
  EXPECT_EQ(kept.flag_1(), p.flag_1);
  EXPECT_EQ(kept.flag_2(), p.flag_2);
  EXPECT_EQ(kept.flag_3(), p.flag_3);
  EXPECT_EQ(kept.flag_4(), p.flag_4);
  EXPECT_EQ(kept.mode_1(), p.mode_1);
  EXPECT_EQ(kept.mode_2(), p.mode_2);
  EXPECT_EQ(kept.mode_3(), p.mode_3);
  // (An opaque origin travels as "null" and is read as a fresh one, the tree's reader's way.)
  ASSERT_EQ(kept.origin().has_value(), p.origin.has_value());
  if (p.origin) {
    EXPECT_EQ(kept.origin()->Serialize(), p.origin->Serialize());
    EXPECT_EQ(kept.origin()->opaque(), p.origin->opaque());
  }
  EXPECT_EQ(kept.number(), p.number);
  EXPECT_EQ(kept.token_pair(), p.token_pair);
  ASSERT_TRUE(p.first_frame);
  EXPECT_EQ(kept.first_frame_tag(), p.first_frame->tag());
  const FrameSetupVariant0* v = p.first_frame->variant_0();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(kept.frame_token(), v->frame_token);
  EXPECT_EQ(kept.frame_number(), v->number);
  EXPECT_EQ(kept.frame_flag(), v->flag);
  EXPECT_EQ(kept.frame_token_2(), v->token_2);
  EXPECT_EQ(kept.frame_part_kind(), v->part ? std::optional<int32_t>(v->part->kind()) : std::nullopt);
  EXPECT_EQ(kept.frame_kinded_token(), v->kinded_token);
  ASSERT_TRUE(v->view);
  EXPECT_EQ(kept.view_number(), v->view->number);
  ASSERT_TRUE(kept.view_geometry());
  EXPECT_EQ(StructBytes(*kept.view_geometry(), SerializeViewGeometryStruct),
            StructBytes(v->view->geometry, SerializeViewGeometryStruct));
  EXPECT_EQ(kept.view_kinded_token(), v->view->kinded_token);
}

// The ids of a tree's associated ends in the writer's order, and its interface endpoint's handle.
std::vector<uint64_t> IdsOf(PageSetupRecord& p) {
  FrameSetupVariant0& v = Variant(&p);
  return {v.receiver.id(), v.associated.holder.id(), v.view->remote_1.holder.id(), v.view->receiver_1.id(),
          v.view->remote_2.holder.id(), v.view->receiver_2.id(), p.receiver.id(), v.remote.handle()};
}

std::vector<uint64_t> IdsOf(const PageSetupEndpoints& e) {
  return {e.frame_receiver.id(), e.frame_associated.id(), e.view_remote_1.id(), e.view_receiver_1.id(),
          e.view_remote_2.id(), e.view_receiver_2.id(), e.page_receiver.id(), e.frame_remote.handle()};
}

// How a received record is read: its block copied out of the message, or as a call's last value,
// which keeps the message's buffer with the block where it came.
enum class ReadAs { kCopy, kLastValue };

bool ReadKept(Message* m, ReadAs as, std::unique_ptr<KeptPageSetup>* out) {
  const PayloadReader r(m, true);
  return as == ReadAs::kCopy ? ReadKeptPageSetup(r, kMessageHeaderSize, out)
                             : ReadKeptPageSetup(r, kMessageHeaderSize, out, wire::kLastValueOfMessage);
}

// The record `tree` is written as, read on the receiving side.
std::unique_ptr<KeptPageSetup> Received(PageSetupRecord& tree, ReadAs as = ReadAs::kCopy) {
  Message m = Written([&](PayloadFragment* f) { SerializePageSetupRecord(tree, f); });
  std::unique_ptr<KeptPageSetup> kept;
  EXPECT_TRUE(ReadKept(&m, as, &kept));
  return kept;
}

const struct {
  const char* name;
  PageEdit edit;
} kBlockShapes[] = {
    {"the sample", [](PageSetupRecord*) {}},
    {"every text, list and map empty",
     [](PageSetupRecord* p) {
       p->settings.text_1.clear();
       p->settings.text_list.clear();
       p->preferences = PagePreferencesRecord(PagePreferencesRecord::WithoutDefaultFamilies{});
       p->preferences.text_01.clear();
       p->text_1.clear();
       p->frame_state->state.clear();
     }},
    {"texts of every padding, maps of several scripts",
     [](PageSetupRecord* p) {
       for (int n = 1; n <= 9; ++n) p->settings.text_list.push_back(std::string(n, 'x'));
       p->settings.pair_3.text = u"odd";
       p->preferences.url_01 = "file:///a";
       p->preferences.standard_font_family_map = {{"Zyyy", u"Serif"}, {"Arab", u"Naskh"}, {"Hani", u"Song"}};
       p->text_1 = "1234567";
     }},
    {"no kinded tokens, origin or number",
     [](PageSetupRecord* p) {
       p->kinded_token.reset();
       Variant(p).kinded_token.reset();
       Variant(p).view->kinded_token.reset();
       p->origin.reset();
       p->number.reset();
     }},
    {"an opaque origin, other flags and modes",
     [](PageSetupRecord* p) {
       p->origin = net::Origin();
       p->flag_1 = p->flag_3 = true;
       p->flag_2 = p->flag_4 = false;
       p->mode_1 = 0;
       p->mode_2 = 0;
       p->mode_3 = 3;
       Variant(p).flag = true;
       Variant(p).number = -7;
     }},
    {"the geometry's token record and rects",
     [](PageSetupRecord* p) {
       ViewGeometryRecord& g = Variant(p).view->geometry;
       g.token_record = ViewTokenRecord{1, 2, {3, 4}};
       g.rect_list = {{0, 0, 1, 1}, {-5, -5, 20, 20}};
       g.mode = 5;
     }},
    {"remotes of other versions",
     [](PageSetupRecord* p) {
       Variant(p).associated.version = 3;
       Variant(p).view->remote_1.version = 4;
       Variant(p).view->remote_2.version = 5;
     }},
};

// A record of each shape the layout check takes, received: kept as its block, every accessor reads
// what the tree held, it is forwarded byte for byte as the tree is written, and its conversion
// back to a tree is written the same; its endpoints are the tree's. So whether the block was
// copied out or lies in the message's buffer it came in, behind the message's header.
TEST(KeptPageSetupTest, ARecordKeptAsItsBlockHoldsWhatItsTreeHeld) {
  for (const ReadAs as : {ReadAs::kCopy, ReadAs::kLastValue}) {
    for (const auto& c : kBlockShapes) {
      SCOPED_TRACE(std::string(c.name) + (as == ReadAs::kCopy ? ", copied" : ", in its message's buffer"));
      const SampleEndpoints e = LocalEndpoints();
      auto expected = EditedPage(c.edit, e);
      auto page = EditedPage(c.edit, e);
      const std::vector<uint64_t> ids = IdsOf(*page);
      auto kept = Received(*page, as);
      ASSERT_TRUE(kept && kept->is_block());
      ExpectHolds(*kept, *expected);
      const WrittenForm tree = FormOf(*expected, SerializePageSetupRecord);
      EXPECT_EQ(kept->block_size(), tree.bytes.size());
      EXPECT_EQ(std::vector<uint8_t>(kept->block_data(), kept->block_data() + kept->block_size()), tree.bytes);
      PageSetupEndpoints endpoints = kept->TakeEndpoints();
      EXPECT_EQ(IdsOf(endpoints), ids);
      kept->SetEndpoints(std::move(endpoints));
      EXPECT_EQ(FormOf(*kept, SerializeKeptPageSetup), tree);

      auto converted = KeptPageSetup::ToRecord(Received(*EditedPage(c.edit, e), as));
      EXPECT_EQ(FormOf(*converted, SerializePageSetupRecord), tree);
    }
  }
}

// Read as a call's last value, a record kept as its block takes the message's buffer instead of a
// copy, and the message is left without bytes (its lists stay). A buffer much larger than the
// message (one a large message left behind) stays with the message, the block copied out of it,
// rather than held as long as the record.
TEST(KeptPageSetupTest, ARecordReadAsTheLastValueKeepsItsMessagesBuffer) {
  const SampleEndpoints e = LocalEndpoints();
  auto sent = FullPage(e);
  Message written = Written([&](PayloadFragment* f) { SerializePageSetupRecord(*sent, f); });
  // As it arrives: its bytes in a buffer of their own size, its handle and ends listed.
  Message m(written.data(), written.size(), {written.TakeHandle(0)});
  m.set_associated(written.associated());
  const uint8_t* buffer = m.data();
  std::unique_ptr<KeptPageSetup> kept;
  ASSERT_TRUE(ReadKept(&m, ReadAs::kLastValue, &kept));
  ASSERT_TRUE(kept->is_block());
  EXPECT_EQ(kept->block_data(), buffer + kMessageHeaderSize);
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m.handle_count(), 1u);
  EXPECT_EQ(m.associated_count(), kWrittenPageAssociated);
  ExpectHolds(*kept, *FullPage(e));

  {
    Message large(0, 0);
    large.AllocateUnfilled(1 << 20);
  }
  auto again = FullPage(e);
  Message reused = Written([&](PayloadFragment* f) { SerializePageSetupRecord(*again, f); });
  ASSERT_GT(reused.capacity(), 4 * reused.size()) << "the test needs the large message's buffer";
  const std::vector<uint8_t> bytes(reused.data(), reused.data() + reused.size());
  std::unique_ptr<KeptPageSetup> copied;
  ASSERT_TRUE(ReadKept(&reused, ReadAs::kLastValue, &copied));
  ASSERT_TRUE(copied->is_block());
  EXPECT_EQ(std::vector<uint8_t>(reused.data(), reused.data() + reused.size()), bytes);
  EXPECT_NE(copied->block_data(), reused.data() + kMessageHeaderSize);
  ExpectHolds(*copied, *FullPage(e));
}

// A block written twice gives its endpoints to the first message only: the second is written with
// none (and its remotes' versions 0), as a tree written twice is.
TEST(KeptPageSetupTest, ARecordWrittenAgainCarriesNoEndpoints) {
  const SampleEndpoints e = LocalEndpoints();
  const PageEdit versions = [](PageSetupRecord* p) {
    Variant(p).associated.version = 3;
    Variant(p).view->remote_1.version = 4;
    Variant(p).view->remote_2.version = 5;
  };
  auto tree = EditedPage(versions, e);
  auto kept = Received(*EditedPage(versions, e));
  ASSERT_TRUE(kept->is_block());
  FormOf(*tree, SerializePageSetupRecord);
  FormOf(*kept, SerializeKeptPageSetup);
  const WrittenForm second = FormOf(*kept, SerializeKeptPageSetup);
  EXPECT_EQ(second, FormOf(*tree, SerializePageSetupRecord));
  EXPECT_EQ(second.associated, 0u);
  EXPECT_EQ(second.handles, 0u);
}

// A block written into a message whose lists already hold other ends numbers its own from where
// the list stands, one after another past an end it no longer holds (written as none), as the
// tree's writer numbers them.
TEST(KeptPageSetupTest, ABlockWrittenAfterOtherEndsNumbersItsOwnFromThere) {
  const SampleEndpoints e = LocalEndpoints();
  auto kept = Received(*FullPage(e));
  ASSERT_TRUE(kept->is_block());
  PageSetupEndpoints ends = kept->TakeEndpoints();
  ends.view_remote_1 = wire::PendingAssociated();
  ends.page_receiver = wire::PendingAssociated();
  const std::vector<uint64_t> ids = IdsOf(ends);
  kept->SetEndpoints(std::move(ends));
  auto tree = FullPage(e);
  Variant(tree.get()).view->remote_1.holder = wire::PendingAssociated();
  tree->receiver = wire::PendingAssociated();
  const auto after_two = [](auto& record, auto serialize) {
    Message m(0, 0);
    m.AppendAssociated(91);
    m.AppendAssociated(92);
    PayloadFragment fragment{&m};
    serialize(record, &fragment);
    return m;
  };
  const Message from_tree = after_two(*tree, SerializePageSetupRecord);
  const Message from_block = after_two(*kept, SerializeKeptPageSetup);
  EXPECT_EQ(std::vector<uint8_t>(from_block.payload(), from_block.data() + from_block.size()),
            std::vector<uint8_t>(from_tree.payload(), from_tree.data() + from_tree.size()));
  const std::vector<uint32_t> listed = {91, 92, uint32_t(ids[0]), uint32_t(ids[1]), uint32_t(ids[3]),
                                        uint32_t(ids[4]), uint32_t(ids[5])};
  EXPECT_EQ(from_block.associated(), listed);
  EXPECT_EQ(from_tree.associated_count(), listed.size());
  EXPECT_EQ(from_block.handle_count(), 1u);
}

// A sender's record is its tree: its accessors answer from it (a first frame of the second
// variant has none of the first's members), and it is written as the tree is written.
TEST(KeptPageSetupTest, ASendersRecordIsItsTree) {
  const SampleEndpoints e = LocalEndpoints();
  auto kept = KeptPageSetup::FromRecord(FullPage(e));
  ASSERT_FALSE(kept->is_block());
  EXPECT_EQ(kept->block_size(), 0u);
  auto expected = FullPage(e);
  ExpectHolds(*kept, *expected);
  EXPECT_EQ(FormOf(*kept, SerializeKeptPageSetup), FormOf(*expected, SerializePageSetupRecord));

  auto second = FullPage(e);
  auto v1 = std::make_unique<FrameSetupVariant1>();
  v1->frame_token = {9, 9};
  second->first_frame->SetFrameSetupVariant1(std::move(v1));
  PageSetupRecord* tree = second.get();
  auto other = KeptPageSetup::FromRecord(std::move(second));
  EXPECT_EQ(other->first_frame_tag(), 1u);
  EXPECT_EQ(other->frame_token(), std::nullopt);
  EXPECT_EQ(other->view_number(), std::nullopt);
  EXPECT_EQ(other->view_geometry().has_value(), false);
  EXPECT_TRUE(other->TakeEndpoints().page_receiver.valid());
  EXPECT_EQ(KeptPageSetup::ToRecord(std::move(other)).get(), tree);
}

// The receiving side: a record as our writer lays it is kept as its block, its endpoints taken
// out of the message as objects; a shape left to the reader is read into its tree; what the
// reader refuses stays refused, and so does a record whose endpoints were taken before.
TEST(KeptPageSetupTest, AReceivedRecordIsKeptAsItsBlockOrReadAsItsTree) {
  const SampleEndpoints e = LocalEndpoints();
  auto sent = FullPage(e);
  const std::vector<uint64_t> ids = IdsOf(*sent);
  Message m = Written([&](PayloadFragment* f) { SerializePageSetupRecord(*sent, f); });
  std::unique_ptr<KeptPageSetup> kept;
  ASSERT_TRUE(ReadKeptPageSetup(PayloadReader(&m, true), kMessageHeaderSize, &kept));
  ASSERT_TRUE(kept->is_block());
  ExpectHolds(*kept, *FullPage(e));
  for (uint32_t k = 0; k < m.associated_count(); ++k) EXPECT_EQ(m.associated()[k], 0u) << k;
  EXPECT_EQ(m.TakeHandle(0), 0u);
  EXPECT_EQ(IdsOf(kept->TakeEndpoints()), ids);

  // Read again: the endpoints are gone from the message, and the reader refuses it.
  std::unique_ptr<KeptPageSetup> twice;
  EXPECT_FALSE(ReadKeptPageSetup(PayloadReader(&m, true), kMessageHeaderSize, &twice));

  const struct {
    const char* name;
    PageEdit edit;
    bool read;
  } cases[] = {
      {"the second variant",
       [](PageSetupRecord* p) {
         auto v1 = std::make_unique<FrameSetupVariant1>();
         v1->frame_token = {9, 9};
         for (auto* pair : {&v1->pair_a, &v1->pair_b}) {
           *pair = std::make_unique<HandlePairRecord>();
           (*pair)->first = LocalEndpoints().remote().release();
         }
         p->first_frame->SetFrameSetupVariant1(std::move(v1));
       },
       true},
      {"an override with metadata", [](PageSetupRecord* p) { p->settings.user_agent_override.metadata.emplace(); },
       true},
      {"a zero page token", [](PageSetupRecord* p) { p->token_1 = {0, 0}; }, false},
      {"no page receiver", [](PageSetupRecord* p) { p->receiver = wire::PendingAssociated(); }, false},
  };
  // Read as a call's last value too, the message keeps its bytes: a tree holds none of them, and
  // a refusal is reported from them.
  for (const ReadAs as : {ReadAs::kCopy, ReadAs::kLastValue}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (as == ReadAs::kCopy ? "" : ", as the last value"));
      auto page = EditedPage(c.edit);
      Message n = Written([&](PayloadFragment* f) { SerializePageSetupRecord(*page, f); });
      const std::vector<uint8_t> bytes(n.data(), n.data() + n.size());
      std::unique_ptr<KeptPageSetup> read;
      ASSERT_EQ(ReadKept(&n, as, &read), c.read);
      ASSERT_NE(read, nullptr);
      EXPECT_FALSE(read->is_block());
      EXPECT_EQ(std::vector<uint8_t>(n.data(), n.data() + n.size()), bytes);
      if (c.read) {
        EXPECT_EQ(read->text_1(), "page");
      }
    }
  }
}

// A received record holding bytes no reader reads where our writer leaves zeros (the preferences
// struct's unused tail) is not taken as our writer's block: it is kept as its tree, and forwarded
// with the zeros, reading as the record first sent.
TEST(KeptPageSetupTest, ARecordWithBytesOurWriterLeavesZeroIsForwardedWithTheZeros) {
  const SampleEndpoints e = LocalEndpoints();
  auto sent = FullPage(e);
  Message m = Written([&](PayloadFragment* f) { SerializePageSetupRecord(*sent, f); });
  const uint64_t tail = Target(m, kMessageHeaderSize + 16) + 260;
  std::memset(m.data() + tail, 0x27, 4);
  std::unique_ptr<KeptPageSetup> kept;
  ASSERT_TRUE(ReadKeptPageSetup(PayloadReader(&m, true), kMessageHeaderSize, &kept));
  EXPECT_FALSE(kept->is_block());
  const WrittenForm tree = FormOf(*FullPage(e), SerializePageSetupRecord);
  Message forwarded = Written([&](PayloadFragment* f) { SerializeKeptPageSetup(*kept, f); });
  const std::vector<uint8_t> bytes(forwarded.payload(), forwarded.data() + forwarded.size());
  ASSERT_EQ(bytes.size(), tree.bytes.size());
  EXPECT_EQ(bytes, tree.bytes);
  std::unique_ptr<PageSetupRecord> read;
  ASSERT_TRUE(ReadPageSetupRecord(PayloadReader(&forwarded, true), kMessageHeaderSize, &read));
  EXPECT_EQ(FormOf(*read, SerializePageSetupRecord), tree);
}

// A received block whose interface endpoint's handle was taken before is refused, and leaves the
// associated ends and the bytes in the message.
TEST(KeptPageSetupTest, ABlockWhoseHandleWasTakenIsRefused) {
  for (const ReadAs as : {ReadAs::kCopy, ReadAs::kLastValue}) {
    SCOPED_TRACE(as == ReadAs::kCopy ? "copied" : "as the last value");
    auto sent = FullPage();
    Message m = Written([&](PayloadFragment* f) { SerializePageSetupRecord(*sent, f); });
    const wire::IpcHandle taken = m.TakeHandle(0);
    ASSERT_NE(taken, 0u);
    ipc::core::Close(taken);
    const std::vector<uint8_t> bytes(m.data(), m.data() + m.size());
    std::unique_ptr<KeptPageSetup> read;
    EXPECT_FALSE(ReadKept(&m, as, &read));
    for (uint32_t id : m.associated()) EXPECT_NE(id, 0u);
    // The refusal is reported from the message's bytes.
    EXPECT_EQ(std::vector<uint8_t>(m.data(), m.data() + m.size()), bytes);
  }
}

}  // namespace
}  // namespace render_common
