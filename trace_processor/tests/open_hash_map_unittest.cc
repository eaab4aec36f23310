/*
 * Checks the open-addressing hash map against std::unordered_map, then its growth, its states
 * without slots and its reuse of erased slots. Further tests pin exact hash and tag values, the
 * block counts of the ranked bit vector and the ids of the string interner. Several expectations
 * name concrete slots, capacities and ids, so a change of layout or hash shows up here even if
 * lookups still agree.
 */
#include "trace_processor/util/open_hash_map.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trace_processor/util/ranked_bit_vector.h"
#include "trace_processor/util/string_interner.h"

namespace trace_processor {
namespace {

// The standard library has no hash for pairs, so the reference map needs this one; the map under
// test uses its own default hasher.
struct PairHash {
  size_t operator()(const std::pair<std::string, uint64_t>& key) const {
    return std::hash<std::string>()(key.first) ^ (key.second * 0x9e3779b97f4a7c15ull);
  }
};

// 100,000 random inserts, erases and finds over a small key space, beside std::unordered_map.
template <typename Key, typename MakeKey, typename StdHash = std::hash<Key>>
void CompareWithUnorderedMap(MakeKey make_key) {
  // The seed is fixed, so a failing step can be repeated. With 5000 keys and 100,000 steps,
  // inserts often meet a present key and erases an absent one.
  OpenHashMap<Key, uint64_t> map;
  std::unordered_map<Key, uint64_t, StdHash> expected;
  std::mt19937_64 random(42);
  for (uint64_t step = 0; step < 100000; ++step) {
    const Key key = make_key(random() % 5000);
    switch (random() % 3) {
      case 0: {
        // Inserting a present key keeps the old value, as emplace does, so the returned pointer
        // may show an earlier step.
        auto [value, inserted] = map.Insert(key, step);
        auto [it, expected_inserted] = expected.emplace(key, step);
        ASSERT_EQ(inserted, expected_inserted);
        ASSERT_EQ(*value, it->second);
        break;
      }
      case 1:
        ASSERT_EQ(map.Erase(key), expected.erase(key) == 1);
        break;
      default: {
        const uint64_t* value = map.Find(key);
        auto it = expected.find(key);
        ASSERT_EQ(value != nullptr, it != expected.end());
        if (value) {
          ASSERT_EQ(*value, it->second);
        }
      }
    }
    ASSERT_EQ(map.size(), expected.size());
  }
  size_t visited = 0;
  // at() throws for a key the reference lacks, and the visit count catches entries that were
  // missed.
  map.ForEach([&](const Key& key, uint64_t value) {
    ++visited;
    EXPECT_EQ(expected.at(key), value);
  });
  EXPECT_EQ(visited, expected.size());
}

TEST(OpenHashMapTest, AgreesWithUnorderedMap) {
  CompareWithUnorderedMap<std::string>([](uint64_t n) { return "key" + std::to_string(n); });
  // The third call spells out the function pointer type because the hash is the template parameter
  // after it; the lambda captures nothing and so converts. Its keys stay distinct: n = 141 gives
  // ("k1", 2).
  CompareWithUnorderedMap<uint64_t>([](uint64_t n) { return n * 0x10001; });
  CompareWithUnorderedMap<std::pair<std::string, uint64_t>, std::pair<std::string, uint64_t> (*)(uint64_t), PairHash>(
      [](uint64_t n) { return std::make_pair("k" + std::to_string(n % 70), n / 70); });
}

TEST(OpenHashMapTest, Growth) {
  OpenHashMap<uint64_t, uint64_t> map;
  EXPECT_EQ(map.capacity(), 0u);
  map.Insert(uint64_t{1}, uint64_t{1});
  EXPECT_EQ(map.capacity(), 1024u) << "the first insert";
  EXPECT_EQ(map.GrownCapacity(), 8192u) << "1024 slots of 16-byte entries";
  // Stops at the insert that changes the capacity. 75 % of 1024 is 768, so the 769th key is the
  // one that grows the map.
  for (uint64_t key = 2; map.capacity() == 1024; ++key)
    map.Insert(key, key);
  EXPECT_EQ(map.capacity(), 8192u);
  EXPECT_EQ(map.size(), 768u + 1) << "grown at the 75 % load limit";
  // Growing moves the entries to new slots, so the keys from before it are looked up again.
  for (uint64_t key = 1; key <= 769; ++key)
    ASSERT_NE(map.Find(key), nullptr);
  // 65536 slots of 16 bytes are 1 MiB: from there the map only doubles.
  while (map.capacity() < 65536)
    map.Rebuild(/*grow=*/true);
  EXPECT_EQ(map.capacity(), 65536u);
  EXPECT_EQ(map.GrownCapacity(), 131072u);
}

// A map has no slots before its first insert and after being moved from. Lookups and erases must
// cope with capacity 0, and the next insert must allocate 1024 slots again.
TEST(OpenHashMapTest, MapsWithoutSlots) {
  OpenHashMap<uint64_t, uint64_t> map;
  EXPECT_EQ(map.Find(uint64_t{0}), nullptr);
  EXPECT_FALSE(map.FindSlot(uint64_t{7}).has_value());
  EXPECT_FALSE(map.Erase(uint64_t{7}));
  map.Insert(uint64_t{7}, uint64_t{70});
  OpenHashMap<uint64_t, uint64_t> moved_to(std::move(map));
  EXPECT_EQ(*moved_to.Find(uint64_t{7}), 70u);
  EXPECT_EQ(map.Find(uint64_t{7}), nullptr) << "a moved-from map is empty";
  EXPECT_EQ(map.capacity(), 0u);
  map.Insert(uint64_t{8}, uint64_t{80});
  EXPECT_EQ(*map.Find(uint64_t{8}), 80u);
  EXPECT_EQ(map.capacity(), 1024u);
  // Move assignment replaces the target's contents: key 7 is gone and key 8 has come over.
  moved_to = std::move(map);
  EXPECT_EQ(moved_to.Find(uint64_t{7}), nullptr);
  EXPECT_EQ(*moved_to.Find(uint64_t{8}), 80u);
  EXPECT_EQ(map.Find(uint64_t{8}), nullptr);
  // Clearing or rebuilding a map without slots leaves it without them.
  map.Clear();
  map.Rebuild(/*grow=*/false);
  EXPECT_EQ(map.capacity(), 0u);
  EXPECT_EQ(map.Find(uint64_t{0x123456789}), nullptr);
  EXPECT_FALSE(map.Erase(uint64_t{0x123456789}));
  map.Insert(uint64_t{9}, uint64_t{90});
  EXPECT_EQ(*map.Find(uint64_t{9}), 90u);
  EXPECT_EQ(map.capacity(), 1024u);
}

TEST(OpenHashMapTest, ErasedSlotsAreReused) {
  // With the identity hash a key starts at its value modulo 1024, so 5, 1029, 2053 and 3077 all
  // start at slot 5.
  OpenHashMap<uint32_t, uint32_t, IdentityHasher> map;
  // Keys 5 and 1029 share their first slot (1024 slots): the second probes past the first.
  map.Insert(uint32_t{5}, uint32_t{50});
  map.Insert(uint32_t{1029}, uint32_t{60});
  const uint64_t first_slot = *map.FindSlot(uint32_t{5});
  const uint64_t second_slot = *map.FindSlot(uint32_t{1029});
  EXPECT_EQ(first_slot, 5u);
  EXPECT_EQ(second_slot, 5u + 1 + 2);
  ASSERT_TRUE(map.Erase(uint32_t{5}));
  // The slot is marked as erased, not free, since a probe ends at a free slot and would then miss
  // 1029 in slot 8.
  EXPECT_EQ(map.tag_at(first_slot), map.kTombstone);
  EXPECT_EQ(*map.Find(uint32_t{1029}), 60u) << "found past the tombstone";
  map.Insert(uint32_t{2053}, uint32_t{70});
  EXPECT_EQ(*map.FindSlot(uint32_t{2053}), first_slot) << "the erased slot is taken again";
  // This key starts at the same slot and matches nothing, so the probe has to end by itself.
  EXPECT_EQ(map.Find(uint32_t{3077}), nullptr);
  map.Clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.tag_at(first_slot), map.kFree) << "clearing rebuilds without tombstones";
  EXPECT_EQ(map.capacity(), 1024u);
}

TEST(OpenHashMapTest, Hashes) {
  EXPECT_EQ(FnvHasher()(std::string_view()), 0xcbf29ce484222325ull);
  EXPECT_EQ(FnvHasher()(std::string_view("a")), 0xaf63dc4c8601ec8cull);
  // A composite key hashes as its string followed by the integer's bytes.
  const std::pair<std::string, uint64_t> key{"ab", 0x0201};
  // The length is explicit because the bytes contain zeros: 2 characters plus 8 integer bytes,
  // 0x0201 giving 01 02 and six zeros.
  EXPECT_EQ(FnvHasher()(key), tracing::Fnv1a64("ab\x01\x02\0\0\0\0\0\0", 10));
  // An integer key hashes as its eight bytes, least significant first.
  for (uint64_t value : {uint64_t{0}, uint64_t{0x0807060504030201}, uint64_t{0x8000000000000000}, ~uint64_t{0},
                         uint64_t{0xfedcba9876543210}}) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
      bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    EXPECT_EQ(FnvHasher()(value), tracing::Fnv1a64(bytes, 8)) << std::hex << value;
    // A signed key hashes by its bit pattern, so a negative value equals its unsigned counterpart.
    EXPECT_EQ(FnvHasher()(static_cast<int64_t>(value)), tracing::Fnv1a64(bytes, 8)) << std::hex << value;
  }
  EXPECT_EQ(XorPairHasher()({3, 5}), 6u);
  // The tag is the top byte of the hash, except that 0 and 1 are raised by two to 2 and 3.
  EXPECT_EQ((OpenHashMap<uint32_t, int>::TagOf(0x00ffffffffffffffull)), 2);
  EXPECT_EQ((OpenHashMap<uint32_t, int>::TagOf(0x01ffffffffffffffull)), 3);
  EXPECT_EQ((OpenHashMap<uint32_t, int>::TagOf(0xab00000000000000ull)), 0xab);
}

