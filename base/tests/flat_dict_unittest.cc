/*
 * Checks FlatDict against std::map, which serves as the model for order, return values and
 * surviving entries. The main test applies the same random operation to both and compares their
 * full contents after each step. The smaller tests cover building from unsorted entries with
 * repeated keys, and insertion that finds its key already present.
 */
#include "base/values/flat_dict.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace base {
namespace {

using Dict = FlatDict<int>;
using Reference = std::map<std::string, int, std::less<>>;

// Copies into a common type in iteration order, so that the two containers can be compared
// directly.
std::vector<std::pair<std::string, int>> Entries(const Dict& dict) {
  return {dict.begin(), dict.end()};
}
std::vector<std::pair<std::string, int>> Entries(const Reference& map) {
  return {map.begin(), map.end()};
}

// Random operations on both, compared after each: order (bytes compare unsigned, prefixes first,
// the empty key), what each operation returns, and which value survives a repeated key.
TEST(FlatDictTest, BehavesAsAnOrderedMap) {
  // With only ten keys, repeats and hits are frequent. "\xff" must sort after "zz"; compared as
  // signed bytes it would come before "a".
  const std::vector<std::string> keys = {"", "a", "ab", "b", "B", "\xff", "a\xff", "zz", "m", "ma"};
  // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 random(7);
  Dict dict;
  Reference reference;
  for (int step = 0; step < 2000; ++step) {
    const std::string& key = keys[random() % keys.size()];
    // The step number differs each time, so a stored value tells which write survived.
    const int value = step;
    SCOPED_TRACE("step " + std::to_string(step) + " key '" + key + "'");
    switch (random() % 7) {
      case 0: {
        auto [it, inserted] = dict.emplace(key, value);
        auto [expected, expected_inserted] = reference.emplace(key, value);
        EXPECT_EQ(inserted, expected_inserted);
        // When the key was already there, the iterator points to the existing entry, so this
        // compares the old value and not the new one.
        EXPECT_EQ(it->second, expected->second);
        break;
      }
      case 1: {
        auto [it, inserted] = dict.try_emplace(key, value);
        EXPECT_EQ(inserted, reference.try_emplace(key, value).second);
        EXPECT_EQ(it->first, key);
        break;
      }
      case 2:
        EXPECT_EQ(dict.insert_or_assign(key, value).second,
                  reference.insert_or_assign(key, value).second);
        break;
      case 3:
        // A missing key is first created with 0, so the sum is then just `value`.
        dict[key] += value;
        reference[key] += value;
        break;
      case 4:
        EXPECT_EQ(dict.erase(key), reference.erase(key));
        break;
      case 5: {
        auto it = dict.find(key);
        if (it != dict.end()) {
          // erase returns the entry after the removed one; both containers must be at their end or
          // show the same key.
          it = dict.erase(it);
          auto expected = reference.erase(reference.find(key));
          EXPECT_EQ(it == dict.end(), expected == reference.end());
          if (it != dict.end()) {
            EXPECT_EQ(it->first, expected->first);
          }
        } else {
          EXPECT_FALSE(reference.contains(key));
        }
        break;
      }
      case 6: {
        EXPECT_EQ(dict.contains(key), reference.contains(key));
        auto lower = dict.lower_bound(key);
        auto expected = reference.lower_bound(key);
        // Fatal on purpose: if only the map were at its end, reading `expected` below would be
        // undefined.
        ASSERT_EQ(lower == dict.end(), expected == reference.end());
        if (lower != dict.end()) {
          EXPECT_EQ(lower->first, expected->first);
        }
        break;
      }
    }
    // Stops at the first difference, as later steps would only carry it along.
    ASSERT_EQ(Entries(dict), Entries(reference));
  }
}

TEST(FlatDictTest, BuiltFromUnsortedEntriesKeepsTheLastOfEachKey) {
  // "b" comes as 1, 3, 6 and keeps 6; "a" comes as 2, 5 and keeps 5.
  const Dict dict({{"b", 1}, {"a", 2}, {"b", 3}, {"c", 4}, {"a", 5}, {"b", 6}});
  EXPECT_EQ(Entries(dict), (std::vector<std::pair<std::string, int>>{{"a", 5}, {"b", 6}, {"c", 4}}));
  EXPECT_EQ(Dict({{"x", 1}}), Dict({{"x", 0}, {"x", 1}}));
  EXPECT_NE(Dict({{"x", 1}}), Dict({{"x", 1}, {"y", 1}}));
}

TEST(FlatDictTest, PresentKeyLeavesTheArgumentsAlone) {
  FlatDict<std::string> dict;
  dict["k"] = "old";
  std::string text = "new";
  EXPECT_FALSE(dict.try_emplace("k", std::move(text)).second);
  // std::move is only a cast; the text is intact because try_emplace does not take from its
  // argument when the key exists.
  EXPECT_EQ(text, "new");
  EXPECT_EQ(dict.at("k"), "old");
  EXPECT_THROW(dict.at("absent"), std::out_of_range);
}

}  // namespace
}  // namespace base
