// A frame's permissions policy: the allowlist each declaration makes, the per-frame state with
// its lookups (is a feature enabled for an origin, which endpoint a feature names), the choice
// between the two built-in default tables, and the source expressions of declarations (parsed
// from text or from an origin, matched against URLs).
//
// A source expression holds: first text the scheme, second the host (empty for a scheme-only
// expression), the number the port (-1: the scheme's default), third the path (never kept), first
// flag a "*." host wildcard, second flag a ":*" port wildcard.
#ifndef BRONTILE_RENDER_COMMON_PERMISSIONS_POLICY_H_
#define BRONTILE_RENDER_COMMON_PERMISSIONS_POLICY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "net/base/origin.h"
#include "render_common/policy_declaration.h"
#include "render_common/policy_features.h"

namespace render_common {

struct PolicyAllowlist {
  std::vector<PolicySourceExpression> sources;
  std::optional<net::Origin> self_origin;
  bool flag_a = false;  // every origin
  bool flag_b = false;  // opaque origins too
};

// Matches when the origin is the self origin, any origin with flag a, an opaque origin only with
// flag b, else when a source expression matches it.
bool AllowlistContains(const PolicyAllowlist& allowlist, const net::Origin& origin);
PolicyAllowlist MakeAllowlistFromDeclaration(const PolicyDeclaration& declaration);
void AssignOptionalOrigin(std::optional<net::Origin>* destination, const std::optional<net::Origin>& source);

struct FramePolicyState {
  net::Origin origin;
  std::map<int32_t, PolicyAllowlist> allowlists;
  std::map<int32_t, std::string> endpoints;
  bool queried = false;
  bool accepts_no_declarations = false;
  std::map<int32_t, bool> inherited;
  const PermissionsPolicyDefaults* defaults = nullptr;
};

// Every declaration's allowlist under its feature; the last for a feature wins.
void OverwriteAllowlistsFromDeclarations(FramePolicyState* state, const std::vector<PolicyDeclaration>& declarations);
// A feature missing from `inherited` or from the defaults is a broken invariant.
bool IsFeatureEnabledForOrigin(FramePolicyState* state, int32_t feature, const net::Origin& origin,
                               const std::set<int32_t>& forced_features);
bool IsFeatureEnabledForOriginDefault(FramePolicyState* state, int32_t feature, const net::Origin& origin);
std::optional<std::string> GetFeatureEndpoint(const FramePolicyState& state, int32_t feature);

// The first table (feature 104 off by default) when, in order: the origin is not opaque, the
// process lacks kPolicyHostListOffSwitch, kPolicyHostListFeature is enabled and the origin passes
// OriginMatchesHostList; the second (104 on for every origin) otherwise.
inline constexpr base::Feature kPolicyHostListFeature{"PolicyHostList", base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr char kPolicyHostListOffSwitch[] = "disable-policy-host-list";
const PermissionsPolicyDefaults* SelectFeatureDefaultTable(const net::Origin& origin);
// An HTTP or HTTPS origin whose host is in the feature's "hosts" parameter (comma-separated; an
// empty list lets every host through) and is within the sampled share: a hash of the host salted
// with "salt" falls below "percent" of 100.
bool OriginMatchesHostList(const net::Origin& origin);

// The state of a frame of `origin` under `parent` (none for a main frame): a feature is inherited
// when the parent enables it for the origin and, when the container declares it, the container's
// allowlist holds the origin.
void InitFramePolicyState(FramePolicyState* state, FramePolicyState* parent,
                          const std::vector<PolicyDeclaration>& container_policy, const net::Origin& origin);
// A copy with the origin, the inherited values and the allowlists; no endpoints, `queried` false.
std::unique_ptr<FramePolicyState> CopyFramePolicyState(const FramePolicyState* source);
// Nothing when the state accepts no declarations; else each declaration's allowlist and endpoint.
void SetFramePolicyDeclarations(FramePolicyState* state, const std::vector<PolicyDeclaration>& declarations);

// Mode 0 takes any expression with a scheme; mode 1 wants a host and no wildcard.
std::optional<PolicySourceExpression> ParsePolicySourceExpression(std::string_view text, int32_t mode);
std::optional<PolicySourceExpression> PolicySourceExpressionFromOrigin(const net::Origin& origin);
bool PolicySourceMatchesOrigin(const PolicySourceExpression& expression, const net::Origin& origin);
bool PolicySourceMatchesUrl(const PolicySourceExpression& expression, std::string_view url);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_PERMISSIONS_POLICY_H_
