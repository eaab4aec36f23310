// Keeps the DNS-over-HTTPS servers of one session probed for one lookup context: each server is
// asked for the probe name at growing intervals (at once, then after 1 s, 2 s, ... at most an hour
// apart) until a probe succeeds and the server is available; starting again (a network change,
// servers that became unavailable) begins a new sequence for every server.
#ifndef BRONTILE_NET_DNS_DOH_PROBE_RUNNER_H_
#define BRONTILE_NET_DNS_DOH_PROBE_RUNNER_H_

#include <memory>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "base/task/timer.h"
#include "base/time/time.h"
#include "net/dns/doh_attempt.h"
#include "net/dns/dns_session.h"

namespace net::dns {

class LookupContext;

class DohProbeRunner {
 public:
  static constexpr base::TimeDelta kFirstRetryDelay = base::Seconds(1);
  static constexpr base::TimeDelta kMaxRetryDelay = base::TimeDelta::FromHours(1);

  DohProbeRunner(base::RefPtr<DnsClientSession> session, base::WeakReference<LookupContext> context);
  DohProbeRunner(const DohProbeRunner&) = delete;
  DohProbeRunner& operator=(const DohProbeRunner&) = delete;
  ~DohProbeRunner();

  // Starts a new probe sequence for every server (the running ones are dropped).
  void Start(bool network_change);

  // For tests: the wait before the next probe of `server_index` (zero when none is scheduled),
  // and the probes made in its current sequence.
  base::TimeDelta GetDelayUntilNextProbeForTesting(size_t server_index) const;
  size_t ProbeCountForTesting(size_t server_index) const;
  // Runs the next probe of `server_index` now, when one is scheduled.
  void FireProbeForTesting(size_t server_index);

 private:
  struct ServerProbes {
    std::unique_ptr<ProbeStats> stats;
    base::OneShotTimer timer;
    base::TimeDelta next_delay;
    base::TimeDelta scheduled_delay;
  };

  void ContinueProbe(size_t server_index, base::WeakReference<ProbeStats> stats, bool network_change,
                     base::TimeTicks sequence_start);
  void OnProbeComplete(size_t attempt_number, size_t server_index, base::WeakReference<ProbeStats> stats,
                       bool network_change, base::TimeTicks sequence_start, base::TimeTicks query_start, int rv);

  base::RefPtr<DnsClientSession> session_;
  base::WeakReference<LookupContext> context_;
  std::vector<std::unique_ptr<ServerProbes>> servers_;
  base::WeakReferenceFactory<DohProbeRunner> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_DOH_PROBE_RUNNER_H_
