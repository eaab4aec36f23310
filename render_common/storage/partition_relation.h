// How two storage partition keys relate under the partitioned mode: a relation code, a metrics
// event per recent pair of identifiers, and whether the relation is allowed.
#ifndef BRONTILE_RENDER_COMMON_STORAGE_PARTITION_RELATION_H_
#define BRONTILE_RENDER_COMMON_STORAGE_PARTITION_RELATION_H_

#include <cstdint>
#include <deque>
#include <string_view>
#include <utility>

#include "base/feature_list.h"
#include "render_common/storage/storage_partition_key.h"

namespace render_common {

enum PartitionRelationCode : uint32_t {
  kRelationOpaque = 0,
  kRelationSameSiteEqual = 1,
  kRelationSameSiteDiffer = 2,
  kRelationToCrossSameOrigin = 3,
  kRelationToCrossOtherOrigin = 4,
  kRelationFromCrossSameOrigin = 5,
  kRelationFromCrossOtherOrigin = 6,
  kRelationCrossSiteEqual = 7,
  kRelationCrossSiteSameOrigin = 8,
  kRelationCrossSiteOtherOrigin = 9,
};

// The names of the events the checker records.
inline constexpr std::string_view kRelationFirstKindEvent = "PartitionRelation.FirstKind";
inline constexpr std::string_view kRelationSecondKindEvent = "PartitionRelation.SecondKind";
// "PartitionRelation.Code<n>" for code n.
std::string RelationCodeEventName(uint32_t code);

class PartitionRelationRecorder {
 public:
  virtual ~PartitionRelationRecorder() = default;
  virtual void RecordEvent(std::string_view name, uint64_t source_id, uint64_t value) = 0;
};

// Gates of the cross-site relations: with the first switch of a pair a relation is refused; with
// the second, it is allowed only while partitioned storage is off.
inline constexpr base::Feature kRefuseToCrossOtherOrigin{"PartitionRelationRefuseToCross",
                                                         base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kGateToCrossOtherOrigin{"PartitionRelationGateToCross",
                                                       base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kRefuseFromCrossOtherOrigin{"PartitionRelationRefuseFromCross",
                                                           base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kGateFromCrossOtherOrigin{"PartitionRelationGateFromCross",
                                                         base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kRefuseCrossSiteOtherOrigin{"PartitionRelationRefuseCrossSite",
                                                           base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kGateCrossSiteOtherOrigin{"PartitionRelationGateCrossSite",
                                                         base::FEATURE_DISABLED_BY_DEFAULT};

struct PartitionRelationChecker {
  static constexpr size_t kMaxRecentPairs = 20;
  // 0 and 1 add an event of the first or second kind; other values none.
  int32_t event_kind = 0;
  // {value, source id}, newest first.
  std::deque<std::pair<uint64_t, uint64_t>> recent_pairs;
};

uint32_t ComputePartitionRelationCode(const StoragePartitionKey& first, const StoragePartitionKey& second);

bool ClassifyPartitionKeyRelation(PartitionRelationChecker* checker, uint64_t value,
                                  const StoragePartitionKey& first, uint64_t source_id,
                                  const StoragePartitionKey& second, PartitionRelationRecorder* recorder);

// Codes 0 to 2 and the same-origin and equal-key relations are allowed; the three cross-site,
// other-origin ones follow their gates. Codes above 9 are not.
bool RelationCodeAllowed(uint32_t code);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_STORAGE_PARTITION_RELATION_H_
