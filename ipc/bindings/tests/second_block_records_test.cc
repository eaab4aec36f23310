// The second block's document-load, load request and load start records, its shared struct
// writers and records, and the frame host link's nested values and replies: defaults, null
// pointers, the map rule (stably sorted, first of equal keys kept), records installed when their
// read fails, and each message's reading rule through the generated stub.
#include <strings.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/document_load.h"
#include "ipc/bindings/second_block/frame_host_values.h"
#include "ipc/bindings/second_block/shared_records.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

using testing::ReportWatch;

// Returns an offset rather than a pointer, so the result stays usable after later Allocate calls
// even if the buffer moves. The tests rely on the bytes after the header being zero: a struct
// straight from here has null pointers, zero numbers and clear flags.
uint32_t NewStruct(Message* m, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  InitStructHeader(m->data() + at, size);
  return at;
}

// The offset counts from the start of the message, header included, so parameter fields are
// reached as kMessageHeaderSize + n. The copy needs no alignment, but nothing checks the range.
// Name T when the literal's type is not the field's: a pointer field takes Put<uint64_t>, since a
// plain int would write only 4 of its 8 bytes.
template <typename T>
void Put(Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// T cannot be deduced from the arguments, so each caller names the width it expects on the wire.
template <typename T>
T Get(const Message& m, uint32_t at) {
  T v;
  std::memcpy(&v, m.data() + at, sizeof(T));
  return v;
}

// The serializer reports where it wrote through the fragment's offset. That offset is the text's
// array, ready to be passed to LinkOffset as a target.
uint32_t Text(Message* m, const std::string& text) {
  PayloadFragment f{m};
  SerializeStringAsByteArray(text, &f);
  return static_cast<uint32_t>(f.offset);
}

// An array {8 + width * n, n} with zeroed elements.
uint32_t Array(Message* m, uint32_t width, uint32_t count) {
  // The size word counts header and elements without padding: width 8 and count 2 give 8 + 16 =
  // 24. Element i starts at the returned offset + 8 + width * i. Since width is in bytes, packed
  // bit arrays have to be built by hand, as IdMap does.
  const uint32_t at = m->Allocate(8 + width * count);
  Put<uint32_t>(m, at, 8 + width * count);
  Put<uint32_t>(m, at + 4, count);
  return at;
}

// Pointers are stored as distances from their own field: a field at 40 holding 24 points to 64. A
// null field holds 0 and would yield the field's own offset, so null has to be tested with
// Get<uint64_t> instead.
uint32_t Target(const Message& m, uint32_t field) { return static_cast<uint32_t>(field + Get<uint64_t>(m, field)); }

// --- the document load record ---------------------------------------------------------------------

TEST(DocumentLoadRecordTest, DefaultsAndAStructOfNullPointers) {
  // The defaults are checked on a separate record first, so that the read below can be seen to
  // replace them with the wire's values.
  DocumentLoadRecord fresh;
  InitDocumentLoadRecord(&fresh);
  EXPECT_EQ(fresh.value_16, -1);
  EXPECT_EQ(fresh.value_17, -1);
  EXPECT_EQ(fresh.value_35, -1);
  EXPECT_TRUE(fresh.flag_31);

  Message m(1, 0);
  const uint32_t at = NewStruct(&m, 304);
  // These three members default to -1 and would read as 0 from an untouched struct, so 4, 5 and 6
  // can only come from these offsets.
  Put<int32_t>(&m, at + 104, 4);
  Put<int32_t>(&m, at + 108, 5);
  Put<int32_t>(&m, at + 184, 6);
  // The owner starts empty, so the read has to create the record as well as fill it.
  std::unique_ptr<DocumentLoadRecord> owner;
  ASSERT_TRUE(ReadDocumentLoadRecord(PayloadReader(&m), at, &owner));
  const DocumentLoadRecord& d = *owner;
  EXPECT_EQ(d.value_16, 4);
  EXPECT_EQ(d.value_17, 5);
  EXPECT_EQ(d.value_35, 6);
  EXPECT_FALSE(d.flag_31);  // the wire's bit, not the default
  EXPECT_FALSE(d.origin.has_value());
  EXPECT_FALSE(d.first_key.nonce.has_value());
  EXPECT_EQ(d.second_key.ancestor_bit, render_common::StoragePartitionKey{}.ancestor_bit);
  EXPECT_TRUE(d.policy.declarations.empty());
  EXPECT_EQ(d.policy.sandbox_flags, 0u);
  EXPECT_TRUE(d.urls.empty() && d.response_heads.empty() && d.entries.empty() && d.elements.empty() &&
              d.names.empty() && d.numbers.empty() && d.more_urls.empty() && d.text_flags.empty() &&
              d.id_flags.empty());
  EXPECT_TRUE(!d.triple && !d.word_block && !d.wide_lists && !d.tree && !d.url_lists && !d.five_flags);
  EXPECT_TRUE(!d.scaled && !d.value_45 && !d.detail && !d.token_pair && !d.text_53);
}

// The map struct {24, 0; +8 keys, +16 bits} of `keys` (4-byte ints) with `bits`.
uint32_t IdMap(Message* m, const std::vector<int32_t>& keys, uint8_t bits, uint32_t bit_count) {
  // Value i is bit i of `bits`. With 0b001 and three keys, the first key maps to true and the
  // other two to false.
  const uint32_t map = NewStruct(m, 24);
  const uint32_t k = Array(m, 4, static_cast<uint32_t>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) Put<int32_t>(m, static_cast<uint32_t>(k + 8 + 4 * i), keys[i]);
  // The size word is 9, an 8-byte header plus one byte of bits, while 16 bytes are allocated to
  // keep the message in 8-byte steps. One byte limits this helper to eight entries.
  const uint32_t b = m->Allocate(16);
  Put<uint32_t>(m, b, 9);
  Put<uint32_t>(m, b + 4, bit_count);
  Put<uint8_t>(m, b + 8, bits);
  LinkOffset(m, map + 8, k);
  LinkOffset(m, map + 16, b);
  return map;
}

// Both rules concern what a reader may drop: a repeated key loses its later entries, while a null
// array element must still occupy its index.
TEST(DocumentLoadRecordTest, MapsKeepTheFirstOfEqualKeysAndNullSlotsKeepTheirPlace) {
  Message m(1, 0);
  const uint32_t at = NewStruct(&m, 304);
  LinkOffset(&m, at + 248, IdMap(&m, {3, 1, 3}, 0b001, 3));  // 3 -> true, 1 -> false, 3 -> false
  LinkOffset(&m, at + 48, Array(&m, 8, 2));                 // two null response heads
  std::unique_ptr<DocumentLoadRecord> owner;
  ASSERT_TRUE(ReadDocumentLoadRecord(PayloadReader(&m), at, &owner));
  // The keys arrive as 3, 1, 3 and come out sorted. The true for 3 shows that the first entry won;
  // keeping the last would give false.
  EXPECT_EQ(owner->id_flags, (IdFlagMap{{1, false}, {3, true}}));
  ASSERT_EQ(owner->response_heads.size(), 2u);
  EXPECT_EQ(owner->response_heads[0], nullptr);
  EXPECT_EQ(owner->response_heads[1], nullptr);

  // Key and value counts that differ fail the read.
  Message uneven(1, 0);
  // The owner still holds the successful record from above, with two map entries. The empty map
  // after this failure therefore shows that a new record was installed, not that the old one was
  // left alone.
  const uint32_t bad = NewStruct(&uneven, 304);
  // Three keys are paired with a bit count of 2, so the third key has no value.
  LinkOffset(&uneven, bad + 248, IdMap(&uneven, {3, 1, 3}, 0, 2));
  EXPECT_FALSE(ReadDocumentLoadRecord(PayloadReader(&uneven), bad, &owner));
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(owner->id_flags.empty());
}

// Members are read in member order, which is not offset order: member 29 at offset 160 comes
// before members 30 and 31 at offsets 32 and 33. A failure in 29 must leave 30, 31 and 35 unread
// even though their bytes are valid.
TEST(DocumentLoadRecordTest, AFailingMemberLeavesTheRestAtTheirDefaultsInstalled) {
  Message m(1, 0);
  const uint32_t at = NewStruct(&m, 304);
  Put<int64_t>(&m, at + 144, 9);    // member 27, read before the failure
  // Each wire value below is the opposite of, or different from, its member's default, so a member
  // read by mistake after the failure would show up in the expectations.
  Put<uint8_t>(&m, at + 32, 0x80);  // member 30
  Put<uint8_t>(&m, at + 33, 0x00);  // member 31 (false on the wire)
  Put<int32_t>(&m, at + 184, 8);    // member 35
  const uint32_t names = Array(&m, 8, 1);
  // The distance of 0x100000 is counted from the element itself and lands about 1 MiB further on,
  // far beyond this small message.
  Put<uint64_t>(&m, names + 8, 0x100000);  // member 29's only text lies outside the message
  LinkOffset(&m, at + 160, names);
  // An owner that already holds a record checks the replacement: the old text must vanish although
  // the read fails.
  auto owner = std::make_unique<DocumentLoadRecord>();
  owner->text_8 = "replaced";
  EXPECT_FALSE(ReadDocumentLoadRecord(PayloadReader(&m), at, &owner));
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->text_8, "");
  EXPECT_EQ(owner->value_27, 9);
  EXPECT_FALSE(owner->flag_30);
  // The default is true and the wire holds 0, so true here proves that the member was not reached.
  EXPECT_TRUE(owner->flag_31);
  EXPECT_EQ(owner->value_35, -1);
}

