// The hand-written records of the rendering-engine bindings: attributed nodes and their
// integer-list rules, visual operations with effect objects of the graphics library, image-effect
// inputs over images and recorded pictures, the item tree context and its UTF-16 texts, the owned
// state record and painted values, the small helpers and the kind tables. Payloads are written by
// the records' own writers and patched where a test needs what no writer makes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings/utf.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/flattened_picture.h"
#include "graphics/canvas/picture.h"
#include "graphics/core/paint.h"
#include "graphics/effects/image_filters.h"
#include "graphics/text/flattenable_registry.h"
#include "ipc/bindings/render_records/attributed_node_record.h"
#include "ipc/bindings/render_records/item_tree_context.h"
#include "ipc/bindings/render_records/kind_tables.h"
#include "ipc/bindings/render_records/state_record.h"
#include "ipc/bindings/render_records/visual_operation_records.h"
#include "ipc/bindings/render/validators.h"
#include "ipc/bindings/tests/render_records_input.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/core/core.h"
#include "render_common/startup/identifier_tables.h"

namespace ipc::bindings::render {
namespace {

// A message whose payload starts with what `write` puts there; `at` is its struct's offset.
struct Written {
  // The writer leaves its struct's offset in `f`, so `at` can be taken only after `write` has run.
  // Later patches are given as `at` plus the field's offset in the struct.
  explicit Written(const std::function<void(PayloadFragment*)>& write) : message(1, 0) {
    PayloadFragment f{&message};
    write(&f);
    at = static_cast<uint64_t>(f.offset);
  }
  // Worked out from `data()` at each call, so tests hold on to offsets and not to addresses in the
  // message.
  uint8_t* bytes(uint64_t offset) { return message.data() + offset; }
  // A pointer field holds the distance from the field itself to its target, with 0 for null. A
  // field at 72 that holds 48 therefore names offset 120, and a null field gives 0 here. To point
  // a field at a target again, store the target minus the field's offset.
  uint64_t Target(uint64_t field) {
    uint64_t relative = 0;
    std::memcpy(&relative, bytes(field), 8);
    return relative ? field + relative : 0;
  }
  // Makes a pointer field null. The struct it named stays in the message, so a test that saved the
  // result of `Target` can link it again.
  void Clear(uint64_t field) { std::memset(bytes(field), 0, 8); }
  template <typename T>
  void Set(uint64_t offset, T value) {
    // Copied as bytes, so the offset need not be aligned for `T`. The caller picks `T` to match
    // the width of the field; a wider one would overwrite the next field.
    std::memcpy(bytes(offset), &value, sizeof(T));
  }
  Message message;
  uint64_t at = 0;
};

// Whether the row `name` accepts the struct at `at` of `m` (a payload with no handles).
bool RowAccepts(const char* name, Message& m, uint64_t at) {
  // Naming the table links its rows, which register themselves.
  EXPECT_TRUE(RenderValidatorTable());
  const StructValidator row = FindValidator(name);
  // A failed expectation does not return, which is why the result below tests `row` again before
  // calling it.
  EXPECT_TRUE(row) << name;
  ValidationContext context(m.data(), m.size());
  // The claimed range starts at the struct under test, wherever the writer put it. The fuzzer's
  // `RowRefuses` uses the header size instead, because its struct is the first thing in the
  // payload.
  context.claimed_end = at;
  return row && row(m.data() + at, &context);
}

// --- attributed nodes ----------------------------------------------------------------------------

AttributedNodeRecord FullNode() {
  // Fills the attribute lists, text pairs, child ids and bounds with values that the reader gives
  // back unchanged, so that a node read back can be compared with `==`. Attribute ids ascend
  // because the reader sorts them, and the kind stays under 210 because larger ones are replaced.
  AttributedNodeRecord node;
  node.id = 7;
  node.kind = 12;
  node.word_a = -3;
  node.word_b = 0x0102030405060708u;
  node.string_attributes = {{1, "name"}, {4, "ünïcødé"}};
  node.int_attributes = {{2, -1}, {3, 99}};
  // 0.5 has an exact binary form, so plain equality is enough after the round trip.
  node.float_attributes = {{5, 0.5f}};
  node.bool_attributes = {{6, 1}, {9, 0}};
  // Lists 8, 9 and 10 have the same length, 3, as the integer-list rules demand. No value in list
  // 8 is 0x40 or above, so the node needs no list 20.
  node.int_list_attributes = {{8, {1, 2, 3}}, {9, {4, 5, 6}}, {10, {7, 8, 9}}};
  node.string_list_attributes = {{11, {"a", "", "c"}}};
  // The key repeats on purpose: text pairs keep both entries, in contrast to attribute lists,
  // where a repeated id loses its later entry.
  node.text_pairs = {{"k", "v"}, {"k", "w"}};
  // Out of order on purpose, since child ids must come back in the order they were sent.
  node.child_ids = {3, 1, 2};
  node.bounds = NodeBounds{4, 1.5f, 2.5f, 10, 20};
  return node;
}

// The kind sits at byte 12 of the struct. Kinds up to 209 pass through and 210 or more become 181.
// The comparison has to be unsigned: 0x80000000 and 0xffffffff would be negative as signed
// numbers, and they must become 181 too.
TEST(AttributedNodeRecordTest, ANodeComesBackEqualAndItsKindIsClampedTo181) {
  const AttributedNodeRecord node = FullNode();
  Written w([&](PayloadFragment* f) { SerializeAttributedNodeRecord(node, f); });
  PayloadReader r(&w.message);
  AttributedNodeRecord back;
  EXPECT_TRUE(RowAccepts("ValidateAttributedNode", w.message, w.at));
  ASSERT_TRUE(ReadAttributedNodeRecord(r, w.at, &back));
  EXPECT_EQ(back, node);
  for (const auto& [wire, native] : std::vector<std::pair<uint32_t, int32_t>>{
           {0, 0}, {209, 209}, {210, 181}, {1000, 181}, {0xffffffffu, 181}, {0x80000000u, 181}}) {
    // Patches the same message for each value, so between two reads nothing but the kind differs.
    w.Set<uint32_t>(w.at + 12, wire);
    ASSERT_TRUE(ReadAttributedNodeRecord(r, w.at, &back)) << wire;
    EXPECT_EQ(back.kind, native) << wire;
  }
  // Null child ids and bounds read as none.
  w.Clear(w.at + 88);
  w.Clear(w.at + 96);
  // Leaves something in the output, so that an empty list after the read shows that the reader
  // clears what was there.
  back.child_ids = {1};
  ASSERT_TRUE(ReadAttributedNodeRecord(r, w.at, &back));
  EXPECT_TRUE(back.child_ids.empty());
  EXPECT_FALSE(back.bounds);
  // An attribute map is required.
  w.Clear(w.at + 40);
  // The read just before succeeded on the same bytes, so the refusal can only come from the map
  // that was cleared.
  EXPECT_FALSE(ReadAttributedNodeRecord(r, w.at, &back));
}

// When list 8 is present, lists 9 and 10 must be there too with the same length. The cases with
// 0x40 or 0x41 in list 8 also need a list 20 of that length: {1, 0x40} is refused without it and
// accepted with {5, 6}. Without list 8 the others may have any length.
TEST(AttributedNodeRecordTest, IntegerListRulesTieTheLists8910And20) {
  using Lists = AttributeList<std::vector<int32_t>>;
  struct Case {
    const char* name;
    Lists lists;
    // Expected both of the reader and of the direct check on the lists.
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"8, 9 and 10 of length 3", {{8, {1, 2, 3}}, {9, {0, 0, 0}}, {10, {1, 1, 1}}}, true},
      {"10 of length 2", {{8, {1, 2, 3}}, {9, {0, 0, 0}}, {10, {1, 1}}}, false},
      {"9 missing", {{8, {1}}, {10, {1}}}, false},
      {"10 missing", {{8, {1}}, {9, {1}}}, false},
      {"a styled run without 20", {{8, {1, 0x40}}, {9, {0, 0}}, {10, {1, 1}}}, false},
      {"a styled run with 20 of the same length", {{8, {1, 0x40}}, {9, {0, 0}}, {10, {1, 1}}, {20, {5, 6}}}, true},
      {"a styled run with 20 shorter", {{8, {0x41, 2}}, {9, {0, 0}}, {10, {1, 1}}, {20, {5}}}, false},
      {"no 8, whatever 9, 10 and 20 hold", {{9, {1, 2}}, {10, {}}, {20, {1, 2, 3}}}, true},
      {"nothing", {}, true},
  };
  for (const Case& c : cases) {
    AttributedNodeRecord node;
    node.int_list_attributes = c.lists;
    // The writer puts down inconsistent lists as they are given, so a refusal in this loop is the
    // reader's doing.
    Written w([&](PayloadFragment* f) { SerializeAttributedNodeRecord(node, f); });
    PayloadReader r(&w.message);
    AttributedNodeRecord back;
    EXPECT_EQ(ReadAttributedNodeRecord(r, w.at, &back), c.accepted) << c.name;
    // The same lists go to the rule directly, without a message, so that the reader and the
    // exported check cannot drift apart unnoticed.
    EXPECT_EQ(IntListAttributesAreConsistent(c.lists), c.accepted) << c.name;
    // The output is compared only after a successful read. The braces keep the macro's own if and
    // else from pairing with this `if`.
    if (c.accepted) { EXPECT_EQ(back.int_list_attributes, c.lists) << c.name; }
  }
}

TEST(AttributedNodeRecordTest, AttributesAreSortedByIdTheFirstOfARepeatedIdKept) {
  AttributedNodeRecord node;
  node.int_attributes = {{5, 50}, {1, 10}, {5, 51}};  // as a peer may send them
  Written w([&](PayloadFragment* f) { SerializeAttributedNodeRecord(node, f); });
  PayloadReader r(&w.message);
  AttributedNodeRecord back;
  ASSERT_TRUE(ReadAttributedNodeRecord(r, w.at, &back));
  // Of the entries {5, 50} and {5, 51} the one sent first stays. Whatever puts the ids in order
  // must therefore not swap equal ids before the repeats are dropped.
  EXPECT_EQ(back.int_attributes, (AttributeList<int32_t>{{1, 10}, {5, 50}}));
}

TEST(AttributedNodeRecordTest, ANodeArrayReadsNullElementsAsDefaultNodes) {
  Message m(1, 0);
  // Eight bytes of array header and two 8-byte pointers. The first pointer, at `array + 8`, is
  // never written: the test relies on `Allocate` handing out zeroed bytes, which read as null.
  const uint32_t array = m.Allocate(8 + 16);
  // The header holds the size in bytes, 8 + 2 * 8 = 24, and then the element count.
  const uint32_t header[2] = {24, 2};
  std::memcpy(m.data() + array, header, 8);
  PayloadFragment f{&m};
  SerializeAttributedNodeRecord(FullNode(), &f);
  // Links the second element. The node was written after the array, so its distance from the slot
  // is positive.
  LinkPointer(&m, array + 16, f);
  PayloadReader r(&m);
  std::vector<AttributedNodeRecord> nodes;
  ASSERT_TRUE(ReadAttributedNodeArray(r, array, &nodes));
  ASSERT_EQ(nodes.size(), 2u);
  // A null element neither fails the read nor shortens the result; it holds its place with a
  // default node.
  EXPECT_EQ(nodes[0], AttributedNodeRecord());
  EXPECT_EQ(nodes[1], FullNode());
}

// --- visual operations ---------------------------------------------------------------------------

std::vector<uint8_t> BlurBytes() {
  // Registration comes before the effect is built and flattened. The effects test registers again
  // by itself, so the call has to bear repeating.
  graphics::RegisterGraphicsFlattenables();
  graphics::RefPtr<graphics::PaintImageFilter> blur = graphics::MakeBlurNode(2.0f, 3.0f, 0, nullptr);
  std::optional<std::vector<uint8_t>> bytes = SerializeGraphicsEffectObject(blur.get());
  EXPECT_TRUE(bytes);
  // The expectation above does not stop the function, so a missing value becomes an empty vector
  // here instead of being dereferenced.
  return bytes.value_or(std::vector<uint8_t>());
}

// A negative amount or inset is refused for kind 11, and a clip mode above 3 for kind 8. Kind 3
// carries the same sort of values, amount -7, inset -1 and clip mode 9, and is accepted, which
// shows that the rules belong to the kinds and not to the fields.
TEST(VisualOperationRecordTest, EachKindReadsItsFieldsAndRefusesWhatItsRulesForbid) {
  struct Case {
    const char* name;
    int32_t kind;
    float amount;
    int32_t inset;
    uint32_t clip_mode;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"inset amount -0.5", 11, -0.5f, 0, 0, false}, {"inset -1", 11, 1, -1, 0, false},
      {"inset 0, amount 0", 11, 0, 0, 0, true},      {"clip mode 4", 8, 1, 0, 4, false},
      {"clip mode 3", 8, 1, 0, 3, true},             {"a plain kind", 3, -7, -1, 9, true},
  };
  for (const Case& c : cases) {
    VisualOperationRecord op;
    op.kind = c.kind;
    op.amount = c.amount;
    op.inset = c.inset;
    op.clip_mode = c.clip_mode;
    Written w([&](PayloadFragment* f) { SerializeVisualOperationRecord(op, f); });
    PayloadReader r(&w.message);
    VisualOperationRecord back;
    // Fatal on a mismatch, because the comparisons below make sense only for a record that was
    // really read.
    ASSERT_EQ(ReadVisualOperationRecord(r, w.at, &back), c.accepted) << c.name;
    if (!c.accepted) continue;
    EXPECT_EQ(back.kind, c.kind) << c.name;
    // The amount survives for each accepted kind, even the -7 of the plain one.
    EXPECT_EQ(back.amount, c.amount) << c.name;
    // An inset survives only for kind 11 and a clip mode only for kind 8; otherwise they come back
    // as 0. The plain kind goes in with -1 and 9 and comes out with 0 and 0.
    EXPECT_EQ(back.inset, c.kind == 11 ? c.inset : 0) << c.name;
    EXPECT_EQ(back.clip_mode, c.kind == 8 ? c.clip_mode : 0u) << c.name;
  }
}

