// The diagnostics tree and the feature record's array readers on payloads written by the writers,
// checked by the generated validators before they are read.
#include "gpu/config/diagnostics_tree.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "gpu/config/gpu_feature_info.h"
#include "gtest/gtest.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

namespace gpu {
namespace {

using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;
using ipc::bindings::kMessageHeaderSize;

// The context gets the message size less the header, so the validator's range ends at the last
// byte allocated. With a longer range, the check would accept pointers past the end of the
// message.
bool Validates(const Message& message) {
  ipc::bindings::ValidationContext context(message.payload(), message.size() - kMessageHeaderSize);
  return ipc::bindings::ValidateDiagnosticsTreeNode(message.payload(), &context);
}

// Expects the root node to be the first thing in the payload. The tests rely on that when they
// pass kMessageHeaderSize as the node's position to the reader.
Message Serialized(const DiagnosticsTreeNode& node) {
  Message message(1, 0);
  PayloadFragment fragment{&message};
  SerializeDiagnosticsTreeNode(node, &fragment);
  EXPECT_EQ(fragment.offset, kMessageHeaderSize);
  return message;
}

// Positions count from the start of the message data, header included, the same numbering that
// Allocate returns. memcpy lets the value go to any position without an alignment rule.
void Put32(Message* m, uint64_t at, uint32_t v) { std::memcpy(m->data() + at, &v, 4); }
void Put64(Message* m, uint64_t at, uint64_t v) { std::memcpy(m->data() + at, &v, 8); }

// A node whose values map lists the given keys and texts in wire order (duplicates allowed).
Message NodeWithPairs(const std::vector<std::string>& keys, const std::vector<std::string>& texts) {
  // Built by hand because a std::map can't hold a repeated key. The node is 24 bytes: its size at
  // 0, the values pointer at 8, and at 16 a second pointer that is left unwritten and has to read
  // as null.
  Message m(1, 0);
  const uint32_t node = m.Allocate(24);
  Put32(&m, node, 24);
  const uint32_t map = m.Allocate(24);
  Put32(&m, map, 24);
  // A pointer is stored as the distance from its own position to its target. The map starts 24
  // bytes after the node, so the field at node + 8 holds 16.
  Put64(&m, node + 8, map - (node + 8));
  PayloadFragment k{&m};
  ipc::bindings::SerializeStringArray(keys, &k);
  // Keys hang at 8 and texts at 16 as two parallel arrays, so the key at index i belongs to the
  // text at index i.
  ipc::bindings::LinkPointer(&m, map + 8, k);
  PayloadFragment v{&m};
  ipc::bindings::SerializeStringArray(texts, &v);
  ipc::bindings::LinkPointer(&m, map + 16, v);
  return m;
}

DiagnosticsTreeNode ThreeLevels() {
  DiagnosticsTreeNode tree;
  tree.values = {{"driver", "22.3"}, {"adapter", "llvmpipe"}};
  DiagnosticsTreeNode& display = tree.children["display"];
  display.values = {{"width", "1920"}};
  display.children["mode"].values = {{"refresh", "60"}, {"depth", "30"}};
  // Indexing alone creates the child. It has neither values nor children, so the round trip also
  // covers an empty node below the root.
  tree.children["empty"];
  return tree;
}

TEST(DiagnosticsTreeTest, RepeatedKeysKeepTheFirstPair) {
  Message m = NodeWithPairs({"b", "a", "b"}, {"1", "2", "3"});
  ASSERT_TRUE(Validates(m));
  DiagnosticsTreeNode node;
  // The old pair must be gone after the read, which shows that the map is replaced and not merged.
  node.values = {{"old", "x"}};
  ASSERT_TRUE(ReadDiagnosticsTreeNode(PayloadReader(&m), kMessageHeaderSize, &node));
  // Key "b" stands at index 0 with "1" and at index 2 with "3". The first one wins, and the
  // validator has accepted the repeat.
  EXPECT_EQ(node.values, (std::map<std::string, std::string>{{"a", "2"}, {"b", "1"}}));
  EXPECT_TRUE(node.children.empty());
}

TEST(DiagnosticsTreeTest, NullMapsReadAsAnEmptyNode) {
  Message m(1, 0);
  const uint32_t node = m.Allocate(24);
  Put32(&m, node, 24);
  ASSERT_TRUE(Validates(m));
  // Reading into a filled node makes the test prove that null maps clear both members, not just
  // that they leave an empty node empty.
  DiagnosticsTreeNode read = ThreeLevels();
  ASSERT_TRUE(ReadDiagnosticsTreeNode(PayloadReader(&m), node, &read));
  EXPECT_TRUE(IsDiagnosticsTreeEmpty(read));
}

TEST(DiagnosticsTreeTest, WrittenTreeValidatesAndReadsBack) {
  const DiagnosticsTreeNode tree = ThreeLevels();
  Message m = Serialized(tree);
  ASSERT_TRUE(Validates(m));
  DiagnosticsTreeNode read;
  ASSERT_TRUE(ReadDiagnosticsTreeNode(PayloadReader(&m), kMessageHeaderSize, &read));
  EXPECT_EQ(read, tree);
  EXPECT_FALSE(IsDiagnosticsTreeEmpty(read));
  // Emptiness looks at the node's own maps only.
  DiagnosticsTreeNode only_children;
  only_children.children["a"];
  EXPECT_FALSE(IsDiagnosticsTreeEmpty(only_children));
}

TEST(DiagnosticsTreeTest, FailingValueArrayLeavesTheMapAsItWas) {
  Message m = NodeWithPairs({"a", "b"}, {"1", "2"});
  // Point the second value's text past the end of the message.
  const uint64_t map = kMessageHeaderSize + 24;
  uint64_t values_offset;
  std::memcpy(&values_offset, m.data() + map + 16, 8);
  // Follows the relative pointer at map + 16 to the texts array, then skips its 8-byte header and
  // the first 8-byte element pointer, which gives the position of the second pointer.
  const uint64_t second = map + 16 + values_offset + 8 + 8;
  // An offset of 1048576 bytes lands far beyond this small message.
  Put64(&m, second, uint64_t{1} << 20);
  EXPECT_FALSE(Validates(m));

  const std::map<std::string, std::string> before = {{"kept", "yes"}};
  std::map<std::string, std::string> values = before;
  // The position passed is that of the pointer field inside the node, not that of the map. The
  // keys and the first text are still good, so a reader that filled the map as it went would leave
  // a stray "a" behind.
  EXPECT_FALSE(ReadDiagnosticsValueMap(PayloadReader(&m), kMessageHeaderSize + 8, &values));
  EXPECT_EQ(values, before);

  // The same fault one level down fails the whole child map and leaves it too.
  DiagnosticsTreeNode parent;
  parent.children["x"].values = {{"a", "1"}};
  Message nested = Serialized(parent);
  DiagnosticsTreeNode read;
  read.children["kept"];
  const uint32_t size = nested.size();
  Put32(&nested, size - 16, 0xFFFF);  // the last string's byte count now overruns the message
  EXPECT_FALSE(ReadDiagnosticsTreeNode(PayloadReader(&nested), kMessageHeaderSize, &read));
  // The child put there before the read survives, so a failure deeper in the tree must not leave a
  // half-read child map in the caller's node.
  EXPECT_EQ(read.children.count("kept"), 1u);
}

TEST(DiagnosticsTreeTest, CopyOutlivesItsSource) {
  auto source = std::make_unique<DiagnosticsTreeNode>(ThreeLevels());
  DiagnosticsTreeNode copy;
  copy.children["stale"].values = {{"k", "v"}};
  CopyDiagnosticsTreeNode(&copy, *source);
  // The unique_ptr still owns the node, and reset() runs its destructor next, so this call has to
  // leave an object that can still be destroyed.
  DestroyDiagnosticsTreeNode(source.get());
  source.reset();
  EXPECT_EQ(copy, ThreeLevels());
  // Checks a text two levels down after the source is gone. A copy that shared storage with the
  // source at some level would read freed memory here.
  EXPECT_EQ(copy.children.at("display").children.at("mode").values.at("refresh"), "60");
}

TEST(DiagnosticsTreeTest, TooDeepTreesFailToRead) {
  DiagnosticsTreeNode tree;
  DiagnosticsTreeNode* at = &tree;
  // Each step adds one level, so the chain has kMaxDiagnosticsTreeDepth + 2 nodes below the root.
  // The pointer stays good because std::map doesn't move its elements.
  for (int i = 0; i < kMaxDiagnosticsTreeDepth + 2; ++i) at = &at->children["c"];
  Message m = Serialized(tree);
  DiagnosticsTreeNode read;
  EXPECT_FALSE(ReadDiagnosticsTreeNode(PayloadReader(&m), kMessageHeaderSize, &read));
}

// A struct with a pointer at 8 to an array of u32 values.
Message U32Array(const std::vector<uint32_t>& values, bool null = false) {
  // With null set, the struct is returned with its pointer field unwritten, which the reader has
  // to take as a null array.
  Message m(1, 0);
  const uint32_t s = m.Allocate(16);
  Put32(&m, s, 16);
  if (null) return m;
  const uint32_t array = m.Allocate(8 + 4 * values.size());
  // An array starts with its total byte size and then its element count. Three values give 20 and
  // 3, followed by the values at 8.
  Put32(&m, array, 8 + 4 * values.size());
  Put32(&m, array + 4, values.size());
  if (!values.empty()) std::memcpy(m.data() + array + 8, values.data(), 4 * values.size());
  Put64(&m, s + 8, array - (s + 8));
  return m;
}

TEST(FeatureArrayReadersTest, ThirtyTwoBitArraysAndByteCodes) {
  Message m = U32Array({0, 16, 5});
  PayloadReader reader(&m);
  // Seven nines are there beforehand so that a reader that appended, or kept the longer size,
  // would fail the comparison.
  std::vector<uint32_t> unsigned_values(7, 9);
  ASSERT_TRUE(ipc::bindings::Read32BitArrayToVector(reader, kMessageHeaderSize + 8, &unsigned_values));
  EXPECT_EQ(unsigned_values, (std::vector<uint32_t>{0, 16, 5}));
  std::vector<int32_t> ids;
  ASSERT_TRUE(ipc::bindings::Read32BitArrayToVector2(reader, kMessageHeaderSize + 8, &ids));
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 16, 5}));
  std::vector<uint8_t> codes;
  ASSERT_TRUE(ReadByteCodeArray(reader, kMessageHeaderSize + 8, &codes));
  // The wire values are indexes into kByteCodeTable, not the bytes themselves.
  EXPECT_EQ(codes, (std::vector<uint8_t>{kByteCodeTable[0], kByteCodeTable[16], kByteCodeTable[5]}));

  // Index 16 was accepted above and 17 is refused. One such value fails the whole array although 3
  // is a good index.
  Message bad = U32Array({3, 17});
  EXPECT_FALSE(ReadByteCodeArray(PayloadReader(&bad), kMessageHeaderSize + 8, &codes));

  Message null = U32Array({}, true);
  EXPECT_TRUE(ipc::bindings::Read32BitArrayToVector(PayloadReader(&null), kMessageHeaderSize + 8,
                                                    &unsigned_values));
  // The vector still held three values from the first read, so a null array counts as success and
  // empties it.
  EXPECT_TRUE(unsigned_values.empty());
}

// Every file of BRONTILE_GPU_CORPUS is a node payload: validated, and read when it passes.
TEST(DiagnosticsTreeTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_GPU_CORPUS");
  if (!dir) GTEST_SKIP() << "BRONTILE_GPU_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Message message(1, 0);
    // The first allocation starts right after the header, so the file's bytes lie where the node
    // is read from.
    const uint32_t at = message.Allocate(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(message.data() + at, bytes.data(), bytes.size());
    // A file that the validator refuses is no failure. The test fails when the validator accepts a
    // payload that the reader then can't read.
    if (Validates(message)) {
      DiagnosticsTreeNode node;
      EXPECT_TRUE(ReadDiagnosticsTreeNode(PayloadReader(&message), kMessageHeaderSize, &node))
          << entry.path();
    }
    ++files;
  }
  // Without this, a directory with no regular files would pass without having tested a thing.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace gpu
