/*
 * Decides whether a frame may use a feature for an origin, from state that InitFramePolicyState
 * fills and declarations then refine. Initialisation picks a default table and asks the parent's
 * state about the features in it, so a parent must be initialised before its children. A lookup
 * goes through the inherited value, the declared allowlist, the forced set and the default, and
 * stops at the first that settles it. Allowlists rest on source expressions, whose scheme and host
 * are lowercased when parsed so that matching can compare strings exactly.
 */
#include "render_common/permissions_policy.h"

#include <cctype>
#include <unordered_set>

#include "base/command_line.h"
#include "base/logging.h"

namespace render_common {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// would be undefined behaviour.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsSchemeText(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool IsHostText(std::string_view s) {
  if (s.empty()) return false;
  if (s.front() == '[') return s.size() > 2 && s.back() == ']';
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  return true;
}

// The source-expression grammar: scheme ":" ["//" ["*."] host [":" (port | "*")] [path]].
bool ParseSourceText(std::string_view text, PolicySourceExpression* out) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || !IsSchemeText(text.substr(0, colon))) return false;
  out->first = Lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // A scheme alone leaves the host empty, which later matches every host of that scheme. Text such
  // as localhost:8080 fails the next check, because localhost is read as the scheme and 8080 does
  // not start with two slashes.
  if (rest.empty()) return true;
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  // The path is cut off first, so that a colon or bracket inside it cannot be taken for part of
  // the host or port.
  const size_t path = rest.find('/');
  if (path != std::string_view::npos) {
    out->third = std::string(rest.substr(path));
    rest = rest.substr(0, path);
  }
  if (rest.substr(0, 2) == "*.") {
    out->flag_1 = true;
    rest.remove_prefix(2);
  }
  std::string_view host = rest, port;
  const size_t bracket = rest.rfind(']');
  const size_t port_colon = rest.rfind(':');
  // Only a colon after the closing bracket starts a port. In [::1]:8080 the bracket is at 4 and
  // the last colon at 5, giving port 8080; in [::1] the last colon is at 2, so the whole text is
  // the host.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host = rest.substr(0, port_colon);
    port = rest.substr(port_colon + 1);
    if (port.empty()) return false;
  }
  if (!IsHostText(host)) return false;
  out->second = Lower(host);
  out->number = -1;
  if (port == "*") {
    out->flag_2 = true;
  } else if (!port.empty()) {
    int32_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
      // Testing after each digit keeps the value at 655359 or less, so a long run of digits cannot
      // overflow it.
      if (value > 65535) return false;
    }
    out->number = value;
  }
  return true;
}

uint32_t Fnv1a(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

}  // namespace

void AssignOptionalOrigin(std::optional<net::Origin>* destination, const std::optional<net::Origin>& source) {
  if (source) {
    *destination = *source;
  } else {
    destination->reset();
  }
}

PolicyAllowlist MakeAllowlistFromDeclaration(const PolicyDeclaration& declaration) {
  PolicyAllowlist allowlist;
  if (declaration.self_origin) AssignOptionalOrigin(&allowlist.self_origin, declaration.self_origin);
  allowlist.flag_a = declaration.flag_a;
  allowlist.flag_b = declaration.flag_b;
  for (const PolicySourceExpression& source : declaration.sources) allowlist.sources.push_back(source);
  return allowlist;
}

// The self origin is compared before the opaque test, so an opaque origin can match itself without
// flag b. Flag a is asked only after that test and so never admits an opaque origin.
bool AllowlistContains(const PolicyAllowlist& allowlist, const net::Origin& origin) {
  if (allowlist.self_origin && *allowlist.self_origin == origin) return true;
  if (origin.opaque()) return allowlist.flag_b;
  if (allowlist.flag_a) return true;
  for (const PolicySourceExpression& source : allowlist.sources)
    if (PolicySourceMatchesOrigin(source, origin)) return true;
  return false;
}

void OverwriteAllowlistsFromDeclarations(FramePolicyState* state, const std::vector<PolicyDeclaration>& declarations) {
  for (const PolicyDeclaration& declaration : declarations)
    state->allowlists[declaration.feature] = MakeAllowlistFromDeclaration(declaration);
}

