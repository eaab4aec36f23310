/*
 * Classifies how two storage partition keys relate and says whether that relation is allowed. Both
 * keys are first switched to their partitioned fields, then compared by opaqueness, ancestor bit
 * and origin to give a code from 0 to 9. The code alone selects the feature gates that decide the
 * answer. The checker's list of recent pairs limits how often events are recorded and has no
 * influence on the answer.
 */
#include "render_common/storage/partition_relation.h"

#include <algorithm>
#include <string>

#include "base/logging.h"

namespace render_common {
namespace {

// Equality looks at the effective fields only, so the partitioned values are copied over them. The
// relation is thus the same whether partitioning is on or off.
StoragePartitionKey EffectiveKey(const StoragePartitionKey& key) {
  StoragePartitionKey copy = key;
  copy.top_level_site = key.top_level_site_if_partitioned;
  copy.ancestor_bit = key.ancestor_bit_if_partitioned;
  return copy;
}

bool GatedAllowed(const base::Feature& refuse, const base::Feature& gate) {
  // Refusal wins over the gate. With both features off, as by default, the relation is allowed.
  if (base::FeatureList::IsEnabled(refuse)) return false;
  if (base::FeatureList::IsEnabled(gate)) return !IsStoragePartitioningEnabled();
  return true;
}

}  // namespace

std::string RelationCodeEventName(uint32_t code) { return "PartitionRelation.Code" + std::to_string(code); }

uint32_t ComputePartitionRelationCode(const StoragePartitionKey& first_key, const StoragePartitionKey& second_key) {
  StoragePartitionKey first = EffectiveKey(first_key);
  StoragePartitionKey second = EffectiveKey(second_key);
  // Tested first, so one opaque origin or site gives code 0 whatever the ancestor bits are.
  if (first.origin.opaque() || first.top_level_site.opaque() || second.origin.opaque() ||
      second.top_level_site.opaque()) {
    return kRelationOpaque;
  }
  bool first_zero = first.ancestor_bit == 0;
  bool second_zero = second.ancestor_bit == 0;
  bool origins_equal = first.origin == second.origin;
  if (first_zero && second_zero) {
    return StoragePartitionKeysEqual(first, second) ? kRelationSameSiteEqual : kRelationSameSiteDiffer;
  }
  // First bit 0 and second bit 1 with different origins gives code 4, one of the three gated
  // codes.
  if (first_zero) return origins_equal ? kRelationToCrossSameOrigin : kRelationToCrossOtherOrigin;
  if (second_zero) return origins_equal ? kRelationFromCrossSameOrigin : kRelationFromCrossOtherOrigin;
  // Two keys of one origin that differ in site or nonce fall through to code 8.
  if (StoragePartitionKeysEqual(first, second)) return kRelationCrossSiteEqual;
  return origins_equal ? kRelationCrossSiteSameOrigin : kRelationCrossSiteOtherOrigin;
}

bool ClassifyPartitionKeyRelation(PartitionRelationChecker* checker, uint64_t value,
                                  const StoragePartitionKey& first, uint64_t source_id,
                                  const StoragePartitionKey& second, PartitionRelationRecorder* recorder) {
  uint32_t code = ComputePartitionRelationCode(first, second);
  std::pair<uint64_t, uint64_t> pair{value, source_id};
  auto& recent = checker->recent_pairs;
  // The code is not part of the pair, so a listed pair records nothing even if its code has
  // changed. A repeat does not move the pair forward: eviction follows insertion, not last use.
  if (std::find(recent.begin(), recent.end(), pair) == recent.end()) {
    if (recent.size() >= PartitionRelationChecker::kMaxRecentPairs) recent.pop_back();
    recent.push_front(pair);
    // Without a recorder the pair has still been listed, and a later call with one stays silent
    // while it remains there.
    if (recorder) {
      if (checker->event_kind == 0) recorder->RecordEvent(kRelationFirstKindEvent, source_id, value);
      if (checker->event_kind == 1) recorder->RecordEvent(kRelationSecondKindEvent, source_id, value);
      recorder->RecordEvent(RelationCodeEventName(code), source_id, value);
    }
  }
  return RelationCodeAllowed(code);
}

bool RelationCodeAllowed(uint32_t code) {
  switch (code) {
    case kRelationOpaque:
    case kRelationSameSiteEqual:
    case kRelationSameSiteDiffer:
    case kRelationToCrossSameOrigin:
    case kRelationFromCrossSameOrigin:
    case kRelationCrossSiteEqual:
    case kRelationCrossSiteSameOrigin:
      return true;
    case kRelationToCrossOtherOrigin:
      return GatedAllowed(kRefuseToCrossOtherOrigin, kGateToCrossOtherOrigin);
    case kRelationFromCrossOtherOrigin:
      return GatedAllowed(kRefuseFromCrossOtherOrigin, kGateFromCrossOtherOrigin);
    case kRelationCrossSiteOtherOrigin:
      return GatedAllowed(kRefuseCrossSiteOtherOrigin, kGateCrossSiteOtherOrigin);
    default:
      LOG(ERROR) << "partition relation code out of range: " << code;
      return false;
  }
}

}  // namespace render_common