// Most of these reads go into the same `back`, so a field that the reader fails to write shows up
// as a leftover from the read before. Messages are patched and read again, which makes the order
// of the steps matter.
TEST(VisualOperationRecordTest, ShadowsMatricesRectsAndPackedValues) {
  VisualOperationRecord shadow;
  shadow.kind = kVisualOperationShadow;
  shadow.amount = 2;
  shadow.offset_x = -4;
  shadow.offset_y = 5;
  shadow.colour = {0.1f, 0.2f, 0.3f, 0.4f};
  Written w([&](PayloadFragment* f) { SerializeVisualOperationRecord(shadow, f); });
  PayloadReader r(&w.message);
  VisualOperationRecord back;
  ASSERT_TRUE(ReadVisualOperationRecord(r, w.at, &back));
  EXPECT_EQ(back.offset_x, -4);
  EXPECT_EQ(back.offset_y, 5);
  EXPECT_EQ(back.colour, shadow.colour);
  // Without its colour a shadow has four equal components; without its offset it sits at 0, 0.
  w.Clear(w.at + 24);
  w.Clear(w.at + 16);
  ASSERT_TRUE(ReadVisualOperationRecord(r, w.at, &back));
  // `back` still held the colour and the offset of the first read, so these values show that the
  // reader writes the defaults itself.
  EXPECT_EQ(back.colour, (std::array<float, 4>{kDefaultShadowComponent, kDefaultShadowComponent,
                                               kDefaultShadowComponent, kDefaultShadowComponent}));
  EXPECT_EQ(back.offset_x, 0);

  VisualOperationRecord matrix;
  matrix.kind = kVisualOperationMatrix;
  // Twenty different values with exact binary forms, 0 to 9.5 in steps of one half, so that a
  // misplaced element is noticed.
  for (int i = 0; i < 20; ++i) matrix.matrix[i] = float(i) / 2;
  Written m([&](PayloadFragment* f) { SerializeVisualOperationRecord(matrix, f); });
  EXPECT_TRUE(RowAccepts("ValidateVisualOperation", m.message, m.at));
  PayloadReader mr(&m.message);
  ASSERT_TRUE(ReadVisualOperationRecord(mr, m.at, &back));
  EXPECT_EQ(back.matrix, matrix.matrix);
  // An absent matrix keeps the values there; a count other than 20 fails.
  back.matrix[0] = 42;
  // Taken before the pointer is cleared, since afterwards the message no longer says where the
  // values are.
  const uint64_t values = m.Target(m.at + 40);
  m.Clear(m.at + 40);
  ASSERT_TRUE(ReadVisualOperationRecord(mr, m.at, &back));
  // The matrix that was sent has 0 in this place, so 42 can only be the value set by hand. An
  // absent matrix thus behaves unlike an absent colour or offset, which are reset to defaults.
  EXPECT_EQ(back.matrix[0], 42);
  // Links the values again by storing their distance from the field, the reverse of `Target`.
  m.Set<uint64_t>(m.at + 40, values - (m.at + 40));
  // The count follows the byte size in the array header, hence 4. The size is left alone, so the
  // array now claims 19 elements in the room of 20.
  m.Set<uint32_t>(values + 4, 19);
  EXPECT_FALSE(ReadVisualOperationRecord(mr, m.at, &back));
  // The row has to refuse the wrong count as the reader does; the two are separate checks of the
  // same rule.
  EXPECT_FALSE(RowAccepts("ValidateVisualOperation", m.message, m.at));

  VisualOperationRecord rects;
  rects.kind = kVisualOperationRects;
  // The second rect has a negative origin, which is allowed as long as the sizes are not negative.
  rects.rects = {{1, 2, 3, 4}, {-5, -6, 7, 8}};
  Written rw([&](PayloadFragment* f) { SerializeVisualOperationRecord(rects, f); });
  EXPECT_TRUE(RowAccepts("ValidateVisualOperation", rw.message, rw.at));
  PayloadReader rr(&rw.message);
  ASSERT_TRUE(ReadVisualOperationRecord(rr, rw.at, &back));
  EXPECT_EQ(back.rects, rects.rects);

  VisualOperationRecord packed;
  packed.kind = kVisualOperationPacked;
  // The low half has its top bit set and is negative as an `int32_t`. Packing must widen it
  // without its sign, or the high half would be overwritten with ones.
  packed.offset_x = static_cast<int32_t>(0x89abcdefu);
  packed.offset_y = 0x01234567;
  Written pw([&](PayloadFragment* f) { SerializeVisualOperationRecord(packed, f); });
  PayloadReader pr(&pw.message);
  ASSERT_TRUE(ReadVisualOperationRecord(pr, pw.at, &back));
  // `offset_y` gives the high 32 bits and `offset_x` the low ones: 0x01234567 and 0x89abcdef make
  // 0x0123456789abcdef.
  EXPECT_EQ(back.packed_value(), 0x0123456789abcdefu);
  // A kind above 15 is reported and read as 15.
  pw.Set<uint32_t>(pw.at + 8, 16);
  ASSERT_TRUE(ReadVisualOperationRecord(pr, pw.at, &back));
  EXPECT_EQ(back.kind, 15);
  VisualOperationRecord outside;
  // The conversion on the writing side has the same ceiling as the reader: 40 becomes 15, while 0
  // to 15 stay as they are.
  outside.kind = 40;
  EXPECT_EQ(ConvertSixteenValueEnum(outside), 15u);
  for (int32_t kind = 0; kind <= 15; ++kind) {
    outside.kind = kind;
    EXPECT_EQ(ConvertSixteenValueEnum(outside), uint32_t(kind));
  }
}

