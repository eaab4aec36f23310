#include "render_common/network/router_evaluator.h"

#include <re2/re2.h>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "net/base/origin.h"

namespace render_common {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void RecordResult(RouterRuleResult result) {
  base::RecordHistogramEnumeration(kRouterRuleHistogram, result, kRouterRuleHistogramBoundary);
}

bool HasAnyPart(const RouterCondition& c) {
  return c.url_pattern || c.request || c.running_status || c.or_conditions;
}

// The URL for a log line: its user name and password are left out.
std::string UrlWithoutUserInfo(const MatchRequest& request) {
  const auto& c = request.components;
  std::string out = c[kProtocolComponent] + "://" + c[kHostnameComponent];
  if (!c[kPortComponent].empty()) out += ":" + c[kPortComponent];
  out += c[kPathnameComponent];
  if (!c[kSearchComponent].empty()) out += "?" + c[kSearchComponent];
  if (!c[kHashComponent].empty()) out += "#" + c[kHashComponent];
  return out;
}

}  // namespace

MatchRequest MatchRequest::FromUrl(std::string_view url, std::string method) {
  MatchRequest request;
  request.method = std::move(method);
  request.url = std::string(url);
  auto& c = request.components;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return request;
  c[kProtocolComponent] = Lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    c[kHashComponent] = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const size_t query = rest.find('?');
  if (query != std::string_view::npos) {
    c[kSearchComponent] = std::string(rest.substr(query + 1));
    rest = rest.substr(0, query);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view user_info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const size_t split = user_info.find(':');
      c[kUsernameComponent] = std::string(user_info.substr(0, split));
      if (split != std::string_view::npos) c[kPasswordComponent] = std::string(user_info.substr(split + 1));
    }
    size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && authority.find(']', port_colon) != std::string_view::npos)
      port_colon = std::string_view::npos;
    std::string_view host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) {
      std::string port(authority.substr(port_colon + 1));
      const auto default_port = net::DefaultPortOfScheme(c[kProtocolComponent]);
      if (!(default_port && port == std::to_string(*default_port))) c[kPortComponent] = std::move(port);
    }
    c[kHostnameComponent] = Lower(host);
    if (rest.empty()) rest = "/";
  }
  c[kPathnameComponent] = std::string(rest);
  return request;
}

CompiledLeaf::CompiledLeaf() = default;
CompiledLeaf::~CompiledLeaf() {
  // In reverse component order.
  for (int i = kUrlPatternComponentCount - 1; i >= 0; --i) regexes[i].reset();
}
CompiledLeaf::CompiledLeaf(CompiledLeaf&&) noexcept = default;
CompiledLeaf& CompiledLeaf::operator=(CompiledLeaf&&) noexcept = default;

bool CompiledCondition::needs_running_status() const {
  if (const auto* leaf = std::get_if<CompiledLeaf>(&value)) return leaf->needs_running_status;
  return std::get<CompiledOr>(value).needs_running_status;
}

bool CompileLeafCondition(CompiledLeaf* out, const RouterCondition& condition) {
  out->condition.request = condition.request;
  out->condition.running_status = condition.running_status;
  out->needs_running_status = condition.running_status.has_value();
  if (condition.url_pattern) {
    for (int c = 0; c < kUrlPatternComponentCount; ++c) {
      auto regex = std::make_unique<re2::RE2>(UrlPatternComponentRegex(*condition.url_pattern, c), RE2::Quiet);
      if (!regex->ok()) {
        RecordResult(kRouterRegexInvalid);
        return false;
      }
      out->regexes[c] = std::move(regex);
    }
    out->has_url_pattern = true;
  }
  return true;
}

bool CompileRouterCondition(CompiledCondition* out, const RouterCondition& condition) {
  const bool other_part = condition.url_pattern || condition.request || condition.running_status;
  if (!HasAnyPart(condition) || (condition.or_conditions && other_part)) {
    RecordResult(kRouterConditionInvalid);
    return false;
  }
  if (condition.or_conditions) {
    CompiledOr alternatives;
    for (const RouterCondition& alternative : *condition.or_conditions) {
      alternatives.alternatives.emplace_back();
      if (!CompileRouterCondition(&alternatives.alternatives.back(), alternative)) return false;
      alternatives.needs_running_status |= alternatives.alternatives.back().needs_running_status();
    }
    out->value = std::move(alternatives);
    return true;
  }
  CompiledLeaf leaf;
  if (!CompileLeafCondition(&leaf, condition)) return false;
  out->value = std::move(leaf);
  return true;
}

bool MatchCondition(const CompiledCondition& condition, const MatchRequest& request,
                    std::optional<int32_t> worker_status) {
  if (const auto* alternatives = std::get_if<CompiledOr>(&condition.value)) {
    for (const CompiledCondition& alternative : alternatives->alternatives)
      if (MatchCondition(alternative, request, worker_status)) return true;
    return false;
  }
  const CompiledLeaf& leaf = std::get<CompiledLeaf>(condition.value);
  if (leaf.has_url_pattern) {
    for (int c = 0; c < kUrlPatternComponentCount; ++c) {
      const std::string text = request.components[c];
      if (!RE2::FullMatch(text, *leaf.regexes[c])) {
        // User names and passwords stay out of logs.
        const bool secret = c == kUsernameComponent || c == kPasswordComponent;
        LOG(VERBOSE) << "router pattern does not match " << UrlWithoutUserInfo(request) << ": its "
                     << kUrlPatternComponentNames[c] << " is " << (secret ? "(not shown)" : "\"" + text + "\"");
        return false;
      }
    }
  }
  if (const auto& part = leaf.condition.request) {
    if (part->method && *part->method != request.method) return false;
    if (part->mode && *part->mode != request.mode) return false;
    if (part->destination && *part->destination != request.destination) return false;
  }
  if (worker_status && leaf.condition.running_status) {
    const bool running = *worker_status == kWorkerStatusRunning;
    if (*leaf.condition.running_status == 0 ? !running : running) return false;
  }
  return true;
}

RouterEvaluator::RouterEvaluator(std::vector<RouterRule> rules) : rules_(std::move(rules)) { CompileRouterRules(); }
RouterEvaluator::~RouterEvaluator() = default;

void RouterEvaluator::CompileRouterRules() {
  for (const RouterRule& rule : rules_) {
    auto compiled = std::make_unique<CompiledRouterRule>();
    if (!CompileRouterCondition(&compiled->condition, rule.condition)) return;
    compiled->sources = rule.sources;
    needs_running_status_ |= compiled->condition.needs_running_status();
    compiled_rules_.push_back(std::move(compiled));
  }
  RecordResult(kRouterRulesCompiled);
  valid_ = true;
}

std::optional<std::vector<RouterSource>> RouterEvaluator::Evaluate(const MatchRequest& request,
                                                                   std::optional<int32_t> worker_status) const {
  if (!valid_) return std::nullopt;
  for (const auto& rule : compiled_rules_)
    if (MatchCondition(rule->condition, request, worker_status)) return rule->sources;
  return std::nullopt;
}

}  // namespace render_common