// A node {48, 0; +8 value} linked from `field`; with `children`, its detail {32, 0; +24 an array
// of two child slots, the second left empty}: returns the first slot.
uint32_t Node(Message* m, uint32_t field, int32_t value, bool children) {
  // Returning the child slot lets calls nest, each result serving as the field into which the next
  // node is linked.
  const uint32_t node = NewStruct(m, 48);
  LinkOffset(m, field, node);
  Put<int32_t>(m, node + 8, value);
  // A leaf keeps a null detail pointer. Its 0 is not a slot and must not be passed on as a field.
  if (!children) return 0;
  const uint32_t detail = NewStruct(m, 32);
  LinkOffset(m, node + 40, detail);
  const uint32_t slots = Array(m, 8, 2);
  LinkOffset(m, detail + 24, slots);
  return slots + 8;
}

TEST(DocumentLoadRecordTest, ATreeThreeLevelsDeepIsReadAndFreedWhole) {
  Message m(1, 0);
  const uint32_t at = NewStruct(&m, 304);
  // The innermost call runs first: value 1 is linked at the record's own field, value 2 into the
  // first slot of 1, and value 3 into the first slot of 2.
  Node(&m, Node(&m, Node(&m, at + 264, 1, true), 2, true), 3, false);
  std::unique_ptr<DocumentLoadRecord> owner;
  ASSERT_TRUE(ReadDocumentLoadRecord(PayloadReader(&m), at, &owner));
  const TreeNodeRecord& root = *owner->tree;
  ASSERT_TRUE(root.detail);
  ASSERT_EQ(root.detail->children.size(), 2u);
  EXPECT_EQ(root.detail->children[1], nullptr);
  const TreeNodeRecord& second = *root.detail->children[0];
  EXPECT_EQ(second.value, 2);
  EXPECT_EQ(second.detail->children[0]->value, 3);
  EXPECT_FALSE(second.detail->children[0]->detail);
  // The owner will still delete the record when the test ends, so the explicit teardown has to
  // leave it fit to be destroyed again. The null tree pointer checked next is part of that.
  DestroyDocumentLoadRecord(owner.get());  // the address sanitizer checks that nothing stays behind
  EXPECT_EQ(owner->tree, nullptr);
}