// The effect sits behind two pointers: byte 32 of the operation leads to a holder struct, and byte
// 8 of the holder to the flattened bytes. Either pointer may be null, which gives no effect; bytes
// that are there but cannot be read fail the whole operation.
TEST(VisualOperationRecordTest, EffectsComeThroughTheFlattenableRegistryOrAreNull) {
  VisualOperationRecord op;
  op.kind = kVisualOperationEffect;
  // Reading finds an effect's factory by name in the registry, so the factories must be registered
  // before the first read.
  graphics::RegisterGraphicsFlattenables();
  op.effect = graphics::MakeBlurNode(2.0f, 3.0f, 0, nullptr);
  Written w([&](PayloadFragment* f) { SerializeVisualOperationRecord(op, f); });
  PayloadReader r(&w.message);
  VisualOperationRecord back;
  EXPECT_TRUE(RowAccepts("ValidateVisualOperation", w.message, w.at));
  ASSERT_TRUE(ReadVisualOperationRecord(r, w.at, &back));
  ASSERT_TRUE(back.effect);
  EXPECT_STREQ(back.effect->GetTypeName(), op.effect->GetTypeName());
  // The type name alone would not notice a changed blur radius. The effect is flattened again and
  // compared with bytes made separately from the same parameters, 2 and 3.
  EXPECT_EQ(SerializeGraphicsEffectObject(back.effect.get()), BlurBytes());
  // Without bytes the effect is null and the read succeeds; so without the effect struct.
  const uint64_t holder = w.Target(w.at + 32);
  // Saved before the field is cleared, so that the bytes can be linked again further down.
  const uint64_t bytes_field_target = w.Target(holder + 8);
  w.Clear(holder + 8);
  ASSERT_TRUE(ReadVisualOperationRecord(r, w.at, &back));
  EXPECT_FALSE(back.effect);
  // Puts an effect in the output first, so that a null afterwards is the work of the read and not
  // left from the step before.
  back.effect = op.effect;
  w.Clear(w.at + 32);
  ASSERT_TRUE(ReadVisualOperationRecord(r, w.at, &back));
  EXPECT_FALSE(back.effect);
  // Bytes the registry cannot read fail and leave no effect.
  w.Set<uint64_t>(w.at + 32, holder - (w.at + 32));
  // Both links are restored before the damage is done. Otherwise the read would stop at a null
  // pointer, succeed and never reach the bytes.
  w.Set<uint64_t>(holder + 8, bytes_field_target - (holder + 8));
  // The array header takes 8 bytes, so this hits the first four bytes of the flattened effect. The
  // name now claims 65535 bytes, far more than follow.
  w.Set<uint32_t>(bytes_field_target + 8, 0xffffu);  // the factory name's length
  back.effect = op.effect;
  EXPECT_FALSE(ReadVisualOperationRecord(r, w.at, &back));
  // A failed read clears the effect that was there. `ReadImageEffectInput` behaves the other way
  // round and leaves the old object in place.
  EXPECT_FALSE(back.effect);
  EXPECT_FALSE(SerializeGraphicsEffectObject(nullptr));
}

// --- image-effect inputs -------------------------------------------------------------------------

struct EffectInput {
  // The defaults describe an input that reads successfully as an effect without an image, so each
  // case states only what it changes. An optional part without a value becomes a null pointer in
  // the message.
  uint32_t word = 0, variant = 0;
  std::optional<OperationRect> rect = OperationRect{0, 0, 2, 2};
  std::optional<std::pair<int32_t, int32_t>> image_size;  // RGBA bytes of that size
  // Bytes to take off the pixel array while the stated size stays the same, for an image that is
  // short of its data.
  int32_t image_bytes_less = 0;
  std::optional<std::vector<uint8_t>> picture;
  // The first byte of the settings struct. Bit 0 must be set for a drawn picture to be accepted.
  std::optional<uint8_t> settings_flags;
  bool scale = true;
  bool remote = true;
};

