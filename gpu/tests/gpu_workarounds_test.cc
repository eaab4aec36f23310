/*
 * Exercises two neighbouring pieces: the set of workaround ids with the limits derived from them,
 * and the record of feature status. Ids go in as a loose list, are kept as a set and come back as
 * a sorted list; names tie the same ids to command-line switches that can force one on or off. The
 * later tests check that a record starts out as not computed and that moving it empties the
 * source.
 */
#include "gpu/config/gpu_workarounds.h"

#include <set>
#include <string>
#include <vector>

#include "gpu/config/gpu_feature_info.h"
#include "gtest/gtest.h"

namespace gpu {
namespace {

// Valid ids run from 0 to 127, so 128, -1 and 1000 are dropped without failing the build. Some ids
// also carry limits: 127 alone gives a texture size of 4096, while the other two limits appear
// once 93 and 94 are present.
TEST(GpuWorkaroundsTest, BuildSkipsInvalidIdsAndSetsLimits) {
  GpuWorkaroundSet set;
  BuildGpuWorkaroundSet(&set, {127, 93, 94, 128, -1, 1000});
  EXPECT_EQ(ListGpuWorkaroundIds(set), (std::vector<int32_t>{93, 94, 127}));
  EXPECT_EQ(set.max_texture_size, 4096u);
  EXPECT_EQ(set.max_renderbuffer_size, 1024u);
  EXPECT_EQ(set.max_uniform_buffer_bytes, 1048576u);

  // The same set is built again without being reset, so the limits from 93 and 94 must fall back
  // to 0.
  BuildGpuWorkaroundSet(&set, {127});
  EXPECT_EQ(set.max_texture_size, 4096u);
  EXPECT_EQ(set.max_renderbuffer_size, 0u);
  EXPECT_EQ(set.max_uniform_buffer_bytes, 0u);

  // Building zeroes what an earlier build left.
  BuildGpuWorkaroundSet(&set, {});
  EXPECT_TRUE(ListGpuWorkaroundIds(set).empty());
  EXPECT_EQ(set.max_texture_size, 0u);
}

TEST(GpuWorkaroundsTest, BuildThenListGivesDistinctValidIdsAscending) {
  GpuWorkaroundSet set;
  // Nine ids go in: -5 and 200 are out of range and 3 and 50 come twice, which leaves five.
  BuildGpuWorkaroundSet(&set, {50, 3, 127, 3, 0, -5, 50, 200, 64});
  EXPECT_EQ(ListGpuWorkaroundIds(set), (std::vector<int32_t>{0, 3, 50, 64, 127}));
  GpuWorkaroundSet copy;
  CopyGpuWorkaroundSet(&copy, set);
  EXPECT_EQ(ListGpuWorkaroundIds(copy), ListGpuWorkaroundIds(set));
  EXPECT_EQ(copy.max_texture_size, 4096u);
}

TEST(GpuWorkaroundsTest, NamesAreUniqueSwitchesInIdOrder) {
  // The vector starts with three entries so that appending would show: the size would be 131, not
  // 128.
  std::vector<std::string> names(3, "stale");
  ListGpuWorkaroundNames(&names);
  ASSERT_EQ(names.size(), 128u);
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 128u);
  for (int32_t id = 0; id < kGpuWorkaroundCount; ++id) {
    EXPECT_EQ(kGpuWorkaroundTable[id].id, id);
    EXPECT_EQ(GpuWorkaroundName(id), names[id]);
    // Usable as a switch: "--name=value" must parse back to this name.
    base::CommandLine line(base::CommandLine::NO_PROGRAM);
    line.AppendArguments({"--" + names[id] + "=1"});
    EXPECT_TRUE(line.HasSwitch(names[id])) << names[id];
  }
  // -1 and 128 are the nearest ids outside the table, and both must give the fallback name, which
  // no table entry may share.
  EXPECT_EQ(GpuWorkaroundName(-1), kUnknownGpuWorkaroundName);
  EXPECT_EQ(GpuWorkaroundName(128), kUnknownGpuWorkaroundName);
  EXPECT_EQ(distinct.count(kUnknownGpuWorkaroundName), 0u);
}

TEST(GpuWorkaroundsTest, SwitchesForceWorkaroundsOnAndOff) {
  const std::string name = GpuWorkaroundName(10);
  struct Case {
    std::vector<std::string> args;
    std::set<int32_t> before;
    std::set<int32_t> after;
  };
  const std::string on83 = "--" + GpuWorkaroundName(kDisableRobustAccess);
  const std::string on85 = "--" + GpuWorkaroundName(kForceRobustAccess);
  // Only the exact value "0" removes an id; "00", an empty value or no value adds it. Ids 83 and
  // 85 exclude one another: forcing one on drops the other, and when both are forced on 85 is what
  // stays. Forcing 83 off leaves 85 alone.
  const Case cases[] = {
      {{"--" + name + "=0"}, {10, 11}, {11}},
      {{"--" + name + "=00"}, {}, {10}},
      {{"--" + name + "=yes"}, {}, {10}},
      {{"--" + name}, {}, {10}},
      {{"--" + name + "="}, {}, {10}},
      {{"--unrelated"}, {10}, {10}},
      {{on83}, {85}, {83}},
      {{on85}, {83}, {85}},
      {{on83, on85}, {}, {85}},
      {{on83 + "=0"}, {83, 85}, {85}},
  };
  for (const Case& c : cases) {
    base::CommandLine line(base::CommandLine::NO_PROGRAM);
    line.AppendArguments(c.args);
    std::set<int32_t> ids = c.before;
    ApplyWorkaroundSwitches(&ids, line);
    EXPECT_EQ(ids, c.after) << c.args[0];
  }
}

TEST(GpuFeatureInfoTest, FreshRecordIsNotComputed) {
  GpuFeatureInfoRecord record;
  // The record is dirtied first, so the checks show that the init call clears old content.
  record.enabled_workaround_ids = {3};
  record.disabled_extensions = "GL_x";
  record.status[kGpuFeatureTypeAcceleratedGl] = kGpuFeatureStatusEnabled;
  InitGpuFeatureInfoRecord(&record);
  EXPECT_FALSE(IsGpuFeatureInfoComputed(record));
  // Comparing places i, i + 4 and i + 8 for i from 0 to 3 covers indices 0 to 11.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(record.status[i], record.status[i + 4]);
    EXPECT_EQ(record.status[i], record.status[i + 8]);
  }
  EXPECT_TRUE(record.enabled_workaround_ids.empty());
  EXPECT_TRUE(record.disabled_extensions.empty());
  EXPECT_TRUE(record.disabled_webgl_extensions.empty());
  EXPECT_TRUE(record.applied_blocklist_entries.empty());
  EXPECT_TRUE(record.applied_workaround_entries.empty());
  EXPECT_TRUE(record.byte_codes.empty());