// --- load request and load start records ------------------------------------------------------------

TEST(LoadRecordsTest, RequestDefaultsGiveWayToTheWire) {
  // Defaults are taken from an initialized record first: the method and value_6 are non-empty
  // there, so the read must overwrite them rather than merely fill gaps.
  LoadRequestRecord fresh;
  InitLoadRequestRecord(&fresh);
  EXPECT_EQ(fresh.method, "GET");
  EXPECT_EQ(fresh.value_6, 7u);
  EXPECT_FALSE(fresh.url.is_valid());

  Message m(1, 0);
  const uint32_t at = NewStruct(&m, 136);
  Put<uint32_t>(&m, at + 44, 3);
  LinkOffset(&m, at + 80, Text(&m, "POST"));
  const uint32_t kind = NewStruct(&m, 24);
  // An out-of-range kind does not fail the read; 9 is folded to 1 and the rest of the request is
  // still accepted.
  Put<uint32_t>(&m, kind + 16, 9);  // past the enumeration: read as 1
  LinkOffset(&m, at + 32, kind);
  std::unique_ptr<LoadRequestRecord> owner;
  ASSERT_TRUE(ReadLoadRequestRecord(PayloadReader(&m), at, &owner));
  EXPECT_EQ(owner->value_6, 3u);
  EXPECT_EQ(owner->method, "POST");
  EXPECT_EQ(owner->url_kind->kind, 1u);
  EXPECT_EQ(owner->body, nullptr);
  // The pointer for this pair was never linked, and a null one reads as empty text and zero
  // numbers instead of failing.
  EXPECT_EQ(owner->text_numbers.text, "");
  EXPECT_EQ(owner->text_numbers.first, 0u);
}

TEST(LoadRecordsTest, TypedTokensAndTheStartRecord) {
  Message m(1, 0);
  const uint32_t field = m.Allocate(8);
  // The token starts engaged so that a null field is seen to clear it, not just to leave an empty
  // optional empty.
  std::optional<TypedToken> token = Token{1, 2};
  ASSERT_TRUE(ReadOptionalTypedToken(PayloadReader(&m), field, &token));
  EXPECT_FALSE(token.has_value());

  // Two levels of pointers are needed: the field leads to a 16-byte holder, whose pointer at 8
  // leads to the 24-byte token with its halves at 8 and 16.
  const uint32_t holder = NewStruct(&m, 16);
  const uint32_t zero = NewStruct(&m, 24);
  LinkOffset(&m, holder + 8, zero);
  LinkOffset(&m, field, holder);
  // A token that is present but has both halves zero is refused, unlike the null field above,
  // which means no token.
  EXPECT_FALSE(ReadOptionalTypedToken(PayloadReader(&m), field, &token));
  // Patching one half in place is enough to make the same message readable: {0, 5} is accepted, so
  // only both halves being zero counts as empty.
  Put<uint64_t>(&m, zero + 16, 5);
  ASSERT_TRUE(ReadOptionalTypedToken(PayloadReader(&m), field, &token));
  EXPECT_EQ(token, (Token{0, 5}));

  // Null pointers at 8, 72 and 88; member 9 is the wire's 0, not its default 1.
  Message start(1, 0);
  const uint32_t at = NewStruct(&start, 112);
  std::unique_ptr<LoadStartRecord> owner;
  ASSERT_TRUE(ReadLoadStartRecord(PayloadReader(&start), at, &owner));
  EXPECT_FALSE(owner->token || owner->option || owner->window);
  EXPECT_EQ(owner->value_9, 0u);
  LoadStartRecord made;
  InitLoadStartRecord(&made);
  EXPECT_EQ(made.value_9, 1u);
  // The null pointer passed after the option becomes `values`, and the option text is checked
  // beside it, so that an absent and a present nested value are both covered.
  MakeLoadStartRecord(&made, std::nullopt, "a", 1, true, 2, 3, false, false, 4, net::Url(), "b", net::Url(),
                      StartOptionRecord{"c"}, nullptr, std::nullopt, 5, 6, 7, true, false, true);
  EXPECT_EQ(made.values, nullptr);
  EXPECT_EQ(made.option->text, "c");
  DestroyLoadStartRecord(&made);
}