// Builds the struct by hand, since the cases need combinations that no writer makes. It has 64
// bytes: the word at 8, the variant at 12, then pointers to rect, image, picture, settings and
// scale at 16, 24, 32, 40 and 48, and the endpoint at 56. The far end of the pipe goes into
// `kept`, and the caller must close it once the message has been read.
Message WriteEffectInput(const EffectInput& in, std::vector<IpcHandle>* kept) {
  // A static local is initialised once, so the core starts at the first call and not again for
  // later cases. It has to run before the first pipe is created.
  static const bool core_started = [] {
    core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    core::InitializeIpcCore(configuration);
    return true;
  }();
  (void)core_started;
  Message m(1, 0);
  // The first allocation of the message, so the struct lies directly after the message header. The
  // tests depend on this when they read at `kMessageHeaderSize`.
  const uint32_t s = m.Allocate(64);
  const uint32_t header[4] = {64, 0, in.word, in.variant};
  std::memcpy(m.data() + s, header, 16);
  // Adds a struct of `size` bytes, its 8-byte header included, and links it from the given field
  // of the main struct. It returns an offset, and callers take `m.data()` afresh after each
  // allocation.
  auto block = [&](uint32_t field, uint32_t size) {
    const uint32_t at = m.Allocate(size);
    const uint32_t h[2] = {size, 0};
    std::memcpy(m.data() + at, h, 8);
    LinkOffset(&m, s + field, at);
    return at;
  };
  if (in.rect) {
    const uint32_t at = block(16, 24);
    std::memcpy(m.data() + at + 8, &*in.rect, 16);
  }
  if (in.image_size) {
    const uint32_t at = block(24, 24);
    std::memcpy(m.data() + at + 8, &in.image_size->first, 4);
    std::memcpy(m.data() + at + 12, &in.image_size->second, 4);
    // Four bytes to a pixel: 2 by 2 needs 16, and one byte less makes 15. A size of 0 by 3 gives
    // an array with no elements, which is still linked and not null.
    const uint32_t count = uint32_t(in.image_size->first * in.image_size->second * 4 - in.image_bytes_less);
    const uint32_t bytes = m.Allocate(8 + count);
    const uint32_t h[2] = {8 + count, count};
    std::memcpy(m.data() + bytes, h, 8);
    std::memset(m.data() + bytes + 8, 0x7f, count);
    LinkOffset(&m, at + 16, bytes);
  }
  if (in.picture) {
    const uint32_t at = block(32, 16);
    const uint32_t count = uint32_t(in.picture->size());
    const uint32_t bytes = m.Allocate(8 + count);
    const uint32_t h[2] = {8 + count, count};
    std::memcpy(m.data() + bytes, h, 8);
    std::memcpy(m.data() + bytes + 8, in.picture->data(), count);
    LinkOffset(&m, at + 8, bytes);
  }
  if (in.settings_flags) {
    const uint32_t at = block(40, 32);
    // The bytes at 8 and 12 and the two 64-bit words from 16 on come back as `PictureSettings{2,
    // 11, 12}`; the flags byte is not part of that value.
    m.data()[at + 8] = *in.settings_flags;
    m.data()[at + 12] = 2;
    const uint64_t words[2] = {11, 12};
    std::memcpy(m.data() + at + 16, words, 16);
  }
  if (in.scale) {
    const uint32_t at = block(48, 16);
    const float scale[2] = {2.0f, 0.5f};
    std::memcpy(m.data() + at + 8, scale, 8);
  }
  // Stays empty when the case wants no remote. It is passed to `WriteEndpoint` all the same, so
  // the field is written in both cases.
  InterfaceEndpoint remote;
  if (in.remote) {
    IpcHandle a = 0, b = 0;
    EXPECT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
    // One end travels in the message and the other is kept, so the pipe has both its ends while
    // the message is read. The 3 is the version that the picture case looks for.
    kept->push_back(b);
    remote = InterfaceEndpoint(a, 3);
  }
  WriteEndpoint(&m, s + 56, &remote);
  return m;
}

// Records a picture with one rectangle or with nothing in it and returns its flattened bytes. The
// blank one is well formed but has no operations, which the reader treats differently from bytes
// it cannot read.
std::vector<uint8_t> FlatPicture(bool with_op) {
  graphics::ScopedDrawingRecorder recorder;
  graphics::DrawingCanvas* canvas = recorder.BeginRecording({0, 0, 8, 8});
  if (with_op) {
    graphics::Paint red;
    graphics::SetPaintColor(&red, 0xFFE02010);
    graphics::DrawCanvasRect(canvas, {1, 1, 4, 4}, red);
  }
  graphics::RefPtr<graphics::Picture> picture = recorder.FinishRecording();
  std::vector<uint8_t> flat;
  std::string reason;
  EXPECT_TRUE(graphics::FlattenPicture(*picture, &flat, &reason)) << reason;
  return flat;
}