bool IsFeatureEnabledForOrigin(FramePolicyState* state, int32_t feature, const net::Origin& origin,
                               const std::set<int32_t>& forced_features) {
  const auto inherited = state->inherited.find(feature);
  CHECK(inherited != state->inherited.end()) << "permissions-policy feature " << feature << " is not inherited";
  if (!inherited->second) return false;
  // Reached only when the feature is inherited, so a refused one leaves the mark alone. A parent
  // can get this mark too, when a child's initialisation asks it.
  state->queried = true;
  if (const auto allowlist = state->allowlists.find(feature); allowlist != state->allowlists.end())
    return AllowlistContains(allowlist->second, origin);
  // A declared allowlist has already answered by now, so forcing replaces only the default, never
  // a declaration or a refusal by the parent.
  if (forced_features.count(feature) != 0) return true;
  CHECK(state->defaults != nullptr);
  const auto kind = state->defaults->find(feature);
  CHECK(kind != state->defaults->end()) << "permissions-policy feature " << feature << " has no default";
  // Kind 0 admits just the frame's own origin, 1 every origin, and another value such as 2 none.
  if (kind->second == 0) return origin == state->origin;
  return kind->second == 1;
}

bool IsFeatureEnabledForOriginDefault(FramePolicyState* state, int32_t feature, const net::Origin& origin) {
  return IsFeatureEnabledForOrigin(state, feature, origin, {});
}

std::optional<std::string> GetFeatureEndpoint(const FramePolicyState& state, int32_t feature) {
  const auto found = state.endpoints.find(feature);
  if (found == state.endpoints.end()) return std::nullopt;
  return found->second;
}

bool OriginMatchesHostList(const net::Origin& origin) {
  if (origin.scheme() != "http" && origin.scheme() != "https") return false;
  // Built on the first call that gets here and never freed, so later changes to the hosts
  // parameter go unnoticed, while the salt and percent below are read anew.
  static const std::unordered_set<std::string>* const hosts = [] {
    auto* set = new std::unordered_set<std::string>();
    set->max_load_factor(1.0f);
    const std::string list = base::GetFieldTrialParamValueByFeature(kPolicyHostListFeature, "hosts");
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string_view piece = Trim(std::string_view(list).substr(start, end - start));
      if (!piece.empty()) set->insert(std::string(piece));
      start = end + 1;
    }
    return set;
  }();
  if (!hosts->empty() && hosts->count(origin.host()) == 0) return false;
  const int salt = base::GetFieldTrialParamByFeatureAsInt(kPolicyHostListFeature, "salt", 0);
  const int percent = base::GetFieldTrialParamByFeatureAsInt(kPolicyHostListFeature, "percent", 100);
  // The same host and salt give the same bucket from 0 to 99, and percent 30 admits buckets 0 to
  // 29. The signed cast matters for a negative percent, which an unsigned comparison would turn
  // into a huge limit.
  return static_cast<int64_t>(Fnv1a(origin.host() + "#" + std::to_string(salt)) % 100) < percent;
}

const PermissionsPolicyDefaults* SelectFeatureDefaultTable(const net::Origin& origin) {
  // Both tables live until the process ends, which lets states keep a plain pointer to them. They
  // are built by the same steps and differ in the entry for feature 104.
  static const PermissionsPolicyDefaults* const first = [] {
    auto* table = new PermissionsPolicyDefaults();
    CopyPermissionsPolicyDefaults(table);
    AdjustPermissionsPolicyDefaults(table);
    (*table)[104] = 2;
    return table;
  }();
  static const PermissionsPolicyDefaults* const second = [] {
    auto* table = new PermissionsPolicyDefaults();
    CopyPermissionsPolicyDefaults(table);
    AdjustPermissionsPolicyDefaults(table);
    (*table)[104] = 1;
    return table;
  }();
  const bool off_switch =
      base::CommandLine::InitializedForCurrentProcess() && base::CommandLine::ForCurrentProcess()->HasSwitch(kPolicyHostListOffSwitch);
  if (!origin.opaque() && !off_switch && base::FeatureList::IsEnabled(kPolicyHostListFeature) &&
      OriginMatchesHostList(origin)) {
    return first;
  }
  return second;
}

