// The frame records of the frame-submission interfaces: what the writers put at each offset,
// that a written frame reads back equal, the readers' refusals (one table, each case one field
// changed in a good frame), the rect clamp and bitmaps in real shared regions.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>

#include <gtest/gtest.h>

#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "ipc/bindings/second_block/frame_records.h"
#include "ipc/bindings/tests/frame_input.h"
#include "ipc/bindings/tests/mapping_checks.h"
#include "ipc/bindings/tests/test_support.h"

namespace ipc::bindings {
namespace {

template <typename T>
T Get(const Message& m, uint64_t at) {
  T v;
  std::memcpy(&v, m.data() + at, sizeof(T));
  return v;
}
template <typename T>
void Set(Message* m, uint64_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}
// The target of the pointer field at `field`, 0 for null.
uint64_t Deref(const Message& m, uint64_t field) {
  const uint64_t offset = Get<uint64_t>(m, field);
  return offset == 0 ? 0 : field + offset;
}

FilterStep Step(uint8_t kind) {
  FilterStep step;
  step.kind = kind;
  return step;
}

std::unique_ptr<DrawPass> Pass(uint64_t id, int32_t width, int32_t height) {
  auto pass = std::make_unique<DrawPass>();
  pass->id = id;
  pass->output_rect = {0, 0, width, height};
  pass->damage_rect = {1, 2, 3, 4};
  pass->token = {id, ~id};
  pass->value = 0x1122334455667788ull;
  pass->number = 9;
  pass->flags[1] = pass->fifth_flag = true;
  pass->states = {4, 5};
  DrawItem& item = pass->AddItem(0);
  item.rect = {1, 1, 5, 5};
  item.flags[1] = true;
  DrawPayloadA& payload = pass->payload_a(item);
  payload.wide_id = 77;
  payload.id = 6;
  payload.opacity = 0.25f;
  DrawItem& second = pass->AddItem(1);
  second.rect = {0, 0, 2, 2};
  second.flags[0] = true;
  return pass;
}

// Two passes, filter steps of kinds 9, 10, 12 and 14, rounded bounds on the first pass, every
// metadata member set.
FrameRecord GoodFrame() {
  FrameRecord frame;
  auto first = Pass(11, 0, 10);  // only the root's output must be non-empty
  FilterStep blur = Step(9);
  blur.amount = 2.5f;
  blur.offset = {3, -4};
  blur.values[0] = 1;
  blur.values[3] = 4;
  FilterStep nested = Step(10);
  nested.nested = 0xabcdef;
  FilterStep object = Step(12);
  object.object = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
  FilterStep shape = Step(14);
  shape.shape = {{0, 0, 4, 4}, {5, 5, 1, 1}};
  first->filters = {blur, nested};
  first->backdrop_filters = {object, shape};
  RoundedBounds bounds;
  bounds.kind = 1;
  bounds.rect = {0, 0, 8, 8};
  bounds.radii[2] = {1.5f, 1.5f};
  first->bounds = bounds;
  frame.passes.push_back(std::move(first));
  frame.passes.push_back(Pass(12, 640, 480));

  FrameMetadata& md = frame.metadata;
  md.scale = 2;
  md.first_pair = {1, 2};
  md.after_pair = 3;
  md.second_pair = {0, 1};
  md.kind = 2;
  md.flags[0] = md.flags[3] = true;
  md.rect = {0, 0, 640, 480};
  md.elements = {FrameElement{1, {5}, {0, 0, 1, 1}}};
  md.paired = {PairedElement{std::nullopt, FrameElement{2, {}, {}}},
               PairedElement{FrameElement{3, {4}, {}}, FrameElement{}}};
  md.timing = {10, 20, true, 30};
  md.more_elements = {FrameElement{}};
  md.stamp = {{1, 2, 3}, true};
  md.sequence = 42;
  md.flag_after_sequence = true;
  md.optional_value = 0.75f;
  md.last_value = 9.5f;
  md.mode = 6;
  md.optional_time = 1234;
  md.aux = std::make_unique<FrameAuxRecord>(FrameAuxRecord{{1, 2}, 3.5, -7, 8, {1, 2, 3, 4}, 9, true});
  md.pass_references = {FrameElement{0, {11, 0, 12}, {}}, FrameElement{1, {999}, {}}};
  md.bounded_elements = {FrameElement{0, {}, {10, 10, 100, 100}}};
  md.last_flag = true;
  frame.resources = {5, 6};
  return frame;
}

Message Written(const FrameRecord& frame, uint64_t* at) {
  Message m(1, 0);
  PayloadFragment fragment{&m};
  WriteFrameRecord(frame, &fragment);
  *at = static_cast<uint64_t>(fragment.offset);
  return m;
}

const char* g_last_rejection = nullptr;

class FrameRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_last_rejection = nullptr;
    SetFrameRejectionObserver([](const char* text) { g_last_rejection = text; });
  }
  void TearDown() override { SetFrameRejectionObserver(nullptr); }
};