// Variant 0 takes an image and variant 1 a picture. An empty rect leads to an empty effect before
// the other parts are asked for, while a negative size is refused. A missing image is allowed, but
// a missing picture is not, unless the rect is empty.
TEST(ImageEffectInputTest, ImagesAndPicturesBuildTheirEffectsAndEverythingElseIsRefused) {
  using Input = ImageEffectObject::Input;
  const std::vector<uint8_t> drawn = FlatPicture(true), blank = FlatPicture(false);
  struct Case {
    const char* name;
    EffectInput input;
    std::optional<Input> built;  // none: refused
    // Set for an empty effect that came from the picture variant. A real picture effect does not
    // carry the mark.
    bool marked_as_picture = false;
  };
  // Applies one change to a fresh default input, so no case sees what another has altered.
  auto with = [](std::function<void(EffectInput&)> change) {
    EffectInput in;
    change(in);
    return in;
  };
  const std::vector<Case> cases = {
      {"an image with pixels", with([](EffectInput& in) { in.image_size = std::pair(2, 2); }), Input::kImage},
      {"no image", with([](EffectInput&) {}), Input::kNone},
      {"an image without pixels", with([](EffectInput& in) { in.image_size = std::pair(0, 3); }), std::nullopt},
      {"an image short of its bytes",
       with([](EffectInput& in) {
         in.image_size = std::pair(2, 2);
         // Fifteen bytes for a 2 by 2 image that needs sixteen.
         in.image_bytes_less = 1;
       }),
       std::nullopt},
      {"an empty rect", with([](EffectInput& in) { in.rect = OperationRect{5, 5, 0, 3}; }), Input::kNone},
      {"no rect", with([](EffectInput& in) { in.rect.reset(); }), Input::kNone},
      {"a negative width", with([](EffectInput& in) { in.rect = OperationRect{0, 0, -1, 3}; }), std::nullopt},
      {"a word other than 0", with([](EffectInput& in) { in.word = 1; }), std::nullopt},
      {"variant 2", with([](EffectInput& in) { in.variant = 2; }), std::nullopt},
      {"a drawn picture",
       with([&](EffectInput& in) {
         in.variant = 1;
         in.picture = drawn;
         in.settings_flags = 1;
       }),
       Input::kPicture},
      {"a blank picture",
       with([&](EffectInput& in) {
         in.variant = 1;
         in.picture = blank;
         in.settings_flags = 1;
         // A blank picture gives an empty effect even without a remote, whereas the last case
         // shows that a drawn one is refused without it.
         in.remote = false;
       }),
       Input::kNone, true},
      {"an empty rect of the picture variant",
       with([&](EffectInput& in) {
         in.variant = 1;
         // No picture and no settings are given, and the read still succeeds: the empty rect
         // settles the result before they matter.
         in.rect = OperationRect{0, 0, 0, 0};
       }),
       Input::kNone, true},
      {"no picture",
       with([](EffectInput& in) {
         in.variant = 1;
         in.settings_flags = 1;
       }),
       std::nullopt},
      {"a picture that does not read",
       with([&](EffectInput& in) {
         in.variant = 1;
         // Cuts the last four bytes off a good picture, so the array itself is sound and only its
         // content is incomplete.
         in.picture = std::vector<uint8_t>(drawn.begin(), drawn.end() - 4);
         in.settings_flags = 1;
       }),
       std::nullopt},
      {"settings without bit 0",
       with([&](EffectInput& in) {
         in.variant = 1;
         in.picture = drawn;
         // Bit 1 alone, to show that bit 0 is what counts and not merely a value other than 0.
         in.settings_flags = 2;
       }),
       std::nullopt},
      {"no scale",
       with([&](EffectInput& in) {
         in.variant = 1;
         in.picture = drawn;
         in.settings_flags = 1;
         in.scale = false;
       }),
       std::nullopt},
      {"no remote",
       with([&](EffectInput& in) {
         in.variant = 1;
         in.picture = drawn;
         in.settings_flags = 1;
         in.remote = false;
       }),
       std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<IpcHandle> kept;
    Message m = WriteEffectInput(c.input, &kept);
    PayloadReader r(&m);
    // An object is already in place, so that a refused read can be seen to leave exactly that one
    // there.
    std::unique_ptr<ImageEffectObject> effect = std::make_unique<EmptyImageEffect>();
    const ImageEffectObject* before = effect.get();
    const bool read = ReadImageEffectInput(r, kMessageHeaderSize, &effect);
    // Fatal on a mismatch, because `*c.built` is dereferenced below once the read has succeeded.
    ASSERT_EQ(read, c.built.has_value()) << c.name;
    if (!read) {
      EXPECT_EQ(effect.get(), before) << c.name;
    } else {
      EXPECT_EQ(effect->input(), *c.built) << c.name;
      EXPECT_EQ(effect->marked_as_picture(), c.marked_as_picture) << c.name;
    }
    if (read && *c.built == Input::kPicture) {
      // The cast holds only because `input()` has just been found to be `kPicture`; the same goes
      // for the image cast below.
      auto* picture = static_cast<PictureSourceEffect*>(effect.get());
      EXPECT_EQ(picture->settings(), (PictureSettings{2, 11, 12})) << c.name;
      // The message carries no such words, so they have to come from the template; only the scale
      // beside them was sent.
      EXPECT_EQ(picture->parameters().words, PictureParameterTemplate()) << c.name;
      EXPECT_EQ(picture->parameters().scale_x, 2.0f) << c.name;
      EXPECT_EQ(picture->drawn_remote().version(), 3u) << c.name;
      EXPECT_GT(picture->picture().op_count(), 0) << c.name;
    }
    if (read && *c.built == Input::kImage) {
      EXPECT_EQ(static_cast<ImageSourceEffect*>(effect.get())->image().width(), 2) << c.name;
    }
    // Closes the pipe ends that `WriteEffectInput` kept back for this case.
    for (IpcHandle h : kept) core::Close(h);
  }
}

TEST(ImageEffectInputTest, RectsSaturateAtTheEndOfTheRange) {
  std::vector<IpcHandle> kept;
  EffectInput in;
  in.rect = OperationRect{0x7fffff00, 0, 0x200, 4};
  // With one pixel the input has an image to show, so the read builds an effect from it and does
  // not fall back to an empty one.
  in.image_size = std::pair(1, 1);
  Message m = WriteEffectInput(in, &kept);
  PayloadReader r(&m);
  std::unique_ptr<ImageEffectObject> effect;
  ASSERT_TRUE(ReadImageEffectInput(r, kMessageHeaderSize, &effect));
  // 0x7fffff00 + 0x200 would be 0x80000100, past the largest `int32_t`. The width is cut to 0xff
  // so that the right edge lands on 0x7fffffff; the origin does not move.
  EXPECT_EQ(effect->rect(), (OperationRect{0x7fffff00, 0, 0xff, 4}));
  for (IpcHandle h : kept) core::Close(h);
}

// --- item tree context ---------------------------------------------------------------------------

// The bytes `iconv -f UTF-8 -t UTF-16LE` makes of `utf8`; none when iconv is missing or fails.
std::optional<std::string> IconvUtf16(const std::string& utf8) {
  // An array and not a pointer to a literal, because `mkstemp` writes the chosen name over the six
  // X characters.
  char path[] = "/tmp/item_tree_utf8_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  // A short write counts as a failure, and so does the -1 of an error. Text that was cut off would
  // give a wrong expectation.
  const bool written = write(fd, utf8.data(), utf8.size()) == static_cast<ssize_t>(utf8.size());
  // Closed before iconv opens the same file by its path.
  close(fd);
  std::optional<std::string> out;
  if (written) {
    // Naming UTF-16LE fixes the byte order and keeps iconv from adding a byte order mark, so the
    // output can be compared byte by byte. The redirection hides the shell's message when there is
    // no iconv.
    const std::string command = std::string("iconv -f UTF-8 -t UTF-16LE ") + path + " 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      std::string bytes;
      char buffer[256];
      size_t n = 0;
      while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) bytes.append(buffer, n);
      // Output is kept only when the command ended with status 0, so the partial output of a
      // failed run is dropped. An empty text gives an empty string here, which is different from
      // no value.
      if (pclose(pipe) == 0) out = bytes;
    }
  }
  // Reached whether or not the text was written, so the temporary file does not stay behind.
  unlink(path);
  return out;
}

// Puts the low byte first on any machine, to match UTF-16LE. The unit 0x4E16, for example, becomes
// the bytes 16 and 4E.
std::string BytesOf(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xff));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Derives the other fields from the name and the kind, so a test can tell which item a value came
// from. Kind 1 is the one that turns into flag A on conversion.
EngineItemNode Item(const std::u16string& name, int32_t kind, std::vector<EngineItemNode> children = {}) {
  EngineItemNode node;
  node.first_text = name;
  node.second_text = u"tip " + name;
  node.first_integer = kind * 10;
  node.kind = kind;
  node.flag_c = true;
  node.children = std::move(children);
  return node;
}

// Writes a tree as text: the name, a star when flag A is set, then the children in parentheses. An
// item `a` of kind 1 with a plain child `b` gives "a*(b())", so one string comparison covers
// order, depth and flag.
std::string Shape(const std::vector<std::unique_ptr<ItemTreeNode>>& nodes) {
  std::string out;
  for (const auto& node : nodes) {
    out += base::Utf16ToUtf8(node->first_text) + (node->flag_a ? "*" : "") + "(" + Shape(node->children) + ")";
  }
  return out;
}

TEST(ItemTreeContextTest, TextsAreTheUtf16OfTheirUtf8AndTreesKeepTheirShape) {
  // The emoji and the clef lie beyond 16 bits and take two units each. The empty text and the
  // control characters must come through unchanged as well.
  const std::vector<std::string> texts = {"plain", "Grüße, 世界", "emoji 🎉 and 𝄞", "", "tab\tnewline\n"};
  EngineItemTreeContext source;
  source.leading[0] = 1;
  source.leading[2] = -3;
  source.url = "https://brontile.test/page";
  source.second_url = "https://brontile.test/other";
  // The views point into `texts`, which therefore has to stay unchanged until the conversion is
  // done.
  source.text_1 = EngineTextView::Of(texts[0]);
  source.text_2 = EngineTextView::Of(texts[1]);
  source.text_3 = EngineTextView::Of(texts[2]);
  source.text_4 = EngineTextView::Of(texts[3]);
  source.text_5 = EngineTextView::Of(texts[4]);
  source.text_6 = u"already sixteen";
  source.block = TripleWord{1, 2, 3};
  source.strings = {"x", "y"};
  source.trailing_u64_b = 77;
  source.items = {Item(u"a", 1, {Item(u"b", 2, {Item(u"c", 1)}), Item(u"d", 0)}), Item(u"e", 2)};
  ItemTreeContextRecord record;
  ConvertToItemTreeContextRecord(&record, source);
  // In the order of `texts`, so that one index finds a text and its converted form.
  const std::vector<std::u16string*> converted = {&record.text_1, &record.text_2, &record.text_3, &record.text_4,
                                                  &record.text_5};
  for (size_t i = 0; i < texts.size(); ++i) {
    std::optional<std::string> expected = IconvUtf16(texts[i]);
    // Skipping ends the test here, so without iconv the checks of URLs, items and copies below do
    // not run either.
    if (!expected) GTEST_SKIP() << "iconv is not at hand";
    EXPECT_EQ(BytesOf(*converted[i]), *expected) << texts[i];
  }
  // The first URL is stored twice, the second goes to `url_c`, and `url_d` has no source and stays
  // empty.
  EXPECT_EQ(record.url_a, source.url);
  EXPECT_EQ(record.url_b, source.url);
  EXPECT_EQ(record.url_c, source.second_url);
  EXPECT_TRUE(record.url_d.empty());
  EXPECT_EQ(record.text_6, u"already sixteen");
  EXPECT_EQ(record.block, source.block);
  EXPECT_EQ(record.strings, source.strings);
  EXPECT_EQ(record.trailing_u64_b, 77u);
  // Kind 1 sets flag A; children keep their order at every depth.
  EXPECT_EQ(Shape(record.items), "a*(b(c*())d())e()");
  EXPECT_TRUE(record.items[0]->flag_c);
  EXPECT_EQ(record.items[0]->second_text, u"tip a");

  ItemTreeContextRecord copy(record);
  EXPECT_EQ(Shape(copy.items), Shape(record.items));
  // The copy must have nodes of its own. With shared ones, destroying the first record would take
  // the items of the second away.
  EXPECT_NE(copy.items[0].get(), record.items[0].get());
  EXPECT_EQ(copy.text_3, record.text_3);
  // Empties the record but leaves it a valid object, since its destructor still runs at the end of
  // the test.
  DestroyItemTreeContextRecord(&record);
  EXPECT_TRUE(record.items.empty());
  EXPECT_TRUE(record.text_1.empty());
  EXPECT_EQ(Shape(copy.items), "a*(b(c*())d())e()");
}

