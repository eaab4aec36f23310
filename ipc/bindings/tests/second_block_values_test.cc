// The second block's common values and small shared helpers: text and text-value structs, pairs,
// the token variant, times on the wire, the source-expression inserts of a policy declaration, the
// union holder, optional unions, and owned records as trace arguments.
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/shared_records.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "tracing/proto/heap_buffered.h"

namespace ipc::bindings {
namespace {

using second_block::NewStruct;
using second_block::Store;

// A text struct whose byte array holds `bytes` (none: a null array).
uint32_t TextStruct(Message* m, const std::optional<std::string>& bytes) {
  // Eight bytes of struct header and the array pointer at +8. Without bytes that pointer stays
  // zero, which is the null array.
  const uint32_t at = NewStruct(m, 16);
  if (bytes) {
    PayloadFragment f{m};
    SerializeStringAsByteArray(*bytes, &f);
    LinkPointer(m, at + 8, f);
  }
  return at;
}

TEST(SecondBlockHelpersTest, TextAndTextValueStructs) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    bool text_reads;
    bool value_reads;
  };
  // The two readers differ in strictness: ReadTextStructAt takes these byte strings as they are,
  // ReadTextValueStruct wants valid UTF-8. The byte 0xff never occurs in UTF-8, and ed a0 80 would
  // encode the surrogate U+D800, which UTF-8 does not allow. A null array reads as an empty text
  // in both.
  const Case cases[] = {
      {"plain", std::string("caf\xc3\xa9"), true, true},
      {"null array", std::nullopt, true, true},
      {"not UTF-8", std::string("a\xff"), true, false},
      {"lone surrogate", std::string("\xed\xa0\x80"), true, false},
  };
  for (const Case& c : cases) {
    Message m(1, 0);
    const uint32_t at = TextStruct(&m, c.bytes);
    std::string text = "before", value = "before";
    EXPECT_EQ(ReadTextStructAt(PayloadReader(&m), at, &text), c.text_reads) << c.name;
    EXPECT_EQ(ReadTextValueStruct(PayloadReader(&m), at, &value), c.value_reads) << c.name;
    if (c.text_reads) { EXPECT_EQ(text, c.bytes.value_or("")) << c.name; }
    // A refused value leaves the destination as it was.
    EXPECT_EQ(value, c.value_reads ? c.bytes.value_or("") : "before") << c.name;
  }

  // What the runtime's writer writes reads back; a struct shorter than its header claims does not.
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeTextStruct("round trip", &f);
  std::string text;
  ASSERT_TRUE(ReadTextValueStruct(PayloadReader(&m), static_cast<uint64_t>(f.offset), &text));
  EXPECT_EQ(text, "round trip");
  Message short_struct(1, 0);
  // Eight bytes are a header alone, with no room for the pointer at +8, so the reader refuses.
  const uint32_t at = NewStruct(&short_struct, 8);
  EXPECT_FALSE(ReadTextValueStruct(PayloadReader(&short_struct), at, &text));
}

TEST(SecondBlockHelpersTest, PairsAreReadAsWordsOrSignedValues) {
  Message m(1, 0);
  const uint32_t at = NewStruct(&m, 24);
  // The same sixteen bytes are read twice below. As unsigned words -1 is all ones and the lowest
  // int64 is the top bit alone, 1 << 63; as signed values they come back unchanged.
  Store<int64_t>(&m, at + 8, -1);
  Store<int64_t>(&m, at + 16, std::numeric_limits<int64_t>::min());
  std::pair<uint64_t, uint64_t> words;
  std::pair<int64_t, int64_t> values;
  ASSERT_TRUE(ReadPairStruct(PayloadReader(&m), at, &words));
  ASSERT_TRUE(ReadPairValueStruct(PayloadReader(&m), at, &values));
  EXPECT_EQ(words, (std::pair<uint64_t, uint64_t>{~uint64_t{0}, uint64_t{1} << 63}));
  EXPECT_EQ(values, (std::pair<int64_t, int64_t>{-1, std::numeric_limits<int64_t>::min()}));

  Message narrow(1, 0);
  // Room for the first value but not the second. The first is 0 on the wire, so the -1 still in
  // values.first shows that the refused read wrote nothing there.
  const uint32_t small = NewStruct(&narrow, 16);
  EXPECT_FALSE(ReadPairValueStruct(PayloadReader(&narrow), small, &values));
  EXPECT_EQ(values.first, -1);
}

