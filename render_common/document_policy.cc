/*
 * Builds a document's policy values and merges or checks lists of feature values.
 * PolicyValueSatisfies is the one rule for comparing two values: the merge uses it to choose
 * between entries, the compatibility test to accept an offer.
 */
#include "render_common/document_policy.h"

#include <algorithm>

#include "base/logging.h"

namespace render_common {

DocumentPolicyState MakeDocumentPolicyState(const DocumentPolicyEntries& parsed,
                                            std::vector<DocumentPolicyEndpoint> endpoints,
                                            const DocumentPolicyEntries& defaults) {
  DocumentPolicyState state;
  state.endpoints = std::move(endpoints);
  // List order decides precedence: a default of 2.0 and a parsed 0.5 end as 0.5. A feature in
  // neither list keeps a default-constructed PolicyValue.
  for (const DocumentPolicyEntries* list : {&defaults, &parsed}) {
    for (const auto& [feature, value] : *list) {
      // Negative ids too: every id outside the table is refused.
      CHECK(IsKnownDocumentPolicyFeature(feature)) << "document-policy feature " << feature;
      state.values[static_cast<size_t>(feature)] = value;
    }
  }
  return state;
}

bool PolicyValueSatisfies(const PolicyValue& offered, const PolicyValue& required) {
  if (offered.type != required.type) return false;
  if (offered.type == 1) return offered.bool_value || !required.bool_value;
  if (offered.type == 2) return offered.double_value <= required.double_value;
  return offered.enum_value == required.enum_value;
}

// A single pass over both lists, which must be sorted by id without repeats for equal ids to meet.
DocumentPolicyEntries MergeDocumentPolicies(const DocumentPolicyEntries& first, const DocumentPolicyEntries& second) {
  DocumentPolicyEntries out;
  size_t i = 0, j = 0;
  while (i < first.size() && j < second.size()) {
    if (first[i].first == second[j].first) {
      // Of two numbers the smaller wins: 0.5 against 1.0 keeps the first, 2.0 against 1.0 takes
      // the second. Values of different types give the second.
      out.push_back(PolicyValueSatisfies(first[i].second, second[j].second) ? first[i] : second[j]);
      ++i;
      ++j;
    } else if (first[i].first < second[j].first) {
      out.push_back(first[i++]);
    } else {
      out.push_back(second[j++]);
    }
  }
  out.insert(out.end(), first.begin() + static_cast<ptrdiff_t>(i), first.end());
  out.insert(out.end(), second.begin() + static_cast<ptrdiff_t>(j), second.end());
  return out;
}

bool IsDocumentPolicyCompatible(const DocumentPolicyEntries& required, const DocumentPolicyEntries& offered) {
  for (const auto& [feature, value] : required) {
    // The binary search needs `offered` sorted by id; the order of `required` does not matter.
    auto place = std::lower_bound(offered.begin(), offered.end(), feature,
                                  [](const auto& entry, int32_t id) { return entry.first < id; });
    const PolicyValue& offered_value =
        place != offered.end() && place->first == feature
            ? place->second
            : FindDocumentPolicyFeature(GetDocumentPolicyFeatureTable(), feature).default_value;
    if (!PolicyValueSatisfies(offered_value, value)) return false;
  }
  return true;
}

}  // namespace render_common