// A view may have a null pointer only with length 0, which is the empty text. A null with a
// length, or a negative length, ends the process. The empty pattern accepts whatever is printed as
// it ends.
TEST(ItemTreeContextDeathTest, ABrokenTextViewEndsTheProcess) {
  EXPECT_DEATH(ConvertEngineText(EngineTextView{nullptr, 3}), "");
  EXPECT_DEATH(ConvertEngineText(EngineTextView{"abc", -1}), "");
  EXPECT_EQ(ConvertEngineText(EngineTextView{nullptr, 0}), u"");
}

// --- state records and painted values -------------------------------------------------------------

TEST(OwnedStateRecordTest, AbsentPartsReadAsAbsentAndFlagsComeFromByte28) {
  OwnedStateRecord record;
  // Flag 0 is true by default, so the round with all bits clear shows that the reader overwrites
  // the default with a cleared bit.
  EXPECT_TRUE(record.flags[0]);
  record.id = 5;
  record.mode_a = 3;
  record.mode_c = 5;
  record.word = 9;
  record.pair_a = {1, 2};
  record.word_2 = -1;
  // No flag, flag 0 alone, and all but flag 0, so flags 0 and 1 each show up set while the other
  // is clear.
  for (uint8_t bits : {0x00, 0x01, 0x0e}) {
    for (int i = 0; i < 4; ++i) record.flags[i] = (bits >> i) & 1;
    Written w([&](PayloadFragment* f) { SerializeOwnedStateRecord(record, f); });
    PayloadReader r(&w.message);
    std::unique_ptr<OwnedStateRecord> read;
    ASSERT_TRUE(ReadOwnedStateRecord(r, w.at, &read));
    EXPECT_FALSE(read->name);
    EXPECT_FALSE(read->pair_b);
    EXPECT_FALSE(read->rect_a);
    EXPECT_FALSE(read->rect_b);
    EXPECT_EQ(read->flags[0], bits & 1) << int(bits);
    EXPECT_EQ(read->flags[1], (bits >> 1) & 1) << int(bits);
    EXPECT_EQ(read->id, 5);
    EXPECT_EQ(read->mode_c, 5);
    EXPECT_EQ(read->pair_a, std::pair(1, 2));
    EXPECT_EQ(read->word_2, -1);
  }
}

TEST(OwnedStateRecordTest, PartsChildrenAndFailuresThatStillReplaceTheRecord) {
  OwnedStateRecord record;
  record.name = "state";
  record.pair_b = std::pair(3, 4);
  record.rect_a = RectValue{1, 2, 3, 4};
  record.children.push_back(std::make_unique<OwnedStateRecord>());
  record.children[0]->id = 8;
  record.children[0]->children.push_back(std::make_unique<OwnedStateRecord>());
  record.children[0]->children[0]->id = 9;
  // A null child is written as a null pointer and keeps its place in the list when read, so the
  // count remains 2.
  record.children.push_back(nullptr);
  Written w([&](PayloadFragment* f) { SerializeOwnedStateRecord(record, f); });
  PayloadReader r(&w.message);
  std::unique_ptr<OwnedStateRecord> read;
  ASSERT_TRUE(ReadOwnedStateRecord(r, w.at, &read));
  EXPECT_EQ(read->name, "state");
  EXPECT_EQ(read->pair_b, std::pair(3, 4));
  EXPECT_EQ(read->rect_a, (RectValue{1, 2, 3, 4}));
  ASSERT_EQ(read->children.size(), 2u);
  EXPECT_EQ(read->children[0]->children[0]->id, 9);
  EXPECT_FALSE(read->children[1]);
  // A mode outside its enumeration or a negative rect fails; the new record replaces the old.
  struct Case {
    const char* name;
    uint64_t offset;
    int32_t value;
  };
  // The values lie just outside their ranges: mode A still takes 3, as the test above shows, but
  // not 4. The offsets are those of the mode fields in the struct.
  for (const Case& c : {Case{"mode A 4", 12, 4}, Case{"mode B 3", 16, 3}, Case{"mode C -1", 20, -1}}) {
    Written bad([&](PayloadFragment* f) { SerializeOwnedStateRecord(record, f); });
    bad.Set<int32_t>(bad.at + c.offset, c.value);
    PayloadReader br(&bad.message);
    // Kept for its address alone. After the call the object may be gone, so it must not be
    // dereferenced.
    OwnedStateRecord* old = read.get();
    EXPECT_FALSE(ReadOwnedStateRecord(br, bad.at, &read)) << c.name;
    EXPECT_NE(read.get(), old) << c.name;
    EXPECT_EQ(read->id, 0) << c.name;
  }
  Written negative([&](PayloadFragment* f) { SerializeOwnedStateRecord(record, f); });
  // Byte 56 points to the first rect. That struct has an 8-byte header and four 32-bit values, so
  // byte 20 is the last of them, the 4 that was written.
  negative.Set<int32_t>(negative.Target(negative.at + 56) + 20, -1);
  PayloadReader nr(&negative.message);
  EXPECT_FALSE(ReadOwnedStateRecord(nr, negative.at, &read));
  EXPECT_EQ(read->name, "state");  // read before the rect
}

