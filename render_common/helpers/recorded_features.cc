/*
 * Marks features in per-group bit sets and lists the marked ones by scanning the sets in group
 * order.
 */
#include "render_common/helpers/recorded_features.h"

namespace render_common {
namespace {

template <size_t N>
bool SetBit(std::bitset<N>& bits, uint32_t value) {
  // bitset::set throws for a position past its size, so the value is checked first: with 113 bits,
  // 112 is accepted and 113 refused.
  if (value >= N) return false;
  bits.set(value);
  return true;
}

template <size_t N>
void AppendSet(const std::bitset<N>& bits, int32_t group, std::vector<RecordedFeature>* out) {
  for (uint32_t value = 0; value < N; ++value) {
    if (bits.test(value)) out->push_back({group, value});
  }
}

}  // namespace

bool RecordedFeatureSets::Set(int32_t group, uint32_t value) {
  // Sets of different sizes are different types, so a switch picks the member instead of an array
  // index.
  switch (group) {
    case 0: return SetBit(group0, value);
    case 1: return SetBit(group1, value);
    case 2: return SetBit(group2, value);
    case 3: return SetBit(group3, value);
    case 4: return SetBit(group4, value);
    case 5: return SetBit(group5, value);
    default: return false;
  }
}

std::vector<RecordedFeature> ListRecordedFeatures(const RecordedFeatureSets& sets) {
  std::vector<RecordedFeature> out;
  // Each number passed must match the one Set uses for that member.
  AppendSet(sets.group0, 0, &out);
  AppendSet(sets.group1, 1, &out);
  AppendSet(sets.group2, 2, &out);
  AppendSet(sets.group3, 3, &out);
  AppendSet(sets.group4, 4, &out);
  AppendSet(sets.group5, 5, &out);
  return out;
}

}  // namespace render_common
