// Tree values in channel payloads: every kind there and back; what a renderer may send wrong is
// refused without reading past the payload.
#include "engine/common/tree_value_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "fuzz/corpus_files.h"
#include "fuzz/engine_tree_value/tree_value_input.h"

namespace engine {
namespace {

using base::VariantValue;

// Wraps the integer 1 in `depth` one-item lists, so the integer itself sits at depth `depth`:
// Nested(2) is [[1]], with the outer list at depth 0 and the 1 at depth 2.
VariantValue Nested(int depth) {
  VariantValue value(1);
  for (int i = 0; i < depth; ++i) value = VariantValue(VariantValue::List{std::move(value)});
  return value;
}

TEST(TreeValuePayloadTest, EveryKindGoesThereAndBack) {
  VariantValue::Dict dict;
  dict["text"] = VariantValue("h\u00e9llo");
  dict["list"] = VariantValue(VariantValue::List{VariantValue(), VariantValue(true), VariantValue(-7),
                                                 VariantValue(2.5), VariantValue(VariantValue::Blob{0, 1, 255})});
  dict["empty"] = VariantValue(VariantValue::Dict());
  // The smallest int is written as a subtraction because 2147483648 alone does not fit an int. The
  // last entry is the deepest tree still accepted; one level more is refused in the next test.
  const VariantValue values[] = {VariantValue(), VariantValue(false), VariantValue(-2147483647 - 1),
                                 VariantValue(1e300), VariantValue(""), VariantValue(std::move(dict)),
                                 Nested(kMaxTreeValueDepth)};
  for (const VariantValue& value : values) {
    PayloadWriter writer;
    ASSERT_TRUE(WriteTreeValue(value, &writer));
    writer.U32(0xABCD);  // what follows the value stays for the next read
    PayloadReader reader(writer.bytes());
    VariantValue read;
    ASSERT_TRUE(ReadTreeValue(&reader, &read));
    EXPECT_EQ(read, value);
    uint32_t after = 0;
    // The marker comes back whole, and the payload ends after it, only if reading took exactly the
    // bytes that writing produced.
    EXPECT_TRUE(reader.U32(&after) && after == 0xABCD && reader.AtEnd());
  }
  // NaN reads back as NaN.
  PayloadWriter writer;
  // NaN is unequal to itself, so the EXPECT_EQ of the table above cannot cover it.
  ASSERT_TRUE(WriteTreeValue(VariantValue(std::nan("")), &writer));
  PayloadReader reader(writer.bytes());
  VariantValue read;
  ASSERT_TRUE(ReadTreeValue(&reader, &read));
  EXPECT_TRUE(read.is_double() && std::isnan(read.GetDouble()));
}

TEST(TreeValuePayloadTest, TooDeepIsRefusedBothWays) {
  PayloadWriter writer;
  // Content already in the writer makes the size check cover two things: the refused value adds
  // nothing and earlier bytes stay.
  writer.U32(42);
  EXPECT_FALSE(WriteTreeValue(Nested(kMaxTreeValueDepth + 1), &writer));
  EXPECT_EQ(writer.bytes().size(), 4u);  // nothing written
  // Bytes of one list deeper than the bound.
  PayloadWriter deep;
  // Writes 101 list headers of count 1, at depths 0 to 100. The closing u32 0 is then an item at
  // depth 101, so the bytes are well formed and only the depth bound can refuse them.
  for (int i = 0; i <= kMaxTreeValueDepth; ++i) deep.U32(static_cast<uint32_t>(VariantValue::Type::kList)).U32(1);
  deep.U32(0);
  PayloadReader reader(deep.bytes());
  VariantValue value;
  EXPECT_FALSE(ReadTreeValue(&reader, &value));
}

TEST(TreeValuePayloadTest, MalformedPayloadsAreRefused) {
  auto payload = [](auto fill) {
    PayloadWriter writer;
    fill(writer);
    return writer.TakeBytes();
  };
  // Tags are raw numbers, so renumbering VariantValue::Type would change which branch of the
  // reader a case reaches. The list count fails against the zero bytes that are left, before
  // anything is reserved for it. The dictionary has 5 bytes after its count, a length and "k", and
  // 5 / 8 allows no entry.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"unknown kind", payload([](PayloadWriter& w) { w.U32(8); })},
      {"bool out of range", payload([](PayloadWriter& w) { w.U32(1); }) + std::string(1, '\x02')},
      {"short double", payload([](PayloadWriter& w) { w.U32(3).U32(0); })},
      {"string longer than the payload", payload([](PayloadWriter& w) { w.U32(4).U32(100); })},
      {"list count beyond the payload", payload([](PayloadWriter& w) { w.U32(7).U32(0x7fffffff); })},
      {"dictionary without its value", payload([](PayloadWriter& w) { w.U32(6).U32(1).String("k"); })},
  };
  for (const auto& c : cases) {
    PayloadReader reader(c.bytes);
    VariantValue value;
    EXPECT_FALSE(ReadTreeValue(&reader, &value)) << c.name;
  }
}

TEST(TreeValuePayloadTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_TREE_VALUE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_TREE_VALUE_CORPUS is not set";
  // A result of 0 fails, so a wrong or empty directory does not pass unnoticed.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedTreeValue), 0u);
}

}  // namespace
}  // namespace engine