// The struct has 32 bytes: the kind at 8, the scale at 12, and pointers to the image id at 16 and
// the image at 24. It is put together by hand and then patched twice, so each read builds on the
// state the one before left.
TEST(PaintedValueTest, Kind45CarriesItsImageIdAndScaleAndOtherKindsTheDefaults) {
  Message m(1, 0);
  const uint32_t s = m.Allocate(32);
  const uint32_t header[4] = {32, 0, kPaintedImageKind, 0};
  std::memcpy(m.data() + s, header, 16);
  const float scale = 2.5f;
  // Written over the 0 that the header array has just put at byte 12.
  std::memcpy(m.data() + s + 12, &scale, 4);
  const uint32_t id = m.Allocate(16);
  // The low word comes first in memory, so the two words read as 0x0123456789abcdef.
  const uint32_t id_words[4] = {16, 0, 0x89abcdef, 0x01234567};
  std::memcpy(m.data() + id, id_words, 16);
  LinkOffset(&m, s + 16, id);
  const uint32_t image = m.Allocate(24);
  // Size 24, then width 1 and height 2. The pointer to the pixels follows at byte 16 and is linked
  // below.
  const int32_t image_words[4] = {24, 0, 1, 2};
  std::memcpy(m.data() + image, image_words, 16);
  const uint32_t pixels = m.Allocate(16);
  // Two pixels of four bytes make 8, and the array header brings the size to 16.
  const uint32_t pixel_header[2] = {16, 8};
  std::memcpy(m.data() + pixels, pixel_header, 8);
  LinkOffset(&m, image + 16, pixels);
  LinkOffset(&m, s + 24, image);
  PayloadReader r(&m);
  PaintedValue value;
  ASSERT_TRUE(ReadPaintedValue(r, s, &value));
  ASSERT_TRUE(MakePaintedValueImage(value));
  EXPECT_EQ(MakePaintedValueImage(value)->height(), 2);
  EXPECT_EQ(PaintedValueImageId(value), 0x0123456789abcdefu);
  EXPECT_EQ(PaintedValueScale(value), 2.5f);
  // An image whose bytes do not hold it fails the read; another kind is a plain value.
  const uint32_t short_header[2] = {16, 7};
  // One byte fewer than the image needs. The byte size stays 16, so the array fits in the message
  // and only the image check can refuse it.
  std::memcpy(m.data() + pixels, short_header, 8);
  EXPECT_FALSE(ReadPaintedValue(r, s, &value));
  // The short image is still linked. That the read now succeeds shows that images are looked at
  // only for the image kind.
  const uint32_t other = 44;
  std::memcpy(m.data() + s + 8, &other, 4);
  ASSERT_TRUE(ReadPaintedValue(r, s, &value));
  EXPECT_FALSE(MakePaintedValueImage(value));
  EXPECT_EQ(PaintedValueImageId(value), 0u);
  // The message still says 2.5, but for another kind the default scale is reported, just as the id
  // is reported as 0.
  EXPECT_EQ(PaintedValueScale(value), kDefaultPaintedScale);
}

// Two of these helpers have state that belongs to the process: the choice of the name list and the
// registered scheme. The order of the steps therefore matters, and the list is handed back before
// the URL checks.
TEST(ValueHelpersTest, CodeNamesUrlsLocaleAndTheMemoryLimit) {
  struct Name {
    const char* text;
    int32_t level;
    bool accepted, prefixed;
  };
  SetCodeNameSecondListForTesting(false);
  // The "ext-" prefix is matched without regard to case. "ext-4x" and a bare "ext-" are refused,
  // yet still reported as prefixed. "lab-night" needs a higher level: 3 is enough, and at 2 it is
  // not even reported as prefixed. Names without a prefix are looked up in the list.
  for (const Name& n : {Name{"ext-Alpha", 1, true, true}, Name{"EXT-beta", 1, true, true}, Name{"ext-4x", 1, false, true},
                        Name{"ext-", 1, false, true}, Name{"lab-night", 3, true, true}, Name{"lab-night", 2, false, false},
                        Name{"Aurora", 1, true, false}, Name{"garnet", 1, false, false}}) {
    bool prefixed = false;
    EXPECT_EQ(IsCodeNameAccepted(n.text, n.level, &prefixed), n.accepted) << n.text;
    EXPECT_EQ(prefixed, n.prefixed) << n.text;
  }
  SetCodeNameSecondListForTesting(true);
  // The second list replaces the first and does not extend it: garnet is now accepted and aurora
  // no longer is. The third argument may be null.
  EXPECT_TRUE(IsCodeNameAccepted("GARNET", 1, nullptr));
  EXPECT_FALSE(IsCodeNameAccepted("aurora", 1, nullptr));
  // Takes back the override, so that later tests in the process do not run with the second list.
  SetCodeNameSecondListForTesting(std::nullopt);

  // Must come before the table below, where "custom-scheme:thing" is allowed for kind 3 and the
  // unregistered "other-scheme:thing" is not.
  render_common::RegisterText("custom-scheme");
  struct Url {
    const char* text;
    int32_t kind;
    bool allowed;
  };
  // Kind 0 refuses files and kind 1 takes them as well as web addresses, but not text that is no
  // URL. An unknown kind such as 7 allows not even a plain web address.
  for (const Url& u : {Url{"https://brontile.test/", 0, true}, Url{"file:///tmp/x", 0, false},
                       Url{"file:///tmp/x", 1, true}, Url{"https://brontile.test/", 1, true},
                       Url{"not a url", 1, false}, Url{"data:text/plain,x", 2, true},
                       Url{"brontile-archive://app/index.html", 3, true}, Url{"custom-scheme:thing", 3, true},
                       Url{"other-scheme:thing", 3, false}, Url{"https://brontile.test/", 7, false}}) {
    EXPECT_EQ(IsUrlAllowedForKind(net::Url::Parse(u.text), u.kind), u.allowed) << u.text << " " << u.kind;
  }

  EXPECT_EQ(ReplaceHyphensWithUnderscores("zh-Hant-TW"), "zh_Hant_TW");
  EXPECT_EQ(ReplaceHyphensWithUnderscores("de"), "de");
  // The locale depends on the machine, so only the absence of hyphens can be checked.
  EXPECT_EQ(LocaleTextWithUnderscores().find('-'), std::string::npos);

  // A tie goes down: 3 lies midway between 2 and 4 and gives 2, and 12 gives 8. For 13 the
  // distances are 5 to 8 and 3 to 16, so it gives 16. Zero stays 0.
  for (const auto& [mib, rounded] : std::vector<std::pair<uint64_t, uint64_t>>{
           {0, 0}, {1, 1}, {2, 2}, {3, 2}, {5, 4}, {6, 4}, {7, 8}, {12, 8}, {13, 16}, {16384, 16384}}) {
    EXPECT_EQ(RoundToNearerPowerOfTwo(mib), rounded) << mib;
  }
  ComputeMemoryDerivedLimit();
  const float limit = MemoryDerivedLimit();
  EXPECT_GT(limit, 0.0f);
  EXPECT_LE(limit, kMemoryLimitMaximum);
  // Repeats the calculation for the memory of this machine: MiB rounded to a power of two, times
  // the factor, and no more than the maximum.
  EXPECT_EQ(limit, std::min(RoundToNearerPowerOfTwo(PhysicalMemoryMiB()) * kMemoryLimitFactor, kMemoryLimitMaximum));
  // Computing the limit a second time must not change it.
  ComputeMemoryDerivedLimit();
  EXPECT_EQ(MemoryDerivedLimit(), limit);
}

// --- kind tables ---------------------------------------------------------------------------------

class ExcludeIds : public KindDecisionContext {
 public:
  // Stands in for the decision maker: it excludes the ids it was given and notes the location it
  // was asked about.
  explicit ExcludeIds(std::set<int32_t> ids) : ids_(std::move(ids)) {}
  bool IsIdExcludedAt(int32_t id, std::string_view location) const override {
    seen_location = std::string(location);
    return ids_.count(id) != 0;
  }
  // Mutable because the interface's method is const and the test still has to see what was passed
  // in.
  mutable std::string seen_location;

 private:
  std::set<int32_t> ids_;
};

// Lists the kinds from 30 down to 0, the reverse of their natural order. Results that follow the
// registry can then be told from results that were sorted.
std::vector<KindRegistryEntry> EveryKind() {
  std::vector<KindRegistryEntry> registry;
  for (int32_t kind = kRegistryKindCount - 1; kind >= 0; --kind) registry.push_back({kind, "k" + std::to_string(kind)});
  return registry;
}

