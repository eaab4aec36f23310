// Document policy: a typed value per document feature (ids 0 to 12 of the feature table), the
// per-document state built from defaults and a parsed policy, the merge of two policies and the
// test whether an offered policy satisfies a required one.
#ifndef BRONTILE_RENDER_COMMON_DOCUMENT_POLICY_H_
#define BRONTILE_RENDER_COMMON_DOCUMENT_POLICY_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "render_common/policy_declaration.h"
#include "render_common/policy_features.h"

namespace render_common {

using DocumentPolicyEntries = std::vector<std::pair<int32_t, PolicyValue>>;  // sorted by feature id

struct DocumentPolicyEndpoint {
  int64_t feature = 0;
  std::string endpoint;
  bool operator==(const DocumentPolicyEndpoint&) const = default;
};

struct DocumentPolicyState {
  std::array<PolicyValue, kDocumentPolicyFeatureCount> values;
  std::vector<DocumentPolicyEndpoint> endpoints;
};

// The defaults first, then the parsed entries over them. An id outside 0 to 12 is a broken
// invariant.
DocumentPolicyState MakeDocumentPolicyState(const DocumentPolicyEntries& parsed,
                                            std::vector<DocumentPolicyEndpoint> endpoints,
                                            const DocumentPolicyEntries& defaults);

// Whether `offered` is at least as permissive as `required`: booleans, an offered true satisfies
// anything, false only false; numbers, an offered value satisfies a required one not above it.
// Values of different types never satisfy each other.
bool PolicyValueSatisfies(const PolicyValue& offered, const PolicyValue& required);

// Sorted by id, one entry per feature; of a feature in both, the first's value when it satisfies
// the second's, else the second's.
DocumentPolicyEntries MergeDocumentPolicies(const DocumentPolicyEntries& first, const DocumentPolicyEntries& second);
// Every required entry is satisfied by the offered one of its feature, or by the feature's default.
bool IsDocumentPolicyCompatible(const DocumentPolicyEntries& required, const DocumentPolicyEntries& offered);

// A feature id of the table (0 to 12).
inline bool IsKnownDocumentPolicyFeature(int32_t feature_id) {
  return feature_id >= 0 && feature_id < kDocumentPolicyFeatureCount;
}

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_DOCUMENT_POLICY_H_
