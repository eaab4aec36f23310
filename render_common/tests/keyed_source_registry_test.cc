// The keyed source registry: default fallback, removal rules and entries, and lookups racing
// with id changes.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "base/feature_list.h"
#include "render_common/keyed_source_registry.h"

namespace render_common {
namespace {

const int kA = 0, kB = 0, kC = 0;
KeyedSource* const A = &kA;
KeyedSource* const B = &kB;
KeyedSource* const C = &kC;

TEST(KeyedSourceRegistryTest, FindFallsBackToTheDefault) {
  KeyedSourceRegistry registry;
  EXPECT_EQ(registry.Find(1), nullptr);
  registry.SetSource(1, A);
  registry.SetSource(2, B);
  struct Case {
    bool feature, override_on;
    int32_t id;
    KeyedSource* found;
  } cases[] = {
      {true, false, 3, A}, {true, false, 2, B}, {true, false, 1, A}, {false, false, 2, A},
      {false, true, 2, B}, {false, true, 7, A}, {false, false, 7, A},
  };
  for (const auto& c : cases) {
    base::ScopedFeatureList features;
    if (c.feature) features.InitAndEnableFeature(kKeyedSourceSelectionFeature);
    else features.InitAndDisableFeature(kKeyedSourceSelectionFeature);
    registry.set_selection_override(c.override_on);
    EXPECT_EQ(registry.Find(c.id), c.found) << c.feature << c.override_on << " id " << c.id;
  }
  KeyedSourceRegistry no_default;
  no_default.SetSource(2, B);
  no_default.set_selection_override(true);
  EXPECT_EQ(no_default.Find(3), nullptr);
  EXPECT_EQ(no_default.Find(2), B);
}

TEST(KeyedSourceRegistryTest, RemovalKeepsADefaultAndDropsEntries) {
  base::ScopedFeatureList features;
  features.InitAndEnableFeature(kKeyedSourceSelectionFeature);
  struct Case {
    std::map<int32_t, KeyedSource*> ids;
    int32_t remove;
    std::map<int32_t, KeyedSource*> left;
    KeyedSource* dropped;
  } cases[] = {
      {{{1, A}, {2, B}}, 2, {{1, A}}, B},
      {{{1, A}}, 1, {{1, A}}, A},
      {{{1, A}, {3, C}}, 1, {{1, C}, {3, C}}, A},
      {{{1, A}, {2, A}, {3, B}}, 2, {{1, B}, {3, B}}, A},
      {{{2, B}, {3, C}}, 2, {{1, C}, {3, C}}, B},
      // An unknown id names the default's source.
      {{{1, A}, {2, B}}, 9, {{1, B}, {2, B}}, A},
  };
  for (const auto& c : cases) {
    KeyedSourceRegistry registry;
    for (const auto& [id, source] : c.ids) registry.SetSource(id, source);
    KeyedEntry* a1 = registry.GetOrCreateEntry(A, 1);
    KeyedEntry* b1 = registry.GetOrCreateEntry(B, 1);
    registry.GetOrCreateEntry(c.dropped, 2);
    KeyedEntry* c1 = registry.GetOrCreateEntry(C, 1);
    const size_t before = registry.entry_count();
    registry.Remove(c.remove);
    EXPECT_EQ(registry.ids(), c.left) << "removing " << c.remove;
    EXPECT_EQ(registry.entry_count(), before - 2) << "removing " << c.remove;
    // What is left is still the same entry.
    if (c.dropped != A) {
      EXPECT_EQ(registry.GetOrCreateEntry(A, 1), a1);
    }
    if (c.dropped != B) {
      EXPECT_EQ(registry.GetOrCreateEntry(B, 1), b1);
    }
    EXPECT_EQ(registry.GetOrCreateEntry(C, 1), c1);
  }
}

TEST(KeyedSourceRegistryTest, EntriesAreMadeOncePerSourceAndValue) {
  KeyedSourceRegistry& registry = *GetKeyedSourceRegistry();
  EXPECT_EQ(&registry, GetKeyedSourceRegistry());
  KeyedEntry* first = registry.GetOrCreateEntry(A, 5);
  EXPECT_EQ(registry.GetOrCreateEntry(A, 5), first);
  EXPECT_NE(registry.GetOrCreateEntry(A, 6), first);
  EXPECT_NE(registry.GetOrCreateEntry(B, 5), first);
  EXPECT_EQ(first->source(), A);
  EXPECT_EQ(first->value(), 5);
}

TEST(KeyedSourceRegistryTest, LookupsWhileIdsChange) {
  base::ScopedFeatureList features;
  features.InitAndEnableFeature(kKeyedSourceSelectionFeature);
  KeyedSourceRegistry registry;
  registry.SetSource(1, A);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      KeyedSource* found = registry.Find(2);
      EXPECT_TRUE(found == A || found == B || found == C);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    registry.SetSource(2, (i & 1) ? B : C);
    registry.GetOrCreateEntry(B, i);
    registry.Remove(2);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(registry.ids(), (std::map<int32_t, KeyedSource*>{{1, A}}));
}

}  // namespace
}  // namespace render_common
