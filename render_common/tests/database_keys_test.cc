/*
 * Checks database keys, key ranges, key paths and store schemas, both as plain values and in their
 * message form. The round trips serialize a value, read it back past the header and compare the
 * two. To reach the refusals, the tests overwrite tags inside a well-formed message or nest arrays
 * one level too deep. The last test runs the validators over the same kinds of messages, apart
 * from the readers.
 */
#include "render_common/database_keys.h"

#include <gtest/gtest.h>

#include <functional>

#include "ipc/bindings/render/validators.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;

// The size estimate starts at 16 and grows with the content: five bytes of binary give 16 + 5 =
// 21, and three UTF-16 units give 16 + 3 * 2 = 22. Validity reaches into arrays, so an empty array
// passes but one holding a key of kind kKeyNone does not.
TEST(DatabaseKeysTest, ValiditySizeEstimatesAndSchemas) {
  EXPECT_EQ(TaggedValueNode{}.kind, kKeyNone);
  EXPECT_EQ(TaggedValueNode{}.size_estimate, 16u);
  EXPECT_EQ(MakeBinaryTaggedValueNode("12345").size_estimate, 21u);
  EXPECT_EQ(MakeTextTaggedValueNode(u"abc").size_estimate, 22u);
  EXPECT_TRUE(IsValidTaggedValueNode(MakeArrayTaggedValueNode({})));
  EXPECT_FALSE(IsValidTaggedValueNode(MakeArrayTaggedValueNode({TaggedValueNode{}})));
  EXPECT_TRUE(IsValidTaggedValueNode(MakeArrayTaggedValueNode({MakeNumberTaggedValueNode(1)})));
  for (int32_t kind : {kKeyInvalid, kKeyNone, kKeyMarker}) {
    TaggedValueNode key;
    key.kind = kind;
    EXPECT_FALSE(IsValidTaggedValueNode(key)) << kind;
  }

  // b starts as a copy of a, so removing its last element is the only difference when the
  // comparison turns false.
  KeyPathRecord a{kKeyPathArray, u"", {u"x", u"y"}}, b = a;
  EXPECT_TRUE(KeyPathRecordEquals(a, b));
  b.array.pop_back();
  EXPECT_FALSE(KeyPathRecordEquals(a, b));
  EXPECT_FALSE(KeyPathRecordEquals(a, KeyPathRecord{kKeyPathString, u"x", {}}));

  DatabaseSchemaRecord database;
  auto [store, made] = EmplaceStoreSchema(&database, 4);
  store->indexes[1].name = u"by-name";
  EXPECT_TRUE(made);
  // The id is already present, so the second call reports that it made nothing. The index added
  // through the first result is still there when the store is moved out below.
  EXPECT_FALSE(EmplaceStoreSchema(&database, 4).second);
  StoreSchemaRecord moved = std::move(database.stores[4]);
  EXPECT_EQ(moved.indexes.size(), 1u);
}

Message WriteRange(const TaggedValuePair& range) {
  return Written([&](PayloadFragment* f) { SerializeTaggedValuePair(range, f); });
}

