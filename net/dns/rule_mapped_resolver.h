// A host resolver that rewrites every request's host and port by host-mapping rules before
// handing it to the resolver it wraps; a host mapped to "^NOTFOUND" fails at once with -105.
//
// Rules are separated by commas; white space around them is ignored:
//   MAP <pattern> <replacement>       the host (or "host:port") matching <pattern> becomes
//                                     <replacement>, "host" or "host:port" (a port replaces the
//                                     request's; without one the port stays)
//   EXCLUDE <pattern>                 a host matching <pattern> is left alone by later rules
// A pattern matches the whole host without case; "*" stands for any run of characters. A pattern
// with ":port" matches only that port. The first rule that matches decides.
#ifndef BRONTILE_NET_DNS_RULE_MAPPED_RESOLVER_H_
#define BRONTILE_NET_DNS_RULE_MAPPED_RESOLVER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/dns/host_lookup_manager.h"

namespace net::dns {

inline constexpr char kNotFoundHost[] = "^NOTFOUND";

class HostMappingRules {
 public:
  // Replaces the rules with those of `text`; false (and the rules stay as they were) when a rule
  // does not parse.
  bool SetRulesFromString(std::string_view text);
  // Rewrites `host` in place when a rule maps it; true when it did.
  bool RewriteHost(HostPortPair* host) const;

 private:
  struct Rule {
    bool exclude = false;
    std::string host_pattern;
    std::optional<uint16_t> port;
    std::string replacement_host;
    std::optional<uint16_t> replacement_port;
  };
  std::vector<Rule> rules_;
};

class RuleMappedResolver final : public HostResolver {
 public:
  explicit RuleMappedResolver(std::unique_ptr<HostResolver> wrapped) : wrapped_(std::move(wrapped)) {}

  bool SetRulesFromString(std::string_view text) { return rules_.SetRulesFromString(text); }
  std::unique_ptr<ResolveHostRequest> CreateRequest(HostPortPair host, NetworkPartitionKey partition_key,
                                                    NetLogWithSource net_log,
                                                    std::optional<LookupParameters> parameters) override;

 private:
  std::unique_ptr<HostResolver> wrapped_;
  HostMappingRules rules_;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_RULE_MAPPED_RESOLVER_H_
