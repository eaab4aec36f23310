// The relation codes of two partition keys, the once-per-recent-pair events and the gates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/feature_list.h"
#include "render_common/storage/partition_relation.h"

namespace render_common {
namespace {

// A key whose effective (partitioned-mode) fields are `site` and `ancestor`; the other pair is set
// apart so that using it by mistake shows.
StoragePartitionKey Key(const char* origin, const char* site, int32_t ancestor) {
  StoragePartitionKey key;
  key.origin = net::Origin::Create(origin);
  key.top_level_site = net::SchemefulSite(net::Origin::Create("https://elsewhere.test"));
  key.ancestor_bit = 1 - ancestor;
  key.top_level_site_if_partitioned = net::SchemefulSite(net::Origin::Create(site));
  key.ancestor_bit_if_partitioned = ancestor;
  return key;
}

StoragePartitionKey OpaqueKey() {
  StoragePartitionKey key;
  key.origin = net::Origin::CreateOpaque({7, 9});
  key.top_level_site = net::SchemefulSite(key.origin);
  key.top_level_site_if_partitioned = key.top_level_site;
  return key;
}

class EventList : public PartitionRelationRecorder {
 public:
  void RecordEvent(std::string_view name, uint64_t source_id, uint64_t value) override {
    events.push_back(std::string(name) + "/" + std::to_string(source_id) + "/" + std::to_string(value));
  }
  std::vector<std::string> events;
};

TEST(PartitionRelationTest, CodesFollowTheEffectiveFields) {
  const char* a = "https://a.test";
  const char* b = "https://b.test";
  struct Case {
    StoragePartitionKey first, second;
    uint32_t code;
  } cases[] = {
      {OpaqueKey(), Key(a, a, 0), 0},
      {Key(a, a, 1), OpaqueKey(), 0},
      {Key(a, a, 0), Key(a, a, 0), 1},
      {Key(a, a, 0), Key(b, a, 0), 2},
      {Key(a, a, 0), Key(a, a, 1), 3},
      {Key(a, a, 0), Key(b, a, 1), 4},
      {Key(a, a, 1), Key(a, b, 0), 5},
      {Key(a, a, 1), Key(b, b, 0), 6},
      {Key(a, b, 1), Key(a, b, 1), 7},
      {Key(a, a, 1), Key(a, b, 1), 8},
      {Key(a, a, 1), Key(b, a, 1), 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComputePartitionRelationCode(c.first, c.second), c.code) << c.code;
  }
  StoragePartitionKey opaque = OpaqueKey();
  PartitionRelationChecker checker;
  EXPECT_TRUE(ClassifyPartitionKeyRelation(&checker, 1, opaque, 2, opaque, nullptr));
}

TEST(PartitionRelationTest, RecentPairsRecordOnce) {
  EventList list;
  PartitionRelationChecker checker;
  checker.event_kind = 1;
  const StoragePartitionKey key = Key("https://a.test", "https://a.test", 0);
  EXPECT_TRUE(ClassifyPartitionKeyRelation(&checker, 5, key, 77, key, &list));
  EXPECT_TRUE(ClassifyPartitionKeyRelation(&checker, 5, key, 77, key, &list));
  EXPECT_EQ(list.events, (std::vector<std::string>{"PartitionRelation.SecondKind/77/5", "PartitionRelation.Code1/77/5"}));
  for (uint64_t other = 100; other < 119; ++other) ClassifyPartitionKeyRelation(&checker, other, key, 77, key, &list);
  EXPECT_EQ(checker.recent_pairs.size(), 20u);
  list.events.clear();
  ClassifyPartitionKeyRelation(&checker, 5, key, 77, key, &list);
  EXPECT_TRUE(list.events.empty()) << "still among the 20 most recent";
  ClassifyPartitionKeyRelation(&checker, 119, key, 77, key, &list);
  ClassifyPartitionKeyRelation(&checker, 120, key, 77, key, &list);
  list.events.clear();
  ClassifyPartitionKeyRelation(&checker, 5, key, 77, key, &list);
  EXPECT_EQ(list.events.size(), 2u) << "pushed out by 20 other pairs";
  checker.event_kind = 4;
  list.events.clear();
  ClassifyPartitionKeyRelation(&checker, 5, key, 78, key, &list);
  EXPECT_EQ(list.events, std::vector<std::string>{"PartitionRelation.Code1/78/5"});
}

TEST(PartitionRelationTest, GatesDecideTheOtherOriginRelations) {
  EXPECT_FALSE(RelationCodeAllowed(10));
  for (uint32_t code = 0; code <= 9; ++code) EXPECT_TRUE(RelationCodeAllowed(code)) << code;
  {
    base::ScopedFeatureList features;
    features.InitWithFeatures({kRefuseToCrossOtherOrigin, kGateFromCrossOtherOrigin, kGateCrossSiteOtherOrigin},
                              {kStoragePartitioningFeature});
    EXPECT_FALSE(RelationCodeAllowed(4));
    EXPECT_TRUE(RelationCodeAllowed(6));
    EXPECT_TRUE(RelationCodeAllowed(9));
    EXPECT_TRUE(RelationCodeAllowed(3));
  }
  base::ScopedFeatureList features;
  features.InitWithFeatures({kGateFromCrossOtherOrigin, kStoragePartitioningFeature}, {});
  EXPECT_FALSE(RelationCodeAllowed(6));
  EXPECT_TRUE(RelationCodeAllowed(4));
  EXPECT_TRUE(RelationCodeAllowed(5));
}

}  // namespace
}  // namespace render_common