TEST(DatabaseKeysTest, RangesAndTheirKeysRoundTrip) {
  TaggedValuePair range;
  // One lower key covers binary, text, a date number and a nested array, so the reader must
  // recurse and keep the kind of each element.
  range.lower = MakeArrayTaggedValueNode(
      {MakeBinaryTaggedValueNode("ab"), MakeTextTaggedValueNode(u"t"), MakeNumberTaggedValueNode(2, kKeyDate),
       MakeArrayTaggedValueNode({MakeNumberTaggedValueNode(-1)})});
  range.lower_open = true;
  Message m = WriteRange(range);
  TaggedValuePair read;
  ASSERT_TRUE(ReadTaggedValuePair(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read, range);
  // A range without its upper bound reads that bound as kind 6.
  EXPECT_EQ(read.upper.kind, kKeyNone);

  // A key union with tag 6 fails and leaves the key as it was.
  Put<uint32_t>(&m, Field(24 + 4), 6);
  Put<uint32_t>(&m, Field(24), 16);
  // Starting from a copy of the range gives the lower key a known value, which the failed read
  // must not clear or half replace.
  TaggedValuePair kept = range;
  EXPECT_FALSE(ReadTaggedValuePair(PayloadReader(&m), kMessageHeaderSize, &kept));
  EXPECT_EQ(kept, range);
}

TEST(DatabaseKeysTest, ArraysNestOnlySoDeep) {
  TaggedValueNode deep = MakeNumberTaggedValueNode(1);
  // Wraps the number in exactly kMaxKeyDepth arrays, the deepest form the reader accepts. The
  // writer still serializes one array more, so it is the read of the second message that enforces
  // the limit.
  for (int i = 0; i < kMaxKeyDepth; ++i) deep = MakeArrayTaggedValueNode({deep});
  TaggedValuePair range;
  range.lower = deep;
  Message fits = WriteRange(range);
  TaggedValuePair read;
  EXPECT_TRUE(ReadTaggedValuePair(PayloadReader(&fits), kMessageHeaderSize, &read));
  range.lower = MakeArrayTaggedValueNode({deep});
  Message deeper = WriteRange(range);
  EXPECT_FALSE(ReadTaggedValuePair(PayloadReader(&deeper), kMessageHeaderSize, &read));
}

TEST(DatabaseKeysTest, KeyPaths) {
  // The three paths are the default one, a string, and an array whose last element is empty; that
  // element must come back rather than be dropped.
  for (const KeyPathRecord& path : {KeyPathRecord{}, KeyPathRecord{kKeyPathString, u"a.b", {}},
                                    KeyPathRecord{kKeyPathArray, u"", {u"a", u""}}}) {
    Message m = Written([&](PayloadFragment* f) { SerializeKeyPathRecord(path, f); });
    KeyPathRecord read;
    ASSERT_TRUE(ReadKeyPathRecord(PayloadReader(&m), kMessageHeaderSize, &read));
    EXPECT_TRUE(KeyPathRecordEquals(read, path));
  }
  Message m = Written([](PayloadFragment* f) { SerializeKeyPathRecord({kKeyPathString, u"x", {}}, f); });
  // Tag 0 without its string: an empty string path.
  Null(&m, Field(16));
  KeyPathRecord read;
  ASSERT_TRUE(ReadKeyPathRecord(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read.type, kKeyPathString);
  EXPECT_TRUE(read.string.empty());
  // Tag 2 is refused although the rest of the message is the one just read successfully, so the
  // tag alone decides.
  Put<uint32_t>(&m, Field(12), 2);
  EXPECT_FALSE(ReadKeyPathRecord(PayloadReader(&m), kMessageHeaderSize, &read));
}

// The definition rows check the forms the writers make; an unknown key tag is refused.
TEST(DatabaseKeysTest, WrittenFormsPassTheirValidators) {
  // Returns the recorded error code rather than the validator's own result, so a test can tell an
  // unknown tag from some other failure. A new context per call keeps an earlier error out of the
  // answer.
  auto error = [](Message& m, bool (*validate)(const void*, ipc::bindings::ValidationContext*)) {
    ipc::bindings::ValidationContext context(m.data(), m.size(), 0);
    context.claimed_end = kMessageHeaderSize;
    validate(m.payload(), &context);
    return context.error();
  };
  TaggedValuePair range;
  range.lower = MakeArrayTaggedValueNode({MakeBinaryTaggedValueNode("ab"), MakeTextTaggedValueNode(u"t"),
                                          MakeArrayTaggedValueNode({MakeNumberTaggedValueNode(2, kKeyDate)})});
  range.upper = MakeNumberTaggedValueNode(3);
  Message m = WriteRange(range);
  EXPECT_EQ(error(m, ipc::bindings::ValidateDatabaseKeyRange), 0);
  // Changes only the tag of the lower key, in a message that has just passed, so the error can be
  // put down to the tag.
  Put<uint32_t>(&m, Field(24 + 4), 6);
  EXPECT_EQ(error(m, ipc::bindings::ValidateDatabaseKeyRange), ipc::bindings::kErrorUnknownUnionTag);

  for (const KeyPathRecord& path : {KeyPathRecord{}, KeyPathRecord{kKeyPathString, u"a.b", {}},
                                    KeyPathRecord{kKeyPathArray, u"", {u"a", u""}}}) {
    Message p = Written([&](PayloadFragment* f) { SerializeKeyPathRecord(path, f); });
    EXPECT_EQ(error(p, ipc::bindings::ValidateDatabaseKeyPath), 0) << path.type;
  }
}

}  // namespace
}  // namespace render_common
