// A service worker's static routing rules: each rule has a condition on the request (a URL
// pattern, request fields, the worker's running state, or a list of alternative conditions) and
// the sources its response may come from. Shared by the renderer and the browser; converted to a
// tree value for display.
#ifndef BRONTILE_RENDER_COMMON_NETWORK_ROUTER_RULES_H_
#define BRONTILE_RENDER_COMMON_NETWORK_ROUTER_RULES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/values/variant_value.h"

namespace render_common {

// One part of a parsed URL-pattern component.
struct PatternPart {
  enum Kind : uint32_t { kFixedText = 0, kSegmentWildcard = 1, kRegexp = 2, kFullWildcard = 3 };
  enum Modifier : int32_t { kZeroOrMore = 0, kOptional = 1, kOneOrMore = 2, kNone = 3 };
  uint32_t kind = kFullWildcard;
  std::string name;    // text a
  std::string prefix;  // text b
  std::string value;   // text c
  std::string suffix;  // text d
  int32_t modifier = kNone;
  bool operator==(const PatternPart&) const = default;
};
// The four texts and then the modifier; the kind takes no part.
bool PatternPartsEqual(const PatternPart& a, const PatternPart& b);

// The components in the URL Pattern standard's order.
enum UrlPatternComponent : int {
  kProtocolComponent = 0,
  kUsernameComponent,
  kPasswordComponent,
  kHostnameComponent,
  kPortComponent,
  kPathnameComponent,
  kSearchComponent,
  kHashComponent,
  kUrlPatternComponentCount,
};
inline constexpr const char* kUrlPatternComponentNames[kUrlPatternComponentCount] = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

struct UrlPatternRecord {
  std::array<std::vector<PatternPart>, kUrlPatternComponentCount> parts;
  bool ignore_case = false;
  bool operator==(const UrlPatternRecord&) const = default;
};

struct RouterRequestPart {
  std::optional<std::string> method;
  std::optional<int32_t> mode;
  std::optional<int32_t> destination;
  bool operator==(const RouterRequestPart&) const = default;
};

struct RouterCondition {
  std::optional<UrlPatternRecord> url_pattern;
  std::optional<RouterRequestPart> request;
  // 0: the worker must be running; 1: it must not be.
  std::optional<int32_t> running_status;
  std::optional<std::vector<RouterCondition>> or_conditions;
  bool operator==(const RouterCondition&) const = default;
};

struct RouterSource {
  enum Kind : int32_t { kNetwork = 0, kRace = 1, kFetchEvent = 2, kCache = 3 };
  int32_t kind = kNetwork;
  // The cache part (kind 3): the cache's name, when one is named.
  std::optional<std::string> cache_name;
  bool operator==(const RouterSource&) const = default;
};

struct RouterRule {
  RouterCondition condition;
  std::vector<RouterSource> sources;
  bool operator==(const RouterRule&) const = default;
};

// Request modes and destinations as the fetch layer numbers and names them.
const char* RequestModeText(int32_t mode);
const char* RequestDestinationText(int32_t destination);

base::VariantValue RouterRulesToValue(const std::vector<RouterRule>& rules);
base::VariantValue RouterConditionToValue(const RouterCondition& condition);

struct UrlPatternComponentOptions {
  std::string delimiter;  // "" for none
  std::string prefix;     // "" for none
  bool ignore_case = false;
};
UrlPatternComponentOptions UrlPatternComponentOptionsFor(int component, bool ignore_case);
// The component's pattern text and its regular expression (whole-text match, case folded by a
// leading "(?i)" when the pattern ignores case).
std::string UrlPatternComponentText(const UrlPatternRecord& pattern, int component);
std::string UrlPatternComponentRegex(const UrlPatternRecord& pattern, int component);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_NETWORK_ROUTER_RULES_H_
