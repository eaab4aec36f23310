// doh_query --template T [--post] [--ca FILE] NAME [TYPE]: one secure transaction for NAME (type
// A, AAAA, TXT, PTR, SRV or HTTPS; A when not given) against the DNS-over-HTTPS server of template
// T, by GET unless --post (or a template without the "dns" variable) says POST. --ca gives the
// trusted certificates (as SSL_CERT_FILE). Prints the result code on the first line, then one
// answer a line: addresses, texts, or host:port. Exits 0 on success, 1 on a failed lookup, 64 on
// bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/task/message_loop.h"
#include "net/base/clock.h"
#include "net/base/net_errors.h"
#include "net/base/net_log.h"
#include "net/dns/doh_attempt.h"
#include "net/dns/dns_session.h"
#include "net/dns/lookup_cache_entry.h"
#include "net/dns/lookup_context.h"
#include "net/dns/response_result_extractor.h"
#include "net/http/http_client.h"
#include "net/http/url_request_context.h"

namespace {

// Prints the usage line to stderr and hands back exit code 64, so that main can return the call
// directly.
int Usage() {
  std::fprintf(stderr, "usage: doh_query --template T [--post] [--ca FILE] NAME [TYPE]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace net::dns;
  std::string server_template, ca, name, type_name = "A";
  bool post = false;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    // An option that takes a value matches only when another argument follows it. A trailing
    // "--ca" therefore falls through to the "--" test below and ends in Usage(), just as an
    // unknown option does.
    if (!std::strcmp(argv[i], "--template") && i + 1 < argc) {
      server_template = argv[++i];
    } else if (!std::strcmp(argv[i], "--ca") && i + 1 < argc) {
      ca = argv[++i];
    } else if (!std::strcmp(argv[i], "--post")) {
      post = true;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage();
    } else if (positional == 0) {
      name = argv[i];
      ++positional;
    } else if (positional == 1) {
      type_name = argv[i];
      ++positional;
    } else {
      return Usage();
    }
  }
  if (server_template.empty() || name.empty()) return Usage();
  std::optional<DnsQueryType> type;
  // Starts at 1, so the type numbered 0 cannot be chosen. Names are compared exactly: "AAAA" is
  // found, while "aaaa" leaves type empty and is reported as unknown.
  for (int t = 1; t < kDnsQueryTypeCount; ++t) {
    if (DnsQueryTypeName(static_cast<DnsQueryType>(t)) == type_name) type = static_cast<DnsQueryType>(t);
  }
  if (!type || DnsQueryTypeToRecordType(*type) == 0) {
    std::fprintf(stderr, "doh_query: unknown type %s\n", type_name.c_str());
    return 64;
  }
  if (post) server_template = ExpandDohTemplate(server_template, std::nullopt);
  std::optional<DohServerConfig> server = DohServerConfig::Parse(server_template);
  if (!server) {
    std::fprintf(stderr, "doh_query: not a valid DNS-over-HTTPS template\n");
    return 64;
  }
  // Set before the client is built, so the variable is in place by the time a TLS connection needs
  // its trusted certificates.
  if (!ca.empty()) setenv("SSL_CERT_FILE", ca.c_str(), 1);

  // Later objects are handed pointers to earlier ones: request_context to client, context to
  // request_context. Locals are destroyed in reverse order, so users go before what they use; keep
  // that order when adding one.
  base::MessageLoop loop;
  net::HttpClient client;
  net::UrlRequestContext request_context(&client);
  ResolverConfig config;
  config.doh_servers = {*server};
  config.secure_dns_mode = kSecureDnsSecure;
  base::RefPtr<DnsClientSession> session(new DnsClientSession(config, nullptr, net::NetLog::Get()));
  TransactionFactory factory(session);
  LookupContext context(&request_context, false);
  context.InvalidateSessionData(session.get(), false);

  int result = 1;
  std::string answers;
  base::RunLoop run_loop;
  std::unique_ptr<QueryTransaction> transaction =
      factory.CreateTransaction(name, DnsQueryTypeToRecordType(*type), net::NetLogWithSource(), true,
                                kSecureDnsSecure, &context, false);
  // The callback writes through pointers to main's locals, which stay valid because main waits in
  // run_loop.Run() until Quit().
  transaction->Start(base::BindOnce(
      [](int* out, std::string* text, DnsQueryType query_type, base::RunLoop* run, int rv,
         const ResponseMessage* response) {
        *out = rv;
        if (rv == net::kOk && response) {
          net::SystemWallClock clock;
          net::SystemTickClock ticks;
          ResponseResultExtractor extractor(*response, clock, ticks);
          // The name to match is the one the response itself states, not NAME as typed.
          ExtractionOutcome outcome = extractor.ExtractResults(query_type, response->GetDottedName(), 0);
          if (!outcome.ok()) {
            *out = net::kErrDnsMalformedResponse;
          } else {
            // The entry's own error replaces the transaction's code, so a transaction that ended
            // with kOk can still print an error and exit 1.
            LookupCacheEntry entry(std::move(outcome.records), clock.Now(), ticks.NowTicks(), kEntrySourceDns);
            *out = entry.error;
            for (const net::IPEndpoint& endpoint : entry.ip_endpoints) *text += endpoint.address().ToString() + "\n";
            for (const std::string& record : entry.text_records) *text += record + "\n";
            for (const HostPortPair& host : entry.hostnames)
              *text += host.host + ":" + std::to_string(host.port) + "\n";
          }
        }
        run->Quit();
      },
      &result, &answers, *type, &run_loop));
  run_loop.Run();
  std::printf("%d\n%s", result, answers.c_str());
  return result == net::kOk ? 0 : 1;
}
