// Runs query transactions of the resolver's own DNS client to completion for the net tests, over
// classic servers or (with a URL request context) DNS-over-HTTPS servers, and the case files.
#ifndef BRONTILE_NET_TESTS_TRANSACTION_RUNNER_H_
#define BRONTILE_NET_TESTS_TRANSACTION_RUNNER_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/task/message_loop.h"
#include "net/base/clock.h"
#include "net/base/net_errors.h"
#include "net/base/net_log.h"
#include "net/dns/dns_session.h"
#include "net/dns/lookup_cache_entry.h"
#include "net/dns/lookup_context.h"
#include "net/dns/response_result_extractor.h"
#include "net/tests/dns_test_server.h"

namespace net::test {

struct Outcome {
  int rv = 1;
  // The answers (address texts or TXT strings) sorted as bytes, or "error:<code>".
  std::string answers;
  bool ran_inside_start = false;
};

// Extracts the answers of `response` for `qtype` the way lookups do.
inline std::string Answers(int rv, const dns::ResponseMessage* response, dns::DnsQueryType qtype) {
  if (rv != kOk || !response) return "error:" + std::to_string(rv);
  SystemWallClock clock;
  SystemTickClock ticks;
  dns::ResponseResultExtractor extractor(*response, clock, ticks);
  dns::ExtractionOutcome outcome = extractor.ExtractResults(qtype, response->GetDottedName(), 0);
  if (!outcome.ok()) return "error:" + std::to_string(kErrDnsMalformedResponse);
  dns::LookupCacheEntry entry(std::move(outcome.records), clock.Now(), ticks.NowTicks(), dns::kEntrySourceDns);
  if (entry.error != kOk) return "error:" + std::to_string(entry.error);
  std::vector<std::string> answers = entry.text_records;
  for (const IPEndpoint& endpoint : entry.ip_endpoints) answers.push_back(endpoint.address().ToString());
  std::sort(answers.begin(), answers.end());
  return absl::StrJoin(answers, ",");
}

class TransactionRunner {
 public:
  explicit TransactionRunner(dns::ResolverConfig config, UrlRequestContext* request_context = nullptr)
      : session_(new dns::DnsClientSession(std::move(config), nullptr, NetLog::Get())),
        factory_(session_),
        context_(request_context, false) {
    context_.InvalidateSessionData(session_.get(), false);
  }

  // Secure transactions run in secure mode unless `mode` says otherwise.
  Outcome Run(const std::string& host, dns::DnsQueryType qtype, bool secure = false,
              std::optional<dns::SecureDnsMode> mode = std::nullopt) {
    Outcome outcome;
    base::RunLoop run_loop;
    bool inside_start = true;
    dns::SecureDnsMode secure_mode = mode ? *mode : secure ? dns::kSecureDnsSecure : dns::kSecureDnsOff;
    std::unique_ptr<dns::QueryTransaction> transaction = factory_.CreateTransaction(
        host, dns::DnsQueryTypeToRecordType(qtype), NetLogWithSource(), secure, secure_mode, &context_, false);
    transaction->Start(base::BindOnce(
        [](Outcome* out, bool* inside, dns::DnsQueryType type, base::RunLoop* loop, int rv,
           const dns::ResponseMessage* response) {
          out->rv = rv;
          out->answers = Answers(rv, response, type);
          out->ran_inside_start = *inside;
          loop->Quit();
        },
        &outcome, &inside_start, qtype, &run_loop));
    inside_start = false;
    run_loop.Run();
    return outcome;
  }

  dns::LookupContext& context() { return context_; }
  dns::DnsClientSession* session() { return session_.get(); }
  dns::TransactionFactory& factory() { return factory_; }

 private:
  base::RefPtr<dns::DnsClientSession> session_;
  dns::TransactionFactory factory_;
  dns::LookupContext context_;
};

inline dns::ResolverConfig ConfigFor(std::vector<IPEndpoint> servers, std::vector<std::string> search = {},
                                     int ndots = 1) {
  dns::ResolverConfig config;
  config.nameservers = std::move(servers);
  config.search = std::move(search);
  config.ndots = ndots;
  return config;
}

// One transaction per line of a case file, each with the configuration `make_config` gives for
// it; lines of type "-" belong to the lookup manager's tests.
inline void RunCaseFile(const std::string& path, const std::function<dns::ResolverConfig(const DnsCase&)>& make_config,
                        bool secure = false, UrlRequestContext* request_context = nullptr) {
  int ran = 0;
  for (const DnsCase& c : ReadDnsCases(path)) {
    if (c.type == "-") continue;
    dns::DnsQueryType qtype = c.type == "A"      ? dns::DnsQueryType::kA
                              : c.type == "AAAA" ? dns::DnsQueryType::kAaaa
                              : c.type == "TXT"  ? dns::DnsQueryType::kTxt
                                                 : dns::DnsQueryType::kUnspecified;
    ASSERT_NE(qtype, dns::DnsQueryType::kUnspecified) << "unknown type in: " << c.line;
    SCOPED_TRACE(c.line);
    TransactionRunner runner(make_config(c), request_context);
    EXPECT_EQ(runner.Run(c.host, qtype, secure).answers, c.expected);
    ++ran;
  }
  EXPECT_GT(ran, 0) << "no case in " << path;
}

}  // namespace net::test

#endif  // BRONTILE_NET_TESTS_TRANSACTION_RUNNER_H_