TEST(RankedBitVectorTest, CountsPerBlock) {
  RankedBitVector bits;
  for (uint32_t i = 0; i < 512; ++i)
    bits.AppendBit(i % 3 == 0);
  EXPECT_EQ(bits.counts().size(), 1u);
  bits.AppendZeroBit();  // bit 512 opens a block
  ASSERT_EQ(bits.counts().size(), 2u);
  // Blocks hold 512 bits, and a block's count is the set bits before it: 0, 3, up to 510 make 171.
  EXPECT_EQ(bits.counts()[1], 171u);
  // Opening a block adds its 8 words of 64 bits at once, so 513 bits already take 16 words.
  EXPECT_EQ(bits.words().size(), 16u);
  EXPECT_EQ(bits.Rank(512), 171u);
  // Rank leaves out the given position: Rank(3) sees bit 0, Rank(4) sees bits 0 and 3.
  EXPECT_EQ(bits.Rank(3), 1u);
  EXPECT_EQ(bits.Rank(4), 2u);
}

TEST(StringInternerTest, LargeStrings) {
  StringInterner interner;
  EXPECT_EQ(interner.Intern(""), kNullStringId);
  const StringId small = interner.Intern("thread");
  EXPECT_EQ(interner.Intern(std::string("thread")), small);
  const std::string large(StringInterner::kLargeStringSize, 'L');
  // Large strings are numbered from 0x80000000 up, and the top bit tells Get where to look; ids of
  // small strings have it clear.
  EXPECT_EQ(interner.Intern(large), 0x80000000u);
  EXPECT_EQ(interner.Intern(large), 0x80000001u) << "large strings are not deduplicated";
  EXPECT_EQ(interner.Intern(std::string(1023, 's')) & 0x80000000u, 0u);
  EXPECT_EQ(interner.Get(0x80000001u), large);
  EXPECT_EQ(interner.Get(small), "thread");
}

}  // namespace
}  // namespace trace_processor
