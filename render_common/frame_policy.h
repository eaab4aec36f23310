// The policies a frame starts with: its sandbox flags, its container's policy declarations and a
// table of required document-policy values keyed by feature (a vector sorted by key with unique
// keys).
#ifndef BRONTILE_RENDER_COMMON_FRAME_POLICY_H_
#define BRONTILE_RENDER_COMMON_FRAME_POLICY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace render_common {

// One declaration of the container: a feature, the origins it is allowed for and its flags.
struct PolicyDeclaration {
  int32_t feature = 0;
  std::vector<std::string> allowed_origins;
  std::optional<std::string> self_origin;
  bool matches_all_origins = false;
  bool matches_opaque_src = false;
  std::optional<std::string> reporting_endpoint;
  bool operator==(const PolicyDeclaration&) const = default;
};

// A required value of a document-policy feature: plain data.
struct PolicyValue {
  int32_t kind = 0;
  double number = 0;
  bool operator==(const PolicyValue&) const = default;
};

using RequiredPolicyValues = std::vector<std::pair<int32_t, PolicyValue>>;

// The table of `entries`: stably sorted by key, the first of equal keys kept.
RequiredPolicyValues BuildRequiredPolicyValues(std::vector<std::pair<int32_t, PolicyValue>> entries);
// Same length and, in order, the same keys and values.
bool FramePolicyValuesEqual(const RequiredPolicyValues& a, const RequiredPolicyValues& b);

struct FramePolicyRecord {
  uint32_t sandbox_flags = 0;
  std::vector<PolicyDeclaration> declarations;
  RequiredPolicyValues required_values = BuildRequiredPolicyValues({});
};

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_FRAME_POLICY_H_