// --- shared struct writers --------------------------------------------------------------------------

TEST(SharedWritersTest, FlagsTokenUnionAndEmptyValueArray) {
  Message m(1, 0);
  auto flags = std::make_unique<NamedFlagsRecord>();
  // The three booleans share the byte at 28, one bit each from bit 0: true, false, true gives 1 +
  // 4 = 0x05.
  MakeNamedFlagsRecord(flags.get(), "n", 1, 2, 3, true, false, true, 4);
  PayloadFragment f{&m};
  SerializeNamedFlagsRecord(flags, &f);
  ASSERT_GE(f.offset, 0);
  EXPECT_EQ(Get<uint8_t>(m, static_cast<uint32_t>(f.offset + 28)), 0x05);
  std::unique_ptr<NamedFlagsRecord> back;
  ASSERT_TRUE(ReadNamedFlagsRecord(PayloadReader(&m), static_cast<uint64_t>(f.offset), &back));
  EXPECT_EQ(*back, *flags);
  // An empty owner writes nothing and leaves the fragment at its initial -1.
  PayloadFragment none{&m};
  SerializeNamedFlagsRecord(std::unique_ptr<NamedFlagsRecord>(), &none);
  EXPECT_EQ(none.offset, -1);

  Message u(1, 0);
  // The union sits inline in space the caller has reserved. The serializer fills these 16 bytes in
  // place and appends only what the union points to.
  const uint32_t at = u.Allocate(16);
  // The size is noted before writing because the wrapper's expected place depends on it: the next
  // multiple of 8, so 29 would become 32 and 32 would stay 32.
  const uint32_t written = u.size();
  render_common::SerializeTokenUnion16(render_common::TwoKindToken{base::RandomToken::Create(), 1}, &u, at);
  EXPECT_EQ(Get<uint32_t>(u, at), 16u);
  EXPECT_EQ(Get<uint32_t>(u, at + 4), 1u);
  const uint32_t wrapper = Target(u, at + 8);
  EXPECT_EQ(wrapper, (written + 7) / 8 * 8);
  EXPECT_EQ(Get<uint32_t>(u, wrapper), 16u);
  // The second alternative goes through a 16-byte wrapper struct, and the token itself follows
  // directly after it: 24 bytes, made of a header and two 8-byte halves.
  EXPECT_EQ(Target(u, wrapper + 8), wrapper + 16);
  EXPECT_EQ(Get<uint32_t>(u, wrapper + 16), 24u);

  Message p(1, 0);
  // The record's value list is left empty. It must still be written as a real array of size 8 and
  // count 0, not as a null pointer.
  auto policy = std::make_unique<FrameOriginPolicyRecord>();
  policy->origin = net::Origin::Create(net::Url::Parse("https://a.test/"));
  PayloadFragment pf{&p};
  SerializeFrameOriginPolicyRecord(policy, &pf);
  const uint32_t values = Target(p, static_cast<uint32_t>(pf.offset + 56));
  EXPECT_EQ(Get<uint32_t>(p, values), 8u);
  EXPECT_EQ(Get<uint32_t>(p, values + 4), 0u);
}

TEST(SharedWritersTest, AbsentValuesWriteNothingAndListsTheirCounts) {
  Message m(1, 0);
  PayloadFragment none{&m};
  SerializeTextNumberPair(std::nullopt, &none);
  SerializeUrlIntRecord(std::unique_ptr<UrlIntRecord>(), &none);
  EXPECT_EQ(none.offset, -1);

  UnionListRecord list;
  // Union elements lie inline at 16 bytes each, so two of them make an array of 8 + 32 = 40 bytes,
  // and element 1 starts at 8 + 16 within it.
  list.values = {base::VariantValue(1), base::VariantValue(std::string("two"))};
  list.number = -3;
  // Only the second flag is set, so the shared byte at 24 must read 0x02, which pins the bit
  // order.
  list.second = true;
  PayloadFragment f{&m};
  SerializeUnionListRecord(list, &f);
  const uint32_t at = static_cast<uint32_t>(f.offset);
  const uint32_t values = Target(m, at + 8);
  EXPECT_EQ(Get<uint32_t>(m, values), 8u + 2 * 16);
  EXPECT_EQ(Get<uint32_t>(m, values + 4), 2u);
  EXPECT_EQ(Get<int64_t>(m, at + 16), -3);
  EXPECT_EQ(Get<uint8_t>(m, at + 24), 0x02);
  base::VariantValue second;
  ASSERT_TRUE(ReadUnionValue(PayloadReader(&m), values + 8 + 16, &second));
  EXPECT_EQ(second, base::VariantValue(std::string("two")));

  TextGroupListPair groups;
  // An empty owner and an owner of a default record must stay distinct on the wire: the first
  // becomes a zero slot, the second a pointer to a full 56-byte struct. Both count as elements.
  groups.first.push_back(nullptr);
  groups.first.push_back(std::make_unique<TextGroupRecord>());
  PayloadFragment g{&m};
  SerializeTextGroupListPair(groups, &g);
  const uint32_t first = Target(m, static_cast<uint32_t>(g.offset + 8));
  EXPECT_EQ(Get<uint32_t>(m, first + 4), 2u);
  EXPECT_EQ(Get<uint64_t>(m, first + 8), 0u);  // the empty owner: a null element
  EXPECT_EQ(Get<uint32_t>(m, Target(m, first + 16)), 56u);
  EXPECT_EQ(Get<uint64_t>(m, Target(m, first + 16) + 48), 0u);  // no optional text
}

