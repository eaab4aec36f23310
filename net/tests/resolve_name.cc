// resolve_name [--parallel N] NAME...: resolves each name through a host lookup manager over the
// system's configuration notifier (insecure DNS client on, DNS only, no system resolver), N
// requests of it at once (1 by default), and prints for each answer
//   NAME ADDRESS... SOURCE        (SOURCE: dns, cache, hosts, mdns, nat64 or local)
// or "NAME error CODE". Exits 1 when any name failed, 2 when no valid configuration came.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "base/task/timer.h"
#include "net/base/net_errors.h"
#include "net/base/net_log.h"
#include "net/dns/host_lookup_manager.h"
#include "net/dns/lookup_context.h"
#include "net/dns/lookup_request.h"
#include "net/dns/system_config_notifier.h"

namespace {

// Quits the loop at the first valid configuration; the manager's notification of it was posted at
// the same time, so it has arrived once the tasks due now have run.
class FirstConfig : public net::dns::SystemConfigNotifier::Observer {
 public:
  explicit FirstConfig(base::RunLoop* run) : run_(run) {}
  void OnSystemConfigChanged(std::optional<net::dns::ResolverConfig> config) override {
    if (config && !got) {
      got = true;
      if (std::getenv("RESOLVE_NAME_VERBOSE")) {
        std::fprintf(stderr, "configuration: %zu name servers, %zu search suffixes, %zu hosts%s\n",
                     config->nameservers.size(), config->search.size(), config->hosts.size(),
                     config->unhandled_options ? ", unhandled options" : "");
      }
      run_->Quit();
    }
  }
  bool got = false;

 private:
  base::RunLoop* run_;
};

// Where a request's answer came from.
const char* SourceOf(const net::dns::LookupRequest& request) {
  using namespace net::dns;
  if (std::optional<LookupTaskKind> task = request.answered_by()) {
    switch (*task) {
      case kTaskMulticastDns: return "mdns";
      case kTaskNat64: return "nat64";
      case kTaskSystem: return "system";
      default: return "dns";
    }
  }
  if (request.staleness()) return "cache";
  if (request.results() && request.results()->source == kEntrySourceHosts) return "hosts";
  return "local";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace net::dns;
  int first_name = 1;
  int parallel = 1;
  if (argc > 2 && std::string(argv[1]) == "--parallel") {
    parallel = std::atoi(argv[2]);
    first_name = 3;
  }
  if (argc <= first_name || parallel < 1) {
    std::fprintf(stderr, "usage: resolve_name [--parallel N] NAME...\n");
    return 64;
  }
  base::MessageLoop loop;
  base::SetBrowserThreadTaskRunner(loop.task_runner());
  SystemConfigNotifier notifier;
  HostLookupOptions options;
  options.insecure_dns_client_enabled = true;
  HostLookupManager manager(options, net::NetLog::Get(), -1, &notifier);
  LookupContext context(nullptr, true);
  manager.RegisterLookupContext(&context);

  {
    base::RunLoop run;
    FirstConfig first(&run);
    notifier.AddObserver(&first);
    base::OneShotTimer give_up;
    give_up.Start(base::SourceLocation::Current(), base::Seconds(10), run.QuitClosure());
    run.Run();
    notifier.RemoveObserver(&first);
    base::RunLoop().RunUntilIdle();
    if (!first.got) {
      std::fprintf(stderr, "no valid system DNS configuration\n");
      manager.DeregisterLookupContext(&context);
      return 2;
    }
  }

  int failures = 0;
  for (int i = first_name; i < argc; ++i) {
    LookupParameters parameters;
    parameters.source = kSourceDns;
    std::vector<std::unique_ptr<LookupRequest>> requests;
    std::vector<int> results(static_cast<size_t>(parallel), 1);
    int waiting = 0;
    base::RunLoop run;
    for (int n = 0; n < parallel; ++n) {
      requests.push_back(manager.CreateLookupRequest(LookupTarget(argv[i], 80), {}, net::NetLogWithSource(),
                                                     parameters, &context, context.host_cache()));
      int rv = requests.back()->Start(base::BindOnce(
          [](int* out, int* left, base::RunLoop* r, int value) {
            *out = value;
            if (--*left == 0) r->Quit();
          },
          &results[n], &waiting, &run));
      if (rv != net::kErrPending) {
        results[n] = rv;
      } else {
        ++waiting;
      }
    }
    if (waiting > 0) run.Run();
    for (int n = 0; n < parallel; ++n) {
      const LookupRequest& request = *requests[n];
      if (results[n] != net::kOk || !request.GetAddressResults()) {
        std::printf("%s error %d\n", argv[i], results[n]);
        ++failures;
        continue;
      }
      std::string line = argv[i];
      for (const net::IPEndpoint& endpoint : request.GetAddressResults()->endpoints)
        line += " " + endpoint.address().ToString();
      std::printf("%s %s\n", line.c_str(), SourceOf(request));
    }
  }
  manager.DeregisterLookupContext(&context);
  return failures ? 1 : 0;
}