void InitFramePolicyState(FramePolicyState* state, FramePolicyState* parent,
                          const std::vector<PolicyDeclaration>& container_policy, const net::Origin& origin) {
  state->origin = origin;
  state->defaults = SelectFeatureDefaultTable(origin);
  state->inherited.clear();
  for (const auto& [feature, kind] : *state->defaults) {
    bool enabled = true;
    if (parent != nullptr) {
      // The count test comes first because the lookup fails a CHECK on a feature its state does
      // not hold. Here such a feature is just not inherited.
      enabled = parent->inherited.count(feature) != 0 && IsFeatureEnabledForOriginDefault(parent, feature, origin);
      // The container can only narrow what the parent allows. If it declares a feature twice, both
      // allowlists must hold the origin.
      for (const PolicyDeclaration& declaration : container_policy)
        if (declaration.feature == feature)
          enabled = enabled && AllowlistContains(MakeAllowlistFromDeclaration(declaration), origin);
    }
    state->inherited[feature] = enabled;
  }
}

std::unique_ptr<FramePolicyState> CopyFramePolicyState(const FramePolicyState* source) {
  if (source == nullptr) return nullptr;
  auto copy = std::make_unique<FramePolicyState>();
  copy->origin = source->origin;
  copy->defaults = SelectFeatureDefaultTable(source->origin);
  copy->inherited = source->inherited;
  copy->allowlists = source->allowlists;
  return copy;
}

void SetFramePolicyDeclarations(FramePolicyState* state, const std::vector<PolicyDeclaration>& declarations) {
  if (state->accepts_no_declarations) return;
  for (const PolicyDeclaration& declaration : declarations) {
    state->allowlists[declaration.feature] = MakeAllowlistFromDeclaration(declaration);
    // A later declaration without an endpoint replaces the feature's allowlist but leaves an
    // endpoint set earlier in place.
    if (declaration.endpoint) state->endpoints[declaration.feature] = *declaration.endpoint;
  }
}

std::optional<PolicySourceExpression> ParsePolicySourceExpression(std::string_view text, int32_t mode) {
  PolicySourceExpression expression;
  if (!ParseSourceText(Trim(text), &expression) || expression.first.empty()) return std::nullopt;
  if (mode == 1 && (expression.second.empty() || expression.flag_1 || expression.flag_2)) return std::nullopt;
  // Dropped only after its syntax was accepted, so texts that differ just in the path give equal
  // expressions.
  expression.third.clear();
  return expression;
}

std::optional<PolicySourceExpression> PolicySourceExpressionFromOrigin(const net::Origin& origin) {
  if (origin.opaque()) return std::nullopt;
  return ParsePolicySourceExpression(origin.Serialize(), 0);
}

bool PolicySourceMatchesOrigin(const PolicySourceExpression& expression, const net::Origin& origin) {
  if (origin.opaque() || expression.first != origin.scheme()) return false;
  if (expression.second.empty()) return true;
  const std::string& host = origin.host();
  if (expression.flag_1) {
    // The leading dot keeps the match on a label boundary. For *.site.test the suffix has 10
    // characters: a.site.test (11) matches, site.test (9) is too short, and badsite.test fails the
    // comparison.
    const std::string suffix = "." + expression.second;
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
  } else if (host != expression.second) {
    return false;
  }
  if (expression.flag_2) return true;
  // A negative number means the scheme's default port: an https expression without a port matches
  // 443 but not 8443.
  if (expression.number < 0) return net::DefaultPortOfScheme(expression.first) == origin.port();
  return origin.port() == expression.number;
}

bool PolicySourceMatchesUrl(const PolicySourceExpression& expression, std::string_view url) {
  return PolicySourceMatchesOrigin(expression, net::Origin::Create(url));
}

}  // namespace render_common
