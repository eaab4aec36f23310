#include "net/dns/rule_mapped_resolver.h"

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "base/strings/string_util.h"
#include "net/base/host_pattern.h"
#include "net/base/net_errors.h"

namespace net::dns {
namespace {

// Splits "host:port" (or "[v6]:port"); false for a port that does not parse.
bool SplitHostPort(std::string_view text, std::string* host, std::optional<uint16_t>* port) {
  port->reset();
  size_t colon = text.rfind(':');
  bool bracketed = !text.empty() && text.front() == '[';
  if (colon != std::string_view::npos && (!bracketed || colon > text.find(']')) &&
      (bracketed || text.find(':') == colon)) {
    uint32_t value = 0;
    if (!absl::SimpleAtoi(base::AbslView(text.substr(colon + 1)), &value) || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    text = text.substr(0, colon);
  }
  *host = std::string(text);
  return !host->empty();
}


}  // namespace

bool HostMappingRules::SetRulesFromString(std::string_view text) {
  std::vector<Rule> parsed;
  for (absl::string_view raw : absl::StrSplit(base::AbslView(text), ',', absl::SkipWhitespace())) {
    std::vector<std::string_view> words;
    for (absl::string_view word : absl::StrSplit(raw, absl::ByAnyChar(" \t"), absl::SkipEmpty()))
      words.push_back(base::StdView(word));
    if (words.empty()) continue;
    std::string verb = absl::AsciiStrToUpper(std::string(words[0]));
    Rule rule;
    if (verb == "MAP" && words.size() == 3) {
      if (!SplitHostPort(words[1], &rule.host_pattern, &rule.port)) return false;
      if (!SplitHostPort(words[2], &rule.replacement_host, &rule.replacement_port)) return false;
    } else if (verb == "EXCLUDE" && words.size() == 2) {
      rule.exclude = true;
      if (!SplitHostPort(words[1], &rule.host_pattern, &rule.port)) return false;
    } else {
      return false;
    }
    parsed.push_back(std::move(rule));
  }
  rules_ = std::move(parsed);
  return true;
}

bool HostMappingRules::RewriteHost(HostPortPair* host) const {
  for (const Rule& rule : rules_) {
    if (rule.port && *rule.port != host->port) continue;
    if (!MatchHostPattern(rule.host_pattern, host->host)) continue;
    if (rule.exclude) return false;
    host->host = rule.replacement_host;
    if (rule.replacement_port) host->port = *rule.replacement_port;
    return true;
  }
  return false;
}

std::unique_ptr<ResolveHostRequest> RuleMappedResolver::CreateRequest(HostPortPair host,
                                                                      NetworkPartitionKey partition_key,
                                                                      NetLogWithSource net_log,
                                                                      std::optional<LookupParameters> parameters) {
  HostPortPair rewritten = host;
  rules_.RewriteHost(&rewritten);
  if (rewritten.host == kNotFoundHost) return std::make_unique<FailingRequest>(kErrNameNotResolved);
  return wrapped_->CreateRequest(std::move(rewritten), std::move(partition_key), std::move(net_log),
                                 std::move(parameters));
}

}  // namespace net::dns