TEST_F(FrameRecordsTest, AWrittenFrameReadsBackEqual) {
  const FrameRecord frame = GoodFrame();
  uint64_t at = 0;
  Message m = Written(frame, &at);
  FrameRecord read;
  ASSERT_TRUE(ReadFrameRecord(PayloadReader(&m), at, &read));
  EXPECT_TRUE(read == frame);
  EXPECT_EQ(g_last_rejection, nullptr);
}

uint64_t Fnv1a(const Message& m, uint64_t hash) {
  for (uint32_t i = 0; i < m.size(); ++i) hash = (hash ^ m.data()[i]) * 0x100000001b3ull;
  return hash;
}

// The bytes a table of frames is written as, whatever path the writers take to them.
TEST_F(FrameRecordsTest, WrittenBytesStayAsTheyWere) {
  std::vector<FrameRecord> table;
  table.push_back(GoodFrame());
  FrameRecord many = GoodFrame();
  DrawPass& last = *many.passes.back();
  for (uint32_t i = 0; i < 6; ++i) {
    DrawItem& item = last.AddItem(i % 4);
    item.rect = {float(i), -1, 2.5f, 3};
    item.flags[0] = i & 1;
    item.flags[1] = i & 2;
    item.flags[2] = true;
    if (item.kind == 0) {
      DrawPayloadA& a = last.payload_a(item);
      a.wide_id = 100 + i;
      a.id = i;
      a.offset = {-int32_t(i), 7};
      a.first_pair = {0.5f, 1};
      a.second_pair = {2, 0.25f};
      a.clip = {1, 2, 3, 4};
      a.opacity = 0.125f * i;
    } else if (item.kind == 3) {
      DrawPayloadD& d = last.payload_d(item);
      d.id = i;
      d.offset = {-int32_t(i), 7};
      d.first_pair = {0.5f, 1};
      d.second_pair = {2, 0.25f};
      d.packed_flags = uint8_t(0x15 + i);
      d.tail_flag = true;
      d.tail_bytes[0] = uint8_t(i);
    }
  }
  table.push_back(std::move(many));
  uint64_t digest = 0xcbf29ce484222325ull;
  for (const FrameRecord& frame : table) {
    uint64_t at = 0;
    digest = Fnv1a(Written(frame, &at), digest);
  }
  EXPECT_EQ(digest, 0x0ca0c7d75d883b83ull) << std::hex << digest;
}

