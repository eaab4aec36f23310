#include "render_common/frame_policy.h"

#include <algorithm>

namespace render_common {

RequiredPolicyValues BuildRequiredPolicyValues(std::vector<std::pair<int32_t, PolicyValue>> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                entries.end());
  return entries;
}

bool FramePolicyValuesEqual(const RequiredPolicyValues& a, const RequiredPolicyValues& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || !(a[i].second == b[i].second)) return false;
  return true;
}

}  // namespace render_common
