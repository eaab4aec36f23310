// resolve_name NAME...: resolves each name through a host lookup manager over the system's
// configuration notifier (insecure DNS client on, DNS only, no system resolver) and prints
//   NAME ADDRESS... (hosts|dns)
// or "NAME error CODE". Exits 1 when any name failed, 2 when no valid configuration came.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  using namespace net::dns;
  if (argc < 2) {
    std::fprintf(stderr, "usage: resolve_name NAME...\n");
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
  for (int i = 1; i < argc; ++i) {
    LookupParameters parameters;
    parameters.source = kSourceDns;
    std::unique_ptr<LookupRequest> request = manager.CreateLookupRequest(
        LookupTarget(argv[i], 80), {}, net::NetLogWithSource(), parameters, &context, context.host_cache());
    base::RunLoop run;
    int result = 1;
    int rv = request->Start(base::BindOnce(
        [](int* out, base::RunLoop* r, int value) {
          *out = value;
          r->Quit();
        },
        &result, &run));
    if (rv != net::kErrPending) {
      result = rv;
    } else {
      run.Run();
    }
    if (result != net::kOk || !request->GetAddressResults()) {
      std::printf("%s error %d\n", argv[i], result);
      ++failures;
      continue;
    }
    std::string line = argv[i];
    for (const net::IPEndpoint& endpoint : request->GetAddressResults()->endpoints)
      line += " " + endpoint.address().ToString();
    const bool from_hosts = request->results() && request->results()->source == kEntrySourceHosts;
    std::printf("%s %s\n", line.c_str(), from_hosts ? "hosts" : "dns");
  }
  manager.DeregisterLookupContext(&context);
  return failures ? 1 : 0;
}
