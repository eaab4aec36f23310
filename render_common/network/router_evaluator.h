// Compiles a service worker's static routing rules once, when they are registered, and answers
// for each request whether a rule's condition matches. URL-pattern components become RE2 regular
// expressions matched against the whole component text; request fields and the worker's running
// state are compared directly. Compilation results go to the "ServiceWorker.RouterRuleResult"
// histogram: 0 all rules compiled, 2 a component did not compile, 7 a condition with no part or
// with an or-list beside another part.
#ifndef BRONTILE_RENDER_COMMON_NETWORK_ROUTER_EVALUATOR_H_
#define BRONTILE_RENDER_COMMON_NETWORK_ROUTER_EVALUATOR_H_

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "render_common/network/router_rules.h"

namespace re2 {
class RE2;
}

namespace render_common {

inline constexpr char kRouterRuleHistogram[] = "ServiceWorker.RouterRuleResult";
inline constexpr int kRouterRuleHistogramBoundary = 9;
enum RouterRuleResult : int { kRouterRulesCompiled = 0, kRouterRegexInvalid = 2, kRouterConditionInvalid = 7 };
// The worker status that means running.
inline constexpr int32_t kWorkerStatusRunning = 2;

// A request as the matching sees it: its method, URL text and the URL's components in the URL
// Pattern standard's order (scheme without ":", query without "?", fragment without "#").
struct MatchRequest {
  std::string method;
  std::string url;
  std::array<std::string, kUrlPatternComponentCount> components;
  int32_t mode = 0;
  int32_t destination = 0;
  // Splits a URL text into its components ("scheme://user:password@host:port/path?query#hash",
  // or "scheme:path?query#hash" without an authority).
  static MatchRequest FromUrl(std::string_view url, std::string method = "GET");
};

struct CompiledCondition;
struct CompiledOr {
  std::vector<CompiledCondition> alternatives;
  bool needs_running_status = false;
};
struct CompiledLeaf {
  CompiledLeaf();
  ~CompiledLeaf();
  CompiledLeaf(CompiledLeaf&&) noexcept;
  CompiledLeaf& operator=(CompiledLeaf&&) noexcept;
  std::array<std::unique_ptr<re2::RE2>, kUrlPatternComponentCount> regexes;
  bool has_url_pattern = false;
  // The source condition's request part and running state; no pattern or or-list.
  RouterCondition condition;
  bool needs_running_status = false;
};
struct CompiledCondition {
  // Index 0 the leaf, 1 the or-alternative.
  std::variant<CompiledLeaf, CompiledOr> value;
  bool needs_running_status() const;
};

struct CompiledRouterRule {
  CompiledCondition condition;
  std::vector<RouterSource> sources;
};

bool CompileRouterCondition(CompiledCondition* out, const RouterCondition& condition);
bool CompileLeafCondition(CompiledLeaf* out, const RouterCondition& condition);
bool MatchCondition(const CompiledCondition& condition, const MatchRequest& request,
                    std::optional<int32_t> worker_status);

class RouterEvaluator {
 public:
  explicit RouterEvaluator(std::vector<RouterRule> rules);
  ~RouterEvaluator();

  bool valid() const { return valid_; }
  bool needs_running_status() const { return needs_running_status_; }
  const std::vector<RouterRule>& rules() const { return rules_; }
  const std::vector<std::unique_ptr<CompiledRouterRule>>& compiled_rules() const { return compiled_rules_; }
  // The sources of the first rule whose condition matches; nothing when none does.
  std::optional<std::vector<RouterSource>> Evaluate(const MatchRequest& request,
                                                    std::optional<int32_t> worker_status) const;

 private:
  void CompileRouterRules();

  std::vector<RouterRule> rules_;
  std::vector<std::unique_ptr<CompiledRouterRule>> compiled_rules_;
  bool valid_ = false;
  bool needs_running_status_ = false;
};

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_NETWORK_ROUTER_EVALUATOR_H_