TEST(KindTablesTest, TheTablesAndTheirInverse) {
  const std::vector<KindId>& table = GetKindIdTable();
  ASSERT_EQ(table.size(), 27u);
  // Strictly ascending, so no kind appears twice in the table.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].kind, table[i].kind);
  // These four have no id, which is why the table holds 27 rows for 31 kinds. A lookup answers -1
  // for them.
  for (int32_t kind : {7, 17, 24, 26}) EXPECT_EQ(FindIdOfKind(kind), -1) << kind;
  EXPECT_EQ(FindIdOfKind(30), 0x70);
  // Four ids are shared by two kinds each; any other id must lead back to a single kind. With 27
  // rows and four pairs, 27 - 4 = 23 ids are left.
  for (const auto& [id, kinds] : GetInverseKindIdMap()) {
    const std::set<int32_t> shared = id == 0x36 ? std::set<int32_t>{0, 19}
                                     : id == 0x35 ? std::set<int32_t>{1, 20}
                                     : id == 0x40 ? std::set<int32_t>{2, 21}
                                     : id == 0x3f ? std::set<int32_t>{3, 22}
                                                  : std::set<int32_t>{};
    if (!shared.empty()) {
      EXPECT_EQ(kinds, shared) << id;
    } else {
      EXPECT_EQ(kinds.size(), 1u) << id;
    }
  }
  EXPECT_EQ(GetInverseKindIdMap().size(), 23u);
}

TEST(KindTablesTest, ListingsByKindWithAndWithoutADecisionContext) {
  const std::vector<KindRegistryEntry> registry = EveryKind();
  const net::Url location = net::Url::Parse("https://brontile.test/page");
  std::vector<std::string> names;
  ListAllowedKindNames(registry, nullptr, location, &names);
  // Without a context four of the 31 kinds are left out by a fixed rule, which leaves 27.
  EXPECT_EQ(names.size(), 27u);
  for (const char* left_out : {"k8", "k10", "k12", "k27"})
    EXPECT_EQ(std::count(names.begin(), names.end(), left_out), 0) << left_out;
  // The first name is that of the registry's first entry, so the listing keeps the registry's
  // order.
  EXPECT_EQ(names.front(), "k30");

  // With a context, a kind without an id ends the process, as the death check below shows. The
  // registry is therefore cut down to kinds that have one.
  std::vector<KindRegistryEntry> with_ids;
  for (const KindRegistryEntry& e : registry)
    if (FindIdOfKind(e.kind) >= 0) with_ids.push_back(e);
  ExcludeIds context({0x36, 0x70});
  names.clear();
  ListAllowedKindNames(with_ids, &context, location, &names);
  // Id 0x36 stands for kinds 0 and 19 and id 0x70 for kind 30, so 27 - 3 = 24 remain. The four
  // kinds left out above are listed here, since the context decides in place of the fixed rule.
  EXPECT_EQ(names.size(), 24u);
  for (const char* left_out : {"k0", "k19", "k30"})
    EXPECT_EQ(std::count(names.begin(), names.end(), left_out), 0) << left_out;
  EXPECT_EQ(context.seen_location, "https://brontile.test/page");
  names.clear();
  EXPECT_DEATH(ListAllowedKindNames({{7, "seven"}}, &context, location, &names), "");

  // Indexed by kind, so it needs one place for each kind of the registry.
  bool flags[kRegistryKindCount] = {};
  flags[3] = flags[30] = true;
  std::vector<uint32_t> kinds;
  SelectFlaggedKinds(registry, flags, &kinds);
  // In registry order again, 30 before 3, and not in the order of the flags.
  EXPECT_EQ(kinds, (std::vector<uint32_t>{30, 3}));
  // Kind 31 is one past the end of `flags`. The process ends instead of reading beyond the array.
  EXPECT_DEATH(SelectFlaggedKinds({{31, "past"}}, flags, &kinds), "");
}

// One scheme is listed as a whole, with any host. For the other, host and path must match: a query
// is ignored, but a further path segment or another scheme with the same host and path is not
// accepted. Text that does not parse as a URL is never listed.
TEST(KindTablesTest, OnlyValidUrlsOfTheFixedListArePrivileged) {
  for (const auto& [text, listed] : std::vector<std::pair<const char*, bool>>{
           {"bt-internal://anything", true},
           {"bt-app://settings/sync", true},
           {"bt-app://settings/sync?tab=2", true},
           {"bt-app://settings/permissions", true},
           {"bt-app://settings/other", false},
           {"https://settings/sync", false},
           {"bt-app://settings/sync/more", false},
           {"bt-internal", false},
           {"", false}}) {
    EXPECT_EQ(IsUrlOnFixedList(net::Url::Parse(text)), listed) << text;
  }
}

// --- outside inputs ------------------------------------------------------------------------------

// The seeds reach both sides of each reader: what their names promise reads, the rest is refused.
TEST(RenderRecordsSeedsTest, EachSeedIsReadOrRefusedAsItsNameSays) {
  struct Seed {
    const char* name;
    // For nodes that ask for validation and for all operations, this means that the reader and the
    // row both accept the seed; for the other kinds the reader alone decides.
    bool read;
  };
  for (const Seed& seed : {Seed{"node-full", true}, Seed{"node-unvalidated", true}, Seed{"node-broken-runs", false},
                           Seed{"node-styled-without-20", false}, Seed{"op-inset", true},
                           Seed{"op-negative-inset", false}, Seed{"op-negative-amount", false}, Seed{"op-clip-3", true},
                           Seed{"op-clip-4", false}, Seed{"op-matrix", true}, Seed{"op-rects", true},
                           Seed{"op-bad-effect", false}, Seed{"op-effect-without-bytes", true},
                           Seed{"effect-image", true}, Seed{"effect-picture-missing", false},
                           Seed{"state-child", true}, Seed{"state-bad-mode", false}, Seed{"painted-image", true},
                           Seed{"painted-plain", true}}) {
    // The directory is a macro that must be defined when the test is compiled.
    std::FILE* file = std::fopen((std::string(RENDER_RECORDS_SEEDS_DIR) + "/" + seed.name).c_str(), "rb");
    ASSERT_NE(file, nullptr) << seed.name;
    std::vector<uint8_t> bytes;
    // `c` is an int so that the byte 0xff is not taken for the end of the file.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    // The first byte is read below and taken off the size, so an empty file would make `size() -
    // 1` wrap around.
    ASSERT_FALSE(bytes.empty()) << seed.name;
    Message m(1, 0);
    // The same layout as in `FeedRenderRecordsInput`: the first byte is the selector, and what
    // follows is the payload of a message.
    const uint32_t at = m.Allocate(static_cast<uint32_t>(bytes.size() - 1));
    std::memcpy(m.data() + at, bytes.data() + 1, bytes.size() - 1);
    PayloadReader r(&m);
    bool read = false;
    // The low three bits choose the reader. Values without a case here leave `read` false, so such
    // a seed could only pass as a refused one.
    switch (bytes[0] & 7) {
      case 0: {
        AttributedNodeRecord node;
        // The row is consulted only when bit 3 of the first byte asks for it, so a seed without
        // that bit is judged by the reader alone.
        read = ReadAttributedNodeRecord(r, at, &node) && (!(bytes[0] & 8) || RowAccepts("ValidateAttributedNode", m, at));
        break;
      }
      case 2: {
        VisualOperationRecord op;
        // Here the row must agree whatever bit 3 says, unlike for nodes.
        read = ReadVisualOperationRecord(r, at, &op) && RowAccepts("ValidateVisualOperation", m, at);
        break;
      }
      case 3: {
        std::unique_ptr<ImageEffectObject> effect;
        read = ReadImageEffectInput(r, at, &effect);
        break;
      }
      case 4: {
        std::unique_ptr<OwnedStateRecord> state;
        read = ReadOwnedStateRecord(r, at, &state);
        break;
      }
      case 5: {
        PaintedValue value;
        read = ReadPaintedValue(r, at, &value);
        break;
      }
    }
    EXPECT_EQ(read, seed.read) << seed.name;
  }
}

TEST(RenderRecordsCorpusTest, EveryInputIsReadOrRefusedWithoutHarm) {
  // A record that differs after being written and read again aborts in `CheckSame`, so such an
  // input ends the process and is not reported as a failed expectation.
  ipc::bindings::testing::ExpectEveryCorpusFileRefusedAtMostOnce("BRONTILE_RENDER_RECORDS_CORPUS",
                                                                 ipc::bindings::testing::FeedRenderRecordsInput);
}

}  // namespace
}  // namespace ipc::bindings::render