// Items laid out another way than the writer's (a struct header with a version, a link to a
// struct elsewhere in the message) read as the checks read them; the writer's own layout takes a
// shorter way to the same values.
TEST_F(FrameRecordsTest, DrawItemsReadTheSameInAnyLayout) {
  const FrameRecord frame = GoodFrame();
  uint64_t at = 0;
  const Message written = Written(frame, &at);
  // The root pass's items: 0 is payload A, 1 payload B.
  const uint64_t passes = Deref(written, at + 24);
  const uint64_t root = Deref(written, passes + 8 + 8);
  const uint64_t items = Deref(written, root + 96);
  const uint64_t item_a = Deref(written, items + 8), item_b = Deref(written, items + 16);
  const uint64_t payload_a = Deref(written, item_a + 16), payload_b = Deref(written, item_b + 16);
  struct Case {
    const char* name;
    std::function<void(Message*)> edit;
    // Edits the root pass as it should read.
    std::function<void(DrawPass* pass)> expect;
  } cases[] = {
      {"the writer's layout", [](Message*) {}, [](DrawPass*) {}},
      {"a versioned id struct", [&](Message* m) { Set<uint32_t>(m, Deref(*m, payload_a + 16) + 4, 1); },
       [](DrawPass*) {}},
      {"a versioned item", [&](Message* m) { Set<uint32_t>(m, item_b + 4, 3); }, [](DrawPass*) {}},
      {"a longer rect", [&](Message* m) { Set<uint32_t>(m, Deref(*m, payload_b + 8), 32); }, nullptr},
      {"an id elsewhere",
       [&](Message* m) {
         const uint32_t id = m->Allocate(16);
         Set<uint32_t>(m, id, 16);
         Set<uint32_t>(m, id + 8, 4242);
         Set<uint64_t>(m, payload_a + 16, id - (payload_a + 16));
       },
       [](DrawPass* p) { p->payload_a(p->items[0]).id = 4242; }},
      {"a rect elsewhere",
       [&](Message* m) {
         const uint32_t rect = m->Allocate(24);
         Set<uint32_t>(m, rect, 24);
         Set<float>(m, rect + 16, 9.0f);
         Set<uint64_t>(m, payload_b + 8, rect - (payload_b + 8));
       },
       [](DrawPass* p) { p->items[1].rect = {0, 0, 9, 0}; }},
      {"a null clip", [&](Message* m) { Set<uint64_t>(m, payload_a + 56, 0); },
       [](DrawPass* p) { p->payload_a(p->items[0]).clip = {}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m(written.data(), written.size(), {});
    c.edit(&m);
    FrameRecord read;
    ASSERT_TRUE(ReadFrameRecord(PayloadReader(&m), at, &read));
    ASSERT_EQ(read.passes.size(), 2u);
    ASSERT_EQ(read.passes[1]->items.size(), 2u);
    DrawPass expected = *frame.passes[1];
    if (c.expect) c.expect(&expected);
    EXPECT_TRUE(read.passes[1]->SameItem(0, expected, 0));
    EXPECT_TRUE(read.passes[1]->SameItem(1, expected, 1));
  }
  // A payload cut short by the message's end is refused, in the writer's layout too.
  Message cut(written.data(), static_cast<uint32_t>(payload_a + 200), {});
  FrameRecord read;
  EXPECT_FALSE(ReadFrameRecord(PayloadReader(&cut), at, &read));
}

TEST_F(FrameRecordsTest, WritersPutAbsentMembersAsTheirNeutralValues) {
  FrameRecord frame = GoodFrame();
  frame.metadata.optional_value.reset();
  frame.metadata.aux.reset();
  frame.metadata.optional_time.reset();
  uint64_t at = 0;
  Message m = Written(frame, &at);
  const uint64_t md = Deref(m, at + 8);
  EXPECT_EQ(Get<uint8_t>(m, md + 36) & (1 << 5), 0);
  EXPECT_EQ(Get<uint8_t>(m, md + 36), 0x59);  // flags 0 and 3, bits 4 and 6
  EXPECT_EQ(Get<float>(m, md + 92), 0.0f);
  EXPECT_EQ(Get<uint64_t>(m, md + 104), 0u);
  EXPECT_EQ(Get<uint64_t>(m, md + 112), 0u);

  const uint64_t passes = Deref(m, at + 24);
  const uint64_t first = Deref(m, passes + 8), root = Deref(m, passes + 16);
  EXPECT_NE(Get<uint64_t>(m, first + 56), 0u);
  EXPECT_EQ(Get<uint64_t>(m, root + 56), 0u);  // no rounded bounds
  // The pass's 64-bit value as its two halves, low first.
  const uint64_t halves = Deref(m, root + 72);
  EXPECT_EQ(Get<uint32_t>(m, halves + 8), 0x55667788u);
  EXPECT_EQ(Get<uint32_t>(m, halves + 12), 0x11223344u);

  // The paired element without its first: +8 is 0, +16 set.
  const uint64_t paired = Deref(m, Deref(m, md + 56) + 8);
  EXPECT_EQ(Get<uint64_t>(m, paired + 8), 0u);
  EXPECT_NE(Get<uint64_t>(m, paired + 16), 0u);
}

TEST_F(FrameRecordsTest, FilterStepsWriteEveryFieldForEveryKind) {
  struct Case {
    uint8_t kind;
    float amount;
    int32_t offset_x;
    float first_value;
    bool nested, object;
    uint32_t mode, shape_count;
  };
  const Case cases[] = {
      {9, 2.5f, 3, 1.0f, false, false, 3, 0},
      {10, 0.0f, 0, 0.0f, true, false, 3, 0},
      {12, 0.0f, 0, 0.0f, false, true, 3, 0},
      {14, 0.0f, 0, 0.0f, false, false, 3, 2},
      {8, 2.5f, 0, 0.0f, false, false, 1, 0},
  };
  for (const Case& c : cases) {
    FilterStep step = Step(c.kind);
    step.amount = 2.5f;
    step.offset = {3, -4};
    step.values[0] = 1;
    step.nested = 5;
    step.object = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{7});
    step.mode = 1;
    step.shape = {{0, 0, 1, 1}, {1, 1, 1, 1}};
    Message m(1, 0);
    PayloadFragment fragment{&m};
    WriteFilterStepRecord(step, &fragment);
    const uint64_t at = static_cast<uint64_t>(fragment.offset);
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(Get<uint32_t>(m, at + 8), c.kind);
    EXPECT_EQ(Get<float>(m, at + 12), c.amount);
    EXPECT_EQ(Get<int32_t>(m, Deref(m, at + 16) + 8), c.offset_x);
    EXPECT_EQ(Get<float>(m, Deref(m, at + 24) + 8), c.first_value);
    EXPECT_EQ(Get<uint64_t>(m, at + 40) != 0, c.nested);
    if (c.nested) { EXPECT_EQ(Get<uint32_t>(m, Deref(m, at + 40) + 8), 20u); }
    const uint64_t blob = Deref(m, at + 32);
    ASSERT_NE(blob, 0u);
    EXPECT_EQ(Get<uint64_t>(m, blob + 8) != 0, c.object);
    EXPECT_EQ(Get<uint32_t>(m, at + 52), c.mode);
    EXPECT_EQ(Get<uint32_t>(m, Deref(m, at + 56) + 4), c.shape_count);
  }
}

// Each case changes one thing in a good frame; every one is refused, the passing neighbours
// named in the comments are the rows with `reads` true.
TEST_F(FrameRecordsTest, ReadersRefuseInconsistentFrames) {
  struct Case {
    const char* name;
    std::function<void(FrameRecord*)> edit;
    bool reads;
    const char* rejection;
    uint64_t reports;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"no passes", [](FrameRecord* f) { f->passes.clear(); }, false, kEmptyPassListText, 0},
      {"root width 0", [](FrameRecord* f) { f->passes.back()->output_rect.width = 0; }, false,
       kEmptyRootOutputText, 0},
      {"earlier width 0", [](FrameRecord* f) { f->passes.front()->output_rect.width = 0; }, true,
       nullptr, 0},
      {"scale 0", [](FrameRecord* f) { f->metadata.scale = 0; }, false, kBadScaleText, 0},
      {"scale -1", [](FrameRecord* f) { f->metadata.scale = -1; }, false, kBadScaleText, 0},
      {"scale NaN", [nan](FrameRecord* f) { f->metadata.scale = nan; }, false, kBadScaleText, 0},
      {"scale inf", [inf](FrameRecord* f) { f->metadata.scale = inf; }, false, kBadScaleText, 0},
      {"scale 0.5", [](FrameRecord* f) { f->metadata.scale = 0.5f; }, true, nullptr, 0},
      {"second pair -0.5", [](FrameRecord* f) { f->metadata.second_pair = {-0.5f, 1}; }, false,
       nullptr, 0},
      {"second pair NaN", [nan](FrameRecord* f) { f->metadata.second_pair = {nan, 1}; }, false,
       nullptr, 0},
      {"first pair inf", [inf](FrameRecord* f) { f->metadata.first_pair = {inf, 1}; }, false,
       nullptr, 0},
      {"second pair 0", [](FrameRecord* f) { f->metadata.second_pair = {0, 1}; }, true, nullptr, 0},
      {"mode 7", [](FrameRecord*) {}, false, nullptr, 1},
      {"time -1", [](FrameRecord* f) { f->metadata.optional_time = -1; }, false, nullptr, 0},
      {"sequence 0", [](FrameRecord* f) { f->metadata.sequence = 0; }, false, nullptr, 0},
      {"unknown pass", [](FrameRecord* f) { f->metadata.pass_references[0].ids.push_back(13); },
       false, nullptr, 0},
      {"outside root", [](FrameRecord* f) { f->metadata.bounded_elements[0].rect.width = 700; },
       false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_last_rejection = nullptr;
    FrameRecord frame = GoodFrame();
    c.edit(&frame);
    const uint64_t before = UnexpectedFrameValueReports();
    uint64_t at = 0;
    Message m = Written(frame, &at);
    if (c.name == std::string("mode 7")) {
      // The native mode cannot hold 7 through the writer (reported, sent as 0): put it on the wire.
      Set<uint32_t>(&m, Deref(m, at + 8) + 100, 7);
    }
    FrameRecord read;
    EXPECT_EQ(ReadFrameRecord(PayloadReader(&m), at, &read), c.reads);
    EXPECT_EQ(g_last_rejection == nullptr ? std::string() : std::string(g_last_rejection),
              c.rejection == nullptr ? std::string() : std::string(c.rejection));
    EXPECT_EQ(UnexpectedFrameValueReports() - before, c.reports);
  }
}

TEST_F(FrameRecordsTest, SecondPairValuesAtTheThresholdReadAsZero) {
  FrameRecord frame = GoodFrame();
  frame.metadata.second_pair = {kFramePairThreshold / 2, 3};
  uint64_t at = 0;
  Message m = Written(frame, &at);
  FrameRecord read;
  ASSERT_TRUE(ReadFrameRecord(PayloadReader(&m), at, &read));
  EXPECT_EQ(read.metadata.second_pair, (FramePairF{0, 3}));
}

TEST_F(FrameRecordsTest, TruncatedAndCorruptFramesAreRefusedWithoutReadingOutside) {
  const FrameRecord frame = GoodFrame();
  uint64_t at = 0;
  Message whole = Written(frame, &at);
  for (uint32_t size = 8; size < whole.size(); size += 8) {
    Message cut(whole.data(), size, {});
    FrameRecord read;
    EXPECT_FALSE(ReadFrameRecord(PayloadReader(&cut), at, &read)) << size;
  }
}

// Passes with items of every kind, their counts and payloads varying with `seed`: payload C with
// and without its first element, payload D with and without its clip rect.
FrameRecord EveryKindFrame(uint32_t passes, uint32_t seed) {
  FrameRecord frame;
  for (uint32_t p = 0; p < passes; ++p) {
    auto pass = std::make_unique<DrawPass>();
    pass->id = 100 + p;
    pass->output_rect = {0, 0, 50, 40};
    if ((p + seed) % 2 == 0) pass->states = {p};
    const uint32_t count = 3 + (p * 5 + seed * 3) % 9;
    for (uint32_t i = 0; i < count; ++i) {
      DrawItem& item = pass->AddItem((i + seed + p) % 4);
      item.rect = {float(i), float(p), 2, 3};
      item.flags[0] = item.kind != 3 && ((i + seed) & 1);  // payload D carries no item flags
      item.flags[2] = item.kind == 2;
      if (item.kind == 0) {
        DrawPayloadA& a = pass->payload_a(item);
        a.wide_id = seed * 1000 + i;
        a.id = i + 1;
        a.clip = {1, 1, float(i), 2};
      } else if (item.kind == 2) {
        PairedElement& c = pass->payload_c(item);
        if (i % 2 == 0) c.first = FrameElement{1, {seed, i}, {0, 0, 1, 1}};
        c.second = FrameElement{2, {i}, {1, 2, 3, 4}};
      } else if (item.kind == 3) {
        DrawPayloadD& d = pass->payload_d(item);
        d.id = i;
        d.packed_flags = uint8_t(i & 0x3f);
        d.quad[1] = float(seed);
        d.nested = {3, seed};
        if (i % 2 == 1) d.clip_rect = FrameRectI{0, 0, int32_t(i), 1};
        d.tail_bytes[1] = uint8_t(i);
      }
    }
    frame.passes.push_back(std::move(pass));
  }
  frame.metadata.sequence = 7 + seed;
  return frame;
}

// One pass without items, every optional member of the frame absent.
FrameRecord BareFrame() {
  FrameRecord frame;
  auto pass = std::make_unique<DrawPass>();
  pass->output_rect = {0, 0, 1, 1};
  frame.passes.push_back(std::move(pass));
  return frame;
}

std::vector<uint8_t> BytesOf(const FrameRecord& frame) {
  uint64_t at = 0;
  const Message m = Written(frame, &at);
  return std::vector<uint8_t>(m.data(), m.data() + m.size());
}

// A record read once and read again holds what a new record reads, whatever it held: more or
// fewer passes, items and payloads of each kind, members the later frame leaves absent.
TEST_F(FrameRecordsTest, AReadIntoAHeldRecordReadsAsIntoANewOne) {
  std::vector<FrameRecord> frames;
  frames.push_back(GoodFrame());
  frames.push_back(EveryKindFrame(4, 1));
  frames.push_back(EveryKindFrame(2, 2));
  frames.push_back(EveryKindFrame(5, 3));
  frames.push_back(BareFrame());
  std::vector<Message> messages;
  std::vector<uint64_t> offsets(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) messages.push_back(Written(frames[i], &offsets[i]));

  for (size_t earlier = 0; earlier < frames.size(); ++earlier) {
    for (size_t later = 0; later < frames.size(); ++later) {
      SCOPED_TRACE(::testing::Message() << earlier << " then " << later);
      FrameRecord held;
      ASSERT_TRUE(ReadFrameRecord(PayloadReader(&messages[earlier]), offsets[earlier], &held));
      ASSERT_TRUE(ReadFrameRecord(PayloadReader(&messages[later]), offsets[later], &held));
      FrameRecord fresh;
      ASSERT_TRUE(ReadFrameRecord(PayloadReader(&messages[later]), offsets[later], &fresh));
      EXPECT_TRUE(held == fresh);
      EXPECT_TRUE(held == frames[later]);
      EXPECT_EQ(BytesOf(held), BytesOf(fresh));
      ASSERT_EQ(held.passes.size(), fresh.passes.size());
      for (size_t p = 0; p < held.passes.size(); ++p) {
        EXPECT_EQ(held.passes[p]->payloads_a().size(), fresh.passes[p]->payloads_a().size()) << p;
        EXPECT_EQ(held.passes[p]->payloads_c.size(), fresh.passes[p]->payloads_c.size()) << p;
        EXPECT_EQ(held.passes[p]->payloads_d.size(), fresh.passes[p]->payloads_d.size()) << p;
      }
    }
  }
}

// A refused read, wherever it stops (inside an item, between passes, in the metadata or the
// resources), leaves a held record empty and a held pass dropped; the record reads again after.
TEST_F(FrameRecordsTest, ARefusedReadLeavesNothingOfTheFrame) {
  const auto expect_empty = [](const FrameRecord& record) {
    EXPECT_TRUE(record.passes.empty());
    EXPECT_TRUE(record.metadata == FrameMetadata());
    EXPECT_TRUE(record.resources.empty());
  };
  const FrameRecord every_kind = EveryKindFrame(3, 1);
  uint64_t at = 0, good_at = 0;
  Message whole = Written(every_kind, &at);
  Message good = Written(GoodFrame(), &good_at);
  ASSERT_EQ(at, good_at);  // both frames are their message's first struct
  for (uint32_t size = 8; size < whole.size(); size += 8) {
    SCOPED_TRACE(size);
    FrameRecord held;
    ASSERT_TRUE(ReadFrameRecord(PayloadReader(&good), at, &held));
    Message cut(whole.data(), size, {});
    EXPECT_FALSE(ReadFrameRecord(PayloadReader(&cut), at, &held));
    expect_empty(held);
  }

  struct Case {
    const char* name;
    std::function<void(Message*)> corrupt;
  } cases[] = {
      {"a null item in the root pass",
       [at](Message* m) { Set<uint64_t>(m, Deref(*m, Deref(*m, Deref(*m, at + 24) + 16) + 96) + 16, 0); }},
      {"a null pass", [at](Message* m) { Set<uint64_t>(m, Deref(*m, at + 24) + 16, 0); }},
      {"scale 0", [at](Message* m) { Set<float>(m, Deref(*m, at + 8) + 8, 0); }},
      {"a resource of the wrong size",
       [at](Message* m) { Set<uint32_t>(m, Deref(*m, Deref(*m, at + 16) + 8), 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m(good.data(), good.size(), {});
    c.corrupt(&m);
    FrameRecord held;
    ASSERT_TRUE(ReadFrameRecord(PayloadReader(&whole), at, &held));
    EXPECT_FALSE(ReadFrameRecord(PayloadReader(&m), at, &held));
    expect_empty(held);
    ASSERT_TRUE(ReadFrameRecord(PayloadReader(&good), at, &held));
    EXPECT_TRUE(held == GoodFrame());
  }

  // A pass refused inside its items: the pass it held is dropped.
  const DrawPass& pass = *every_kind.passes.back();
  Message m(1, 0);
  PayloadFragment fragment{&m};
  WriteDrawPassRecord(&pass, &fragment);
  std::unique_ptr<DrawPass> held;
  ASSERT_TRUE(ReadDrawPassRecord(PayloadReader(&m), fragment.offset, &held));
  EXPECT_TRUE(*held == pass);
  Set<uint64_t>(&m, Deref(m, fragment.offset + 96) + 8 + 8 * (pass.items.size() - 1), 0);
  EXPECT_FALSE(ReadDrawPassRecord(PayloadReader(&m), fragment.offset, &held));
  EXPECT_EQ(held, nullptr);
}

TEST(IdentifiedRectTest, FarEdgesSaturateAndNegativeSizesAreRefused) {
  struct Case {
    FrameRectI rect;
    bool reads;
    FrameRectI stored;
  };
  const Case cases[] = {
      {{0x7fffff00, 5, 0x200, 7}, true, {0x7fffff00, 5, 0xff, 7}},
      {{1, 2, 3, 4}, true, {1, 2, 3, 4}},
      {{1, 2, -1, 4}, false, {}},
      {{1, 2, 3, -4}, false, {}},
  };
  for (const Case& c : cases) {
    IdentifiedRect rect{5, 1, 2, c.rect, 3, {4, 99}};
    Message m(1, 0);
    PayloadFragment fragment{&m};
    WriteIdentifiedRectRecord(rect, &fragment);
    IdentifiedRect read;
    EXPECT_EQ(ReadIdentifiedRectRecord(PayloadReader(&m), fragment.offset, &read), c.reads);
    if (c.reads) { EXPECT_EQ(read, (IdentifiedRect{5, 1, 2, c.stored, 3, {4, 99}})); }
  }
  // A zero id is refused.
  Message m(1, 0);
  PayloadFragment fragment{&m};
  WriteIdentifiedRectRecord(IdentifiedRect{}, &fragment);
  IdentifiedRect read;
  EXPECT_FALSE(ReadIdentifiedRectRecord(PayloadReader(&m), fragment.offset, &read));
}

TEST(RegionListTest, EntryArraysResizeToTheWireCount) {
  RegionList list{1, 2, {0, 0, 5, 5}, kIdentityFrameTransform, {}};
  list.entries = {RegionEntry{3, 4, {1, 1}, {0, 0, 2, 2}, kIdentityFrameTransform}};
  Message m(1, 0);
  const uint64_t field = m.Allocate(8);
  PayloadFragment fragment{&m};
  WriteRegionListRecord(list, &fragment);
  LinkPointer(&m, static_cast<uint32_t>(field), fragment);
  std::optional<RegionList> read;
  read.emplace();
  read->entries.resize(3);
  ASSERT_TRUE(ReadOptionalRegionList(PayloadReader(&m), field, &read));
  EXPECT_EQ(*read, list);
  Set<uint64_t>(&m, field, 0);
  ASSERT_TRUE(ReadOptionalRegionList(PayloadReader(&m), field, &read));
  EXPECT_FALSE(read.has_value());
}

// Bitmaps in real shared regions.
struct BitmapCase {
  const char* name;
  int32_t width, height;
  uint64_t stride;
  int64_t region_bytes;  // -1: no region
  bool reads;
  bool has_pixels;
};

TEST(BitmapRecordTest, StrideAndRegionSizeAreChecked) {
  testing::EnsureTestSetUp();
  const BitmapCase cases[] = {
      {"fits", 4, 3, 16, 48, true, true},
      {"padded stride", 4, 3, 20, 56, true, true},
      {"stride 4w+2", 4, 3, 18, 64, false, false},
      {"stride short", 4, 3, 12, 64, false, false},
      {"region one byte short", 4, 3, 16, 47, false, false},
      {"no region", 4, 3, 16, -1, true, false},
  };
  for (const BitmapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const graphics::ImageDescription description = graphics::MakeImageDescription(
        c.width, c.height, graphics::kRgba8888ColorType, graphics::kPremulAlphaType);
    SharedRegion region;
    if (c.region_bytes > 0) {
      region = SharedRegion::Create(static_cast<uint64_t>(c.region_bytes));
      ASSERT_TRUE(region.valid());
      uint8_t* pixels = region.Map();
      ASSERT_NE(pixels, nullptr);
      pixels[0] = 0x5a;
      SharedRegion::Unmap(pixels);
    }
    Message m(1, 0);
    PayloadFragment fragment{&m};
    WriteBitmapRecord(description, c.stride, &region, &fragment);
    // The handles travel with the message.
    std::vector<IpcHandle> handles;
    for (uint32_t i = 0; i < m.handle_count(); ++i) handles.push_back(m.TakeHandle(i));
    Message with_handles(m.data(), m.size(), std::move(handles));
    graphics::Bitmap bitmap;
    EXPECT_EQ(ReadBitmapRecord(PayloadReader(&with_handles), fragment.offset, &bitmap), c.reads);
    graphics::PixelView view;
    EXPECT_EQ(graphics::PeekBitmapPixels(bitmap, &view), c.has_pixels);
    if (c.has_pixels) {
      EXPECT_EQ(static_cast<const uint8_t*>(view.pixels)[0], 0x5a);
      EXPECT_EQ(bitmap.width(), c.width);
      // The receiver's mapping is read-only: a write through it faults.
      EXPECT_EQ(testing::MappingPermissions(view.pixels).substr(0, 3), "r--");
      EXPECT_EQ(testing::SignalOfWriteAt(view.pixels), SIGSEGV);
    }
  }
}

// Restores the process's buffer-sharing answer when a test ends.
struct ScopedBufferSharing {
  explicit ScopedBufferSharing(bool share) { SetShareRefCountedBuffersForTesting(share); }
  ~ScopedBufferSharing() { SetShareRefCountedBuffersForTesting(std::nullopt); }
};

TEST(HandleBackedEntryTest, BuffersTravelSharedOrAsCopiesAndEmptyOnesAsNull) {
  testing::EnsureTestSetUp();
  // Shared, the receiver sees what the producer writes after sending; a copy keeps the bytes of
  // the moment it was written.
  const struct {
    bool share;
    uint8_t seen;
  } cases[] = {{true, 0x43}, {false, 0x42}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share ? "shared" : "copied");
    ScopedBufferSharing sharing(c.share);
    auto buffer = std::make_shared<SharedRegion>(SharedRegion::Create(64));
    ASSERT_TRUE(buffer->valid());
    uint8_t* bytes = buffer->Map();
    bytes[3] = 0x42;
    const std::vector<HandleBackedEntry> entries = {
        {7, true, -1, 10, 20, nullptr, 3, true},
        {8, false, 5, 1, 2, buffer, -4, false},
    };
    Message m(1, 0);
    const uint32_t field = m.Allocate(8);
    PayloadFragment fragment{&m};
    WriteHandleBackedEntryArray(entries, &fragment);
    LinkPointer(&m, field, fragment);
    EXPECT_EQ(m.handle_count(), 1u);  // the empty buffer adds none
    EXPECT_TRUE(buffer->valid());     // the entry keeps its own
    const uint64_t first = Deref(m, Deref(m, field) + 8);
    EXPECT_EQ(Get<uint64_t>(m, first + 24), 0u);
    EXPECT_EQ(Get<uint32_t>(m, Deref(m, first + 16) + 12), 0xffffffffu);
    bytes[3] = 0x43;
    SharedRegion::Unmap(bytes);

    std::vector<IpcHandle> handles;
    for (uint32_t i = 0; i < m.handle_count(); ++i) handles.push_back(m.TakeHandle(i));
    Message received(m.data(), m.size(), std::move(handles));
    std::vector<HandleBackedEntry> read(1);
    ASSERT_TRUE(ReadHandleBackedEntryArray(PayloadReader(&received), field, &read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].kind, -1);
    EXPECT_EQ(read[0].buffer, nullptr);
    EXPECT_EQ(read[0].count, 3);
    EXPECT_TRUE(read[0].second_flag);
    ASSERT_NE(read[1].buffer, nullptr);
    EXPECT_EQ(read[1].buffer->size(), 64u);  // sized from its shared memory
    bytes = read[1].buffer->Map();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[3], c.seen);
    SharedRegion::Unmap(bytes);
  }

  // A count of 0 empties a vector of three.
  Message empty(1, 0);
  const uint32_t empty_field = empty.Allocate(8);
  PayloadFragment none{&empty};
  WriteHandleBackedEntryArray({}, &none);
  LinkPointer(&empty, empty_field, none);
  std::vector<HandleBackedEntry> three(3);
  ASSERT_TRUE(ReadHandleBackedEntryArray(PayloadReader(&empty), empty_field, &three));
  EXPECT_TRUE(three.empty());
}

TEST(TimingRecordTest, DetailTimesReadInOffsetOrderAndNullsKeepTheirValues) {
  const TimingDetail detail{1, 2, -3, {4, 5, 6, 7}};
  Message m(1, 0);
  PayloadFragment fragment{&m};
  WriteTimingDetailRecord(detail, &fragment);
  TimingDetail read;
  ASSERT_TRUE(ReadTimingDetailRecord(PayloadReader(&m), fragment.offset, &read));
  EXPECT_EQ(read, detail);
  Set<uint64_t>(&m, fragment.offset + 40, 0);
  TimingDetail kept{0, 0, 0, {0, 99, 0, 0}};
  ASSERT_TRUE(ReadTimingDetailRecord(PayloadReader(&m), fragment.offset, &kept));
  EXPECT_EQ(kept.rest[1], 99);
  EXPECT_EQ(kept.rest[2], 6);
}

// Seeds of the block's corpus named frame.ok.* must read (and rewrite the same bytes); frame.bad.*
// must be refused. Writing BRONTILE_WRITE_FRAME_SEEDS=dir makes them from GoodFrame().
TEST(FrameCorpusTest, SeedsReadOrAreRefusedAsNamed) {
  if (const char* out = std::getenv("BRONTILE_WRITE_FRAME_SEEDS")) {
    auto write = [out](const char* name, const std::function<void(FrameRecord*)>& edit) {
      FrameRecord frame = GoodFrame();
      edit(&frame);
      Message m = testing::RewrittenFrame(frame);
      std::ofstream(std::string(out) + "/" + name, std::ios::binary)
          .write(reinterpret_cast<const char*>(m.payload()), m.size() - kMessageHeaderSize);
    };
    write("frame.ok.two_passes", [](FrameRecord*) {});
    write("frame.ok.no_aux", [](FrameRecord* f) { f->metadata.aux.reset(); });
    write("frame.bad.no_passes", [](FrameRecord* f) { f->passes.clear(); });
    write("frame.bad.scale_nan", [](FrameRecord* f) { f->metadata.scale = std::nanf(""); });
    write("frame.bad.root_width_0", [](FrameRecord* f) { f->passes.back()->output_rect.width = 0; });
    write("frame.bad.time_negative", [](FrameRecord* f) { f->metadata.optional_time = -1; });
  }
  const char* dir = std::getenv("BRONTILE_SECOND_BLOCK_CORPUS");
  if (dir == nullptr) GTEST_SKIP() << "BRONTILE_SECOND_BLOCK_CORPUS is not set";
  SetFrameRejectionObserver([](const char*) {});
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("frame.", 0) != 0) continue;
    SCOPED_TRACE(file);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(testing::FeedFrameInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              file.rfind("frame.ok.", 0) == 0);
    ++seen;
  }
  SetFrameRejectionObserver(nullptr);
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace ipc::bindings
