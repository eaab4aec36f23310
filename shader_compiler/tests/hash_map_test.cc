/*
 * Pins down the behaviour of HashMap and HashSet: where entries land, when the table grows, and
 * how the generation number moves. Entries sit in slots near their home slot, and an insertion may
 * push aside an entry that is closer to its own home. Growth moves entries to new slots, so
 * pointers and iterators go stale; the generation changes with it and lets callers and iterators
 * notice. Many expectations are exact slot numbers and counts, so a change of hash, growth rule or
 * probing order will show up here.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <random>
#include <unordered_set>
#include <vector>

#include "gtest/gtest.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/core/internal_error.h"

namespace shc {
namespace {

// Counts internal errors raised while it lives.
class ReportCounter {
 public:
  // The count is static because the reporter is a plain function without captures. Constructing a
  // counter resets it, so two counters must not be alive at the same time.
  ReportCounter() {
    count_ = 0;
    previous_ = SetInternalCompilerErrorReporter([](const InternalCompilerError&) { ++count_; });
  }
  ~ReportCounter() { SetInternalCompilerErrorReporter(previous_); }
  int count() const { return count_; }

 private:
  static inline int count_ = 0;
  InternalCompilerErrorReporter previous_;
};

// Unsigned 32-bit keys hash to themselves, so their home slot is key modulo the slot count.
using Map12 = HashMap<uint32_t, int, 12>;

TEST(HashMapTest, RobinHoodDisplacementPlacesEntriesAsDocumented) {
  Map12 map;
  const uint32_t a = 1, b = 13, c = 2, d = 25;  // homes 1, 1, 2, 1 of 12 slots
  map.Add(a, 1);
  map.Add(b, 2);
  EXPECT_EQ(map.SlotAt(1).entry().key, a);
  EXPECT_EQ(map.SlotAt(2).entry().key, b);
  EXPECT_EQ(map.SlotAt(2).distance(), 1u);
  // Key 2 reaches its home slot with distance 0, where b already has distance 1, so b stays and c
  // moves on to slot 3.
  map.Add(c, 3);
  EXPECT_EQ(map.SlotAt(3).entry().key, c);
  EXPECT_EQ(map.SlotAt(3).distance(), 1u);
  // Key 25 starts at slot 1, ties with a at distance 0 and with b at distance 1, and ties leave
  // the resident in place. At slot 3 its distance of 2 beats c's 1, so it takes the slot and c
  // shifts to slot 4.
  const auto result = map.Add(d, 4);
  EXPECT_EQ(result.action, HashMapAction::kAdded);
  // The returned pointer must refer to the new entry, not to the displaced one that was written
  // last.
  EXPECT_EQ(result.value, &map.SlotAt(3).entry().value);
  EXPECT_EQ(map.SlotAt(3).entry().key, d);
  EXPECT_EQ(map.SlotAt(3).distance(), 2u);
  EXPECT_EQ(map.SlotAt(4).entry().key, c);
  EXPECT_EQ(map.SlotAt(4).distance(), 2u);
  for (uint32_t key : {a, b, c, d}) EXPECT_NE(map.Find(key), nullptr) << key;
  EXPECT_EQ(*map.Find(c), 3);
  // Home slot 5 is empty. Key 37 (home 1) passes A, B and D and stops at C, which sits closer to
  // its home than 37 would.
  EXPECT_EQ(map.Find(uint32_t{5}), nullptr);
  EXPECT_EQ(map.Find(uint32_t{37}), nullptr);
}

template <size_t N>
std::vector<std::pair<int, size_t>> GrowthPoints(int insertions) {
  // Adds distinct keys and notes each insertion that changed the slot count, together with the new
  // count. The second loop looks the keys up again after the last growth, so an entry lost in a
  // rehash is caught.
  HashMap<uint32_t, int, N> map;
  EXPECT_EQ(map.SlotCount(), N);
  std::vector<std::pair<int, size_t>> points;
  for (int i = 1; i <= insertions; ++i) {
    const size_t before = map.SlotCount();
    map.Add(static_cast<uint32_t>(i * 7919), i);
    if (map.SlotCount() != before) points.push_back({i, map.SlotCount()});
  }
  for (int i = 1; i <= insertions; ++i) {
    const int* value = map.Find(static_cast<uint32_t>(i * 7919));
    EXPECT_TRUE(value && *value == i) << i;
  }
  return points;
}

TEST(HashMapTest, GrowsOnTheDocumentedInsertions) {
  using P = std::vector<std::pair<int, size_t>>;
  // The table grows when one and a half times the new count, rounded down, exceeds the slots, and
  // then gets three slots per entry. From 12 slots, 8 entries need 12 and fit, while the ninth
  // needs 13, so it grows to 27. Those hold 18 entries, and the nineteenth leads to 57.
  EXPECT_EQ(GrowthPoints<0>(40), (P{{1, 3}, {3, 9}, {7, 21}, {15, 45}, {31, 93}}));
  EXPECT_EQ(GrowthPoints<6>(50), (P{{5, 15}, {11, 33}, {23, 69}, {47, 141}}));
  EXPECT_EQ(GrowthPoints<12>(40), (P{{9, 27}, {19, 57}, {39, 117}}));
}

TEST(HashMapTest, AddReplaceAndGenerations) {
  Map12 map;
  // Eight entries are the most that 12 slots take, so the next Add is due to grow. Up to here the
  // generation has gone up by one per new entry.
  for (uint32_t k = 0; k < 8; ++k) map.Add(k, static_cast<int>(k));
  const uint64_t generation = map.Generation();
  EXPECT_EQ(generation, 8u);

  auto kept = map.Add(uint32_t{3}, 99);
  EXPECT_EQ(kept.action, HashMapAction::kKeptExisting);
  EXPECT_EQ(*kept.value, 3);
  EXPECT_EQ(map.Count(), 8u);
  // The growth step ran first, also for a present key: one for the clear, one per re-added entry.
  EXPECT_EQ(map.SlotCount(), 27u);
  EXPECT_EQ(map.Generation(), generation + 9);

  const uint64_t before_replace = map.Generation();
  auto replaced = map.Replace(uint32_t{3}, 30);
  EXPECT_EQ(replaced.action, HashMapAction::kReplaced);
  EXPECT_EQ(*replaced.value, 30);
  EXPECT_EQ(map.Count(), 8u);
  EXPECT_EQ(map.Generation(), before_replace + 1);

  const uint64_t before_kept = map.Generation();
  // With 27 slots no growth is due, so an Add that keeps the old value leaves the generation
  // alone.
  EXPECT_EQ(map.Add(uint32_t{4}, 0).action, HashMapAction::kKeptExisting);
  EXPECT_EQ(map.Generation(), before_kept);
}

TEST(HashMapTest, RehashThatFitsChangesNothing) {
  Map12 map;
  map.Add(uint32_t{1}, 1);
  const uint64_t generation = map.Generation();
  map.Rehash(8);  // 12 slots hold 1.5 x 8
  EXPECT_EQ(map.SlotCount(), 12u);
  EXPECT_EQ(map.Generation(), generation);
  // Nine entries need 13.5 slots, rounded down to 13. The generation rises by two: one for the
  // clear and one for the single entry put back.
  map.Rehash(9);
  EXPECT_EQ(map.SlotCount(), 13u);
  EXPECT_EQ(map.Generation(), generation + 2);
  EXPECT_EQ(*map.Find(uint32_t{1}), 1);
}

struct Record {
  uint8_t bytes[80];
};
using RecordMap = HashMap<uint32_t, InlineVector<Record, 8>, 12>;

TEST(HashMapTest, GetOrAddAddsEmptyValuesAndReportsGenerations) {
  RecordMap map;
  auto added = map.GetOrAdd(uint32_t{5});
  ASSERT_NE(added.value, nullptr);
  EXPECT_TRUE(added.value->IsEmpty());
  EXPECT_EQ(added.generation, 1u);
  EXPECT_EQ(added.map, &map);
  // Filling the list through the pointer does not touch the map, so the generation is still 1 at
  // the next lookup.
  added.value->Push(Record{});

  auto present = map.GetOrAdd(uint32_t{5});
  EXPECT_EQ(present.value, added.value);
  EXPECT_EQ(present.generation, 1u);
  EXPECT_EQ(present.value->Length(), 1u);

  // Seven more keys bring the map to eight entries, the limit for 12 slots, so that the next new
  // key forces growth. After that added.value is stale, and the list has to be looked up again.
  for (uint32_t k = 100; k < 107; ++k) map.GetOrAdd(k);
  ASSERT_EQ(map.Count(), 8u);
  const uint64_t before = map.Generation();
  auto grown = map.GetOrAdd(uint32_t{200});
  EXPECT_EQ(grown.generation, before + 8 + 2);  // clear, 8 re-added, the new entry
  EXPECT_EQ(map.SlotCount(), 27u);
  EXPECT_EQ(map.Find(uint32_t{5})->Length(), 1u);  // lists are moved, not lost
}

TEST(HashMapTest, IterationVisitsSlotsInOrderAndReportsChanges) {
  Map12 map;
  map.Add(uint32_t{7}, 70);
  map.Add(uint32_t{3}, 30);
  std::vector<uint32_t> keys;
  // Key 7 was added first but 3 comes out first, since the walk follows the slots and small keys
  // sit at their own number.
  for (const auto& entry : map) keys.push_back(entry.key);
  EXPECT_EQ(keys, (std::vector<uint32_t>{3, 7}));

  ReportCounter reports;
  auto it = map.begin();
  EXPECT_EQ(it->key, 3u);
  map.Clear();
  EXPECT_EQ(map.SlotCount(), 12u);
  EXPECT_EQ(map.Count(), 0u);
  // The iterator belongs to the generation before the Clear. Advancing it reports the mismatch and
  // moves it to the end, so a loop stops instead of reading changed slots.
  ++it;
  EXPECT_EQ(reports.count(), 1);
  EXPECT_TRUE(it == map.end());  // reported once; the iterator then stands at the end
  EXPECT_EQ(reports.count(), 1);

  auto stale = map.begin();
  map.Add(uint32_t{1}, 1);
  // Comparing is enough to detect a change. The answer is "at the end", which makes a loop
  // condition of this form finish.
  EXPECT_FALSE(stale != map.end());
  EXPECT_EQ(reports.count(), 2);
}

TEST(HashMapTest, ClearReturnsToInlineSlotsAndKeepsStorage) {
  Map12 map;
  // Twenty keys grow the table twice, at the ninth (27 slots) and the nineteenth (57), so the
  // Clear starts from a table well beyond the inline slots.
  for (uint32_t k = 0; k < 20; ++k) map.Add(k, 0);
  EXPECT_EQ(map.SlotCount(), 57u);
  const uint64_t generation = map.Generation();
  map.Clear();
  EXPECT_EQ(map.SlotCount(), 12u);
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_GT(map.Generation(), generation);
  EXPECT_EQ(map.Find(uint32_t{3}), nullptr);
}

TEST(HashMapTest, MapWithoutSlotsFindsNothingQuietly) {
  ReportCounter reports;
  HashMap<uint32_t, int, 0> map;
  EXPECT_EQ(map.SlotCount(), 0u);
  // A home slot is a remainder by the slot count, which is zero here, so the lookup has to answer
  // before computing one.
  EXPECT_EQ(map.Find(uint32_t{0}), nullptr);
  EXPECT_EQ(map.Find(uint32_t{12345}), nullptr);
  EXPECT_TRUE(map.begin() == map.end());
  EXPECT_EQ(reports.count(), 0);
}

TEST(HashMapTest, PointerHashSeparatesLowBits) {
  std::vector<uint64_t> hashes;
  alignas(16) static char block[16];
  // The block is aligned to 16 bytes, so these addresses differ only in their lowest four bits.
  // After sorting, equal hashes would be neighbours.
  for (int i = 0; i < 16; ++i) hashes.push_back(HashPointer(block + i));
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());
  // The CityHash-style steps, then the fold by 4: a fixed value keeps the formula honest.
  const uint64_t key = 0x0000123456789ab0ull;
  const uint64_t m = 0x9ddfea08eb382d69ull;
  const uint64_t lo = key & 0xffffffff, hi = key >> 32;
  // The shifted low half is cut to 32 bits before 8 is added: 0x56789ab0 times 8 becomes
  // 0xb3c4d580, then 0xb3c4d588. The multiplications wrap modulo 2 to the 64th.
  const uint64_t a = ((((lo * 8) & 0xffffffff) + 8) ^ hi) * m;
  const uint64_t b = (hi ^ a ^ (a >> 47)) * m;
  const uint64_t c = (b ^ (b >> 47)) * m;
  EXPECT_EQ(HashPointerBits(key), c ^ (c >> 4));
}

TEST(HashMapTest, CachedLookupIsRedoneAfterAChange) {
  HashMap<const int*, std::string, 0> map;
  static const int keys[40] = {};
  map.Add(&keys[0], "zero");
  std::string* cached = map.Find(&keys[0]);
  const uint64_t generation = map.Generation();
  for (int i = 1; i < 40; ++i) map.Add(&keys[i], std::to_string(i));
  // A changed generation means the earlier pointer may refer to a slot the entry has left, so it
  // must not be read before the new lookup.
  ASSERT_NE(map.Generation(), generation);
  cached = map.Find(&keys[0]);  // the map moved its entries while growing
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(*cached, "zero");
  for (int i = 1; i < 40; ++i) EXPECT_EQ(*map.Find(&keys[i]), std::to_string(i));
}

TEST(HashMapTest, TextKeysFindWithViews) {
  HashMap<std::string, int, 0> map;
  map.Add(std::string("alpha"), 1);
  map.Add(std::string("a_long_name_over_eight_bytes"), 2);
  // Finding a string key by view avoids building a string, and works only if both types hash the
  // same text to the same value.
  EXPECT_EQ(*map.Find(std::string_view("alpha")), 1);
  EXPECT_EQ(*map.Find(std::string_view("a_long_name_over_eight_bytes")), 2);
  EXPECT_EQ(map.Find(std::string_view("alph")), nullptr);

  HashSet<std::string_view, 4> set;
  // Add returns whether the key was new. The set stores views, so the text must outlive it, as
  // literals do.
  EXPECT_TRUE(set.Add("x"));
  EXPECT_FALSE(set.Add("x"));
  EXPECT_TRUE(set.Contains("x"));
  EXPECT_FALSE(set.Contains("y"));
}

TEST(HashMapTest, CopiesAndMovesKeepEntries) {
  HashMap<uint32_t, std::string, 6> map;
  for (uint32_t k = 0; k < 10; ++k) map.Add(k, std::to_string(k));
  HashMap<uint32_t, std::string, 6> copy(map);
  HashMap<uint32_t, std::string, 6> moved(std::move(map));
  // Reading the source after the move is intended: it must be left empty. The copy is taken first,
  // while the entries are still there.
  EXPECT_EQ(map.Count(), 0u);
  for (uint32_t k = 0; k < 10; ++k) {
    EXPECT_EQ(*copy.Find(k), std::to_string(k));
    EXPECT_EQ(*moved.Find(k), std::to_string(k));
  }
}

// Removal against the standard set: keys that are multiples of a small modulus crowd a few home
// slots, so removals shift long runs back.
TEST(HashMapTest, RemovalMatchesTheStandardSetUnderCollisions) {
  // The fixed seed repeats the same sequence of operations on each run.
  std::mt19937 random(133);
  // With stride 12, a table of 12 slots would give every key the home slot 0, the longest possible
  // run.
  for (uint32_t stride : {1u, 7u, 12u}) {
    HashMap<uint32_t, uint32_t, 4> map;
    HashSet<uint32_t, 4> set;
    std::unordered_set<uint32_t> expected;
    for (int step = 0; step < 4000; ++step) {
      // Only 64 different keys exist per stride, so steps often hit a present key. About one step
      // in three removes.
      const uint32_t key = (random() % 64) * stride;
      if (random() % 3 == 0) {
        const bool present = expected.erase(key) > 0;
        EXPECT_EQ(map.Remove(key), present);
        EXPECT_EQ(set.Remove(key), present);
      } else {
        expected.insert(key);
        // Replace also inserts a missing key. Storing key + 1 lets the check below notice a value
        // that was separated from its key when entries shifted.
        map.Replace(key, key + 1);
        set.Add(key);
      }
      ASSERT_EQ(map.Count(), expected.size());
      ASSERT_EQ(set.Count(), expected.size());
    }
    // Goes past the largest key and over the gaps between multiples, so keys that were never added
    // are looked up too.
    for (uint32_t key = 0; key < 64 * stride + 1; ++key) {
      const bool present = expected.count(key) > 0;
      ASSERT_EQ(map.Contains(key), present) << key;
      ASSERT_EQ(set.Contains(key), present) << key;
      if (present) { EXPECT_EQ(*map.Find(key), key + 1); }
    }
    // Counting the visits catches an entry that the iteration skips or shows twice.
    size_t visited = 0;
    for (const auto& entry : map) {
      EXPECT_TRUE(expected.count(entry.key));
      ++visited;
    }
    EXPECT_EQ(visited, expected.size());
  }
  HashMap<uint32_t, int, 0> empty;
  EXPECT_FALSE(empty.Remove(3u));
}

}  // namespace
}  // namespace shc