TEST(SecondBlockHelpersTest, TokenVariantUnion) {
  // Starts engaged, so that the empty variant after the call is the work of InitTokenVariant.
  TokenVariant variant = render_common::TwoKindToken{render_common::SetupToken::Create(), 1};
  InitTokenVariant(&variant);
  EXPECT_FALSE(variant.has_value());

  for (uint32_t kind : {0u, 1u}) {
    Message m(1, 0);
    const uint32_t at = m.Allocate(16);
    const render_common::TwoKindToken token{render_common::SetupToken::Create(), kind};
    render_common::SerializeTokenUnion16(token, &m, at);
    TokenVariant read;
    ASSERT_TRUE(ReadTokenVariantUnion(PayloadReader(&m), at, &read)) << kind;
    EXPECT_EQ(read, token);
  }

  // Size 0 is no token; a union past the message's end is refused.
  Message empty(1, 0);
  const uint32_t at = empty.Allocate(16);
  // Holds a token beforehand, because a successful read of size 0 must clear the destination, not
  // just leave it.
  TokenVariant read = render_common::TwoKindToken{render_common::SetupToken::Create(), 0};
  ASSERT_TRUE(ReadTokenVariantUnion(PayloadReader(&empty), at, &read));
  EXPECT_FALSE(read.has_value());
  // Eight bytes from the end there is room for just half of a 16-byte union.
  EXPECT_FALSE(ReadTokenVariantUnion(PayloadReader(&empty), empty.size() - 8, &read));
}

TEST(SecondBlockHelpersTest, TimesTravelAsTheirMicroseconds) {
  // The count goes out as it is, without shift or scaling: a null time is 0, a negative one stays
  // negative, and the largest tick value passes through without overflow.
  EXPECT_EQ(TimeToWireValue(base::Time()), 0);
  EXPECT_EQ(TimeToWireValue(base::Time::FromInternalValue(-5)), -5);
  EXPECT_EQ(TimeToWireValue(base::TimeTicks::FromInternalValue(std::numeric_limits<int64_t>::max())),
            std::numeric_limits<int64_t>::max());
}

TEST(SecondBlockHelpersTest, SourceExpressionInserts) {
  render_common::PolicyDeclaration declaration(3);
  auto source = [](const char* text) {
    render_common::PolicySourceExpression expression;
    expression.first = text;
    return expression;
  };
  // The returned number is the position taken. The list grows as b, then a b, then a b d, then a b
  // c d, where c at 2 pushes d to 3.
  EXPECT_EQ(AppendSourceExpression(&declaration, source("b")), 0u);
  EXPECT_EQ(InsertSourceExpressionAt(&declaration, 0, source("a")), 0u);
  EXPECT_EQ(AppendSourceExpression(&declaration, source("d")), 2u);
  EXPECT_EQ(InsertSourceExpressionAt(&declaration, 2, source("c")), 2u);
  // A position past the end appends.
  EXPECT_EQ(InsertSourceExpressionAt(&declaration, 99, source("e")), 4u);
  std::vector<std::string> order;
  for (const auto& expression : declaration.sources) order.push_back(expression.first);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(declaration.feature, 3);
}