// --- shared records ------------------------------------------------------------------------------------

TEST(SharedRecordsTest, CaseFoldingAgreesWithTheCLocale) {
  // strcasecmp depends on the process locale. Fixing it to C limits its folding to the ASCII
  // letters, which is what the comparison under test is measured against.
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(StringLessIgnoringAsciiCase("ABC", "abd"));
  // Texts that differ only in case must compare as not less in both directions; a map treats them
  // as the same key only then.
  EXPECT_FALSE(StringLessIgnoringAsciiCase("abc", "ABC"));
  EXPECT_FALSE(StringLessIgnoringAsciiCase("ABC", "abc"));
  EXPECT_TRUE(StringLessIgnoringAsciiCase("ab", "abc"));
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(285);
  // The signs next to the letter ranges catch off-by-one range checks, and those between Z and a
  // catch folding the wrong way: '_' (0x5f) sorts before 'a' (0x61) but after 'A' (0x41). There is
  // no zero byte, so c_str() passes the whole text to strcasecmp.
  const std::string alphabet = "aAbBzZ[_`@{~09 \x01\x7f";
  for (int i = 0; i < 20000; ++i) {
    std::string a, b;
    // Lengths run from 0 to 4, short enough that empty texts, equal pairs and prefixes turn up
    // often.
    for (int n = random() % 5; n > 0; --n) a += alphabet[random() % alphabet.size()];
    for (int n = random() % 5; n > 0; --n) b += alphabet[random() % alphabet.size()];
    ASSERT_EQ(StringLessIgnoringAsciiCase(a, b), strcasecmp(a.c_str(), b.c_str()) < 0) << a << " " << b;
  }
}

TEST(SharedRecordsTest, TextMapsKeepTheFirstKeyAndImageSizesStayPartlyRead) {
  Message m(1, 0);
  const uint32_t field = m.Allocate(8);
  const uint32_t map = NewStruct(&m, 24);
  LinkOffset(&m, field, map);
  PayloadFragment keys{&m}, values{&m};
  // The first two keys fold to the same text, so the pair "accept" and "2" is dropped, while
  // "Host" must still be matched with the third value.
  SerializeStringArray({"Accept", "accept", "Host"}, &keys);
  LinkPointer(&m, map + 8, keys);
  SerializeStringArray({"1", "2", "3"}, &values);
  LinkPointer(&m, map + 16, values);
  CaseInsensitiveTextMap read;
  ASSERT_TRUE(ReadCaseInsensitiveTextMap(PayloadReader(&m), field, &read));
  EXPECT_EQ(read, (CaseInsensitiveTextMap{{"Accept", "1"}, {"Host", "3"}}));

  Message i(1, 0);
  const uint32_t at = NewStruct(&i, 32);
  Put<uint32_t>(&i, at + 16, 12);
  const uint32_t sizes = Array(&i, 8, 1);
  const uint32_t size = NewStruct(&i, 16);
  // A negative dimension makes the nested size unreadable, and with it the whole list.
  Put<int32_t>(&i, size + 8, -1);
  LinkOffset(&i, sizes + 8, size);
  LinkOffset(&i, at + 24, sizes);
  std::unique_ptr<ImageSizesRecord> owner;
  EXPECT_FALSE(ReadImageSizesRecord(PayloadReader(&i), at, &owner));
  ASSERT_NE(owner, nullptr);
  // The number at 16 was read before the sizes failed, and the partly filled record is handed over
  // with it in place.
  EXPECT_EQ(owner->value, 12u);
}

// A bitmap struct of 2 x 2 RGBA pixels with `row_bytes` and `bytes` pixel bytes.
uint32_t BitmapStruct(Message* m, int32_t color_type, uint64_t row_bytes, uint32_t bytes) {
  const uint32_t at = NewStruct(m, 48);
  Put<int32_t>(m, at + 8, 2);
  Put<int32_t>(m, at + 12, 2);
  Put<int32_t>(m, at + 16, color_type);
  Put<int32_t>(m, at + 20, 2);
  Put<uint64_t>(m, at + 24, row_bytes);
  // With `bytes` 0 this is an empty but non-null array, which the shared region test uses when the
  // pixels come from elsewhere.
  const uint32_t pixels = Array(m, 1, bytes);
  // Each byte holds its own index, so any pixel byte tells which offset it was copied from.
  for (uint32_t i = 0; i < bytes; ++i) Put<uint8_t>(m, pixels + 8 + i, static_cast<uint8_t>(i));
  LinkOffset(m, at + 32, pixels);
  return at;
}