  // One status differing from its initial value is enough for the record to count as computed.
  record.status[kGpuFeatureTypeAcceleratedGl] = kGpuFeatureStatusSoftware;
  EXPECT_TRUE(IsGpuFeatureInfoComputed(record));
}

TEST(GpuFeatureInfoTest, MoveEmptiesSourceAndWorkaroundLookup) {
  GpuFeatureInfoRecord source;
  source.enabled_workaround_ids = {4, 9};
  source.disabled_extensions = "GL_a GL_b";
  source.byte_codes = {1, 2};
  EXPECT_TRUE(HasGpuWorkaround(source, 9));
  EXPECT_FALSE(HasGpuWorkaround(source, 5));
  std::string text;
  CopyDisabledExtensionsText(source, &text);
  EXPECT_EQ(text, "GL_a GL_b");

  GpuFeatureInfoRecord target;
  // The standard promises only that a moved-from string is valid, so the checks on the source hold
  // the record to more than that.
  target = std::move(source);
  EXPECT_EQ(target.enabled_workaround_ids, (std::vector<int32_t>{4, 9}));
  EXPECT_EQ(target.byte_codes, (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(source.enabled_workaround_ids.empty());
  EXPECT_TRUE(source.disabled_extensions.empty());
  EXPECT_TRUE(source.byte_codes.empty());
}

TEST(GpuFeatureInfoTest, FeatureNamesKeepTheirShape) {
  // Both arrays are indexed by feature type, so swapping two names fails here just as changing a
  // length or an ending does.
  const size_t lengths[kGpuFeatureTypeCount] = {21, 17, 24, 24, 17, 18, 23, 14, 6, 24, 18, 13};
  const char* endings[kGpuFeatureTypeCount] = {"d_canvas", "l",        "o_decode",       "o_encode",
                                               "n",        "l2",       "_control",       "accelerated_gl",
                                               "vulkan",   "rization", "pu",             "tolm_corundel"};
  for (int i = 0; i < kGpuFeatureTypeCount; ++i) {
    const std::string name = kGpuFeatureNames[i];
    EXPECT_EQ(name.size(), lengths[i]) << name;
    EXPECT_TRUE(name.ends_with(endings[i])) << name;
  }
}

}  // namespace
}  // namespace gpu