TEST(SecondBlockHelpersTest, UnionHolderWritesTheValueInlineBehindItsHeader) {
  const UnionValue value(UnionValue::List{UnionValue("text"), UnionValue(UnionValue::Dict{{"k", UnionValue(7)}})});

  Message m(1, 0);
  // The holder is the next block to be allocated, so it must start at the present end of the
  // message.
  const uint32_t before = m.size();
  PayloadFragment f{&m};
  SerializeUnionHolder(value, &f);
  ASSERT_EQ(f.offset, before);
  const PayloadReader r(&m);
  // The 24 bytes are 8 of struct header and the 16 of the union itself; no pointer lies between
  // them, so the union is read at +8.
  ASSERT_TRUE(r.Struct(before, 24));
  EXPECT_EQ(r.Get<uint32_t>(before), 24u);
  EXPECT_EQ(r.Get<uint32_t>(before + 4), 0u);
  EXPECT_EQ(r.Get<uint32_t>(before + 8), 16u);  // the inline union's size word
  UnionValue read;
  ASSERT_TRUE(ReadUnionValue(r, before + 8, &read));
  EXPECT_EQ(read, value);

  // A native value goes through its conversion; the bytes are those of the converted value.
  Message native(1, 0);
  PayloadFragment g{&native};
  // The lambda turns 7 into 42 before the union is written, and 42 is what the reader finds.
  SerializeUnionHolder(7, &g, [](int n) { return UnionValue(n * 6); });
  UnionValue converted;
  ASSERT_TRUE(ReadUnionValue(PayloadReader(&native), static_cast<uint64_t>(g.offset) + 8, &converted));
  EXPECT_EQ(converted, UnionValue(42));
}

TEST(SecondBlockHelpersTest, OptionalUnionField) {
  Message m(1, 0);
  // Allocated blocks are zeroed, so this union has size 0; the other one is filled in place, which
  // is what true asks of WriteUnionValue.
  const uint32_t empty_union = m.Allocate(16);
  const uint32_t full_union = m.Allocate(16);
  PayloadFragment f{&m, full_union};
  WriteUnionValue(UnionValue("x"), &f, true);
  const PayloadReader r(&m);
  int reads = 0;
  auto read = [&reads](const PayloadReader& reader, uint64_t at, UnionValue* out) {
    ++reads;
    return ReadUnionValue(reader, at, out);
  };

  // Three reads share this optional: it starts engaged with 1, is disengaged by position 0,
  // becomes a default value for the empty union and takes the text from the full one. The count
  // shows that the reader function runs for the last alone.
  std::optional<UnionValue> record = UnionValue(1);
  ASSERT_TRUE(ReadOptionalUnionField(r, 0, &record, read));  // no union: disengaged
  EXPECT_FALSE(record.has_value());
  ASSERT_TRUE(ReadOptionalUnionField(r, empty_union, &record, read));  // size 0: engaged, as constructed
  EXPECT_EQ(record, UnionValue());
  EXPECT_EQ(reads, 0);
  ASSERT_TRUE(ReadOptionalUnionField(r, full_union, &record, read));
  EXPECT_EQ(record, UnionValue("x"));
  EXPECT_EQ(reads, 1);

  // The reader's refusal is the result; a union past the end is refused before anything changes.
  std::optional<UnionValue> kept = UnionValue(5);
  EXPECT_FALSE(ReadOptionalUnionField(r, full_union, &kept,
                                      [](const PayloadReader&, uint64_t, UnionValue*) { return false; }));
  EXPECT_FALSE(ReadOptionalUnionField(r, m.size() - 8, &kept, read));
  EXPECT_EQ(kept, UnionValue(5));
}

TEST(SecondBlockHelpersTest, OwnedRecordAsTraceArgument) {
  // Runs write against a fresh message, so the output of two writers can be compared byte by byte.
  auto bytes_of = [](auto write) {
    tracing::proto::HeapBufferedMessage message;
    tracing::TraceArgWriter writer{message.get(), nullptr};
    write(&writer);
    return message.SerializeAsArray();
  };
  const std::unique_ptr<TraceableRecord> none;
  EXPECT_EQ(bytes_of([&](tracing::TraceArgWriter* w) { WriteOwnedRecordTraceArg(w, none); }),
            (std::vector<uint8_t>{0x38, 0x00}));  // the null pointer value

  const auto record = std::make_unique<TraceableRecord>(TraceableRecord{1, -2, 3, true});
  // An owned record leaves the same bytes as the record written directly, so the owner adds
  // nothing of its own to the trace.
  EXPECT_EQ(bytes_of([&](tracing::TraceArgWriter* w) { WriteOwnedRecordTraceArg(w, record); }),
            bytes_of([&](tracing::TraceArgWriter* w) { WriteRecordToTrace(*record, w); }));
}

}  // namespace
}  // namespace ipc::bindings
