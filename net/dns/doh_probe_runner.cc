#include "net/dns/doh_probe_runner.h"

#include <algorithm>

#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_names.h"
#include "net/dns/dns_protocol.h"
#include "net/dns/lookup_context.h"

namespace net::dns {

DohProbeRunner::DohProbeRunner(base::RefPtr<DnsClientSession> session, base::WeakReference<LookupContext> context)
    : session_(std::move(session)), context_(std::move(context)) {}

DohProbeRunner::~DohProbeRunner() = default;

void DohProbeRunner::Start(bool network_change) {
  LookupContext* context = context_.get();
  if (!context) return;
  servers_.clear();
  base::TimeTicks sequence_start = base::TimeTicks::Now();
  size_t count = session_->config().doh_servers.size();
  for (size_t i = 0; i < count; ++i) {
    auto probes = std::make_unique<ServerProbes>();
    probes->stats = std::make_unique<ProbeStats>();
    probes->stats->session = session_->GetWeakReference();
    probes->stats->context = context_;
    probes->next_delay = base::TimeDelta();
    servers_.push_back(std::move(probes));
  }
  for (size_t i = 0; i < count; ++i) {
    // A probe may complete at once and start nothing further; the list stays as it is meanwhile.
    if (i < servers_.size())
      ContinueProbe(i, servers_[i]->stats->weak_factory.GetWeakReference(), network_change, sequence_start);
  }
}

void DohProbeRunner::ContinueProbe(size_t server_index, base::WeakReference<ProbeStats> stats, bool network_change,
                                   base::TimeTicks sequence_start) {
  ProbeStats* live = stats.get();
  LookupContext* context = context_.get();
  if (!live || !context || server_index >= servers_.size()) return;
  ServerProbes& probes = *servers_[server_index];
  probes.scheduled_delay = base::TimeDelta();
  // A server that answered a probe (or a lookup) since is done for this sequence.
  if (context->GetDohServerAvailability(server_index, session_.get())) return;
  if (!context->IsCurrentSession(session_.get())) return;

  // The next probe is scheduled before this one runs, so that a probe that never answers does not
  // stop the sequence.
  base::TimeDelta delay = probes.next_delay.is_zero() ? kFirstRetryDelay : probes.next_delay;
  probes.next_delay = std::min(delay + delay, kMaxRetryDelay);
  probes.scheduled_delay = delay;
  probes.timer.Start(base::SourceLocation::Current(), delay,
                     base::BindOnce(&DohProbeRunner::ContinueProbe, weak_factory_.GetWeakReference(), server_index,
                                    stats, network_change, sequence_start));

  std::optional<std::string> qname = DottedNameToWire(kDohProbeHostname);
  CHECK(qname) << "the probe name converts";
  size_t attempt_number = live->probe_attempts.size();
  base::WeakReference<UrlRequestContext> request_context;
  if (UrlRequestContext* url_context = context->url_request_context())
    request_context = url_context->GetWeakReference();
  DohAttempt* attempt = CreateDohAttempt(
      session_.get(), server_index,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(qname->data()), qname->size()), kTypeA, nullptr,
      &live->probe_attempts, request_context, /*priority=*/2, /*is_probe=*/true);
  base::TimeTicks query_start = base::TimeTicks::Now();
  int rv = attempt->Start(base::BindOnce(&DohProbeRunner::OnProbeComplete, weak_factory_.GetWeakReference(),
                                         attempt_number, server_index, stats, network_change, sequence_start,
                                         query_start));
  if (rv != kErrPending) OnProbeComplete(attempt_number, server_index, stats, network_change, sequence_start,
                                         query_start, rv);
}

void DohProbeRunner::OnProbeComplete(size_t attempt_number, size_t server_index,
                                     base::WeakReference<ProbeStats> stats, bool network_change,
                                     base::TimeTicks sequence_start, base::TimeTicks query_start, int rv) {
  OnProbeAttemptDone(attempt_number, server_index, stats, network_change, sequence_start, query_start, rv);
  LookupContext* context = context_.get();
  if (!stats || !context || server_index >= servers_.size()) return;
  if (context->GetDohServerAvailability(server_index, session_.get())) {
    servers_[server_index]->timer.Stop();
    servers_[server_index]->scheduled_delay = base::TimeDelta();
  }
}

base::TimeDelta DohProbeRunner::GetDelayUntilNextProbeForTesting(size_t server_index) const {
  if (server_index >= servers_.size() || !servers_[server_index]->timer.IsRunning()) return base::TimeDelta();
  return servers_[server_index]->scheduled_delay;
}

size_t DohProbeRunner::ProbeCountForTesting(size_t server_index) const {
  return server_index < servers_.size() ? servers_[server_index]->stats->probe_attempts.size() : 0;
}

void DohProbeRunner::FireProbeForTesting(size_t server_index) {
  if (server_index < servers_.size() && servers_[server_index]->timer.IsRunning())
    servers_[server_index]->timer.FireNow();
}

}  // namespace net::dns