TEST(SharedRecordsTest, BitmapsCheckTheirStrideAndByteCount) {
  // The expected byte count is stride * (height - 1) + width * 4. For two rows of two pixels, a
  // stride of 8 needs 8 + 8 = 16 bytes and a stride of 12 needs 12 + 8 = 20. The stride itself
  // must be at least 2 * 4 = 8.
  struct Case {
    const char* name;
    int32_t color_type;
    uint64_t row_bytes;
    uint32_t bytes;
    bool read;
  } cases[] = {
      {"rows of 8 bytes, 16 in all", 4, 8, 16, true},
      {"padded rows: the last row is not padded", 4, 12, 20, true},
      {"a stride below the width's bytes", 4, 4, 8, false},
      {"a byte count that differs", 4, 8, 15, false},
      {"a colour type past the last", 99, 8, 16, false},
      {"the unknown colour type", 0, 8, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m(1, 0);
    const uint32_t at = BitmapStruct(&m, c.color_type, c.row_bytes, c.bytes);
    graphics::Bitmap bitmap;
    InitBitmap(&bitmap);
    ASSERT_EQ(ReadBitmapStruct(PayloadReader(&m), at, &bitmap), c.read);
    if (c.read) {
      EXPECT_EQ(bitmap.width(), 2);
      // The byte at offset row_bytes begins the second row. Finding its own index there, 8 or 12,
      // shows that the padding was kept and not squeezed out.
      EXPECT_EQ(static_cast<const uint8_t*>(bitmap.pixels())[c.row_bytes], c.row_bytes);
    } else {
      EXPECT_EQ(bitmap.pixels(), nullptr);
    }
    DestroyBitmap(&bitmap);
  }
}

TEST(SharedRecordsTest, BitmapPixelsMayComeInASharedRegion) {
  testing::EnsureTestSetUp();
  // With a stride of 8 the two rows need exactly 16 bytes, so 16 is the smallest region that fits
  // and 12 falls short by half a row.
  for (uint64_t size : {16u, 12u}) {
    SCOPED_TRACE(size);
    Message m(1, 0);
    const uint32_t at = BitmapStruct(&m, 4, 8, 0);
    SharedRegion region = SharedRegion::Create(size);
    ASSERT_TRUE(region.valid());
    uint8_t* mapped = region.Map();
    ASSERT_NE(mapped, nullptr);
    // The values start at 0x40 so they cannot be confused with the small indices used for inline
    // pixels; byte 15 becomes 0x4f.
    for (uint64_t i = 0; i < size; ++i) mapped[i] = static_cast<uint8_t>(0x40 + i);
    SharedRegion::Unmap(mapped);
    PayloadFragment f{&m};
    SerializeSharedRegion(region, &f);
    // The region is linked at 40, beside the inline array at 32, which stays present but empty.
    LinkPointer(&m, at + 40, f);
    graphics::Bitmap bitmap;
    const bool read = ReadBitmapStruct(PayloadReader(&m), at, &bitmap);
    EXPECT_EQ(read, size == 16);  // 12 bytes do not hold 2 x 2 RGBA pixels
    if (read) { EXPECT_EQ(static_cast<const uint8_t*>(bitmap.pixels())[15], 0x4f); }
  }
}

// --- the frame host link's nested values and replies ----------------------------------------------------

class NestedFrameHost : public FrameHostLinkDefaults {
 public:
  // Messages without an override below are noted here, so `calls` staying empty means that nothing
  // was dispatched at all.
  void OnDefault(uint32_t ordinal) override { calls.push_back(ordinal); }
  void Ordinal47(bool, bool, FrameIntRect rect, int32_t) override {
    calls.push_back(47);
    int_rect = rect;
  }
  void Ordinal49(UnboundRemote, FrameIntRect, int32_t a, double b, int32_t c, FrameInt64List, bool, bool) override {
    calls.push_back(49);
    // The values are stored in parameter order, which lets the test compare it with the different
    // order of the fields on the wire.
    order = {static_cast<double>(a), b, static_cast<double>(c)};
  }
  void Ordinal53(FrameTokenVariant token, std::unique_ptr<NamedFlagsRecord>) override {
    calls.push_back(53);
    variant_empty = !token.has_value();
  }
  void Ordinal54(FrameWrappedToken token) override {
    calls.push_back(54);
    wrapped = token;
  }
  void Ordinal44(bool flag, Ordinal44Callback callback) override {
    calls.push_back(44);
    bool_value = flag;
    // The reply is run at once, inside the dispatch. The case for 44 passes a null responder, so
    // this also runs with nowhere to send the answer.
    std::move(callback).Run();
  }
  std::vector<uint32_t> calls;
  FrameIntRect int_rect;
  std::vector<double> order;
  bool variant_empty = false;
  // The members start at values the checks do not expect, here an engaged token and below a true
  // flag, so a passing check proves that the dispatch wrote them.
  FrameWrappedToken wrapped = Token{9, 9};
  bool bool_value = true;
};

TEST(FrameHostNestedTest, EachMessageReadsByItsRule) {
  testing::EnsureTestSetUp();
  // A real pipe end is needed by the case for 49, whose first parameter is a remote. Its lambda
  // captures it by reference, so it has to outlive the loop.
  UnboundRemote remote;
  UnboundReceiver receiver;
  ASSERT_TRUE(CreateMessagePipe(&remote, &receiver));
  // Each case builds its message only when its turn comes. `check` may be null for a refused case,
  // because that branch does not call it.
  struct Case {
    const char* name;
    std::function<Message()> build;
    int refused_ordinal;  // -1: dispatched
    std::function<void(const NestedFrameHost&)> check;
  } cases[] = {
      {"47 clamps the right edge",
       [] {
         // The right edge would be 10 + 0x7fffffff, which overflows a 32-bit int. The width is cut
         // to 0x7fffffff - 10 = 2147483637 and the message still goes through.
         Message m(kFrameHostLink_Ordinal47Id, 0);
         SerializeFrameHostLink_Ordinal47_Params(&m, true, false, RectValue{10, 0, 0x7fffffff, 1}, 3);
         return m;
       },
       -1, [](const NestedFrameHost& h) { EXPECT_EQ(h.int_rect.width, 0x7fffffff - 10); }},
      {"47 refuses a negative width",
       [] {
         Message m(kFrameHostLink_Ordinal47Id, 0);
         SerializeFrameHostLink_Ordinal47_Params(&m, true, false, RectValue{0, 0, -1, 1}, 3);
         return m;
       },
       47, nullptr},
      {"23 refuses a float width of -0.5",
       [] {
         // The sign has to be tested on the float itself: -0.5 truncated to an integer would be 0
         // and would pass.
         Message m(kFrameHostLink_Ordinal23Id, 0);
         std::unique_ptr<FrameRegionRecord> none;
         SerializeFrameHostLink_Ordinal23_Params(&m, FloatRect{0, 0, -0.5f, 1}, none);
         return m;
       },
       23, nullptr},
      {"54 refuses an all-zero token",
       [] {
         // The pointers are present here and only the token's value is bad, in contrast to the
         // next case, where the outer pointer is null.
         Message m(kFrameHostLink_Ordinal54Id, 0);
         SerializeFrameHostLink_Ordinal54_Params(&m, Token{0, 0});
         return m;
       },
       54, nullptr},
      {"54 with the outer pointer 0 passes a disengaged token",
       [] {
         Message m(kFrameHostLink_Ordinal54Id, 0);
         SerializeFrameHostLink_Ordinal54_Params(&m, std::nullopt);
         return m;
       },
       -1, [](const NestedFrameHost& h) { EXPECT_FALSE(h.wrapped.has_value()); }},
      {"53 with a union of size 0 passes an empty variant",
       [] {
         Message m(kFrameHostLink_Ordinal53Id, 0);
         std::unique_ptr<NamedFlagsRecord> none;
         SerializeFrameHostLink_Ordinal53_Params(&m, std::nullopt, none);
         return m;
       },
       -1, [](const NestedFrameHost& h) { EXPECT_TRUE(h.variant_empty); }},
      {"49 hands the float at 32 before the integer at 28",
       [&remote] {
         // In offset order the last integer precedes the double, while the method takes the double
         // first. Three distinct values expose a swap.
         Message m(kFrameHostLink_Ordinal49Id, 0);
         SerializeFrameHostLink_Ordinal49_Params(&m, remote, RectValue{}, 1, 2.5, 3, {}, false, false);
         EXPECT_EQ(Get<int32_t>(m, kMessageHeaderSize + 28), 3);
         EXPECT_EQ(Get<double>(m, kMessageHeaderSize + 32), 2.5);
         return m;
       },
       -1, [](const NestedFrameHost& h) { EXPECT_EQ(h.order, (std::vector<double>{1, 2.5, 3})); }},
      {"44 takes only bit 0 of its byte",
       [] {
         Message m(kFrameHostLink_Ordinal44Id, kMessageExpectsResponse);
         SerializeFrameHostLink_Ordinal44_Params(&m, false);
         // Bit 0 stays clear and the other seven are set, so a reader testing the whole byte for
         // non-zero would wrongly pass true.
         Put<uint8_t>(&m, kMessageHeaderSize + 8, 0xfe);
         return m;
       },
       -1, [](const NestedFrameHost& h) { EXPECT_FALSE(h.bool_value); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host and stub for each case keep `calls` from carrying over, which the exact count of
    // one depends on.
    NestedFrameHost host;
    FrameHostLinkStub stub(&host);
    ReportWatch watch;
    Message m = c.build();
    // The validator accepts even the messages that are refused afterwards: it does not judge these
    // values, so the refusal must come from the stub's own reading.
    ASSERT_TRUE(FrameHostLinkMessageValidator(&m));
    // A message that expects a response has to enter through the responder path, even with no
    // responder to give it.
    const bool accepted = m.expects_response() ? stub.AcceptWithResponder(&m, nullptr) : stub.Accept(&m);
    if (c.refused_ordinal < 0) {
      EXPECT_TRUE(accepted);
      ASSERT_EQ(host.calls.size(), 1u);
      c.check(host);
    } else {
      EXPECT_FALSE(accepted);
      EXPECT_TRUE(host.calls.empty());
      // A refusal raises exactly one report, which names the message and the interface. Dispatch
      // has not begun by then.
      ASSERT_EQ(watch.reports().size(), 1u);
      EXPECT_EQ(watch.reports()[0].code, 17);
      EXPECT_EQ(watch.reports()[0].ordinal, static_cast<uint32_t>(c.refused_ordinal));
      EXPECT_EQ(watch.reports()[0].interface_name, kFrameHostLinkName);
    }
  }
}

class FrameHostReplyTest : public ::testing::Test {
 protected:
  // The near end goes to the responder, and the far end stays a bare handle from which the tests
  // read whatever the stub sends back.
  void SetUp() override {
    testing::EnsureTestSetUp();
    ASSERT_EQ(core::CreateMessagePipe(nullptr, &near_, &far_), core::kOk);
    responder_ = Endpoint::Create(near_, FrameHostLinkInfo(), nullptr);
  }
  void TearDown() override {
    responder_.reset();
    // Only the far end is closed by hand; the near one was handed to the endpoint, which is
    // released first.
    core::Close(far_);
  }
  NestedFrameHost host_;
  // The stub keeps a pointer to the host, so the host must stay declared before it: members are
  // built in this order and destroyed in reverse.
  FrameHostLinkStub stub_{&host_};
  IpcHandle near_ = 0, far_ = 0;
  std::shared_ptr<Endpoint> responder_;
};

TEST_F(FrameHostReplyTest, ASynchronousRequestIsAnsweredAsOne) {
  Message m(kFrameHostLink_Ordinal41Id, kMessageExpectsResponse | kMessageIsSync);
  SerializeFrameHostLink_Ordinal41_Params(&m, "", true);
  // Clearing the pointer after serializing makes the text null on the wire, a state that passing
  // an empty string does not produce by itself.
  Put<uint64_t>(&m, kMessageHeaderSize + 8, 0);  // a null text reads as an empty one
  // The reply has to carry this id back so that the caller can match it to its request.
  m.set_request_id(41);
  ASSERT_TRUE(FrameHostLinkMessageValidator(&m));
  // NestedFrameHost does not override 41, so the inherited default has to answer. The reply can be
  // read right after this call without running any loop.
  ASSERT_TRUE(stub_.AcceptWithResponder(&m, responder_));
  Message reply;
  ASSERT_EQ(Message::ReadFrom(far_, &reply, nullptr), core::kOk);
  EXPECT_EQ(reply.flags(), 6u);
  EXPECT_EQ(reply.request_id(), 41u);
  EXPECT_TRUE(FrameHostLinkReplyValidator(&reply));
}

TEST_F(FrameHostReplyTest, AnUnreadableRecordReleasesTheHoldersAndTheResponder) {
  UnboundRemote remote;
  UnboundReceiver receiver;
  ASSERT_TRUE(CreateMessagePipe(&remote, &receiver));
  Message m(kFrameHostLink_Ordinal71Id, kMessageExpectsResponse);
  // The associated endpoint is made from an empty weak pointer and the id 7, which is enough to
  // give the message a holder for the stub to take out and release.
  EndpointHandleValue endpoint(PendingAssociated(std::weak_ptr<Endpoint>(), 7));
  auto record = std::make_unique<FrameRequestRecord>();
  SerializeFrameHostLink_Ordinal71_Params(&m, endpoint, remote, record);
  // The record's pointer is at 24 in the parameters, after the endpoint and the remote. The damage
  // thus sits in a later value, and the earlier ones must be given up when it fails.
  const uint32_t at = Target(m, kMessageHeaderSize + 24);
  Put<uint64_t>(&m, at + 16, 0x100000);  // the record's text lies outside the message
  ReportWatch watch;
  // The count is taken before the call because the call receives its own reference. A stub that
  // kept it in an unrun callback would leave the count one higher.
  const long held = responder_.use_count();
  // The validator is not run in this test, so the stub's reader has to notice the bad pointer by
  // itself.
  EXPECT_FALSE(stub_.AcceptWithResponder(&m, responder_));
  EXPECT_EQ(responder_.use_count(), held);
  EXPECT_TRUE(host_.calls.empty());
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 71u);
  // A refused request must not be answered, not even with an empty reply, so the far end has
  // nothing to read.
  Message nothing;
  EXPECT_NE(Message::ReadFrom(far_, &nothing, nullptr), core::kOk);
  // The remote was taken out of the message and closed: its far end sees the peer gone.
  Message closed;
  EXPECT_EQ(Message::ReadFrom(receiver.handle, &closed, nullptr), core::kFailedPrecondition);
}

}  // namespace
}  // namespace ipc::bindings
