// Features of six groups marked as recorded, one fixed-size bit set a group, and the list of every
// recorded feature.
#ifndef BRONTILE_RENDER_COMMON_HELPERS_RECORDED_FEATURES_H_
#define BRONTILE_RENDER_COMMON_HELPERS_RECORDED_FEATURES_H_

#include <bitset>
#include <cstdint>
#include <vector>

namespace render_common {

// A feature of a group: 8 bytes, the group then the value.
struct RecordedFeature {
  int32_t group = 0;
  uint32_t value = 0;
  bool operator==(const RecordedFeature&) const = default;
};
static_assert(sizeof(RecordedFeature) == 8);

inline constexpr uint32_t kRecordedGroupSizes[6] = {4738, 781, 781, 113, 113, 113};

struct RecordedFeatureSets {
  std::bitset<4738> group0;
  std::bitset<781> group1;
  std::bitset<781> group2;
  std::bitset<113> group3;
  std::bitset<113> group4;
  std::bitset<113> group5;

  // False, nothing set, for a group outside 0 to 5 or a value past its group's size.
  bool Set(int32_t group, uint32_t value);
};

// Groups 0 to 5 in turn, values upward within each.
std::vector<RecordedFeature> ListRecordedFeatures(const RecordedFeatureSets& sets);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_HELPERS_RECORDED_FEATURES_H_
